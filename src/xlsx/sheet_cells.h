// What a worksheet cell's stored parts mean: the type, style and value text of a <c> element
// turned into a cell value. Shared by the readers of worksheet XML.
#pragma once

#include "xlsx/shared_strings.h"
#include "xlsx/xlsx_types.h"

#include <QString>
#include <string_view>
#include <vector>

namespace kestrune::xlsx {

// What cell values need from the rest of the workbook.
struct CellContext {
    const QString& path;
    const QString& part;
    const SharedStrings& shared_strings;
    const std::vector<bool>& date_styles;  // by cell format index
    bool date1904 = false;
};

// A <c> element as stored: its attributes, the text of its <v> and the text of its <is>.
struct StoredCell {
    std::string_view type = "n";  // the t attribute
    qint64 style = 0;             // the s attribute; -1 when unreadable
    bool has_value = false;
    std::string_view value;  // UTF-8, entities already decoded
    bool has_inline = false;
    std::string_view inline_text;  // UTF-8, runs joined, phonetic runs left out
};

// The value of a stored cell; empty for a formula never calculated. Throws XlsxError for a
// shared string that does not exist.
CellValue cell_value_of(const StoredCell& cell, const CellContext& context);

// Decodes "_xHHHH_", the escape Office uses for characters XML cannot hold ("_x000D_" is a
// carriage return, "_x005F_" a literal underscore).
QString decode_escapes(const QString& text);

// A whole number of at least zero, or -1. Parsed from the bytes: rows and cells are many.
qint64 whole_number(std::string_view text);

// The column of an "A1"-style reference, 0 when it is none.
int reference_column(std::string_view reference);

}  // namespace kestrune::xlsx
