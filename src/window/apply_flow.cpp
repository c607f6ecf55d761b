// The main window's write-back: review, confirmation, write, verification and report, each
// ExifTool run of the apply job on a thread of the window's own.
#include "apply/metadata_apply.h"
#include "dialogs/apply_report_dialog.h"
#include "extraction/exiftool_runtime.h"
#include "translations/translations.h"
#include "window/file_read_app.h"
#include "workbook/refusal_text.h"

#include <QFileInfo>
#include <QThread>

namespace kestrune {

namespace {

// Shorthand for texts without placeholders. A text that needs values calls kestrune::tr with a
// hash instead.
QString t(const char* key) {
    return kestrune::tr(QString::fromLatin1(key));
}

// The format functions take the lookup as an argument. It is a function-local static, built on the
// first call, so the returned reference stays valid for as long as the program runs.
const Translate& translate() {
    static const Translate lookup = [](const QString& key, const QVariantHash& values) {
        return kestrune::tr(key, values);
    };
    return lookup;
}

}  // namespace

// ---- Review ----

void FileReadApp::start_apply_review() {
    if (_is_processing) {
        return;
    }
    if (source_dirs.isEmpty()) {
        dialogs().show_message(this, MessageKind::information, t("dialog_title_warning"),
                               t("error_no_sources"));
        return;
    }
    if (target_excel.isEmpty()) {
        dialogs().show_message(this, MessageKind::information, t("dialog_title_warning"),
                               t("error_no_target"));
        return;
    }
    // Excel keeps unsaved edits to itself: a review now would compare with an older file.
    if (workbook_looks_open_in_excel(target_excel)) {
        dialogs().show_message(this, MessageKind::warning, t("dialog_title_warning"),
                               t("error_excel_open"));
        return;
    }
    // The token names this run. _run_apply_step captures it, and progress or results posted under
    // an older token are dropped, so it must be raised before the job starts.
    ++_run_token;
    // The earlier plan goes before the new comparison begins. If this review fails or is
    // cancelled, start_apply_write finds no plan and asks for a review instead of writing an
    // outdated one.
    _apply_plan.reset();
    _apply_review_pending = true;
    _is_processing = true;
    _cancel_requested = false;
    _save_abandoned = false;
    _save_phase = SavePhase::reviewing;
    _extract_percent.reset();
    _refresh_selection_labels();
    _cleanup_save_temps();
    // The callback may run after target_excel has changed. This copy keeps a failure message tied
    // to the workbook that was really being copied.
    const QString workbook = target_excel;
    _copy_workbook_for_run(
        workbook, [this, workbook](const PathIoOutcome& outcome, const WorkbookCopy& made) {
            if (outcome.ok()) {
                // Recorded before the cancel test, so that the cleanup on the cancelled path runs
                // with the new copy already known to the window.
                _save_source_copy = made.copy;
            }
            // This test stands before the one for failure. A run that was cancelled, or whose
            // phase has moved on, therefore ends without a message even if the copying failed too.
            if (_cancel_requested || _save_phase != SavePhase::reviewing) {
                _cleanup_save_temps();
                return;
            }
            if (!outcome.ok()) {
                _cleanup_save_temps();
                _set_idle_after_extract();
                _show_apply_workbook_failure(workbook, outcome.error_text());
                return;
            }
            _start_apply_review_job();
        });
}

// Second half of the review's start, reached once the workbook copy exists. It settles the
// preferences and the ExifTool path on the interface thread, packs them into a request and hands
// that to a worker through _run_apply_step.
void FileReadApp::_start_apply_review_job() {
    const auto [prefs, source] = resolve_run_prefs(_save_source_copy);
    if (!prefs) {
        _cleanup_save_temps();
        _set_idle_after_extract();
        return;
    }
    const QString exiftool = _apply_exiftool_path();
    if (!_exiftool_ready_for_run(exiftool)) {
        return;
    }
    // The write uses the value formats the review compared in.
    run_prefs = prefs;
    // The request holds everything the review is given and is captured by value, so the worker
    // does not read window members that the interface thread may change meanwhile.
    ApplyReviewRequest request;
    request.exiftool_path = exiftool;
    request.source_dirs = source_dirs;
    request.workbook_copy = _save_source_copy;
    request.prefs = *prefs;
    // The step has two halves: its body runs on the worker thread, and the closure it returns runs
    // later on the interface thread, where dialogs and window state may be touched. The result
    // travels inside that closure by value.
    _run_apply_step([this, request](ApplyJob& job) -> std::function<void()> {
        const ApplyReviewResult result = job.review(request);
        return [this, result] { _finish_apply_review(result); };
    });
}

// Runs on the interface thread when the review has ended. Each failure kind returns from the
// switch, so a plan is held only after a review without an error. A cancelled review shows no
// message here.
void FileReadApp::_finish_apply_review(const ApplyReviewResult& result) {
    _apply_job.reset();
    _cleanup_save_temps();
    if (result.error) {
        const ApplyJobError& error = *result.error;
        switch (error.kind) {
        case ApplyJobFailure::cancelled:
            _set_idle_after_extract();
            return;
        case ApplyJobFailure::permission_denied:
            _set_idle_after_extract();
            show_warning_and_exit(t("error_permission_denied"));
            return;
        case ApplyJobFailure::duplicate_headers:
            _set_idle_after_extract();
            dialogs().show_message(
                this, MessageKind::warning, t("dialog_title_warning"),
                kestrune::tr(QStringLiteral("error_duplicate_headers"),
                             {{QStringLiteral("names"), error.names.join(QStringLiteral(", "))}}));
            return;
        case ApplyJobFailure::workbook_unreadable:
            _set_idle_after_extract();
            _show_apply_workbook_failure(target_excel, error.detail);
            return;
        case ApplyJobFailure::exiftool_failed:
        case ApplyJobFailure::temporary_files:
            _on_extract_failed(error.detail);
            return;
        }
    }
    // The plan goes into the member before the preview opens, because the answer to overwrite
    // edits the held plan and start_apply_write later reads it from there.
    _apply_plan = result.review.plan;
    _set_idle_after_extract();
    _show_apply_preview(*_apply_plan);
}

// Both callers pass the held plan itself, so `plan` and `*_apply_plan` are one object and adopting
// newer values changes both. The first summary is formatted before the question and describes the
// plan as it stood then.
void FileReadApp::_show_apply_preview(const ApplyPlan& plan) {
    const QString summary = format_apply_preview_lines(plan, translate()).join(u'\n');
    if (plan.newer_files.empty()) {
        dialogs().show_message(this, MessageKind::information, t("dialog_apply_preview_title"),
                               summary);
        return;
    }
    // Values changed in the files since the list was made stay unless the user says so; the
    // safe answer comes first and is what Escape gives.
    const int answer =
        dialogs().ask(this, Question{t("dialog_apply_preview_title"),
                                     summary,
                                     {t("button_keep_newer"), t("button_overwrite_newer")},
                                     false});
    // Answer 1 is the second button, overwrite; with another answer the plan stays as it was
    // reviewed. The plan is tested again in case it was reset while the question was open. The
    // summary is then formatted anew, since the first one no longer matches.
    if (answer == 1 && _apply_plan) {
        adopt_newer_values(*_apply_plan);
        _refresh_selection_labels();
        dialogs().show_message(this, MessageKind::information, t("dialog_apply_preview_title"),
                               format_apply_preview_lines(*_apply_plan, translate()).join(u'\n'));
    }
}

void FileReadApp::_show_apply_workbook_failure(const QString& workbook, const QString& cause) {
    const QFileInfo info(workbook);
    // A file that exists but cannot be read gets the same message as one open in Excel. A missing
    // file that does not look open falls through to the general read error with its cause.
    if (workbook_looks_open_in_excel(workbook) || (info.exists() && !info.isReadable())) {
        dialogs().show_message(this, MessageKind::warning, t("dialog_title_warning"),
                               t("error_excel_open"));
        return;
    }
    dialogs().show_message(
        this, MessageKind::critical, t("dialog_title_error"),
        kestrune::tr(QStringLiteral("error_read_excel"), {{QStringLiteral("error"), cause}}));
}

// ---- Write ----

void FileReadApp::start_apply_write() {
    if (_is_processing) {
        return;
    }
    if (!_apply_plan) {
        dialogs().show_message(this, MessageKind::information, t("dialog_apply_preview_title"),
                               t("dialog_apply_need_review"));
        return;
    }
    // With nothing to write, the preview is shown again, which can offer to overwrite newer
    // values. The method returns whatever the answer, so a plan that gains writes this way needs a
    // second start.
    if (!_apply_plan->has_writes()) {
        _show_apply_preview(*_apply_plan);
        return;
    }
    // Declining here, or a missing ExifTool below, returns before the run state changes. Nothing
    // has to be undone and the plan stays held.
    if (!dialogs().confirm(
            this, t("dialog_apply_confirm_title"),
            kestrune::tr(QStringLiteral("dialog_apply_confirm_text"),
                         {{QStringLiteral("count"),
                           QVariant::fromValue(qlonglong(_apply_plan->file_count()))}}))) {
        return;
    }
    const QString exiftool = _apply_exiftool_path();
    if (!is_available(exiftool)) {
        dialogs().show_message(this, MessageKind::critical, t("dialog_title_exiftool_error"),
                               kestrune::tr(QStringLiteral("error_exiftool_not_found"),
                                            {{QStringLiteral("path"), exiftool}}));
        return;
    }
    // The worker gets its own copy of the plan. The held one remains in the window for another
    // attempt if the write fails.
    ApplyReview review;
    review.exiftool_path = exiftool;
    review.source_dirs = source_dirs;
    // The review stored its preferences in run_prefs; the current ones serve only when that is
    // empty.
    review.prefs = run_prefs.value_or(get_current_extraction_prefs());
    review.plan = *_apply_plan;
    // The workbook records what the files hold after the write.
    review.workbook_path = QFileInfo(target_excel).absoluteFilePath();

    // A new token also makes progress messages still queued from the review stale.
    ++_run_token;
    _is_processing = true;
    _cancel_requested = false;
    _save_phase = SavePhase::applying;
    _extract_percent.reset();
    _refresh_selection_labels();
    _run_apply_step([this, review](ApplyJob& job) -> std::function<void()> {
        const ApplyWriteResult result = job.write(review);
        return [this, result] { _on_apply_finished(result); };
    });
}

// Ends the write on the interface thread. A failure keeps the plan, while a completed write uses
// it up and leads to the report, even when single files failed.
void FileReadApp::_on_apply_finished(const ApplyWriteResult& result) {
    _apply_job.reset();
    if (result.error) {
        // The plan stays held: the user may write it again once the cause is gone.
        const ApplyJobError& error = *result.error;
        switch (error.kind) {
        case ApplyJobFailure::cancelled:
            _set_idle_after_extract();
            return;
        case ApplyJobFailure::permission_denied:
            _set_idle_after_extract();
            show_warning_and_exit(t("error_permission_denied"));
            return;
        case ApplyJobFailure::exiftool_failed:
            _on_extract_failed(error.detail);
            return;
        // The review has separate messages for an unreadable workbook and for duplicate headers.
        // After a write they share the general error text with the temporary file failures.
        case ApplyJobFailure::temporary_files:
        case ApplyJobFailure::workbook_unreadable:
        case ApplyJobFailure::duplicate_headers:
            _set_idle_after_extract();
            dialogs().show_message(this, MessageKind::critical, t("dialog_title_error"),
                                   kestrune::tr(QStringLiteral("error_unexpected"),
                                                {{QStringLiteral("error"), error.detail}}));
            return;
        }
    }
    // The count must be read before the plan is dropped in the next step. Once it is dropped,
    // another write needs a new review.
    const qsizetype planned = _apply_plan ? _apply_plan->file_count() : 0;
    _apply_plan.reset();
    _set_idle_after_extract();
    _show_apply_report(result.outcome, planned, result);
}

// Builds a short summary and a full text side by side. Each note about verification or the list is
// added to both, so that neither reads better than the result was.
void FileReadApp::_show_apply_report(const ApplyOutcome& outcome, qsizetype planned_files,
                                     const ApplyWriteResult& result) {
    QString summary =
        kestrune::tr(QStringLiteral("dialog_apply_report_text"),
                     {{QStringLiteral("written"), QVariant::fromValue(qlonglong(outcome.written))},
                      {QStringLiteral("skipped"), QVariant::fromValue(qlonglong(outcome.skipped))},
                      {QStringLiteral("failed"), QVariant::fromValue(qlonglong(outcome.failed))}});
    if (outcome.partly_written > 0) {
        summary += u'\n' + kestrune::tr(QStringLiteral("dialog_apply_report_partial"),
                                        {{QStringLiteral("count"),
                                          QVariant::fromValue(qlonglong(outcome.partly_written))}});
    }
    QString full_text = format_apply_outcome_text(outcome, translate(), planned_files);
    if (!outcome.verified) {
        // Without the read-back the counts rest on ExifTool's word alone; say so.
        summary += QStringLiteral("\n\n") + t("dialog_apply_report_unverified");
        full_text += QStringLiteral("\n\n") + t("dialog_apply_report_unverified");
    }
    // The files are written either way; a list that could not record it is told, not failed.
    QString list_state;
    if (result.list_state == ListStateRecord::workbook_open) {
        list_state = t("dialog_apply_report_state_open");
    } else if (result.list_state == ListStateRecord::failed) {
        list_state = kestrune::tr(QStringLiteral("dialog_apply_report_state_failed"),
                                  {{QStringLiteral("error"), result.list_state_detail}});
    }
    // Other list states leave the text empty and add nothing to the report.
    if (!list_state.isEmpty()) {
        summary += QStringLiteral("\n\n") + list_state;
        full_text += QStringLiteral("\n\n") + list_state;
    }
    // The changes that arrived, also those of a file where another change was refused.
    const QString detail = format_apply_report_detail(outcome.written_plan, translate()).text;
    ApplyReportDialog report(this, t("dialog_apply_report_title"), summary, detail, full_text,
                             outcome.failures.join(u'\n'));
    dialogs().run_dialog(report);
}

// ---- The job's steps off the interface thread ----

QString FileReadApp::_apply_exiftool_path() const {
    return apply_exiftool_for_testing.isEmpty() ? bundled_exiftool_path()
                                                : apply_exiftool_for_testing;
}

void FileReadApp::_on_apply_job_progress(ApplyStage stage, int percent) {
    // A step's start shows the phase's own text ("Writing metadata to files…"); reading the
    // workbook and reading the files back belong to the review and to the write and keep it.
    if (percent == 0) {
        _extract_percent.reset();
        _refresh_selection_labels();
        return;
    }
    // Extracting at 40 percent is passed on as 40; another stage at 40 percent changes nothing on
    // screen.
    if (stage == ApplyStage::extracting || stage == ApplyStage::writing) {
        _on_extract_progress(percent);
    }
}

// Runs one step on a new thread and brings its result back. The step returns a closure, which is
// posted to the window and called there if the token still matches. Call it on the interface
// thread, after raising _run_token and setting the run state.
void FileReadApp::_run_apply_step(std::function<std::function<void()>(ApplyJob&)> step) {
    // Copied now because the member may change while the thread works. A run started as 7 is
    // ignored once the member reads 8, both for its progress and for its result.
    const quint64 token = _run_token;
    // The thread is the window's child and the window waits for it before it goes, so what the
    // thread posts to the window finds it.
    auto job = std::make_shared<ApplyJob>([this, token](ApplyStage stage, int percent) {
        // The callback may be called on the worker thread, so it only queues the update; the token
        // is compared later, on the interface thread.
        QMetaObject::invokeMethod(
            this,
            [this, token, stage, percent] {
                if (token == _run_token) {
                    _on_apply_job_progress(stage, percent);
                }
            },
            Qt::QueuedConnection);
    });
    // Ownership is shared: the window keeps the job so that it can cancel it, and the thread keeps
    // its own reference, so resetting _apply_job does not destroy a job still at work.
    _apply_job = job;
    QThread* thread = QThread::create([this, token, job, step = std::move(step)] {
        std::function<void()> finish;
        // An exception that left the thread's function would end the program. It becomes a
        // finishing closure instead, posted like a normal result, so the cleanup and the message
        // still happen on the interface thread.
        try {
            finish = step(*job);
        } catch (...) {
            const QString message =
                failure_text(std::current_exception(), QStringLiteral("unknown error"));
            finish = [this, message] {
                _apply_job.reset();
                _cleanup_save_temps();
                _on_extract_failed(message);
            };
        }
        QMetaObject::invokeMethod(
            this,
            [this, token, job, finish] {
                if (token == _run_token) {
                    // A stale run skips its finishing closure and releases the job only if the
                    // window still holds this very one. The job of a newer run stays in place.
                    finish();
                } else if (_apply_job == job) {
                    _apply_job.reset();
                }
            },
            Qt::QueuedConnection);
    });
    // The parent is set before the start, so a window closed straight afterwards already finds the
    // thread among its children and waits for it.
    thread->setParent(this);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}  // namespace kestrune
