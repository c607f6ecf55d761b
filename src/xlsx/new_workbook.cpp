// Writing a brand-new workbook: sheet XML encoded straight to UTF-8, and the fixed parts
// around it.
#include "xlsx/new_workbook.h"

#include "xlsx/ooxml_names.h"
#include "xlsx/package.h"
#include "xlsx/part_deflater.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrune::xlsx {

namespace {

// Turns cells into UTF-8 sheet XML as they arrive and later wraps the sheets in the parts a
// workbook needs. A row runs begin_row, cells in rising columns, end_row; finished rows gather in
// _xml and move to a deflater once a piece is full. The sheet's head is built last, because it
// states the extent that open_cell has collected. NewWorkbook::save makes its checks before
// creating the package, then numbers sheets from 1 so that part names, relationship ids and
// content types agree. The encoders share one pattern: open_tail reserves a worst case, put
// advances a pointer, close_tail trims.
constexpr int MAX_SHEET_NAME = 31;

// How much row text is gathered before it goes to the deflater: large enough that handing
// over costs nothing, small enough to stay in the processor's cache.
constexpr qsizetype PIECE_SIZE = 1024 * 1024;
// Closes the sheetData and worksheet elements that SheetWriter::head leaves open, so the two must
// change together.
constexpr char SHEET_TAIL[] =
    "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
    "header=\"0.3\" footer=\"0.3\"/></worksheet>";

// The most bytes one UTF-16 unit can become: "_" before a literal escape sequence turns
// into "_x005F_" (7 bytes); "&quot;" is 6, everything else less.
constexpr qsizetype MAX_BYTES_PER_UNIT = 7;

// Judges a single unit, so surrogates pass here; xml_safe_text tests for them first, because
// whether one is valid depends on its neighbour.
bool is_xml_char(char16_t unit) {
    if (unit < 0x20)
        return unit == u'\t' || unit == u'\n' || unit == u'\r';
    return unit != 0xFFFE && unit != 0xFFFF;
}

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_hex_digit(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') ||
           (unit >= u'A' && unit <= u'F');
}

// Readers decode "_xHHHH_" in cell text to the character it names, and some accept fewer
// digits ("_xD_"); a literal one keeps its form by escaping its underscore as "_x005F_".
bool starts_escape_sequence(const char16_t* at, const char16_t* end) {
    if (end - at < 4 || at[1] != u'x')
        return false;
    const char16_t* digit = at + 2;
    while (digit != end && digit - at < 6 && is_hex_digit(*digit))
        ++digit;
    return digit != at + 2 && digit != end && *digit == u'_';
}

// Makes room for `extra` more bytes at the end of `out` and returns where they start; the
// caller writes them and trims with close_tail. Growth doubles, so appending stays linear.
char* open_tail(QByteArray& out, qsizetype extra) {
    const qsizetype size = out.size();
    if (out.capacity() - size < extra)
        out.reserve(std::max(out.capacity() * 2, size + extra));
    // The added bytes hold no meaningful content until the caller writes them. The returned
    // pointer lasts until `out` next grows, so it must not be kept across another open_tail.
    out.resize(size + extra);
    return out.data() + size;
}

// `end` must point into the buffer open_tail returned, with no change to `out` in between, since
// the new size is the distance from its start.
void close_tail(QByteArray& out, const char* end) {
    out.resize(end - out.constData());
}

char* put(char* at, const char* literal, std::size_t length) {
    std::memcpy(at, literal, length);
    return at + length;
}

// Takes the length from the array type and drops the terminating null. It suits string literals
// only; a partly filled buffer such as _row_digits needs the overload with an explicit length.
template <std::size_t N> char* put(char* at, const char (&literal)[N]) {
    return put(at, literal, N - 1);
}

// Writes XML-safe text as escaped UTF-8: element content, or attribute values without tabs
// and line breaks.
char* put_escaped(char* at, QStringView text) {
    const char16_t* unit = text.utf16();
    const char16_t* const end = unit + text.size();
    for (; unit != end; ++unit) {
        const char16_t c = *unit;
        if (c < 0x80) {
            switch (c) {
            case u'&':
                at = put(at, "&amp;");
                break;
            case u'<':
                at = put(at, "&lt;");
                break;
            case u'>':
                at = put(at, "&gt;");
                break;
            case u'"':
                at = put(at, "&quot;");
                break;
            case u'\r':
                // A literal carriage return would come back as a line feed: XML parsers
                // normalise line ends, but not character references.
                at = put(at, "&#13;");
                break;
            case u'_':
                // The test looks ahead but consumes nothing, so later underscores are judged in
                // their own turn: "_x41_x42_" becomes "_x005F_x41_x005F_x42_", where the middle
                // underscore both ends one sequence and starts the next.
                if (starts_escape_sequence(unit, end))
                    at = put(at, "_x005F");
                *at++ = '_';
                break;
            default:
                *at++ = char(c);
            }
        } else if (c < 0x800) {
            *at++ = char(0xC0 | (c >> 6));
            *at++ = char(0x80 | (c & 0x3F));
        } else if (is_high_surrogate(c)) {
            // The text is XML-safe, so a low surrogate follows.
            const char32_t code = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (unit[1] - 0xDC00);
            // Steps over the low surrogate, which is already part of `code`. For D83D DE00 the sum
            // is 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            ++unit;
            *at++ = char(0xF0 | (code >> 18));
            *at++ = char(0x80 | ((code >> 12) & 0x3F));
            *at++ = char(0x80 | ((code >> 6) & 0x3F));
            *at++ = char(0x80 | (code & 0x3F));
        } else {
            *at++ = char(0xE0 | (c >> 12));
            *at++ = char(0x80 | ((c >> 6) & 0x3F));
            *at++ = char(0x80 | (c & 0x3F));
        }
    }
    return at;
}

// For text joined to a document built with +=, such as the sheet names in save. Those names hold
// no tabs or line breaks because sheet_name_problem refuses them, which makes them fit for an
// attribute.
void append_escaped(QByteArray& out, QStringView text) {
    close_tail(out, put_escaped(open_tail(out, text.size() * MAX_BYTES_PER_UNIT), text));
}

// Column letters ("A", "AA", "XFD") of a 1-based column; returns the end.
char* put_column(char* at, int column) {
    char letters[4];
    int count = 0;
    // The letters form a base-26 number without a zero digit, hence the column - 1 in both places.
    // Column 28 gives 27 % 26 = 1, "B", then 27 / 26 = 1, "A"; the letters come out last first and
    // are reversed below, giving "AB".
    for (; column > 0; column = (column - 1) / 26)
        letters[count++] = char('A' + (column - 1) % 26);
    while (count > 0)
        *at++ = letters[--count];
    return at;
}

// The row comes first here, though the letters come first in the result: reference(3, 28) is
// "AB3".
QByteArray reference(int row, int column) {
    char buffer[16];
    char* end = put_column(buffer, column);
    end = std::to_chars(end, buffer + sizeof buffer, row).ptr;
    return QByteArray(buffer, end - buffer);
}

// Where a sheet name breaks Excel's rules; empty when it is fine.
QString sheet_name_problem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("a sheet name is empty");
    // The size counts UTF-16 units, so a character outside the basic plane uses up two of the 31.
    if (name.size() > MAX_SHEET_NAME)
        return QStringLiteral("sheet name longer than 31 characters: %1").arg(name);
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    // Tab and line breaks are refused here because the xml_safe_text comparison below would let
    // them through; that comparison catches unpaired surrogates, U+FFFE and U+FFFF.
    const bool refused = std::any_of(name.begin(), name.end(), [](QChar c) {
        return forbidden.contains(c) || c.unicode() < 0x20;
    });
    if (refused || xml_safe_text(name) != name)
        return QStringLiteral("sheet name with a character Excel refuses: %1").arg(name);
    if (name.startsWith(u'\'') || name.endsWith(u'\''))
        return QStringLiteral("sheet name begins or ends with an apostrophe: %1").arg(name);
    if (name.compare(u"History", Qt::CaseInsensitive) == 0)
        return QStringLiteral("sheet name reserved by Excel: %1").arg(name);
    return {};
}

