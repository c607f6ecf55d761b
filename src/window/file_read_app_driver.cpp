// The driver of the main window's internal steps and state for tests, tools and benchmarks.
#include "window/file_read_app_driver.h"

namespace kestrune {

// Passes calls straight to private methods and fields of the one window the driver refers to,
// which it may reach as a friend class. Actions run the window's own handlers synchronously,
// queries read its fields at that moment, and the driver keeps no state of its own.
void FileReadAppDriver::select_mode(const QString& mode) {
    _window._select_mode(workflow_mode_from_name(mode));
}

void FileReadAppDriver::add_source_folder(const QString& path) {
    _window._add_source_dir(path);
}

void FileReadAppDriver::remove_source_folder(const QString& path) {
    _window._remove_source_dir(path);
}

void FileReadAppDriver::set_target_workbook(const QString& path) {
    _window._set_target_excel(path);
}

void FileReadAppDriver::drop_paths(const QStringList& paths) {
    _window._ingest_dropped_paths(paths);
}

WorkflowBlocker FileReadAppDriver::workflow_blocker() const {
    return _window._workflow_blocker();
}

void FileReadAppDriver::render_state() {
    _window._refresh_selection_labels();
}

bool FileReadAppDriver::is_processing() const {
    return _window._is_processing;
}

// Overwrites the flag and nothing else: no run starts or ends and nothing is rendered, so a test
// that wants the widgets to follow calls render_state() afterwards.
void FileReadAppDriver::set_processing(bool processing) {
    _window._is_processing = processing;
}

SavePhase FileReadAppDriver::save_phase() const {
    return _window._save_phase;
}

void FileReadAppDriver::set_save_phase(SavePhase phase) {
    _window._save_phase = phase;
}

void FileReadAppDriver::report_extract_progress(int percent) {
    _window._on_extract_progress(percent);
}

std::optional<int> FileReadAppDriver::extract_percent() const {
    return _window._extract_percent;
}

void FileReadAppDriver::end_extraction() {
    _window._set_idle_after_extract();
}

// The window holds the worker in a QPointer, so this turns null by itself once the worker is
// destroyed; do not keep the raw pointer across event processing.
ExifToolWorker* FileReadAppDriver::extract_worker() const {
    return _window._extract_worker.data();
}

bool FileReadAppDriver::cancel_requested() const {
    return _window._cancel_requested;
}

bool FileReadAppDriver::closes_when_idle() const {
    return _window._close_when_idle;
}

// A reference into the window, not a snapshot: a later change of the plan shows through it.
const std::optional<ApplyPlan>& FileReadAppDriver::apply_plan() const {
    return _window._apply_plan;
}

void FileReadAppDriver::show_apply_report(const ApplyOutcome& outcome, qsizetype planned_files) {
    _window._show_apply_report(outcome, planned_files);
}

bool FileReadAppDriver::preferences_dialog_closing() const {
    return _window._closing_prefs_dialog != nullptr;
}

}  // namespace kestrune
