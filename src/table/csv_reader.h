// Reads ExifTool's CSV output into a metadata table with per-column type inference.
#pragma once

#include "table/metadata_table.h"

#include <QStringView>

namespace kestrune {

// Comma separated, double-quoted fields with doubled quotes, line breaks allowed inside
// quotes. The first line names the columns; blank lines are skipped; a line with more
// fields than the header is dropped; a short line is padded with missing values; a repeated
// name gets ".1", ".2", ... Only an empty field is missing: every text ExifTool prints is
// the file's value ("NA", "NULL"). A text with no header at all gives a table without
// columns. A text that ends
// inside a quoted field (a cut-off output) throws std::runtime_error.
MetadataTable read_csv_table(QStringView text);

// The same reading with every column left as text, for tables that are put together from
// several outputs before their types can be known.
MetadataTable read_csv_text_table(QStringView text);

// A text column as read_csv_table would have typed it; other columns come back as they are.
MetadataColumn with_inferred_type(MetadataColumn text);

// The texts that stand for a missing value besides the empty field.

}  // namespace kestrune
