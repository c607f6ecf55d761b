// Streaming reader of .xlsx workbooks on expat: sheets, shared strings, date formats and rows.
#include "xlsx/workbook_reader.h"

#include "xlsx/ooxml_names.h"
#include "xlsx/package.h"
#include "xlsx/row_batches.h"
#include "xlsx/shared_strings.h"
#include "xlsx/sheet_cells.h"

#include <QByteArray>
#include <QHash>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <expat.h>
#include <string>
#include <string_view>

namespace kestrune::xlsx {

namespace {

// Separates namespace URI and local name in the names expat reports; XML text cannot hold it.
constexpr char NS_SEPARATOR = '\x01';

// Both views point into the string expat passed to the callback, so they must not be kept after it
// returns.
struct XmlName {
    std::string_view ns;
    std::string_view local;
};

// Expat reports a namespaced name as URI, separator, local name, without the prefix used in the
// file. The URI "urn:a" and "row" become those two parts; a name without separator gets an empty
// namespace.
XmlName split_name(const XML_Char* name) {
    const std::string_view whole(name);
    const auto cut = whole.rfind(NS_SEPARATOR);
    if (cut == std::string_view::npos) {
        return {{}, whole};
    }
    return {whole.substr(0, cut), whole.substr(cut + 1)};
}

// SpreadsheetML elements, in the transitional or the strict namespace (or none, as some
// hand-made files have it).
bool is_sheet_ns(std::string_view ns) {
    return ns.empty() || ns == MAIN_NAMESPACE || ns == STRICT_MAIN_NAMESPACE;
}

// Unlike is_sheet_ns, this does not accept an empty namespace, so a plain id attribute is not
// taken for a relationship id.
bool is_relationships_ns(std::string_view ns) {
    return ns == RELATIONSHIPS_NAMESPACE || ns == STRICT_RELATIONSHIPS_NAMESPACE;
}

// An attribute without namespace, or nullptr.
const XML_Char* attribute(const XML_Char** attributes, std::string_view local) {
    // Expat passes names and values alternately, closed by a null pointer, hence the step of two.
    // A namespaced attribute still carries its URI here and so cannot match a plain local name.
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
        if (std::string_view(a[0]) == local) {
            return a[1];
        }
    }
    return nullptr;
}

// The r:id attribute of a workbook element.
const XML_Char* relationship_attribute(const XML_Char** attributes) {
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
        const XmlName name = split_name(a[0]);
        if (name.local == "id" && is_relationships_ns(name.ns)) {
            return a[1];
        }
    }
    return nullptr;
}

// A missing attribute becomes an empty string, which the numeric conversions in the passes below
// turn into 0.
QString text_of(const XML_Char* value) {
    return value == nullptr ? QString() : QString::fromUtf8(value);
}

// XML Schema allows both spellings of true; a missing attribute and any other text count as false.
bool xml_true(const XML_Char* value) {
    return value != nullptr &&
           (std::string_view(value) == "1" || std::string_view(value) == "true");
}

bool ends_with(const QString& text, QLatin1String suffix) {
    return text.endsWith(suffix, Qt::CaseSensitive);
}

// Thrown from the chunk sink to stop inflating once the reader has what it wants.
struct StopReading {};

// One streamed pass over an XML part. Subclasses see elements and text; a failure inside a
// callback is kept and rethrown once expat has returned, never thrown through expat's frames.
class XmlPass {
public:
    XmlPass() = default;
    // Expat holds a pointer to this object as its user data during a run, so a copy would share a
    // parser that reports to the original.
    XmlPass(const XmlPass&) = delete;
    XmlPass& operator=(const XmlPass&) = delete;
    virtual ~XmlPass() = default;

