// The main window for everyone: readable text in both themes (popups included), a name and
// state for every control a screen reader reaches, a visible focus ring, a distinct disabled
// look, and rows and texts that fit a narrow window.
#include "extraction/exiftool_command.h"
#include "theme/theme.h"
#include "widgets/elided_label.h"
#include "window/drop_frame.h"
#include "window/file_drag.h"
#include "window/mode_card.h"
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <cmath>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Takes one 8-bit sRGB channel, 0 to 255, to linear light between 0 and 1. Small values lie on a
// straight line and the rest on a power curve, so 0 gives 0, 255 gives 1 and 119 gives about 0.18.
double channel(double value) {
    value /= 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// Weighted sum of the linear channels. The weights add up to 1, so white has luminance 1 and black
// 0, which gives contrast its upper end of 1.05 / 0.05 = 21.
double luminance(const QColor& color) {
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) +
           0.0722 * channel(color.blue());
}

// WCAG's contrast ratio, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger luminance first makes the order of the arguments irrelevant. Grey
    // 119,119,119 on white gives 1.05 / 0.2345, about 4.48, and so just misses the 4.5 the tests
    // ask for.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels of `area` have: the background a text is drawn on, since glyphs
// cover far fewer pixels than the space around them.
QColor background_of(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    // Clipping keeps the pixel reads inside the picture. An area wholly outside it leaves counts
    // empty, and the result is then black.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // Forcing the alpha byte to opaque counts pixels that differ only in alpha as one
            // colour.
            ++counts[image.pixel(x, y) | 0xFF000000u];
        }
    }
    QRgb best = 0;
    // Starting below zero lets the first colour win. On a tie the one met first stays, and hash
    // order decides which that is.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// Pixels close to `color`: how much of a focus ring a picture shows.
int pixels_near(const QImage& image, const QColor& color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The three channel differences are added up and must stay under 30, which leaves room
            // for blended edge pixels: 9 off in every channel is 27 and counts, 10 off is 30 and
            // does not.
            if (std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green()) +
                    std::abs(pixel.blue() - color.blue()) <
                30) {
                ++count;
            }
        }
    }
    return count;
}

// Returns an empty string for other kinds of widget, which low_contrast_texts then skips. A combo
// box gives only its current entry; the entries of its open list are checked in
// popups_read_in_both_themes.
QString text_of_widget(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->currentText();
    }
    return {};
}

// Every enabled, visible widget of `root` that shows text whose colour falls short of 4.5:1
// against what is painted behind it, as "name: ratio".
QStringList low_contrast_texts(QWidget* root) {
    // One picture of the whole root is taken rather than one per widget, so a label without a
    // background of its own is measured against what its parents paint.
    const QImage shot = root->grab().toImage();
    QStringList failures;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren returns descendants only, so the root is added by hand.
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        const QString text = text_of_widget(widget);
        // Disabled texts are left out of the 4.5 limit here; disabled_controls_look_disabled
        // covers how such controls look.
        if (text.trimmed().isEmpty() || !widget->isVisible() || !widget->isEnabled()) {
            continue;
        }
        // The widget's rectangle is moved into the root's coordinates, the ones the picture uses.
        const QRect area(widget->mapTo(root, QPoint(0, 0)), widget->size());
        // The text colour comes from the palette and not from pixels, because smoothed glyph edges
        // blend ink and background.
        const QColor ink = widget->palette().color(widget->foregroundRole());
        const double ratio = contrast(ink, background_of(shot, area));
        if (ratio < 4.5) {
            failures.append(QStringLiteral("%1 \"%2\": %3")
                                .arg(widget->metaObject()->className(), text.left(30))
                                .arg(ratio, 0, 'f', 2));
        }
    }
    return failures;
}

// Roles a user acts on: each needs a name a screen reader can say.
bool is_interactive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::RadioButton:
    case QAccessible::CheckBox:
    case QAccessible::ComboBox:
    case QAccessible::ProgressBar:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::Cell:
    case QAccessible::MenuItem:
    case QAccessible::Link:
    case QAccessible::EditableText:
        return true;
    default:
        return false;
    }
}

