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
#include <charconv>
#include <cmath>

namespace kestrune {

namespace {

const QString STAMPS_CONTENT = QStringLiteral("file stamps");
constexpr int STAMPS_SCHEMA_VERSION = 1;
constexpr char STAMP_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char EMPTY_LETTER = '.';
constexpr char UNKNOWN_LETTER = '?';

// The JSON in A1 that marks the sheet as ours, keys in ascending order as in the settings sheet.
QString stamps_payload_text() {
    return QStringLiteral("{\"app\": \"%1\", \"content\": \"%2\", \"schema_version\": %3}")
        .arg(QLatin1String(SETTINGS_APP), STAMPS_CONTENT)
        .arg(STAMPS_SCHEMA_VERSION);
}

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

// FNV-1a over UTF-16 code units, folded to 12 bits. Stable across runs and platforms, unlike
// qHash, which is seeded per process.
class StampHash {
public:
    void add(char16_t unit) {
        _hash ^= unit;
        _hash *= 16777619U;
    }
    int code() const { return int((_hash ^ (_hash >> 12) ^ (_hash >> 24)) & 0xfffU); }

private:
    quint32 _hash = 2166136261U;
};

int stamp_of_ascii(const char* begin, const char* end) {
    StampHash hash;
    for (const char* at = begin; at != end; ++at) {
        hash.add(char16_t(static_cast<unsigned char>(*at)));
    }
    return hash.code();
}

int stamp_of_number(double number) {
    char buffer[64];
    std::to_chars_result written{};
    if (number == std::floor(number) && std::fabs(number) < 9.0e15) {
        written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<qint64>(number));
    } else {
        written = std::to_chars(buffer, buffer + sizeof buffer, number);
    }
    return stamp_of_ascii(buffer, written.ptr);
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

QString cell_text(const xlsx::CellValue& value) {
    return value.type == xlsx::CellValue::Type::text ? value.text : QString();
}

}  // namespace

int cell_stamp(const CellValue& value) {
    if (const auto* whole = std::get_if<qint64>(&value)) {
        return stamp_of_number(double(*whole));
    }
    if (const auto* fraction = std::get_if<double>(&value)) {
        return std::isfinite(*fraction) ? stamp_of_number(*fraction) : STAMP_EMPTY;
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        const char* text = *flag ? "True" : "False";
        return stamp_of_ascii(text, text + (*flag ? 4 : 5));
    }
    if (const auto* text = std::get_if<QString>(&value)) {
        if (text->isEmpty()) {
            return STAMP_EMPTY;
        }
        // A number's text stands for the number: a column that mixes numbers with texts reads
        // back as texts, and ExifTool's "12.50" is the table's 12.5.
        const QChar first = text->front();
        if (first.isDigit() || first == u'-' || first == u'+' || first == u'.') {
            bool number = false;
            const double value = QStringView(*text).toDouble(&number);
            if (number && std::isfinite(value)) {
                return stamp_of_number(value);
            }
        }
        StampHash hash;
        for (const QChar unit : *text) {
            hash.add(unit.unicode());
        }
        return hash.code();
    }
    return STAMP_EMPTY;
}

int cell_stamp_of_table_value(const CellValue& value) {
    const CleanCell cell = clean_value(value);
    switch (cell.kind) {
    case CleanCell::Kind::number:
        return stamp_of_number(cell.number);
    case CleanCell::Kind::boolean:
        return cell_stamp(CellValue(cell.boolean));
    case CleanCell::Kind::text:
        return cell_stamp(CellValue(cell.text));
    case CleanCell::Kind::empty:
    case CleanCell::Kind::too_long:
        break;
    }
    return STAMP_EMPTY;
}

QString encode_stamps(const std::vector<int>& stamps) {
    // Unknown fingerprints at the end need no letters: a short row knows nothing beyond it.
    size_t used = stamps.size();
    while (used > 0 && stamps[used - 1] == STAMP_UNKNOWN) {
        --used;
    }
    QString text;
    text.reserve(qsizetype(used) * 2);
    for (size_t i = 0; i < used; ++i) {
        const int stamp = stamps[i];
        const qsizetype letters = (stamp >= 0 && stamp < STAMP_EMPTY) ? 2 : 1;
        if (text.size() + letters > xlsx::MAX_CELL_TEXT) {
            break;  // what does not fit in a cell stays unknown
        }
        if (stamp == STAMP_EMPTY) {
            text += QLatin1Char(EMPTY_LETTER);
        } else if (letters == 1) {
            text += QLatin1Char(UNKNOWN_LETTER);
        } else {
            text += QLatin1Char(STAMP_LETTERS[stamp >> 6]);
            text += QLatin1Char(STAMP_LETTERS[stamp & 63]);
        }
    }
    return text;
}

std::vector<int> decode_stamps(QStringView text) {
    std::vector<int> stamps;
    stamps.reserve(size_t(text.size()));
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t letter = text[at].unicode();
        if (letter == EMPTY_LETTER) {
            stamps.push_back(STAMP_EMPTY);
            continue;
        }
        const int high = letter_value(letter);
        const int low = at + 1 < text.size() ? letter_value(text[at + 1].unicode()) : -1;
        if (high < 0 || low < 0) {
            // A letter that is not ours (another program's edit): the rest is unknown.
            if (letter != UNKNOWN_LETTER) {
                break;
            }
            stamps.push_back(STAMP_UNKNOWN);
            continue;
        }
        stamps.push_back(high * 64 + low);
        ++at;
    }
    return stamps;
}