    // `ahead`: inflate on a second thread while this one parses; worth it for large parts.
    void run(const Package& package, const QString& part, bool ahead = false) {
        // Owns the parser, so it is freed on every way out, including the exceptions thrown by
        // feed.
        const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
            XML_ParserCreateNS(nullptr, NS_SEPARATOR), XML_ParserFree);
        if (!parser) {
            throw XlsxError(QStringLiteral("Out of memory reading %1.").arg(part));
        }
        // A borrowed pointer, valid while run is active; halt and fail may be called only from
        // callbacks. Nothing resets _halted or _failure, so a pass that has stopped cannot be run
        // again.
        _parser = parser.get();
        _where = QStringLiteral("part %1 of %2").arg(part, package.path());
        XML_SetUserData(_parser, this);
        XML_SetElementHandler(_parser, &XmlPass::start_element, &XmlPass::end_element);
        XML_SetCharacterDataHandler(_parser, &XmlPass::character_data);
        // A document type declaration is where entity expansion attacks live; no part of a
        // workbook needs one, so refuse it before any entity is declared.
        XML_SetStartDoctypeDeclHandler(_parser, &XmlPass::doctype);
        XML_SetEntityDeclHandler(_parser, &XmlPass::entity);
        XML_SetParamEntityParsing(_parser, XML_PARAM_ENTITY_PARSING_NEVER);

        const auto feed = [&](const char* data, int size, bool final) {
            // Stopping the parser from a callback also makes XML_Parse report an error. The kept
            // failure and the halt are therefore checked first; otherwise a deliberate stop would
            // be reported as malformed XML.
            if (XML_Parse(_parser, data, size, final ? XML_TRUE : XML_FALSE) == XML_STATUS_OK) {
                return;
            }
            if (_failure) {
                std::rethrow_exception(_failure);
            }
            if (_halted) {
                throw StopReading{};
            }
            throw XlsxError(
                QStringLiteral("Malformed XML in %1: %2 (line %3).")
                    .arg(_where, QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(_parser))))
                    .arg(XML_GetCurrentLineNumber(_parser)));
        };
        try {
            // Exceptions from feed travel through the package's chunk reader, which ends inflating
            // early. Expat takes the length as an int, so a chunk has to fit in one.
            const auto sink = [&](const char* data, qsizetype size) {
                feed(data, int(size), false);
            };
            if (ahead) {
                package.read_chunks_ahead(part, sink);
            } else {
                package.read_chunks(part, sink);
            }
            // The empty final call tells expat that the input has ended, which is how a part cut
            // off inside an element is noticed. A halted pass never gets here.
            feed(nullptr, 0, true);
        } catch (const StopReading&) {
        }
    }

protected:
    virtual void on_start(const XmlName& name, const XML_Char** attributes) = 0;
    virtual void on_end(const XmlName& name) = 0;
    // Expat may split one run of text over several calls, so an override has to append rather than
    // assign.
    virtual void on_text(const char* /*data*/, int /*size*/) {}

    // Ends the pass without error; the rest of the part is not inflated.
    void halt() {
        // Expat can still make a few callbacks after being stopped; the flag makes guarded drop
        // them.
        _halted = true;
        XML_StopParser(_parser, XML_FALSE);
    }

private:
    // Keeps the exception for feed to rethrow once XML_Parse has returned. As it also sets
    // _halted, later callbacks cannot replace the first failure.
    void fail(std::exception_ptr failure) {
        _failure = std::move(failure);
        _halted = true;
        XML_StopParser(_parser, XML_FALSE);
    }

    // Every element and text callback passes through here. Expat is C code, so no exception may
    // leave this function; whatever the call throws is stored through fail.
    template <typename Call> static void guarded(void* data, Call call) {
        auto* self = static_cast<XmlPass*>(data);
        if (self->_halted) {
            return;
        }
        try {
            call(*self);
        } catch (...) {
            self->fail(std::current_exception());
        }
    }

    static void XMLCALL start_element(void* data, const XML_Char* name, const XML_Char** atts) {
        guarded(data, [&](XmlPass& self) { self.on_start(split_name(name), atts); });
    }
    static void XMLCALL end_element(void* data, const XML_Char* name) {
        guarded(data, [&](XmlPass& self) { self.on_end(split_name(name)); });
    }
    static void XMLCALL character_data(void* data, const XML_Char* text, int size) {
        guarded(data, [&](XmlPass& self) { self.on_text(text, size); });
    }
    static void XMLCALL doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
        refuse(data);
    }
    static void XMLCALL entity(void* data, const XML_Char*, int, const XML_Char*, int,
                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        refuse(data);
    }
    // Called directly by expat, outside guarded, so it builds the exception without throwing it.
    // The check keeps an earlier failure or halt in place.
    static void refuse(void* data) {
        auto* self = static_cast<XmlPass*>(data);
        if (!self->_halted) {
            self->fail(std::make_exception_ptr(
                XlsxError(QStringLiteral("refused XML with a document type declaration in %1")
                              .arg(self->_where))));
        }
    }

    XML_Parser _parser = nullptr;
    QString _where;  // names the part in messages
    bool _halted = false;
    std::exception_ptr _failure;
};

