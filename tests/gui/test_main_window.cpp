// The main window without runs: what it shows in each selection state, the workbook question,
// drags and drops, the folder list, the progress line, the stored scope at start and the theme
// button.
#include "extraction/exiftool_command.h"
#include "theme/theme.h"
#include "window/drop_frame.h"
#include "window/mode_card.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A property that was never set reads as an empty string, so an unstyled badge shows up as ":1"
// instead of "current:1". The state comes first and the label's text second, as in "done:✓".
QString badge(const QLabel* label) {
    return label->property("stepState").toString() + QLatin1Char(':') + label->text();
}

// Read apart from the badge, because the two can differ: a new list with one folder has the third
// badge at "waiting" while the third card's emphasis is "done".
QString emphasis(const QWidget* card) {
    return card->property("emphasis").toString();
}

// Shows the window state as short texts, one per thing the user sees.
QStringList rendered_state(const FileReadApp& w) {
    // Asks whether the widget would be seen if its window were on screen, so a widget inside a
    // hidden card counts as hidden too. isVisible() would also depend on the window itself being
    // shown.
    const auto shown = [](const QWidget* widget) { return widget->isVisibleTo(widget->window()); };
    // The order of these ten texts is the format of the "expected" column: a text added, dropped
    // or moved here must be changed at the same place in each row of
    // renders_each_selection_state_data().
    return {
        badge(w.source_step_badge) + QLatin1Char(' ') + badge(w.mode_step_badge) +
            QLatin1Char(' ') + badge(w.target_step_badge),
        emphasis(w.sources_card) + QLatin1Char(' ') + emphasis(w.mode_box) + QLatin1Char(' ') +
            emphasis(w.excel_card),
        w.source_frame->visual_state() + QLatin1Char(' ') + w.target_frame->visual_state(),
        QStringLiteral("excel card ") + (shown(w.excel_card) ? "shown" : "hidden"),
        w.review_btn->text() + (shown(w.review_btn) ? "" : " hidden") +
            (w.review_btn->isEnabled() ? "" : " disabled"),
        QStringLiteral("copy ") + (shown(w.copy_export_btn) ? "shown" : "hidden"),
        QStringLiteral("apply ") + (shown(w.apply_btn) ? "shown" : "hidden") +
            (w.apply_btn->isEnabled() ? "" : " disabled"),
        QStringLiteral("back ") + (shown(w.back_btn) ? "shown" : "hidden"),
        QStringLiteral("clear ") + (shown(w.clear_btn) ? "shown" : "hidden"),
        QStringLiteral("status ") + (shown(w.status_frame) ? "shown" : "hidden"),
    };
}

// A drag or drop event over `target` carrying these local paths.
template <typename Event>
std::unique_ptr<Event> drag_event(const QStringList& paths, QMimeData& data) {
    // The paths travel as file URLs, the form in which desktop file managers hand over dragged
    // files.
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
    }
    data.setUrls(urls);
    // The event keeps only a pointer to `data`, so the caller's QMimeData has to outlive the
    // returned event. Copy and move are both offered, which lets a test see which of them the
    // receiver settles on.
    return std::make_unique<Event>(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data,
                                   Qt::LeftButton, Qt::NoModifier);
}

}  // namespace

// QTest runs the private slots in the order declared here and feeds each one from the slot of the
// same name ending in _data, if there is one. Each test builds a window of its own; what they
// share is the settings store, reset before each run, and one temporary folder, which is not
// emptied in between.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void renders_each_selection_state_data();
    void renders_each_selection_state();
    void workbook_question_in_new_mode_data();
    void workbook_question_in_new_mode();
    void sorts_dropped_paths_data();
    void sorts_dropped_paths();
    void drop_events_reach_the_window();
    void drag_lights_the_matching_zones_data();
    void drag_lights_the_matching_zones();
    void folder_list_rows_and_removal();
    void progress_reports_on_the_status_line();
    void stored_scope_and_legacy_mode_at_start_data();
    void stored_scope_and_legacy_mode_at_start();
    void theme_button_switches_the_look();

