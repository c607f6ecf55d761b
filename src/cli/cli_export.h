// The export and append commands of kestrune-cli: a new list, or new files added to a workbook.
#pragma once

#include "cli/cli_run.h"

namespace kestrune::cli {

// export FOLDER... -o OUT.xlsx [--scope ...] [--template T.xlsx] [--from-csv FILE.csv]
int run_export(const Run& run);
// append FOLDER... --workbook BOOK.xlsx [-o OUT.xlsx] [--from-csv FILE.csv]
int run_append(const Run& run);

}  // namespace kestrune::cli