// Accessible nodes without a QObject behind them, as entries of an item view can be, are written
// as "item" with an empty object name. The role appears as its number in QAccessible::Role.
QString describe(QAccessibleInterface* iface) {
    QObject* object = iface->object();
    return QStringLiteral("%1 (%2, role %3)")
        .arg(object != nullptr ? QString::fromLatin1(object->metaObject()->className())
                               : QStringLiteral("item"),
             object != nullptr ? object->objectName() : QString())
        .arg(int(iface->role()));
}

// Walks the accessible tree below `iface` and lists shown interactive nodes without a name.
void collect_unnamed(QAccessibleInterface* iface, QStringList& unnamed, int depth = 0) {
    // The depth limit ends the recursion even if the tree were to loop back on itself.
    if (iface == nullptr || depth > 40) {
        return;
    }
    const QAccessible::State state = iface->state();
    // An invisible node ends the walk for its whole subtree, so controls on hidden panels need no
    // name.
    if (state.invisible) {
        return;
    }
    if (is_interactive(iface->role()) && iface->text(QAccessible::Name).trimmed().isEmpty()) {
        unnamed.append(describe(iface));
    }
    // Children are visited whether or not the node itself was reported, so one unnamed container
    // does not hide others below it.
    for (int i = 0; i < iface->childCount(); ++i) {
        collect_unnamed(iface->child(i), unnamed, depth + 1);
    }
}

// The window in one of the states a user meets.
enum class WindowState { idle, folders_chosen, append_with_workbook, running, done };

// Drives the window into a state through its driver. Each call adds to what is there: folders are
// appended and nothing is cleared, which is why tests that go on to running pass empty lists and
// keep the folders they already chose.
void put_in_state(FileReadApp& window, WindowState state, const QStringList& folders,
                  const QString& workbook) {
    if (state == WindowState::idle) {
        return;
    }
    FileReadAppDriver driver(window);
    for (const QString& folder : folders) {
        driver.add_source_folder(folder);
    }
    // The mode is chosen before the workbook, since the workbook is the target of append mode.
    if (state == WindowState::append_with_workbook) {
        driver.select_mode(QStringLiteral("append"));
        driver.set_target_workbook(workbook);
    }
    if (state == WindowState::running) {
        // Processing flag and save phase are both set before render_state, so a single render
        // shows them together. The progress report comes last and goes on top of a window already
        // drawn as running.
        driver.set_processing(true);
        driver.set_save_phase(SavePhase::extracting);
        driver.render_state();
        driver.report_extract_progress(65);
    }
    if (state == WindowState::done) {
        // A run whose save did not happen: its table waits to be saved again.
        window.pending_data = empty_source_file_table();
        driver.render_state();
    }
}

}  // namespace

// Lets QTest::addColumn and QFETCH carry the enum through a QVariant. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(WindowState)

class TestWindowAccess : public QObject {
    Q_OBJECT

private slots:
    // Qt Test knows these three by name: initTestCase runs once before the first test, init and
    // cleanup run around every test and every data row.
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the test of the same name, which then runs once
    // per row.
    void every_text_reads_in_both_themes_data();
    void every_text_reads_in_both_themes();
    void popups_read_in_both_themes_data();
    void popups_read_in_both_themes();
    void every_control_is_named_data();
    void every_control_is_named();
    void controls_tell_their_role_and_state();
    void status_changes_are_announced();
    void focus_ring_shows_on_every_control_data();
    void focus_ring_shows_on_every_control();
    void disabled_controls_look_disabled();
    void rows_reflow_and_long_names_elide();

private:
    QString folder(const QString& name) const { return _root.filePath(name); }
    void use_theme(const QString& theme_name);

    // The directory and all in it are deleted when the test object is destroyed.
    QTemporaryDir _root;
    // Order matters: entry 0 has the short name and entry 1 the long one, which
    // rows_reflow_and_long_names_elide looks up by row.
    QStringList _folders;
    QString _workbook;
};