// The text starts with a space because save puts it directly after the closing quote of sheetId. A
// visible sheet needs no attribute, as visible is the format's default.
const char* state_attribute(SheetState state) {
    switch (state) {
    case SheetState::visible:
        return "";
    case SheetState::hidden:
        return " state=\"hidden\"";
    case SheetState::very_hidden:
        return " state=\"veryHidden\"";
    }
    return "";
}

constexpr char XML_DECLARATION[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

QByteArray content_types(std::size_t sheet_count) {
    QByteArray xml = XML_DECLARATION;
    xml += "<Types xmlns=\"";
    xml += CONTENT_TYPES_NAMESPACE;
    xml += "\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    // Counts from 1 to match the part names that save gives the sheets; a sheet part without its
    // override would fall under the plain application/xml default.
    for (std::size_t i = 1; i <= sheet_count; ++i) {
        xml += "<Override PartName=\"/xl/worksheets/sheet" + QByteArray::number(qulonglong(i)) +
               ".xml\" ContentType=\"" + WORKSHEET_CONTENT_TYPE + "\"/>";
    }
    xml += "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "<Override PartName=\"/docProps/core.xml\" "
           "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
           "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
           "</Types>";
    return xml;
}

QByteArray package_relationships() {
    QByteArray xml = XML_DECLARATION;
    xml += "<Relationships xmlns=\"";
    xml += PACKAGE_RELATIONSHIPS_NAMESPACE;
    xml += "\"><Relationship Id=\"rId1\" Type=\"";
    xml += OFFICE_DOCUMENT_RELATIONSHIP;
    xml += "\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" Type=\"";
    xml += CORE_PROPERTIES_RELATIONSHIP;
    xml += "\" Target=\"docProps/core.xml\"/><Relationship Id=\"rId3\" Type=\"";
    xml += EXTENDED_PROPERTIES_RELATIONSHIP;
    xml += "\" Target=\"docProps/app.xml\"/></Relationships>";
    return xml;
}

// No sheet titles here: a later edit that adds or removes a sheet has nothing to keep in
// step.
QByteArray app_properties() {
    QByteArray xml = XML_DECLARATION;
    xml += "<Properties xmlns=\"";
    xml += EXTENDED_PROPERTIES_NAMESPACE;
    xml += "\" xmlns:vt=\"";
    xml += VARIANT_TYPES_NAMESPACE;
    xml += "\"><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
           "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
           "<HyperlinksChanged>false</HyperlinksChanged>"
           "</Properties>";
    return xml;
}

QByteArray core_properties() {
    // Taken once so that created and modified are identical. Being UTC, the ISO text ends in "Z",
    // which the W3CDTF type accepts.
    const QByteArray now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1();
    QByteArray xml = XML_DECLARATION;
    xml += "<cp:coreProperties xmlns:cp=\"";
    xml += CORE_PROPERTIES_NAMESPACE;
    xml += "\" xmlns:dc=\"";
    xml += DUBLIN_CORE_NAMESPACE;
    xml += "\" xmlns:dcterms=\"";
    xml += DUBLIN_CORE_TERMS_NAMESPACE;
    xml += "\" xmlns:dcmitype=\"";
    xml += DUBLIN_CORE_TYPES_NAMESPACE;
    xml += "\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
           now +
           "</dcterms:created>"
           "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" +
           now +
           "</dcterms:modified>"
           "</cp:coreProperties>";
    return xml;
}

// Cells are written without a style index and so use entry 0 of cellXfs, the single format defined
// here. The count attributes must follow the number of elements if entries are added. Excel
// reserves the first two fills for "none" and "gray125", so a custom fill belongs after them.
QByteArray styles() {
    QByteArray xml = XML_DECLARATION;
    xml += "<styleSheet xmlns=\"";
    xml += MAIN_NAMESPACE;
    xml += "\">"
           "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/>"
           "<family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/>"
           "</border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
           "xfId=\"0\"/></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
           "</cellStyles>"
           "<dxfs count=\"0\"/>"
           "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium2\" "
           "defaultPivotStyle=\"PivotStyleLight16\"/>"
           "</styleSheet>";
    return xml;
}

}  // namespace

