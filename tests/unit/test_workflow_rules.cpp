// The window's decisions without a window: modes and scopes, what blocks the next step, the
// step badges, the status line and the action buttons, rows for failed files, save names,
// card titles, folder rows and which save failures the window tells apart.
#include "workflow/workflow_rules.h"

#include <QTest>

// Makes WorkflowFacts a type that Qt's meta-type system can hold, which the data tables below
// need: addColumn and QFETCH pass a cell's value through a QMetaType. The macro has to stand
// outside any namespace, so the type is written with its full name, above the using line.
Q_DECLARE_METATYPE(kestrune::WorkflowFacts)

using namespace kestrune;

namespace {

// Builds the facts most rows start from. Four fields are set and the rest keep the defaults of
// WorkflowFacts, so a row that depends on another field has to set it afterwards.
WorkflowFacts facts_of(const QString& mode, const QString& scope, qsizetype sources,
                       bool has_target) {
    WorkflowFacts facts;
    // The mode goes through the same name lookup that the tests check, while the scope below is
    // stored exactly as the row spells it.
    facts.mode = workflow_mode_from_name(mode);
    facts.field_scope = scope;
    facts.source_count = sources;
    facts.has_target = has_target;
    return facts;
}

// Facts for a run in progress: a new list of all fields from two sources, with no target. Leaving
// out the percent means that no count is known yet, which is different from 0 percent.
WorkflowFacts busy_in(SavePhase phase, std::optional<int> percent = std::nullopt) {
    WorkflowFacts facts = facts_of(QStringLiteral("new"), QStringLiteral("all"), 2, false);
    facts.processing = true;
    facts.phase = phase;
    facts.percent = percent;
    return facts;
}

// A button as one comparable text: key, then "+" or "-" for shown and enabled.
QString button_text(const ActionButtonView& button) {
    // The parentheses are needed because + binds tighter than ?:. A button that is shown but
    // disabled reads "button_need_sources+-", one that is hidden but enabled reads
    // "save_export_copy-+".
    return button.key + (button.visible ? u'+' : u'-') + (button.enabled ? u'+' : u'-');
}

}  // namespace

// Qt Test pairs a slot with the slot of the same name plus "_data": the data slot runs first and
// fills a table, then the test slot runs once for every row. Slots without such a partner run
// once. The class has no fields, so no test depends on what another left behind.
class TestWorkflowRules : public QObject {
    Q_OBJECT

private slots:
    void modes_and_scopes_normalise_data();
    void modes_and_scopes_normalise();
    void what_a_mode_and_scope_need_data();
    void what_a_mode_and_scope_need();
    void blocker_and_steps_data();
    void blocker_and_steps();
    void status_line_while_busy_data();
    void status_line_while_busy();
    void action_buttons_data();
    void action_buttons();
    void failed_files_become_error_rows();
    void failed_files_without_data();
    void save_names_get_the_extension_data();
    void save_names_get_the_extension();
    void step_titles_and_folder_rows();
    void save_failures_told_apart();
};

// One stored word is given to both normalisers, and each row states what either makes of it. An
// unknown mode falls back to "new" and an unknown scope to "all".
void TestWorkflowRules::modes_and_scopes_normalise_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("scope");
    // The word is valid for one of the two only: the mode keeps "append", while the scope does not
    // know it and becomes "all".
    QTest::newRow("append is a mode, not a scope") << "append"
                                                   << "append"
                                                   << "all";
    QTest::newRow("apply is a mode, not a scope") << "apply"
                                                  << "apply"
                                                  << "all";
    QTest::newRow("built-in scope") << "photo_basic"
                                    << "new"
                                    << "photo_basic";
    QTest::newRow("custom scope") << "custom"
                                  << "new"
                                  << "custom";
    // The comparison is exact, so a capital A is enough to make the word unknown to both, and both
    // fall back.
    QTest::newRow("letter case matters") << "Append"
                                         << "new"
                                         << "all";
    QTest::newRow("empty (a fresh store)") << ""
                                           << "new"
                                           << "all";
}

