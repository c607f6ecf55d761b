// The command line of kestrune-cli: commands, options, and the checks that need no file.
#pragma once

#include "preferences/extraction_preferences.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace kestrune::cli {

// What the process returns.
enum ExitCode : int {
    EXIT_DONE = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_NOTHING_TO_DO = 3,
    // The shell's convention for a program ended by Ctrl+C.
    EXIT_CANCELLED = 130,
};

enum class Command { export_list, append, review, apply, version, help };

// The answer given in advance to the question the window asks when a workbook stores no
// settings and its headers disagree with the application's.
enum class PrefsAnswer { none, app, guess };

// The extraction preferences given on the command line; each one absent when not given.
struct PreferenceFlags {
    // The yes/no ones, at their places in PREFERENCE_FIELDS.
    std::array<std::optional<bool>, PREFERENCE_FIELDS.size()> flags;
    std::optional<QString> date_format;

    bool any() const;
    // `base` with every given flag put over it.
    ExtractionPreferences applied_to(ExtractionPreferences base) const;
    // The command-line names of the given flags whose value differs from `prefs`.
    QStringList differing_from(const ExtractionPreferences& prefs) const;
};

struct Arguments {
    Command command = Command::help;
    QStringList folders;  // as given
    QString output;       // -o, with ".xlsx" added when it lacks it
    QString workbook;
    QString scope = QStringLiteral("all");
    QString template_path;
    QString from_csv;
    bool yes = false;
    bool overwrite_newer = false;  // write edits whose file value changed since the list was made
    bool json = false;
    bool quiet = false;
    QString language;
    QString exiftool;
    int jobs = 0;  // ExifTool processes per extraction; 0 lets the program decide
    PreferenceFlags preferences;
    PrefsAnswer prefs_answer = PrefsAnswer::none;
};

struct ParseResult {
    std::optional<Arguments> arguments;  // nothing on a usage error
    QString error;                       // the usage error, one line
    bool json = false;                   // --json was among the arguments, even on an error
};

// Reads the arguments after the program name. Every error is a usage error: an unknown
// command or option, a missing or invalid value, an option the command does not take, a
// missing required option, folders where none belong or none where some are needed.
ParseResult parse_arguments(const QStringList& arguments);

// A path chosen for a workbook, with ".xlsx" added unless it ends so in any letter case.
QString with_xlsx_suffix(const QString& path);

// The help text printed by "help" and after a usage error.
QString usage_text();

}  // namespace kestrune::cli
