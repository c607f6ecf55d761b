// Reading a workbook's data sheet and header row, path keys, and table values as cell values.
#include "workbook/excel_workbook.h"

#include "xlsx/editable_workbook.h"
#include "xlsx/new_workbook.h"
#include "xlsx/workbook_reader.h"

#include <QDir>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cmath>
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
    int32_t needed = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()),
                                   static_cast<int32_t>(folded.size()), source, length,
                                   U_FOLD_CASE_DEFAULT, &status);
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

QString expand_home(const QString& path) {
    if (path == u"~") {
        return QDir::homePath();
    }
    if (path.startsWith(u"~/") || path.startsWith(u"~\\")) {
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

bool is_data_sheet(const xlsx::SheetInfo& sheet) {
    return sheet.kind == xlsx::SheetKind::worksheet && sheet.state == xlsx::SheetState::visible &&
           sheet.name != QLatin1String(SETTINGS_SHEET);
}

// A stored number as the table holds it: whole numbers as such, so that they read back the
// way they were written.
CellValue table_value(const xlsx::CellValue& value) {
    switch (value.type) {
    case xlsx::CellValue::Type::empty:
        return std::monostate{};
    case xlsx::CellValue::Type::number: {
        const double number = value.number;
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15) {
            return static_cast<qint64>(number);
        }
        return number;
    }
    case xlsx::CellValue::Type::boolean:
        return value.boolean;
    case xlsx::CellValue::Type::date_time:
    case xlsx::CellValue::Type::text:
    case xlsx::CellValue::Type::error:
        return header_text(value);
    }
    return std::monostate{};
}

bool has_text_form(const CellValue& value) {
    if (is_missing(value)) {
        return false;
    }
    if (const auto* text = std::get_if<QString>(&value)) {
        return !text->isEmpty();
    }
    return true;
}

}  // namespace

QString normalize_source_file(const QString& value) {
    QString text = value.normalized(QString::NormalizationForm_C).trimmed();
    if (text.isEmpty()) {
        return {};
    }
#ifdef Q_OS_WIN
    text.replace(u'/', u'\\');
#endif
    text = QDir::cleanPath(expand_home(QDir::cleanPath(text)));
    text = QDir::cleanPath(QDir::current().absoluteFilePath(text));
    return full_case_fold(text.normalized(QString::NormalizationForm_C));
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

MetadataTable read_data_sheet_dataframe(const QString& path) {
    const xlsx::WorkbookReader reader(path);
    const xlsx::SheetInfo* data_sheet = nullptr;
    for (const xlsx::SheetInfo& sheet : reader.sheets()) {
        if (is_data_sheet(sheet)) {
            data_sheet = &sheet;
            break;
        }
    }
    if (data_sheet == nullptr) {
        throw NoDataSheetError();
    }

    QStringList headers;           // by table column
    std::vector<int> header_columns;  // sheet column of each table column
    std::vector<std::vector<CellValue>> values;
    bool header_row_seen = false;
    reader.read_rows(*data_sheet, [&](int row, const std::vector<xlsx::Cell>& cells) {
        if (!header_row_seen) {
            header_row_seen = true;
            if (row != 1) {
                return false;  // row 1 is empty: no column has a header
            }
            QHash<QString, int> seen;
            QStringList repeated;
            for (const xlsx::Cell& cell : cells) {
                const QString header = header_text(cell.value);
                if (header.isEmpty()) {
                    continue;
                }
                if (seen.contains(header)) {
                    repeated << header;
                    continue;
                }
                seen.insert(header, cell.column);
                headers << header;
                header_columns.push_back(cell.column);
            }
            if (!repeated.isEmpty()) {
                throw DuplicateHeadersError(repeated);
            }
            values.resize(header_columns.size());
            return true;
        }
        std::vector<CellValue> row_values(header_columns.size());
        bool any = false;
        size_t next = 0;
        for (const xlsx::Cell& cell : cells) {
            while (next < header_columns.size() && header_columns[next] < cell.column) {
                ++next;
            }
            if (next == header_columns.size()) {
                break;
            }
            if (header_columns[next] == cell.column) {
                row_values[next] = table_value(cell.value);
                any = any || has_text_form(row_values[next]);
            }
        }
        if (any) {
            for (size_t c = 0; c < row_values.size(); ++c) {
                values[c].push_back(std::move(row_values[c]));
            }
        }
        return true;
    });

    MetadataTable table;
    for (qsizetype c = 0; c < headers.size(); ++c) {
        table.add_column(headers[c], MetadataColumn::from_values(values[size_t(c)]));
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