// A stored value from an older or damaged store must never leave the window in a mode or
// scope it does not know.
void TestWorkflowRules::modes_and_scopes_normalise() {
    QFETCH(QString, given);
    QFETCH(QString, mode);
    QFETCH(QString, scope);
    QCOMPARE(normalize_mode(given), mode);
    QCOMPARE(normalize_field_scope(given), scope);
}

// The columns say whether the pair needs a workbook the user chooses, whether it needs a template
// that comes with the program, and under which name a list would be saved. No row needs both
// files.
void TestWorkflowRules::what_a_mode_and_scope_need_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("workbook");
    QTest::addColumn<bool>("bundled");
    QTest::addColumn<QString>("save_mode");
    QTest::newRow("new list of all fields") << "new"
                                            << "all" << false << false << "new";
    // The save mode is "template" here and in the next row too. What differs is where the template
    // comes from: a bundled file for a built-in scope, a chosen workbook for "custom".
    QTest::newRow("new list from a built-in template")
        << "new"
        << "photo_extended" << false << true << "template";
    QTest::newRow("new list from one's own template") << "new"
                                                      << "custom" << true << false << "template";
    // With "new" this scope would call for a bundled template. Append takes its columns from
    // elsewhere, so bundled stays false and the workbook is needed instead.
    QTest::newRow("append ignores the scope") << "append"
                                              << "photo_basic" << true << false << "append";
    // Apply writes into the files; were a list saved in this mode, it would be a new one.
    QTest::newRow("apply") << "apply"
                           << "all" << true << false << "new";
}

void TestWorkflowRules::what_a_mode_and_scope_need() {
    QFETCH(QString, mode);
    QFETCH(QString, scope);
    QFETCH(bool, workbook);
    QFETCH(bool, bundled);
    QFETCH(QString, save_mode);
    QCOMPARE(uses_workbook(workflow_mode_from_name(mode), scope), workbook);
    QCOMPARE(uses_bundled_template(workflow_mode_from_name(mode), scope), bundled);
    QCOMPARE(save_mode_name(export_save_mode(workflow_mode_from_name(mode), scope)), save_mode);
    // With one source chosen, the Excel zone is in use exactly when a workbook is needed. The
    // target is left unset to show that the zone does not wait for it.
    QCOMPARE(excel_zone_in_use(facts_of(mode, scope, 1, false)), workbook);
    QVERIFY(!excel_zone_in_use(facts_of(mode, scope, 0, true)));  // no folder yet
}

// The blocker is kept as an int, so the enum needs no meta-type of its own. The five step words
// are joined to one text, which lets a failed row show the whole picture at once.
void TestWorkflowRules::blocker_and_steps_data() {
    QTest::addColumn<WorkflowFacts>("facts");
    QTest::addColumn<int>("blocker");
    QTest::addColumn<QString>("steps");  // sources, workflow, excel, emphasis, zone
    // Starts from a scope that needs a bundled template and then takes the template away. The
    // chosen workbook plays no part in this case.
    WorkflowFacts missing_template = facts_of("new", "photo_basic", 1, false);
    missing_template.bundled_template_exists = false;
    WorkflowFacts busy_without_sources = facts_of("append", "all", 0, false);
    busy_without_sources.processing = true;
    QTest::newRow("nothing chosen")
        << facts_of("new", "all", 0, false) << int(WorkflowBlocker::sources)
        << "current waiting waiting waiting sources";
    // The Excel step stays "waiting" because this mode has no use for it, yet its emphasis is
    // "done": nothing there asks for attention. The "-" stands for no current zone.
    QTest::newRow("new list: folders are enough")
        << facts_of("new", "all", 3, false) << int(WorkflowBlocker::none)
        << "done done waiting done -";
    QTest::newRow("append waits for its workbook")
        << facts_of("append", "all", 3, false) << int(WorkflowBlocker::excel)
        << "done done current current excel";
    QTest::newRow("append with its workbook")
        << facts_of("append", "all", 3, true) << int(WorkflowBlocker::none)
        << "done done done done -";
    // An absent bundled template blocks at the same place as an absent workbook, and the steps
    // come out the same as in the append row above.
    QTest::newRow("a built-in template that is not installed")
        << missing_template << int(WorkflowBlocker::excel) << "done done current current excel";
    // These facts lack both the sources and the workbook, so either could have been reported. A
    // run in progress is reported first, and the steps no longer point to a zone.
    QTest::newRow("busy comes before anything missing")
        << busy_without_sources << int(WorkflowBlocker::busy) << "done done waiting done -";
}

