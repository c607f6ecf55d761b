// The review and apply commands of kestrune-cli: the edited workbook compared with the files,
// and the reviewed changes written into them through ExifTool, verified and reported.
#include "cli/cli_review.h"

#include "apply/metadata_apply.h"
#include "translations/translations.h"
#include "workbook/excel_workbook.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryFile>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <unistd.h>
#endif

namespace kestrune::cli {

namespace {

// What a review found, and what a write needs of it.
struct Review {
    QStringList folders;
    RunPrefs prefs;
    ApplyPlan plan;
    QStringList failed_files;
};

const Translate& translate() {
    static const Translate lookup = [](const QString& key, const QVariantHash& values) {
        return kestrune::tr(key, values);
    };
    return lookup;
}

// The warning the window gives for a workbook held open by Excel or refused by the system,
// else error_read_excel.
QString workbook_read_message(const QString& path, const std::exception& error) {
    const QFileInfo info(path);
    if (workbook_looks_open_in_excel(path) || (info.exists() && !info.isReadable())) {
        return kestrune::tr(QStringLiteral("error_excel_open"));
    }
    return read_excel_message(error, path);
}

// The workbook's data sheet, read from the run's copy.
MetadataTable read_workbook_rows(const SourceWorkbook& workbook) {
    MetadataTable rows;
    try {
        run_in_background([&] { rows = read_data_sheet_dataframe(workbook.copy.path()); });
    } catch (const DuplicateHeadersError& error) {
        throw CommandStop{EXIT_FAILED, kestrune::tr(QStringLiteral("error_duplicate_headers"),
                                                    {{QStringLiteral("names"),
                                                      error.names().join(QStringLiteral(", "))}})};
    } catch (const std::exception& error) {
        throw CommandStop{EXIT_FAILED, workbook_read_message(workbook.path, error)};
    }
    return rows;
}

// The review as the window makes it: the workbook copied, the files read afresh with the
// workbook's settings, and the plan built from both.
Review make_review(const Run& run) {
    Review review;
    review.folders = source_folders(run);
    available_exiftool_path(run.arguments);
    const QString workbook_path = QFileInfo(run.arguments.workbook).absoluteFilePath();
    if (workbook_looks_open_in_excel(workbook_path)) {
        throw CommandStop{EXIT_FAILED, kestrune::tr(QStringLiteral("error_excel_open"))};
    }

    SourceWorkbook source;
    copy_source_workbook(run, workbook_path, source, [&](const std::exception& error) {
        return workbook_read_message(workbook_path, error);
    });
    review.prefs = resolve_workbook_prefs(run, source);
    const ExtractedTable live = extract_table(run, review.folders, *review.prefs.prefs);
    review.failed_files = live.failed_files;
    const MetadataTable rows = read_workbook_rows(source);
    stop_if_interrupted(run.interrupt);

    review.plan = build_apply_plan(rows, live.table, review.folders, rows.column_names(),
                                   date_pattern_for(review.prefs.prefs->date_format));
    return review;
}

QJsonObject plan_json(const ApplyPlan& plan) {
    QJsonObject reasons;
    for (const auto& [reason, count] : count_skip_reasons(plan)) {
        reasons.insert(reason, count);
    }
    return {
        {QStringLiteral("files"), plan.file_count()},
        {QStringLiteral("changes"), plan.change_count()},
        {QStringLiteral("tags"), QJsonArray::fromStringList(plan.distinct_change_tags())},
        {QStringLiteral("unchanged"), plan.unchanged_count},
        {QStringLiteral("skipped"), qsizetype(plan.skipped.size())},
        {QStringLiteral("skip_reasons"), reasons},
        {QStringLiteral("skipped_edit_tags"), QJsonArray::fromStringList(plan.skipped_edit_tags())},
        {QStringLiteral("ignored_columns"), QJsonArray::fromStringList(plan.ignored_columns)},
    };
}

QJsonObject review_json(const QString& command, const QString& status, int exit_code,
                        const Review& review) {
    return {
        {QStringLiteral("command"), command},
        {QStringLiteral("status"), status},
        {QStringLiteral("exit_code"), exit_code},
        {QStringLiteral("plan"), plan_json(review.plan)},
        {QStringLiteral("summary"),
         QJsonArray::fromStringList(format_apply_preview_lines(review.plan, translate()))},
        {QStringLiteral("failed_files"), QJsonArray::fromStringList(review.failed_files)},
        {QStringLiteral("prefs_source"), run_prefs_source_name(review.prefs.source)},
        {QStringLiteral("preferences"), preferences_json(*review.prefs.prefs)},
    };
}

void print_summary(const Run& run, const Review& review) {
    run.console.result(kestrune::tr(QStringLiteral("dialog_apply_preview_title")));
    for (const QString& line : format_apply_preview_lines(review.plan, translate())) {
        run.console.result(QStringLiteral("  ") + line);
    }
    if (!review.failed_files.isEmpty()) {
        run.console.note(
            QStringLiteral("ExifTool could not read %1 file(s):").arg(review.failed_files.size()));
        for (const QString& path : review.failed_files) {
            run.console.note(QStringLiteral("  ") + QDir::toNativeSeparators(path));
        }
    }
}

// Asks on the terminal; true for "y" or "yes". A Ctrl+C while waiting cancels the command.
bool confirmed(const Run& run, qsizetype file_count) {
    run.console.prompt(kestrune::tr(QStringLiteral("dialog_apply_confirm_title")) +
                       QStringLiteral(" ") +
                       kestrune::tr(QStringLiteral("dialog_apply_confirm_text"),
                                    {{QStringLiteral("count"), file_count}}) +
                       QStringLiteral(" [y/N] "));
#ifdef Q_OS_UNIX
    // Wait on the event loop rather than in a read, so that Ctrl+C is seen at once.
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QObject::connect(&run.interrupt, &InterruptWatcher::interrupted, &loop, &QEventLoop::quit);
    if (!run.interrupt.requested()) {
        loop.exec();
    }
    stop_if_interrupted(run.interrupt);
#endif
    char line[256];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return false;
    }
    const QString answer = QString::fromLocal8Bit(line).trimmed().toLower();
    return answer == u"y" || answer == u"yes";
}

// A new, empty, uniquely named file in the temporary folder, owned by `into`.
void create_apply_temp(const QString& suffix, TemporaryFile& into) {
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("kstn_apply_XXXXXXXX") + suffix));
    file.setAutoRemove(false);
    if (!file.open()) {
        throw CommandStop{EXIT_FAILED,
                          kestrune::tr(QStringLiteral("error_unexpected"),
                                       {{QStringLiteral("error"), file.errorString()}})};
    }
    into.reset(file.fileName());
}

}  // namespace