private:
    // Lives as long as the test object and is removed with it. Folders made by one test are still
    // there for the next, so each test uses names of its own, such as state_0, list_0 or Shoot.
    QTemporaryDir _folder;
};

// Test mode turns the writable standard locations to separate ones, so it has to be on before the
// first window or settings object is made. If the check of the folder fails here, QTest runs none
// of the tests.
void TestMainWindow::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(_folder.isValid());
}

// QTest calls this before each data row as well, not just once per test function. Without it the
// mode or scope stored by one row would be what the next row's window starts with.
void TestMainWindow::init() {
    reset_settings();
}

// A row gives the selection to make and then the window's whole state as rendered_state() writes
// it. Button texts come from text_of(), so that a changed wording does not break the table.
void TestMainWindow::renders_each_selection_state_data() {
    QTest::addColumn<int>("folders");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("workbook");
    QTest::addColumn<QStringList>("expected");

    const QString need_sources = text_of("button_need_sources");
    const QString need_excel = text_of("button_need_excel");
    // The row to compare the others with: nothing is selected and the mode is the one a new window
    // has, so there is nothing for Clear to undo.
    QTest::newRow("fresh window: the sources step is next")
        << 0 << "new"
        << "all" << false
        << QStringList{"current:1 waiting:2 waiting:3",
                       "current waiting waiting",
                       "current optional",
                       "excel card hidden",
                       need_sources + " disabled",
                       "copy hidden",
                       "apply hidden disabled",
                       "back hidden",
                       "clear hidden",
                       "status hidden"};
    // The third step is not needed here. Its badge stays at "waiting:3" while the card's emphasis
    // already says "done", and the card itself is hidden.
    QTest::newRow("one folder, new list: ready, no workbook needed")
        << 1 << "new"
        << "all" << false
        << QStringList{"done:✓ done:✓ waiting:3",
                       "done done done",
                       "selected optional",
                       "excel card hidden",
                       text_of("button_export_new"),
                       "copy hidden",
                       "apply hidden disabled",
                       "back hidden",
                       "clear shown",
                       "status hidden"};
    // The main button names the missing step and stays disabled. Back appears together with the
    // Excel card, here and in the other rows that show the card.
    QTest::newRow("append without a workbook: the Excel step is next")
        << 1 << "append"
        << "all" << false
        << QStringList{"done:✓ done:✓ current:3",
                       "done done current",
                       "selected current",
                       "excel card shown",
                       need_excel + " disabled",
                       "copy hidden",
                       "apply hidden disabled",
                       "back shown",
                       "clear shown",
                       "status hidden"};
    // The one row that offers the copy button: it takes append mode, a folder and a workbook
    // together.
    QTest::newRow("append with a workbook: update and copy offered")
        << 1 << "append"
        << "all" << true
        << QStringList{"done:✓ done:✓ done:✓",
                       "done done done",
                       "selected selected",
                       "excel card shown",
                       text_of("save_update_selected"),
                       "copy shown",
                       "apply hidden disabled",
                       "back shown",
                       "clear shown",
                       "status hidden"};
    // A workbook and a folder are enough for the review button, but applying needs the result of a
    // review, and none has run in this window.
    QTest::newRow("apply before a review: apply shown but disabled")
        << 1 << "apply"
        << "all" << true
        << QStringList{"done:✓ done:✓ done:✓",
                       "done done done",
                       "selected selected",
                       "excel card shown",
                       text_of("button_review_apply"),
                       "copy hidden",
                       "apply shown disabled",
                       "back shown",
                       "clear shown",
                       "status hidden"};
    // The mode is "new" as in the rows that need no workbook; the custom scope alone makes the
    // third step required, because the user's workbook serves as the template.
    QTest::newRow("own template without a workbook: the Excel step is next")
        << 1 << "new"
        << "custom" << false
        << QStringList{"done:✓ done:✓ current:3",
                       "done done current",
                       "selected current",
                       "excel card shown",
                       need_excel + " disabled",
                       "copy hidden",
                       "apply hidden disabled",
                       "back shown",
                       "clear shown",
                       "status hidden"};
    // Expects the same state as the scope "all": a built-in template does not come from the user,
    // so no Excel card is shown for it.
    QTest::newRow("built-in photo scope: ready without a workbook")
        << 1 << "new"
        << "photo_basic" << false
        << QStringList{"done:✓ done:✓ waiting:3",
                       "done done done",
                       "selected optional",
                       "excel card hidden",
                       text_of("button_export_new"),
                       "copy hidden",
                       "apply hidden disabled",
                       "back hidden",
                       "clear shown",
                       "status hidden"};
    // The missing folder outranks the missing workbook: the button asks for sources and the Excel
    // card stays hidden although append needs one. Its zone reads "idle" here, not "optional" as
    // in a new list.
    QTest::newRow("append without folders: Clear offered for the mode")
        << 0 << "append"
        << "all" << false
        << QStringList{"current:1 waiting:2 waiting:3",
                       "current waiting waiting",
                       "current idle",
                       "excel card hidden",
                       need_sources + " disabled",
                       "copy hidden",
                       "apply hidden disabled",
                       "back hidden",
                       "clear shown",
                       "status hidden"};
}

