// Reading a workbook's data sheet and header row, path keys, and table values as cell values.
#include "base/native_path.h"
#include "workbook/excel_workbook.h"
#include "workbook/file_stamps.h"
#include "xlsx/editable_workbook.h"
#include "xlsx/new_workbook.h"
#include "xlsx/workbook_reader.h"

#include <QDir>
#include <cmath>
#include <optional>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <vector>

namespace kestrune {

namespace {

// Full Unicode case folding ("ß" folds to "ss"), which QString::toCaseFolded does not do.
QString full_case_fold(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    QString folded(text.size() + 16, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed =
        u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
                      source, length, U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        folded.resize(needed);
        status = U_ZERO_ERROR;
        needed = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), needed, source, length,
                               U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status)) {
        return text.toCaseFolded();
    }
    folded.resize(needed);
    return folded;
}

bool is_data_sheet(const xlsx::SheetInfo& sheet) {
    return sheet.kind == xlsx::SheetKind::worksheet && sheet.state == xlsx::SheetState::visible &&
           sheet.name != QLatin1String(SETTINGS_SHEET) && sheet.name != QLatin1String(STAMPS_SHEET);
}

// One column of the data sheet as it is read: values kept compactly by kind, so a large
// sheet costs a few bytes per cell rather than an allocation each. Numbers and texts sit in
// lists of their own, in row order; a missing cell is only its kind.
constexpr size_t SHEET_TEXT_SAMPLE = 16384;

class ColumnAccumulator {
public:
    void add(const xlsx::CellValue& cell) {
        switch (cell.type) {
        case xlsx::CellValue::Type::empty:
        // An error ("#N/A" from a lookup that found nothing, "#DIV/0!") is no value: read as
        // text it would be written into the photos as a caption.
        case xlsx::CellValue::Type::error:
            _kinds.push_back(Kind::missing);
            return;
        case xlsx::CellValue::Type::number: {
            const double number = cell.number;
            const bool whole =
                std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15;
            _kinds.push_back(whole ? Kind::whole : Kind::fraction);
            _numbers.push_back(number);
            return;
        }
        case xlsx::CellValue::Type::boolean:
            _kinds.push_back(Kind::boolean);
            _numbers.push_back(cell.boolean ? 1 : 0);
            return;
        case xlsx::CellValue::Type::date_time:
        case xlsx::CellValue::Type::text:
            _kinds.push_back(Kind::text);
            _texts.push_back(_interner.intern(_text, _text_ends, QStringView(header_text(cell))));
            return;
        }
    }

    void add_missing() { _kinds.push_back(Kind::missing); }

    // The last value added has a text form (it is not missing and not an empty text).
    bool last_has_text_form() const {
        switch (_kinds.back()) {
        case Kind::missing:
            return false;
        case Kind::text:
            return text_at(_texts.back()).size() > 0;
        default:
            return true;
        }
    }

    // The text stays among the distinct texts; only the row's reference to it goes.
    void drop_last() {
        if (_kinds.back() == Kind::text) {
            _texts.pop_back();
        } else if (_kinds.back() != Kind::missing) {
            _numbers.pop_back();
        }
        _kinds.pop_back();
    }

    // The column typed the way the table types any column of values.
    MetadataColumn build() {
        _interner = TextInterner();  // only needed while reading
        bool any_whole = false, any_fraction = false, any_boolean = false, any_text = false;
        for (const Kind kind : _kinds) {
            any_whole = any_whole || kind == Kind::whole;
            any_fraction = any_fraction || kind == Kind::fraction;
            any_boolean = any_boolean || kind == Kind::boolean;
            any_text = any_text || kind == Kind::text;
        }
        const bool numeric = any_whole || any_fraction;
        if (!any_text && !any_boolean && numeric && !any_fraction) {
            std::vector<std::optional<qint64>> values(_kinds.size());
            for_each_value([&](size_t row, Kind kind, double number, quint32) {
                if (kind == Kind::whole) {
                    values[row] = static_cast<qint64>(number);
                }
            });
            return MetadataColumn::whole_numbers(values);
        }
        if (!any_text && !any_boolean && numeric) {
            std::vector<std::optional<double>> values(_kinds.size());
            for_each_value([&](size_t row, Kind kind, double number, quint32) {
                if (kind != Kind::missing) {
                    values[row] = number;
                }
            });
            return MetadataColumn::fractions(values);
        }
        if (!any_text && any_boolean && !numeric) {
            std::vector<std::optional<bool>> values(_kinds.size());
            for_each_value([&](size_t row, Kind kind, double number, quint32) {
                if (kind == Kind::boolean) {
                    values[row] = number != 0;
                }
            });
            return MetadataColumn::booleans(values);
        }
        if (!numeric && !any_boolean) {
            // Texts only: the distinct texts read become the column's own.
            std::vector<quint32> rows;
            rows.reserve(_kinds.size());
            for_each_value([&](size_t, Kind kind, double, quint32 text) {
                rows.push_back(kind == Kind::text ? text : MetadataColumn::NO_TEXT);
            });
            return MetadataColumn::distinct_texts(std::move(_text), std::move(_text_ends), rows);
        }
        // A mix: every value in its text form.
        TextColumnBuilder builder(static_cast<qsizetype>(_kinds.size()), _text.size());
        for_each_value([&](size_t, Kind kind, double number, quint32 text) {
            switch (kind) {
            case Kind::missing:
                builder.append_missing();
                break;
            case Kind::whole:
                builder.append(QString::number(static_cast<qint64>(number)));
                break;
            case Kind::fraction:
                builder.append(QString::number(number, 'g', QLocale::FloatingPointShortest));
                break;
            case Kind::boolean:
                builder.append(number != 0 ? u"True" : u"False");
                break;
            case Kind::text:
                builder.append(text_at(text));
                break;
            }
        });
        return builder.build();
    }

private:
    enum class Kind : quint8 { missing, whole, fraction, boolean, text };