void TestWorkflowRules::blocker_and_steps() {
    QFETCH(WorkflowFacts, facts);
    QFETCH(int, blocker);
    QFETCH(QString, steps);
    QCOMPARE(int(workflow_blocker(facts)), blocker);
    const StepsView view = steps_view(facts);
    // The order must match the words in the "steps" column. An empty zone is written as "-" so
    // that the text still has five words and a missing one can't be overlooked.
    const QString shown =
        QStringList{step_state_name(view.sources), step_state_name(view.workflow),
                    step_state_name(view.excel), step_state_name(view.excel_emphasis),
                    view.current_zone.isEmpty() ? QStringLiteral("-") : view.current_zone}
            .join(u' ');
    QCOMPARE(shown, steps);
}

// An optional percent is written as -1 when absent, which no real percentage can equal. An empty
// key stands for a hidden status line.
void TestWorkflowRules::status_line_while_busy_data() {
    QTest::addColumn<WorkflowFacts>("facts");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("percent");  // -1 for none
    // A percent is set on purpose, so the row shows that a cancel request hides both the phase's
    // text and its number.
    WorkflowFacts cancelling = busy_in(SavePhase::saving, 40);
    cancelling.cancel_requested = true;
    QTest::newRow("idle shows nothing") << facts_of("new", "all", 2, false) << "" << -1;
    QTest::newRow("extracting, no count yet")
        << busy_in(SavePhase::extracting) << "processing" << -1;
    QTest::newRow("extracting with progress")
        << busy_in(SavePhase::extracting, 42) << "processing_progress" << 42;
    // The facts carry 90 percent, yet none is expected. Of the phases listed here, extracting is
    // the one that passes its number on; applying with 10 percent drops it as well.
    QTest::newRow("saving hides the progress")
        << busy_in(SavePhase::saving, 90) << "processing_saving" << -1;
    QTest::newRow("reviewing") << busy_in(SavePhase::reviewing) << "status_reviewing" << -1;
    QTest::newRow("applying") << busy_in(SavePhase::applying, 10) << "status_applying" << -1;
    QTest::newRow("cancelling wins over the phase") << cancelling << "processing_cancelling" << -1;
}

void TestWorkflowRules::status_line_while_busy() {
    QFETCH(WorkflowFacts, facts);
    QFETCH(QString, key);
    QFETCH(int, percent);
    const StatusView view = status_view(facts);
    // Visibility has no column of its own: the line has to be visible exactly when the row names a
    // key. The idle row therefore checks that it is hidden, with an empty key and no percent.
    QCOMPARE(view.visible, !key.isEmpty());
    QCOMPARE(view.key, key);
    QCOMPARE(view.percent.value_or(-1), percent);
}

