// The main window's menus, the Preferences command with the language switch that may follow it,
// the About window, the help pages and the feedback mail, on real widgets.
#include "dialogs/about_dialog.h"
#include "dialogs/help_dialog.h"
#include "dialogs/preferences_dialog.h"
#include "dialogs/release_notes_dialog.h"
#include "translations/ui_language.h"
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextBrowser>
#include <QToolButton>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Upper limit for a cancelled run to come to rest. The wait polls and ends as soon as the window
// is idle, so a generous value costs time just when the test fails.
constexpr int RUN_TIMEOUT_MS = 60'000;

// Gives null when the name is unknown or belongs to a plain action instead of a menu. Callers use
// the result unchecked, so pass the name of a menu.
QMenu* menu_of(const WindowUnderTest& w, const char* name) {
    return qobject_cast<QMenu*>(w->menu_actions.value(QString::fromLatin1(name)));
}

// Each menu entry as "name|shortcut|role", separators as "-"; the texts separately.
struct MenuSnapshot {
    // Free of translated text, so it must be identical before and after a switch. A menu itself is
    // entered by its bare object name.
    QStringList structure;
    // Menu titles and entry texts in display order. Separators add nothing here, so the two lists
    // differ in length.
    QStringList texts;
};

MenuSnapshot snapshot(const WindowUnderTest& w) {
    MenuSnapshot shot;
    for (QAction* top : w->menuBar()->actions()) {
        // Relies on every entry of the menu bar carrying a menu; a plain action there would give a
        // null pointer.
        shot.structure.append(top->menu()->objectName());
        shot.texts.append(top->menu()->title());
        for (QAction* action : top->menu()->actions()) {
            if (action->isSeparator()) {
                shot.structure.append(QStringLiteral("-"));
                continue;
            }
            // An entry without a shortcut keeps its empty middle field: "help" with the default
            // role 1 becomes "help||1". The role is written as its enum number.
            shot.structure.append(QStringLiteral("%1|%2|%3")
                                      .arg(action->objectName(), action->shortcut().toString(),
                                           QString::number(int(action->menuRole()))));
            shot.texts.append(action->text());
        }
    }
    return shot;
}

// The Preferences command answered by choosing `language` and pressing OK (or Cancel).
void answer_preferences(ScriptedDialogs* dialogs, const QString& language, bool accept = true) {
    dialogs->answer_dialog([language, accept](QDialog& dialog) {
        auto* preferences = qobject_cast<PreferencesDialog*>(&dialog);
        // A dialog of another type is turned down, so no language gets chosen through the wrong
        // window.
        if (preferences == nullptr) {
            return int(QDialog::Rejected);
        }
        // Looks the entry up by its language code, not by the translated name on display. A code
        // the list lacks gives index -1, which clears the selection.
        preferences->language_combo->setCurrentIndex(
            preferences->language_combo->findData(language));
        // Closes the dialog through its own slots, then reports the result they set, so the
        // scripted answer and the dialog's state agree.
        accept ? preferences->accept() : preferences->reject();
        return preferences->result();
    });
}

// Runs the Preferences command and waits until the closed dialog has been compared.
void run_preferences(WindowUnderTest& w) {
    w->show_preferences_dialog();
    QTRY_VERIFY(!w.driver().preferences_dialog_closing());
}

// The Cancel text Qt gives a standard button box built now.
QString qt_cancel_text() {
    // A fresh box is built on each call because the button takes its text from whatever translator
    // is installed at that moment.
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

// Every text the window shows: labels, buttons, the scope choices, tool tips.
QStringList visible_texts(QWidget* window) {
    QStringList texts;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Asks whether the widget would show if the window did, so the answer does not depend on
        // the window being on screen. Widgets hidden by the current mode are left out.
        if (!widget->isVisibleTo(window)) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            texts.append(label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            texts.append(button->text());
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // Takes all entries, not just the current one, since a stale text could otherwise hide
            // in the closed list.
            for (int i = 0; i < combo->count(); ++i) {
                texts.append(combo->itemText(i));
            }
        }
        texts.append(widget->toolTip());
        texts.append(widget->accessibleName());
    }
    // Widgets without a tool tip or accessible name add empty strings, which say nothing about the
    // language.
    texts.removeAll(QString());
    return texts;
}