    template <typename Visit> void for_each_value(Visit visit) const {
        size_t number = 0;
        size_t text = 0;
        for (size_t row = 0; row < _kinds.size(); ++row) {
            const Kind kind = _kinds[row];
            if (kind == Kind::text) {
                visit(row, kind, 0.0, _texts[text++]);
            } else if (kind == Kind::missing) {
                visit(row, kind, 0.0, 0);
            } else {
                visit(row, kind, _numbers[number++], 0);
            }
        }
    }

    QStringView text_at(quint32 index) const {
        const qsizetype start = index == 0 ? 0 : _text_ends[index - 1];
        return QStringView(_text).mid(start, _text_ends[index] - start);
    }

    std::vector<Kind> _kinds;
    std::vector<double> _numbers;  // numbers and booleans, in row order
    std::vector<quint32> _texts;   // the number of each text, in row order
    // Each distinct text once where a column repeats its texts. A sheet's columns are all
    // kept until they are built, so a column of captions or paths stops looking for repeats
    // after a large sample, which saves the lookups and their table.
    QString _text;
    std::vector<qsizetype> _text_ends;
    TextInterner _interner{SHEET_TEXT_SAMPLE};
};

// Linux file systems hold "IMG_0001.JPG" and "img_0001.jpg" as two files, so their paths
// compare with case; Windows and macOS (as set up by default) see one file, so case is folded.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
constexpr bool PATHS_IGNORE_CASE = true;
#else
constexpr bool PATHS_IGNORE_CASE = false;
#endif

QString case_key(QString text) {
    return PATHS_IGNORE_CASE ? full_case_fold(text) : text;
}

#ifndef Q_OS_WIN
// The key of a path as ExifTool reports it (absolute, no "." or ".." segments, no doubled or
// trailing slashes, no surrounding blanks), where cleaning, expanding "~" and making absolute
// change nothing; nothing for any other path. Building a plan keys every listed file, and the
// general route costs several microseconds a path.
std::optional<QString> clean_absolute_path_key(const QString& path) {
    const qsizetype size = path.size();
    if (size == 0 || path.front() != u'/' || path.back().isSpace()) {
        return std::nullopt;
    }
    bool ascii = true;
    qsizetype segment_start = 1;
    for (qsizetype i = 1; i <= size; ++i) {
        if (i < size && path[i] != u'/') {
            ascii = ascii && path[i].unicode() < 0x80;
            continue;
        }
        const QStringView segment = QStringView(path).sliced(segment_start, i - segment_start);
        if ((segment.isEmpty() && size > 1) || segment == u"." || segment == u"..") {
            return std::nullopt;
        }
        segment_start = i + 1;
    }
    if (!ascii) {
        return case_key(path.normalized(QString::NormalizationForm_C));
    }
    if (!PATHS_IGNORE_CASE) {
        return path;
    }
    QString key(size, Qt::Uninitialized);
    QChar* out = key.data();
    for (const QChar c : path) {
        *out++ = c >= u'A' && c <= u'Z' ? QChar(c.unicode() - u'A' + u'a') : c;
    }
    return key;
}
#endif

}  // namespace

QString normalize_source_file(const QString& value) {
#ifndef Q_OS_WIN
    if (std::optional<QString> key = clean_absolute_path_key(value)) {
        return *key;
    }
#endif
    QString text = value.normalized(QString::NormalizationForm_C).trimmed();
    if (text.isEmpty()) {
        return {};
    }
#ifdef Q_OS_WIN
    text.replace(u'/', u'\\');
#endif
    text = QDir::cleanPath(expand_home(QDir::cleanPath(text)));
    text = QDir::cleanPath(QDir::current().absoluteFilePath(text));
    return case_key(text.normalized(QString::NormalizationForm_C));
}

QString header_text(const xlsx::CellValue& value) {
    switch (value.type) {
    case xlsx::CellValue::Type::empty:
        return {};
    case xlsx::CellValue::Type::number: {
        const double number = value.number;
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e16) {
            return QString::number(static_cast<qint64>(number));
        }
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case xlsx::CellValue::Type::boolean:
        return value.boolean ? QStringLiteral("True") : QStringLiteral("False");
    case xlsx::CellValue::Type::date_time:
        return value.date_time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case xlsx::CellValue::Type::text:
    case xlsx::CellValue::Type::error:
        return value.text;
    }
    return {};
}

