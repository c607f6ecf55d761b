// Entry point of kestrune-cli, the command-line front end on the core library.
#include "cli/cli_main.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    return kestrune::cli::run_cli(QCoreApplication::arguments().mid(1));
}