struct Relationship {
    QString type;
    QString target;  // resolved part name, without leading slash
};

// The folder of a part, with trailing slash ("xl/" for "xl/workbook.xml").
QString folder_of(const QString& part) {
    return part.left(part.lastIndexOf(u'/') + 1);
}

// Resolves a relationship target against the folder of its source part.
QString resolve_target(const QString& source_folder, const QString& target) {
    // `source_folder` must be empty or end in a slash. From "xl/", the target
    // "../docProps/app.xml" gives "docProps/app.xml", while "/xl/styles.xml" ignores the folder
    // and gives "xl/styles.xml".
    const QString path = target.startsWith(u'/') ? target.mid(1) : source_folder + target;
    QStringList kept;
    for (const QString& segment : path.split(u'/')) {
        if (segment == QLatin1String("..")) {
            // A ".." that would climb above the package root is dropped.
            if (!kept.isEmpty()) {
                kept.removeLast();
            }
        } else if (!segment.isEmpty() && segment != QLatin1String(".")) {
            kept.append(segment);
        }
    }
    return kept.join(u'/');
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
QString relationships_part_of(const QString& part) {
    const qsizetype cut = part.lastIndexOf(u'/') + 1;
    return part.left(cut) + QStringLiteral("_rels/") + part.mid(cut) + QStringLiteral(".rels");
}

// Keeps the relationships twice: by id, for the sheets that name theirs, and in document order,
// for searches by type where the first match should win.
class RelationshipsPass : public XmlPass {
public:
    explicit RelationshipsPass(QString source_folder) : _folder(std::move(source_folder)) {}
    QHash<QString, Relationship> by_id;
    std::vector<Relationship> in_order;

protected:
    void on_start(const XmlName& name, const XML_Char** attributes) override {
        // External targets lie outside the package, so resolving them to a part name would be
        // meaningless; they appear in neither collection.
        const XML_Char* mode = attribute(attributes, "TargetMode");
        if (name.local != "Relationship" ||
            (mode != nullptr && std::string_view(mode) == "External")) {
            return;
        }
        const Relationship relationship{
            text_of(attribute(attributes, "Type")),
            resolve_target(_folder, text_of(attribute(attributes, "Target")))};
        // When an id occurs twice the later relationship replaces the earlier one here, while
        // in_order keeps both.
        by_id.insert(text_of(attribute(attributes, "Id")), relationship);
        in_order.push_back(relationship);
    }
    void on_end(const XmlName&) override {}

private:
    QString _folder;
};

class WorkbookPass : public XmlPass {
public:
    struct Entry {
        QString name;
        QString state;
        QString relationship_id;
        // Stays 0 when the attribute is missing or not a number.
        qint64 sheet_id = 0;
    };
    std::vector<Entry> sheets;
    bool date1904 = false;

protected:
    void on_start(const XmlName& name, const XML_Char** attributes) override {
        if (!is_sheet_ns(name.ns)) {
            return;
        }
        if (name.local == "sheet") {
            // The values follow the field order of Entry. They are converted to QString because
            // expat's attribute strings do not outlive the callback.
            sheets.push_back({text_of(attribute(attributes, "name")),
                              text_of(attribute(attributes, "state")),
                              text_of(relationship_attribute(attributes)),
                              text_of(attribute(attributes, "sheetId")).toLongLong()});
        } else if (name.local == "workbookPr") {
            date1904 = xml_true(attribute(attributes, "date1904"));
        }
    }
    void on_end(const XmlName&) override {}
};

// Text of `<t>` elements, leaving out phonetic runs (`<rPh>`), which only guide reading.
class RichTextCollector {
public:
    // _skip is the depth inside a phonetic run: rPh sets it to 1, a t within it makes it 2, and
    // the two end tags bring it back to 0. Counting every element there keeps the inner t from
    // being collected.
    void start(const XmlName& name) {
        if (_skip > 0) {
            ++_skip;
        } else if (name.local == "rPh") {
            _skip = 1;
        } else if (name.local == "t") {
            _in_t = true;
        }
    }
    void end(const XmlName& name) {
        if (_skip > 0) {
            --_skip;
        } else if (name.local == "t") {
            _in_t = false;
        }
    }
    void text(const char* data, int size) {
        if (_in_t && _skip == 0) {
            _bytes.append(data, size_t(size));
        }
    }
    // Needed before each reuse, since text from separate t elements is joined until then.
    void reset() {
        _bytes.clear();
        _in_t = false;
        _skip = 0;
    }
    // What was collected, as UTF-8 without decoding.
    std::string_view bytes() const { return _bytes; }

private:
    std::string _bytes;
    bool _in_t = false;
    int _skip = 0;
};

// Collects what is needed to tell which cell styles show dates. The position of an entry in
// cell_format_ids is the style index that cells refer to.
class StylesPass : public XmlPass {
public:
    QHash<int, QString> custom_formats;
    std::vector<int> cell_format_ids;

protected:
    void on_start(const XmlName& name, const XML_Char** attributes) override {
        if (!is_sheet_ns(name.ns)) {
            return;
        }
        if (name.local == "numFmts") {
            _in_num_fmts = true;
        } else if (name.local == "numFmt" && _in_num_fmts) {
            custom_formats.insert(text_of(attribute(attributes, "numFmtId")).toInt(),
                                  text_of(attribute(attributes, "formatCode")));
        } else if (name.local == "cellXfs") {
            _in_cell_xfs = true;
        } else if (name.local == "xf" && _in_cell_xfs) {
            // Pushed even when numFmtId is missing, as 0, because leaving an entry out would shift
            // the index of the styles after it.
            cell_format_ids.push_back(text_of(attribute(attributes, "numFmtId")).toInt());
        }
    }
    void on_end(const XmlName& name) override {
        if (!is_sheet_ns(name.ns)) {
            return;
        }
        if (name.local == "cellXfs") {
            _in_cell_xfs = false;
        } else if (name.local == "numFmts") {
            _in_num_fmts = false;
        }
    }

private:
    // Differential formats carry numFmt elements of their own, which no cell format uses.
    bool _in_num_fmts = false;
    // The xf elements of cellStyleXfs have the same name but are not what a cell's style index
    // counts, so only those inside cellXfs are taken.
    bool _in_cell_xfs = false;
};

}  // namespace