void TestWindowAccess::initTestCase() {
    // Turns the locations QStandardPaths hands out into test locations, away from the user's own.
    // It comes first so that nothing has asked for a path before.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(_root.isValid());
    // A long name without spaces: it cannot wrap, it must be shortened.
    const QString long_name = QStringLiteral("Hochzeit_Mueller_Schmidt_Schloss_Elmau_2024_") +
                              QStringLiteral("Auswahl_fuer_das_Album_und_die_Eltern_final_v3_") +
                              QStringLiteral("Bearbeitung_Farbkorrektur_Export_fuer_die_Druckerei");
    for (const QString& name : {QStringLiteral("photos"), long_name}) {
        _folders.append(folder(name));
        QVERIFY(QDir().mkpath(_folders.last()));
    }
    _workbook = folder(QStringLiteral("Archiv_Gesamtliste_aller_Aufnahmen_seit_2009_mit_") +
                       QStringLiteral("Stichwoertern_und_Orten_und_Personen_und_Ereignissen_") +
                       QStringLiteral("aus_dem_Familienarchiv_Hamburg_Altona.xlsx"));
    // The file exists but its content is plain text, not a workbook. A test that needs to read
    // cells must write its own file.
    QVERIFY(write_file(_workbook, "placeholder"));
}

void TestWindowAccess::init() {
    // Resetting before each test as well as after it means that a run which ended early cannot
    // pass its settings on to the next one.
    reset_settings();
}

void TestWindowAccess::cleanup() {
    reset_settings();
}

// Writes the preference to the settings store only; it does not touch an open window. The tests
// therefore call it before they create their WindowUnderTest.
void TestWindowAccess::use_theme(const QString& theme_name) {
    theme::write_preference(*get_settings(), theme_name);
}

void TestWindowAccess::every_text_reads_in_both_themes_data() {
    QTest::addColumn<QString>("theme_name");
    QTest::addColumn<WindowState>("state");
    for (const QString theme_name : {"light", "dark"}) {
        // The prefix keeps row names unique: two themes times four states make eight rows, such as
        // "dark: running".
        const QByteArray prefix = theme_name.toLatin1() + ": ";
        QTest::newRow(prefix + "idle") << theme_name << WindowState::idle;
        QTest::newRow(prefix + "folders chosen") << theme_name << WindowState::folders_chosen;
        QTest::newRow(prefix + "append with a workbook")
            << theme_name << WindowState::append_with_workbook;
        QTest::newRow(prefix + "running") << theme_name << WindowState::running;
    }
}

void TestWindowAccess::every_text_reads_in_both_themes() {
    QFETCH(QString, theme_name);
    QFETCH(WindowState, state);
    use_theme(theme_name);
    WindowUnderTest w;
    w->resize(900, 760);
    w->show();
    put_in_state(*w.window, state, _folders, _workbook);
    // The picture is only taken once the window is on screen, after the state has been set.
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QCOMPARE(low_contrast_texts(w.window.get()), QStringList());
}

void TestWindowAccess::popups_read_in_both_themes_data() {
    QTest::addColumn<QString>("theme_name");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

// Popups are windows of their own and do not appear in a picture of the main window, so each is
// opened and grabbed by itself.
void TestWindowAccess::popups_read_in_both_themes() {
    QFETCH(QString, theme_name);
    use_theme(theme_name);
    WindowUnderTest w;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));

    // The field list's entries, unselected and selected.
    QComboBox* combo = w->field_scope_combo;
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QTRY_VERIFY(view->isVisible());
    // The viewport is grabbed rather than the view, because visualRect gives positions in viewport
    // coordinates.
    const QImage list = view->viewport()->grab().toImage();
    for (int row = 0; row < combo->count(); ++row) {
        const QRect item = view->visualRect(view->model()->index(row, 0));
        // The open list highlights the current entry, so that row is drawn in the highlighted text
        // colour on the highlight background. Measuring each row in its own rectangle finds the
        // right background for both kinds.
        const bool current = row == combo->currentIndex();
        const QColor ink =
            view->palette().color(current ? QPalette::HighlightedText : QPalette::Text);
        const double ratio = contrast(ink, background_of(list, item));
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("entry %1: %2").arg(row).arg(ratio)));
    }
    combo->hidePopup();

    // The menus of the menu bar.
    for (QAction* action : w->menuBar()->actions()) {
        QMenu* menu = action->menu();
        QVERIFY(menu != nullptr);
        // popup returns at once, where exec would block the test until the menu closed.
        menu->popup(w->mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(menu->isVisible());
        const QImage shot = menu->grab().toImage();
        const QColor ink = menu->palette().color(menu->foregroundRole());
        // All entries share the menu's background, so the whole picture serves as the area instead
        // of one rectangle per entry.
        const double ratio = contrast(ink, background_of(shot, shot.rect()));
        // Hidden before the check, because a failing QVERIFY2 returns from the test and would
        // leave the menu open.
        menu->hide();
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(menu->title()).arg(ratio)));
    }
}

