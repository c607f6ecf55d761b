// The main window's export: the core's export job run step by step on the event loop (the
// destination by mode, the save worker under a watchdog, the polled copy and install off the
// interface thread) and the outcome boxes.
#include "base/app_constants.h"
#include "base/background_call.h"
#include "base/settings_store.h"
#include "translations/translations.h"
#include "window/file_read_app.h"
#include "workbook/refusal_text.h"
#include "workflow/photographer_templates.h"
#include "workflow/workbook_save_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace kestrune {

namespace {

QString t(const char* key) {
    return kestrune::tr(QString::fromLatin1(key));
}

const QString TIMED_OUT_TEXT = QStringLiteral("Timed out while writing the Excel file.");

void remove_quietly(const QString& path) {
    if (!path.isEmpty()) {
        QFile::remove(path);
    }
}

// Lets go of a call whose owner no longer waits for it: an unfinished one runs on by itself
// rather than holding up the interface thread; a finished one is joined at once.
void release_call(std::unique_ptr<BackgroundCall>& call) {
    if (call && !call->finished()) {
        call->abandon();
    }
    call.reset();
}

}  // namespace

// ---- Work on a user's path with a deadline ----

namespace {

// Shared by the operation's thread and the interface thread's polls; the state decides, without
// a lock, which side disposes of a value that arrives after nobody wants it.
struct PathIoTask {
    enum State { running, done, abandoned };
    std::atomic<int> state{running};
    QString value;
    std::exception_ptr failure;
};

}  // namespace

struct FileReadApp::PathIoPoll {
    std::shared_ptr<PathIoTask> task;
    std::unique_ptr<BackgroundCall> call;
    std::function<void(const PathIoOutcome&)> callback;
    std::function<void(const QString&)> discard;
    std::chrono::steady_clock::time_point deadline;
    quint64 token = 0;
    bool finished = false;  // its outcome was delivered, or it was given up

    ~PathIoPoll() { release_call(call); }

    // Gives the operation up; when its value is already there it is discarded here, else the
    // thread discards it when it arrives.
    void give_up() {
        finished = true;
        int expected = PathIoTask::running;
        if (!task->state.compare_exchange_strong(expected, PathIoTask::abandoned) &&
            expected == PathIoTask::done && discard && !task->failure) {
            discard(task->value);
        }
    }
};

QString FileReadApp::PathIoOutcome::error_text() const {
    if (timed_out) {
        return TIMED_OUT_TEXT;
    }
    if (!failure) {
        return {};
    }
    return failure_text(failure, QStringLiteral("Unknown failure."));
}

void FileReadApp::_schedule_user_path_io(std::function<QString()> func,
                                         std::function<void(const PathIoOutcome&)> callback,
                                         double timeout_seconds,
                                         std::function<void(const QString&)> discard) {
    auto task = std::make_shared<PathIoTask>();
    auto poll = std::make_shared<PathIoPoll>();
    poll->call = std::make_unique<BackgroundCall>([task, func = std::move(func), discard] {
        try {
            task->value = func();
        } catch (...) {
            task->failure = std::current_exception();
        }
        int expected = PathIoTask::running;
        if (!task->state.compare_exchange_strong(expected, PathIoTask::done) && discard &&
            !task->failure) {
            discard(task->value);
        }
    });
    poll->task = task;
    poll->callback = std::move(callback);
    poll->discard = std::move(discard);
    poll->deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(timeout_seconds));
    poll->token = _run_token;
    std::erase_if(_path_io_polls,
                  [](const std::weak_ptr<PathIoPoll>& kept) { return kept.expired(); });
    _path_io_polls.push_back(poll);
    // Never a nested event loop: on synchronised folders one can deadlock after the rename.
    QTimer::singleShot(0, this, [this, poll] { _poll_user_path_io(poll); });
}

void FileReadApp::_poll_user_path_io(const std::shared_ptr<PathIoPoll>& poll) {
    if (_save_abandoned || _cancel_requested || poll->token != _run_token) {
        poll->give_up();
        return;
    }
    if (poll->task->state.load() == PathIoTask::done) {
        poll->finished = true;
        PathIoOutcome outcome;
        outcome.value = poll->task->value;
        outcome.failure = poll->task->failure;
        poll->callback(outcome);
        return;
    }
    if (std::chrono::steady_clock::now() >= poll->deadline) {
        poll->give_up();
        PathIoOutcome outcome;
        outcome.timed_out = true;
        poll->callback(outcome);
        return;
    }
    QTimer::singleShot(50, this, [this, poll] { _poll_user_path_io(poll); });
}