struct WorkbookReader::Impl {
    Package package;
    std::vector<SheetInfo> sheets;
    bool date1904 = false;
    // This and styles_part hold the entry names as found in the package, and stay empty when the
    // workbook has no such part.
    QString shared_strings_part;
    QString styles_part;

    // Filled by load_details on the first row read, through a const reader, hence mutable. Opening
    // a workbook just to list its sheets does not pay for them.
    mutable bool details_loaded = false;
    mutable SharedStrings shared_strings;
    mutable std::vector<DateStyle> date_styles;

    explicit Impl(const QString& path) : package(path) {}

    // Part names are case-insensitive in a package, zip entry names are not.
    QString find_part(const QString& name) const {
        // Tries the exact name first, as the search below goes through the entries one by one.
        // Returns the spelling the package uses, which is what reading the entry needs, or an
        // empty string when nothing matches.
        if (package.has_entry(name)) {
            return name;
        }
        for (const QString& entry : package.entry_names()) {
            if (entry.compare(name, Qt::CaseInsensitive) == 0) {
                return entry;
            }
        }
        return {};
    }

    void load_details() const {
        if (details_loaded) {
            return;
        }
        if (!shared_strings_part.isEmpty()) {
            shared_strings = SharedStrings::read(package, shared_strings_part);
        }
        if (!styles_part.isEmpty()) {
            StylesPass pass;
            pass.run(package, styles_part);
            date_styles = date_styles_of(pass.cell_format_ids, pass.custom_formats);
        }
        // Set last, so that if a part fails to read, the next call tries again instead of going on
        // without it.
        details_loaded = true;
    }
};

