// The public face of an edited worksheet: reading values and styles, setting them, and moving,
// clearing and releasing rows.
#include "xlsx/editable_workbook_internal.h"

#include <algorithm>
#include <cmath>

namespace kestrune::xlsx {

using namespace editing;

EditableSheet::EditableSheet(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

// Defined here rather than inline, since destroying the unique_ptr needs the complete Impl type.
EditableSheet::~EditableSheet() = default;

// Counts stored cells, not values, so a cell that holds only a style counts too; 0 means the row
// is absent or has no cells.
int EditableSheet::last_column_in_row(int row) const {
    const auto found = _impl->store.rows.find(row);
    if (found == _impl->store.rows.end()) {
        return 0;
    }
    // A row without a node is held as text, and the column noted by release_row answers without
    // parsing it.
    if (!found->second.node) {
        return found->second.last_column;
    }
    int last = 0;
    _impl->for_each_cell(found->second.node, [&](const pugi::xml_node&, int column) {
        last = std::max(last, column);
        return true;
    });
    return last;
}

CellValue EditableSheet::value(int row, int column) const {
    const pugi::xml_node cell = _impl->find_cell(row, column);
    return cell ? _impl->read(cell) : CellValue{};
}

// A missing cell yields a null node, whose missing attribute falls back to 0, so an absent cell
// and an unstyled one look alike.
int EditableSheet::style(int row, int column) const {
    return _impl->find_cell(row, column).attribute("s").as_int(0);
}

bool EditableSheet::has_own_style(int row, int column) const {
    return style(row, column) != 0;
}

// Cells that exist but read as empty, such as styled blanks, are skipped. The inner lambdas return
// true to keep the walk going.
void EditableSheet::for_each_value(
    const std::function<void(int row, int column, const CellValue&)>& visit) const {
    _impl->for_each_row([&](int number, const pugi::xml_node& row) {
        _impl->for_each_cell(row, [&](const pugi::xml_node& cell, int column) {
            const CellValue value = _impl->read(cell);
            if (!value.is_empty()) {
                visit(number, column, value);
            }
            return true;
        });
        return true;
    });
}

int EditableSheet::last_column_with_value() const {
    int last = 0;
    _impl->for_each_row([&](int, const pugi::xml_node& row) {
        _impl->for_each_cell(row, [&](const pugi::xml_node& cell, int column) {
            // Only a cell right of the highest one found so far is read.
            if (column > last && !_impl->read(cell).is_empty()) {
                last = column;
            }
            return true;
        });
        return true;
    });
    return last;
}

void EditableSheet::for_each_value_in_column(
    int column, const std::function<void(int row, const CellValue&)>& visit) const {
    _impl->for_each_row([&](int number, const pugi::xml_node& row) {
        _impl->for_each_cell(row, [&](const pugi::xml_node& cell, int cell_column) {
            if (cell_column == column) {
                const CellValue value = _impl->read(cell);
                if (!value.is_empty()) {
                    visit(number, value);
                }
            }
            // Ends the walk of this row once the column is reached or passed, which relies on
            // cells coming in ascending order: for column 3 with cells in 1, 2 and 5, it stops at
            // 5 without a visit.
            return cell_column < column;
        });
        return true;
    });
}

// The first row that hits is returned as the last one, so rows must arrive from the bottom up. A
// positive above_row is an exclusive limit: with 10, row 9 is the highest considered. Returns 0
// when nothing matches.
int EditableSheet::last_row_with_value(const std::function<bool(int column)>& counts,
                                       int above_row) const {
    int found = 0;
    _impl->for_each_row(
        [&](int number, const pugi::xml_node& row) {
            if (above_row > 0 && number >= above_row) {
                return true;
            }
            _impl->for_each_cell(row, [&](const pugi::xml_node& cell, int column) {
                if (counts(column) && !_impl->read(cell).is_empty()) {
                    found = number;
                }
                return found == 0;
            });
            return found == 0;
        },
        true);
    return found;
}

// Replaces the content of a cell but keeps its style, as the "s" attribute is left alone. The
// length check runs on the filtered text before the cell is touched, so a text that is too long
// throws with the sheet unchanged.
void EditableSheet::set_value(int row, int column, const NewCellValue& value) {
    Sheet& sheet = *_impl;
    QString text;
    if (value.type == NewCellValue::Type::text) {
        text = xml_characters_only(value.text);
        if (text.size() > MAX_CELL_TEXT) {
            throw XlsxError(
                QStringLiteral("A text of %1 characters does not fit in a cell.").arg(text.size()));
        }
    }
    pugi::xml_node cell = sheet.ensure_cell(row, column);
    if (cell.child(sheet.name("f").c_str())) {
        sheet.book.drop_calc_chain();  // a formula is gone; Excel rebuilds the chain
    }
    for (const char* kept_out : {"f", "v", "is"}) {
        cell.remove_child(sheet.name(kept_out).c_str());
    }
    // A leftover type would misread the new content: a number 5 under an old t="s" would be taken
    // as shared string 5.
    for (const char* attribute : {"t", "cm", "vm"}) {
        cell.remove_attribute(attribute);
    }
    // Comes before the early return below, so that emptying a cell is reported as well.
    sheet.row_changed(cell.parent());
    // NaN and infinity leave the cell empty; written out as "inf", the value would read back as
    // text.
    const bool finite = value.type != NewCellValue::Type::number || std::isfinite(value.number);
    if (value.type == NewCellValue::Type::empty || !finite) {
        return;
    }
    switch (value.type) {
    case NewCellValue::Type::number:
        // Prepended because the value has to precede any child that remains, such as an extension
        // list. Without a "t" attribute the cell counts as a number.
        cell.prepend_child(sheet.name("v").c_str()).text().set(number_text(value.number).c_str());
        break;
    case NewCellValue::Type::boolean:
        cell.append_attribute("t") = "b";
        cell.prepend_child(sheet.name("v").c_str()).text().set(value.boolean ? "1" : "0");
        break;
    case NewCellValue::Type::text: {
        // Stored inline, so the shared string table needs no new entry.
        cell.append_attribute("t") = "inlineStr";
        pugi::xml_node t =
            cell.prepend_child(sheet.name("is").c_str()).append_child(sheet.name("t").c_str());
        t.append_attribute("xml:space") = "preserve";
        // A literal "_x0041_" is written as "_x005F_x0041_", which decode_escapes turns back into
        // the same text.
        t.text().set(encode_escapes(text).toUtf8().constData());
        break;
    }
    case NewCellValue::Type::empty:
        break;
    }
}

// An index of 0 or below only removes the attribute, after which style() reports 0.
void EditableSheet::set_style(int row, int column, int style_index) {
    pugi::xml_node cell = _impl->ensure_cell(row, column);
    cell.remove_attribute("s");
    if (style_index > 0) {
        // The style index sits after the reference, where Excel writes it.
        cell.insert_attribute_after("s", cell.attribute("r")) = style_index;
    }
}

void EditableSheet::clear_rows() {
    Sheet& sheet = *_impl;
    SheetRows& store = sheet.store;
    if (store.rows.empty() && !store.has_original_content()) {
        return;
    }
    sheet.part.dirty = true;
    sheet.cells_changed = true;
    const std::string formula_name = sheet.name("f");
    for (const auto& [row_number, row] : store.rows) {
        // The noted flag serves rows held as text; rows with a node are searched instead, up to
        // their first formula.
        bool has_formula = row.has_formula && !row.node;
        if (row.node) {
            sheet.for_each_cell(row.node, [&](const pugi::xml_node& cell, int) {
                has_formula = bool(cell.child(formula_name.c_str()));
                return !has_formula;
            });
        }
        if (has_formula) {
            sheet.book.drop_calc_chain();
        }
    }
    // The entries hold handles to nodes inside the container, so they go before it is removed and
    // replaced by an empty one.
    store.rows.clear();
    store.container.parent().remove_child(store.container);
    store.container = store.nodes.append_child("rows");
    store.original_text_dropped = true;
}

// Moves a row over whatever the target holds, replacing it. If the source row does not exist
// nothing happens, and the target keeps its content. The text of formulas stays as written; only
// cell references and one-row formula ranges are renumbered.
void EditableSheet::move_row(int from, int to) {
    Sheet& sheet = *_impl;
    if (to < 1 || to > MAX_ROWS) {
        throw XlsxError(QStringLiteral("Row %1 lies outside a worksheet.").arg(to));
    }
    SheetRows& store = sheet.store;
    const auto found = store.rows.find(from);
    if (from == to || found == store.rows.end()) {
        return;
    }
    sheet.part.dirty = true;
    sheet.cells_changed = true;
    pugi::xml_node node = sheet.row_node(from, found->second);
    node.attribute("r") = to;
    const std::string formula_name = sheet.name("f");
    sheet.for_each_cell(node, [&](pugi::xml_node cell, int column) {
        cell.attribute("r") = utf8(cell_reference(to, column)).c_str();
        if (pugi::xml_node formula = cell.child(formula_name.c_str())) {
            // The chain lists formula cells by position; Excel rebuilds it.
            sheet.book.drop_calc_chain();
            // A shared or array formula's range lies in this row and moves with it.
            std::array<int, 4> range{};
            // Moving row 5 to 9 turns "B5:D5" into "B9:D9", while "B5:B8" spans several rows and
            // is left as it is.
            if (pugi::xml_attribute ref = formula.attribute("ref");
                ref && parse_range(qstr(ref.value()), range) && range[0] == from &&
                range[2] == from) {
                ref = utf8(range_text(to, range[1], to, range[3])).c_str();
            }
        }
        return true;
    });
    sheet.row_changed(node);
    if (const auto target = store.rows.find(to); target != store.rows.end()) {
        if (target->second.node) {
            store.container.remove_child(target->second.node);
        }
        store.rows.erase(target);
    }
    // The iterator from the first lookup is still used here, so the container must keep it valid
    // when the target entry is erased.
    store.rows.erase(found);
    // A fresh entry, so no text or columns noted for the old position carry over.
    SheetRow moved;
    moved.node = node;
    store.rows.emplace(to, moved);
}

// Turns a row from a node into its serialized text, noting what last_column_in_row and clear_rows
// need to know without parsing it again. A row already held as text is left alone.
void EditableSheet::release_row(int row) {
    Sheet& sheet = *_impl;
    const auto found = sheet.store.rows.find(row);
    if (found == sheet.store.rows.end() || !found->second.node) {
        return;
    }
    SheetRow& entry = found->second;
    QByteArray text;
    write_node(entry.node, text);
    int first = 0;
    int last = 0;
    bool formula = false;
    const std::string formula_name = sheet.name("f");
    sheet.for_each_cell(entry.node, [&](const pugi::xml_node& cell, int column) {
        first = first == 0 ? column : first;
        // The last cell visited wins, which again relies on ascending columns; a row without cells
        // keeps 0 for both ends.
        last = column;
        formula = formula || bool(cell.child(formula_name.c_str()));
        return true;
    });
    sheet.store.container.remove_child(entry.node);
    // The removed node is destroyed, so the handle must be reset; a null node is also what marks
    // the row as held in text.
    entry.node = pugi::xml_node();
    entry.own_text = std::move(text);
    entry.first_column = first;
    entry.last_column = last;
    entry.has_formula = formula;
}

}  // namespace kestrune::xlsx
