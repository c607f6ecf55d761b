// Reading the rows of a worksheet in batches: the text between row boundaries is parsed as
// one XML fragment at a time, which is several times faster than an event per tag.
#pragma once

#include "xlsx/sheet_cells.h"
#include "xlsx/workbook_reader.h"

namespace kestrune::xlsx {

class Package;

// Reads the rows of the worksheet `part` as WorkbookReader::read_rows does, when the part is
// in the form nearly every writer uses: UTF-8, no document type declaration, and sheetData in
// the spreadsheet namespace declared as the default namespace of the root. Returns false,
// having called `on_row` never, for any other form, which the caller reads another way.
// Throws XlsxError for malformed XML.
bool read_rows_in_batches(const Package& package, const QString& part, const CellContext& context,
                          const WorkbookReader::RowHandler& on_row);

}  // namespace kestrune::xlsx
