// The help window, the inline help buttons and their window, and the release notes shown once
// per version, on real widgets.
#include "base/app_constants.h"
#include "base/product_info.h"
#include "dialogs/help_dialog.h"
#include "dialogs/inline_help_button.h"
#include "dialogs/inline_help_dialog.h"
#include "dialogs/release_notes_dialog.h"
#include "window_fixture.h"

#include <QAction>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QToolButton>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString VERSION = QString::fromLatin1(VERSION_NUMBER);

// Drops tags and decodes entities, so a catalogue text with markup can be compared with what a
// page shows.
QString plain(const QString& html) {
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}

// The name has to be a key of menu_actions: an unknown one gives null, and the callers trigger the
// result at once.
QAction* action_of(const WindowUnderTest& w, const char* name) {
    return qobject_cast<QAction*>(w->menu_actions.value(QString::fromLatin1(name)));
}

// The headings of a shown page as "level text", in page order.
QStringList headings_of(const QTextDocument* document) {
    QStringList headings;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Ordinary paragraphs have level 0 and are skipped. A second-level heading "Help" becomes
        // "2 Help".
        if (const int level = block.blockFormat().headingLevel(); level > 0) {
            headings.append(QStringLiteral("%1 %2").arg(level).arg(block.text()));
        }
    }
    return headings;
}

// Clicks the link whose target starts with `href_prefix` as a user would; false when the page
// has no such link.
bool click_link(QTextBrowser* browser, const QString& href_prefix) {
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        // A block consists of fragments with one character format each, so a link inside a
        // sentence is a fragment of its own.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor() ||
                !fragment.charFormat().anchorHref().startsWith(href_prefix)) {
                continue;
            }
            QTextCursor cursor(browser->document());
            // Aims at the middle of the link: a fragment at position 40 with length 10 gives 45.
            // At either end the click could land beside the link.
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            browser->setTextCursor(cursor);
            // Scrolls first, because cursorRect() is relative to the viewport and a point outside
            // the visible part would not hit the link.
            browser->ensureCursorVisible();
            const QPoint point = browser->cursorRect(cursor).center();
            QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, point);
            // Says only that the link was found and clicked; whether it opened anything is for the
            // caller to check.
            return true;
        }
    }
    return false;
}

QString stored_last_seen() {
    return get_settings()->value(QStringLiteral("last_seen_version")).toString();
}

}  // namespace

// Each test builds a window with scripted dialogs, queues an answer function, and triggers the
// menu action, button or start-up check. The function inspects the real dialog widget and copies
// what it finds into locals, which are compared after the call returns. Language and last seen
// version live in a private settings store.
class TestHelpWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void help_window_from_the_menu_data();
    void help_window_from_the_menu();
    void help_links_open_on_the_desktop();
    void inline_help_buttons_data();
    void inline_help_buttons();
    void inline_help_follows_a_language_switch();
    void inline_help_dialog_shows_plain_and_rich_text_data();
    void inline_help_dialog_shows_plain_and_rich_text();
    void release_notes_once_per_version_data();
    void release_notes_once_per_version();
    void release_notes_that_fail_at_start_are_tried_again();
    void release_notes_from_the_menu_are_not_recorded();
    void release_notes_links_open_on_the_desktop();

private:
    // Holds the private home folder and also gives a path for language data that does not exist.
    QTemporaryDir _work;
};

void TestHelpWindows::initTestCase() {
    QVERIFY(_work.isValid());
    // The language and the last seen version are changed here; no other test may see them.
    use_private_test_home(_work.filePath("home"));
    // Stops the run if the store is still outside the temporary folder, before reset_settings()
    // can touch it.
    QVERIFY(get_settings()->fileName().startsWith(_work.path()));
}

void TestHelpWindows::init() {
    reset_settings();
    get_settings()->setValue("user_language", "en");
    // The stored language and the one applied to Qt are separate, so both are set together, here
    // and wherever a test changes language.
    FileReadApp::apply_qt_language(QStringLiteral("en"));
}

