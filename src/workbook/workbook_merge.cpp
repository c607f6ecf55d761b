// Merging a metadata table into an existing workbook: new rows below the last listed file,
// new tags as new columns, formats copied from the last row, tables and filter stretched.
#include "workbook/excel_workbook.h"
#include "workbook/file_stamps.h"
#include "xlsx/editable_workbook.h"
#include "xlsx/new_workbook.h"

#include <QSet>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrune {

namespace {

// The text form of a table value, as a path key is made from it.
QString text_form(const CellValue& value) {
    if (const auto* text = std::get_if<QString>(&value)) {
        return *text;
    }
    if (const auto* whole = std::get_if<qint64>(&value)) {
        return QString::number(*whole);
    }
    if (const auto* fraction = std::get_if<double>(&value)) {
        return QString::number(*fraction, 'g', QLocale::FloatingPointShortest);
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag ? QStringLiteral("True") : QStringLiteral("False");
    }
    return {};
}

// Path keys of every stored value below the header in the SourceFile column.
QSet<QString> existing_source_files(const xlsx::EditableSheet& sheet, int source_column) {
    QSet<QString> keys;
    sheet.for_each_value_in_column(source_column, [&](int row, const xlsx::CellValue& value) {
        if (row > 1) {
            const QString key = normalize_source_file(header_text(value));
            if (!key.isEmpty()) {
                keys.insert(key);
            }
        }
    });
    return keys;
}

// The table rows to write: the first occurrence of each file wins, against the workbook and
// within the table; rows without a path are always kept.
std::vector<qsizetype> deduplicate_rows(const MetadataTable& data, QSet<QString> seen,
                                        qsizetype& skipped) {
    std::vector<qsizetype> kept;
    kept.reserve(size_t(data.row_count()));
    const qsizetype source = data.column_index(QString::fromLatin1(SOURCE_FILE_COLUMN));
    for (qsizetype row = 0; row < data.row_count(); ++row) {
        if (source >= 0) {
            // Keyed as the cell will hold it: a name with a control character is stored
            // without it, and must still be found as listed at the next append.
            const QString key =
                normalize_source_file(xlsx::xml_safe_text(text_form(data.value(row, source))));
            if (!key.isEmpty()) {
                if (seen.contains(key)) {
                    ++skipped;
                    continue;
                }
                seen.insert(key);
            }
        }
        kept.push_back(row);
    }
    return kept;
}

// The last row holding a value in any header column, above `above_row` when that is not 0;
// 1 when there is none.
int last_data_row(const xlsx::EditableSheet& sheet, const QSet<int>& header_columns,
                  int above_row) {
    return std::max(1, sheet.last_row_with_value(
                           [&](int column) { return header_columns.contains(column); }, above_row));
}

// The totals row of the table at the top of the sheet, when it is the last row that holds
// anything: new rows then go above it, and it moves down below them. With anything below
// it, the rows go below that, and the table stays as it is.
std::optional<xlsx::TableInfo> table_with_movable_totals(const xlsx::EditableSheet& sheet) {
    for (const xlsx::TableInfo& table : sheet.tables()) {
        if (table.first_row == 1 && table.has_totals_row && table.has_header_row &&
            !table.is_query_table && table.last_row > 1 &&
            sheet.last_row_with_value([](int) { return true; }) == table.last_row) {
            return table;
        }
    }
    return std::nullopt;
}

// A copied format is the source's style index; a cell without a format of its own gives
// nothing, so the target keeps whatever it had.
void copy_cell_style(xlsx::EditableSheet& sheet, int source_row, int source_column, int target_row,
                     int target_column) {
    if (sheet.has_own_style(source_row, source_column)) {
        sheet.set_style(target_row, target_column, sheet.style(source_row, source_column));
    }
}

int last_header_column(const HeaderRow& header_row) {
    int last = 0;
    for (const int column : header_row.positions) {
        last = std::max(last, column);
    }
    return last;
}

QStringList append_headers(xlsx::EditableSheet& sheet, const QStringList& new_headers,
                           HeaderRow& header_row) {
    if (new_headers.isEmpty()) {
        return {};
    }
    // New columns go after every column that holds anything: a column the user filled
    // without a header holds their own notes, and a tag header above it would have them
    // written into the photos.
    const int last_header = last_header_column(header_row);
    const int format_column = std::max(last_header, 1);
    int column = std::max(last_header, sheet.last_column_with_value());
    for (const QString& header : new_headers) {
        ++column;
        copy_cell_style(sheet, 1, format_column, 1, column);
        sheet.set_value(1, column, xlsx::NewCellValue::of_text(header));
        header_row.positions.insert(header, column);
        header_row.headers.append(header);
    }
    return new_headers;
}

// `totals_row`: where the totals row of the table at the top now stands, 0 when it did not
// move (a table with a totals row that did not move keeps its rows).
void extend_tables_and_filter(xlsx::EditableSheet& sheet, int old_last_column, int new_last_column,
                              int new_last_row, int totals_row) {
    for (const xlsx::TableInfo& table : sheet.tables()) {
        if (table.first_row != 1) {
            continue;
        }
        int last_row = std::max(table.last_row, new_last_row);
        if (table.has_totals_row) {
            last_row = std::max(table.last_row, totals_row);
        }
        int last_column = table.last_column;
        QStringList names;
        if (old_last_column > 0 && table.last_column == old_last_column &&
            new_last_column > old_last_column) {
            last_column = new_last_column;
            for (int column = old_last_column + 1; column <= new_last_column; ++column) {
                names.append(header_text(sheet.value(1, column)));
            }
        }
        sheet.resize_table(table, last_row, last_column, names);
    }
    if (const auto filter = sheet.auto_filter(); filter && (*filter)[0] == 1) {
        const auto [first_row, first_column, last_row, last_column] = *filter;
        const int columns_to = last_column == old_last_column ? new_last_column : last_column;
        sheet.set_auto_filter(first_row, first_column, std::max(last_row, new_last_row),
                              columns_to);
    }
}

xlsx::NewCellValue cell_value(const CleanCell& clean) {
    switch (clean.kind) {
    case CleanCell::Kind::number:
        return xlsx::NewCellValue::of_number(clean.number);
    case CleanCell::Kind::boolean:
        return xlsx::NewCellValue::of_boolean(clean.boolean);
    case CleanCell::Kind::text:
        return xlsx::NewCellValue::of_text(clean.text);
    case CleanCell::Kind::empty:
    case CleanCell::Kind::too_long:
        break;
    }
    return {};
}

}  // namespace