namespace {

const xlsx::SheetInfo& find_data_sheet(const xlsx::WorkbookReader& reader) {
    for (const xlsx::SheetInfo& sheet : reader.sheets()) {
        if (is_data_sheet(sheet)) {
            return sheet;
        }
    }
    throw NoDataSheetError();
}

// The headers of row 1's stored cells, each with its first column; repeats are refused.
HeaderRow header_row_of(const std::vector<xlsx::Cell>& cells) {
    HeaderRow header_row;
    QStringList repeated;
    for (const xlsx::Cell& cell : cells) {
        const QString header = header_text(cell.value);
        if (header.isEmpty()) {
            continue;
        }
        if (header_row.positions.contains(header)) {
            repeated << header;
            continue;
        }
        header_row.positions.insert(header, cell.column);
        header_row.headers << header;
    }
    if (!repeated.isEmpty()) {
        throw DuplicateHeadersError(repeated);
    }
    return header_row;
}

}  // namespace

QStringList read_data_sheet_headers(const QString& path) {
    const xlsx::WorkbookReader reader(path);
    QStringList headers;
    reader.read_rows(find_data_sheet(reader), [&](int row, const std::vector<xlsx::Cell>& cells) {
        if (row == 1) {
            headers = header_row_of(cells).headers;
        }
        return false;  // only row 1 holds headers
    });
    return headers;
}

MetadataTable read_data_sheet_dataframe(const QString& path) {
    const xlsx::WorkbookReader reader(path);
    const xlsx::SheetInfo& data_sheet = find_data_sheet(reader);

    QStringList headers;              // by table column
    std::vector<int> header_columns;  // sheet column of each table column
    std::vector<ColumnAccumulator> columns;
    bool header_row_seen = false;
    reader.read_rows(data_sheet, [&](int row, const std::vector<xlsx::Cell>& cells) {
        if (!header_row_seen) {
            header_row_seen = true;
            if (row != 1) {
                return false;  // row 1 is empty: no column has a header
            }
            const HeaderRow header_row = header_row_of(cells);
            headers = header_row.headers;
            for (const QString& header : headers) {
                header_columns.push_back(header_row.positions.value(header));
            }
            columns.resize(header_columns.size());
            return true;
        }
        bool any = false;
        size_t next = 0;
        for (const xlsx::Cell& cell : cells) {
            while (next < header_columns.size() && header_columns[next] < cell.column) {
                columns[next++].add_missing();
            }
            if (next == header_columns.size()) {
                break;
            }
            if (header_columns[next] == cell.column) {
                columns[next].add(cell.value);
                any = any || columns[next].last_has_text_form();
                ++next;
            }
        }
        for (; next < header_columns.size(); ++next) {
            columns[next].add_missing();
        }
        if (!any) {
            // A row without any value in a headed column is no file.
            for (ColumnAccumulator& column : columns) {
                column.drop_last();
            }
        }
        return true;
    });

    MetadataTable table;
    for (qsizetype c = 0; c < headers.size(); ++c) {
        table.add_column(headers[c], columns[size_t(c)].build());
        // Each column read is let go as soon as it is built, so the sheet is never held twice.
        columns[size_t(c)] = ColumnAccumulator();
    }
    return table;
}

int resolve_data_sheet(const xlsx::EditableWorkbook& workbook) {
    const std::vector<xlsx::SheetInfo>& sheets = workbook.sheets();
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (is_data_sheet(sheets[i])) {
            return static_cast<int>(i);
        }
    }
    throw NoDataSheetError();
}

HeaderRow read_headers(const xlsx::EditableSheet& sheet) {
    HeaderRow header_row;
    QStringList repeated;
    const int last_column = sheet.last_column_in_row(1);
    for (int column = 1; column <= last_column; ++column) {
        const QString header = header_text(sheet.value(1, column));
        if (header.isEmpty()) {
            continue;
        }
        if (header_row.positions.contains(header)) {
            repeated << header;
            continue;
        }
        header_row.positions.insert(header, column);
        header_row.headers << header;
    }
    if (!repeated.isEmpty()) {
        throw DuplicateHeadersError(repeated);
    }
    return header_row;
}

CleanCell clean_value(const CellValue& value) {
    CleanCell cell;
    if (const auto* whole = std::get_if<qint64>(&value)) {
        cell.kind = CleanCell::Kind::number;
        cell.number = static_cast<double>(*whole);
    } else if (const auto* fraction = std::get_if<double>(&value)) {
        if (std::isfinite(*fraction)) {
            cell.kind = CleanCell::Kind::number;
            cell.number = *fraction;
        }
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        cell.kind = CleanCell::Kind::boolean;
        cell.boolean = *flag;
    } else if (const auto* text = std::get_if<QString>(&value)) {
        cell.text = xlsx::xml_safe_text(*text);
        cell.kind = cell.text.size() > xlsx::MAX_CELL_TEXT ? CleanCell::Kind::too_long
                                                           : CleanCell::Kind::text;
    }
    return cell;
}

}  // namespace kestrune