namespace {

// A missing or unknown state counts as visible.
SheetState state_of(const QString& state) {
    if (state == QLatin1String("hidden")) {
        return SheetState::hidden;
    }
    if (state == QLatin1String("veryHidden")) {
        return SheetState::very_hidden;
    }
    return SheetState::visible;
}

// Turns the events of one sheet into rows. Flags for sheetData, row and cell record where the
// parser stands; a cell's raw texts are gathered until its end tag, and a row goes to the handler
// at its own end tag.
class SheetPass : public XmlPass {
public:
    SheetPass(const CellContext& context, const WorkbookReader::RowHandler& on_row)
        : _context(context), _on_row(on_row) {}

protected:
    void on_start(const XmlName& name, const XML_Char** attributes) override {
        // on_end applies the same filter, so foreign elements affect neither the flags nor the
        // depth counted inside inline strings.
        if (!is_sheet_ns(name.ns)) {
            return;
        }
        // Checked first, so that while a cell is open its contents cannot start another cell or
        // row.
        if (_in_cell) {
            start_in_cell(name);
        } else if (name.local == "c" && _in_row) {
            start_cell(attributes);
        } else if (name.local == "row" && _in_sheet_data) {
            start_row(attributes);
        } else if (name.local == "sheetData") {
            _in_sheet_data = true;
        }
    }

    void on_end(const XmlName& name) override {
        if (!is_sheet_ns(name.ns)) {
            return;
        }
        if (_in_cell) {
            // At depth 0 this end tag belongs to the cell itself; inside an inline string it
            // merely closes a nested element.
            if (name.local == "c" && _inline_depth == 0) {
                end_cell();
            } else {
                end_in_cell(name);
            }
        } else if (name.local == "row" && _in_row) {
            end_row();
        } else if (name.local == "sheetData") {
            _in_sheet_data = false;
        }
    }

    void on_text(const char* data, int size) override {
        // Text outside v and is, such as that of a formula, is dropped.
        if (_in_value) {
            _value.append(data, size_t(size));
        } else if (_inline_depth > 0) {
            _inline.text(data, size);
        }
    }

private:
    void start_row(const XML_Char** attributes) {
        const XML_Char* reference = attribute(attributes, "r");
        // A missing number gives -1, and anything outside 1 to MAX_ROWS is treated like a missing
        // one: after row 5, such a row becomes row 6.
        const qint64 number = reference == nullptr ? -1 : whole_number(reference);
        // Rows without a number follow the previous one.
        _row = number > 0 && number <= MAX_ROWS ? int(number) : _row + 1;
        // Columns count from 1, so a first cell without a reference lands in column 1.
        _column = 0;
        _cells.clear();
        _in_row = true;
    }

    // Hands the row over with its cells in ascending column order. A row without cells is reported
    // too, with an empty list, and rows arrive in document order, whatever their numbers.
    void end_row() {
        _in_row = false;
        const auto by_column = [](const Cell& a, const Cell& b) { return a.column < b.column; };
        if (!std::is_sorted(_cells.begin(), _cells.end(), by_column)) {
            // The stable sort keeps cells that claim the same column in document order.
            std::stable_sort(_cells.begin(), _cells.end(), by_column);
        }
        // A handler that returns false ends the pass, and the rest of the sheet is not inflated.
        if (!_on_row(_row, _cells)) {
            halt();
        }
    }