SaveResult append_dataframe(xlsx::EditableWorkbook& workbook, const MetadataTable& data,
                            const QString& mode) {
    if (mode == u"append") {
        return append_dataframe(workbook, data, SaveMode::append);
    }
    if (mode == u"template") {
        return append_dataframe(workbook, data, SaveMode::template_);
    }
    throw std::invalid_argument(("Unsupported workbook mode: " + mode).toStdString());
}

SaveResult append_dataframe(xlsx::EditableWorkbook& workbook, const MetadataTable& data,
                            SaveMode mode) {
    if (mode == SaveMode::new_list) {
        // A new list is written whole, never merged into a workbook.
        throw std::invalid_argument(
            ("Unsupported workbook mode: " + save_mode_name(mode)).toStdString());
    }
    const bool template_mode = mode == SaveMode::template_;
    xlsx::EditableSheet& sheet = workbook.worksheet(resolve_data_sheet(workbook));
    HeaderRow header_row = read_headers(sheet);
    const QStringList& table_headers = data.column_names();

    SaveResult result;
    QStringList columns_to_write;
    QStringList new_headers;
    if (template_mode) {
        for (const QString& header : header_row.headers) {
            if (data.has_column(header)) {
                columns_to_write.append(header);
            }
        }
        if (columns_to_write.isEmpty()) {
            throw NoCommonColumnsError();
        }
        for (const QString& header : table_headers) {
            if (!header_row.positions.contains(header)) {
                result.ignored_columns.append(header);
            }
        }
    } else {
        columns_to_write = header_row.headers;
        for (const QString& header : table_headers) {
            if (!header_row.positions.contains(header) && !new_headers.contains(header)) {
                new_headers.append(header);
            }
        }
        columns_to_write += new_headers;
    }

    const auto source = header_row.positions.constFind(QLatin1String(SOURCE_FILE_COLUMN));
    const QSet<QString> existing = source == header_row.positions.constEnd()
                                       ? QSet<QString>()
                                       : existing_source_files(sheet, *source);
    const std::vector<qsizetype> rows = deduplicate_rows(data, existing, result.duplicates_skipped);

    const int old_last_column = last_header_column(header_row);
    if (!template_mode) {
        result.columns_added = append_headers(sheet, new_headers, header_row);
    }

    QSet<int> header_columns;
    for (const int column : header_row.positions) {
        header_columns.insert(column);
    }
    const std::optional<xlsx::TableInfo> totals = table_with_movable_totals(sheet);
    const int last_row = last_data_row(sheet, header_columns, totals ? totals->last_row : 0);
    // A sheet ends at row 1,048,576 (a totals row below the list needs its own): refused before
    // a row is written, and the workbook is not saved.
    const qsizetype room =
        std::max<qsizetype>(0, qsizetype(xlsx::MAX_ROWS) - last_row - (totals ? 1 : 0));
    if (qsizetype(rows.size()) > room) {
        throw SheetFullError(room, qsizetype(rows.size()));
    }
    // The totals row makes room for the new rows before anything is written or copied.
    int totals_row = 0;
    if (totals && last_row + int(rows.size()) >= totals->last_row) {
        totals_row = last_row + int(rows.size()) + 1;
        sheet.move_row(totals->last_row, totals_row);
    }

    // Per column to write: its sheet column, its table column (-1 when the table lacks it)
    // and the format its new cells copy from the format source row.
    const int format_row = std::max(last_row, 2);
    struct Target {
        int column;
        qsizetype table_column;
        int style;
    };
    std::vector<Target> targets;
    for (const QString& header : columns_to_write) {
        const int column = header_row.positions.value(header);
        targets.push_back(
            {column, data.column_index(header),
             sheet.has_own_style(format_row, column) ? sheet.style(format_row, column) : 0});
    }

    // Each new row's cells are fingerprinted as written, so a later review can tell the
    // user's edits from the file's own later changes. Without a path a row cannot be found.
    const qsizetype table_source = data.column_index(u"SourceFile");
    std::optional<StampSheetEditor> stamps;
    std::vector<int> target_of_position;  // per stamp column, the column written there or -1
    if (!rows.empty() && table_source >= 0 &&
        header_row.positions.contains(QLatin1String(SOURCE_FILE_COLUMN))) {
        stamps.emplace(workbook);
        if (stamps->usable()) {
            for (const QString& header : header_row.headers) {
                stamps->column(header);
            }
            target_of_position.assign(size_t(stamps->column_count()), -1);
            for (size_t t = 0; t < size_t(columns_to_write.size()); ++t) {
                target_of_position[size_t(stamps->column(columns_to_write[qsizetype(t)]))] = int(t);
            }
        } else {
            stamps.reset();
        }
    }
    const quint64 empty_fingerprint = clean_cell_fingerprint(CleanCell{});

    int target_row = last_row;
    std::vector<quint64> fingerprints(targets.size(), empty_fingerprint);
    for (const qsizetype row : rows) {
        ++target_row;
        for (size_t t = 0; t < targets.size(); ++t) {
            const Target& target = targets[t];
            if (format_row < target_row && target.style != 0) {
                sheet.set_style(target_row, target.column, target.style);
            }
            if (target.table_column < 0) {
                continue;
            }
            const CleanCell clean = clean_value(data.value(row, target.table_column));
            if (clean.kind == CleanCell::Kind::too_long) {
                ++result.oversized_values_skipped;
            } else if (clean.kind != CleanCell::Kind::empty) {
                sheet.set_value(target_row, target.column, cell_value(clean));
            }
            if (stamps) {
                fingerprints[t] = clean_cell_fingerprint(clean);
            }
        }
        sheet.release_row(target_row);
        if (stamps) {
            RowDigest digest;
            for (size_t position = 0; position < target_of_position.size(); ++position) {
                const int t = target_of_position[position];
                digest.add(int(position), t >= 0 ? fingerprints[size_t(t)] : empty_fingerprint);
            }
            std::fill(fingerprints.begin(), fingerprints.end(), empty_fingerprint);
            const CleanCell path = clean_value(data.value(row, table_source));
            if (path.kind == CleanCell::Kind::text) {
                stamps->append(
                    StampRow{path.text, RowStamp{digest.digests(), stamps->column_count()}});
            }
        }
    }
    if (stamps) {
        stamps->finish();
    }
    result.rows_written = qsizetype(rows.size());

    if (result.rows_written > 0 || !result.columns_added.isEmpty()) {
        const int new_last_row = std::max(last_row + int(result.rows_written), 1);
        extend_tables_and_filter(sheet, old_last_column, last_header_column(header_row),
                                 new_last_row, totals_row);
    }
    return result;
}

}  // namespace kestrune
