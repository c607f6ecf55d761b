// The main window's decisions that need no widget: blocker, save destinations, rendering tables.
#include "workflow/workflow_rules.h"

#include "workflow/photographer_templates.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune {

namespace {

// Derives what the main window shows and permits from a WorkflowFacts value, keeping no state
// between calls. workflow_blocker is the centre: the step badges, the status line and the buttons
// each start from its answer, so they agree when given the same facts. The remaining functions are
// independent helpers for export modes, error rows, paths and display texts.
const QString ERROR_COLUMN = QStringLiteral("Error");

}  // namespace

// The round trip through the enum reduces any text to a name that workflow_mode_name can give.
QString normalize_mode(const QString& mode) {
    return workflow_mode_name(workflow_mode_from_name(mode));
}

QString normalize_field_scope(const QString& scope) {
    for (const char* known : FIELD_SCOPES) {
        if (scope == QLatin1String(known)) {
            return scope;
        }
    }
    return default_field_scope();
}

bool uses_workbook(WorkflowMode mode, const QString& field_scope) {
    return mode != WorkflowMode::new_list || field_scope == u"custom";
}

bool uses_bundled_template(WorkflowMode mode, const QString& field_scope) {
    return mode == WorkflowMode::new_list && is_bundled_scope(field_scope);
}

bool excel_zone_in_use(const WorkflowFacts& facts) {
    return facts.source_count > 0 && uses_workbook(facts.mode, facts.field_scope);
}

// The first match wins, so the order is the order in which the user is asked for things. In mode
// append with neither folders nor a workbook the answer is sources, not excel, and a running job
// outranks both.
WorkflowBlocker workflow_blocker(const WorkflowFacts& facts) {
    if (facts.processing) {
        return WorkflowBlocker::busy;
    }
    if (facts.source_count == 0) {
        return WorkflowBlocker::sources;
    }
    if (uses_workbook(facts.mode, facts.field_scope) && !facts.has_target) {
        return WorkflowBlocker::excel;
    }
    // A workbook chosen by the user stands in for a built-in template whose file is absent; the
    // step blocks when there is neither.
    if (uses_bundled_template(facts.mode, facts.field_scope) && !facts.has_target &&
        !facts.bundled_template_exists) {
        return WorkflowBlocker::excel;
    }
    return WorkflowBlocker::none;
}

SaveMode export_save_mode(WorkflowMode mode, const QString& field_scope) {
    if (mode == WorkflowMode::new_list) {
        return field_scope == u"all" ? SaveMode::new_list : SaveMode::template_;
    }
    // Apply mode also ends at new_list, as append is the one mode here that updates a workbook.
    return mode == WorkflowMode::append ? SaveMode::append : SaveMode::new_list;
}

QString step_state_name(StepState state) {
    switch (state) {
    case StepState::current:
        return QStringLiteral("current");
    case StepState::waiting:
        return QStringLiteral("waiting");
    case StepState::done:
        return QStringLiteral("done");
    }
    return {};
}

StepsView steps_view(const WorkflowFacts& facts) {
    StepsView view;
    switch (workflow_blocker(facts)) {
    // The badges need no change: the defaults of StepsView already make sources current and the
    // rest waiting.
    case WorkflowBlocker::sources:
        view.current_zone = QStringLiteral("sources");
        break;
    case WorkflowBlocker::excel:
        view.sources = view.workflow = StepState::done;
        view.excel = view.excel_emphasis = StepState::current;
        view.current_zone = QStringLiteral("excel");
        break;
    case WorkflowBlocker::none:
    case WorkflowBlocker::busy:
        view.sources = view.workflow = view.excel_emphasis = StepState::done;
        // Without a target the badge stays waiting although the emphasis is done, since the run
        // can start with no workbook of the user's.
        view.excel = facts.has_target ? StepState::done : StepState::waiting;
        break;
    }
    return view;
}

StatusView status_view(const WorkflowFacts& facts) {
    StatusView view;
    if (workflow_blocker(facts) != WorkflowBlocker::busy) {
        return view;
    }
    view.visible = true;
    // A requested cancel outranks the phase, so the line shows the cancelling text even while
    // saving.
    if (facts.cancel_requested) {
        view.key = QStringLiteral("processing_cancelling");
    } else if (facts.phase == SavePhase::saving) {
        view.key = QStringLiteral("processing_saving");
    } else if (facts.phase == SavePhase::applying) {
        view.key = QStringLiteral("status_applying");
    } else if (facts.phase == SavePhase::reviewing) {
        view.key = QStringLiteral("status_reviewing");
    } else if (facts.percent) {
        // Reached when no later phase applies, so a percentage left in the facts does not show
        // during saving. The test is for presence: 0 percent still counts as progress.
        view.key = QStringLiteral("processing_progress");
        view.percent = facts.percent;
    } else {
        view.key = QStringLiteral("processing");
    }
    return view;
}