// Runs after a failed test too, so a language such as Arabic does not stay applied to the
// application.
void TestHelpWindows::cleanup() {
    reset_settings();
    FileReadApp::apply_qt_language(QStringLiteral("en"));
}

void TestHelpWindows::help_window_from_the_menu_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("right_to_left");
    QTest::newRow("English") << "en" << false;
    QTest::newRow("German") << "de" << false;
    QTest::newRow("Japanese") << "ja" << false;
    QTest::newRow("Arabic, right to left") << "ar" << true;
}

void TestHelpWindows::help_window_from_the_menu() {
    QFETCH(QString, lang);
    QFETCH(bool, right_to_left);
    get_settings()->setValue("user_language", lang);
    FileReadApp::apply_qt_language(lang);
    // Created after the language is in place, so that it is built in that language.
    WindowUnderTest w;

    // The results are copied out because the check macros contain a plain return and do not
    // compile in a lambda that returns int.
    QStringList headings;
    QSize minimum;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    w.dialogs->answer_dialog([&](QDialog& dialog) {
        auto* help = qobject_cast<HelpDialog*>(&dialog);
        if (help != nullptr) {
            headings = headings_of(help->browser->document());
            minimum = help->minimumSize();
            // The direction is read from the first block of the page, since it is a property of
            // the text blocks.
            direction = help->browser->document()->begin().blockFormat().layoutDirection();
        }
        return int(QDialog::Accepted);
    });
    action_of(w, "help")->trigger();

    QCOMPARE(w.dialogs->asked().size(), 1);
    QCOMPARE(w.dialogs->asked().first().dialog_class, QStringLiteral("kestrune::HelpDialog"));
    QCOMPARE(w.dialogs->asked().first().title, text_of("help_title"));
    QCOMPARE(minimum, QSize(700, 500));
    QCOMPARE(direction, right_to_left ? Qt::RightToLeft : Qt::LeftToRight);

    // Reads the language's table directly, so the expected headings do not come from the dialog
    // under test.
    const auto strings = read_text_table(
        QDir(language_data_directory(QStringLiteral("help"))).filePath(lang + ".json"));
    QVERIFY(strings);
    // A missing key gives an empty text, which then fails the comparison with the page.
    const auto help = [&strings](const char* key) {
        return plain(strings->texts.value(QString::fromLatin1(key)));
    };
    // The mode headings come from the general catalogue and the others from the help table. The
    // own template has no number, because it sits between modes 1 and 2.
    const QStringList expected{
        "2 " + help("title"),
        "3 " + help("heading_quick"),
        "3 " + help("heading_modes"),
        "4 1. " + text_of("mode_new"),
        "4 " + text_of("mode_template"),
        "4 2. " + text_of("mode_append"),
        "4 3. " + text_of("mode_apply"),
        "3 " + help("heading_writeback"),
        "3 " + help("heading_faq"),
        "3 " + help("heading_tips"),
        "2 " + help("heading_support"),
    };
    QCOMPARE(headings, expected);
}

