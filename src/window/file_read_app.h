// The main window of Kestrune: it owns all workflow state and every widget of the workflow.
#pragma once

#include "apply/apply_plan.h"
#include "extraction/exiftool_worker.h"
#include "preferences/extraction_preferences.h"
#include "table/metadata_table.h"
#include "widgets/dialog_seam.h"
#include "workbook/excel_workbook.h"
#include "workflow/apply_job.h"
#include "workflow/modes.h"
#include "workflow/workbook_save_worker.h"
#include "workflow/workflow_rules.h"

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QUrl>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStyle;
class QThread;
class QTimer;
class QToolButton;

namespace kestrune {

class DropFrame;
class ElidedLabel;
class ModeCard;
class WorkflowScrollArea;

class FileReadApp : public QMainWindow {
    Q_OBJECT
public:
    explicit FileReadApp(QWidget* parent = nullptr);
    ~FileReadApp() override;

    // ---- Frame, modal questions and orderly close (window/file_read_app.cpp) ----

    // The Qt translator installed for the interface language, if any.
    inline static QPointer<QTranslator> qt_translator;

    // Sizes the window for the primary screen's available area and centres it there.
    void setGeometryToCenter();
    // A critical box about a permission failure of ExifTool; the program stays open.
    void show_warning_and_exit(const QString& message);
    // Every message box, question and file dialog of the window goes through this.
    DialogSeam& dialogs() { return *_dialogs; }
    void set_dialog_seam(std::unique_ptr<DialogSeam> seam);
    // Shows a saved file in the desktop's file manager; tests replace it.
    std::function<void(const QString&)> reveal_file;

    QString exiftool_version;

    // ---- Menus, About and feedback mail (app/menus.cpp) ----

    // The menus and actions of the menu bar by name ("file_menu", "about", "select_folder",
    // "preferences", "help_menu", "help", "release_notes", "suggest_improvement"); empty until
    // the menus are built.
    QHash<QString, QObject*> menu_actions;
    // Opens a URL on the desktop (the feedback mail, the links of the help pages); tests
    // replace it.
    std::function<bool(const QUrl&)> open_url;

    void create_menu_bar();
    void update_menu_texts();
    void show_about_dialog();
    void show_help_dialog();
    void show_release_notes_menu();
    // Schedules the release notes when this version's have not been seen yet; true when it did.
    bool check_and_show_release_notes();
    // Shows this version's notes and only then remembers them as seen.
    void show_release_notes_dialog(const QString& previous_version);
    // The pause between the window's start and the release notes.
    int release_notes_delay_ms = 500;
    void open_feedback_email();

    // ---- Preferences and the language switch (app/language_switch.cpp) ----

    void show_preferences_dialog();
    // Switches every text, Qt's locale, the direction and Qt's translator to `lang_code`, or to
    // the language in force when none is given.
    void refresh_ui(const QString& lang_code = QString());
    // Qt's locale, the layout direction and Qt's translator for a code or "system".
    void update_qt_locale(const QString& lang_code);
    // Qt's locale, the application's direction and Qt's translator for a language code; the
    // start-up runs it before any window exists.
    static void apply_qt_language(const QString& lang_code);

    // ---- Appearance (window/appearance.cpp) ----

    QString appearance_preference() const;
    void apply_appearance();
    void cycle_appearance();

    // ---- Selection (window/selection.cpp) ----

    QStringList source_dirs;
    QString target_excel;  // empty: no workbook chosen
    QString mode = QStringLiteral("new");
    QString field_scope = QStringLiteral("all");
    bool save_same_file = true;

    void reset_app();

    // ---- Layout (window/layout.cpp) ----

    QWidget* createCentralWidget();
    void set_drop_active(bool active);

    WorkflowScrollArea* workflow_scroll = nullptr;
    QLabel* header_icon_label = nullptr;
    QLabel* title_label = nullptr;
    QLabel* header_subtitle_label = nullptr;
    QLabel* version_footer_label = nullptr;
    QLabel* exiftool_version_label = nullptr;
    QToolButton* theme_toggle = nullptr;

    QFrame* sources_card = nullptr;
    QLabel* source_step_badge = nullptr;
    QLabel* source_step_label = nullptr;
    QLabel* source_helper_label = nullptr;
    QPushButton* source_add_btn = nullptr;
    DropFrame* source_frame = nullptr;
    QLabel* source_drop_icon = nullptr;
    QLabel* source_zone_label = nullptr;
    QLabel* source_zone_secondary_label = nullptr;
    QListWidget* source_list = nullptr;