void TestWindowAccess::every_control_is_named_data() {
    QTest::addColumn<WindowState>("state");
    QTest::newRow("idle") << WindowState::idle;
    QTest::newRow("folders chosen") << WindowState::folders_chosen;
    QTest::newRow("append with a workbook") << WindowState::append_with_workbook;
    QTest::newRow("running") << WindowState::running;
    QTest::newRow("done, result waiting") << WindowState::done;
}

void TestWindowAccess::every_control_is_named() {
    QFETCH(WindowState, state);
    WindowUnderTest w;
    w->show();
    put_in_state(*w.window, state, _folders, _workbook);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));

    QStringList unnamed;
    collect_unnamed(QAccessible::queryAccessibleInterface(w.window.get()), unnamed);
    // Whatever the tree does not reach, focus does: every control Tab can reach has a name.
    for (QWidget* widget : w->findChildren<QWidget*>()) {
        // Widgets sitting directly in an item view, such as its viewport, are passed over: the
        // view around them is the control that carries the name.
        if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) &&
            qobject_cast<QAbstractItemView*>(widget->parentWidget()) == nullptr) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
            if (iface->text(QAccessible::Name).trimmed().isEmpty()) {
                unnamed.append(describe(iface));
            }
        }
    }
    // A control can be found by both searches, by the tree walk and by the focus check, and is
    // reported once.
    unnamed.removeDuplicates();
    // The list is joined into one string so that a failure prints the controls themselves.
    QCOMPARE(unnamed.join(QLatin1Char('|')), QString());

    // Help buttons say what they explain, so no two visible ones sound alike.
    QStringList help_names;
    for (auto* help : w->findChildren<QToolButton*>(QStringLiteral("inlineHelpButton"))) {
        if (help->isVisible()) {
            help_names.append(help->accessibleName());
        }
    }
    // The count is taken before duplicates are removed. Two buttons both named "Mode" and one
    // named "Fields" would give 3 shown but 2 left, and the comparison fails.
    const qsizetype shown = help_names.size();
    help_names.removeDuplicates();
    QCOMPARE(help_names.size(), shown);
}