// The texts of `from` that `to` translates differently: what must not be seen after a switch.
QStringList texts_only_in(const QString& from, const QString& to) {
    const TextTable& source = TRANSLATIONS().value(from);
    const TextTable& target = TRANSLATIONS().value(to);
    QStringList only;
    for (const QString& key : source.keys) {
        const QString text = source.texts.value(key);
        // A text spelt alike in both languages cannot betray a missed switch, so it is left out.
        // Texts with a placeholder are left out too, as the window would show them filled in. From
        // English to German, "About Kestrune" counts, because German has "Über Kestrune".
        if (text != target.texts.value(key) && !text.contains(u'{')) {
            only.append(text);
        }
    }
    return only;
}

}  // namespace

// Each test builds its own window, but the settings store, Qt's translator, the default locale and
// the layout direction belong to the whole process. A test may change them freely because init()
// and cleanup() put English back around it.
class TestLanguageSwitch : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, and init() and cleanup() around every test and every data
    // row. A function ending in _data fills the rows for the test of the same name.
    void initTestCase();
    void init();
    void cleanup();

    void menus_keep_entries_and_shortcuts_across_a_switch();
    void menu_titles_open_with_alt();
    void every_visible_text_switches_data();
    void every_visible_text_switches();
    void arabic_mirrors_the_application_and_back();
    void qt_texts_follow_the_language_data();
    void qt_texts_follow_the_language();
    void no_switch_without_a_new_choice_data();
    void no_switch_without_a_new_choice();
    void system_on_a_german_system();
    void switch_while_a_run_is_in_progress();
    void about_window_names_the_exiftool_version_data();
    void about_window_names_the_exiftool_version();
    void help_pages_from_the_menu();
    void release_notes_that_cannot_be_built();
    void feedback_mail_data();
    void feedback_mail();

private:
    // Holds the private home and the generated photos, and is deleted with the test object.
    QTemporaryDir _work;
};

void TestLanguageSwitch::initTestCase() {
    QVERIFY(_work.isValid());
    // These tests change the interface language, which would change the texts of any other
    // test that shares the store.
    use_private_test_home(_work.filePath("home"));
    // Proves that the store really lies below the temporary folder before the first
    // reset_settings() clears it.
    QVERIFY(get_settings()->fileName().startsWith(_work.path()));
}

// English is stored explicitly, so the expected texts do not depend on the language of the
// machine. Storing it leaves Qt's own translator and locale as they are, hence the separate call.
void TestLanguageSwitch::init() {
    reset_settings();
    get_settings()->setValue("user_language", "en");
    FileReadApp::apply_qt_language(QStringLiteral("en"));
}

// Runs after a failed test too, so a test that stopped halfway in Arabic does not mirror the
// windows of the next one.
void TestLanguageSwitch::cleanup() {
    reset_settings();
    FileReadApp::apply_qt_language(QStringLiteral("en"));
}

void TestLanguageSwitch::menus_keep_entries_and_shortcuts_across_a_switch() {
    WindowUnderTest w;
    // Two menus and six entries: About, Select Folder and Preferences under File; Help Contents,
    // Release Notes and Suggest an Improvement under Help.
    QCOMPARE(w->menu_actions.size(), 8);
    const MenuSnapshot before = snapshot(w);
    // About and Preferences must have this role: on macOS Qt may otherwise move an entry by
    // guessing from its text, which changes with the language. The expected shortcuts are built
    // from standard keys because they differ between platforms.
    const QString none = QString::number(int(QAction::NoRole));
    QCOMPARE(
        before.structure,
        (QStringList{
            "file_menu", "about||" + none, "-",
            "select_folder|" + QKeySequence(QKeySequence::Open).toString() + "|" +
                QString::number(int(QAction::TextHeuristicRole)),
            "-", "preferences|" + QKeySequence(QKeySequence::Preferences).toString() + "|" + none,
            "help_menu", "help||1", "release_notes||1", "-", "suggest_improvement||1"}));
    QCOMPARE(before.texts,
             (QStringList{"&File", "About Kestrune", "Select Folder...", "Preferences...", "&Help",
                          "Help Contents", "Release Notes", "Suggest an Improvement…"}));

    // refresh_ui() is called directly here, without the Preferences command, so the test has to
    // store the choice itself.
    get_settings()->setValue("user_language", "de");
    w->refresh_ui(QStringLiteral("de"));
    const MenuSnapshot after = snapshot(w);
    QCOMPARE(after.structure, before.structure);
    QCOMPARE(after.texts, (QStringList{"&Datei", "Über Kestrune", "Ordner auswählen...",
                                       "Einstellungen...", "&Hilfe", "Hilfethemen",
                                       "Versionshinweise", "Verbesserung vorschlagen…"}));
    QCOMPARE(w->menu_actions.size(), 8);
    // A switch that added new menus beside the old ones would leave four here.
    QCOMPARE(w->menuBar()->actions().size(), 2);
}

