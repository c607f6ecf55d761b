// The review and apply commands of kestrune-cli: the apply job's review and write, with the
// terminal's questions, progress bar, Ctrl+C and report around them.
#include "cli/cli_review.h"

#include "apply/metadata_apply.h"
#include "extraction/exiftool_command.h"
#include "translations/translations.h"
#include "workbook/excel_workbook.h"
#include "workbook/refusal_text.h"
#include "workflow/apply_job.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <algorithm>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <unistd.h>
#endif

namespace kestrune::cli {

namespace {

// What a review found, and what a write needs of it.
struct Review {
    // In a Review returned by make_review the optional inside is filled, because
    // resolve_workbook_prefs throws rather than return it empty; review_json dereferences it
    // without a check on that ground.
    RunPrefs prefs;
    ApplyReview job;
    const ApplyPlan& plan() const { return job.plan; }
};

// Built once and returned by reference, so callers can pass it on freely. The lambda asks
// kestrune::tr again for each key, so no language is fixed at the time it is built.
const Translate& translate() {
    static const Translate lookup = [](const QString& key, const QVariantHash& values) {
        return kestrune::tr(key, values);
    };
    return lookup;
}

// The warning the window gives for a workbook held open by Excel or refused by the system,
// else error_read_excel with the cause.
QString workbook_read_message(const QString& path, const QString& cause) {
    const QFileInfo info(path);
    // isReadable() is also false for a file that does not exist, so exists() is needed to keep a
    // missing workbook from being reported as open in Excel.
    if (workbook_looks_open_in_excel(path) || (info.exists() && !info.isReadable())) {
        return kestrune::tr(QStringLiteral("error_excel_open"));
    }
    return kestrune::tr(QStringLiteral("error_read_excel"), {{QStringLiteral("error"), cause}});
}

// Runs one step of the apply job on a thread of its own: its progress draws the bar, and
// Ctrl+C cancels it.
template <typename Result>
Result run_job_step(const Run& run, const std::function<Result(ApplyJob&)>& step) {
    // Progress reports cross to this thread through `receiver`; those still queued when the
    // step has ended go with it.
    QObject receiver;
    // The callback can run on the job's thread, so it does not touch the console itself: it posts
    // a queued call to `receiver`, which belongs to the calling thread. The percent is captured by
    // value because the call runs later.
    ApplyJob job([&receiver, &run](ApplyStage, int percent) {
        QMetaObject::invokeMethod(
            &receiver,
            [&run, percent] {
                run.console.progress(percent, kestrune::tr(QStringLiteral("processing_progress"),
                                                           {{QStringLiteral("percent"),
                                                             format_progress_percent(percent)}}));
            },
            Qt::QueuedConnection);
    });
    // With `receiver` as context the slot runs on the calling thread, so cancel() reaches the job
    // from outside while the step is busy on its own thread.
    const QMetaObject::Connection cancel = QObject::connect(
        &run.interrupt, &InterruptWatcher::interrupted, &receiver, [&job] { job.cancel(); });
    // Checked after connecting: a Ctrl+C from before the connection sends no further signal to it,
    // and with the two steps swapped one that fell between them would be lost.
    if (run.interrupt.requested()) {
        job.cancel();
    }
    // Created empty here and assigned on the other thread, so Result needs a default constructor,
    // and run_in_background must not return before the step has ended.
    Result result;
    run_in_background([&] { result = step(job); });
    // Locals are destroyed in reverse order, the job before `receiver`, so the connection is cut
    // by hand; otherwise it would outlast the job its lambda refers to.
    QObject::disconnect(cancel);
    run.console.end_progress();
    return result;
}

// The command's end for a step of the job that stopped.
CommandStop stop_for(const ApplyJobError& error, const QString& workbook_path,
                     const QString& cancelled_message = QString()) {
    switch (error.kind) {
    case ApplyJobFailure::cancelled:
        // The message stays empty for a review, which has written nothing, and run_cli then prints
        // no error line. The write step passes a text, because some files may have been changed by
        // then.
        return {EXIT_CANCELLED, cancelled_message};
    case ApplyJobFailure::permission_denied:
        return {EXIT_FAILED, kestrune::tr(QStringLiteral("error_permission_denied"))};
    case ApplyJobFailure::duplicate_headers:
        return {EXIT_FAILED,
                kestrune::tr(QStringLiteral("error_duplicate_headers"),
                             {{QStringLiteral("names"), error.names.join(QStringLiteral(", "))}})};
    case ApplyJobFailure::workbook_unreadable:
        return {EXIT_FAILED, workbook_read_message(workbook_path, error.detail)};
    // These kinds have no text of their own; the general message below carries error.detail, which
    // is the only hint at the cause.
    case ApplyJobFailure::exiftool_failed:
    case ApplyJobFailure::temporary_files:
        break;
    }
    return {EXIT_FAILED, kestrune::tr(QStringLiteral("error_unexpected"),
                                      {{QStringLiteral("error"), error.detail}})};
}

// The names go into the JSON under "list_state", so renaming one changes what scripts read.
QString list_state_name(ListStateRecord state) {
    switch (state) {
    case ListStateRecord::recorded:
        return QStringLiteral("recorded");
    case ListStateRecord::workbook_open:
        return QStringLiteral("workbook_open");
    case ListStateRecord::failed:
        return QStringLiteral("failed");
    case ListStateRecord::not_needed:
        break;
    }
    return QStringLiteral("not_needed");
}

// The review as the window makes it: the workbook copied, its settings chosen, then the apply
// job's review (the files read afresh, the plan built).
Review make_review(const Run& run) {
    Review review;
    ApplyReviewRequest request;
    // The folders, ExifTool and the open workbook are checked first, each with a CommandStop of
    // its own, so that a wrong argument ends the run before anything is copied or read.
    request.source_dirs = source_folders(run);
    request.exiftool_path = available_exiftool_path(run.arguments);
    const QString workbook_path = QFileInfo(run.arguments.workbook).absoluteFilePath();
    // Asked of the user's workbook and not of the copy, which has another path.
    if (workbook_looks_open_in_excel(workbook_path)) {
        throw CommandStop{EXIT_FAILED, kestrune::tr(QStringLiteral("error_excel_open"))};
    }

    // Has to stay in scope until the review step has returned: the request holds only the path of
    // the copy, while `source` holds the copy itself.
    SourceWorkbook source;
    // The handler replaces the default text of copy_source_workbook, so that a copy that fails can
    // still be put down to a workbook opened in Excel since the check above.
    copy_source_workbook(run, workbook_path, source, [&](const std::exception& error) {
        return workbook_read_message(workbook_path, workbook_failure_text(error, workbook_path));
    });
    review.prefs = resolve_workbook_prefs(run, source.copy.path(), source.path);
    request.workbook_copy = source.copy.path();
    request.workbook_path = workbook_path;
    request.prefs = *review.prefs.prefs;
    request.overwrite_newer = run.arguments.overwrite_newer;
    const ApplyReviewResult result =
        run_job_step<ApplyReviewResult>(run, [&](ApplyJob& job) { return job.review(request); });
    if (result.error) {
        throw stop_for(*result.error, workbook_path);
    }
    review.job = result.review;
    return review;
}

// Keeps to counts and fixed names rather than translated text, so a script reads the same keys in
// whatever language the run uses.
QJsonObject plan_json(const ApplyPlan& plan) {
    QJsonObject reasons;
    for (const auto& [reason, count] : count_skip_reasons(plan)) {
        reasons.insert(skip_reason_name(reason), count);
    }
    // Every column that is never written, with why, so a script can check a workbook it got.
    QJsonArray refused;
    for (const auto& [column, refusal] : plan.refused_columns) {
        refused.append(QJsonObject{{QStringLiteral("column"), column},
                                   {QStringLiteral("reason"), column_refusal_name(refusal)}});
    }
    QJsonArray values;
    for (const SkippedValue& value : plan.skipped_values) {
        values.append(
            QJsonObject{{QStringLiteral("file"), value.source_file},
                        {QStringLiteral("column"), value.tag},
                        {QStringLiteral("value"), value.value},
                        {QStringLiteral("reason"), value_skip_reason_name(value.reason)}});
    }
    // Edits held back because the file's value changed since the list was made.
    QJsonArray newer;
    // One entry per change and not per file: two files with three and one held-back changes give
    // four entries, with the file's path repeated in the first three.
    for (const FilePlan& file : plan.newer_files) {
        for (const TagChange& change : file.changes) {
            newer.append(QJsonObject{{QStringLiteral("file"), file.source_file},
                                     {QStringLiteral("column"), change.tag},
                                     {QStringLiteral("file_value"), change.old},
                                     {QStringLiteral("list_value"), change.written}});
        }
    }
    return {
        {QStringLiteral("stamps_recorded"), plan.stamps_recorded},
        {QStringLiteral("unstamped_rows"), plan.unstamped_rows},
        {QStringLiteral("newer_in_file"), newer},
        {QStringLiteral("overwritten_newer"), plan.overwritten_newer_count()},
        {QStringLiteral("files"), plan.file_count()},
        {QStringLiteral("changes"), plan.change_count()},
        {QStringLiteral("tags"), QJsonArray::fromStringList(plan.distinct_change_tags())},
        {QStringLiteral("unchanged"), plan.unchanged_count},
        {QStringLiteral("skipped"), qsizetype(plan.skipped.size())},
        {QStringLiteral("skip_reasons"), reasons},
        {QStringLiteral("skipped_edit_tags"), QJsonArray::fromStringList(plan.skipped_edit_tags())},
        {QStringLiteral("not_a_date"),
         qsizetype(std::count_if(plan.skipped_values.begin(), plan.skipped_values.end(),
                                 [](const SkippedValue& value) {
                                     // These values are counted out of the same list that fills
                                     // "refused_values": with three refused values, one of them
                                     // not a date, this gives 1 while the list has three entries.
                                     return value.reason == ValueSkipReason::not_a_date;
                                 }))},
        {QStringLiteral("ignored_columns"), QJsonArray::fromStringList(plan.ignored_columns)},
        {QStringLiteral("refused_columns"), refused},
        {QStringLiteral("refused_values"), values},
    };
}

// The part of the JSON that review and apply have in common; run_apply adds its outcome to the
// returned object. Status and exit code are passed in because the same plan can end differently in
// the two commands. "summary" holds translated lines, which change with the language, unlike the
// keys under "plan".
QJsonObject review_json(const QString& command, const QString& status, int exit_code,
                        const Review& review) {
    return {
        {QStringLiteral("command"), command},
        {QStringLiteral("status"), status},
        {QStringLiteral("exit_code"), exit_code},
        {QStringLiteral("plan"), plan_json(review.plan())},
        {QStringLiteral("summary"),
         QJsonArray::fromStringList(format_apply_preview_lines(review.plan(), translate()))},
        {QStringLiteral("failed_files"), QJsonArray::fromStringList(review.job.failed_files)},
        {QStringLiteral("prefs_source"), run_prefs_source_name(review.prefs.source)},
        {QStringLiteral("preferences"), preferences_json(*review.prefs.prefs)},
    };
}

// A file that ExifTool could not read does not end the run: it is listed after the summary as a
// note, and again in the JSON under "failed_files".
void print_summary(const Run& run, const Review& review) {
    run.console.result(kestrune::tr(QStringLiteral("dialog_apply_preview_title")));
    for (const QString& line : format_apply_preview_lines(review.plan(), translate())) {
        run.console.result(QStringLiteral("  ") + line);
    }
    const QStringList& failed_files = review.job.failed_files;
    if (!failed_files.isEmpty()) {
        run.console.note(
            QStringLiteral("ExifTool could not read %1 file(s):").arg(failed_files.size()));
        for (const QString& path : failed_files) {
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
    // The notifier fires for end of input as well as for typed text, so a closed stdin also ends
    // the wait; fgets then returns null, which counts as a no.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QObject::connect(&run.interrupt, &InterruptWatcher::interrupted, &loop, &QEventLoop::quit);
    // A Ctrl+C from before the connection above would not end the loop, so the wait is skipped
    // when one is already recorded.
    if (!run.interrupt.requested()) {
        loop.exec();
    }
    // Input and Ctrl+C both end the loop, and this call tells them apart. It has to leave the
    // function on an interrupt, or fgets below would go on waiting for a line.
    stop_if_interrupted(run.interrupt);
#endif
    // fgets takes at most 255 bytes of the line, which is ample for the answers accepted; the rest
    // of a longer line stays unread.
    char line[256];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return false;
    }
    // trimmed() drops the newline that fgets keeps, so "Y\n" becomes "y". Pressing Enter alone
    // gives an empty answer, which is a no, as the capital N in the prompt says.
    const QString answer = QString::fromLocal8Bit(line).trimmed().toLower();
    return answer == u"y" || answer == u"yes";
}

}  // namespace

int run_review(const Run& run) {
    const Review review = make_review(run);
    const bool writes = review.plan().has_writes();
    print_summary(run, review);
    // A review only reports: it succeeds whether or not the plan writes anything; the JSON
    // status tells the two apart for scripts.
    run.console.json_result(review_json(
        QStringLiteral("review"),
        writes ? QStringLiteral("reviewed") : QStringLiteral("nothing_to_do"), EXIT_DONE, review));
    return EXIT_DONE;
}

int run_apply(const Run& run) {
    // Asked before the review, so that a script that forgot --yes is told at once and not after
    // the files have been read.
    if (!run.arguments.yes && !Console::stdin_is_terminal()) {
        throw CommandStop{EXIT_USAGE, QStringLiteral("apply asks for confirmation on a terminal; "
                                                     "pass --yes to apply without asking")};
    }
    const Review review = make_review(run);
    print_summary(run, review);
    const ApplyPlan& plan = review.plan();
    // Settled before the question, so nobody is asked to confirm a plan without writes. The exit
    // code is EXIT_NOTHING_TO_DO here, while run_review returns EXIT_DONE for the same plan.
    if (!plan.has_writes()) {
        run.console.json_result(review_json(
            QStringLiteral("apply"), QStringLiteral("nothing_to_do"), EXIT_NOTHING_TO_DO, review));
        return EXIT_NOTHING_TO_DO;
    }
    // With --yes the question is not put at all. A no ends the command as cancelled with an empty
    // message, since nothing has gone wrong.
    if (!run.arguments.yes && !confirmed(run, plan.file_count())) {
        throw CommandStop{EXIT_CANCELLED, QString()};
    }

    run.console.note(kestrune::tr(QStringLiteral("status_applying")));
    // The write runs on an ApplyJob of its own, not the one that made the review, so review.job
    // has to carry what the write needs from it.
    const ApplyWriteResult written =
        run_job_step<ApplyWriteResult>(run, [&](ApplyJob& job) { return job.write(review.job); });
    if (written.error) {
        throw stop_for(*written.error, QFileInfo(run.arguments.workbook).absoluteFilePath(),
                       QStringLiteral("Stopped. Files that ExifTool had already written keep "
                                      "their new values."));
    }

    // No error here means that the step ran to its end, not that each file was written: failures
    // of single files are counted in the outcome.
    const ApplyOutcome& outcome = written.outcome;
    run.console.result(QString());
    run.console.result(kestrune::tr(QStringLiteral("dialog_apply_report_title")));
    run.console.result(format_apply_outcome_text(outcome, translate(), plan.file_count()));
    // A failed read-back leaves the exit code alone; it shows in this note and as "verified" false
    // in the JSON.
    if (!outcome.verified) {
        run.console.note(
            QStringLiteral("The written values could not be read back for verification."));
    }
    // The files are written either way: a list that could not record it is only told.
    if (written.list_state == ListStateRecord::workbook_open) {
        run.console.note(kestrune::tr(QStringLiteral("dialog_apply_report_state_open")));
    } else if (written.list_state == ListStateRecord::failed) {
        run.console.note(kestrune::tr(QStringLiteral("dialog_apply_report_state_failed"),
                                      {{QStringLiteral("error"), written.list_state_detail}}));
    }
    // An interrupt outranks failures: after a Ctrl+C with two failed files the code is
    // EXIT_CANCELLED, while the JSON still gives "failed" as 2. A partly written file counts as a
    // failure, a skipped one does not.
    const int exit_code =
        run.interrupt.requested()
            ? EXIT_CANCELLED
            : (outcome.failed > 0 || outcome.partly_written > 0 ? EXIT_FAILED : EXIT_DONE);
    // The status is derived from exit_code, which has one of three values here, so the two cannot
    // disagree.
    QJsonObject result = review_json(QStringLiteral("apply"),
                                     exit_code == EXIT_DONE     ? QStringLiteral("applied")
                                     : exit_code == EXIT_FAILED ? QStringLiteral("failed")
                                                                : QStringLiteral("cancelled"),
                                     exit_code, review);
    // These keys tell what the write did. The plan's own numbers, a "skipped" among them, sit one
    // level down under "plan" and are not replaced.
    result.insert(QStringLiteral("written"), outcome.written);
    result.insert(QStringLiteral("skipped"), outcome.skipped);
    result.insert(QStringLiteral("failed"), outcome.failed);
    result.insert(QStringLiteral("partly_written"), outcome.partly_written);
    result.insert(QStringLiteral("failures"), QJsonArray::fromStringList(outcome.failures));
    result.insert(QStringLiteral("verified"), outcome.verified);
    result.insert(QStringLiteral("list_state"), list_state_name(written.list_state));
    run.console.json_result(result);
    return exit_code;
}

}  // namespace kestrune::cli
