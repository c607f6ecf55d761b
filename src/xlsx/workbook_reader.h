// Read-only, streaming access to an .xlsx workbook: sheets with their states, and cell values
// with the cached results of formulas. Memory follows the data, not the size of the XML.
#pragma once

#include "xlsx/xlsx_types.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace kestrune::xlsx {

class WorkbookReader {
public:
    // Opens the package and reads workbook.xml with its relationships; throws XlsxError.
    explicit WorkbookReader(const QString& path);
    ~WorkbookReader();
    WorkbookReader(const WorkbookReader&) = delete;
    WorkbookReader& operator=(const WorkbookReader&) = delete;

    // All sheets in workbook order, chart sheets included (told apart by `kind`).
    const std::vector<SheetInfo>& sheets() const;
    bool date1904() const;

    // Calls `on_row` for every stored row of a worksheet in sheet order, with its stored
    // cells in column order (empty cells that only carry a format are left out). Return
    // false from `on_row` to stop early. Shared strings and number formats are loaded on
    // first use. Throws XlsxError for a malformed part. The rows are parsed on other
    // threads while `on_row` works on this one, so `on_row` must not use this reader.
    using RowHandler = std::function<bool(int row, const std::vector<Cell>& cells)>;
    void read_rows(const SheetInfo& sheet, const RowHandler& on_row) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace kestrune::xlsx