    void start_cell(const XML_Char** attributes) {
        const XML_Char* reference = attribute(attributes, "r");
        // 0 stands for no usable column. A cell without a reference after one in column 3
        // therefore gets column 4.
        const int column = reference == nullptr ? 0 : reference_column(reference);
        // Cells without a reference follow the previous one.
        _column = column > 0 ? column : _column + 1;
        const XML_Char* type = attribute(attributes, "t");
        // A cell without a type is numeric, as the format defines.
        _type = type == nullptr ? std::string("n") : std::string(type);
        const XML_Char* style = attribute(attributes, "s");
        _style = style == nullptr ? 0 : whole_number(style);
        _in_cell = true;
        // These resets matter because the buffers are shared by all cells; without them an empty
        // cell would take over the value of the one before.
        _has_value = false;
        _has_inline = false;
        _value.clear();
        _inline.reset();
    }

    // Tracks the depth below the is element: is sets 1, a run in it makes 2 and its t makes 3. The
    // is element itself is not passed to the collector.
    void start_in_cell(const XmlName& name) {
        if (_inline_depth > 0) {
            ++_inline_depth;
            _inline.start(name);
        } else if (name.local == "v") {
            _in_value = true;
            // Records that v was present at all, since an empty v leaves no text to tell it from a
            // missing one.
            _has_value = true;
        } else if (name.local == "is") {
            _inline_depth = 1;
            _has_inline = true;
        }
    }

    void end_in_cell(const XmlName& name) {
        if (_inline_depth > 0) {
            // Reaching 0 means the is element itself has closed; the collector never saw it start,
            // so it is not told of the end.
            if (--_inline_depth > 0) {
                _inline.end(name);
            }
        } else if (name.local == "v") {
            _in_value = false;
        }
    }

    // The value is worked out here because it depends on type, style and text together, and the
    // text is complete only at the end tag.
    void end_cell() {
        _in_cell = false;
        StoredCell stored;
        stored.type = _type;
        stored.style = _style;
        stored.has_value = _has_value;
        stored.value = _value;
        stored.has_inline = _has_inline;
        stored.inline_text = _inline.bytes();
        CellValue value = cell_value_of(stored, _context);
        // Empty cells are left out, so a handler must go by each cell's column and not by its
        // position in the list.
        if (!value.is_empty()) {
            _cells.push_back({_column, std::move(value)});
        }
    }

    // This and _on_row are references, so both objects must outlive the pass; read_rows holds them
    // for the whole run.
    const CellContext& _context;
    const WorkbookReader::RowHandler& _on_row;

    bool _in_sheet_data = false;
    bool _in_row = false;
    // Starts at 0, so a first row without a number becomes row 1.
    int _row = 0;
    int _column = 0;
    std::vector<Cell> _cells;

    bool _in_cell = false;
    std::string _type;
    qint64 _style = 0;  // -1 when unreadable
    bool _has_value = false;
    bool _in_value = false;
    std::string _value;
    bool _has_inline = false;
    int _inline_depth = 0;  // depth inside `<is>`, 0 outside it
    RichTextCollector _inline;
};

}  // namespace

