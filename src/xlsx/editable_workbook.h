// An existing workbook opened for editing: only the parts that change are rewritten, every
// other entry of the package is copied byte for byte, in its original order.
#pragma once

#include "xlsx/xlsx_types.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune::xlsx {

// A value to store. Texts are stored inline (so the shared strings stay as they were) and
// never as formulas.
struct NewCellValue {
    enum class Type { empty, number, text, boolean };
    Type type = Type::empty;
    double number = 0;
    bool boolean = false;
    QString text;

    static NewCellValue of_number(double value);
    static NewCellValue of_text(const QString& value);
    static NewCellValue of_boolean(bool value);
};

// A table (list object) of a worksheet. Rows and columns are 1-based and inclusive.
struct TableInfo {
    QString part_name;  // e.g. "xl/tables/table1.xml"
    QString name;       // displayName, the name formulas use
    int first_row = 0;
    int first_column = 0;
    int last_row = 0;
    int last_column = 0;
    QStringList column_names;
    bool has_header_row = true;
    bool has_totals_row = false;
    bool is_query_table = false;
};

class EditableSheet;

class EditableWorkbook {
public:
    // Opens the package and reads workbook.xml, its relationships and content types;
    // sheets are parsed when first asked for. Throws XlsxError.
    explicit EditableWorkbook(const QString& path);
    ~EditableWorkbook();
    EditableWorkbook(const EditableWorkbook&) = delete;
    EditableWorkbook& operator=(const EditableWorkbook&) = delete;

    // All sheets in workbook order, chart sheets included (told apart by `kind`).
    const std::vector<SheetInfo>& sheets() const;
    bool date1904() const;
    // -1 when there is no sheet of that name (compared exactly).
    int sheet_index(const QString& name) const;
    // A worksheet for reading and editing (loaded on first use). Throws XlsxError for a
    // sheet that is not a worksheet.
    EditableSheet& worksheet(int index);

    // Adds an empty worksheet after all other sheets; returns its index. Throws XlsxError
    // for a name Excel would refuse or one already taken (ignoring case).
    int add_worksheet(const QString& name, SheetState state);
    // Changes a sheet's state; keeps the active and first shown tabs on visible sheets.
    // Throws XlsxError when it would leave no sheet visible.
    void set_sheet_state(int index, SheetState state);

    // Writes the workbook to `path` (not the file it was opened from): changed parts
    // re-serialised, all others copied raw in their original order. Throws XlsxError.
    void save(const QString& path);

private:
    friend class EditableSheet;
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

class EditableSheet {
public:
    ~EditableSheet();
    EditableSheet(const EditableSheet&) = delete;
    EditableSheet& operator=(const EditableSheet&) = delete;

    // Highest column that holds a stored cell in `row` (0 when none).
    int last_column_in_row(int row) const;
    // Highest column that holds a value in any row (0 when none); styled empty cells do not
    // count.
    int last_column_with_value() const;
    // A formula cell gives its cached result; one without a cached result gives its formula
    // text with a leading "=", as it is a value the user put there.
    CellValue value(int row, int column) const;
    // The cell's style index (0 when the cell has none or does not exist).
    int style(int row, int column) const;
    // True when the cell exists and carries a format other than the default one.
    bool has_own_style(int row, int column) const;

    // Walks the stored cells in sheet order, calling `visit` for those that hold a value.
    void
    for_each_value(const std::function<void(int row, int column, const CellValue&)>& visit) const;
    // The same for the cells of one column only.
    void
    for_each_value_in_column(int column,
                             const std::function<void(int row, const CellValue&)>& visit) const;
    // The last row that holds a value in a column for which `counts` is true, above
    // `above_row` when that is not 0; 0 when none. Walks from the bottom, so it reads only
    // the rows below that one.
    int last_row_with_value(const std::function<bool(int column)>& counts, int above_row = 0) const;

    // Sets a value, creating row and cell in their sorted places. An existing cell keeps its
    // style; a new one takes the style its row or column gives empty cells. Characters XML
    // cannot hold are removed. Throws XlsxError for a text longer than MAX_CELL_TEXT.
    void set_value(int row, int column, const NewCellValue& value);
    // Sets the style index of a cell, creating it when needed.
    void set_style(int row, int column, int style_index);
    // Removes every row (used for the settings sheet before it is rewritten).
    void clear_rows();
    // Moves row `from` with its cells, formats and formulas to row `to`, replacing whatever
    // is stored there. Formula texts stay as they are (a totals row refers to its table by
    // name); a shared or array formula's range within the row moves with it.
    void move_row(int from, int to);
    // Keeps a row that is finished as text only, which costs a fraction of its tree; touching
    // it again parses it again. Appending many rows stays small this way.
    void release_row(int row);

    std::vector<TableInfo> tables() const;
    // Grows a table towards `last_row` and `last_column`, never shortening it. Each newly
    // covered column gets an entry named by `new_column_names` (one per column after the old
    // last one); the table stops before a column whose name is empty or already used in the
    // table (ignoring case), and it does not grow into another table. A table's own filter
    // leaves out its totals row. Query tables and tables without a header row stay as they
    // are. Returns the table as it is afterwards.
    TableInfo resize_table(const TableInfo& table, int last_row, int last_column,
                           const QStringList& new_column_names);
    // The sheet's own auto-filter range, if any, as (first_row, first_column, last_row,
    // last_column).
    std::optional<std::array<int, 4>> auto_filter() const;
    // Moves the existing auto-filter to a new range and keeps its hidden defined name
    // _xlnm._FilterDatabase in step.
    void set_auto_filter(int first_row, int first_column, int last_row, int last_column);

private:
    friend class EditableWorkbook;
    struct Impl;
    explicit EditableSheet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

}  // namespace kestrune::xlsx
