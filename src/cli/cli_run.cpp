// The steps the kestrune-cli commands share: checking the folders, finding ExifTool, copying
// the workbook a run reads, choosing the run's preferences, and extracting the metadata table.
#include "cli/cli_run.h"

#include "extraction/exiftool_command.h"
#include "extraction/exiftool_runtime.h"
#include "translations/translations.h"
#include "workbook/excel_workbook.h"
#include "workbook/file_install.h"
#include "workbook/refusal_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrune::cli {

namespace {}  // namespace

// Stops at the first bad entry, so a run does not start with only some of its folders. The order
// given is kept, and a folder named twice stays in the list twice.
QStringList source_folders(const Run& run) {
    QStringList folders;
    for (const QString& given : run.arguments.folders) {
        const QFileInfo info(given);
        // Tested before isDir(), which is false for a missing path too; a mistyped folder would
        // otherwise be reported as something that is not a folder.
        if (!info.exists()) {
            throw CommandStop{EXIT_USAGE, QStringLiteral("no such folder: %1").arg(given)};
        }
        if (!info.isDir()) {
            throw CommandStop{EXIT_USAGE,
                              QStringLiteral("%1: %2").arg(
                                  given, kestrune::tr(QStringLiteral("error_only_folders_info")))};
        }
        // Absolute folders make ExifTool report absolute paths, which later runs compare.
        folders << QDir::cleanPath(info.absoluteFilePath());
    }
    return folders;
}

// Only works out which path to use and does not test the result; available_exiftool_path adds that
// check for the commands that need ExifTool to run.
QString exiftool_path(const Arguments& arguments) {
    const QString& given = arguments.exiftool;
    if (given.isEmpty()) {
        return bundled_exiftool_path();
    }
    // Only a bare name is looked up in PATH; one with a slash or backslash, such as ./exiftool, is
    // taken as a file. A bare name that is not found falls through to the last line, so "tool"
    // given in /work becomes /work/tool.
    if (!given.contains(u'/') && !given.contains(u'\\')) {
        const QString found = QStandardPaths::findExecutable(given);
        if (!found.isEmpty()) {
            return found;
        }
    }
    return QFileInfo(given).absoluteFilePath();
}

QString available_exiftool_path(const Arguments& arguments) {
    const QString path = exiftool_path(arguments);
    if (!is_available(path)) {
        throw CommandStop{EXIT_FAILED,
                          kestrune::tr(QStringLiteral("error_exiftool_not_found"),
                                       {{QStringLiteral("path"), QDir::toNativeSeparators(path)}})};
    }
    return path;
}

ExtractionPreferences application_preferences(const Arguments& arguments) {
    return arguments.preferences.applied_to(load_extraction_preferences());
}

// Fills `into` step by step: the path, the snapshot, then the copy. If one of them throws, the
// path is already set while into.copy is untouched, so `into` should not be used after a
// CommandStop.
void copy_source_workbook(const Run& run, const QString& path, SourceWorkbook& into,
                          const std::function<QString(const std::exception&)>& failure_message) {
    into.path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString copy;
    try {
        // A FIFO would hold the terminal until someone writes to it.
        refuse_non_file(into.path);
        // Seen before the copy starts, so that a save made during the copy also counts as a
        // change.
        into.seen = take_destination_snapshot(into.path);
        run_in_background([&] { copy = copy_user_file_to_temp(into.path); });
    } catch (const std::exception& error) {
        // failure_message may be an empty function, and the general read error is used then.
        // std::current_exception() is only set inside the handler, so the text has to be built
        // here.
        throw CommandStop{EXIT_FAILED, failure_message
                                           ? failure_message(error)
                                           : read_excel_message(std::current_exception())};
    }
    // Handed over before the interrupt is checked: if that check throws, the temporary file
    // already belongs to `into` and its path is not lost with the local string.
    into.copy.reset(copy);
    stop_if_interrupted(run.interrupt);
}

RunPrefs resolve_workbook_prefs(const Run& run, const QString& workbook_copy,
                                const QString& workbook_path) {
    const ExtractionPreferences app_prefs = application_preferences(run.arguments);
    std::optional<bool> asked_with;
    // Stands in for a dialog: the choice comes from --prefs, and without one the answer is cancel.
    // The inferred value is kept in asked_with so that the same question can be worded again for
    // the error message below.
    const PrefsFallbackQuestion answer = [&](const ExtractionPreferences&,
                                             std::optional<bool> inferred) {
        asked_with = inferred;
        switch (run.arguments.prefs_answer) {
        case PrefsAnswer::app:
            return PrefsFallbackChoice::app;
        case PrefsAnswer::guess:
            return PrefsFallbackChoice::template_guess;
        case PrefsAnswer::none:
            break;
        }
        return PrefsFallbackChoice::cancel;
    };

    RunPrefs resolved;
    try {
        resolved = resolve_run_prefs(app_prefs, workbook_copy, answer);
    } catch (const std::exception&) {
        // Given the path of the user's workbook, because the file being read is a temporary copy
        // whose name would mean nothing to the user.
        throw CommandStop{EXIT_FAILED, read_excel_message(std::current_exception(), workbook_path)};
    }
    // The cancel answer ends up here. Since the command cannot ask, it stops with the question as
    // its message and names the two --prefs values that answer it.
    if (!resolved.prefs) {
        const QString question = prefs_fallback_question(asked_with);
        throw CommandStop{
            EXIT_USAGE,
            question + QStringLiteral("\nRun again with --prefs app to use the current settings, "
                                      "or --prefs guess to use the guess from the headers.")};
    }
    // Settings stored in the workbook win over those on the command line. An option that differs
    // is named in a note, so it is not dropped silently; one that agrees with the stored value is
    // not mentioned.
    if (resolved.source == RunPrefsSource::template_) {
        const QStringList overruled = run.arguments.preferences.differing_from(*resolved.prefs);
        if (!overruled.isEmpty()) {
            run.console.note(
                QStringLiteral("The workbook's stored settings are used; not applied: %1")
                    .arg(overruled.join(QStringLiteral(", "))));
        }
    }
    return resolved;
}

