// The handle tests, tools and benchmarks drive the main window's internal steps and state with.
#pragma once

#include "window/file_read_app.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// Reaches what the window keeps to itself, one method per thing a test does, so that nothing
// outside the window needs its private part. It holds a reference: the window outlives it.
class FileReadAppDriver {
public:
    explicit FileReadAppDriver(FileReadApp& window) : _window(window) {}

    // ---- Selection ----
    void select_mode(const QString& mode);
    void add_source_folder(const QString& path);
    void remove_source_folder(const QString& path);
    void set_target_workbook(const QString& path);
    // As if the paths had been dropped on the window.
    void drop_paths(const QStringList& paths);
    WorkflowBlocker workflow_blocker() const;

    // ---- Rendering ----
    // Renders the selection and the status from the current state.
    void render_state();

    // ---- Runs ----
    bool is_processing() const;
    void set_processing(bool processing);
    SavePhase save_phase() const;
    void set_save_phase(SavePhase phase);
    // As if the running extraction had reported `percent`.
    void report_extract_progress(int percent);
    std::optional<int> extract_percent() const;
    // The end of an extraction: the window goes back to idle.
    void end_extraction();
    // The extraction's worker; null while none runs.
    ExifToolWorker* extract_worker() const;
    bool cancel_requested() const;
    // Whether the window closes itself once its workers have ended.
    bool closes_when_idle() const;

    // ---- Write-back ----
    const std::optional<ApplyPlan>& apply_plan() const;
    void show_apply_report(const ApplyOutcome& outcome, qsizetype planned_files);

    // ---- Preferences ----
    // Whether the Preferences dialog that just closed is still held for the language check.
    bool preferences_dialog_closing() const;

private:
    FileReadApp& _window;
};

}  // namespace kestrune