// In "buttons" the first mark after a key means shown and the second enabled. In "others" three
// marks tell whether retry, back and clear are shown, followed by the key of the clear button.
void TestWorkflowRules::action_buttons_data() {
    QTest::addColumn<WorkflowFacts>("facts");
    QTest::addColumn<QString>("buttons");  // review, copy export, apply
    QTest::addColumn<QString>("others");   // retry back clear, and the clear key
    WorkflowFacts plan_with_writes = facts_of("apply", "all", 1, true);
    plan_with_writes.apply_plan_has_writes = true;
    // Copied from the other plan so that the two rows differ in a single field, and any difference
    // in the buttons must come from it.
    WorkflowFacts plan_without_writes = plan_with_writes;
    plan_without_writes.apply_plan_has_writes = false;
    WorkflowFacts pending = facts_of("new", "all", 1, false);
    pending.pending_data = true;
    // The review button stays visible while disabled, and its key names what is missing. The marks
    // of hidden buttons are compared too, so "-+" and "--" are different results.
    QTest::newRow("nothing chosen")
        << facts_of("new", "all", 0, false)
        << "button_need_sources+- save_export_copy-+ button_apply_to_files--"
        << "--- button_clear";
    QTest::newRow("new list ready")
        << facts_of("new", "all", 2, false)
        << "button_export_new++ save_export_copy-+ button_apply_to_files--"
        << "--+ button_clear";
    QTest::newRow("append without its workbook")
        << facts_of("append", "all", 2, false)
        << "button_need_excel+- save_export_copy-+ button_apply_to_files--"
        << "-++ button_clear";
    // The copy button is shown in this row alone: append has a workbook to update, so saving to a
    // copy is a real alternative. In the row before, without the workbook, it stays hidden.
    QTest::newRow("append ready offers a copy")
        << facts_of("append", "all", 2, true)
        << "save_update_selected++ save_export_copy++ button_apply_to_files--"
        << "-++ button_clear";
    QTest::newRow("apply plan that writes")
        << plan_with_writes << "button_review_apply++ save_export_copy-- button_apply_to_files++"
        << "-++ button_clear";
    // The apply button remains in view but can't be pressed, since the plan has nothing to write.
    // Review stays enabled, so the plan can still be looked at.
    QTest::newRow("apply plan that writes nothing")
        << plan_without_writes << "button_review_apply++ save_export_copy-- button_apply_to_files+-"
        << "-++ button_clear";
    // All three action buttons are hidden and disabled, though the review button keeps its key.
    // The clear button remains and changes its key to the one for cancelling.
    QTest::newRow("busy: only cancel") << busy_in(SavePhase::extracting)
                                       << "button_export_new-- save_export_copy-- "
                                          "button_apply_to_files--"
                                       << "--+ button_cancel_export";
    // Pending data adds the retry mark, the first of the three. The other buttons are the same as
    // for a new list that is ready.
    QTest::newRow("data kept after a failed save")
        << pending << "button_export_new++ save_export_copy-+ button_apply_to_files--"
        << "+-+ button_clear";
}

void TestWorkflowRules::action_buttons() {
    QFETCH(WorkflowFacts, facts);
    QFETCH(QString, buttons);
    QFETCH(QString, others);
    const ActionButtonsView view = action_buttons_view(facts);
    // The round parentheses around the braced list keep its commas from splitting the arguments of
    // the QCOMPARE macro.
    QCOMPARE(QStringList(
                 {button_text(view.review), button_text(view.copy_export), button_text(view.apply)})
                 .join(u' '),
             buttons);
    const auto mark = [](bool shown) { return shown ? u'+' : u'-'; };
    // The first mark is turned into a QString before anything is added. Two bare char16_t values
    // would be added as numbers, not joined as text.
    QCOMPARE(QString(mark(view.retry_visible)) + mark(view.back_visible) +
                 mark(view.clear_visible) + u' ' + view.clear_key,
             others);
}