void TestLanguageSwitch::menu_titles_open_with_alt() {
    get_settings()->setValue("user_language", "ar");
    WindowUnderTest w;
    // A window built in Arabic lays itself out right to left from the start.
    QCOMPARE(w->layoutDirection(), Qt::RightToLeft);
    QVERIFY(w->review_btn->isRightToLeft());
    w->show();
    // Alt with a letter reaches the menu bar only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    // The Help menu's key in Arabic is its second letter, as the first is taken by File.
    QTest::sendKeyEvent(QTest::Click, w.window.get(), Qt::Key(QChar(u'س').unicode()),
                        QStringLiteral("س"), Qt::AltModifier);
    QTRY_VERIFY(menu_of(w, "help_menu")->isVisible());
    // An open menu would take the next key press itself, so it is closed before the second half.
    menu_of(w, "help_menu")->close();

    // The same window goes on in English, so the Arabic keys must give way to those of the new
    // titles: "&File" now opens with Alt+F.
    get_settings()->setValue("user_language", "en");
    w->refresh_ui(QStringLiteral("en"));
    QTest::keyClick(w.window.get(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(menu_of(w, "file_menu")->isVisible());
    menu_of(w, "file_menu")->close();
}

void TestLanguageSwitch::every_visible_text_switches_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("with_source");
    QTest::newRow("new list, nothing chosen") << "new" << false;
    QTest::newRow("append with a folder") << "append" << true;
    QTest::newRow("write-back with a folder") << "apply" << true;
}

void TestLanguageSwitch::every_visible_text_switches() {
    QFETCH(QString, mode);
    QFETCH(bool, with_source);
    WindowUnderTest w;
    w->show();
    if (with_source) {
        w.driver().add_source_folder(_work.path());
    }
    w.driver().select_mode(mode);
    // Goes to German and back on one window, so both directions are covered. The window starts in
    // English, so the first pass looks for leftover English texts and the second for leftover
    // German ones.
    for (const QString& code : {QStringLiteral("de"), QStringLiteral("en")}) {
        const QString from = code == u"de" ? QStringLiteral("en") : QStringLiteral("de");
        get_settings()->setValue("user_language", code);
        w->refresh_ui(code);
        const QStringList stale = texts_only_in(from, code);
        for (const QString& text : visible_texts(w.window.get())) {
            QVERIFY2(!stale.contains(text), qPrintable(code + ": " + text));
        }
        QCOMPARE(w->windowTitle(), text_of("window_title"));
        // The mode choices get new texts during the switch; the chosen mode must survive that.
        QCOMPARE(w->mode, mode);
    }
}

void TestLanguageSwitch::arabic_mirrors_the_application_and_back() {
    WindowUnderTest w;
    w->show();
    // Goes through the real command instead of refresh_ui(), so that the direction and locale of
    // the whole application are covered as well.
    answer_preferences(w.dialogs, QStringLiteral("ar"));
    run_preferences(w);
    QCOMPARE(QApplication::layoutDirection(), Qt::RightToLeft);
    QCOMPARE(w->layoutDirection(), Qt::RightToLeft);
    QVERIFY(w->review_btn->isRightToLeft());
    // A default-constructed QLocale is the application's default locale, so this checks that the
    // switch replaced it.
    QCOMPARE(QLocale().language(), QLocale::Arabic);
    QCOMPARE(w->title_label->text(), QStringLiteral("Kestrune"));
    QCOMPARE(w->clear_btn->text(), text_of("button_clear"));
    // The line before would also pass if button and lookup had both stayed English. This one ties
    // the lookup to the Arabic table.
    QCOMPARE(text_of("button_clear"), TRANSLATIONS().value("ar").texts.value("button_clear"));
    // Dialogs opened later follow the new direction.
    PreferencesDialog later(w.window.get());
    QVERIFY(later.isRightToLeft());

    answer_preferences(w.dialogs, QStringLiteral("fr"));
    run_preferences(w);
    // Qt sets the direction again once it has handled the change of translator: it must stay.
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::layoutDirection(), Qt::LeftToRight);
    QCOMPARE(w->layoutDirection(), Qt::LeftToRight);
    QVERIFY(!w->review_btn->isRightToLeft());
    QCOMPARE(get_settings()->value("user_language").toString(), QStringLiteral("fr"));
}