QString xml_safe_text(QStringView text) {
    QString safe;
    // Units are dropped but not added, so the input's length is enough for the result.
    safe.reserve(text.size());
    const char16_t* unit = text.utf16();
    const char16_t* const end = unit + text.size();
    for (; unit != end; ++unit) {
        const char16_t c = *unit;
        if (is_high_surrogate(c)) {
            // A high surrogate without its partner is dropped alone, and the unit after it is then
            // judged by itself: D83D followed by "a" leaves "a". A complete pair is copied whole,
            // with the increment moving past its second half.
            if (unit + 1 != end && is_low_surrogate(unit[1])) {
                safe.append(QChar(c));
                safe.append(QChar(*++unit));
            }
        } else if (!is_low_surrogate(c) && is_xml_char(c)) {
            safe.append(QChar(c));
        }
    }
    return safe;
}

// Constructor and destructor are defined here because the header only declares PartDeflater, and
// destroying the unique_ptr member needs the complete type.
SheetWriter::SheetWriter() = default;
SheetWriter::~SheetWriter() = default;

// The checks come before any member changes, so a refused row leaves the writer as it was and
// another row can be tried.
void SheetWriter::begin_row(int row) {
    if (_row != 0)
        throw XlsxError(QStringLiteral("row %1 begun before row %2 ended").arg(row).arg(_row));
    if (row < 1 || row > MAX_ROWS)
        throw XlsxError(QStringLiteral("row %1 outside the sheet").arg(row));
    if (row <= _last_row) {
        throw XlsxError(QStringLiteral("row %1 written after row %2: rows must ascend")
                            .arg(row)
                            .arg(_last_row));
    }
    _row = row;
    // Set even if the row turns out empty, so a row number cannot be begun a second time after
    // end_row has removed its traces.
    _last_row = row;
    _last_column_in_row = 0;
    _row_has_cells = false;
    // The digits are kept because open_cell repeats them in the reference of each stored cell.
    // They have no terminator, which is why the count is stored beside them.
    _row_digit_count =
        int(std::to_chars(_row_digits, _row_digits + sizeof _row_digits, row).ptr - _row_digits);
    // Recorded before the tag is appended, so that end_row can cut the whole row away again.
    _row_start = _xml.size();
    char* at = open_tail(_xml, 16 + _row_digit_count);
    at = put(at, "<row r=\"");
    at = put(at, _row_digits, std::size_t(_row_digit_count));
    at = put(at, "\">");
    close_tail(_xml, at);
}

