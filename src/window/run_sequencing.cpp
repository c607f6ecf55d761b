// The main window's runs: starting an extraction, its preferences, progress, its end, cancelling.
#include "extraction/exiftool_command.h"
#include "extraction/exiftool_runtime.h"
#include "extraction/exiftool_worker.h"
#include "translations/translations.h"
#include "window/file_read_app.h"
#include "workbook/refusal_text.h"
#include "workbook/run_prefs.h"
#include "workflow/export_job.h"
#include "xlsx/xlsx_types.h"

#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

namespace kestrune {

namespace {

// Carries an extraction from the export action through preferences, an ExifTool worker thread and
// progress to the saving of the table, or to a cancel or failure. The export job and
// _advance_export link the steps, and the worker answers through signals. _run_token ties each
// answer to its run: starting a run and going idle both raise it, so late answers no longer match.
// _is_processing blocks a second start, and _set_idle_after_extract resets the shared state when a
// run ends.
QString t(const char* key) {
    return kestrune::tr(QString::fromLatin1(key));
}

}  // namespace

// ---- The run's preferences ----

RunPrefs FileReadApp::resolve_run_prefs(const QString& workbook_path) {
    const ExtractionPreferences app_prefs = get_current_extraction_prefs();
    // With neither a workbook nor the bundled template in play, the app's own preferences apply
    // and nothing is asked.
    if (!_uses_workbook() && !_uses_bundled_template()) {
        return {app_prefs, RunPrefsSource::app};
    }
    const QString workbook = workbook_path.isEmpty() ? _effective_workbook_path() : workbook_path;
    if (workbook.isEmpty()) {
        // Empty preferences tell _start_extraction_with_prefs to drop the run without a message.
        return {std::nullopt, RunPrefsSource::cancel};
    }
    return kestrune::resolve_run_prefs(
        app_prefs, workbook,
        [this](const ExtractionPreferences& prefs, std::optional<bool> inferred) {
            return _ask_prefs_fallback(prefs, inferred);
        });
}

// Turns the index of the pressed button into a choice. The indexes follow the order of the button
// list, template guess as 0 and app preferences as 1, so the list and the cases must change
// together. Any other answer cancels.
PrefsFallbackChoice FileReadApp::_ask_prefs_fallback(const ExtractionPreferences& /*app_prefs*/,
                                                     std::optional<bool> inferred) {
    const int answer =
        dialogs().ask(this, Question{t("dialog_prefs_fallback_title"),
                                     prefs_fallback_question(inferred),
                                     {t("button_use_template_guess"), t("button_use_app_prefs")},
                                     true});
    switch (answer) {
    case 0:
        return PrefsFallbackChoice::template_guess;
    case 1:
        return PrefsFallbackChoice::app;
    default:
        return PrefsFallbackChoice::cancel;
    }
}

// ---- Starting ----

void FileReadApp::_start_export_action(bool save_same) {
    if (_is_processing) {
        return;
    }
    const WorkflowMode current = _workflow_mode();
    if (current == WorkflowMode::apply) {
        start_apply_review();
        return;
    }
    // Only append mode can write back into the same file; in new-list mode the flag becomes false
    // even if save_same is true.
    save_same_file = current == WorkflowMode::append ? save_same : false;
    // A table kept from an earlier extraction goes straight to saving, without running ExifTool
    // again.
    if (pending_data) {
        _finalize_after_extract(*pending_data);
        return;
    }
    start_review_and_extract();
}

// Repeats the processing and apply checks of _start_export_action, so it does not depend on its
// caller for them. Missing sources are reported before a missing workbook, and nothing of the
// run's state changes until these checks have passed.
void FileReadApp::start_review_and_extract() {
    if (_is_processing) {
        return;
    }
    if (source_dirs.isEmpty()) {
        dialogs().show_message(this, MessageKind::information, t("dialog_title_warning"),
                               t("error_no_sources"));
        return;
    }
    if (_workflow_mode() == WorkflowMode::apply) {
        start_apply_review();
        return;
    }
    const bool needs_workbook = _uses_workbook() || _uses_bundled_template();
    const QString workbook = _effective_workbook_path();
    if (needs_workbook && workbook.isEmpty()) {
        dialogs().show_message(this, MessageKind::information, t("dialog_title_warning"),
                               t("error_no_target"));
        return;
    }
    // Raised before the cleanup, so answers still due from an earlier run stop matching before the
    // new job begins.
    ++_run_token;
    _cleanup_save_temps();
    _begin_export_job();
    if (needs_workbook) {
        // The workbook is copied first, off the interface thread: the window is busy from now.
        _is_processing = true;
        _cancel_requested = false;
        _save_abandoned = false;
        _save_phase = SavePhase::extracting;
        _extract_percent.reset();
        _refresh_selection_labels();
    }
    // A run without a workbook is not yet marked busy here; _start_extraction_worker sets those
    // flags.
    _advance_export();
}

// Settles the preferences, hands them to the export job and moves the run on. An XlsxError ends
// the run with a message, and missing preferences end it silently. The path given is the one to
// read, while the error text also receives the effective workbook path.
void FileReadApp::_start_extraction_with_prefs(const QString& workbook_path) {
    RunPrefs chosen;
    try {
        chosen = resolve_run_prefs(workbook_path);
    } catch (const xlsx::XlsxError& error) {
        // A workbook refused or not readable at all ends the run before anything runs, named
        // as the user knows it (not as the copy that was read) with the reason.
        const QString text =
            workbook_failure_text(error, _effective_workbook_path(), workbook_path);
        _cleanup_save_temps();
        // Going idle comes before the message, so the window is not left busy while it is open.
        _set_idle_after_extract();
        dialogs().show_message(
            this, MessageKind::critical, t("dialog_title_error"),
            kestrune::tr(QStringLiteral("error_read_excel"), {{QStringLiteral("error"), text}}));
        return;
    }
    if (!chosen.prefs || !_export_job) {
        _cleanup_save_temps();
        _set_idle_after_extract();
        return;
    }
    _export_job->prefs_chosen(chosen);
    run_prefs = chosen.prefs;
    _advance_export();
}

// Needs an export job whose preferences are already chosen, because the ExifTool command is built
// from them. If ExifTool is not available, _exiftool_ready_for_run has already ended the run, so a
// plain return is enough.
void FileReadApp::_start_extraction_worker() {
    const QString exiftool = bundled_exiftool_path();
    if (!_exiftool_ready_for_run(exiftool)) {
        return;
    }
    const ExifToolCommand command =
        build_exiftool_command(exiftool, source_dirs, _export_job->prefs());

    _is_processing = true;
    _cancel_requested = false;
    _save_phase = _apply_review_pending ? SavePhase::reviewing : SavePhase::extracting;
    _extract_percent.reset();
    _refresh_selection_labels();

    auto* thread = new QThread(this);
    // The worker gets no parent, because Qt cannot move an object with a parent to another thread.
    auto* worker = new ExifToolWorker(command.arguments, command.date_pattern);
    worker->moveToThread(thread);
    // Captured by value for the callbacks below. If the run starts with token 5 and going idle
    // raises it to 6, a late report still carries 5 and is dropped.
    const quint64 token = _run_token;
    connect(thread, &QThread::started, worker, &ExifToolWorker::run);
    // Passing the window as context makes the callback run in the window's thread, where widgets
    // may be touched, although the signal comes from the worker's thread.
    connect(worker, &ExifToolWorker::progress, this, [this, token](int percent) {
        if (token == _run_token) {
            _on_extract_progress(percent);
        }
    });
    connect(worker, &ExifToolWorker::finished, this,
            [this, token](const ExifToolRunResult& result) {
                if (token == _run_token) {
                    _on_extract_finished(result);
                }
            });
    connect(worker, &ExifToolWorker::failed, this, [this, token](const QString& message) {
        if (token == _run_token) {
            _on_extract_failed(message);
        }
    });
    // Either outcome ends the thread's event loop; the thread's finished signal then frees both
    // the worker and the thread.
    connect(worker, &ExifToolWorker::finished, thread, &QThread::quit);
    connect(worker, &ExifToolWorker::failed, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    _extract_thread = thread;
    _extract_worker = worker;
    // Started only after the connections are made, so neither the start nor an early result is
    // missed.
    thread->start();
}

// ---- Following a run ----

void FileReadApp::_on_extract_progress(int percent) {
    // Stored before the early return, so the value stays current even without a label. Reports of
    // 41, 41 and 42 store three values but change the line at most twice.
    _extract_percent = percent;
    // ExifTool reports every file; the line changes only with the percentage.
    if (status_label == nullptr || _progress_percent_shown == percent) {
        return;
    }
    _show_status_text(
        kestrune::tr(QStringLiteral("processing_progress"),
                     {{QStringLiteral("percent"), format_progress_percent(percent)}}));
    status_progress->setRange(0, 100);
    status_progress->setValue(percent);
    status_progress->show();
    _progress_percent_shown = percent;
}

void FileReadApp::_on_extract_finished(const ExifToolRunResult& payload) {
    // During an apply the result is dropped before any shared state is touched.
    if (_save_phase == SavePhase::applying) {
        return;
    }
    // The worker has ended; a cancel from now on must not wait for it.
    _extract_worker = nullptr;
    _extract_thread = nullptr;
    if (payload.cancelled || payload.form == ExifToolRunResult::Form::cancelled) {
        _cleanup_save_temps();
        _set_idle_after_extract();
        return;
    }
    if (_cancel_requested) {
        // Cancelled after ExifTool had ended: its result came anyway, and nobody wants it now.
        _cleanup_save_temps();
        _set_idle_after_extract();
        return;
    }
    if (payload.permission) {
        _set_idle_after_extract();
        show_warning_and_exit(t("error_permission_denied"));
        return;
    }
    ExtractedTable extracted = extracted_table(payload);
    // These cases have no save step here, so the window goes idle and no table is kept for a
    // retry.
    if (_workflow_mode() == WorkflowMode::apply || _apply_review_pending || !_export_job) {
        _set_idle_after_extract();
        return;
    }
    // Copied once for a retry; the job takes the table itself.
    pending_data = extracted.table;
    // The move empties the local table, so the copy into pending_data has to come first.
    _export_job->extracted(std::move(extracted));
    const quint64 token = _run_token;
    // Saving starts on a later turn of the event loop, after this handler has returned. A cancel
    // or a new run may come in between, so the token, the flags and the table are all tested
    // again.
    QTimer::singleShot(0, this, [this, token] {
        if (token != _run_token || !_is_processing || _cancel_requested || !pending_data) {
            return;
        }
        _continue_after_extract(*pending_data);
    });
}

// Chooses how the table is saved. A new list and a combined file go idle first and save
// afterwards; only saving into the same workbook keeps the run busy. The argument refers into
// pending_data, which has to stay set while the table is in use.
void FileReadApp::_continue_after_extract(const MetadataTable& all_data) {
    if (_workflow_mode() == WorkflowMode::new_list) {
        _set_idle_after_extract();
        _finalize_after_extract(all_data);
        return;
    }
    if (target_excel.isEmpty()) {
        _set_idle_after_extract();
        dialogs().show_message(this, MessageKind::warning, t("dialog_title_warning"),
                               t("error_no_target"));
        return;
    }
    if (!save_same_file) {
        _set_idle_after_extract();
        _save_combined_excel(all_data, target_excel);
        return;
    }
    // Both paths are the target, because save_same_file means the workbook is written back onto
    // itself.
    _start_workbook_save(all_data, target_excel, target_excel);
}

// Ends the run before telling the user, and picks the message by its text: one that mentions
// permissions leads to the warning that exits, any other to a general error.
void FileReadApp::_on_extract_failed(const QString& message) {
    _extract_worker = nullptr;
    _extract_thread = nullptr;
    _cleanup_save_temps();
    _set_idle_after_extract();
    if (mentions_permission(message)) {
        show_warning_and_exit(t("error_permission_denied"));
        return;
    }
    dialogs().show_message(
        this, MessageKind::critical, t("dialog_title_unexpected_error"),
        kestrune::tr(QStringLiteral("error_unexpected"), {{QStringLiteral("error"), message}}));
}

// ---- Cancelling and going idle ----

void FileReadApp::_cancel_extraction() {
    if (!_is_processing) {
        return;
    }
    // Set before the worker is told, so that _on_extract_finished discards even a complete result
    // that arrives after the cancel.
    _cancel_requested = true;
    _refresh_selection_labels();
    if (_save_phase == SavePhase::saving) {
        // The worker and any copy or install run on; what they report is discarded.
        _save_abandoned = true;
        _disarm_save_watchdog();
        _cleanup_save_temps();
        _set_idle_after_extract();
        return;
    }
    if (_extract_worker) {
        // This only asks the worker to stop. The window stays busy until the worker reports back,
        // and that handler cleans up and goes idle.
        _extract_worker->cancel();
        return;
    }
    if (_apply_job) {
        // The job's step ends its ExifTool and reports back as cancelled.
        _apply_job->cancel();
        return;
    }
    // With no worker or apply job, for example while the workbook is still being copied, no report
    // would end the run, so it ends here.
    if (_save_phase == SavePhase::extracting || _save_phase == SavePhase::reviewing) {
        _cleanup_save_temps();
        _set_idle_after_extract();
    }
}

// Returns false only after ending the run and showing the path that was tried, so the caller has
// nothing left to clean up.
bool FileReadApp::_exiftool_ready_for_run(const QString& exiftool) {
    if (is_available(exiftool)) {
        return true;
    }
    _cleanup_save_temps();
    _set_idle_after_extract();
    dialogs().show_message(this, MessageKind::critical, t("dialog_title_exiftool_error"),
                           kestrune::tr(QStringLiteral("error_exiftool_not_found"),
                                        {{QStringLiteral("path"), exiftool}}));
    return false;
}

// Clears the state of the run but leaves pending_data alone, so an extracted table survives for a
// retry. The labels are refreshed last, once the state is cleared.
void FileReadApp::_set_idle_after_extract() {
    // Whatever the run left in the background now reports to nobody.
    ++_run_token;
    _is_processing = false;
    _cancel_requested = false;
    _save_phase = SavePhase::none;
    _extract_percent.reset();
    _extract_worker = nullptr;
    _extract_thread = nullptr;
    _save_worker = nullptr;
    _save_thread = nullptr;
    _save_worker_token = 0;
    // Code that depends on this flag must read it before going idle, as _on_extract_finished does.
    _apply_review_pending = false;
    _refresh_selection_labels();
}

// Brings the window back after an exception. Each cleanup step has its own try block, so a failure
// to disarm the watchdog does not stop the removal of temporary files, and neither failure keeps
// the window busy.
void FileReadApp::_idle_after_unhandled_exception() {
    if (_apply_job) {
        // Cancelled while the job still exists, then released.
        _apply_job->cancel();
        _apply_job.reset();
    }
    try {
        _disarm_save_watchdog();
    } catch (...) {
    }
    try {
        _cleanup_save_temps();
    } catch (...) {
    }
    _set_idle_after_extract();
}

}  // namespace kestrune