void TestLanguageSwitch::qt_texts_follow_the_language_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QLocale::Language>("language");
    QTest::newRow("German at start-up") << "de"
                                        << "Abbrechen" << QLocale::German;
    QTest::newRow("Japanese at start-up too") << "ja"
                                              << "キャンセル" << QLocale::Japanese;
    QTest::newRow("European Portuguese through Qt's Brazilian file")
        << "pt-PT"
        << "Cancelar" << QLocale::Portuguese;
    // The locale is still expected to be Swedish: number and date formats follow the choice even
    // where Qt has no texts for it.
    QTest::newRow("Swedish: Qt has no file, its texts stay English")
        << "sv"
        << "Cancel" << QLocale::Swedish;
}

void TestLanguageSwitch::qt_texts_follow_the_language() {
    QFETCH(QString, start);
    QFETCH(QString, cancel);
    QFETCH(QLocale::Language, language);
    // As the program starts with this language.
    get_settings()->setValue("user_language", start);
    // Read after the store is written, because each row expects the result to follow the stored
    // choice.
    FileReadApp::apply_qt_language(get_system_language());
    QCOMPARE(qt_cancel_text(), cancel);
    QCOMPARE(QLocale().language(), language);

    WindowUnderTest w;
    answer_preferences(w.dialogs, QStringLiteral("en"));
    run_preferences(w);
    QCOMPARE(qt_cancel_text(), QStringLiteral("Cancel"));
    // English is Qt's built-in language and needs no translator; one left over from the start
    // language would keep its texts alive.
    QVERIFY(FileReadApp::qt_translator == nullptr);
    QCOMPARE(QLocale().name(), QStringLiteral("en_US"));

    answer_preferences(w.dialogs, QStringLiteral("de"));
    run_preferences(w);
    // Buttons that exist already are translated again by Qt itself.
    PreferencesDialog dialog;
    QCOMPARE(dialog.button_box->button(QDialogButtonBox::Cancel)->text(),
             QStringLiteral("Abbrechen"));
    QCOMPARE(QLocale().name(), QStringLiteral("de_DE"));
}

void TestLanguageSwitch::no_switch_without_a_new_choice_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("accept");
    QTest::newRow("OK with the same language") << "en"
                                               << "en" << true;
    QTest::newRow("Cancel after choosing another") << "en"
                                                   << "de" << false;
    QTest::newRow("nothing stored, OK with the detected language") << ""
                                                                   << "" << true;
}

void TestLanguageSwitch::no_switch_without_a_new_choice() {
    QFETCH(QString, stored);
    QFETCH(QString, chosen);
    QFETCH(bool, accept);
    if (stored.isEmpty()) {
        // Takes away the "en" that init() stored. This must come before the next line, which then
        // yields the detected language.
        get_settings()->remove("user_language");
        // The detected language depends on the machine, so the row leaves it empty and it is
        // filled in here.
        chosen = get_system_language();
    }
    WindowUnderTest w;
    // A switch sets the title again; an unchanged marker shows that none ran.
    w->setWindowTitle(QStringLiteral("marker"));
    answer_preferences(w.dialogs, chosen, accept);
    run_preferences(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("marker"));
    // Shows that the dialog did open and took its answer. Had the command done nothing, the marker
    // would have stayed as well.
    QVERIFY(w.dialogs->pending_answers() == 0);
}

