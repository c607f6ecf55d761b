// The export and append commands of kestrune-cli: a new list, or new files added to a workbook.
#include "cli/cli_export.h"

#include "base/app_constants.h"
#include "translations/translations.h"
#include "workbook/file_install.h"
#include "workbook/save_failure.h"
#include "workflow/export_job.h"
#include "workflow/photographer_templates.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace kestrune::cli {

namespace {

// Carries out the two commands that write a workbook. run_export and run_append check their
// sources, turn the arguments into an ExportRequest with absolute paths, and pass it to
// run_export_command. That function supplies the job with callbacks for background work,
// interruption, preferences and the table, then runs it. A failure leaves as a CommandStop with an
// exit code and a message; a success goes to report_save, which prints the outcome for people and
// for scripts and returns the exit code.
QJsonArray json_strings(const QStringList& texts) {
    return QJsonArray::fromStringList(texts);
}

// Prints the outcome of a save and gives the exit code: 3 when nothing was written.
int report_save(const Run& run, const QString& command, const SaveResult& result,
                const RunPrefs& prefs, const QStringList& failed_files) {
    const bool nothing_new = found_nothing_new(result);
    // Files that ExifTool could not process do not change the code: they are reported below, and a
    // saved list still ends with 0.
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
    // Called in every case, as the console prints it only with --json, when the result lines above
    // are silent in turn. The notes go to standard error and do not mix with it.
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
    // The second member, the list of failed files, is empty: no extraction runs here that could
    // fail for single files.
    ExtractedTable extracted{read_csv_file(run, run.arguments.from_csv, prefs), {}};
    // A CSV made with other settings than the ones this run stores would make the next
    // append read different columns.
    const std::optional<bool> grouped =
        infer_group_names_from_columns(extracted.table.column_names());
    // Without a clear answer from the column names there is no remark. A mismatch is only
    // reported, and the table is used as it was read.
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
    // Resolved against the current directory, with "." and ".." removed as text: in /data,
    // "out/../list.xlsx" becomes /data/list.xlsx. The file need not exist yet, which matters for
    // an output path.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The message a command stops with when a step of the export job failed.
QString export_failure_message(const ExportFailure& failure, const QString& workbook_path) {
    // The copy step reads the user's workbook, so its failure is worded as a reading error. A
    // failed save is described together with the workbook's path, the other steps without it. The
    // steps are listed without a default, so that a compiler which checks enum switches can point
    // out a new one.
    switch (failure.step) {
    case ExportStep::copy:
        return read_excel_message(failure.cause);
    case ExportStep::save:
        return save_failure_message(describe_save_failure(failure.cause, workbook_path));
    case ExportStep::choose_prefs:
    case ExportStep::extract:
    case ExportStep::choose_destination:
    case ExportStep::install:
    case ExportStep::done:
        break;
    }
    return save_failure_message(describe_save_failure(failure.cause));
}

// Runs the export job with the terminal's ports: blocking work on a joined thread while the
// event loop runs, the question answered by --prefs, the table from ExifTool or --from-csv.
int run_export_command(const Run& run, const QString& command, const ExportRequest& request,
                       const QStringList& folders) {
    if (!request.workbook.isEmpty()) {
        // A FIFO would hold the terminal until someone writes to it.
        try {
            refuse_non_file(request.workbook);
        } catch (const std::exception&) {
            // Turned into a CommandStop, the same way out as a failure of the job itself.
            // current_exception has to be called inside the handler, where the exception is still
            // active.
            throw CommandStop{EXIT_FAILED, read_excel_message(std::current_exception())};
        }
    }
    // The lambdas below hold references to this function's parameters, so the ports must not be
    // used after it returns.
    ExportPorts ports;
    ports.run_blocking = run_in_background;
    ports.check_stop = [&run] { stop_if_interrupted(run.interrupt); };
    ports.choose_prefs = [&](const QString& workbook_copy) -> std::optional<RunPrefs> {
        // An empty path means the job has no workbook whose settings could count, so the
        // application's are used. Otherwise the preferences are worked out from the copy, with the
        // original path passed along.
        if (workbook_copy.isEmpty()) {
            return application_run_prefs(run);
        }
        return resolve_workbook_prefs(run, workbook_copy, request.workbook);
    };
    ports.extract = [&](const ExtractionPreferences& prefs) {
        return run_table(run, folders, prefs);
    };
    const ExportOutcome outcome = run_export_job(request, ports);
    // Has to come before the report, which dereferences the preferences of the outcome.
    if (outcome.failure) {
        throw CommandStop{EXIT_FAILED, export_failure_message(*outcome.failure, request.workbook)};
    }
    return report_save(run, command, outcome.result, outcome.prefs, outcome.failed_files);
}

}  // namespace

int run_export(const Run& run) {
    const Arguments& arguments = run.arguments;
    const QStringList folders = source_folders(run);
    // The returned path is dropped; the call is made here to look for ExifTool before the job
    // starts. With --from-csv the table is read from the CSV, so the step is left out.
    if (arguments.from_csv.isEmpty()) {
        available_exiftool_path(arguments);
    }

    QString template_path;
    // A built-in scope and the user's own template both end up as a template path. The parser
    // refuses the two together, so the order of the branches hides nothing. With neither, the path
    // stays empty and a plain new list is written.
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

    // The members are the mode, the destination and the workbook to start from. A new list has no
    // such workbook, and the empty string makes run_export_command skip its check of that file.
    ExportRequest request{SaveMode::new_list, absolute_path(arguments.output), QString()};
    if (!template_path.isEmpty()) {
        request.mode = SaveMode::template_;
        request.workbook = absolute_path(template_path);
    }
    return run_export_command(run, QStringLiteral("export"), request, folders);
}

int run_append(const Run& run) {
    const Arguments& arguments = run.arguments;
    const QStringList folders = source_folders(run);
    if (arguments.from_csv.isEmpty()) {
        available_exiftool_path(arguments);
    }

    const QString workbook = absolute_path(arguments.workbook);
    // Without -o the destination equals the workbook, which is then saved in place; with it the
    // result goes to the other path.
    const QString destination =
        arguments.output.isEmpty() ? workbook : absolute_path(arguments.output);
    return run_export_command(run, QStringLiteral("append"),
                              ExportRequest{SaveMode::append, destination, workbook}, folders);
}

}  // namespace kestrune::cli