void FileReadApp::_give_up_user_path_io() {
    for (const std::weak_ptr<PathIoPoll>& kept : _path_io_polls) {
        if (const std::shared_ptr<PathIoPoll> poll = kept.lock(); poll && !poll->finished) {
            poll->give_up();
        }
    }
    _path_io_polls.clear();
}

void FileReadApp::_copy_workbook_for_run(
    const QString& workbook,
    std::function<void(const PathIoOutcome&, const WorkbookCopy&)> callback) {
    auto made = std::make_shared<WorkbookCopy>();
    _schedule_user_path_io(
        [workbook, made] {
            *made = copy_workbook_for_run(workbook);
            return made->copy;
        },
        [made, callback = std::move(callback)](const PathIoOutcome& outcome) {
            callback(outcome, *made);
        },
        copy_timeout_seconds, [](const QString& late_copy) { remove_quietly(late_copy); });
}

void FileReadApp::_cleanup_save_temps(const QString& staging_path) {
    remove_quietly(staging_path);
    remove_quietly(_save_source_copy);
    _save_source_copy.clear();
    // A job still read by its save worker goes when the worker is done with it.
    _export_job.reset();
}

// ---- The export job's steps ----

void FileReadApp::_begin_export_job() {
    const bool reads_workbook = _uses_workbook() || _uses_bundled_template();
    _export_job = std::make_shared<ExportJob>(ExportRequest{
        _export_save_mode(), QString(), reads_workbook ? _effective_workbook_path() : QString()});
}

void FileReadApp::_advance_export() {
    if (!_export_job) {
        return;
    }
    switch (_export_job->next()) {
    case ExportStep::copy:
        _copy_workbook_for_run(_export_job->workbook(),
                               [this](const PathIoOutcome& outcome, const WorkbookCopy& made) {
                                   if (!_export_job) {
                                       remove_quietly(made.copy);
                                       return;
                                   }
                                   if (!outcome.ok()) {
                                       _disarm_save_watchdog();
                                       _cleanup_save_temps();
                                       _set_idle_after_extract();
                                       _show_read_failure(outcome);
                                       return;
                                   }
                                   _export_job->copied(made);
                                   _advance_export();
                               });
        return;
    case ExportStep::choose_prefs: {
        // By value: the question asked meanwhile may end the run, and its job with it.
        const QString copy = _export_job->workbook_copy();
        _start_extraction_with_prefs(copy);
        return;
    }
    case ExportStep::extract:
        _start_extraction_worker();
        return;
    case ExportStep::choose_destination:
        // Asked once the window has taken the extraction's table (_continue_after_extract).
        return;
    case ExportStep::save:
        _launch_save_worker();
        return;
    case ExportStep::install:
        _install_staged_result();
        return;
    case ExportStep::done:
        break;
    }
    // Saved, or nothing new to save.
    const SaveResult result = _export_job->outcome().result;
    _cleanup_save_temps();
    _complete_workbook_save(result);
}

// ---- Choosing the destination ----

SaveMode FileReadApp::_export_save_mode() const {
    return export_save_mode(_workflow_mode(), field_scope);
}

void FileReadApp::_finalize_after_extract(const MetadataTable& all_data) {
    const ExtractionPreferences prefs = run_prefs.value_or(get_current_extraction_prefs());
    const bool new_list = _workflow_mode() == WorkflowMode::new_list;
    if (new_list && field_scope == u"all") {
        save_new_file(all_data, prefs);
    } else if (new_list) {
        _save_new_with_template(all_data, prefs);
    } else {
        const QString workbook = _effective_workbook_path();
        if (workbook.isEmpty()) {
            dialogs().show_message(this, MessageKind::warning, t("dialog_title_warning"),
                                   t("error_no_target"));
            _refresh_selection_labels();
            return;
        }
        _save_combined_excel(all_data, workbook, prefs);
    }
}

namespace {

// Where the save dialogs start: the last saved destination, once its write has landed.
QString export_start_path(const std::future<void>& pending_write) {
    if (pending_write.valid()) {
        pending_write.wait();
    }
    return settings_text(*get_settings(), QStringLiteral("last_export_path"));
}

}  // namespace

