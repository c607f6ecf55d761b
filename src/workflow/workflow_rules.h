// The main window's decisions that need no widget: what blocks the workflow, where a save goes,
// what the status line, step badges and action buttons show, and the error rows of a run.
#pragma once

#include "table/metadata_table.h"
#include "workbook/save_failure.h"
#include "workflow/modes.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// The run phase of the window; `none` while idle.
enum class SavePhase { none, extracting, reviewing, saving, applying };

// What stops the next step; `none` when the window is ready.
enum class WorkflowBlocker { none, busy, sources, excel };

// The selection and run facts that the window's rendering depends on.
struct WorkflowFacts {
    bool processing = false;
    bool cancel_requested = false;
    SavePhase phase = SavePhase::none;
    std::optional<int> percent;
    qsizetype source_count = 0;
    WorkflowMode mode = WorkflowMode::new_list;
    QString field_scope = QStringLiteral("all");
    bool has_target = false;
    // Whether the scope's built-in template file exists (only asked for built-in scopes).
    bool bundled_template_exists = true;
    bool pending_data = false;
    // Absent while no apply plan is reviewed; else whether the plan would write anything.
    std::optional<bool> apply_plan_has_writes;
};

// "append" and "apply" stand for themselves; anything else is "new".
QString normalize_mode(const QString& mode);
// A known field scope stands for itself; anything else is "all".
QString normalize_field_scope(const QString& scope);

// Mode append or apply, or mode new with the custom scope.
bool uses_workbook(WorkflowMode mode, const QString& field_scope);
// Mode new with a built-in scope.
bool uses_bundled_template(WorkflowMode mode, const QString& field_scope);
// At least one folder and a workbook of the user's in use: the Excel card shows.
bool excel_zone_in_use(const WorkflowFacts& facts);

WorkflowBlocker workflow_blocker(const WorkflowFacts& facts);

// A template save in mode new with a scope other than all, an update in mode append, else a
// new list.
SaveMode export_save_mode(WorkflowMode mode, const QString& field_scope);

// The state of one step: its badge, the emphasis of its card.
enum class StepState { current, waiting, done };
QString step_state_name(StepState state);

struct StepsView {
    StepState sources = StepState::current;
    StepState workflow = StepState::waiting;
    StepState excel = StepState::waiting;
    // The Excel card's emphasis; it differs from its badge when a ready run needs no workbook.
    StepState excel_emphasis = StepState::waiting;
    // Which drop zone is the step to do next: "sources", "excel" or empty.
    QString current_zone;
};
StepsView steps_view(const WorkflowFacts& facts);

// The status line while busy: the catalogue key and, for progress, the percentage.
struct StatusView {
    bool visible = false;
    QString key;
    std::optional<int> percent;
};
StatusView status_view(const WorkflowFacts& facts);

// One action button of the footer: its catalogue key, whether it shows and is enabled.
struct ActionButtonView {
    QString key;
    bool visible = false;
    bool enabled = false;
};
struct ActionButtonsView {
    ActionButtonView review;
    ActionButtonView copy_export;
    ActionButtonView apply;
    bool retry_visible = false;
    bool back_visible = false;
    bool clear_visible = false;
    // "button_cancel_export" while busy, else "button_clear".
    QString clear_key;
};
ActionButtonsView action_buttons_view(const WorkflowFacts& facts);

// The table of an extraction followed by one row per failed file: SourceFile is the path,
// Error the given text. The columns are those of `data`, then Error when it has none.
MetadataTable with_error_rows(const MetadataTable& data, const QStringList& error_files,
                              const QString& error_text);

// The destination path with ".xlsx" appended unless it already ends so, in any letter case.
QString with_xlsx_extension(const QString& path);

// The step title a card shows: the text after the first middle dot, trimmed.
QString step_title_text(const QString& catalogue_text);

// Display name and parent folder of a source folder row.
struct SourceRowText {
    QString name;
    QString parent;
};
SourceRowText source_row_text(const QString& folder);

// `kind` as reported, with the no-common-columns case also recognised from the text alone.
SaveFailureKind classify_save_failure(const QString& message, SaveFailureKind kind);

}  // namespace kestrune