// Follows the package from its root relationships to the workbook part, and from the workbook's
// relationships to its sheets. Shared strings and styles are merely located here and read later. A
// sheet whose part cannot be found makes the whole constructor throw.
WorkbookReader::WorkbookReader(const QString& path) : _impl(std::make_unique<Impl>(path)) {
    Impl& book = *_impl;
    QString workbook_part;
    const QString root_rels = book.find_part(QStringLiteral("_rels/.rels"));
    if (!root_rels.isEmpty()) {
        RelationshipsPass rels{QString()};
        rels.run(book.package, root_rels);
        for (const Relationship& relationship : rels.in_order) {
            // Types are compared by their last segment because the transitional and strict formats
            // use different URIs that end alike.
            if (ends_with(relationship.type, QLatin1String("/officeDocument"))) {
                workbook_part = relationship.target;
                break;
            }
        }
    }
    // Without a root relationship to follow, the customary location is tried.
    if (workbook_part.isEmpty()) {
        workbook_part = QStringLiteral("xl/workbook.xml");
    }
    const QString found = book.find_part(workbook_part);
    if (found.isEmpty()) {
        throw XlsxError(QStringLiteral("%1 is not a workbook: the part %2 is missing.")
                            .arg(path, workbook_part));
    }
    // From here on the package's own spelling is used, as the relationships part and the folder of
    // the targets are derived from it.
    workbook_part = found;

    WorkbookPass workbook;
    workbook.run(book.package, workbook_part);
    book.date1904 = workbook.date1904;

    RelationshipsPass rels{folder_of(workbook_part)};
    // If this part is missing, the relationships stay empty and the first listed sheet raises the
    // error below.
    const QString rels_part = book.find_part(relationships_part_of(workbook_part));
    if (!rels_part.isEmpty()) {
        rels.run(book.package, rels_part);
    }
    for (const Relationship& relationship : rels.in_order) {
        if (ends_with(relationship.type, QLatin1String("/sharedStrings")) &&
            book.shared_strings_part.isEmpty()) {
            // The first relationship of the type wins, but one whose part is missing leaves the
            // name empty, so a later one can still fill it.
            book.shared_strings_part = book.find_part(relationship.target);
        } else if (ends_with(relationship.type, QLatin1String("/styles")) &&
                   book.styles_part.isEmpty()) {
            book.styles_part = book.find_part(relationship.target);
        }
    }

    for (const WorkbookPass::Entry& entry : workbook.sheets) {
        // External relationships were left out by the pass, so a sheet pointing to one ends up
        // here without a part as well.
        const auto relationship = rels.by_id.constFind(entry.relationship_id);
        if (relationship == rels.by_id.constEnd()) {
            throw XlsxError(QStringLiteral("Sheet \"%1\" of %2 has no part (relationship %3).")
                                .arg(entry.name, path, entry.relationship_id));
        }
        const QString part = book.find_part(relationship->target);
        if (part.isEmpty()) {
            throw XlsxError(QStringLiteral("Sheet \"%1\" of %2 has no part: %3 is missing.")
                                .arg(entry.name, path, relationship->target));
        }
        SheetInfo info;
        info.name = entry.name;
        info.state = state_of(entry.state);
        // The workbook lists all kinds of sheets as the same element; the relationship type is
        // what tells them apart.
        info.kind = sheet_kind_of(relationship->type);
        info.part_name = part;
        info.relationship_id = entry.relationship_id;
        info.sheet_id = entry.sheet_id;
        book.sheets.push_back(std::move(info));
    }
}

// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
WorkbookReader::~WorkbookReader() = default;

// The reference is valid as long as the reader exists.
const std::vector<SheetInfo>& WorkbookReader::sheets() const {
    return _impl->sheets;
}

bool WorkbookReader::date1904() const {
    return _impl->date1904;
}

// Calls on_row for the rows of one sheet until it returns false. The details have to be loaded
// first, because the context built next draws on the shared strings and date styles.
void WorkbookReader::read_rows(const SheetInfo& sheet, const RowHandler& on_row) const {
    _impl->load_details();
    const CellContext context{_impl->package.path(), sheet.part_name, _impl->shared_strings,
                              _impl->date_styles, _impl->date1904};
    // A false result starts the sheet again from its beginning in the event parser. The batch
    // reader must therefore decline before it has delivered a row, or the handler would see rows
    // twice.
    if (read_rows_in_batches(_impl->package, sheet.part_name, context, on_row)) {
        return;
    }
    // Another encoding, prefixed names or a declaration: the event parser reads (or refuses)
    // every form.
    SheetPass pass(context, on_row);
    pass.run(_impl->package, sheet.part_name, true);
}

}  // namespace kestrune::xlsx