// Makes the selection through the driver in a fixed order, mode and scope first, then folders and
// workbook, and compares the whole rendered state once at the end.
void TestMainWindow::renders_each_selection_state() {
    QFETCH(int, folders);
    QFETCH(QString, mode);
    QFETCH(QString, scope);
    QFETCH(bool, workbook);
    QFETCH(QStringList, expected);

    WindowUnderTest w;
    w->show();
    w.driver().select_mode(mode);
    // findData() looks the scope up by its stored key, not by the translated text on display. A
    // key that is not in the list gives -1, which would leave the combo box with no selection.
    w->field_scope_combo->setCurrentIndex(w->field_scope_combo->findData(scope));
    for (int i = 0; i < folders; ++i) {
        const QString folder = _folder.filePath(QStringLiteral("state_%1").arg(i));
        // mkpath() also succeeds for a folder that exists already, which matters because several
        // rows use the same state_0.
        QVERIFY(QDir().mkpath(folder));
        w.driver().add_source_folder(folder);
    }
    // The file is not created: a path with a workbook's name is enough for the selection. The rows
    // that set one use append or apply, so the question that new mode asks does not come up.
    if (workbook) {
        w.driver().set_target_workbook(_folder.filePath(QStringLiteral("List.xlsx")));
    }
    QCOMPARE(rendered_state(*w.window), expected);
    QVERIFY(!w.dialogs->any_unexpected());
}

// The answer is the index of the button in the question. The remaining columns are what the window
// must hold after it: its mode, its scope and whether the workbook was taken.
void TestMainWindow::workbook_question_in_new_mode_data() {
    QTest::addColumn<int>("answer");  // button index, or -1 for Cancel
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("target_kept");
    QTest::newRow("cancel: no workbook") << -1 << "new"
                                         << "all" << false;
    QTest::newRow("append: append mode, update in place") << 0 << "append"
                                                          << "all" << true;
    // The mode stays "new" here, so the custom scope is the only trace of the answer besides the
    // kept workbook.
    QTest::newRow("own template: custom scope, still a new list") << 1 << "new"
                                                                  << "custom" << true;
    QTest::newRow("apply: apply mode") << 2 << "apply"
                                       << "all" << true;
}

