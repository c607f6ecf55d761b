// The stamps sheet: per listed file, a fingerprint of every cell as the file's value was
// written into it.
#include "workbook/file_stamps.h"

#include "workbook/excel_workbook.h"
#include "xlsx/editable_workbook.h"
#include "xlsx/new_workbook.h"
#include "xlsx/workbook_reader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>
#include <cstring>

namespace kestrune {

namespace {

const QString STAMPS_CONTENT = QStringLiteral("file stamps");
// is_stamps_payload compares this number exactly. Once it is raised, sheets written with the old
// number are no longer recognised: the reader returns nothing for them and the editor leaves them
// alone.
constexpr int STAMPS_SCHEMA_VERSION = 1;
// A letter's index is its six-bit value, and letter_value spells out the same order by hand. The
// two must change together, or stored digests decode to other numbers.
constexpr char STAMP_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The JSON in A1 that marks the sheet as ours, keys in ascending order as in the settings sheet.
QString stamps_payload_text() {
    return QStringLiteral("{\"app\": \"%1\", \"content\": \"%2\", \"schema_version\": %3}")
        .arg(QLatin1String(SETTINGS_APP), STAMPS_CONTENT)
        .arg(STAMPS_SCHEMA_VERSION);
}

// Compares the parsed values rather than the text, so key order and spacing in A1 do not matter. A
// missing or non-numeric schema_version reads as 0 and fails the comparison.
bool is_stamps_payload(const xlsx::CellValue& a1) {
    if (a1.type != xlsx::CellValue::Type::text) {
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(a1.text.toUtf8());
    if (!document.isObject()) {
        return false;
    }
    const QJsonObject payload = document.object();
    return payload.value(QStringLiteral("app")).toString() == QLatin1String(SETTINGS_APP) &&
           payload.value(QStringLiteral("content")).toString() == STAMPS_CONTENT &&
           payload.value(QStringLiteral("schema_version")).toDouble() == STAMPS_SCHEMA_VERSION;
}

// A 64-bit hash of UTF-16 text, four units at a time; stable across runs and platforms,
// unlike qHash, which is seeded per process and may use the processor's AES instructions.
quint64 mix(quint64 value) {
    // Each step can be undone (a shift folded in by xor, a product with an odd constant), so two
    // different inputs never become equal here. The digests stored in workbooks depend on these
    // constants and shifts: changing one makes recorded rows look different from unchanged data.
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebULL;
    value ^= value >> 31;
    return value;
}

quint64 hash_units(const char16_t* units, qsizetype count) {
    // The length goes into the start value because the last word is padded with zero bits: without
    // it, a text ending in null characters would hash like the shorter text.
    quint64 hash = 0x9e3779b97f4a7c15ULL ^ quint64(count);
    qsizetype at = 0;
    for (; at + 4 <= count; at += 4) {
        const quint64 word = quint64(units[at]) | (quint64(units[at + 1]) << 16) |
                             (quint64(units[at + 2]) << 32) | (quint64(units[at + 3]) << 48);
        hash = (hash ^ word) * 0x100000001b3ULL;
        hash ^= hash >> 29;
    }
    // Packs the zero to three units left over after the groups of four. For six units the loop
    // above takes the first four, and the last two land here at shifts 0 and 16.
    quint64 rest = 0;
    for (int shift = 0; at < count; ++at, shift += 16) {
        rest |= quint64(units[at]) << shift;
    }
    return mix(hash ^ rest);
}

// One value for all that leaves a cell without content: a missing value, an empty text, a
// non-finite number and a text too long for a cell. Changing from one of these to another
// therefore does not count as a change.
constexpr quint64 EMPTY_FINGERPRINT = 0x5bd1e9955bd1e995ULL;

// A number by its value, whatever text it came from: its bits, with -0 as 0.
quint64 number_fingerprint(double number) {
    // True for -0 as well, whose sign bit would otherwise give it a fingerprint of its own.
    if (number == 0) {
        number = 0;
    }
    quint64 bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return mix(bits ^ 0x2545f4914f6cdd1dULL);
}

quint64 text_fingerprint(QStringView text) {
    return hash_units(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

int letter_value(char16_t letter) {
    if (letter >= u'A' && letter <= u'Z') {
        return letter - u'A';
    }
    if (letter >= u'a' && letter <= u'z') {
        return 26 + (letter - u'a');
    }
    if (letter >= u'0' && letter <= u'9') {
        return 52 + (letter - u'0');
    }
    if (letter == u'-') {
        return 62;
    }
    if (letter == u'_') {
        return 63;
    }
    return -1;
}

// Only digits, signs, points and exponents: worth reading as a number (a date is not).
bool looks_like_number(QStringView text) {
    if (text.isEmpty() || text.size() > 40) {
        return false;
    }
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (!((unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'+' || unit == u'.' ||
              unit == u'e' || unit == u'E')) {
            return false;
        }
    }
    return true;
}

quint64 text_value_fingerprint(QStringView text) {
    if (text.isEmpty()) {
        return EMPTY_FINGERPRINT;
    }
    // A number's text stands for the number: a column that mixes numbers with texts reads back
    // as texts, and ExifTool's "12.50" is the table's 12.5.
    if (looks_like_number(text)) {
        bool number = false;
        const double value = text.toDouble(&number);
        if (number && std::isfinite(value)) {
            return number_fingerprint(value);
        }
    }
    return text_fingerprint(text);
}

QString cell_text(const xlsx::CellValue& value) {
    return value.type == xlsx::CellValue::Type::text ? value.text : QString();
}

}  // namespace

quint64 value_fingerprint(const CellValue& value) {
    if (const auto* whole = std::get_if<qint64>(&value)) {
        // Whole numbers go through double so that the integer 12, the fraction 12.0 and the text
        // "12" all share one fingerprint.
        return number_fingerprint(double(*whole));
    }
    if (const auto* fraction = std::get_if<double>(&value)) {
        return std::isfinite(*fraction) ? number_fingerprint(*fraction) : EMPTY_FINGERPRINT;
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        // Hashed as the word, so a boolean and a cell that reads back as the text "True" or
        // "False" agree. clean_cell_fingerprint must use the same words.
        return text_fingerprint(*flag ? u"True" : u"False");
    }
    if (const auto* text = std::get_if<QString>(&value)) {
        return text_value_fingerprint(*text);
    }
    return EMPTY_FINGERPRINT;
}

// Cleans the value first, so the fingerprint describes what the cell receives and not what the
// table holds: characters that are dropped on writing do not count, and an over-long text counts
// as empty.
quint64 table_value_fingerprint(const CellValue& value) {
    return clean_cell_fingerprint(clean_value(value));
}

quint64 clean_cell_fingerprint(const CleanCell& cell) {
    switch (cell.kind) {
    case CleanCell::Kind::number:
        return number_fingerprint(cell.number);
    case CleanCell::Kind::boolean:
        return text_fingerprint(cell.boolean ? u"True" : u"False");
    case CleanCell::Kind::text:
        return text_value_fingerprint(cell.text);
    case CleanCell::Kind::empty:
    case CleanCell::Kind::too_long:
        break;
    }
    return EMPTY_FINGERPRINT;
}

void RowDigest::add(int position, quint64 fingerprint) {
    // A sum, so the order in which columns are added does not matter; the position is mixed
    // in, so two values trading places do.
    _sums[size_t(position % STAMP_BUCKETS)] +=
        (fingerprint ^ (quint64(position) * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL;
}

std::array<int, STAMP_BUCKETS> RowDigest::digests() const {
    std::array<int, STAMP_BUCKETS> digests{};
    for (size_t b = 0; b < digests.size(); ++b) {
        const quint64 sum = mix(_sums[b]);
        // Keeps 12 bits, 0 to 4095, which is just what two letters of six bits can carry in
        // encode_digests.
        digests[b] = int(sum & 0xfffU);
    }
    return digests;
}

// Bit b is set when bucket b differs. It points to the columns whose position leaves the remainder
// b when divided by STAMP_BUCKETS, not to a single column.
quint32 RowDigest::differing(const std::array<int, STAMP_BUCKETS>& recorded) const {
    const std::array<int, STAMP_BUCKETS> now = digests();
    quint32 bits = 0;
    for (size_t b = 0; b < now.size(); ++b) {
        if (now[b] != recorded[b]) {
            bits |= 1U << b;
        }
    }
    return bits;
}

QString encode_digests(const std::array<int, STAMP_BUCKETS>& digests) {
    QString text;
    text.reserve(2 * STAMP_BUCKETS);
    for (const int digest : digests) {
        // High six bits first. A digest of 1000 gives 1000 >> 6 = 15, "P", and 1000 & 63 = 40,
        // "o"; decode_digests turns "Po" back into 15 * 64 + 40 = 1000.
        text += QLatin1Char(STAMP_LETTERS[(digest >> 6) & 63]);
        text += QLatin1Char(STAMP_LETTERS[digest & 63]);
    }
    return text;
}

std::optional<std::array<int, STAMP_BUCKETS>> decode_digests(QStringView text) {
    if (text.size() != 2 * STAMP_BUCKETS) {
        return std::nullopt;
    }
    std::array<int, STAMP_BUCKETS> digests{};
    for (int b = 0; b < STAMP_BUCKETS; ++b) {
        const int high = letter_value(text[2 * b].unicode());
        const int low = letter_value(text[2 * b + 1].unicode());
        if (high < 0 || low < 0) {
            return std::nullopt;  // not ours: someone edited the cell
        }
        digests[size_t(b)] = high * 64 + low;
    }
    return digests;
}

std::optional<FileStamps> read_file_stamps(const QString& workbook_path) {
    const xlsx::WorkbookReader reader(workbook_path);
    for (const xlsx::SheetInfo& sheet : reader.sheets()) {
        if (sheet.name != QLatin1String(STAMPS_SHEET) || sheet.kind != xlsx::SheetKind::worksheet) {
            continue;
        }
        FileStamps stamps;
        // Stays false when the sheet has no first row, so a sheet without the marker in A1 yields
        // nothing, whatever its other rows hold.
        bool ours = false;
        reader.read_rows(sheet, [&](int row, const std::vector<xlsx::Cell>& cells) {
            if (row == 1) {
                ours = !cells.empty() && cells.front().column == 1 &&
                       is_stamps_payload(cells.front().value);
                for (const xlsx::Cell& cell : cells) {
                    if (cell.column < 2) {
                        continue;
                    }
                    // Fills in header cells that are absent from the row, so that column c always
                    // lands at index c - 2. With headers in columns 2 and 5, the list grows from
                    // one entry to three before the second header is added at index 3.
                    while (stamps.columns.size() < cell.column - 2) {
                        stamps.columns << QString();
                    }
                    stamps.columns << cell_text(cell.value);
                }
                return ours;
            }
            QString path;
            std::optional<std::array<int, STAMP_BUCKETS>> digests;
            // Stays negative when column 3 is missing or not a number, which makes the range check
            // below reject the record.
            double columns = -1;
            for (const xlsx::Cell& cell : cells) {
                if (cell.column == 1) {
                    path = cell_text(cell.value);
                } else if (cell.column == 2) {
                    digests = decode_digests(cell_text(cell.value));
                } else if (cell.column == 3 && cell.value.type == xlsx::CellValue::Type::number) {
                    columns = cell.value.number;
                }
            }
            if (!path.isEmpty() && digests && columns >= 0 && columns <= xlsx::MAX_COLUMNS) {
                // When a path is listed twice the later row replaces the earlier one; a spoilt
                // later row likewise removes an earlier good one. StampSheetEditor::update relies
                // on this when it picks a file's last row.
                stamps.rows.insert(path, RowStamp{*digests, int(columns)});
            } else if (!path.isEmpty()) {
                stamps.rows.remove(path);  // a record spoilt by hand counts as none
            }
            return true;
        });
        if (!ours) {
            return std::nullopt;
        }
        return stamps;
    }
    return std::nullopt;
}

// Column 1 of the first row holds the marker, which leaves MAX_COLUMNS - 1 places for headers; the
// header at position c goes into column c + 2. Columns beyond that limit are neither named here
// nor included in the digests.
NewStampSheet::NewStampSheet(xlsx::NewWorkbook& workbook, const QStringList& headers)
    : _sheet(&workbook.add_sheet(QString::fromLatin1(STAMPS_SHEET), xlsx::SheetState::very_hidden)),
      _columns(int(std::min<qsizetype>(headers.size(), xlsx::MAX_COLUMNS - 1))) {
    _sheet->begin_row(1);
    _sheet->text(1, stamps_payload_text());
    for (int c = 0; c < _columns; ++c) {
        _sheet->text(c + 2, xlsx::xml_safe_text(headers[c]).left(xlsx::MAX_CELL_TEXT));
    }
    _sheet->end_row();
}

// Takes the row's cells in header order, one call per column including empty ones, because the
// position is merely counted. Cells past the last named column advance the count but are not
// hashed.
void NewStampSheet::add(const CleanCell& cell) {
    if (_position < _columns) {
        _row.add(_position, clean_cell_fingerprint(cell));
    }
    ++_position;
}

// Closes the row begun by the add calls. `row` must be 2 or higher, as row 1 was written by the
// constructor. A row without a source path gets no record.
void NewStampSheet::end_row(int row, const CleanCell& source_file) {
    if (source_file.kind == CleanCell::Kind::text && !source_file.text.isEmpty()) {
        _sheet->begin_row(row);
        _sheet->text(1, source_file.text);
        _sheet->text(2, encode_digests(_row.digests()));
        _sheet->number(3, _columns);
        _sheet->end_row();
    }
    // Reset even when no record was written; otherwise the skipped row's cells would leak into the
    // next row's digest.
    _row = RowDigest();
    _position = 0;
}

// Adds the sheet if there is none, or loads the headers of a recognised one. The early returns for
// a foreign sheet leave _index as it was, and append, update and finish ask usable() before they
// touch the workbook.
StampSheetEditor::StampSheetEditor(xlsx::EditableWorkbook& workbook) : _workbook(workbook) {
    const QString name = QString::fromLatin1(STAMPS_SHEET);
    const int index = workbook.sheet_index(name);
    if (index < 0) {
        _index = workbook.add_worksheet(name, xlsx::SheetState::very_hidden);
        xlsx::EditableSheet& sheet = workbook.worksheet(_index);
        sheet.set_value(1, 1, xlsx::NewCellValue::of_text(stamps_payload_text()));
        return;
    }
    if (workbook.sheets()[size_t(index)].kind != xlsx::SheetKind::worksheet) {
        return;
    }
    const xlsx::EditableSheet& sheet = workbook.worksheet(index);
    if (!is_stamps_payload(sheet.value(1, 1))) {
        return;  // the user's own sheet under our name: never touched
    }
    _index = index;
    const int last_column = sheet.last_column_in_row(1);
    for (int column = 2; column <= last_column; ++column) {
        // Empty header cells are kept too, so that a position always equals the sheet column minus
        // 2. For a header that occurs twice, the later position is the one column() returns.
        _positions.insert(cell_text(sheet.value(1, column)), int(_columns.size()));
        _columns << cell_text(sheet.value(1, column));
    }
    _recorded_columns = int(_columns.size());
    // Never below 2, as row 1 is reserved for the marker and headers. With records down to row 7
    // the next one goes into row 8.
    _next_row = std::max(2, sheet.last_row_with_value([](int) { return true; }) + 1);
}

// Known headers keep their position for good, since the recorded digests have it mixed in. A new
// header takes the next free one, in memory only until finish() writes it: after three known
// headers it gets position 3, which is sheet column 5.
int StampSheetEditor::column(const QString& header) {
    const auto found = _positions.constFind(header);
    if (found != _positions.constEnd()) {
        return *found;
    }
    const int position = int(_columns.size());
    _columns << header;
    _positions.insert(header, position);
    return position;
}

// Does not look for an existing record of the same file; a second one further down simply wins
// when the sheet is read. A full sheet drops the record silently rather than failing the save.
void StampSheetEditor::append(const StampRow& row) {
    if (!usable() || row.source_file.isEmpty() || _next_row > xlsx::MAX_ROWS) {
        return;
    }
    xlsx::EditableSheet& sheet = _workbook.worksheet(_index);
    sheet.set_value(_next_row, 1, xlsx::NewCellValue::of_text(row.source_file));
    sheet.set_value(_next_row, 2, xlsx::NewCellValue::of_text(encode_digests(row.stamp.digests)));
    sheet.set_value(_next_row, 3, xlsx::NewCellValue::of_number(row.stamp.columns));
    sheet.release_row(_next_row);
    ++_next_row;
}

void StampSheetEditor::update(const std::vector<StampRow>& rows) {
    if (!usable() || rows.empty()) {
        return;
    }
    xlsx::EditableSheet& sheet = _workbook.worksheet(_index);
    // Collecting the paths first lets a single pass over column 1 find every row, instead of one
    // search per file.
    QSet<QString> wanted;
    for (const StampRow& row : rows) {
        wanted.insert(row.source_file);
    }
    QHash<QString, int> row_of;  // the last row of each file, as a reader takes it
    sheet.for_each_value_in_column(1, [&](int row, const xlsx::CellValue& value) {
        if (row > 1 && value.type == xlsx::CellValue::Type::text && wanted.contains(value.text)) {
            row_of.insert(value.text, row);
        }
    });
    for (const StampRow& update : rows) {
        const int row = row_of.value(update.source_file, 0);
        // Zero can only mean that no row was found, as the pass above skips row 1 and sheet rows
        // count from 1.
        if (row == 0) {
            append(update);
            continue;
        }
        sheet.set_value(row, 2, xlsx::NewCellValue::of_text(encode_digests(update.stamp.digests)));
        sheet.set_value(row, 3, xlsx::NewCellValue::of_number(update.stamp.columns));
    }
}

// Call it after the last column() call, since headers added later stay unwritten until it runs
// again. Only those past _recorded_columns are written, so a repeated call does not write the same
// ones twice.
void StampSheetEditor::finish() {
    if (!usable()) {
        return;
    }
    xlsx::EditableSheet& sheet = _workbook.worksheet(_index);
    for (int position = _recorded_columns; position < int(_columns.size()); ++position) {
        const QString& header = _columns[position];
        // A header that is too long or lies past the last column leaves its cell empty, and the
        // ones after it do not move up. Shifting them would tie the digests to the wrong columns.
        if (header.size() <= xlsx::MAX_CELL_TEXT && position + 2 <= xlsx::MAX_COLUMNS) {
            sheet.set_value(1, position + 2, xlsx::NewCellValue::of_text(header));
        }
    }
    _recorded_columns = int(_columns.size());
    // Set each time and not just on creation, so a stamps sheet that was made visible is hidden
    // again.
    _workbook.set_sheet_state(_index, xlsx::SheetState::very_hidden);
}

}  // namespace kestrune