void TestHelpWindows::help_links_open_on_the_desktop() {
    WindowUnderTest w;
    // A known version, so that its place in the mail can be checked below.
    w->exiftool_version = QStringLiteral("12.57");
    QList<QUrl> opened;
    // Replaces the opener, so a click records its target and starts no browser or mail program.
    w->open_url = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    bool clicked_rating = false;
    bool clicked_support = false;
    w.dialogs->answer_dialog([&](QDialog& dialog) {
        auto* help = qobject_cast<HelpDialog*>(&dialog);
        if (help == nullptr) {
            return int(QDialog::Rejected);
        }
        // click_link() works with positions on the screen, so the page has to be shown and laid
        // out first.
        help->show();
        if (!QTest::qWaitForWindowExposed(help)) {
            return int(QDialog::Rejected);
        }
        const QString page_before = help->browser->toPlainText();
        clicked_rating = click_link(help->browser, QString::fromLatin1(APP_STORE_URL));
        clicked_support = click_link(help->browser, QStringLiteral("mailto:"));
        // Links open outside; the page itself stays.
        if (help->browser->toPlainText() != page_before) {
            opened.clear();
        }
        return int(QDialog::Accepted);
    });
    action_of(w, "help")->trigger();

    QVERIFY(clicked_rating);
    QVERIFY(clicked_support);
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened.at(0), QUrl(QString::fromLatin1(APP_STORE_URL)));
    // The encoded form is compared because the mail program receives it: "%3A%20" stands for a
    // colon and a blank.
    const QString mail = opened.at(1).toString(QUrl::FullyEncoded);
    QVERIFY2(mail.startsWith("mailto:feedback@kestrune.org?subject=Support%3A%20Kestrune%20" +
                             VERSION + "&body="),
             qPrintable(mail));
    QVERIFY2(mail.contains("ExifTool%2012.57"), qPrintable(mail));
}

void TestHelpWindows::inline_help_buttons_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message_key");
    QTest::addColumn<QString>("topic_key");  // what a screen reader hears the button explains
    QTest::newRow("mode card") << "en"
                               << "mode"
                               << "inline_help_mode"
                               << "mode_step_title";
    // This button has no text of its own kind and shows the description of the mode, so the key
    // does not start with "inline_help".
    QTest::newRow("field scope, own template") << "en"
                                               << "custom_template"
                                               << "mode_template_desc"
                                               << "mode_template";
    QTest::newRow("workbook card") << "en"
                                   << "excel"
                                   << "inline_help_excel"
                                   << "zone_target_title";
    QTest::newRow("footer, export modes") << "en"
                                          << "export_actions"
                                          << "inline_help_export_actions"
                                          << "button_export";
    QTest::newRow("footer, write-back") << "en"
                                        << "apply_flow"
                                        << "inline_help_apply_flow"
                                        << "mode_apply";
    // Few characters, but wide ones: their length alone would open the window too small.
    QTest::newRow("mode card, Japanese") << "ja"
                                         << "mode"
                                         << "inline_help_mode"
                                         << "mode_step_title";
    QTest::newRow("workbook card, Arabic") << "ar"
                                           << "excel"
                                           << "inline_help_excel"
                                           << "zone_target_title";
}