    QFrame* mode_box = nullptr;
    QLabel* mode_step_badge = nullptr;
    QLabel* mode_step_label = nullptr;
    QLabel* mode_helper_label = nullptr;
    QToolButton* mode_help_btn = nullptr;
    QRadioButton* radio_new = nullptr;
    QRadioButton* radio_append = nullptr;
    QRadioButton* radio_apply = nullptr;
    QButtonGroup* mode_group = nullptr;
    QHash<QString, ModeCard*> mode_cards;
    QLabel* mode_hint_label = nullptr;
    QWidget* field_scope_row = nullptr;
    QLabel* field_scope_label = nullptr;
    QComboBox* field_scope_combo = nullptr;
    QToolButton* custom_template_help_btn = nullptr;
    QLabel* field_scope_helper = nullptr;

    QFrame* excel_card = nullptr;
    QLabel* target_step_badge = nullptr;
    QLabel* target_step_label = nullptr;
    QLabel* target_helper_label = nullptr;
    QToolButton* excel_help_btn = nullptr;
    QLabel* target_state_badge = nullptr;
    DropFrame* target_frame = nullptr;
    QLabel* target_drop_icon = nullptr;
    QLabel* target_zone_label = nullptr;
    QLabel* target_zone_secondary_label = nullptr;
    QFrame* target_file_card = nullptr;
    QLabel* target_file_icon = nullptr;
    ElidedLabel* target_file_name_label = nullptr;
    ElidedLabel* target_file_path_label = nullptr;
    QPushButton* target_change_btn = nullptr;

    QFrame* action_bar = nullptr;
    QFrame* status_frame = nullptr;
    QLabel* status_icon_label = nullptr;
    QProgressBar* status_progress = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* back_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* retry_save_btn = nullptr;
    QToolButton* export_actions_help = nullptr;
    QToolButton* apply_flow_help = nullptr;
    QPushButton* copy_export_btn = nullptr;
    QPushButton* review_btn = nullptr;
    QPushButton* apply_btn = nullptr;

    // ---- Path intake (window/path_intake.cpp) ----

    void open_folder_dialog();
    void open_excel_dialog();
    bool drag_active = false;

    // ---- Run sequencing and the run's preferences (window/run_sequencing.cpp) ----

    // The run's preferences and where they came from; no preferences when the run must not
    // start.
    RunPrefs resolve_run_prefs(const QString& workbook_path = QString());
    void start_review_and_extract();

    std::optional<MetadataTable> pending_data;
    std::optional<ExtractionPreferences> run_prefs;

    // ---- Save sequence (window/save_sequence.cpp) ----

    // Deadlines, in seconds; tests shorten them.
    double copy_timeout_seconds = 20.0;
    double install_timeout_seconds = 5.0;
    double save_watchdog_seconds = 60.0;
    // Tests only: runs on the save worker's thread before the save starts, so a test can
    // hold a save up for as long as it needs.
    std::function<void()> before_save_for_testing;
    // Tests only: runs on the install thread before the staged workbook is moved into place,
    // so a test can hold an install up past its deadline.
    std::function<void()> before_install_for_testing;
    // The pause between the "Export saved" box and showing the file.
    int reveal_delay_ms = 500;

    void save_new_file(const MetadataTable& new_data,
                       const std::optional<ExtractionPreferences>& prefs = std::nullopt);
    void retry_save_pending();

    // ---- Write-back: review, confirm, write, verify, report (window/apply_flow.cpp) ----

    // Copies the workbook, reads the files afresh with its settings and builds the plan.
    void start_apply_review();
    // Asks, writes the held plan, reads the files back and reports what arrived.
    void start_apply_write();
    // Tests only: the ExifTool a write-back runs instead of the bundled one, so a test can
    // stand in a program that refuses or takes its time.
    QString apply_exiftool_for_testing;

signals:
    // Emitted at the end of every status refresh, once the widgets show the state.
    void stateRendered();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Tests, tools and benchmarks reach the internal steps and state through the driver.
    friend class FileReadAppDriver;
    // An unhandled exception returns every window to idle from outside the window.
    friend void idle_app_windows_after_unhandled_exception();

    // ---- Frame, modal questions and orderly close (window/file_read_app.cpp) ----

    QList<QThread*> _running_worker_threads() const;
    void _close_after_workers();
    bool _close_when_idle = false;

    // ---- Preferences and the language switch (app/language_switch.cpp) ----

    void _apply_layout_direction(const QString& lang_code);
    void _retranslate_main_ui();
    static void _replace_qt_translator(const QString& lang_code);
    // The Preferences dialog just closed, kept until the language has been compared.
    std::unique_ptr<QDialog> _closing_prefs_dialog;

    // ---- Appearance (window/appearance.cpp) ----

    void _sync_theme_button();
    bool _applying_theme = false;

    // ---- Selection (window/selection.cpp) ----

    std::optional<ApplyPlan> _apply_plan;
    bool _apply_review_pending = false;

