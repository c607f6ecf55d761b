// Helpers of the readers of worksheet XML: escapes, whole numbers and cell references.
#pragma once

#include "xlsx/cell_interpretation.h"  // IWYU pragma: export

#include <QString>
#include <string_view>
#include <vector>

namespace kestrune::xlsx {

// Decodes "_xHHHH_", the escape Office uses for characters XML cannot hold ("_x000D_" is a
// carriage return, "_x005F_" a literal underscore).
QString decode_escapes(const QString& text);

// The text without the white space XML allows around a value.
std::string_view trim_xml_space(std::string_view text);

// A whole number of at least zero, or -1. Parsed from the bytes: rows and cells are many.
qint64 whole_number(std::string_view text);

// The column of an "A1"-style reference, 0 when it is none.
int reference_column(std::string_view reference);

}  // namespace kestrune::xlsx
