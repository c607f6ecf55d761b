// kestrune-cli from its arguments to its exit code: parsing, the language, the console, the
// interrupt handler, and the command with its failures turned into messages.
#pragma once

#include <QStringList>

namespace kestrune::cli {

// Runs the command the arguments (without the program name) name; needs a QCoreApplication.
int run_cli(const QStringList& arguments);

}  // namespace kestrune::cli
