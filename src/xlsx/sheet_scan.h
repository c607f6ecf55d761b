// Where the rows of a worksheet's XML lie, found in one pass without building a tree, so that
// an edit can keep every untouched row as the bytes it was.
#pragma once

#include <QtGlobal>
#include <vector>

namespace kestrune::xlsx {

// One <row> element of sheetData. Offsets are byte positions in the scanned text.
struct ScannedRow {
    int number = 0;  // its r attribute, or the one before it plus one
    bool has_reference = false;
    qsizetype gap_begin = 0;  // end of whatever came before it inside sheetData
    qsizetype begin = 0;      // its '<'
    qsizetype end = 0;        // just past its end tag (or its "/>")
    int first_column = 0;     // 0 when the row holds no cell
    int last_column = 0;
    bool has_formula = false;
};

struct WorksheetLayout {
    // The content between <sheetData ...> and </sheetData>; both equal the end of the tag
    // when it is written <sheetData/>.
    qsizetype data_begin = 0;
    qsizetype data_end = 0;
    bool data_self_closing = false;
    std::vector<ScannedRow> rows;  // in document order
};

// Scans UTF-8 worksheet XML. Throws XlsxError for a DOCTYPE, tags that do not nest, text cut
// off inside markup, a missing or second sheetData, or a row number outside a worksheet.
// Everything else is left to the XML parser that reads the parts of the text we change.
WorksheetLayout scan_worksheet(const char* xml, qsizetype size);

}  // namespace kestrune::xlsx