RunPrefs application_run_prefs(const Run& run) {
    return {application_preferences(run.arguments), RunPrefsSource::app};
}

ExtractedTable extract_table(const Run& run, const QStringList& folders,
                             const ExtractionPreferences& prefs) {
    const QString exiftool = available_exiftool_path(run.arguments);
    const ExifToolCommand command = build_exiftool_command(exiftool, folders, prefs);
    const ExifToolOutcome outcome = run_exiftool(command.arguments, command.date_pattern, true,
                                                 run.interrupt, run.console, run.arguments.jobs);
    // The order of the checks decides what is reported: a failure comes before a cancellation, and
    // a cancellation before the permission flag of the result.
    if (outcome.failure) {
        if (mentions_permission(*outcome.failure)) {
            throw CommandStop{EXIT_FAILED, kestrune::tr(QStringLiteral("error_permission_denied"))};
        }
        throw CommandStop{EXIT_FAILED, kestrune::tr(QStringLiteral("error_unexpected"),
                                                    {{QStringLiteral("error"), *outcome.failure}})};
    }
    // The watcher is asked as well, so that a Ctrl+C the result does not mark as cancelled still
    // ends the run instead of handing out a table.
    if (outcome.result.cancelled || run.interrupt.requested()) {
        throw CommandStop{EXIT_CANCELLED, QString()};
    }
    if (outcome.result.permission) {
        throw CommandStop{EXIT_FAILED, kestrune::tr(QStringLiteral("error_permission_denied"))};
    }
    return extracted_table(outcome.result);
}

MetadataTable read_csv_file(const Run& run, const QString& path,
                            const ExtractionPreferences& prefs) {
    // Builds the stop but leaves the throwing to the callers, so the points where the function
    // ends stay visible.
    const auto fail = [&](const QString& why) {
        return CommandStop{EXIT_FAILED, QStringLiteral("Could not read the CSV file %1:\n%2")
                                            .arg(QDir::toNativeSeparators(path), why)};
    };
    MetadataTable table;
    // Carries an error out of the background step; empty means that the file was opened and
    // parsed.
    QString failure;
    run_in_background([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            failure = file.errorString();
            return;
        }
        try {
            // Read exactly as ExifTool's own output: NFC, typed columns, dates re-formatted.
            table = parse_exiftool_csv_result(QString::fromUtf8(file.readAll()), {}, 0,
                                              date_pattern_for(prefs.date_format))
                        .data;
        } catch (const std::exception& error) {
            failure = workbook_failure_text(error);
        }
    });
    // Comes before the failure check, so after a Ctrl+C the run ends as interrupted even when the
    // reading failed too.
    stop_if_interrupted(run.interrupt);
    if (!failure.isEmpty()) {
        throw fail(failure);
    }
    // The count is tested first so that column 0 is not asked of a table without columns. The
    // comparison is case-sensitive, so "sourcefile" is refused.
    if (table.column_count() == 0 || table.column_name(0) != QLatin1String(SOURCE_FILE_COLUMN)) {
        throw fail(QStringLiteral("its first column is not SourceFile."));
    }
    return table;
}

// Callers pass std::current_exception() from inside their catch block; outside one that pointer
// would be null.
QString read_excel_message(const std::exception_ptr& failure, const QString& workbook_path) {
    return kestrune::tr(
        QStringLiteral("error_read_excel"),
        {{QStringLiteral("error"),
          failure_text(failure, QStringLiteral("Unknown failure."), workbook_path)}});
}

QJsonObject preferences_json(const ExtractionPreferences& prefs) {
    QJsonObject json;
    for (const PreferenceField& field : PREFERENCE_FIELDS) {
        const QString key = QLatin1String(field.key);
        // A field without a flag pointer is written as the date format, so a further preference
        // that is not a flag would need a branch of its own here, while a new flag in
        // PREFERENCE_FIELDS appears without any change.
        if (field.flag != nullptr) {
            json.insert(key, prefs.*field.flag);
        } else {
            json.insert(key, prefs.date_format);
        }
    }
    return json;
}

}  // namespace kestrune::cli
