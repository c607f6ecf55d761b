// A worksheet's tables and its auto-filter: reading them, growing a table without overlapping
// another, and moving the filter with its hidden defined name.
#include "xlsx/editable_workbook_internal.h"

#include <algorithm>
#include <limits>

namespace kestrune::xlsx::editing {

// Reads a sheet's tables from their own XML parts, grows one of them in place, and reads or moves
// the sheet's auto-filter. The tables are loaded once, on first use, into a list shared by the
// listing and the resizing, so both must go through the loader before they touch it. A resize
// changes the cached description and the table's XML together and marks that part dirty. The
// filter is read straight from the sheet's XML, and moving it also updates the defined name kept
// by the workbook.
void Sheet::load_tables() {
    if (_tables_loaded) {
        return;
    }
    // Set before the early return below, so a sheet without tables is not searched again.
    _tables_loaded = true;
    const pugi::xml_node table_parts = root.child(name("tableParts").c_str());
    if (!table_parts) {
        return;
    }
    QHash<QString, QString> targets;
    for (const Relationship& relationship : book.relationships_of(part.name)) {
        targets.insert(relationship.id, relationship.target_part);
    }
    const std::string part_name = name("tablePart");
    for (pugi::xml_node table_part : table_parts.children(part_name.c_str())) {
        const QString target = targets.value(qstr(relationship_id_attribute(table_part).value()));
        // A tablePart whose relationship id resolves to nothing is passed over rather than treated
        // as an error.
        if (target.isEmpty()) {
            continue;
        }
        XmlPart& table_xml = book.part(target);
        const pugi::xml_node table = table_xml.doc.document_element();
        // A table part may use another namespace prefix than the sheet, so its element names are
        // built from its own root.
        const std::string table_prefix = prefix_of(table);
        TableInfo info;
        info.part_name = table_xml.name;
        info.name = qstr(table.attribute("displayName").value());
        std::array<int, 4> range{};
        // The range comes as first row, first column, last row, last column. A table whose ref
        // cannot be parsed is left out, so it is neither listed nor considered in the overlap test
        // of a resize.
        if (!parse_range(qstr(table.attribute("ref").value()), range)) {
            continue;
        }
        info.first_row = range[0];
        info.first_column = range[1];
        info.last_row = range[2];
        info.last_column = range[3];
        // The two counts have different defaults: without the attributes a table has a header row
        // and no totals row.
        info.has_header_row = table.attribute("headerRowCount").as_int(1) != 0;
        info.has_totals_row = table.attribute("totalsRowCount").as_int(0) > 0;
        info.is_query_table = qstrcmp(table.attribute("tableType").value(), "queryTable") == 0;
        const std::string column_name = table_prefix + "tableColumn";
        for (pugi::xml_node column :
             table.child((table_prefix + "tableColumns").c_str()).children(column_name.c_str())) {
            info.column_names.append(decode_escapes(qstr(column.attribute("name").value())));
        }
        // Keeps the address of the part, which a resize later writes through, so the book must not
        // move its parts once they are handed out.
        tables.push_back({&table_xml, info});
    }
}

}  // namespace kestrune::xlsx::editing