void TestMainWindow::workbook_question_in_new_mode() {
    QFETCH(int, answer);
    QFETCH(QString, mode);
    QFETCH(QString, scope);
    QFETCH(bool, target_kept);

    WindowUnderTest w;
    // The answer has to be prepared first, because the question is asked and answered inside
    // set_target_workbook(): the checks right after that call already see its outcome.
    if (answer < 0) {
        w.dialogs->cancel_question();
    } else {
        w.dialogs->answer_question(answer);
    }
    // The upper-case ending is on purpose: the question must come up for it just as for ".xlsx".
    w.driver().set_target_workbook(_folder.filePath(QStringLiteral("Report.XLSX")));
    QCOMPARE(w.dialogs->asked().size(), 1);
    QCOMPARE(w.dialogs->asked().first().title, text_of("dialog_xlsx_mode_title"));
    QCOMPARE(w->mode, mode);
    QCOMPARE(w->field_scope, scope);
    // Cancel must leave no trace of the workbook: the target stays empty and the mode stays "new".
    QCOMPARE(!w->target_excel.isEmpty(), target_kept);
    QCOMPARE(settings_text(*get_settings(), QStringLiteral("field_scope")), scope);
    // Choosing append in the question also means writing into that same workbook, not into a copy.
    if (mode == u"append") {
        QVERIFY(w->save_same_file);
    }

    // A workbook chosen once the mode uses one replaces the old without a question.
    if (target_kept) {
        w.driver().set_target_workbook(_folder.filePath(QStringLiteral("Other.xlsx")));
        // Still the one question from above. This covers the custom scope too, where the mode is
        // still "new" but the workbook already has its use.
        QCOMPARE(w.dialogs->asked().size(), 1);
        QVERIFY(w->target_excel.endsWith(QLatin1String("Other.xlsx")));
    }
    // Not a workbook by its name: ignored without a word.
    w.driver().set_target_workbook(_folder.filePath(QStringLiteral("Old.xls")));
    // The cancel row makes this check count: its window is still in new mode without a workbook,
    // so a name accepted as a workbook would have brought up a second question.
    QCOMPARE(w.dialogs->asked().size(), 1);
    QVERIFY(!w.dialogs->any_unexpected());
}

// Folders and workbook are what the window must hold after the drop; "warned" says whether the one
// message about unsupported files is expected.
void TestMainWindow::sorts_dropped_paths_data() {
    QTest::addColumn<QStringList>("dropped");  // names inside the test folder
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("workbook");
    QTest::addColumn<bool>("warned");
    QTest::newRow("folder and workbook together")
        << QStringList{"Shoot", "List.xlsx"} << QStringList{"Shoot"} << "List.xlsx" << false;
    // B stands before A so that taking the first by name instead of the first in the drag would
    // fail.
    QTest::newRow("two workbooks: the first in drag order")
        << QStringList{"B.xlsx", "A.xlsx"} << QStringList{} << "B.xlsx" << false;
    QTest::newRow("only a document: warned")
        << QStringList{"notes.pdf"} << QStringList{} << "" << true;
    QTest::newRow("only system clutter: warned")
        << QStringList{".DS_Store"} << QStringList{} << "" << true;
    // The warning is for drops that bring nothing usable. One usable path is enough to pass over
    // the rest in silence.
    QTest::newRow("a document beside a folder: no warning")
        << QStringList{"notes.pdf", "Shoot"} << QStringList{"Shoot"} << "" << false;
    QTest::newRow("a link to a folder adds the folder it points to")
        << QStringList{"link_to_shoot"} << QStringList{"Shoot"} << "" << false;
    // A link whose target is gone is neither a folder to add nor an unsupported file to complain
    // about.
    QTest::newRow("a dangling link alone: nothing, and no warning")
        << QStringList{"dangling"} << QStringList{} << "" << false;
}

// Lays out the same small folder for each row, drops the row's names on a window in append mode
// and compares sources, workbook and messages.
void TestMainWindow::sorts_dropped_paths() {
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, folders);
    QFETCH(QString, workbook);
    QFETCH(bool, warned);

    const QDir base(_folder.path());
    QVERIFY(base.mkpath(QStringLiteral("Shoot")));
    // Opening for writing creates the empty file, and the temporary QFile closes it again at the
    // end of the statement.
    QFile(base.filePath(QStringLiteral("notes.pdf"))).open(QIODevice::WriteOnly);
    QFile(base.filePath(QStringLiteral(".DS_Store"))).open(QIODevice::WriteOnly);
    // From the second row on the names are taken and link() returns false; the links made by the
    // first row go on serving.
    QFile::link(base.filePath(QStringLiteral("Shoot")),
                base.filePath(QStringLiteral("link_to_shoot")));
    // "gone" is never created, which is what makes this link a dangling one.
    QFile::link(base.filePath(QStringLiteral("gone")), base.filePath(QStringLiteral("dangling")));

    WindowUnderTest w;
    w.driver().select_mode(QStringLiteral("append"));  // workbooks are taken without a question
    QStringList paths;
    for (const QString& name : dropped) {
        paths.append(base.filePath(name));
    }
    w.driver().drop_paths(paths);

    QStringList expected_folders;
    for (const QString& name : folders) {
        // Resolves links as the window does. That turns link_to_shoot into Shoot, and it also
        // keeps the comparison right where the temporary folder itself lies behind a link.
        expected_folders.append(QFileInfo(base.filePath(name)).canonicalFilePath());
    }
    QCOMPARE(w->source_dirs, expected_folders);
    QCOMPARE(QFileInfo(w->target_excel).fileName(), workbook);
    // Compares the whole list, so a second copy of the warning would fail as well as a missing
    // one.
    QCOMPARE(w.message_texts(),
             warned ? QStringList{text_of("error_drop_unsupported")} : QStringList{});
}

