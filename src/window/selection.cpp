// The main window's selection: folders, mode, field scope and workbook, kept consistent.
#include "base/settings_store.h"
#include "translations/translations.h"
#include "window/file_read_app.h"
#include "window/mode_card.h"
#include "workflow/path_resolve.h"
#include "workflow/photographer_templates.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>

namespace kestrune {

namespace {

QString t(const char* key) {
    return kestrune::tr(QString::fromLatin1(key));
}

// Folders are kept resolved, in NFC and without trailing separators (a root keeps its own).
QString normalize_source_dir(const QString& path) {
    QString resolved = resolve_user_path(path);
    // An empty path skips the loop and comes back empty. "/data/x//" loses both separators and
    // ends as "/data/x"; a lone "/" has size 1 and is left as it is.
    while (resolved.size() > 1 && (resolved.endsWith(u'/') || resolved.endsWith(u'\\'))) {
        // "C:/" has three characters with the colon second, so it stays whole. Without its
        // separator, "C:" would mean the current folder of that drive on Windows.
        const bool drive_root = resolved.size() == 3 && resolved.at(1) == u':';
        if (drive_root) {
            break;
        }
        resolved.chop(1);
    }
    return resolved;
}

}  // namespace

// A scope that matches none of the three named branches gets the text for "all". The footer needs
// both conditions: the caller's flag, which depends on the mode, and a scope that has a bundled
// template.
QString field_scope_helper_text(const QString& scope, bool bundled) {
    const QString known = normalize_field_scope(scope);
    QString description;
    if (known == u"photo_basic") {
        description = t("field_scope_photo_basic_desc");
    } else if (known == u"photo_extended") {
        description = t("field_scope_photo_extended_desc");
    } else if (known == u"custom") {
        description = t("mode_template_desc");
    } else {
        description = t("field_scope_all_desc");
    }
    if (bundled && is_bundled_scope(known)) {
        description += QStringLiteral("\n\n") + t("field_scope_bundled_footer");
    }
    return description;
}

// ---- Derived tests ----

bool FileReadApp::_uses_workbook() const {
    return uses_workbook(_workflow_mode(), field_scope);
}

bool FileReadApp::_workbook_required_from_user() const {
    return _uses_workbook();
}

bool FileReadApp::_uses_bundled_template() const {
    return uses_bundled_template(_workflow_mode(), field_scope);
}

bool FileReadApp::_excel_zone_in_use() const {
    return excel_zone_in_use(_workflow_facts());
}

// An empty result has two causes: the run needs no bundled template, or it needs one and none is
// found. Whoever must tell them apart has to ask _uses_bundled_template() too, as _workflow_facts
// does.
std::optional<QString> FileReadApp::_resolved_bundled_template_path() const {
    if (!_uses_bundled_template()) {
        return std::nullopt;
    }
    return bundled_template_path(field_scope);
}

// A bundled template takes precedence over the user's workbook, even when it cannot be found: the
// result is then empty rather than target_excel. _finalize_after_extract treats an empty path as
// no target.
QString FileReadApp::_effective_workbook_path() const {
    if (_uses_bundled_template()) {
        return _resolved_bundled_template_path().value_or(QString());
    }
    return target_excel;
}

// A fresh snapshot of the members at each call. The rules for the blocker and the workbook zone
// work from these values, so a new condition there needs its fact filled in here.
WorkflowFacts FileReadApp::_workflow_facts() const {
    WorkflowFacts facts;
    facts.processing = _is_processing;
    facts.cancel_requested = _cancel_requested;
    facts.phase = _save_phase;
    facts.percent = _extract_percent;
    facts.source_count = source_dirs.size();
    facts.mode = _workflow_mode();
    facts.field_scope = field_scope;
    facts.has_target = !target_excel.isEmpty();
    // False only when a bundled template is needed and missing; a run that needs none counts as
    // having it.
    facts.bundled_template_exists =
        !_uses_bundled_template() || _resolved_bundled_template_path().has_value();
    facts.pending_data = pending_data.has_value();
    if (_apply_plan) {
        facts.apply_plan_has_writes = _apply_plan->has_writes();
    }
    return facts;
}

WorkflowBlocker FileReadApp::_workflow_blocker() const {
    return workflow_blocker(_workflow_facts());
}

// ---- Mode and scope ----

WorkflowMode FileReadApp::_workflow_mode() const {
    return workflow_mode_from_name(mode);
}

// The button is checked first because _on_mode_changed takes the new mode from the radio buttons,
// not from an argument.
void FileReadApp::_select_mode(WorkflowMode chosen) {
    if (_is_processing) {
        return;
    }
    QRadioButton* radio = chosen == WorkflowMode::append  ? radio_append
                          : chosen == WorkflowMode::apply ? radio_apply
                                                          : radio_new;
    radio->setChecked(true);
    _on_mode_changed();
}

void FileReadApp::_on_mode_changed() {
    // Must be read before mode is overwritten below: until then the member holds the old choice
    // while the radio buttons already show the new one.
    const WorkflowMode previous = _workflow_mode();
    const WorkflowMode current = radio_append->isChecked()  ? WorkflowMode::append
                                 : radio_apply->isChecked() ? WorkflowMode::apply
                                                            : WorkflowMode::new_list;
    // The text form stays the member's value: the settings store and the mode cards use it.
    mode = workflow_mode_name(current);
    const bool changed = current != previous;
    // Only a real switch drops data. When _set_target_excel turns a new list to the custom scope,
    // the mode stays new_list, so changed is false and the workbook just picked survives.
    if (changed) {
        _invalidate_apply_plan();
        if (current == WorkflowMode::new_list) {
            target_excel.clear();
        }
        if (current == WorkflowMode::apply) {
            pending_data.reset();
        }
    }
    mode_hint_label->setText(current == WorkflowMode::append  ? t("mode_append_desc")
                             : current == WorkflowMode::apply ? t("mode_apply_desc")
                                                              : t("mode_new_desc"));
    // A new list has no file to write back into. Append turns the option on only when the mode is
    // entered, so a repeated call keeps a later choice; apply leaves it untouched.
    if (current == WorkflowMode::new_list) {
        save_same_file = false;
    } else if (changed && current == WorkflowMode::append) {
        save_same_file = true;
    }
    for (auto it = mode_cards.cbegin(); it != mode_cards.cend(); ++it) {
        it.value()->set_selected(it.key() == mode);
    }
    _refresh_field_scope_ui();
    excel_card->setVisible(_uses_workbook() && !source_dirs.isEmpty());
    _update_export_action_texts();
    get_settings()->setValue(QStringLiteral("last_mode"), mode);
    _refresh_selection_labels();
}

void FileReadApp::_on_field_scope_changed(int index) {
    // Qt reports -1 when a combo box has no current entry, for instance after clear().
    if (index < 0) {
        return;
    }
    const QString scope = field_scope_combo->itemData(index).toString();
    if (scope.isEmpty() || scope == field_scope) {
        return;
    }
    if (_is_processing) {
        // A run saves by the scope it started with: the list goes back to it.
        const QSignalBlocker blocker(field_scope_combo);
        field_scope_combo->setCurrentIndex(field_scope_combo->findData(field_scope));
        return;
    }
    field_scope = scope;
    get_settings()->setValue(QStringLiteral("field_scope"), field_scope);
    // Leaving or entering the custom scope through the list starts without a workbook.
    // _set_target_excel assigns field_scope itself, and so keeps the one it has just set.
    if (_workflow_mode() == WorkflowMode::new_list) {
        target_excel.clear();
    }
    _invalidate_apply_plan();
    _refresh_field_scope_ui();
    _refresh_selection_labels();
}

void FileReadApp::_refresh_field_scope_ui() {
    const bool shown = _workflow_mode() == WorkflowMode::new_list;
    field_scope_row->setVisible(shown);
    if (!shown) {
        custom_template_help_btn->hide();
        return;
    }
    field_scope_label->setText(t("field_scope_label"));
    field_scope_combo->setAccessibleName(field_scope_label->text());
    // Its popup list is read on its own; it is the same choice.
    field_scope_combo->view()->setAccessibleName(field_scope_label->text());
    // Taken before clear(), which resets the current index to -1.
    const int previous_index = field_scope_combo->currentIndex();
    // Paired by position with FIELD_SCOPES, whose size drives the loop below: a scope added there
    // needs its text key here at the same place.
    const char* scope_keys[] = {"field_scope_all", "field_scope_photo_basic",
                                "field_scope_photo_extended", "mode_template"};
    {
        // Clearing and refilling changes the current index several times. Unblocked, those signals
        // could pass for a user's choice, replacing field_scope and clearing the workbook.
        const QSignalBlocker blocker(field_scope_combo);
        field_scope_combo->clear();
        for (size_t i = 0; i < FIELD_SCOPES.size(); ++i) {
            field_scope_combo->addItem(t(scope_keys[i]), QString::fromLatin1(FIELD_SCOPES[i]));
        }
        const int index = field_scope_combo->findData(field_scope);
        // For a scope not in the list, the row shown before is kept, or the first one when there
        // was none: max(0, -1) is 0. The field_scope member itself is not changed.
        field_scope_combo->setCurrentIndex(index >= 0 ? index : std::max(0, previous_index));
    }
    custom_template_help_btn->setVisible(field_scope == u"custom");
    field_scope_helper->setText(field_scope_helper_text(field_scope, _uses_bundled_template()));
}

// ---- Folders ----

void FileReadApp::_add_source_dir(const QString& path) {
    if (_is_processing) {
        return;
    }
    // Normalised before the duplicate test, which compares plain strings: "/a/b/" and "/a/b"
    // become one entry.
    const QString folder = normalize_source_dir(path);
    if (!folder.isEmpty() && QFileInfo(folder).isDir() && !source_dirs.contains(folder)) {
        source_dirs.append(folder);
        _invalidate_apply_plan();
    }
    // Rendered also when nothing was added: the drop zone must leave its hover look.
    _refresh_selection_labels();
}

void FileReadApp::_remove_source_dir(const QString& path) {
    if (_is_processing) {
        return;
    }
    const QString removed = normalize_source_dir(path);
    QStringList kept;
    for (const QString& folder : std::as_const(source_dirs)) {
        // Both sides are normalised, so an entry stored in another form still matches.
        if (normalize_source_dir(folder) != removed) {
            kept.append(folder);
        }
    }
    source_dirs = kept;
    _invalidate_apply_plan();
    _refresh_selection_labels();
}

// ---- Workbook ----

void FileReadApp::_set_target_excel(const QString& path) {
    const QString resolved = trust_selected_path(path);
    // Another kind of file leaves the earlier workbook and its plan in place.
    if (!looks_like_xlsx(resolved)) {
        return;
    }
    target_excel = resolved;
    _invalidate_apply_plan();
    // For a new list with any other scope the workbook's role is unclear, so the user is asked.
    // Cancelling leaves no workbook at all; the earlier one is not restored.
    if (_workflow_mode() == WorkflowMode::new_list && field_scope != u"custom") {
        switch (_ask_xlsx_mode()) {
        case XlsxUse::cancel:
            target_excel.clear();
            _refresh_selection_labels();
            return;
        case XlsxUse::append:
            radio_append->setChecked(true);
            break;
        case XlsxUse::apply:
            radio_apply->setChecked(true);
            break;
        case XlsxUse::custom:
            // Set before _on_mode_changed, which rebuilds the scope list and its help text from
            // this member.
            field_scope = QStringLiteral("custom");
            get_settings()->setValue(QStringLiteral("field_scope"), field_scope);
            radio_new->setChecked(true);
            break;
        }
        _on_mode_changed();
    }
    _refresh_selection_labels();
}

FileReadApp::XlsxUse FileReadApp::_ask_xlsx_mode() {
    const int answer =
        dialogs().ask(this, Question{t("dialog_xlsx_mode_title"),
                                     t("dialog_xlsx_mode_text"),
                                     {t("mode_append"), t("mode_template"), t("mode_apply")},
                                     true});
    // The answer is the button's position in the question's list, so the cases must follow its
    // order: append, template, apply. Any other value counts as cancel.
    switch (answer) {
    case 0:
        return XlsxUse::append;
    case 1:
        return XlsxUse::custom;
    case 2:
        return XlsxUse::apply;
    default:
        return XlsxUse::cancel;
    }
}

void FileReadApp::_on_back() {
    if (_is_processing) {
        return;
    }
    _clear_excel_selection();
}

void FileReadApp::_clear_excel_selection() {
    target_excel.clear();
    _invalidate_apply_plan();
    _refresh_selection_labels();
}

// During a run this only asks for the cancel and keeps the selection; a second use, once idle,
// clears it.
void FileReadApp::_on_clear_or_cancel() {
    if (_is_processing) {
        _cancel_extraction();
        return;
    }
    reset_app();
}

// Mode and field scope stay as chosen; folders, workbook, unsaved table and plan go.
void FileReadApp::reset_app() {
    source_dirs.clear();
    target_excel.clear();
    pending_data.reset();
    run_prefs.reset();
    _apply_plan.reset();
    save_same_file = _workflow_mode() != WorkflowMode::new_list;
    _apply_review_pending = false;
    _is_processing = false;
    _cancel_requested = false;
    _refresh_selection_labels();
}

// A plan holds only for the folders, workbook, mode and scope it was made from. Code that changes
// one of these must call this, or an outdated plan would still count in _workflow_facts.
void FileReadApp::_invalidate_apply_plan() {
    _apply_plan.reset();
}

}  // namespace kestrune