void TestLanguageSwitch::system_on_a_german_system() {
    // The system's language comes from the process locale when Qt's system locale is English.
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", "de_DE.UTF-8");
    set_language_data_root_for_testing({});
    // Set up before the skip below, since a skip or a failed check returns from the function and
    // must still restore the environment.
    const auto restore = qScopeGuard([saved] {
        if (saved.isNull()) {
            qunsetenv("LC_ALL");
        } else {
            qputenv("LC_ALL", saved);
        }
        set_language_data_root_for_testing({});
    });
    if (system_language() != u"de") {
        QSKIP("Qt's system locale names another language here");
    }
    get_settings()->setValue("user_language", "de");
    FileReadApp::apply_qt_language(QStringLiteral("de"));
    WindowUnderTest w;
    w->setWindowTitle(QStringLiteral("marker"));
    answer_preferences(w.dialogs, QStringLiteral("system"));
    run_preferences(w);
    // "system" and "de" are different choices, so the switch runs, and ends in German.
    QCOMPARE(w->windowTitle(), QStringLiteral("Kestrune"));
    QCOMPARE(get_settings()->value("user_language").toString(), QStringLiteral("system"));
    QCOMPARE(w->clear_btn->text(), QStringLiteral("Leeren"));
    QCOMPARE(qobject_cast<QMenu*>(w->menu_actions.value("file_menu"))->title(),
             QStringLiteral("&Datei"));
    QCOMPARE(qt_cancel_text(), QStringLiteral("Abbrechen"));
}

void TestLanguageSwitch::switch_while_a_run_is_in_progress() {
    const QString shoot = _work.filePath("shoot");
    QCOMPARE(make_photos(shoot, 2).size(), 2);
    WindowUnderTest w;
    w->show();
    w.driver().add_source_folder(shoot);
    w->review_btn->click();
    // The checks below mean something only while the run is going on, so this is made certain
    // first.
    QVERIFY(w.driver().is_processing());

    get_settings()->setValue("user_language", "de");
    w->refresh_ui(QStringLiteral("de"));
    // During a run this button cancels. The switch must pick its text by the window's state; a
    // plain refresh would put "Leeren" here instead of "Abbrechen".
    QCOMPARE(w->clear_btn->text(), text_of("button_cancel_export"));
    QCOMPARE(w->clear_btn->text(), QStringLiteral("Abbrechen"));
    QCOMPARE(w->status_label->text(), text_of("processing"));
    // Guards the comparison above, which would also hold if label and lookup were both still
    // English.
    QVERIFY(w->status_label->text() != TRANSLATIONS().value("en").texts.value("processing"));

    // Ends the run and waits for it, so the window is not destroyed in the middle of one. The
    // button then has to return to its idle text, in German.
    w->clear_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.idle(), RUN_TIMEOUT_MS);
    QCOMPARE(w->clear_btn->text(), text_of("button_clear"));
}

void TestLanguageSwitch::about_window_names_the_exiftool_version_data() {
    QTest::addColumn<QString>("exiftool_version");
    QTest::addColumn<QString>("shown");
    QTest::newRow("known") << "12.57"
                           << "(ExifTool Version: 12.57)";
    QTest::newRow("unknown") << "Unknown"
                             << "(ExifTool Version: Unknown)";
}

void TestLanguageSwitch::about_window_names_the_exiftool_version() {
    QFETCH(QString, exiftool_version);
    QFETCH(QString, shown);
    WindowUnderTest w;
    // Set by hand, so the result does not depend on an ExifTool installed on the machine.
    w->exiftool_version = exiftool_version;
    QString text;
    // Capturing by reference works because the dialog is answered inside trigger(), while `text`
    // is alive. If another dialog came up, `text` would stay empty and the last check would fail.
    w.dialogs->answer_dialog([&text](QDialog& dialog) {
        if (auto* about = qobject_cast<AboutDialog*>(&dialog)) {
            text = about->text_label->text();
        }
        return int(QDialog::Accepted);
    });
    qobject_cast<QAction*>(w->menu_actions.value("about"))->trigger();
    QCOMPARE(w.dialogs->asked().last().title, QStringLiteral("Kestrune 1.2.3"));
    QVERIFY2(text.contains(shown), qPrintable(text));
}