// Sends real drag and drop events instead of calling the driver, to cover the way from Qt's event
// to the selection. The counts build on each other: one source after the first part, two after the
// second, still two after the third.
void TestMainWindow::drop_events_reach_the_window() {
    const QString shoot = _folder.filePath(QStringLiteral("Dropped"));
    const QString other = _folder.filePath(QStringLiteral("Zone"));
    QVERIFY(QDir().mkpath(shoot));
    QVERIFY(QDir().mkpath(other));
    WindowUnderTest w;
    w->show();

    // On the window: taken after the drop event has returned.
    QMimeData window_data;
    auto enter = drag_event<QDragEnterEvent>({shoot}, window_data);
    // sendEvent() delivers at once and returns when the handler is done, so the state right after
    // it is what the handler itself left. The drag enters first, as it would from a real drag.
    QApplication::sendEvent(w.window.get(), enter.get());
    auto drop = drag_event<QDropEvent>({shoot}, window_data);
    QApplication::sendEvent(w.window.get(), drop.get());
    // The event offered a move too. With a move the program the files come from may delete them
    // once the drop is accepted, so the window has to answer with a copy.
    QCOMPARE(drop->dropAction(), Qt::CopyAction);
    // Proves the delay: nothing has been added when the event returns. The next line lets the
    // event loop run until the folder arrives.
    QVERIFY(w->source_dirs.isEmpty());
    QTRY_COMPARE(w->source_dirs, QStringList{QFileInfo(shoot).canonicalFilePath()});

    // On a drop zone: taken at once.
    w.driver().select_mode(QStringLiteral("append"));
    QMimeData zone_data;
    auto zone_enter = drag_event<QDragEnterEvent>({other}, zone_data);
    // The dragged path is a folder but the zone is the Excel one. It lights up all the same, and
    // the drop below adds the folder to the sources: a zone sorts what it gets as the window does.
    QApplication::sendEvent(w->target_frame, zone_enter.get());
    QCOMPARE(w->target_frame->visual_state(), QStringLiteral("hover"));
    auto zone_drop = drag_event<QDropEvent>({other}, zone_data);
    QApplication::sendEvent(w->target_frame, zone_drop.get());
    // Checked without waiting, unlike the drop on the window above.
    QCOMPARE(w->source_dirs.size(), 2);

    // While a run is busy the window refuses drops.
    w.driver().set_processing(true);
    QMimeData busy_data;
    // The parent folder is not among the sources yet, so if the window took it the count would go
    // from 2 to 3.
    auto busy_enter = drag_event<QDragEnterEvent>({_folder.path()}, busy_data);
    QApplication::sendEvent(w.window.get(), busy_enter.get());
    QVERIFY(!w->drag_active);
    auto busy_drop = drag_event<QDropEvent>({_folder.path()}, busy_data);
    QApplication::sendEvent(w.window.get(), busy_drop.get());
    // Drops on the window are taken only after their event has returned. Without this turn of the
    // event loop the count would be compared before a wrongly accepted drop could show.
    QTest::qWait(0);
    QCOMPARE(w->source_dirs.size(), 2);
    w.driver().set_processing(false);
}