    void _select_mode(WorkflowMode chosen);
    // The member `mode` read as the workflow it names.
    WorkflowMode _workflow_mode() const;
    void _on_mode_changed();
    void _on_field_scope_changed(int index);
    void _refresh_field_scope_ui();
    void _add_source_dir(const QString& path);
    void _remove_source_dir(const QString& path);
    void _set_target_excel(const QString& path);
    // What a workbook chosen while making a new list is for.
    enum class XlsxUse { append, custom, apply, cancel };
    XlsxUse _ask_xlsx_mode();
    void _on_back();
    void _clear_excel_selection();
    void _on_clear_or_cancel();
    void _invalidate_apply_plan();

    bool _uses_workbook() const;
    bool _workbook_required_from_user() const;
    bool _uses_bundled_template() const;
    bool _excel_zone_in_use() const;
    std::optional<QString> _resolved_bundled_template_path() const;
    // The workbook a run reads: the scope's built-in template, or the user's workbook.
    QString _effective_workbook_path() const;
    WorkflowBlocker _workflow_blocker() const;
    // The state the rendering is derived from.
    WorkflowFacts _workflow_facts() const;

    // ---- Layout (window/layout.cpp) ----

    void _set_zone_active(DropFrame* frame, bool active);
    void _show_drop_targets_for_paths(const QStringList& paths);

    // ---- Status rendering (window/status.cpp) ----

    void _refresh_selection_labels();
    // The status line's text, also the progress bar's name, announced to screen readers.
    void _show_status_text(const QString& text);
    void _update_export_action_texts();
    void _fit_action_buttons();
    void _set_step_badge(QLabel* badge, int number, StepState state);
    void _set_card_emphasis(QFrame* card, StepState emphasis);

    // The folder icon of the source rows, loaded once per style: loading it is a theme lookup.
    QIcon _folder_icon;
    QPointer<QStyle> _folder_icon_style;

    // ---- Path intake (window/path_intake.cpp) ----

    void _ingest_dropped_paths(const QStringList& paths);

    // ---- Run sequencing and the run's preferences (window/run_sequencing.cpp) ----

    PrefsFallbackChoice _ask_prefs_fallback(const ExtractionPreferences& app_prefs,
                                            std::optional<bool> inferred);

    bool _is_processing = false;
    bool _cancel_requested = false;
    bool _save_abandoned = false;
    SavePhase _save_phase = SavePhase::none;
    std::optional<int> _extract_percent;
    // The percentage the status line shows from the last progress report; absent once the
    // status has been rendered anew. ExifTool reports every file, the line changes per percent.
    std::optional<int> _progress_percent_shown;
    QPointer<QThread> _extract_thread;
    QPointer<ExifToolWorker> _extract_worker;
    // Each run gets its own number, so a late report of an earlier run is never taken for the
    // current one's.
    quint64 _run_token = 0;

    void _start_export_action(bool save_same);
    void _start_extraction_with_prefs(const QString& workbook_path);
    void _on_extract_progress(int percent);
    void _on_extract_finished(const ExifToolRunResult& payload);
    void _on_extract_failed(const QString& message);
    void _continue_after_extract(const MetadataTable& all_data);
    void _cancel_extraction();
    void _set_idle_after_extract();
    // False, with the run ended and the user told, when the ExifTool to run is not there.
    bool _exiftool_ready_for_run(const QString& exiftool);
    void _idle_after_unhandled_exception();

    // ---- Save sequence (window/save_sequence.cpp) ----

    // The write-back's copy of the workbook it reviews; empty: none.
    QString _save_source_copy;
    // The export under way, or one waiting for its destination (its copy of the workbook is
    // then read again when the user saves). The core decides its sequence; the window runs
    // each step: blocking ones polled against their deadlines, questions as dialogs.
    std::shared_ptr<ExportJob> _export_job;
    // Runs the step the export job says is due.
    void _advance_export();
    // A new export job for this run's selection, its destination still to be chosen.
    void _begin_export_job();
    void _start_extraction_worker();
    QPointer<QThread> _save_thread;
    QPointer<WorkbookSaveWorker> _save_worker;
    QTimer* _save_watchdog = nullptr;

    void _finalize_after_extract(const MetadataTable& all_data);
    // The save dialog, starting at `start`: the chosen path with ".xlsx", or nothing when it
    // was cancelled (the selection is rendered again then).
    std::optional<QString> _ask_save_destination(const char* title_key, const QString& start);
    void _save_new_with_template(const MetadataTable& all_data,
                                 const std::optional<ExtractionPreferences>& prefs = std::nullopt);
    void _save_combined_excel(const MetadataTable& new_data, const QString& source_path,
                              const std::optional<ExtractionPreferences>& prefs = std::nullopt);
    SaveMode _export_save_mode() const;
    // Without `save_mode`, the one the mode and field scope call for.
    void _start_workbook_save(const MetadataTable& all_data, const QString& source_path,
                              const QString& save_path,
                              std::optional<SaveMode> save_mode = std::nullopt);
    void _launch_save_worker();
    void _arm_save_watchdog();
    void _disarm_save_watchdog();
    void _on_save_watchdog();