int FileStamps::stamp_of(const QString& source_file, const QString& header) const {
    const auto row = rows.constFind(source_file);
    const qsizetype column = columns.indexOf(header);
    if (row == rows.constEnd() || column < 0) {
        return STAMP_UNKNOWN;
    }
    const std::vector<int> stamps = decode_stamps(QString::fromLatin1(*row));
    return size_t(column) < stamps.size() ? stamps[size_t(column)] : STAMP_UNKNOWN;
}

std::optional<FileStamps> read_file_stamps(const QString& workbook_path) {
    const xlsx::WorkbookReader reader(workbook_path);
    for (const xlsx::SheetInfo& sheet : reader.sheets()) {
        if (sheet.name != QLatin1String(STAMPS_SHEET) || sheet.kind != xlsx::SheetKind::worksheet) {
            continue;
        }
        FileStamps stamps;
        bool ours = false;
        reader.read_rows(sheet, [&](int row, const std::vector<xlsx::Cell>& cells) {
            if (row == 1) {
                ours = !cells.empty() && cells.front().column == 1 &&
                       is_stamps_payload(cells.front().value);
                for (const xlsx::Cell& cell : cells) {
                    if (cell.column < 2) {
                        continue;
                    }
                    while (stamps.columns.size() < cell.column - 2) {
                        stamps.columns << QString();
                    }
                    stamps.columns << cell_text(cell.value);
                }
                return ours;
            }
            QString path;
            QString letters;
            for (const xlsx::Cell& cell : cells) {
                if (cell.column == 1) {
                    path = cell_text(cell.value);
                } else if (cell.column == 2) {
                    letters = cell_text(cell.value);
                }
            }
            if (!path.isEmpty()) {
                stamps.rows.insert(path, letters.toLatin1());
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

void add_stamps_sheet(xlsx::NewWorkbook& workbook, const MetadataTable& data) {
    const qsizetype source = data.column_index(QString::fromLatin1(SOURCE_FILE_COLUMN));
    if (source < 0) {
        return;  // rows without a path cannot be found again
    }
    xlsx::SheetWriter& sheet =
        workbook.add_sheet(QString::fromLatin1(STAMPS_SHEET), xlsx::SheetState::very_hidden);
    sheet.begin_row(1);
    sheet.text(1, stamps_payload_text());
    const QStringList& headers = data.column_names();
    for (qsizetype c = 0; c < headers.size(); ++c) {
        if (headers[c].size() <= xlsx::MAX_CELL_TEXT) {
            sheet.text(int(c) + 2, headers[c]);
        }
    }
    sheet.end_row();
    std::vector<int> stamps(size_t(data.column_count()));
    for (qsizetype row = 0; row < data.row_count(); ++row) {
        const CleanCell path = clean_value(data.value(row, source));
        if (path.kind != CleanCell::Kind::text || path.text.isEmpty()) {
            continue;
        }
        for (qsizetype c = 0; c < data.column_count(); ++c) {
            stamps[size_t(c)] = cell_stamp_of_table_value(data.value(row, c));
        }
        sheet.begin_row(int(row) + 2);
        sheet.text(1, path.text);
        sheet.text(2, encode_stamps(stamps));
        sheet.end_row();
    }
}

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
        _positions.insert(cell_text(sheet.value(1, column)), int(_columns.size()));
        _columns << cell_text(sheet.value(1, column));
    }
    _recorded_columns = int(_columns.size());
    _next_row = std::max(2, sheet.last_row_with_value([](int) { return true; }) + 1);
}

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

void StampSheetEditor::append(const QString& source_file, const std::vector<int>& stamps) {
    if (!usable() || source_file.isEmpty() || _next_row > xlsx::MAX_ROWS) {
        return;
    }
    xlsx::EditableSheet& sheet = _workbook.worksheet(_index);
    sheet.set_value(_next_row, 1, xlsx::NewCellValue::of_text(source_file));
    sheet.set_value(_next_row, 2, xlsx::NewCellValue::of_text(encode_stamps(stamps)));
    sheet.release_row(_next_row);
    ++_next_row;
}

void StampSheetEditor::update(const std::vector<StampRow>& rows) {
    if (!usable() || rows.empty()) {
        return;
    }
    xlsx::EditableSheet& sheet = _workbook.worksheet(_index);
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
        std::vector<int> stamps =
            row > 0 ? decode_stamps(cell_text(sheet.value(row, 2))) : std::vector<int>();
        for (auto it = update.stamps.constBegin(); it != update.stamps.constEnd(); ++it) {
            const size_t position = size_t(column(it.key()));
            if (stamps.size() <= position) {
                stamps.resize(position + 1, STAMP_UNKNOWN);
            }
            stamps[position] = it.value();
        }
        if (row > 0) {
            sheet.set_value(row, 2, xlsx::NewCellValue::of_text(encode_stamps(stamps)));
        } else {
            append(update.source_file, stamps);
        }
    }
}

void StampSheetEditor::finish() {
    if (!usable()) {
        return;
    }
    xlsx::EditableSheet& sheet = _workbook.worksheet(_index);
    for (int position = _recorded_columns; position < int(_columns.size()); ++position) {
        const QString& header = _columns[position];
        if (header.size() <= xlsx::MAX_CELL_TEXT && position + 2 <= xlsx::MAX_COLUMNS) {
            sheet.set_value(1, position + 2, xlsx::NewCellValue::of_text(header));
        }
    }
    _recorded_columns = int(_columns.size());
    _workbook.set_sheet_state(_index, xlsx::SheetState::very_hidden);
}

}  // namespace kestrune