ActionButtonsView action_buttons_view(const WorkflowFacts& facts) {
    ActionButtonsView view;
    // The texts of the mode first; the state then hides, disables or replaces them.
    if (facts.mode == WorkflowMode::apply) {
        view.review = {QStringLiteral("button_review_apply"), true, true};
        // Without a reviewed plan the value is absent and the button stays disabled, just as for a
        // plan that writes nothing.
        view.apply = {QStringLiteral("button_apply_to_files"), true,
                      facts.apply_plan_has_writes.value_or(false)};
    } else {
        view.review = {facts.mode == WorkflowMode::append ? QStringLiteral("save_update_selected")
                                                          : QStringLiteral("button_export_new"),
                       true, true};
        view.copy_export = {QStringLiteral("save_export_copy"), facts.mode == WorkflowMode::append,
                            true};
    }
    // Both keys are set again here because each branch above fills just one of the two buttons; a
    // hidden button keeps its text key this way.
    view.apply.key = QStringLiteral("button_apply_to_files");
    view.copy_export.key = QStringLiteral("save_export_copy");

    const WorkflowBlocker blocker = workflow_blocker(facts);
    const bool busy = blocker == WorkflowBlocker::busy;
    switch (blocker) {
    case WorkflowBlocker::sources:
    case WorkflowBlocker::excel:
        // The review button turns into a disabled hint that names what is still needed.
        view.review = {blocker == WorkflowBlocker::sources ? QStringLiteral("button_need_sources")
                                                           : QStringLiteral("button_need_excel"),
                       true, false};
        view.copy_export.visible = false;
        view.apply.visible = view.apply.enabled = false;
        break;
    case WorkflowBlocker::busy:
        view.review.visible = view.review.enabled = false;
        view.copy_export.visible = view.copy_export.enabled = false;
        view.apply.visible = false;
        break;
    case WorkflowBlocker::none:
        break;
    }

    view.retry_visible = facts.pending_data;
    view.back_visible = !busy && excel_zone_in_use(facts);
    // While busy this button cancels the run, so it must show whatever the selection. When idle it
    // shows once there is something to reset: a folder, a target, pending data or a mode other
    // than new.
    view.clear_visible = busy || facts.source_count > 0 || facts.has_target || facts.pending_data ||
                         facts.mode != WorkflowMode::new_list;
    view.clear_key = busy ? QStringLiteral("button_cancel_export") : QStringLiteral("button_clear");
    return view;
}

MetadataTable with_error_rows(const MetadataTable& data, const QStringList& error_files,
                              const QString& error_text) {
    // A table without columns first gets SourceFile, so that the failed paths have a column to go
    // into.
    MetadataTable all = data.column_count() == 0
                            ? MetadataTable(QStringList{QLatin1String(SOURCE_FILE_COLUMN)})
                            : data;
    // Returning before the column is added keeps a run without failures free of an empty Error
    // column.
    if (error_files.isEmpty()) {
        return all;
    }
    if (!all.has_column(ERROR_COLUMN)) {
        // The rows already present get a missing value each. With 3 rows and 2 failed files the
        // result has 5 rows, the first 3 without an error.
        all.add_column(ERROR_COLUMN, MetadataColumn::missing(all.row_count()));
    }
    for (const QString& path : error_files) {
        all.append_row({{QLatin1String(SOURCE_FILE_COLUMN), CellValue(path)},
                        {ERROR_COLUMN, CellValue(error_text)}});
    }
    return all;
}

QString with_xlsx_extension(const QString& path) {
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
        return path;
    }
    // The suffix is added, not swapped: "list.xls" becomes "list.xls.xlsx", while "List.XLSX" was
    // returned unchanged above.
    return path + QStringLiteral(".xlsx");
}

QString step_title_text(const QString& catalogue_text) {
    const qsizetype dot = catalogue_text.indexOf(QChar(0x00B7));
    if (dot < 0) {
        return catalogue_text.trimmed();
    }
    // The cut is at the first dot, so a title such as "2 · Fields · Scope" gives "Fields · Scope".
    return catalogue_text.mid(dot + 1).trimmed();
}

SourceRowText source_row_text(const QString& folder) {
    QString stripped = folder;
    // A trailing separator would make fileName() empty. "/photos/trip/" is cut to "/photos/trip",
    // giving the name "trip" and the parent "/photos". The size check keeps a lone "/" whole.
    while (stripped.size() > 1 && (stripped.endsWith(u'/') || stripped.endsWith(u'\\'))) {
        stripped.chop(1);
    }
    const QFileInfo info(stripped);
    SourceRowText text;
    // A root such as "/" has no file name, so the path itself is shown.
    text.name = info.fileName().isEmpty() ? stripped : info.fileName();
    text.parent = QDir::toNativeSeparators(info.path());
    return text;
}

SaveFailureKind classify_save_failure(const QString& message, SaveFailureKind kind) {
    // A specific kind is kept as reported; the text is searched just for failures without one.
    if (kind != SaveFailureKind::other) {
        return kind;
    }
    if (message.contains(QLatin1String("NoCommonColumns")) ||
        message.toLower().contains(QLatin1String("no matching columns"))) {
        return SaveFailureKind::no_common_columns;
    }
    return SaveFailureKind::other;
}

}  // namespace kestrune