void TestLanguageSwitch::help_pages_from_the_menu() {
    WindowUnderTest w;
    for (const char* name : {"help", "release_notes"}) {
        // Fresh for each page, so the text of the help page cannot pass for that of the release
        // notes.
        QString page;
        w.dialogs->answer_dialog([&page](QDialog& dialog) {
            if (auto* help = qobject_cast<HelpDialog*>(&dialog)) {
                page = help->browser->toPlainText();
            } else if (auto* notes = qobject_cast<ReleaseNotesDialog*>(&dialog)) {
                page = notes->notes_label->text();
            }
            return int(QDialog::Accepted);
        });
        qobject_cast<QAction*>(w->menu_actions.value(name))->trigger();
        // The length tells a real page from an empty one or a bare lookup key.
        QVERIFY2(page.size() > 100, name);
    }
    // Dialogs are recorded in the order they opened: help first, release notes second.
    QCOMPARE(w.dialogs->asked().at(0).title, text_of("help_title"));
    QCOMPARE(w.dialogs->asked().at(1).title,
             kestrune::tr("release_notes_title", {{"version", "1.2.3"}}));
    QVERIFY(w.dialogs->messages().isEmpty());
}

void TestLanguageSwitch::release_notes_that_cannot_be_built() {
    // Built while the language data is still there, so the failure is confined to the release
    // notes command.
    WindowUnderTest w;
    // No language data at all: neither the notes nor their English fall-back can be built.
    set_language_data_root_for_testing(_work.filePath("no_language_data"));
    const auto restore = qScopeGuard([] { set_language_data_root_for_testing({}); });
    qobject_cast<QAction*>(w->menu_actions.value("release_notes"))->trigger();
    // Exactly one window: the error message, with no release notes dialog before or after it.
    QCOMPARE(w.dialogs->asked().size(), 1);
    const Asked box = w.dialogs->asked().first();
    QCOMPARE(box.kind, AskedKind::message);
    QCOMPARE(box.message_kind, MessageKind::critical);
    // Without tables a lookup gives its key.
    QCOMPARE(box.title, QStringLiteral("dialog_title_error"));
    QVERIFY(!w.dialogs->any_unexpected());
    QVERIFY(w.idle());
}

void TestLanguageSwitch::feedback_mail_data() {
    QTest::addColumn<bool>("desktop_opens");
    QTest::newRow("the mail program opens") << true;
    QTest::newRow("no mail program: the address is shown") << false;
}

void TestLanguageSwitch::feedback_mail() {
    QFETCH(bool, desktop_opens);
    get_settings()->setValue("user_language", "de");
    WindowUnderTest w;
    w->exiftool_version = QStringLiteral("Unknown");
    QStringList opened;
    // Stands in for the desktop, so no mail program starts. The returned value tells the window
    // whether opening worked.
    w->open_url = [&opened, desktop_opens](const QUrl& url) {
        opened.append(url.toString(QUrl::FullyEncoded));
        return desktop_opens;
    };
    qobject_cast<QAction*>(w->menu_actions.value("suggest_improvement"))->trigger();
    // One attempt in both rows: a refusal must not lead to a second try.
    QCOMPARE(opened.size(), 1);
    const QString url = opened.first();
    // Compared in encoded form, since an unescaped space or line break could cut the mail short.
    // "%C3%BC" is ü in UTF-8, and the four "%0A" after "mir:" leave three blank lines for the user
    // above the "---".
    QVERIFY2(url.startsWith("mailto:feedback@kestrune.org?subject=Verbesserung%3A%20Kestrune%20"
                            "1.2.3&body=Ich%20w%C3%BCnsche%20mir%3A%0A%0A%0A%0A---%0A"
                            "Kestrune%201.2.3%0AExifTool%20Unknown%0A"),
             qPrintable(url));
    // What stands between the ExifTool line and this last one is not compared.
    QVERIFY2(url.endsWith("%0ALanguage%3A%20de"), qPrintable(url));
    if (desktop_opens) {
        QVERIFY(w.dialogs->messages().isEmpty());
        return;
    }
    // When nothing opens, the user gets the address to write to by hand, as information and not as
    // an error.
    QCOMPARE(w.dialogs->messages().size(), 1);
    const Asked box = w.dialogs->messages().first();
    QCOMPARE(box.message_kind, MessageKind::information);
    QCOMPARE(box.title, QStringLiteral("Verbesserung vorschlagen…"));
    QCOMPARE(box.text, QStringLiteral("Mail konnte nicht geöffnet werden. Bitte schreiben Sie an "
                                      "feedback@kestrune.org."));
}

// Creates the QApplication that the widgets need, then runs the tests. The include below brings in
// the meta-object code, needed here because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestLanguageSwitch)
#include "test_language_switch.moc"