void SheetWriter::end_row() {
    if (_row == 0)
        throw XlsxError(QStringLiteral("a row ended that was not begun"));
    // The row tag is already in _xml at this point; a row that stored nothing is undone by cutting
    // back to where it began.
    if (!_row_has_cells)
        _xml.truncate(_row_start);
    else
        _xml.append("</row>");
    _row = 0;
    // Text is handed over only between rows. During a row _row_start must remain a valid offset
    // into _xml, so a single very long row may take the buffer well past PIECE_SIZE.
    if (_xml.size() >= PIECE_SIZE) {
        // A sheet that stays below PIECE_SIZE at the end of its rows gets no deflater, and add_to
        // uses that to tell the two cases apart.
        if (!_deflater)
            _deflater = std::make_unique<PartDeflater>();
        _xml = _deflater->push(std::move(_xml));
    }
}

void SheetWriter::check_cell(int column) {
    if (_row == 0)
        throw XlsxError(QStringLiteral("a cell written outside a row"));
    if (column < 1 || column > MAX_COLUMNS)
        throw XlsxError(QStringLiteral("column %1 outside the sheet").arg(column));
    if (column <= _last_column_in_row) {
        throw XlsxError(QStringLiteral("cell %1 written after column %2: cells must ascend")
                            .arg(QString::fromLatin1(reference(_row, column)))
                            .arg(_last_column_in_row));
    }
    // Moves on even when number stores nothing for a non-finite value, so that column counts as
    // used: after a NaN in column 3, the next cell must be in column 4 or later.
    _last_column_in_row = column;
}

// Leaves the start tag unfinished after the reference, for example `<c r="AB3"`. The caller must
// add its attributes, the closing bracket, the value and `</c>`.
void SheetWriter::open_cell(int column) {
    check_cell(column);
    _row_has_cells = true;
    // Rows ascend, so the first stored cell fixes the minimum and the latest one is the maximum.
    // Columns start afresh in every row and need a real comparison.
    if (_min_row == 0)
        _min_row = _row;
    _max_row = _row;
    _min_column = _min_column == 0 ? column : std::min(_min_column, column);
    _max_column = std::max(_max_column, column);

    // The fixed characters and up to four column letters take 11 bytes, within the 16 allowed
    // besides the row digits.
    char* at = open_tail(_xml, 16 + _row_digit_count);
    at = put(at, "<c r=\"");
    at = put_column(at, column);
    at = put(at, _row_digits, std::size_t(_row_digit_count));
    *at++ = '"';
    close_tail(_xml, at);
}