// The test creates none of these paths: the zones to light follow from how a path is written, not
// from what lies on the disk.
void TestMainWindow::drag_lights_the_matching_zones_data() {
    QTest::addColumn<QStringList>("dragged");
    QTest::addColumn<QString>("sources_zone");
    QTest::addColumn<QString>("excel_zone");
    QTest::newRow("a workbook and a folder light both")
        << QStringList{"/tmp/List.xlsx", "/tmp/Shoot"} << "hover"
        << "hover";
    // The sources zone goes from "current" to "idle" while the drag lasts, so the step that is
    // next does not compete with the zone that fits. The Excel zone, when it does not fit, keeps
    // its "optional".
    QTest::newRow("only workbooks light the Excel zone") << QStringList{"/tmp/List.xlsx"} << "idle"
                                                         << "hover";
    QTest::newRow("only folders light the sources zone") << QStringList{"/tmp/Shoot"} << "hover"
                                                         << "optional";
    QTest::newRow("a path ending in a separator lights neither")
        << QStringList{"/tmp/Shoot/"} << "idle"
        << "optional";
}

// Sends the drag to the window, not to a zone, as both zones have to react to a drag that is over
// neither of them.
void TestMainWindow::drag_lights_the_matching_zones() {
    QFETCH(QStringList, dragged);
    QFETCH(QString, sources_zone);
    QFETCH(QString, excel_zone);

    WindowUnderTest w;
    w->show();
    // Declared before the event, which only points to it, so that it is destroyed after the event.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : dragged) {
        urls.append(QUrl::fromLocalFile(path));
    }
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.window.get(), &enter);
    QVERIFY(w->drag_active);
    QCOMPARE(w->source_frame->visual_state(), sources_zone);
    QCOMPARE(w->target_frame->visual_state(), excel_zone);

    // Leaving puts both zones to rest; the next refresh marks the step to do again.
    QDragLeaveEvent leave;
    QApplication::sendEvent(w.window.get(), &leave);
    QVERIFY(!w->drag_active);
    QCOMPARE(w->source_frame->visual_state(), QStringLiteral("idle"));
    // No folder was added by the drag, so the sources step is still the next one and gets its mark
    // back.
    w.driver().render_state();
    QCOMPARE(w->source_frame->visual_state(), QStringLiteral("current"));
}

// Follows one window from four folders to none: adding, removing by button and by path, a busy
// phase and Clear. Each part relies on the rows the part before it left.
void TestMainWindow::folder_list_rows_and_removal() {
    WindowUnderTest w;
    w->show();
    QStringList folders;
    for (int i = 0; i < 4; ++i) {
        folders.append(_folder.filePath(QStringLiteral("list_%1").arg(i)));
        QVERIFY(QDir().mkpath(folders.last()));
        // Added with a trailing slash, while the repeat below comes without one. The count of 4
        // therefore also shows that both spellings are taken as the same folder.
        w.driver().add_source_folder(folders.last() + QStringLiteral("/"));
    }
    w.driver().add_source_folder(folders.first());                  // the same folder again
    w.driver().add_source_folder(_folder.filePath("missing_dir"));  // not a folder
    QCOMPARE(w->source_dirs.size(), 4);
    QCOMPARE(w->source_list->count(), 4);
    // A row takes 58 pixels: 3 × 58 = 174. A fourth row does not make the list any higher.
    QCOMPARE(w->source_list->height(), 174);  // three rows shown, the fourth scrolls

    // The remove button of the second row drops that folder.
    QWidget* row = w->source_list->itemWidget(w->source_list->item(1));
    // Found by its object name, so renaming the button in the row's code breaks this lookup. The
    // click may take the row away along with its button, so neither pointer is used after it.
    auto* remove = row->findChild<QPushButton*>(QStringLiteral("rowRemoveButton"));
    QVERIFY(remove != nullptr);
    QCOMPARE(remove->accessibleName(), text_of("button_remove_source"));
    remove->click();
    QCOMPARE(w->source_dirs.size(), 3);
    QVERIFY(!w->source_dirs.contains(QFileInfo(folders.at(1)).absoluteFilePath()));
    // Three folders are left, which still fill the full height; only the next removal brings it
    // down to 2 × 58 = 116.
    QCOMPARE(w->source_list->height(), 174);
    w.driver().remove_source_folder(folders.at(2));
    QCOMPARE(w->source_list->height(), 116);

    // During a run the rows stay, their remove buttons off until the window is idle again.
    const auto removable = [&w] {
        QList<bool> enabled;
        for (int i = 0; i < w->source_list->count(); ++i) {
            enabled.append(w->source_list->itemWidget(w->source_list->item(i))
                               ->findChild<QPushButton*>(QStringLiteral("rowRemoveButton"))
                               ->isEnabled());
        }
        return enabled;
    };
    w.driver().set_processing(true);
    w.driver().set_save_phase(SavePhase::extracting);
    // Setting the busy flag and the phase does not stand in for a refresh; the rows are checked
    // after this call. end_extraction() below needs no such call before the buttons are on again.
    w.driver().render_state();
    QCOMPARE(removable(), QList<bool>({false, false}));
    w.driver().end_extraction();
    QCOMPARE(removable(), QList<bool>({true, true}));

    // Clear empties the selection but keeps mode and scope.
    w.driver().select_mode(QStringLiteral("append"));
    // Clear goes through the real button. Append mode is selected just before, so that keeping it
    // can be told apart from falling back to "new".
    w->clear_btn->click();
    QVERIFY(w->source_dirs.isEmpty());
    QCOMPARE(w->mode, QStringLiteral("append"));
    QVERIFY(w->save_same_file);
}

