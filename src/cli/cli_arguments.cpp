// The command line of kestrune-cli: commands, options, and the checks that need no file.
#include "cli/cli_arguments.h"

#include "base/app_constants.h"
#include "extraction/extraction_parts.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <vector>

namespace kestrune::cli {

namespace {

// Turns the arguments after the program name into an Arguments value or a one-line usage error.
// parse_arguments names the command, then walks the rest: folders are collected, while an option
// is looked up in one table, checked against the set its command takes and stored by apply_option.
// When the loop is done, check_command tests the rules that span several options. The table joins
// the fixed options with one entry per element of PREFERENCE_FIELDS, and the position of that
// element also picks the slot in PreferenceFlags, which can lay the given values over a base set
// of preferences.
enum class Option {
    output,
    workbook,
    scope,
    template_path,
    from_csv,
    yes,
    overwrite_newer,
    json,
    quiet,
    language,
    exiftool,
    jobs,
    preference,  // one of the extraction preferences, told apart by its field
    prefs,
};

// One row of the option table. `preference` is set for rows of kind Option::preference and stays
// null for the others, so it may be followed only after checking the kind.
struct CliOption {
    const char* name;
    const char* short_name;  // empty when there is none
    Option option;
    bool takes_value;
    const PreferenceField* preference = nullptr;
};

// A row without a short name holds "" and not a null pointer, because find_option reads its first
// character. The size is written out, so a new row also needs a higher count.
constexpr std::array<CliOption, 13> OPTIONS{{
    {"--output", "-o", Option::output, true},
    {"--workbook", "", Option::workbook, true},
    {"--scope", "", Option::scope, true},
    {"--template", "", Option::template_path, true},
    {"--from-csv", "", Option::from_csv, true},
    {"--yes", "-y", Option::yes, false},
    {"--overwrite-newer", "", Option::overwrite_newer, false},
    {"--json", "", Option::json, false},
    {"--quiet", "-q", Option::quiet, false},
    {"--lang", "", Option::language, true},
    {"--exiftool", "", Option::exiftool, true},
    {"--jobs", "-j", Option::jobs, true},
    {"--prefs", "", Option::prefs, true},
}};

// Options every command takes.
const QSet<Option>& common_options() {
    static const QSet<Option> options{Option::json,     Option::quiet, Option::language,
                                      Option::exiftool, Option::jobs,  Option::preference,
                                      Option::prefs};
    return options;
}

// Starts from a copy of the common set and adds what the command takes itself; parse_arguments
// refuses an option outside the result. A new option is rejected everywhere until it is listed
// here or in common_options.
QSet<Option> options_of(Command command) {
    QSet<Option> options = common_options();
    switch (command) {
    case Command::export_list:
        options += {Option::output, Option::scope, Option::template_path, Option::from_csv};
        break;
    case Command::append:
        options += {Option::workbook, Option::output, Option::from_csv};
        break;
    case Command::review:
        options += {Option::workbook, Option::overwrite_newer};
        break;
    case Command::apply:
        options += {Option::workbook, Option::yes, Option::overwrite_newer};
        break;
    case Command::version:
    case Command::help:
        break;
    }
    return options;
}

// The match is exact and case-sensitive, so "Export" is unknown. The dashed spellings work because
// parse_arguments hands over the first argument before it looks for options.
std::optional<Command> command_named(const QString& name) {
    if (name == u"export") {
        return Command::export_list;
    }
    if (name == u"append") {
        return Command::append;
    }
    if (name == u"review") {
        return Command::review;
    }
    if (name == u"apply") {
        return Command::apply;
    }
    if (name == u"version" || name == u"--version") {
        return Command::version;
    }
    if (name == u"help" || name == u"--help" || name == u"-h") {
        return Command::help;
    }
    return std::nullopt;
}

// The options of the table above and one per extraction preference.
const std::vector<CliOption>& all_options() {
    // Built once and then left unchanged: find_option hands out pointers into this vector, and
    // parse_arguments compares them to notice repeated options. Adding an element later could move
    // the rows and leave those pointers dangling.
    static const std::vector<CliOption> options = [] {
        std::vector<CliOption> list(OPTIONS.begin(), OPTIONS.end());
        // Taken by reference, since the row keeps the address of the element and preference_index
        // works from it; the address of a loop copy would be dangling.
        for (const PreferenceField& field : PREFERENCE_FIELDS) {
            list.push_back({field.cli_flag, "", Option::preference, true, &field});
        }
        return list;
    }();
    return options;
}

// Gives the row whose long or short name equals `name`, or null when there is none. Abbreviations
// and joined short forms are not matched: "--out" and "-j4" are unknown.
const CliOption* find_option(const QString& name) {
    for (const CliOption& option_entry : all_options()) {
        if (name == QLatin1String(option_entry.name) ||
            (*option_entry.short_name != '\0' && name == QLatin1String(option_entry.short_name))) {
            return &option_entry;
        }
    }
    return nullptr;
}

// Accepts "on" and "off" in any letter case; other words such as "true" or "1" give nothing, which
// apply_option turns into an error.
std::optional<bool> on_off(const QString& value) {
    const QString lowered = value.toLower();
    if (lowered == u"on") {
        return true;
    }
    if (lowered == u"off") {
        return false;
    }
    return std::nullopt;
}

// The distance from the start of the array is the index, so the third element gives 2. `field`
// must be an element of PREFERENCE_FIELDS itself; a copy of one lies elsewhere and gives a
// meaningless index.
size_t preference_index(const PreferenceField& field) {
    return size_t(&field - PREFERENCE_FIELDS.data());
}

// Fills one option into `arguments`; an error text when the value does not fit.
QString apply_option(const CliOption& option_entry, const QString& name, const QString& value,
                     Arguments& arguments) {
    // The target is written before the check, so a bad value leaves it empty. That does no harm,
    // because the error ends the parse and the half-filled Arguments are dropped.
    const auto flag = [&](std::optional<bool>& target) -> QString {
        target = on_off(value);
        return target ? QString()
                      : QStringLiteral("%1 takes on or off, not \"%2\"").arg(name, value);
    };
    switch (option_entry.option) {
    case Option::output:
        // Completed here so that later code sees the final name: "list" becomes "list.xlsx". The
        // paths of --workbook and --template are stored as typed.
        arguments.output = with_xlsx_suffix(value);
        break;
    case Option::workbook:
        arguments.workbook = value;
        break;
    case Option::scope:
        // Compared exactly, unlike the on/off values and date formats, so "All" is refused.
        if (value != u"all" && value != u"photo_basic" && value != u"photo_extended") {
            return QStringLiteral("--scope takes all, photo_basic or photo_extended, not \"%1\"")
                .arg(value);
        }
        arguments.scope = value;
        break;
    case Option::template_path:
        arguments.template_path = value;
        break;
    case Option::from_csv:
        arguments.from_csv = value;
        break;
    case Option::yes:
        arguments.yes = true;
        break;
    case Option::overwrite_newer:
        arguments.overwrite_newer = true;
        break;
    case Option::json:
        arguments.json = true;
        break;
    case Option::quiet:
        arguments.quiet = true;
        break;
    case Option::language:
        arguments.language = value;
        break;
    case Option::exiftool:
        arguments.exiftool = value;
        break;
    case Option::jobs: {
        bool ok = false;
        const int jobs = value.toInt(&ok);
        // toInt fails for text such as "4x" and for numbers beyond the range of int. A typed 0 is
        // refused too, although 0 is the field's default: leaving the option out is the way to let
        // the program decide.
        if (!ok || jobs < 1 || jobs > MAX_EXTRACTION_PROCESSES) {
            return QStringLiteral("--jobs takes a number from 1 to %1, not \"%2\"")
                .arg(MAX_EXTRACTION_PROCESSES)
                .arg(value);
        }
        arguments.jobs = jobs;
        break;
    }
    case Option::preference:
        // A preference with a flag pointer is a yes/no one; a null pointer marks the date format,
        // which is matched against DATE_FORMATS instead.
        if (option_entry.preference->flag != nullptr) {
            return flag(arguments.preferences.flags[preference_index(*option_entry.preference)]);
        }
        for (const DateFormatEntry& entry : DATE_FORMATS) {
            if (value.compare(QLatin1String(entry.key), Qt::CaseInsensitive) == 0) {
                // Stores the spelling of the table and not the typed one, so "iso" and "ISO" end
                // up as the same value.
                arguments.preferences.date_format = QString::fromLatin1(entry.key);
                return {};
            }
        }
        return QStringLiteral("--date-format takes ISO, European or US, not \"%1\"").arg(value);
    case Option::prefs:
        if (value == u"app") {
            arguments.prefs_answer = PrefsAnswer::app;
        } else if (value == u"guess") {
            arguments.prefs_answer = PrefsAnswer::guess;
        } else {
            return QStringLiteral("--prefs takes app or guess, not \"%1\"").arg(value);
        }
        break;
    }
    return {};
}

// The rules between options and folders that each command adds.
QString check_command(const Arguments& arguments, const QSet<Option>& given) {
    const bool from_csv = given.contains(Option::from_csv);
    switch (arguments.command) {
    case Command::export_list:
        if (!given.contains(Option::output)) {
            return QStringLiteral("export needs -o OUT.xlsx");
        }
        // Looks at the value of the scope, not at whether it was given: "--scope all" is the
        // default and goes with a template, while "--scope photo_basic" picks a list of columns of
        // its own.
        if (given.contains(Option::template_path) && arguments.scope != u"all") {
            return QStringLiteral("--template and --scope %1 cannot be combined")
                .arg(arguments.scope);
        }
        break;
    case Command::append:
    case Command::review:
    case Command::apply:
        if (!given.contains(Option::workbook)) {
            return QStringLiteral("%1 needs --workbook BOOK.xlsx")
                .arg(arguments.command == Command::append   ? QStringLiteral("append")
                     : arguments.command == Command::review ? QStringLiteral("review")
                                                            : QStringLiteral("apply"));
        }
        break;
    case Command::version:
    case Command::help:
        // These two commands read no files, so they return before the folder rules below. "help
        // export" ends here with "export" as the unexpected argument.
        if (!arguments.folders.isEmpty()) {
            return QStringLiteral("unexpected argument \"%1\"").arg(arguments.folders.first());
        }
        return {};
    }
    // The two checks together leave exactly one source for the remaining commands: the CSV, or at
    // least one folder.
    if (from_csv && !arguments.folders.isEmpty()) {
        return QStringLiteral("--from-csv replaces the folders: give one or the other");
    }
    if (!from_csv && arguments.folders.isEmpty()) {
        return QStringLiteral("no source folder given");
    }
    return {};
}

}  // namespace

// Asks whether a value was given, not whether it is on: "--numeric off" counts as well.
bool PreferenceFlags::any() const {
    return date_format || std::any_of(flags.begin(), flags.end(),
                                      [](const std::optional<bool>& flag) { return bool(flag); });
}

// Works on its own copy of `base`, so the caller's preferences stay as they were. An absent flag
// falls back to the value already in `base`. A field without a flag pointer has a slot in `flags`
// too, but it is not read; its value comes from `date_format`.
ExtractionPreferences PreferenceFlags::applied_to(ExtractionPreferences base) const {
    for (const PreferenceField& field : PREFERENCE_FIELDS) {
        if (field.flag != nullptr) {
            base.*field.flag = flags[preference_index(field)].value_or(base.*field.flag);
        }
    }
    base.date_format = date_format.value_or(base.date_format);
    return base;
}

QStringList PreferenceFlags::differing_from(const ExtractionPreferences& prefs) const {
    QStringList names;
    for (const PreferenceField& field : PREFERENCE_FIELDS) {
        // An absent value falls back to the one in `prefs` and so compares equal. With a setting
        // that is off, "on" is listed while "off" or no option at all is not.
        const bool differs =
            field.flag != nullptr
                ? flags[preference_index(field)].value_or(prefs.*field.flag) != prefs.*field.flag
                : date_format.value_or(prefs.date_format) != prefs.date_format;
        if (differs) {
            names << QString::fromLatin1(field.cli_flag);
        }
    }
    return names;
}

// For "export A -o list" the command comes from the first argument, "A" goes to the folders, "-o"
// takes "list" as its value and moves the index past it, and the output becomes "list.xlsx". The
// first error ends the parse.
ParseResult parse_arguments(const QStringList& arguments) {
    ParseResult result;
    // Searched for up front, because the parse may stop at an error before it reaches the option.
    result.json = arguments.contains(QStringLiteral("--json"));
    // Returns a copy of `result`, whose `arguments` are still empty: they are filled at the very
    // end, so an error does not carry half-read arguments along.
    const auto fail = [&](const QString& error) {
        result.error = error;
        return result;
    };
    if (arguments.isEmpty()) {
        return fail(QStringLiteral("no command given"));
    }
    const std::optional<Command> command = command_named(arguments.first());
    if (!command) {
        return fail(QStringLiteral("unknown command \"%1\"").arg(arguments.first()));
    }

    Arguments parsed;
    parsed.command = *command;
    const QSet<Option> allowed = options_of(*command);
    QSet<Option> given;
    // Each extraction preference is an option of its own, though they share one kind.
    QSet<const CliOption*> given_options;
    bool options_ended = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // A lone "-" counts as a folder, and so does everything after "--". That is how a folder
        // whose name begins with a dash can be given: "-- -photos".
        if (options_ended || !argument.startsWith(u'-') || argument == u"-") {
            parsed.folders << argument;
            continue;
        }
        if (argument == u"--") {
            options_ended = true;
            continue;
        }
        QString name = argument;
        std::optional<QString> value;
        if (argument.startsWith(u"--")) {
            // Only the long form is split, at its first equals sign: "--output=a=b.xlsx" gives the
            // name "--output" and the value "a=b.xlsx". "-o=x" stays whole and is an unknown
            // option.
            const qsizetype equals = argument.indexOf(u'=');
            if (equals > 0) {
                name = argument.left(equals);
                value = argument.mid(equals + 1);
            }
        }
        const CliOption* option_entry = find_option(name);
        if (option_entry == nullptr) {
            return fail(QStringLiteral("unknown option \"%1\"").arg(name));
        }
        if (!allowed.contains(option_entry->option)) {
            return fail(QStringLiteral("%1 is not an option of %2").arg(name, arguments.first()));
        }
        if (option_entry->takes_value) {
            // "--output=" holds a value that is present but empty, so it does not take the next
            // argument and is refused by the check for empty values below.
            if (!value) {
                if (i + 1 >= arguments.size()) {
                    return fail(QStringLiteral("%1 needs a value").arg(name));
                }
                // Steps the index over the value, so the loop does not read it again as a folder
                // or an option. The value may begin with a dash.
                value = arguments.at(++i);
            }
            if (value->isEmpty()) {
                return fail(QStringLiteral("%1 needs a value").arg(name));
            }
            // Compares table rows, not kinds: "--numeric" and "--unknown" go together, while "-o"
            // and "--output" are the same row and count as twice. Options without a value may be
            // repeated, since they just set the same flag again.
            if (given_options.contains(option_entry)) {
                return fail(QStringLiteral("%1 is given twice").arg(name));
            }
        } else if (value) {
            return fail(QStringLiteral("%1 takes no value").arg(name));
        }
        given.insert(option_entry->option);
        given_options.insert(option_entry);
        const QString error = apply_option(*option_entry, name, value.value_or(QString()), parsed);
        if (!error.isEmpty()) {
            return fail(error);
        }
    }
    // Waits for the end of the loop because options may come in any order; a required one can
    // still follow the folders.
    const QString error = check_command(parsed, given);
    if (!error.isEmpty()) {
        return fail(error);
    }
    result.arguments = parsed;
    return result;
}