int run_review(const Run& run) {
    const Review review = make_review(run);
    const bool writes = review.plan.has_writes();
    print_summary(run, review);
    // A review only reports: it succeeds whether or not the plan writes anything; the JSON
    // status tells the two apart for scripts.
    run.console.json_result(review_json(
        QStringLiteral("review"),
        writes ? QStringLiteral("reviewed") : QStringLiteral("nothing_to_do"), EXIT_DONE, review));
    return EXIT_DONE;
}

int run_apply(const Run& run) {
    if (!run.arguments.yes && !Console::stdin_is_terminal()) {
        throw CommandStop{EXIT_USAGE, QStringLiteral("apply asks for confirmation on a terminal; "
                                                     "pass --yes to apply without asking")};
    }
    const Review review = make_review(run);
    print_summary(run, review);
    if (!review.plan.has_writes()) {
        run.console.json_result(review_json(
            QStringLiteral("apply"), QStringLiteral("nothing_to_do"), EXIT_NOTHING_TO_DO, review));
        return EXIT_NOTHING_TO_DO;
    }
    if (!run.arguments.yes && !confirmed(run, review.plan.file_count())) {
        throw CommandStop{EXIT_CANCELLED, QString()};
    }

    TemporaryFile csv_file;
    TemporaryFile arg_file;
    create_apply_temp(QStringLiteral(".csv"), csv_file);
    create_apply_temp(QStringLiteral(".txt"), arg_file);
    try {
        write_apply_csv(review.plan, csv_file.path());
        write_arg_file(apply_file_paths(review.plan), arg_file.path());
    } catch (const ApplyFileError& error) {
        throw CommandStop{EXIT_FAILED, kestrune::tr(QStringLiteral("error_unexpected"),
                                                    {{QStringLiteral("error"), error.message()}})};
    }

    const QString exiftool = available_exiftool_path(run.arguments);
    const ExtractionPreferences& prefs = *review.prefs.prefs;
    run.console.note(kestrune::tr(QStringLiteral("status_applying")));
    const ExifToolOutcome write = run_exiftool(
        build_apply_command(exiftool, csv_file.path(), arg_file.path(), apply_extra_flags(prefs)),
        std::nullopt, false, run.interrupt, run.console);
    if (write.failure) {
        const bool permission = write.failure->contains(QLatin1String("Permission denied")) ||
                                write.failure->contains(QLatin1String("Operation not permitted"));
        throw CommandStop{EXIT_FAILED,
                          permission ? kestrune::tr(QStringLiteral("error_permission_denied"))
                                     : kestrune::tr(QStringLiteral("error_unexpected"),
                                                    {{QStringLiteral("error"), *write.failure}})};
    }
    if (write.result.cancelled) {
        throw CommandStop{EXIT_CANCELLED,
                          QStringLiteral("Stopped. Files that ExifTool had already written keep "
                                         "their new values.")};
    }
    if (is_global_apply_permission_failure(write.result.returncode, write.result.stderr_text)) {
        throw CommandStop{EXIT_FAILED, kestrune::tr(QStringLiteral("error_permission_denied"))};
    }

    // ExifTool drops values a tag cannot take and still reports the file updated, so the
    // written files are read again with the review's settings.
    const ExifToolCommand verify = build_apply_verify_command(exiftool, arg_file.path(), prefs);
    const ExifToolOutcome reread =
        run_exiftool(verify.arguments, verify.date_pattern, true, run.interrupt, run.console);
    std::vector<MissingValue> missing;
    const bool verified = !reread.failure && !reread.result.cancelled && !reread.result.permission;
    if (verified) {
        missing = verify_applied_values(review.plan, reread.result.data, verify.date_pattern);
    }

    const ApplyOutcome outcome =
        summarize_apply_run(review.plan, write.result.stderr_text, missing);
    run.console.result(QString());
    run.console.result(kestrune::tr(QStringLiteral("dialog_apply_report_title")));
    run.console.result(format_apply_report_text(&outcome.written_plan, translate(), outcome.written,
                                                outcome.skipped, outcome.failed, outcome.failures,
                                                review.plan.file_count()));
    if (!verified) {
        run.console.note(
            QStringLiteral("The written values could not be read back for verification."));
    }
    const int exit_code =
        run.interrupt.requested() ? EXIT_CANCELLED : (outcome.failed > 0 ? EXIT_FAILED : EXIT_DONE);
    QJsonObject result = review_json(QStringLiteral("apply"),
                                     exit_code == EXIT_DONE     ? QStringLiteral("applied")
                                     : exit_code == EXIT_FAILED ? QStringLiteral("failed")
                                                                : QStringLiteral("cancelled"),
                                     exit_code, review);
    result.insert(QStringLiteral("written"), outcome.written);
    result.insert(QStringLiteral("skipped"), outcome.skipped);
    result.insert(QStringLiteral("failed"), outcome.failed);
    result.insert(QStringLiteral("failures"), QJsonArray::fromStringList(outcome.failures));
    result.insert(QStringLiteral("verified"), verified);
    run.console.json_result(result);
    return exit_code;
}

}  // namespace kestrune::cli