void TestWindowAccess::controls_tell_their_role_and_state() {
    WindowUnderTest w;
    w->show();
    put_in_state(*w.window, WindowState::folders_chosen, _folders, _workbook);

    // Mode cards are radio buttons named by their mode, the selected one checked.
    for (const ModeCardKeys& keys : MODE_CARDS) {
        ModeCard* card = w->mode_cards.value(QString::fromLatin1(keys.mode));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(card);
        QCOMPARE(iface->role(), QAccessible::RadioButton);
        QCOMPARE(iface->text(QAccessible::Name), text_of(keys.title));
        QVERIFY(iface->state().checkable);
        // The state's members are one-bit fields, and QCOMPARE needs a plain bool on both sides.
        // The check holds for exactly the card of the current mode, so the others must report
        // unchecked.
        QCOMPARE(bool(iface->state().checked), w->mode == QLatin1String(keys.mode));
    }
    // Pressing the Append card through the screen reader selects it.
    QAccessibleInterface* append =
        QAccessible::queryAccessibleInterface(w->mode_cards.value(QStringLiteral("append")));
    // Goes through the accessibility action and not a mouse click, so it proves that the card can
    // be worked by a screen reader alone.
    append->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(w->mode, QStringLiteral("append"));
    QVERIFY(append->state().checked);

    // The Excel zone is a button named by its line, pressed like one.
    QAccessibleInterface* zone = QAccessible::queryAccessibleInterface(w->target_frame);
    QCOMPARE(zone->role(), QAccessible::Button);
    QCOMPARE(zone->text(QAccessible::Name), text_of("excel_drop_primary"));
    // The answer is scripted before the press, because the press is what opens the file dialog.
    // Cancelling it leaves the window without a workbook, and the one recorded question shows that
    // the dialog was asked for.
    w.dialogs->cancel_file_dialog();
    zone->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(w.dialogs->asked().size(), 1);

    // Each folder row reads its name and path; its remove button says which folder it drops.
    QCOMPARE(w->source_list->count(), _folders.size());
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w->source_list);
    QVERIFY(!list->text(QAccessible::Name).isEmpty());
    for (int row = 0; row < w->source_list->count(); ++row) {
        const QString native = QDir::toNativeSeparators(_folders.at(row));
        QAccessibleInterface* item = list->child(row);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), QFileInfo(_folders.at(row)).fileName());
        QCOMPARE(item->text(QAccessible::Description), native);
        // The way up from the item and its index in the list must match the way down that found
        // it; a screen reader uses both to move between rows and to say the position.
        QCOMPARE(item->parent()->object(), w->source_list);
        QCOMPARE(list->indexOfChild(item), row);
        // The remove button is found inside the row, as a screen reader walks the tree.
        QAccessibleInterface* button = nullptr;
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->role() == QAccessible::Button) {
                button = item->child(i);
            }
        }
        QVERIFY(button != nullptr);
        // The remove buttons share one name in all rows, so only the description, the folder's
        // path, tells them apart.
        QCOMPARE(button->text(QAccessible::Name), text_of("button_remove_source"));
        QCOMPARE(button->text(QAccessible::Description), native);
    }

    // During a run the cards and buttons report that they are off.
    put_in_state(*w.window, WindowState::running, {}, {});
    // This is the interface fetched before the press above. It must report the card's present
    // state, not the one it had when it was fetched.
    QVERIFY(append->state().disabled);
    QVERIFY(QAccessible::queryAccessibleInterface(w->source_add_btn)->state().disabled);
    QAccessibleInterface* progress = QAccessible::queryAccessibleInterface(w->status_progress);
    QCOMPARE(progress->text(QAccessible::Name), w->status_label->text());
    // The scope list is named by the question above it, which is its label.
    QCOMPARE(w->field_scope_label->buddy(), w->field_scope_combo);
    QCOMPARE(w->field_scope_combo->accessibleName(), text_of("field_scope_label"));
    QCOMPARE(w->field_scope_combo->view()->accessibleName(), text_of("field_scope_label"));
    bool labelled = false;
    for (const auto& relation : QAccessible::queryAccessibleInterface(w->field_scope_combo)
                                    ->relations(QAccessible::Label)) {
        // Relations come as pairs of interface and kind. One match is enough, so further labels or
        // another order do no harm.
        labelled = labelled || relation.first->object() == w->field_scope_label;
    }
    QVERIFY(labelled);
}

namespace {
// Qt's update handler is a plain function pointer and cannot capture anything, so the record lives
// in a static list. It outlasts the test and has to be cleared before each thing that is to be
// observed.
QList<QPair<QObject*, QAccessible::Event>>& announced() {
    static QList<QPair<QObject*, QAccessible::Event>> events;
    return events;
}
void record_event(QAccessibleEvent* event) {
    // Only the object's address and the event type are kept, since the event is not ours to hold
    // on to. The addresses are compared and not followed.
    announced().append({event->object(), event->type()});
}
}  // namespace

