// A worksheet's cells and rows as the editor sees them: finding, reading and creating cells in
// their sorted places, and keeping the dimension true.
#include "xlsx/cell_interpretation.h"
#include "xlsx/editable_workbook_internal.h"

#include <algorithm>
#include <cstring>

namespace kestrune::xlsx::editing {

// Finds, reads and creates cells in a worksheet whose rows are parsed into nodes when first
// touched. Lookups go through row_node, which turns a row's stored text into a node and keeps it.
// ensure_cell marks the part as changed, gets or adds the row, and puts a missing cell at its
// sorted place with the format inherited from its row or column. update_dimension belongs after
// the edits: it measures the rows again, but only once prepare_for_edit has set cells_changed.
Sheet::Sheet(Book& owner, int sheet_index, XmlPart& sheet_part)
    : book(owner), index(sheet_index), part(sheet_part), store(rows_of(sheet_part)) {
    root = part.doc.document_element();
    prefix = prefix_of(root);
    // A row without its number takes it from its place; once rows are inserted that place
    // changes, so such rows get their number written out now.
    for (auto& [number, row] : store.rows) {
        // row_node writes the number as a side effect of parsing. From then on the row is saved
        // from its node, not from its original text.
        if (!row.has_reference) {
            row_node(number, row);
        }
    }
    // Held in a variable because the range returned by children() keeps the pointer for the whole
    // loop.
    const std::string col_name = name("col");
    for (pugi::xml_node col : root.child(name("cols").c_str()).children(col_name.c_str())) {
        const int style = col.attribute("style").as_int();
        // Style 0 can be left out, as default_style falls back to 0 anyway.
        if (style > 0) {
            _column_styles.push_back(
                {col.attribute("min").as_int(), col.attribute("max").as_int(), style});
        }
    }
}

// Returns a null node when the row or the cell does not exist. The walk stops at the first column
// that is not below the wanted one, so it depends on cells standing in ascending order. Looking up
// a cell parses its row but does not mark the part dirty.
pugi::xml_node Sheet::find_cell(int row, int column) const {
    const pugi::xml_node row_element = row_node(row);
    if (!row_element) {
        return {};
    }
    pugi::xml_node result;
    for_each_cell(row_element, [&](const pugi::xml_node& cell, int cell_column) {
        if (cell_column == column) {
            result = cell;
        }
        return cell_column < column;
    });
    return result;
}

CellValue Sheet::read(const pugi::xml_node& cell) const {
    const pugi::xml_node v = cell.child(name("v").c_str());
    const pugi::xml_node f = cell.child(name("f").c_str());
    const pugi::xml_attribute type = cell.attribute("t");
    // An absent "t" attribute is no problem for strcmp: pugixml returns an empty string as the
    // value of a null attribute.
    if (!v && f && std::strcmp(type.value(), "inlineStr") != 0) {
        // A formula nobody has calculated yet: still something the user put there.
        CellValue value;
        value.type = CellValue::Type::text;
        value.text = u'=' + node_text(f);
        return value;
    }
    StoredCell stored;
    if (!type.empty()) {
        stored.type = type.value();
    }
    const pugi::xml_attribute style = cell.attribute("s");
    if (!style.empty()) {
        bool ok = false;
        const qint64 index = QByteArray(style.value()).trimmed().toLongLong(&ok);
        // A style that is present but unreadable or negative becomes -1, which keeps it apart from
        // a missing attribute, where the field stays at its default.
        stored.style = ok && index >= 0 ? index : -1;
    }
    const std::string value_text = node_text(v).toStdString();
    stored.has_value = bool(v);
    stored.value = value_text;
    std::string inline_text;
    if (const pugi::xml_node is = cell.child(name("is").c_str())) {
        // Inline text is either a direct "t" or a series of "r" runs, each with its own "t"; both
        // are joined, the direct one first. Phonetic runs have another element name and so drop
        // out.
        QString text = node_text(is.child(name("t").c_str()));
        const std::string r_name = name("r");
        for (pugi::xml_node run : is.children(r_name.c_str())) {
            text += node_text(run.child(name("t").c_str()));
        }
        inline_text = text.toStdString();
        stored.has_inline = true;
        stored.inline_text = inline_text;
    }
    const QString path = book.package.path();
    const CellContext context{path, part.name, book.shared_strings(), book.date_styles(),
                              book.date1904};
    return cell_value_of(stored, context);
}

// Both flags are needed: dirty marks the part as changed, and update_dimension does nothing unless
// cells_changed is set.
void Sheet::prepare_for_edit() {
    part.dirty = true;
    cells_changed = true;
}

pugi::xml_node Sheet::ensure_row(int row) {
    if (pugi::xml_node existing = row_node(row)) {
        return existing;
    }
    // A new row is written right after the row before it, so whitespace around the rows
    // stays where it was.
    SheetRow added;
    // The node goes to the end of the container even for a row in the middle. worksheet_pieces
    // writes rows in the order of store.rows, so the place in the tree does not affect the file.
    added.node = store.container.append_child(name("row").c_str());
    added.node.append_attribute("r") = row;
    store.rows.emplace(row, added);
    return added.node;
}

// What an empty cell shows: its row's format when the row has one, else its column's.
int Sheet::default_style(const pugi::xml_node& row, int column) const {
    // The row's "s" counts only together with customFormat. Otherwise the first column range that
    // includes the column decides, both ends included: with columns 2 to 4 in style 7, column 3
    // gets 7 and column 5 gets 0.
    if (parse_bool(row.attribute("customFormat")) && row.attribute("s")) {
        return row.attribute("s").as_int();
    }
    for (const ColumnStyle& style : _column_styles) {
        if (column >= style.first && column <= style.last) {
            return style.style;
        }
    }
    return 0;
}

pugi::xml_node Sheet::ensure_cell(int row, int column) {
    if (row < 1 || row > MAX_ROWS || column < 1 || column > MAX_COLUMNS) {
        throw XlsxError(
            QStringLiteral("Cell (%1, %2) lies outside a worksheet.").arg(row).arg(column));
    }
    prepare_for_edit();
    pugi::xml_node row_node = ensure_row(row);
    const std::string cell_name = name("c");

    pugi::xml_node last_cell;
    // Searches backwards by name because whitespace or another element may follow the last cell.
    // Inserting after the cell itself keeps such elements behind the cells.
    for (pugi::xml_node node = row_node.last_child(); node; node = node.previous_sibling()) {
        if (node.type() == pugi::node_element && cell_name == node.name()) {
            last_cell = node;
            break;
        }
    }
    pugi::xml_node cell;
    // Cells are usually added, and then styled and filled, at the end of their row, so
    // look there first.
    const int last_column = last_cell ? cell_column(last_cell, 0) : 0;
    if (last_column == column) {
        return last_cell;
    }
    // An empty row has last_column 0 and always lands here; prepending puts the cell ahead of
    // whatever else the row holds. In a row with A and C, column 5 goes after C.
    if (last_column < column) {
        cell = last_cell ? row_node.insert_child_after(cell_name.c_str(), last_cell)
                         : row_node.prepend_child(cell_name.c_str());
    } else {
        pugi::xml_node before;
        for_each_cell(row_node, [&](const pugi::xml_node& node, int node_column) {
            if (node_column == column) {
                cell = node;
            } else if (node_column > column) {
                // The first cell beyond the column is the insertion point: adding B to a row with
                // A and C stops at C. One of cell and before is set after the walk, because the
                // last cell lies to the right of the wanted column.
                before = node;
            }
            return node_column < column;
        });
        if (cell) {
            return cell;
        }
        cell = row_node.insert_child_before(cell_name.c_str(), before);
    }
    cell.append_attribute("r") = utf8(cell_reference(row, column)).c_str();
    if (const int style = default_style(row_node, column); style > 0) {
        cell.append_attribute("s") = style;
    }
    row_changed(row_node);
    return cell;
}

// A row's spans are only a hint for readers; dropped rather than kept stale.
void Sheet::row_changed(pugi::xml_node row) {
    row.remove_attribute("spans");
}

// Rows that have a node are measured by their cells; the others use the columns noted by the scan,
// so nothing is parsed for this. Rows without cells do not count. Cells at B3 and D7 give rows 3
// to 7 and columns 2 to 4, while a sheet without cells gets "A1". A missing dimension element is
// not added.
void Sheet::update_dimension() {
    if (!cells_changed) {
        return;
    }
    pugi::xml_node dimension = root.child(name("dimension").c_str());
    if (!dimension) {
        return;
    }
    int first_row = 0;
    int last_row = 0;
    int first_column = MAX_COLUMNS + 1;
    int last_column = 0;
    for (const auto& [row_number, row] : store.rows) {
        bool any = false;
        if (row.node) {
            for_each_cell(row.node, [&](const pugi::xml_node&, int column) {
                any = true;
                first_column = std::min(first_column, column);
                last_column = std::max(last_column, column);
                return true;
            });
        } else if (row.first_column > 0) {
            any = true;
            first_column = std::min(first_column, row.first_column);
            last_column = std::max(last_column, row.last_column);
        }
        if (any) {
            // Row numbers start at 1, so 0 can mean "none yet". Taking the first and last row this
            // way needs store.rows to run in ascending order.
            first_row = first_row == 0 ? row_number : first_row;
            last_row = row_number;
        }
    }
    const QString reference = last_row == 0
                                  ? QStringLiteral("A1")
                                  : range_text(first_row, first_column, last_row, last_column);
    dimension.attribute("ref")
        ? dimension.attribute("ref").set_value(utf8(reference).c_str())
        : dimension.append_attribute("ref").set_value(utf8(reference).c_str());
}

}  // namespace kestrune::xlsx::editing