void SheetWriter::text(int column, QStringView value) {
    // One pass finds what the common case never has: characters to remove, and whitespace
    // that must be marked as significant.
    bool unsafe = false;
    bool breaks = false;
    for (const char16_t *unit = value.utf16(), *end = unit + value.size(); unit != end; ++unit) {
        const char16_t c = *unit;
        if (c < 0x20) {
            if (c == u'\t' || c == u'\n' || c == u'\r')
                breaks = true;
            else
                unsafe = true;
        } else if (c >= 0xD800 && (c <= 0xDFFF || c >= 0xFFFE)) {
            // Any surrogate sets this, paired or not. A text with an emoji therefore takes the
            // slower path through xml_safe_text, which keeps the valid pairs.
            unsafe = true;
        }
    }
    // Declared outside the branch because `value` may become a view of it and is read until the
    // end of the method.
    QString filtered;
    if (unsafe) {
        filtered = xml_safe_text(value);
        value = filtered;
    }
    // Measured after the removal, so dropped characters do not count towards the limit, and before
    // open_cell, so a refused text leaves no half-written cell in _xml.
    if (value.size() > MAX_CELL_TEXT) {
        throw XlsxError(QStringLiteral("text longer than %1 characters in cell %2")
                            .arg(MAX_CELL_TEXT)
                            .arg(QString::fromLatin1(reference(_row, column))));
    }
    // Without xml:space="preserve" a reader may trim the text. Spaces matter only at the ends: "
    // a" is marked, "a b" is not. A tab or line break anywhere marks it.
    const bool preserve =
        breaks || (!value.isEmpty() && (value.front() == u' ' || value.back() == u' '));

    open_cell(column);
    // The fixed markup takes at most 56 bytes, with the preserve attribute included, so 64 covers
    // it.
    char* at = open_tail(_xml, value.size() * MAX_BYTES_PER_UNIT + 64);
    at = put(at, " t=\"inlineStr\"><is>");
    at = preserve ? put(at, "<t xml:space=\"preserve\">") : put(at, "<t>");
    at = put_escaped(at, value);
    at = put(at, "</t></is></c>");
    close_tail(_xml, at);
}

void SheetWriter::number(int column, double value) {
    if (!std::isfinite(value)) {
        // Still checked, so a misplaced empty cell is caught like any other.
        check_cell(column);
        // Neither the extent nor _row_has_cells has changed, so a row holding nothing but such
        // values is removed by end_row.
        return;
    }
    open_cell(column);
    // The markup takes 12 bytes and the number gets 32. to_chars writes the shortest decimal that
    // reads back as the same double, at most 24 characters, and uses a point whatever the locale.
    char* at = open_tail(_xml, 48);
    at = put(at, "><v>");
    at = std::to_chars(at, at + 32, value).ptr;
    at = put(at, "</v></c>");
    close_tail(_xml, at);
}

