// The export and append commands of kestrune-cli: a new list, or new files added to a workbook.
#include "cli/cli_export.h"

#include "base/app_constants.h"
#include "translations/translations.h"
#include "workflow/photographer_templates.h"
#include "workbook/excel_workbook.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace kestrune::cli {

namespace {

// Where a save goes, in which mode, and the user's workbook it reads (none for a new list).
struct SaveTarget {
    QString path;  // absolute
    QString mode;  // "new", "append" or "template"
    const SourceWorkbook* source = nullptr;
};

QString save_failure_message(const std::exception& error, const QString& workbook_path) {
    if (dynamic_cast<const NoCommonColumnsError*>(&error) != nullptr) {
        return kestrune::tr(QStringLiteral("error_no_common_columns"));
    }
    if (dynamic_cast<const SettingsSheetConflictError*>(&error) != nullptr) {
        return kestrune::tr(QStringLiteral("error_settings_sheet_conflict"));
    }
    if (dynamic_cast<const DestinationChangedError*>(&error) != nullptr) {
        return kestrune::tr(QStringLiteral("error_workbook_changed_on_disk"));
    }
    if (const auto* read_only = dynamic_cast<const ReadOnlyWorkbookError*>(&error)) {
        return kestrune::tr(QStringLiteral("error_workbook_read_only"),
                            {{QStringLiteral("name"), QFileInfo(read_only->path()).fileName()}});
    }
    if (const auto* damaged = dynamic_cast<const DamagedWorkbookError*>(&error)) {
        return kestrune::tr(QStringLiteral("error_workbook_damaged"),
                            {{QStringLiteral("name"), QFileInfo(damaged->path()).fileName()}});
    }
    if (const auto* full = dynamic_cast<const DiskFullError*>(&error)) {
        return kestrune::tr(QStringLiteral("error_disk_full"),
                            {{QStringLiteral("folder"), QDir::toNativeSeparators(full->folder())}});
    }
    return kestrune::tr(QStringLiteral("error_save_excel"),
                        {{QStringLiteral("error"), error_text(error, workbook_path)}});
}

// Builds the workbook in a staging file and moves it over the destination, as the window's
// save does. The destination of an update must still be as it was when the run copied it.
SaveResult save_and_install(const Run& run, const MetadataTable& table,
                            const ExtractionPreferences& prefs, const SaveTarget& target) {
    const QString version = QString::fromLatin1(VERSION_NUMBER);
    SaveResult result;
    try {
        run_in_background([&] {
            result = target.source == nullptr
                         ? export_new_workbook(target.path, table, prefs, version, false)
                         : export_existing_workbook(target.source->copy.path(), target.path, table,
                                                    target.mode, prefs, version, false,
                                                    target.source->path);
        });
    } catch (const std::exception& error) {
        throw CommandStop{EXIT_FAILED, save_failure_message(
                                           error, target.source ? target.source->path : QString())};
    }
    TemporaryFile staged(result.staging_path);
    stop_if_interrupted(run.interrupt);
    if (staged.path().isEmpty()) {
        return result;  // an update that found nothing new: nothing was written
    }
    try {
        run_in_background([&] {
            if (target.source != nullptr && target.path == target.source->path) {
                replace_destination_if_unchanged(staged.path(), target.path, target.source->seen);
            } else {
                replace_destination(staged.path(), target.path);
            }
        });
    } catch (const std::exception& error) {
        throw CommandStop{EXIT_FAILED, save_failure_message(error, QString())};
    }
    staged.release();
    result.staging_path.clear();
    return result;
}

QJsonArray json_strings(const QStringList& texts) {
    return QJsonArray::fromStringList(texts);
}

// Prints the outcome of a save and gives the exit code: 3 when nothing was written.
int report_save(const Run& run, const QString& command, const SaveResult& result,
                const RunPrefs& prefs, const QStringList& failed_files) {
    const bool nothing_new = result.rows_written == 0 && !result.wrote_file;
    const int exit_code = nothing_new ? EXIT_NOTHING_TO_DO : EXIT_DONE;
    if (nothing_new) {
        run.console.result(kestrune::tr(QStringLiteral("info_no_new_rows")));
    } else {
        run.console.result(kestrune::tr(QStringLiteral("dialog_export_saved_title")) +
                           QStringLiteral(": ") + QDir::toNativeSeparators(result.path));
        run.console.result(
            QStringLiteral("%1 row(s) written, %2 column(s) added, %3 duplicate(s) skipped.")
                .arg(result.rows_written)
                .arg(result.columns_added.size())
                .arg(result.duplicates_skipped));
    }
    if (!failed_files.isEmpty()) {
        run.console.note(
            QStringLiteral("ExifTool could not process %1 file(s); each is listed with an Error:")
                .arg(failed_files.size()));
        for (const QString& path : failed_files) {
            run.console.note(QStringLiteral("  ") + QDir::toNativeSeparators(path));
        }
    }
    if (!result.ignored_columns.isEmpty()) {
        run.console.note(QStringLiteral("%1 column(s) of the metadata are not in the template "
                                        "and were left out.")
                             .arg(result.ignored_columns.size()));
    }
    if (result.oversized_values_skipped > 0) {
        run.console.note(QStringLiteral("%1 value(s) longer than a cell can hold were left empty.")
                             .arg(result.oversized_values_skipped));
    }
    run.console.json_result({
        {QStringLiteral("command"), command},
        {QStringLiteral("status"),
         nothing_new ? QStringLiteral("nothing_to_do") : QStringLiteral("saved")},
        {QStringLiteral("exit_code"), exit_code},
        {QStringLiteral("path"), result.path},
        {QStringLiteral("rows_written"), result.rows_written},
        {QStringLiteral("columns_added"), json_strings(result.columns_added)},
        {QStringLiteral("duplicates_skipped"), result.duplicates_skipped},
        {QStringLiteral("ignored_columns"), json_strings(result.ignored_columns)},
        {QStringLiteral("wrote_file"), result.wrote_file},
        {QStringLiteral("oversized_values_skipped"), result.oversized_values_skipped},
        {QStringLiteral("failed_files"), json_strings(failed_files)},
        {QStringLiteral("prefs_source"), run_prefs_source_name(prefs.source)},
        {QStringLiteral("preferences"), preferences_json(*prefs.prefs)},
    });
    return exit_code;
}

// The table of the run: the CSV given with --from-csv, else ExifTool over the folders.
ExtractedTable run_table(const Run& run, const QStringList& folders,
                         const ExtractionPreferences& prefs) {
    if (run.arguments.from_csv.isEmpty()) {
        return extract_table(run, folders, prefs);
    }
    ExtractedTable extracted{read_csv_file(run, run.arguments.from_csv, prefs), {}};
    // A CSV made with other settings than the ones this run stores would make the next
    // append read different columns.
    const std::optional<bool> grouped =
        infer_group_names_from_columns(extracted.table.column_names());
    if (grouped && *grouped != prefs.show_group_names) {
        run.console.note(
            QStringLiteral("The CSV's column names look written with group names %1, "
                           "but this run stores group names %2 in the workbook.")
                .arg(*grouped ? QStringLiteral("on") : QStringLiteral("off"),
                     prefs.show_group_names ? QStringLiteral("on") : QStringLiteral("off")));
    }
    return extracted;
}

QString absolute_path(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace

int run_export(const Run& run) {
    const Arguments& arguments = run.arguments;
    const QStringList folders = source_folders(run);
    if (arguments.from_csv.isEmpty()) {
        available_exiftool_path(arguments);
    }

    QString template_path;
    if (is_bundled_scope(arguments.scope)) {
        const std::optional<QString> bundled = bundled_template_path(arguments.scope);
        if (!bundled) {
            throw CommandStop{EXIT_FAILED,
                              kestrune::tr(QStringLiteral("error_bundled_template_missing"))};
        }
        template_path = *bundled;
    } else if (!arguments.template_path.isEmpty()) {
        template_path = arguments.template_path;
    }

    SourceWorkbook source;
    RunPrefs prefs = application_run_prefs(run);
    if (!template_path.isEmpty()) {
        copy_source_workbook(run, template_path, source);
        prefs = resolve_workbook_prefs(run, source);
    }
    const ExtractedTable extracted = run_table(run, folders, *prefs.prefs);
    stop_if_interrupted(run.interrupt);

    SaveTarget target{absolute_path(arguments.output), QStringLiteral("new"), nullptr};
    if (!template_path.isEmpty()) {
        target.mode = QStringLiteral("template");
        target.source = &source;
    }
    const SaveResult result = save_and_install(run, extracted.table, *prefs.prefs, target);
    return report_save(run, QStringLiteral("export"), result, prefs, extracted.failed_files);
}

int run_append(const Run& run) {
    const Arguments& arguments = run.arguments;
    const QStringList folders = source_folders(run);
    if (arguments.from_csv.isEmpty()) {
        available_exiftool_path(arguments);
    }

    SourceWorkbook source;
    copy_source_workbook(run, arguments.workbook, source);
    const RunPrefs prefs = resolve_workbook_prefs(run, source);
    const ExtractedTable extracted = run_table(run, folders, *prefs.prefs);
    stop_if_interrupted(run.interrupt);

    const QString destination =
        arguments.output.isEmpty() ? source.path : absolute_path(arguments.output);
    const SaveTarget target{destination, QStringLiteral("append"), &source};
    const SaveResult result = save_and_install(run, extracted.table, *prefs.prefs, target);
    return report_save(run, QStringLiteral("append"), result, prefs, extracted.failed_files);
}

}  // namespace kestrune::cli