std::optional<QString> FileReadApp::_ask_save_destination(const char* title_key,
                                                          const QString& start) {
    const ChosenFile chosen =
        dialogs().choose_save_file(this, t(title_key), start, t("dialog_excel_files"));
    if (chosen.path.isEmpty()) {
        _refresh_selection_labels();
        return std::nullopt;
    }
    return with_xlsx_extension(chosen.path);
}

void FileReadApp::save_new_file(const MetadataTable& new_data,
                                const std::optional<ExtractionPreferences>& prefs) {
    const std::optional<QString> destination = _ask_save_destination(
        "dialog_enter_filename", export_start_path(_export_destination_write));
    if (!destination) {
        return;
    }
    run_prefs = prefs ? prefs : run_prefs ? run_prefs : get_current_extraction_prefs();
    _start_workbook_save(new_data, *destination, *destination);
}

void FileReadApp::_save_new_with_template(const MetadataTable& all_data,
                                          const std::optional<ExtractionPreferences>& prefs) {
    const bool bundled = is_bundled_scope(field_scope);
    const QString template_path =
        bundled ? bundled_template_path(field_scope).value_or(QString()) : target_excel;
    if (template_path.isEmpty()) {
        dialogs().show_message(this, MessageKind::warning, t("dialog_title_warning"),
                               bundled ? t("error_bundled_template_missing")
                                       : t("error_no_target"));
        _refresh_selection_labels();
        return;
    }
    const std::optional<QString> destination = _ask_save_destination(
        "dialog_enter_filename", export_start_path(_export_destination_write));
    if (!destination) {
        return;
    }
    run_prefs = prefs ? prefs : run_prefs ? run_prefs : get_current_extraction_prefs();
    _start_workbook_save(all_data, template_path, *destination, SaveMode::template_);
}

void FileReadApp::_save_combined_excel(const MetadataTable& new_data, const QString& source_path,
                                       const std::optional<ExtractionPreferences>& prefs) {
    QString destination = source_path;
    if (!save_same_file) {
        const QString start =
            source_path.isEmpty() ? export_start_path(_export_destination_write) : source_path;
        const std::optional<QString> chosen =
            _ask_save_destination("dialog_choose_file_save", start);
        if (!chosen) {
            return;
        }
        destination = *chosen;
    }
    run_prefs = prefs ? prefs : run_prefs ? run_prefs : get_current_extraction_prefs();
    _start_workbook_save(new_data, source_path, destination);
}

// ---- Saving ----

void FileReadApp::_start_workbook_save(const MetadataTable& all_data, const QString& source_path,
                                       const QString& save_path,
                                       std::optional<SaveMode> save_mode) {
    ++_run_token;
    _is_processing = true;
    _cancel_requested = false;
    _save_phase = SavePhase::saving;
    _save_abandoned = false;
    _extract_percent.reset();
    _refresh_selection_labels();
    _arm_save_watchdog();

    const SaveMode mode = save_mode.value_or(_export_save_mode());
    const QString workbook = mode == SaveMode::new_list ? QString() : source_path;
    if (!_export_job || !_export_job->waits_to_save(mode, workbook)) {
        _export_job = std::make_shared<ExportJob>(
            ExportRequest{mode, QString(), workbook, ExtractedTable{all_data, {}},
                          run_prefs.value_or(get_current_extraction_prefs())});
    }
    _export_job->destination_chosen(save_path);
    _advance_export();
}