// Two good rows and one failed file must give three rows, with the failed one last and the Error
// column after the existing ones.
void TestWorkflowRules::failed_files_become_error_rows() {
    MetadataTable data;
    data.append_row({{"SourceFile", CellValue(QStringLiteral("/p/a.jpg"))},
                     {"IPTC:City", CellValue(QStringLiteral("Berlin"))}});
    data.append_row({{"SourceFile", CellValue(QStringLiteral("/p/b.jpg"))},
                     {"IPTC:City", CellValue(QStringLiteral("Oslo"))}});
    const MetadataTable all =
        with_error_rows(data, {QStringLiteral("/p/broken.jpg")}, QStringLiteral("could not read"));
    QCOMPARE(all.column_names(), QStringList({"SourceFile", "IPTC:City", "Error"}));
    QCOMPARE(all.row_count(), 3);
    // Rows that were read have no value under Error, as opposed to an empty text, so a reader can
    // tell them from failed files.
    QVERIFY(is_missing(all.value(0, u"Error")));
    QVERIFY(is_missing(all.value(1, u"Error")));
    // Asking for the QString also checks the kind of cell, since std::get throws when the cell
    // holds something other than text.
    QCOMPARE(std::get<QString>(all.value(2, u"SourceFile")), QStringLiteral("/p/broken.jpg"));
    QCOMPARE(std::get<QString>(all.value(2, u"Error")), QStringLiteral("could not read"));
    QVERIFY(is_missing(all.value(2, u"IPTC:City")));
    // No failed file: the table as it came, without an Error column.
    QCOMPARE(with_error_rows(data, {}, QStringLiteral("x")).column_names(), data.column_names());
}

// With no data there is no column to build on, so SourceFile has to be created along with Error.
// Otherwise the row could not say which file failed.
void TestWorkflowRules::failed_files_without_data() {
    const MetadataTable all =
        with_error_rows(MetadataTable(), {QStringLiteral("/p/x.jpg")}, QStringLiteral("failed"));
    QCOMPARE(all.column_names(), QStringList({"SourceFile", "Error"}));
    QCOMPARE(all.row_count(), 1);
}

void TestWorkflowRules::save_names_get_the_extension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no extension") << "/d/summary"
                                  << "/d/summary.xlsx";
    // The extension is recognised in any letter case and the user's spelling is left alone, so no
    // second ".xlsx" is added.
    QTest::newRow("capital extension kept") << "/d/Summary.XLSX"
                                            << "/d/Summary.XLSX";
    // What follows the dot may be part of the name, so it is not replaced: "report.v2" becomes
    // "report.v2.xlsx".
    QTest::newRow("another extension kept, .xlsx added") << "/d/report.v2"
                                                         << "/d/report.v2.xlsx";
}

void TestWorkflowRules::save_names_get_the_extension() {
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QCOMPARE(with_xlsx_extension(typed), saved);
}

void TestWorkflowRules::step_titles_and_folder_rows() {
    // The leading number and its dot are cut from a title. A title without them, as in the next
    // line, just loses the spaces around it.
    QCOMPARE(step_title_text(QStringLiteral("1 · Sources")), QStringLiteral("Sources"));
    QCOMPARE(step_title_text(QStringLiteral(" Quellen ")), QStringLiteral("Quellen"));
    // A slash at the end must not count as a separator, or the name would be the empty text after
    // it.
    QCOMPARE(source_row_text(QStringLiteral("/photos/2024/")).name, QStringLiteral("2024"));
    QCOMPARE(source_row_text(QStringLiteral("/photos/2024")).parent, QStringLiteral("/photos"));
    // The root has no last part to show, so its name is the path itself rather than an empty row.
    QCOMPARE(source_row_text(QStringLiteral("/")).name, QStringLiteral("/"));
}

// The second argument is the kind already known. A recognised message overrides it, whether it is
// the full sentence or just the error's name; any other text, or none, returns it unchanged.
void TestWorkflowRules::save_failures_told_apart() {
    QCOMPARE(classify_save_failure(QStringLiteral("Template and extracted metadata have no "
                                                  "matching columns."),
                                   SaveFailureKind::other),
             SaveFailureKind::no_common_columns);
    QCOMPARE(classify_save_failure(QStringLiteral("NoCommonColumnsError"), SaveFailureKind::other),
             SaveFailureKind::no_common_columns);
    QCOMPARE(classify_save_failure(QStringLiteral("disk full"), SaveFailureKind::other),
             SaveFailureKind::other);
    QCOMPARE(classify_save_failure(QString(), SaveFailureKind::settings_sheet_conflict),
             SaveFailureKind::settings_sheet_conflict);
}

// Supplies main() with an application object and runs the slots. The moc output is included below
// because the class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(TestWorkflowRules)
#include "test_workflow_rules.moc"