void TestHelpWindows::inline_help_buttons() {
    QFETCH(QString, lang);
    QFETCH(QString, button);
    QFETCH(QString, message_key);
    QFETCH(QString, topic_key);
    get_settings()->setValue("user_language", lang);
    FileReadApp::apply_qt_language(lang);
    WindowUnderTest w;
    const QHash<QString, QToolButton*> buttons{{"mode", w->mode_help_btn},
                                               {"custom_template", w->custom_template_help_btn},
                                               {"excel", w->excel_help_btn},
                                               {"export_actions", w->export_actions_help},
                                               {"apply_flow", w->apply_flow_help}};
    // Gives null for a name missing from the table as well as for a button of another class; the
    // next check catches both.
    auto* help_button = qobject_cast<InlineHelpButton*>(buttons.value(button));
    QVERIFY(help_button != nullptr);
    QCOMPARE(help_button->objectName(), QStringLiteral("inlineHelpButton"));
    QCOMPARE(help_button->text(), QStringLiteral("?"));
    QCOMPARE(help_button->size(), QSize(20, 20));
    QVERIFY(help_button->autoRaise());
    QVERIFY(help_button->focusPolicy() & Qt::TabFocus);
    QCOMPARE(help_button->toolTip(), text_of("inline_help_hint"));
    // The accessible name includes the topic, because buttons that all read "?" could not be told
    // apart by a screen reader. The topic goes through step_title_text() first.
    QCOMPARE(help_button->accessibleName(),
             kestrune::tr(QStringLiteral("inline_help_accessible_topic"),
                          {{QStringLiteral("topic"), step_title_text(kestrune::tr(topic_key))}}));

    QString shown;
    QSize size;
    QWidget* over = nullptr;
    // Stays -1 if the dialog was not measured. After that 0 means the whole text is visible, and a
    // larger value is how far it can scroll.
    int hidden_text = -1;
    w.dialogs->answer_dialog([&](QDialog& dialog) {
        if (auto* inline_help = qobject_cast<InlineHelpDialog*>(&dialog)) {
            shown = inline_help->browser->toPlainText();
            // Taken before the dialog is shown, so it is the size the dialog chose for itself.
            size = inline_help->size();
            over = inline_help->parentWidget();
            inline_help->show();
            if (QTest::qWaitForWindowExposed(inline_help)) {
                // The scroll range is only right after the layout, so the dialog has to be on
                // screen by now.
                hidden_text = inline_help->browser->verticalScrollBar()->maximum();
            }
        }
        return int(QDialog::Accepted);
    });
    help_button->click();

    QCOMPARE(w.dialogs->asked().size(), 1);
    QCOMPARE(w.dialogs->asked().first().title, text_of("inline_help_title"));
    QCOMPARE(over, static_cast<QWidget*>(w.window.get()));
    // Plain catalogue texts: one paragraph per block between empty lines, nothing else.
    const QString text = text_of(qPrintable(message_key));
    // Each empty line separates two blocks, and toPlainText() joins blocks with a single line
    // break, so "A\n\nB" reads back as "A\nB".
    QCOMPARE(shown, QString(text).replace(QStringLiteral("\n\n"), QStringLiteral("\n")));
    // At least as tall as its length asks, taller where the laid-out text needs it, so that
    // a short message shows whole.
    QCOMPARE(size.width(), 560);
    // The lower bound is 180 plus a sixth of the length, kept within 220 and 360. A text of 60
    // characters gives 190 and is raised to 220; one of 600 gives 280; one of 1200 gives 380 and
    // is cut to 360.
    QVERIFY2(size.height() >= std::clamp(180 + int(text.size()) / 6, 220, 360) &&
                 size.height() <= 360,
             qPrintable(QString::number(size.height())));
    // Only a dialog at the full 360 may need scrolling; a lower one has to show its whole text.
    QVERIFY2(size.height() == 360 || hidden_text == 0, qPrintable(QString::number(hidden_text)));
    QVERIFY(w.dialogs->messages().isEmpty());
}

void TestHelpWindows::inline_help_follows_a_language_switch() {
    WindowUnderTest w;
    get_settings()->setValue("user_language", "de");
    // The window was built in English, so the tool tip and the message have to be looked up again
    // and not kept from construction.
    w->refresh_ui(QStringLiteral("de"));
    auto* help_button = qobject_cast<InlineHelpButton*>(w->excel_help_btn);
    QVERIFY(help_button != nullptr);
    QCOMPARE(help_button->toolTip(), QStringLiteral("Hilfe anzeigen"));
    QString shown;
    w.dialogs->answer_dialog([&shown](QDialog& dialog) {
        if (auto* inline_help = qobject_cast<InlineHelpDialog*>(&dialog)) {
            shown = inline_help->browser->toPlainText();
        }
        return int(QDialog::Accepted);
    });
    help_button->click();
    QVERIFY2(shown.startsWith(QStringLiteral("Wählen Sie die .xlsx-Datei")), qPrintable(shown));
}