void TestWindowAccess::status_changes_are_announced() {
    WindowUnderTest w;
    w->show();
    put_in_state(*w.window, WindowState::folders_chosen, _folders, _workbook);
    announced().clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(record_event);
    QAccessible::setActive(true);
    // Runs on every way out, the skip and a failed check included, so no later test reports to
    // record_event.
    const auto restore = qScopeGuard([previous] {
        QAccessible::setActive(false);
        QAccessible::installUpdateHandler(previous);
    });
    // Asked again after setActive, because a platform without an accessibility layer may stay
    // inactive and would then send nothing to check.
    if (!QAccessible::isActive()) {
        QSKIP("this platform has no accessibility layer to deliver events to");
    }

    const QPair<QObject*, QAccessible::Event> name_changed{w->status_label,
                                                           QAccessible::NameChanged};
    put_in_state(*w.window, WindowState::running, {}, {});
    QVERIFY(announced().contains(name_changed));
    // Without this the next check could pass on the events of entering the run. The new value, 80,
    // differs from the 65 that put_in_state reported.
    announced().clear();
    w.driver().report_extract_progress(80);
    QVERIFY(announced().contains(name_changed));
    QCOMPARE(QAccessible::queryAccessibleInterface(w->status_progress)->text(QAccessible::Name),
             w->status_label->text());
    // Selecting a mode tells the screen reader which card is now checked.
    w.driver().end_extraction();
    announced().clear();
    w.driver().select_mode(QStringLiteral("apply"));
    QVERIFY(announced().contains(
        {w->mode_cards.value(QStringLiteral("apply")), QAccessible::StateChanged}));
}

void TestWindowAccess::focus_ring_shows_on_every_control_data() {
    QTest::addColumn<QString>("theme_name");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

void TestWindowAccess::focus_ring_shows_on_every_control() {
    QFETCH(QString, theme_name);
    use_theme(theme_name);
    WindowUnderTest w;
    w->show();
    w->activateWindow();
    // Only an active window hands out keyboard focus, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    const theme::Palette& palette = theme::palette_for(theme_name);
    const QColor ring(palette.value(QStringLiteral("accent_text")));

    // Compares the control with itself, without and with focus, so pixels that have the ring's
    // colour anyway cancel out. A failed check returns from this lambda only, so the controls
    // after it are still checked.
    const auto check = [&](QWidget* control, const QColor& color) {
        control->clearFocus();
        QTRY_VERIFY(!control->hasFocus());
        const int before = pixels_near(control->grab().toImage(), color);
        // Given as if by the Tab key, since a style may draw its ring for keyboard focus alone.
        control->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->hasFocus());
        const int after = pixels_near(control->grab().toImage(), color);
        // A ring round the control: at least its width and height in new pixels of its colour.
        QVERIFY2(after - before >= control->width() + control->height(),
                 qPrintable(QStringLiteral("%1 %2: %3 -> %4")
                                .arg(control->metaObject()->className(), control->objectName())
                                .arg(before)
                                .arg(after)));
    };
    check(w->source_frame, ring);
    check(w->mode_cards.value(QStringLiteral("append")), ring);
    check(w->field_scope_combo, ring);
    check(w->theme_toggle, ring);
    check(w->mode_help_btn, ring);

    // The controls below include a row's remove button, and a row exists only once a folder is
    // chosen.
    put_in_state(*w.window, WindowState::folders_chosen, _folders, _workbook);
    // The primary button is blue: its ring is drawn in the text colour to stand out on it.
    check(w->review_btn, QColor(palette.value(QStringLiteral("text"))));
    check(w->clear_btn, ring);
    check(w->source_add_btn, ring);
    check(w->source_list->itemWidget(w->source_list->item(0))
              ->findChild<QPushButton*>(QStringLiteral("rowRemoveButton")),
          ring);
}

