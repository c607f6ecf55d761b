// The review and apply commands of kestrune-cli: the edited workbook compared with the files,
// and the reviewed changes written into them through ExifTool, verified and reported.
#pragma once

#include "cli/cli_run.h"

namespace kestrune::cli {

// review FOLDER... --workbook BOOK.xlsx: prints the review summary; 3 for a plan without writes.
int run_review(const Run& run);
// apply FOLDER... --workbook BOOK.xlsx [--yes]: reviews, asks on a terminal unless --yes,
// writes, reads the written files again and prints the report; 1 when a file failed.
int run_apply(const Run& run);

}  // namespace kestrune::cli