namespace kestrune::xlsx {

using namespace editing;

// Returns copies: a later resize does not show in them, which is why resize_table returns the new
// state.
std::vector<TableInfo> EditableSheet::tables() const {
    _impl->load_tables();
    std::vector<TableInfo> infos;
    for (const Sheet::Table& table : _impl->tables) {
        infos.push_back(table.info);
    }
    return infos;
}

// Grows a table towards the wanted last row and column and returns what it really covers
// afterwards, which may be less than asked or unchanged. The table is looked up by part name
// alone; the other fields of `wanted` are not used.
TableInfo EditableSheet::resize_table(const TableInfo& wanted, int last_row, int last_column,
                                      const QStringList& new_column_names) {
    Sheet& sheet = *_impl;
    sheet.load_tables();
    Sheet::Table* table = nullptr;
    for (Sheet::Table& candidate : sheet.tables) {
        if (candidate.info.part_name == wanted.part_name) {
            table = &candidate;
        }
    }
    if (table == nullptr) {
        throw XlsxError(QStringLiteral("The sheet has no table %1.").arg(wanted.part_name));
    }
    TableInfo& info = table->info;
    if (info.is_query_table || !info.has_header_row) {
        return info;
    }

    // Columns: as far as each new one has a usable, distinct name.
    QSet<QString> used;
    // Column names are compared without regard to case, so "Qty" and "qty" count as the same.
    for (const QString& existing : info.column_names) {
        used.insert(existing.toCaseFolded());
    }
    QStringList added;
    for (int column = info.last_column + 1; column <= last_column; ++column) {
        const qsizetype offset = column - info.last_column - 1;
        const QString column_name =
            offset < new_column_names.size() ? new_column_names[offset] : QString();
        // Stops instead of skipping, because the added columns must be contiguous. If the table
        // ends at column 3, column 6 is asked for and the names are "Qty", "qty", "Net", only
        // column 4 is added.
        if (column_name.isEmpty() || used.contains(column_name.toCaseFolded())) {
            break;
        }
        used.insert(column_name.toCaseFolded());
        added.append(column_name);
    }

    // Tables never overlap: give up growing sideways first, then downwards.
    const int new_last_row = std::max(info.last_row, last_row);
    // Tests a candidate extent against the sheet's other tables; the table itself is excluded,
    // since it would overlap its own old range.
    const auto fits = [&](int rows_to, int columns_to) {
        const std::array<int, 4> range{info.first_row, info.first_column, rows_to, columns_to};
        return std::none_of(
            sheet.tables.begin(), sheet.tables.end(), [&](const Sheet::Table& other) {
                const std::array<int, 4> other_range{other.info.first_row, other.info.first_column,
                                                     other.info.last_row, other.info.last_column};
                return &other != table && overlaps(range, other_range);
            });
    };
    int rows_to = new_last_row;
    int columns_to = info.last_column + int(added.size());
    // For a table A1:C5 asked to reach D9, the attempts are D9, then C9, then D5; if all three
    // collide, nothing changes.
    if (!fits(rows_to, columns_to)) {
        if (fits(rows_to, info.last_column)) {
            columns_to = info.last_column;
        } else if (fits(info.last_row, columns_to)) {
            rows_to = info.last_row;
        } else {
            return info;
        }
    }
    // Drops the names of columns that were given up. This needs the old last_column, so it must
    // come before info is updated.
    added = added.mid(0, columns_to - info.last_column);
    if (rows_to == info.last_row && added.isEmpty()) {
        return info;
    }

    pugi::xml_node root = table->part->doc.document_element();
    const std::string prefix = prefix_of(root);
    // `info` refers to the cached entry, so later overlap tests see the new extent.
    info.last_row = rows_to;
    info.last_column = columns_to;
    const std::string reference =
        utf8(range_text(info.first_row, info.first_column, info.last_row, info.last_column));
    root.attribute("ref").set_value(reference.c_str());
    if (pugi::xml_node filter = root.child((prefix + "autoFilter").c_str())) {
        // The filter covers the header and the data, never the totals row.
        const int totals_rows = std::clamp(root.attribute("totalsRowCount").as_int(0), 0,
                                           std::max(0, info.last_row - info.first_row));
        // With rows 1 to 10 and one totals row the filter ends at row 9. The clamp keeps an
        // excessive count from moving the end above the header row.
        const std::string filtered = utf8(range_text(
            info.first_row, info.first_column, info.last_row - totals_rows, info.last_column));
        filter.attribute("ref") ? filter.attribute("ref").set_value(filtered.c_str())
                                : filter.append_attribute("ref").set_value(filtered.c_str());
    }
    if (!added.isEmpty()) {
        pugi::xml_node columns = root.child((prefix + "tableColumns").c_str());
        const std::string column_name = prefix + "tableColumn";
        std::vector<qint64> column_ids;
        pugi::xml_node last;
        for (pugi::xml_node column : columns.children(column_name.c_str())) {
            column_ids.push_back(column.attribute("id").as_llong());
            last = column;
        }
        for (const QString& name : added) {
            // Inserting after the last column keeps the elements in sheet order, even when other
            // elements follow them.
            pugi::xml_node column = last ? columns.insert_child_after(column_name.c_str(), last)
                                         : columns.append_child(column_name.c_str());
            const qint64 id = next_unused_id(column_ids, std::numeric_limits<quint32>::max());
            // Recorded at once so that the next column in this loop does not get the same id.
            column_ids.push_back(id);
            column.append_attribute("id") = id;
            column.append_attribute("name") = utf8(encode_escapes(name)).c_str();
            last = column;
            info.column_names.append(name);
        }
        (columns.attribute("count") ? columns.attribute("count")
                                    : columns.append_attribute("count")) =
            static_cast<long long>(info.column_names.size());
    }
    // Only the table part has changed; the header cells of new columns are not written here.
    table->part->dirty = true;
    return info;
}

// Gives first row, first column, last row, last column, or nothing when there is no filter or its
// ref cannot be parsed.
std::optional<std::array<int, 4>> EditableSheet::auto_filter() const {
    const pugi::xml_node filter = _impl->root.child(_impl->name("autoFilter").c_str());
    std::array<int, 4> range{};
    if (!filter || !parse_range(qstr(filter.attribute("ref").value()), range)) {
        return std::nullopt;
    }
    return range;
}

void EditableSheet::set_auto_filter(int first_row, int first_column, int last_row,
                                    int last_column) {
    Sheet& sheet = *_impl;
    pugi::xml_node filter = sheet.root.child(sheet.name("autoFilter").c_str());
    if (!filter) {
        throw XlsxError(QStringLiteral("The sheet has no auto-filter to move."));
    }
    const std::string reference = utf8(range_text(first_row, first_column, last_row, last_column));
    // An unchanged range leaves the sheet part untouched, so it is not marked dirty needlessly.
    if (reference != filter.attribute("ref").value()) {
        (filter.attribute("ref") ? filter.attribute("ref") : filter.append_attribute("ref")) =
            reference.c_str();
        sheet.part.dirty = true;
    }
    // Runs even when the ref was already right, so that a defined name that differs from it is
    // brought into line.
    sheet.book.set_filter_database(
        sheet.index, absolute_range_text(first_row, first_column, last_row, last_column));
}

}  // namespace kestrune::xlsx