void TestHelpWindows::inline_help_dialog_shows_plain_and_rich_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("min_height");
    QTest::addColumn<int>("max_height");
    // 66 times 9 characters plus 6 make 600, so the height asked for is 180 + 100 = 280.
    const QString words_600 = QString("metadata ").repeated(66) + "photo.";
    // 222 times 9 characters plus 2 make 2000. That asks for 180 + 333 = 513, which is cut to 360.
    const QString words_2000 = QString("metadata ").repeated(222) + "ab";
    // Four lines but three blocks: a single line break stays inside its paragraph, and only an
    // empty line starts a new one.
    QTest::newRow("three plain paragraphs, a '<' is a character")
        << "Keep a < b.\n\nLine one\nline two\n\nLast"
        << "Keep a < b.\nLine one\nline two\nLast" << 3 << 220 << 360;
    // Angle brackets alone do not make a text rich; read as HTML, the unknown tag would vanish
    // from the page.
    QTest::newRow("markup-like text that is no tag stays text")
        << "Use <SourceFile> & \"quotes\""
        << "Use <SourceFile> & \"quotes\"" << 1 << 220 << 360;
    // Tags are recognised in capitals too. Rich text opens at a fixed height of 400, outside the
    // range for plain text.
    QTest::newRow("rich text with a list, in capitals")
        << "<P>Steps:</P><UL><LI>one</LI><LI>two</LI></UL>"
        << "Steps:\none\ntwo" << 3 << 400 << 400;
    QTest::newRow("600 plain characters") << words_600 << words_600 << 1 << 280 << 360;
    QTest::newRow("2000 plain characters") << words_2000 << words_2000 << 1 << 360 << 360;
}

void TestHelpWindows::inline_help_dialog_shows_plain_and_rich_text() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(int, blocks);
    QFETCH(int, min_height);
    QFETCH(int, max_height);
    InlineHelpDialog dialog(nullptr, text);
    QCOMPARE(dialog.browser->toPlainText(), shown);
    QCOMPARE(dialog.browser->document()->blockCount(), blocks);
    QCOMPARE(dialog.width(), 560);
    QCOMPARE(dialog.minimumWidth(), 520);
    QVERIFY2(dialog.height() >= min_height && dialog.height() <= max_height,
             qPrintable(QString::number(dialog.height())));
    // Leaves out rich text, whose limit is 400, and plain text at the full 360, which may have to
    // scroll.
    if (max_height == 360 && dialog.height() < 360) {
        // A plain text that fits opens showing all of it.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.browser->verticalScrollBar()->maximum(), 0);
    }
}

void TestHelpWindows::release_notes_once_per_version_data() {
    QTest::addColumn<QString>("last_seen");  // empty: never started before
    QTest::addColumn<bool>("shown");
    QTest::newRow("first start") << "" << true;
    QTest::newRow("an older version was seen") << "1.0.0" << true;
    // The stored version only has to differ from the current one; which of them is higher does not
    // matter.
    QTest::newRow("a newer version was seen") << "9.0.0" << true;
    QTest::newRow("this version was seen") << VERSION << false;
}

void TestHelpWindows::release_notes_once_per_version() {
    QFETCH(QString, last_seen);
    QFETCH(bool, shown);
    // For a first start the key stays unset instead of holding an empty text.
    if (!last_seen.isEmpty()) {
        get_settings()->setValue("last_seen_version", last_seen);
    }
    WindowUnderTest w;
    // A marker and not an empty text: the first start expects an empty stored value, which would
    // match even if the dialog had not appeared.
    QString stored_while_shown = QStringLiteral("(not shown)");
    QString header;
    if (shown) {
        w.dialogs->answer_dialog([&](QDialog& dialog) {
            stored_while_shown = stored_last_seen();
            if (auto* notes = qobject_cast<ReleaseNotesDialog*>(&dialog)) {
                header = plain(notes->header_label->text());
            }
            return int(QDialog::Accepted);
        });
    }
    // The return value says whether the notes are due; the dialog itself follows later from the
    // event loop.
    QCOMPARE(w->check_and_show_release_notes(), shown);
    if (!shown) {
        QVERIFY(w.dialogs->asked().isEmpty());
        return;
    }
    // Not at once: the window is on screen first.
    QVERIFY(w.dialogs->asked().isEmpty());
    // Keeps processing events until the delayed dialog has been asked for, or the wait times out.
    QTRY_COMPARE(w.dialogs->asked().size(), 1);
    const Asked asked = w.dialogs->asked().first();
    QCOMPARE(asked.dialog_class, QStringLiteral("kestrune::ReleaseNotesDialog"));
    QCOMPARE(asked.title, "What's New in Version " + VERSION);
    QCOMPARE(header, "Kestrune v" + VERSION);
    // Remembered only once the window has been closed.
    QCOMPARE(stored_while_shown, last_seen);
    QCOMPARE(stored_last_seen(), VERSION);

    // The next start shows nothing.
    WindowUnderTest next;
    QVERIFY(!next->check_and_show_release_notes());
}