void FileReadApp::_launch_save_worker() {
    auto* thread = new QThread(this);
    auto* worker =
        new WorkbookSaveWorker(_export_job->target(), _export_job->table(), _export_job->prefs());
    worker->moveToThread(thread);
    const quint64 token = _run_token;
    if (before_save_for_testing) {
        connect(thread, &QThread::started, worker, before_save_for_testing);
    }
    connect(thread, &QThread::started, worker, &WorkbookSaveWorker::run);
    // The job, and the copy the worker reads, stay until the worker is done with them.
    connect(worker, &WorkbookSaveWorker::finished, this,
            [this, token, job = _export_job](const SaveResult& result) {
                _on_workbook_saved(token, result);
            });
    connect(worker, &WorkbookSaveWorker::failed, this,
            [this, token, job = _export_job](const QString& message, SaveFailureKind kind) {
                _on_workbook_save_failed(token, message, kind);
            });
    connect(worker, &WorkbookSaveWorker::finished, thread, &QThread::quit);
    connect(worker, &WorkbookSaveWorker::failed, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    _save_thread = thread;
    _save_worker = worker;
    _save_worker_token = token;
    thread->start();
}

void FileReadApp::_arm_save_watchdog() {
    if (_save_watchdog == nullptr) {
        _save_watchdog = new QTimer(this);
        _save_watchdog->setSingleShot(true);
        connect(_save_watchdog, &QTimer::timeout, this, &FileReadApp::_on_save_watchdog);
    }
    _save_watchdog->start(int(save_watchdog_seconds * 1000));
}

void FileReadApp::_disarm_save_watchdog() {
    if (_save_watchdog != nullptr) {
        _save_watchdog->stop();
    }
}

void FileReadApp::_on_save_watchdog() {
    if (_save_phase != SavePhase::saving) {
        return;
    }
    _save_abandoned = true;
    _on_workbook_save_failed(_save_worker_token, TIMED_OUT_TEXT);
}

// ---- Outcomes ----

void FileReadApp::_on_workbook_saved(quint64 worker_token, const SaveResult& result) {
    if (worker_token == 0 || worker_token != _save_worker_token) {
        // A save that was superseded or given up: clear up after it, say nothing.
        remove_quietly(result.staging_path);
        return;
    }
    if (_save_abandoned) {
        _cleanup_save_temps(result.staging_path);
        return;
    }
    if (!_export_job) {
        // Nothing can say any more where and how this result may go: it is not installed.
        remove_quietly(result.staging_path);
        _on_workbook_save_failed(worker_token,
                                 QStringLiteral("Unknown failure while writing the Excel file."));
        return;
    }
    _export_job->staged(result);
    _advance_export();
}

// ---- Installing ----

struct FileReadApp::InstallWatch {
    std::unique_ptr<BackgroundCall> call;
    std::exception_ptr failure;  // known once the call has finished
    SaveResult result;
    quint64 token = 0;
    std::chrono::steady_clock::time_point deadline;
    // Past its deadline the window went back to idle and follows the install from afar.
    bool in_background = false;
    quint64 idle_token = 0;

    // Dropped by a cancelled or replaced run: the install goes on and clears up after itself.
    ~InstallWatch() { release_call(call); }
};

void FileReadApp::_install_staged_result() {
    auto watch = std::make_shared<InstallWatch>();
    watch->call = std::make_unique<BackgroundCall>(
        [install = _export_job->take_install_work(), hold = before_install_for_testing] {
            if (hold) {
                hold();
            }
            // Removes the staged file when it fails, whoever still listens.
            install();
        });
    watch->result = _export_job->outcome().result;
    watch->token = _run_token;
    watch->deadline = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(install_timeout_seconds));
    QTimer::singleShot(0, this, [this, watch] { _poll_install(watch); });
}

void FileReadApp::_poll_install(const std::shared_ptr<InstallWatch>& watch) {
    if (!watch->in_background &&
        (_save_abandoned || _cancel_requested || watch->token != _run_token)) {
        // Cancelled or given up: nobody is told; the thread clears up after itself.
        return;
    }
    if (watch->call->finished()) {
        try {
            watch->call->join();
        } catch (...) {
            watch->failure = std::current_exception();
        }
        _on_install_outcome(*watch);
        return;
    }
    if (!watch->in_background && std::chrono::steady_clock::now() >= watch->deadline) {
        // A rename into a synchronised folder can take long. The window need not wait for it,
        // but it reports nothing before the outcome is known: the table stays until then.
        watch->in_background = true;
        _disarm_save_watchdog();
        _cleanup_save_temps();
        _set_idle_after_extract();
        watch->idle_token = _run_token;
    }
    QTimer::singleShot(50, this, [this, watch] { _poll_install(watch); });
}

void FileReadApp::_on_install_outcome(const InstallWatch& watch) {
    if (watch.failure) {
        const SaveFailure failure = describe_save_failure(watch.failure);
        if (watch.in_background) {
            _show_save_failure(failure.text, failure.kind);
        } else {
            _on_workbook_save_failed(_save_worker_token, failure.text, failure.kind);
        }
        return;
    }
    if (!watch.in_background) {
        if (_export_job) {
            _export_job->installed();
            _advance_export();
        } else {
            _cleanup_save_temps();
            _complete_workbook_save(watch.result);
        }
    } else if (_run_token == watch.idle_token) {
        // Nothing else happened meanwhile: the saved table is the one still waiting.
        _complete_workbook_save(watch.result);
    }
}

