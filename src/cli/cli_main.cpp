// kestrune-cli from its arguments to its exit code: parsing, the language, the console, the
// interrupt handler, and the command with its failures turned into messages.
#include "cli/cli_main.h"

#include "base/app_constants.h"
#include "cli/cli_arguments.h"
#include "cli/cli_console.h"
#include "cli/cli_export.h"
#include "cli/cli_review.h"
#include "cli/cli_run.h"
#include "cli/cli_session.h"
#include "extraction/exiftool_runtime.h"
#include "translations/translations.h"
#include "workbook/refusal_text.h"

#include <QJsonObject>
#include <exception>

namespace kestrune::cli {

namespace {

// The switch has no default, so a compiler with enum warnings on can point to a new Command that
// has no name here; until it gets one it would be reported as "help".
QString command_name(Command command) {
    switch (command) {
    case Command::export_list:
        return QStringLiteral("export");
    case Command::append:
        return QStringLiteral("append");
    case Command::review:
        return QStringLiteral("review");
    case Command::apply:
        return QStringLiteral("apply");
    case Command::version:
        return QStringLiteral("version");
    case Command::help:
        break;
    }
    return QStringLiteral("help");
}

// Meant for runs that ended without success: a code without a case of its own, EXIT_DONE included,
// comes out as "failed", so a command that succeeds has to write its own status.
QString status_of(int exit_code) {
    switch (exit_code) {
    case EXIT_USAGE:
        return QStringLiteral("usage_error");
    case EXIT_CANCELLED:
        return QStringLiteral("cancelled");
    case EXIT_NOTHING_TO_DO:
        return QStringLiteral("nothing_to_do");
    default:
        return QStringLiteral("failed");
    }
}

// Prints a usage error the same way wherever it was found.
int usage_error(Console& console, const QString& command, const QString& message) {
    console.error(QStringLiteral("kestrune-cli: ") + message);
    console.error(QStringLiteral("Run \"kestrune-cli help\" for the commands and options."));
    console.json_result({{QStringLiteral("command"), command},
                         {QStringLiteral("status"), status_of(EXIT_USAGE)},
                         {QStringLiteral("exit_code"), EXIT_USAGE},
                         {QStringLiteral("error"), message}});
    return EXIT_USAGE;
}

// Uses exiftool_path, which only works out a path, and not available_exiftool_path, which throws
// when ExifTool is missing; the version of kestrune-cli is thus printed without that check.
int run_version(const Run& run) {
    const QString exiftool_version = get_exiftool_version(exiftool_path(run.arguments));
    run.console.result(QStringLiteral("kestrune-cli ") + QString::fromLatin1(VERSION_NUMBER));
    run.console.result(kestrune::tr(QStringLiteral("exiftool_version_short"),
                                    {{QStringLiteral("version"), exiftool_version}}));
    run.console.json_result({{QStringLiteral("command"), QStringLiteral("version")},
                             {QStringLiteral("status"), QStringLiteral("done")},
                             {QStringLiteral("exit_code"), EXIT_DONE},
                             {QStringLiteral("version"), QString::fromLatin1(VERSION_NUMBER)},
                             {QStringLiteral("exiftool_version"), exiftool_version}});
    return EXIT_DONE;
}

// Help is answered in run_cli before a Run exists, so its case here only completes the switch.
int run_command(const Run& run) {
    switch (run.arguments.command) {
    case Command::export_list:
        return run_export(run);
    case Command::append:
        return run_append(run);
    case Command::review:
        return run_review(run);
    case Command::apply:
        return run_apply(run);
    case Command::version:
        return run_version(run);
    case Command::help:
        break;
    }
    return EXIT_DONE;
}

}  // namespace

int run_cli(const QStringList& arguments) {
    const ParseResult parsed = parse_arguments(arguments);
    if (!parsed.arguments) {
        // A failed parse leaves no Arguments to ask, so the JSON choice comes from parsed.json,
        // which stands beside them in the result.
        Console console(parsed.json, false, false);
        // value(0) gives an empty string when there are no arguments, where at(0) would be out of
        // range. The word is passed on as typed, even if it names no command.
        return usage_error(console, arguments.value(0), parsed.error);
    }
    const Arguments& args = *parsed.arguments;
    Console console(args.json, args.quiet, Console::stderr_is_terminal());
    const QString command = command_name(args.command);
    if (args.command == Command::help) {
        // A second console with its three switches off prints the help, so the --json and --quiet
        // given for this run have no say in it.
        Console(false, false, false).result(usage_text());
        return EXIT_DONE;
    }
    // The override has to be in place before the command runs, because its messages are looked up
    // as they are printed.
    if (!args.language.isEmpty()) {
        if (!translation_exists(args.language)) {
            return usage_error(console, command,
                               QStringLiteral("no language \"%1\" (codes such as en, de, fr, "
                                              "pt-PT, zh-Hans)")
                                   .arg(args.language));
        }
        set_language_override(args.language);
    }

    // Declared after the console and so destroyed before it, which keeps the reference held by the
    // lambda below valid. As a QObject it cannot be copied, so it must also outlive the command
    // that listens to it.
    InterruptWatcher interrupt;
    QObject::connect(&interrupt, &InterruptWatcher::interrupted, &interrupt, [&console] {
        console.note(kestrune::tr(QStringLiteral("processing_cancelling")));
    });
    const Run run{args, console, interrupt};
    int exit_code = EXIT_FAILED;
    QString message;
    try {
        // A returned exit code leaves the function at once, so the command must have written its
        // own JSON result by then; only a caught exception gets to the code below.
        return run_command(run);
    } catch (const CommandStop& stop) {
        // A usage mistake found inside a command, such as a folder that does not exist, ends like
        // one found by the parser, with the pointer to the help.
        if (stop.exit_code == EXIT_USAGE) {
            return usage_error(console, command, stop.message);
        }
        exit_code = stop.exit_code;
        message = stop.message;
    } catch (const std::exception& error) {
        message = kestrune::tr(QStringLiteral("error_unexpected"),
                               {{QStringLiteral("error"), workbook_failure_text(error)}});
    }
    // A stop may have no message: declining the question of apply gives EXIT_CANCELLED with an
    // empty text, so no error line is printed and the JSON has no "error" key.
    if (!message.isEmpty()) {
        console.error(message);
    }
    QJsonObject result{{QStringLiteral("command"), command},
                       {QStringLiteral("status"), status_of(exit_code)},
                       {QStringLiteral("exit_code"), exit_code}};
    if (!message.isEmpty()) {
        result.insert(QStringLiteral("error"), message);
    }
    console.json_result(result);
    return exit_code;
}

}  // namespace kestrune::cli