void TestHelpWindows::release_notes_that_fail_at_start_are_tried_again() {
    get_settings()->setValue("last_seen_version", "1.0.0");
    WindowUnderTest w;
    // No language data at all: not even the English notes can be built.
    set_language_data_root_for_testing(_work.filePath("no_language_data"));
    // The data root is shared by the whole process, so it is put back even if a check below
    // returns early.
    const auto restore = qScopeGuard([] { set_language_data_root_for_testing({}); });
    w->show_release_notes_dialog(QStringLiteral("1.0.0"));
    // Nobody asked for them, so there is no box either.
    QVERIFY(w.dialogs->asked().isEmpty());
    QCOMPARE(stored_last_seen(), QStringLiteral("1.0.0"));
    // The failed attempt left the old version in the store, so the notes are still due.
    QVERIFY(w->check_and_show_release_notes());
}

void TestHelpWindows::release_notes_from_the_menu_are_not_recorded() {
    get_settings()->setValue("last_seen_version", "1.0.0");
    WindowUnderTest w;
    w.dialogs->answer_dialog([](QDialog&) { return int(QDialog::Accepted); });
    action_of(w, "release_notes")->trigger();
    QCOMPARE(w.dialogs->asked().size(), 1);
    QCOMPARE(w.dialogs->asked().first().dialog_class,
             QStringLiteral("kestrune::ReleaseNotesDialog"));
    // Opening the notes by hand leaves the stored version alone, so the next start would still
    // show them.
    QCOMPARE(stored_last_seen(), QStringLiteral("1.0.0"));
}

void TestHelpWindows::release_notes_links_open_on_the_desktop() {
    WindowUnderTest w;
    QList<QUrl> opened;
    w->open_url = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    w.dialogs->answer_dialog([](QDialog& dialog) {
        auto* notes = qobject_cast<ReleaseNotesDialog*>(&dialog);
        if (notes == nullptr) {
            return int(QDialog::Rejected);
        }
        // A label reports the target of a clicked link as the page wrote it.
        static const QRegularExpression link(QStringLiteral("<a href=\"([^\"]*)\">"));
        QRegularExpressionMatchIterator it = link.globalMatch(notes->notes_label->text());
        while (it.hasNext()) {
            // Emits the label's signal directly, so no position on screen is needed and the dialog
            // does not have to be shown.
            emit notes->notes_label->linkActivated(
                it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
        }
        return int(QDialog::Accepted);
    });
    action_of(w, "release_notes")->trigger();
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened.at(0), QUrl(QString::fromLatin1(APP_STORE_URL)));
    const QString mail = opened.at(1).toString(QUrl::FullyEncoded);
    // "%2F" is an encoded slash, so this part of the subject reads "and/or".
    QVERIFY2(mail.startsWith("mailto:feedback@kestrune.org?subject=I%20need%20support%20and%2For"
                             "%20have%20a%20question%20regarding%20Kestrune%20" +
                             VERSION + "&body="),
             qPrintable(mail));
    // This test sets no version on the window, so the mail carries the text "Unknown" in its
    // place.
    QVERIFY2(mail.contains("ExifTool%20Unknown"), qPrintable(mail));
}

QTEST_MAIN(TestHelpWindows)
#include "test_help_windows.moc"