void TestWindowAccess::disabled_controls_look_disabled() {
    for (const QString theme_name : {"light", "dark"}) {
        use_theme(theme_name);
        // A new window for each theme, because the theme preference is written before the window
        // is made.
        WindowUnderTest w;
        w->show();
        put_in_state(*w.window, WindowState::folders_chosen, _folders, _workbook);
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        QWidget* remove = w->source_list->itemWidget(w->source_list->item(0))
                              ->findChild<QPushButton*>(QStringLiteral("rowRemoveButton"));
        // These pointers are used again after the switch to running, so rendering that state must
        // keep the existing row widgets and cards instead of building new ones.
        const QList<QWidget*> frozen{w->source_add_btn, remove,
                                     w->mode_cards.value(QStringLiteral("append")),
                                     w->mode_cards.value(QStringLiteral("new"))};
        QList<QImage> idle;
        for (QWidget* widget : frozen) {
            idle.append(widget->grab().toImage());
        }
        put_in_state(*w.window, WindowState::running, {}, {});
        for (qsizetype i = 0; i < frozen.size(); ++i) {
            QVERIFY(!frozen[i]->isEnabled());
            // The disabled flag alone does not show that anything changed on screen, so the
            // pictures must differ too.
            QVERIFY2(
                frozen[i]->grab().toImage() != idle[i],
                qPrintable(theme_name + QLatin1Char(' ') + frozen[i]->metaObject()->className()));
        }
    }
}

void TestWindowAccess::rows_reflow_and_long_names_elide() {
    WindowUnderTest w;
    w->resize(900, 700);
    w->show();
    put_in_state(*w.window, WindowState::append_with_workbook, _folders, _workbook);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // Narrowed from a wider window to the narrowest it may be.
    w->resize(720, 600);
    // Waits for the resize to take effect. It also fails if the window's minimum width has grown
    // past 720.
    QTRY_COMPARE(w->width(), 720);

    QWidget* shown_area = w->workflow_scroll->viewport();
    // The visible part of the scroll area, not its whole content: a button pushed out to the right
    // would lie outside this rectangle.
    const QRect list_area = shown_area->rect();
    for (int row = 0; row < w->source_list->count(); ++row) {
        QWidget* row_widget = w->source_list->itemWidget(w->source_list->item(row));
        auto* remove = row_widget->findChild<QPushButton*>(QStringLiteral("rowRemoveButton"));
        // Tried repeatedly because the rows are laid out again some time after the resize. The
        // whole button has to fit, not just its corner.
        QTRY_VERIFY2(
            list_area.contains(QRect(remove->mapTo(shown_area, QPoint(0, 0)), remove->size())),
            qPrintable(QStringLiteral("row %1").arg(row)));
        auto* name = row_widget->findChild<ElidedLabel*>(QStringLiteral("sourceRowName"));
        // The label keeps the complete name in full_text, while text is what it draws at the
        // present width. Both are checked, the first for its content and the second for its fit.
        QCOMPARE(name->full_text(), QFileInfo(_folders.at(row)).fileName());
        QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->width());
    }
    // The long folder name is shortened with an ellipsis, not cut inside a letter.
    auto* long_name = w->source_list->itemWidget(w->source_list->item(1))
                          ->findChild<ElidedLabel*>(QStringLiteral("sourceRowName"));
    QVERIFY2(long_name->text().contains(QChar(0x2026)), qPrintable(long_name->text()));

    // The workbook card keeps its Change button in view and shortens the name.
    const QRect card(w->target_file_card->rect());
    QVERIFY(card.contains(QRect(w->target_change_btn->mapTo(w->target_file_card, QPoint(0, 0)),
                                w->target_change_btn->size())));
    QVERIFY2(w->target_file_name_label->text().contains(QChar(0x2026)),
             qPrintable(w->target_file_name_label->text()));
    // Shortening is for the eye only: a screen reader still gets the complete file name.
    QCOMPARE(w->target_file_name_label->accessibleName(), QFileInfo(_workbook).fileName());

    // While running, the status line takes the free width instead of wrapping its text.
    put_in_state(*w.window, WindowState::running, {}, {});
    QTRY_VERIFY(w->status_label->isVisible());
    // The label must be at least as wide as its text set on one line, which leaves no reason to
    // wrap at this width.
    QTRY_VERIFY2(w->status_label->width() >=
                     w->status_label->fontMetrics().horizontalAdvance(w->status_label->text()),
                 qPrintable(QString::number(w->status_label->width())));
}

QTEST_MAIN(TestWindowAccess)
#include "test_window_access.moc"