void FileReadApp::_on_workbook_save_failed(quint64 worker_token, const QString& message,
                                           SaveFailureKind kind) {
    if (worker_token != _save_worker_token) {
        return;
    }
    _disarm_save_watchdog();
    _cleanup_save_temps();
    if (_save_phase != SavePhase::saving) {
        return;
    }
    _set_idle_after_extract();
    _show_save_failure(message, kind);
}

void FileReadApp::_show_save_failure(const QString& message, SaveFailureKind kind) {
    const SaveFailureKind shown = classify_save_failure(message, kind);
    if (shown == SaveFailureKind::sheet_full && pending_data &&
        _workflow_mode() != WorkflowMode::new_list) {
        // The workbook cannot take the new files; the table read is kept, so it can become a
        // list of its own without reading the folders again.
        const int answer = dialogs().ask(this, Question{t("dialog_title_warning"),
                                                        save_failure_message({shown, message}),
                                                        {t("button_save_as_new")}});
        if (answer != 0 || !pending_data) {
            return;
        }
        const std::optional<QString> destination = _ask_save_destination(
            "dialog_enter_filename", export_start_path(_export_destination_write));
        if (destination) {
            const MetadataTable table = *pending_data;
            _start_workbook_save(table, *destination, *destination, SaveMode::new_list);
        }
        return;
    }
    // What the user can put right is a warning; a damaged workbook, a full disk or anything
    // unforeseen is a failure.
    const bool critical = shown == SaveFailureKind::damaged_workbook ||
                          shown == SaveFailureKind::disk_full || shown == SaveFailureKind::other;
    dialogs().show_message(this, critical ? MessageKind::critical : MessageKind::warning,
                           critical ? t("dialog_title_error") : t("dialog_title_warning"),
                           save_failure_message({shown, message}));
}

void FileReadApp::_show_read_failure(const PathIoOutcome& outcome) {
    if (outcome.failure) {
        const SaveFailure failure = describe_save_failure(outcome.failure);
        if (failure.kind == SaveFailureKind::disk_full) {
            _show_save_failure(failure.text, failure.kind);
            return;
        }
    }
    dialogs().show_message(this, MessageKind::critical, t("dialog_title_error"),
                           kestrune::tr(QStringLiteral("error_read_excel"),
                                        {{QStringLiteral("error"), outcome.error_text()}}));
}

void FileReadApp::_complete_workbook_save(const SaveResult& result) {
    _disarm_save_watchdog();
    if (found_nothing_new(result)) {
        pending_data.reset();
        _set_idle_after_extract();
        dialogs().show_message(this, MessageKind::information, t("dialog_title_warning"),
                               t("info_no_new_rows"));
        return;
    }
    _finish_successful_export();
    const QString title = t("dialog_export_saved_title");
    const QString text =
        kestrune::tr(QStringLiteral("dialog_export_saved_text"),
                     {{QStringLiteral("name"), QFileInfo(result.path).fileName()}});
    // The store's flush (a lock, two disk syncs, a rename) takes tens of milliseconds, and every
    // other use of the store in this process waits for it, each text lookup included. So it runs
    // on its own thread, started once this save's texts are looked up, while the box is up.
    _export_destination_write = std::async(
        std::launch::async, [folder = QFileInfo(result.path).path(), destination = result.path] {
            const auto settings = get_settings();
            settings->setValue(QStringLiteral("last_excel_dir"), folder);
            settings->setValue(QStringLiteral("last_export_path"), destination);
        });
    dialogs().show_message(this, MessageKind::information, title, text);
    const QString saved = result.path;
    QTimer::singleShot(reveal_delay_ms, this, [this, saved] {
        if (reveal_file) {
            reveal_file(saved);
        }
    });
}

void FileReadApp::_finish_successful_export() {
    pending_data.reset();
    // Going idle renders the window, now without the table.
    _set_idle_after_extract();
}

void FileReadApp::retry_save_pending() {
    // The button stays visible during a run; a second save must not start beside the first.
    if (pending_data && !_is_processing) {
        _finalize_after_extract(*pending_data);
    }
}

}  // namespace kestrune