// Plays the part of a running extraction by calling the driver, without starting ExifTool, and
// reads the status line after each step.
void TestMainWindow::progress_reports_on_the_status_line() {
    WindowUnderTest w;
    w->show();
    w.driver().add_source_folder(_folder.path());
    // One snapshot of text, range with value, and visibility, so a single comparison catches a bar
    // that moved while its text did not.
    const auto line = [&w] {
        return QStringList{w->status_label->text(),
                           QStringLiteral("%1..%2 at %3")
                               .arg(w->status_progress->minimum())
                               .arg(w->status_progress->maximum())
                               .arg(w->status_progress->value()),
                           w->status_progress->isVisibleTo(w.window.get()) ? "bar shown"
                                                                           : "bar hidden"};
    };
    // Builds the expected text through the same translation key and percent formatting as the
    // interface, so the test holds in whichever language is active.
    const auto progress = [](int percent) {
        return kestrune::tr(QStringLiteral("processing_progress"),
                            {{QStringLiteral("percent"), format_progress_percent(percent)}});
    };

    // Before ExifTool's first report the line says the run is busy, the bar has no range.
    w.driver().set_processing(true);
    w.driver().set_save_phase(SavePhase::extracting);
    w.driver().render_state();
    QCOMPARE(line()[0], text_of("processing"));
    // A range of 0 to 0 makes QProgressBar show a busy animation. Only the first four characters
    // count, as the value means nothing yet; a range of 0..100 would give "0..1" here and fail.
    QCOMPARE(line()[1].left(4), QStringLiteral("0..0"));

    // Zero is a real report, not "nothing yet": it must already switch the bar from the busy range
    // to 0..100.
    w.driver().report_extract_progress(0);
    QCOMPARE(line(), QStringList({progress(0), "0..100 at 0", "bar shown"}));
    // The repeated 0 must do no harm, and the jump to 42 must get through right after it.
    w.driver().report_extract_progress(0);
    w.driver().report_extract_progress(42);
    QCOMPARE(line(), QStringList({progress(42), "0..100 at 42", "bar shown"}));
    // -1 stands for "no percentage held", a value that no report sends here.
    QCOMPARE(w.driver().extract_percent().value_or(-1), 42);

    // A render in between puts the phase's own line there; the next report replaces it, also
    // at the percentage shown before.
    w.driver().set_save_phase(SavePhase::reviewing);
    w.driver().render_state();
    QCOMPARE(line()[0], text_of("status_reviewing"));
    // The same 42 as before the render. If the window skipped reports whose percentage had not
    // changed, the reviewing text would stay on the line.
    w.driver().report_extract_progress(42);
    QCOMPARE(line(), QStringList({progress(42), "0..100 at 42", "bar shown"}));
}