QString with_xlsx_suffix(const QString& path) {
    // The suffix is added, not exchanged: "list.xls" becomes "list.xls.xlsx", while "List.XLSX" is
    // kept as it is.
    if (path.endsWith(QLatin1String(EXCEL_FILE_EXTENSION), Qt::CaseInsensitive)) {
        return path;
    }
    return path + QLatin1String(EXCEL_FILE_EXTENSION);
}

// Written by hand and not built from the option table, so a new command, option or preference, or
// a changed limit, has to be entered here as well.
QString usage_text() {
    return QStringLiteral(
        "Usage:\n"
        "  kestrune-cli export FOLDER... -o OUT.xlsx [--scope all|photo_basic|photo_extended]\n"
        "                      [--template T.xlsx] [--from-csv FILE.csv]\n"
        "  kestrune-cli append FOLDER... --workbook BOOK.xlsx [-o OUT.xlsx] [--from-csv FILE.csv]\n"
        "  kestrune-cli review FOLDER... --workbook BOOK.xlsx [--overwrite-newer]\n"
        "  kestrune-cli apply  FOLDER... --workbook BOOK.xlsx [--yes] [--overwrite-newer]\n"
        "  kestrune-cli version\n"
        "\n"
        "export   writes a new list of the files in the folders: every field, a built-in\n"
        "         photo selection (--scope), or the columns of your own template (--template).\n"
        "append   adds the files not yet listed to the workbook and saves it in place, or as a\n"
        "         copy with -o. Nothing is written when every file is already listed.\n"
        "review   compares the edited workbook with the files and prints what apply would write.\n"
        "apply    reviews, asks for confirmation (unless --yes), writes the changes into the\n"
        "         files through ExifTool and prints the report. A value changed in a file\n"
        "         since the list was made is not written over (the review lists it), unless\n"
        "         --overwrite-newer is given.\n"
        "--from-csv FILE.csv takes an ExifTool CSV made elsewhere instead of the folders.\n"
        "\n"
        "Options of every command:\n"
        "  --json                  print a machine-readable result on standard output\n"
        "  -q, --quiet             print only errors\n"
        "  --lang CODE             language of the messages (en, de, fr, ...)\n"
        "  --exiftool PATH         the ExifTool to run instead of the bundled one\n"
        "  -j, --jobs N            ExifTool processes that read the folders side by side\n"
        "                          (1 to 8; default: as many as the cores and files suit)\n"
        "  --group-names on|off    --numeric on|off    --duplicates on|off\n"
        "  --unknown on|off        --gps-decimal on|off\n"
        "  --date-format ISO|European|US\n"
        "                          extraction settings for this run (defaults: the settings of\n"
        "                          the application); a workbook's stored settings win\n"
        "  --prefs app|guess       for a workbook without stored settings whose headers do not\n"
        "                          match the settings: use the settings, or the guess from the\n"
        "                          headers\n"
        "\n"
        "Exit codes: 0 done, 1 failed, 2 usage error, 3 nothing to do, 130 cancelled (Ctrl+C).\n");
}

}  // namespace kestrune::cli