    // What a file operation on a user's path reports: its value, or its failure, or a time-out.
    struct PathIoOutcome {
        QString value;
        std::exception_ptr failure;
        bool timed_out = false;
        bool ok() const { return !failure && !timed_out; }
        // The failure's text; the fixed time-out text after a time-out.
        QString error_text() const;
    };
    struct PathIoPoll;
    // Runs `func` on a background call the window never waits for and polls it from the event
    // loop; calls `callback` on the interface thread unless the run was cancelled, abandoned or
    // replaced. A value that arrives after nobody wants it any more is handed to `discard`.
    void _schedule_user_path_io(std::function<QString()> func,
                                std::function<void(const PathIoOutcome&)> callback,
                                double timeout_seconds = 5.0,
                                std::function<void(const QString&)> discard = {});
    void _poll_user_path_io(const std::shared_ptr<PathIoPoll>& poll);
    // Gives up every operation still being polled, so that what arrives later is discarded
    // rather than left behind with nobody to own it (the window is going).
    void _give_up_user_path_io();
    std::vector<std::weak_ptr<PathIoPoll>> _path_io_polls;
    // Copies the workbook to a temporary file off the interface thread, noting how the
    // workbook looked just before; the callback owns a good copy.
    void
    _copy_workbook_for_run(const QString& workbook,
                           std::function<void(const PathIoOutcome&, const WorkbookCopy&)> callback);
    void _cleanup_save_temps(const QString& staging_path = QString());
    void _on_workbook_saved(quint64 worker_token, const SaveResult& result);
    void _on_workbook_save_failed(quint64 worker_token, const QString& message,
                                  SaveFailureKind kind = SaveFailureKind::other);
    // Checks the workbook and installs the staged result on a background call, polled from the
    // event loop. Past the install deadline the window goes back to idle with the table kept,
    // and reports the outcome once it is known.
    struct InstallWatch;
    void _install_staged_result();
    void _poll_install(const std::shared_ptr<InstallWatch>& watch);
    void _on_install_outcome(const InstallWatch& watch);
    // The box for a save failure (`message` as SaveFailure::text).
    void _show_save_failure(const QString& message, SaveFailureKind kind);
    // The box for a workbook that could not be copied for a run.
    void _show_read_failure(const PathIoOutcome& outcome);
    void _complete_workbook_save(const SaveResult& result);
    void _finish_successful_export();
    // The token of the save worker whose reports count; 0 when none.
    quint64 _save_worker_token = 0;
    // Stores the last saved destination off the interface thread. A std::async future waits for
    // its write when it is replaced or destroyed, so writes land in order and before the window
    // goes.
    std::future<void> _export_destination_write;

    // ---- Write-back: review, confirm, write, verify, report (window/apply_flow.cpp) ----

    void _start_apply_review_job();
    void _finish_apply_review(const ApplyReviewResult& result);
    void _show_apply_preview(const ApplyPlan& plan);
    void _on_apply_finished(const ApplyWriteResult& result);
    // `result`: how the write ended for the workbook's record of the files (none: recorded).
    void _show_apply_report(const ApplyOutcome& outcome, qsizetype planned_files,
                            const ApplyWriteResult& result = {});
    void _on_apply_job_progress(ApplyStage stage, int percent);
    // The warning or error for a workbook that could not be copied or read.
    void _show_apply_workbook_failure(const QString& workbook, const QString& cause);
    // Runs one step of the apply job on a thread owned by the window; what `step` returns is
    // then called on the interface thread, unless the run has ended meanwhile.
    void _run_apply_step(std::function<std::function<void()>(ApplyJob&)> step);
    // The job whose step runs now; null while none runs. Its cancel flag may be set from here.
    std::shared_ptr<ApplyJob> _apply_job;
    QString _apply_exiftool_path() const;

    std::unique_ptr<DialogSeam> _dialogs;
};

// The window geometry for a screen's available area (x, y, width, height).
QRect centered_window_geometry(const QRect& available);

// The application's own extraction preferences, each from the settings store or its default.
inline ExtractionPreferences get_current_extraction_prefs() {
    return load_extraction_preferences();
}

// The description under the field-scope list; with the built-in footer when `bundled`.
QString field_scope_helper_text(const QString& scope, bool bundled);

}  // namespace kestrune