// An empty stored value means the key is not written at all. The last column is the raw store
// after the start, which can differ from the scope the window uses.
void TestMainWindow::stored_scope_and_legacy_mode_at_start_data() {
    QTest::addColumn<QString>("stored_scope");
    QTest::addColumn<QString>("stored_mode");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("stored_scope_after");
    QTest::newRow("empty store: all") << ""
                                      << ""
                                      << "all"
                                      << "";
    // The old mode only decides the scope when the stored one is "all"; a built-in scope is the
    // more exact choice and wins.
    QTest::newRow("built-in scope survives the old template mode") << "photo_extended"
                                                                   << "template"
                                                                   << "photo_extended"
                                                                   << "photo_extended";
    QTest::newRow("the old template mode becomes the custom scope") << "all"
                                                                    << "template"
                                                                    << "custom"
                                                                    << "custom";
    // The window falls back to "all" but leaves "everything" in the store, so a scope it does not
    // know is not lost by starting it.
    QTest::newRow("an unknown scope reads as all") << "everything"
                                                   << "new"
                                                   << "all"
                                                   << "everything";
}

void TestMainWindow::stored_scope_and_legacy_mode_at_start() {
    QFETCH(QString, stored_scope);
    QFETCH(QString, stored_mode);
    QFETCH(QString, scope);
    QFETCH(QString, stored_scope_after);
    {
        // The block gives up this settings object before the window reads the store, and the
        // checks at the end open a new one, so they see what was really stored.
        const auto settings = get_settings();
        if (!stored_scope.isEmpty()) {
            settings->setValue(QStringLiteral("field_scope"), stored_scope);
        }
        if (!stored_mode.isEmpty()) {
            settings->setValue(QStringLiteral("last_mode"), stored_mode);
        }
    }
    WindowUnderTest w;
    QCOMPARE(w->field_scope, scope);
    QCOMPARE(w->mode, QStringLiteral("new"));
    QCOMPARE(w->field_scope_combo->currentData().toString(), scope);
    const auto settings = get_settings();
    // The start writes the mode back as "new", also over "template" and where nothing was stored.
    // That way the old mode is converted once and does not override a scope chosen later.
    QCOMPARE(settings->value(QStringLiteral("last_mode")).toString(), QStringLiteral("new"));
    // Reads the raw value, without a default, to tell "nothing stored" from a stored "all".
    QCOMPARE(settings->value(QStringLiteral("field_scope")).toString(), stored_scope_after);
}

// The button goes back and forth between following the system and the dark look: two clicks must
// restore both the stored setting and the style sheet.
void TestMainWindow::theme_button_switches_the_look() {
    WindowUnderTest w;
    const QString light_tip = w->theme_toggle->toolTip();
    // The tooltip for the system setting has its own wording on macOS, so the key is picked by
    // platform.
    QCOMPARE(light_tip,
             text_of(theme::ON_MACOS ? "theme_tooltip_system" : "theme_tooltip_system_other"));
    QCOMPARE(w->theme_toggle->accessibleName(), light_tip);
    const QString light_sheet = qApp->styleSheet();
    w->theme_toggle->click();
    QCOMPARE(settings_text(*get_settings(), QStringLiteral("ui_theme")), QStringLiteral("dark"));
    QCOMPARE(w->theme_toggle->toolTip(), text_of("theme_tooltip_dark"));
    // Compared with the sheet from before the click, because the setting and the tooltip could
    // change without the new look being applied.
    QVERIFY(qApp->styleSheet() != light_sheet);
    w->theme_toggle->click();
    QCOMPARE(settings_text(*get_settings(), QStringLiteral("ui_theme")), QStringLiteral("system"));
    QCOMPARE(qApp->styleSheet(), light_sheet);
}

// Creates the QApplication and runs the slots. The .moc file has to be included below because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