void SheetWriter::boolean(int column, bool value) {
    open_cell(column);
    _xml.append(value ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>");
}

// A sheet without stored cells reports "A1", a single cell its own reference, and a larger extent
// both corners, such as "B2:D9". The corners bound the cells and need not be filled themselves.
QByteArray SheetWriter::dimension() const {
    if (_min_row == 0)
        return "A1";
    const QByteArray first = reference(_min_row, _min_column);
    if (_min_row == _max_row && _min_column == _max_column)
        return first;
    return first + ':' + reference(_max_row, _max_column);
}

// Can be built only when the rows are done, since the dimension element stands before sheetData.
// The caller must follow it with the rows and SHEET_TAIL.
QByteArray SheetWriter::head(bool selected) const {
    QByteArray head = XML_DECLARATION;
    head += "<worksheet xmlns=\"";
    head += MAIN_NAMESPACE;
    head += "\" xmlns:r=\"";
    head += RELATIONSHIPS_NAMESPACE;
    head += "\"><dimension ref=\"" + dimension() + "\"/><sheetViews><sheetView ";
    if (selected)
        head += "tabSelected=\"1\" ";
    head += "workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>"
            "<sheetData>";
    return head;
}

void SheetWriter::add_to(PackageWriter& package, const QString& name, bool selected) {
    // With no deflater, _xml still holds all the rows, so the part is joined in memory and given
    // to the package as plain text.
    if (!_deflater) {
        package.add(name, head(selected) + _xml + SHEET_TAIL);
        return;
    }
    // The head, known only now, and the tail are streams of their own around the rows'.
    _xml = _deflater->push(std::move(_xml));
    DeflatedText part = deflate_text(head(selected), false);
    // The remaining rows were pushed just above, so they are part of what is flushed here. Head,
    // rows and tail must be appended in this order, as together they form one XML document.
    part.append(_deflater->flushed());
    part.append(deflate_text(SHEET_TAIL, true));
    package.add_deflated(name, std::move(part));
}

NewWorkbook::NewWorkbook() = default;
NewWorkbook::~NewWorkbook() = default;

SheetWriter& NewWorkbook::add_sheet(const QString& name, SheetState state) {
    const QString problem = sheet_name_problem(name);
    if (!problem.isEmpty())
        throw XlsxError(problem);
    // Compares without regard to case, so "Data" and "DATA" clash.
    for (const Sheet& sheet : _sheets) {
        if (sheet.name.compare(name, Qt::CaseInsensitive) == 0)
            throw XlsxError(QStringLiteral("sheet name used twice: %1").arg(name));
    }
    _sheets.push_back({name, state, std::make_unique<SheetWriter>()});
    // The writer lives on the heap behind a unique_ptr, so this reference stays valid when later
    // sheets make the vector reallocate. It ends with the workbook.
    return *_sheets.back().writer;
}

void NewWorkbook::save(const QString& path) const {
    const auto active = std::find_if(_sheets.begin(), _sheets.end(), [](const Sheet& sheet) {
        return sheet.state == SheetState::visible;
    });
    // Also catches a workbook with no sheets, where the search returns end() at once.
    if (active == _sheets.end())
        throw XlsxError(QStringLiteral("a workbook needs a visible sheet"));
    // An open row still lacks its closing tag, so its sheet would not be well-formed XML. Checking
    // here, before the package is created, means the error comes before any part is written.
    for (const Sheet& sheet : _sheets) {
        if (sheet.writer->_row != 0) {
            throw XlsxError(QStringLiteral("row %1 of sheet %2 was not ended")
                                .arg(sheet.writer->_row)
                                .arg(sheet.name));
        }
    }
    // Counted from zero, unlike the sheet numbers below: with one hidden sheet before the first
    // visible one, the index is 1 and that sheet's number is 2.
    const QByteArray active_index = QByteArray::number(qlonglong(active - _sheets.begin()));

    QByteArray workbook = XML_DECLARATION;
    workbook += "<workbook xmlns=\"";
    workbook += MAIN_NAMESPACE;
    workbook += "\" xmlns:r=\"";
    workbook += RELATIONSHIPS_NAMESPACE;
    workbook += "\"><workbookPr/><bookViews><workbookView activeTab=\"" + active_index +
                "\" firstSheet=\"" + active_index + "\"/></bookViews><sheets>";
    QByteArray relationships = XML_DECLARATION;
    relationships += "<Relationships xmlns=\"";
    relationships += PACKAGE_RELATIONSHIPS_NAMESPACE;
    relationships += "\">";
    for (std::size_t i = 0; i < _sheets.size(); ++i) {
        // One number serves as the sheetId, the relationship id and the part name, and
        // content_types and the add_to loop count the same way. Changing it in one place would
        // break the link between the parts.
        const QByteArray number = QByteArray::number(qulonglong(i + 1));
        workbook += "<sheet name=\"";
        append_escaped(workbook, _sheets[i].name);
        workbook += "\" sheetId=\"" + number + '"';
        workbook += state_attribute(_sheets[i].state);
        workbook += " r:id=\"rId" + number + "\"/>";
        relationships += "<Relationship Id=\"rId" + number + "\" Type=\"";
        relationships += WORKSHEET_RELATIONSHIP;
        relationships += "\" Target=\"worksheets/sheet" + number + ".xml\"/>";
    }
    workbook += "</sheets></workbook>";
    // The styles take the first id after the sheets: with three sheets they are rId4.
    relationships += "<Relationship Id=\"rId" + QByteArray::number(qulonglong(_sheets.size() + 1)) +
                     "\" Type=\"";
    relationships += STYLES_RELATIONSHIP;
    relationships += "\" Target=\"styles.xml\"/></Relationships>";

    PackageWriter package(path);
    package.add(QStringLiteral("[Content_Types].xml"), content_types(_sheets.size()));
    package.add(QStringLiteral("_rels/.rels"), package_relationships());
    package.add(QStringLiteral("docProps/app.xml"), app_properties());
    package.add(QStringLiteral("docProps/core.xml"), core_properties());
    package.add(QStringLiteral("xl/workbook.xml"), workbook);
    package.add(QStringLiteral("xl/_rels/workbook.xml.rels"), relationships);
    package.add(QStringLiteral("xl/styles.xml"), styles());
    // Sheets are added in the order of their numbers, and only the sheet at `active` is marked as
    // selected, in agreement with activeTab.
    for (std::size_t i = 0; i < _sheets.size(); ++i) {
        _sheets[i].writer->add_to(package, QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1),
                                  _sheets.begin() + qsizetype(i) == active);
    }
    package.finish();
}

}  // namespace kestrune::xlsx
