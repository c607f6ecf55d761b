// The help page and release notes renderers, their fall-backs, and the prepared feedback mails.
#include "base/feedback_email.h"
#include "base/product_info.h"
#include "base/settings_store.h"
#include "help/help_layout.h"
#include "help/release_notes_layout.h"
#include "translations/translations.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

using namespace kestrune;

namespace {

// Reads one table of the given kind ("help", "release_notes" or "translations") from the current
// language data folder. An unreadable file gives an empty map and no failure here, so the problem
// shows up later as missing keys or differing texts.
TextMap real_texts(const QString& kind, const QString& code) {
    const std::optional<TextTable> table =
        read_text_table(QDir(language_data_directory(kind)).filePath(code + ".json"));
    return table ? table->texts : TextMap{};
}

// Every text is its own key in brackets, so the page shows where each one landed.
TextMap marker_texts(const QStringList& keys) {
    TextMap texts;
    for (const QString& key : keys) {
        texts.insert(key, u'[' + key + u']');
    }
    return texts;
}

// The reverse of marker_texts: returns the bracketed keys in page order with repeats kept, so one
// list comparison catches a lost, doubled or misplaced text. Texts that end up in a mailto link
// are not found, because the brackets are percent-encoded there.
QStringList markers_in(const QString& html) {
    static const QRegularExpression marker(QStringLiteral("\\[(\\w+)\\]"));
    QStringList found;
    QRegularExpressionMatchIterator it = marker.globalMatch(html);
    while (it.hasNext()) {
        found.append(it.next().captured(1));
    }
    return found;
}

// Gives each heading as its level and text, so "<h3>FAQ</h3>" becomes "3 FAQ". The back reference
// \1 makes the closing tag match the opening level, and the lazy group stops at the first such
// tag, so two headings on one line stay apart.
QStringList headings_in(const QString& html) {
    static const QRegularExpression heading(QStringLiteral("<h([234])>(.*?)</h\\1>"));
    QStringList found;
    QRegularExpressionMatchIterator it = heading.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        found.append(match.captured(1) + u' ' + match.captured(2));
    }
    return found;
}

// Collects link targets in page order, which lets the tests address them by position. Only anchors
// whose sole attribute is href match. Turning &amp; back into & is needed before read_mail can
// split subject from body.
QStringList links_in(const QString& html) {
    static const QRegularExpression link(QStringLiteral("<a href=\"([^\"]*)\">"));
    QStringList found;
    QRegularExpressionMatchIterator it = link.globalMatch(html);
    while (it.hasNext()) {
        // Attribute text: the only entity the renderer writes into a URL is &amp;.
        found.append(it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    }
    return found;
}

// A mailto link taken apart and decoded, so tests compare readable text instead of percent codes.
struct Mail {
    QString address;
    QString subject;
    QStringList body_lines;
};

Mail read_mail(const QString& url) {
    const QUrl parsed(url);
    // The query is taken still encoded, so that only a real "&" separates the items:
    // "subject=a%26b&body=c" yields the subject "a&b". Each value is decoded only after that
    // split.
    const QUrlQuery query(parsed.query(QUrl::FullyEncoded));
    return {parsed.path(), query.queryItemValue("subject", QUrl::FullyDecoded),
            query.queryItemValue("body", QUrl::FullyDecoded).split(u'\n')};
}

// The expected sequence of help texts, written out by hand so that it does not depend on the order
// of STRING_KEYS. It holds no catalogue texts; the workflow names are inserted by the test that
// compares the page.
QStringList help_page_order() {
    QStringList order{"title",
                      "after_quick",
                      "heading_quick",
                      "quick_1",
                      "quick_2",
                      "quick_3",
                      "quick_4",
                      "quick_5",
                      "heading_modes",
                      "new_best",
                      "new_what",
                      "new_footer",
                      "new_settings",
                      "template_builtin",
                      "template_best",
                      "template_what",
                      "template_header",
                      "template_tip",
                      "template_settings",
                      "append_best",
                      "append_what",
                      "append_dedupe",
                      "append_actions",
                      "apply_best",
                      "apply_what",
                      "apply_review",
                      "apply_success",
                      "apply_empty",
                      "apply_newer",
                      "apply_backup",
                      "heading_writeback",
                      "writeback_intro",
                      "writeback_recipe_a",
                      "writeback_recipe_b",
                      "writeback_recipe_c",
                      "writeback_rules",
                      "writeback_iptc_note",
                      "heading_faq"};
    // Each topic stands for a question directly followed by its answer: "stop" gives faq_stop_q
    // and then faq_stop_a.
    for (const char* topic : {"empty", "sample", "cancel", "clear", "back", "stop", "missing",
                              "apply", "columns", "extra_columns", "privacy"}) {
        order << QStringLiteral("faq_%1_q").arg(topic) << QStringLiteral("faq_%1_a").arg(topic);
    }
    order << "heading_tips"
          << "tip_types"
          << "tip_office"
          << "tip_preserve"
          << "tip_progress"
          << "tip_dates"
          << "tip_prefs"
          << "tip_inline_help"
          << "heading_support"
          << "thanks_using"
          << "please_rate"
          << "rate_link"
          << "need_support"
          << "support_link"
          << "feature_welcome"
          << "suggest_link"
          << "feature_body"
          << "thanks_signoff";
    return order;
}

// Must return void, because QVERIFY leaves the function with a bare return when the file cannot be
// opened.
void write_file(const QString& path, const QByteArray& content) {
    // QFile does not create folders, so the parent path has to exist before the file is opened.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile destructor closes and flushes the file, so its content can be read as soon as this
    // function returns.
    file.write(content);
}

// A table file from a text map, keys in the given order.
QByteArray table_json(const QStringList& keys, const TextMap& texts) {
    QByteArray json = "{";
    for (const QString& key : keys) {
        // Keys absent from the map are left out of the file. This is how removing "quick_3" from a
        // map turns into a language file that lacks that key.
        if (!texts.contains(key)) {
            continue;
        }
        QString text = texts.value(key);
        // Backslashes are escaped before quotes. The other way round, the backslash added in front
        // of a quote would itself be doubled and the quote would end the JSON string early.
        text.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        // JSON does not allow a raw line break inside a string, so it is written as the two
        // characters \n.
        text.replace(u'\n', QStringLiteral("\\n"));
        json +=
            (json.size() > 1 ? ",\n\"" : "\n\"") + key.toUtf8() + "\": \"" + text.toUtf8() + '"';
    }
    return json + "\n}\n";
}

}  // namespace

// Qt Test calls the private slots in the order declared, with init() and cleanup() around each
// test and each data row. A slot ending in _data supplies the rows for the slot of the same name.
// Tests of layout use marker texts, tests of wording use the real language tables, and tests of
// fall-backs use the folder built by use_fixture_languages().
class TestHelpLayout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void english_help_page();
    void help_page_lays_out_every_text_in_order();
    void help_page_refuses_incomplete_texts_data();
    void help_page_refuses_incomplete_texts();
    void every_language_renders_its_own_pages_data();
    void every_language_renders_its_own_pages();
    void pages_fall_back_data();
    void pages_fall_back();
    void english_release_notes();
    void release_notes_lay_out_every_text_in_order();
    void release_notes_follow_the_stored_language();

    void mailto_encoding();
    void system_info_lines_data();
    void system_info_lines();

private:
    // A language folder: catalogues en, de, fr, pt-PT; pt-PT pages marked; de help lacking a
    // key; fr help naming an unknown placeholder; no pages for ja.
    void use_fixture_languages();
    // Lives as long as the test object and is deleted with it. Each call of
    // use_fixture_languages() writes the same files into it again.
    QTemporaryDir _fixture;
};

// Test mode makes QStandardPaths return separate test locations. It is switched on here, ahead of
// the first init(), which clears the settings store.
void TestHelpLayout::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(_fixture.isValid());
}

// Gives every test and data row empty settings and the default language folder, so a stored
// "user_language" or a fixture folder from an earlier test has no effect.
void TestHelpLayout::init() {
    get_settings()->clear();
    set_language_data_root_for_testing({});
}

// Also runs when a check has made a test return early. The reset is needed besides the one in
// init(), because Qt Test calls a _data slot before init(), and
// every_language_renders_its_own_pages_data() lists the language folder there.
void TestHelpLayout::cleanup() {
    set_language_data_root_for_testing({});
}

// Builds every table from the real English texts and changes only what a case needs, so a
// fall-back can be traced to that one difference.
void TestHelpLayout::use_fixture_languages() {
    const TextMap catalogue = real_texts("translations", "en");
    const TextMap help = real_texts("help", "en");
    const TextMap notes = real_texts("release_notes", "en");
    const QStringList catalogue_keys =
        read_text_table(QDir(language_data_directory("translations")).filePath("en.json"))->keys;
    const QString root = _fixture.filePath("languages");
    // All five catalogues carry the same complete English texts. What sets the languages apart is
    // only which help and release notes files they have and whether those are usable.
    for (const char* code : {"en", "de", "fr", "pt-PT", "ja"}) {
        write_file(root + "/translations/" + code + ".json", table_json(catalogue_keys, catalogue));
    }
    write_file(root + "/help/en.json", table_json(help_layout::STRING_KEYS(), help));
    write_file(root + "/release_notes/en.json",
               table_json(release_notes_layout::STRING_KEYS(), notes));

    // A changed title is enough to recognise these pages, since the tests compare only how a page
    // starts.
    TextMap marked_help = help;
    marked_help["title"] = "Página de ajuda";
    write_file(root + "/help/pt-PT.json", table_json(help_layout::STRING_KEYS(), marked_help));
    TextMap marked_notes = notes;
    marked_notes["title"] = "Novidades da v{version}";
    write_file(root + "/release_notes/pt-PT.json",
               table_json(release_notes_layout::STRING_KEYS(), marked_notes));

    // German fails in both ways a file can be unusable: the help table is valid JSON but lacks a
    // key, and the release notes cannot be parsed at all.
    TextMap lacking = help;
    lacking.remove("quick_3");
    write_file(root + "/help/de.json", table_json(help_layout::STRING_KEYS(), lacking));
    write_file(root + "/release_notes/de.json", "not json");
    // This table has every key, so it passes a check for missing texts and fails only when the
    // placeholder is to be filled. French gets no release notes file, which makes that page fall
    // back as well.
    TextMap unknown_placeholder = help;
    unknown_placeholder["quick_1"] = "Use {button_unknown}";
    write_file(root + "/help/fr.json", table_json(help_layout::STRING_KEYS(), unknown_placeholder));
    // Switched last, because the real texts read at the top come from the folder that was in use
    // until now.
    set_language_data_root_for_testing(root);
}

// Renders the real English texts with fixed version numbers and checks the wording, the number of
// boxes and the decoded mails.
void TestHelpLayout::english_help_page() {
    const QString page = help_layout::render_help("en", real_texts("translations", "en"),
                                                  real_texts("help", "en"), "1.2.3", "12.57");
    // The template workflow has its own heading but no number, so the numbering goes from "1. New
    // file" past it to "2. Append".
    QCOMPARE(headings_in(page),
             QStringList({"2 How to Use Kestrune", "3 Quick Start", "3 Three Workflows",
                          "4 1. New file", "4 Your own Excel template", "4 2. Append",
                          "4 3. Apply to files", "3 Edit metadata and write it back", "3 FAQ",
                          "3 Tips", "2 Support the Development"}));
    // 18 equals the four workflows, three write-back recipes and eleven questions taken together,
    // so adding or dropping one of them means changing this number.
    QCOMPARE(page.count("class=\"help-card\""), 18);
    QCOMPARE(page.count("class=\"help-warning\""), 1);
    QCOMPARE(page.count("class=\"help-note\""), 1);
    QVERIFY(page.contains("In Apply mode use <b>Review</b>, then <b>Apply to files</b>."));
    QVERIFY2(!page.contains(u'{'), "every placeholder is filled");

    const QStringList links = links_in(page);
    QCOMPARE(links.size(), 3);
    // The links come in a fixed order: the store page, the support mail, then the mail for ideas.
    QCOMPARE(links.at(0), QString::fromLatin1(APP_STORE_URL));
    const Mail support = read_mail(links.at(1));
    const Mail idea = read_mail(links.at(2));
    QCOMPARE(support.address, QString::fromLatin1(FEEDBACK_ADDRESS));
    QCOMPARE(support.subject, QStringLiteral("Support: Kestrune 1.2.3"));
    QCOMPARE(idea.subject, QStringLiteral("Improvement: Kestrune 1.2.3"));
    QCOMPARE(support.body_lines.first(),
             QStringLiteral("Please describe your question or problem:"));
    // The body opens with the prompt, three empty lines to write in and a separator. These take
    // indexes 0 to 4, so the system information starts at index 5.
    QCOMPARE(idea.body_lines.mid(0, 5), QStringList({"I would like:", "", "", "", "---"}));
    for (const Mail& mail : {support, idea}) {
        QCOMPARE(mail.body_lines.size(), 9);
        QCOMPARE(mail.body_lines.at(5), QStringLiteral("Kestrune 1.2.3"));
        QCOMPARE(mail.body_lines.at(6), QStringLiteral("ExifTool 12.57"));
        // The operating system line depends on the machine running the test, so only its closing
        // bracket after the architecture is compared.
        QVERIFY(mail.body_lines.at(7).endsWith(u')'));
        QCOMPARE(mail.body_lines.at(8), QStringLiteral("Language: en"));
    }
}

// Checks the structure of the page independently of any language: markers show the order, and a
// few replaced texts show how placeholders and HTML characters are handled.
void TestHelpLayout::help_page_lays_out_every_text_in_order() {
    TextMap strings = marker_texts(help_layout::STRING_KEYS());
    // Keeps its own marker, so it still counts in the order check, and adds one placeholder filled
    // from the catalogue and one filled with the version.
    strings["quick_4"] = "[quick_4] {button_review_apply} v{version}";
    TextMap table = marker_texts(help_layout::UI_KEYS());
    // Contains <, > and & to show that a catalogue text is escaped when it is put into a help
    // text; unescaped, "<all>" would be read as a tag.
    table["button_review_apply"] = "Check <all> & go";
    // Without brackets this name is invisible to markers_in, which is why only the other three
    // workflow names are added to the expected order below.
    table["mode_new"] = "New";
    table["feedback_subject"] = "Idea for {version}";
    // No ExifTool version is passed, so the mails must report it as "Unknown", as the last check
    // of this test confirms.
    const QString page = help_layout::render_help("xx", table, strings, "2.0.0");

    QStringList expected = help_page_order();
    // Each workflow name is the heading above its "best" text. The position is looked up anew for
    // every insertion, because the previous one has shifted the later entries.
    expected.insert(expected.indexOf("template_best"), "mode_template");
    expected.insert(expected.indexOf("append_best"), "mode_append");
    expected.insert(expected.indexOf("apply_best"), "mode_apply");
    QCOMPARE(markers_in(page), expected);

    QVERIFY(page.contains("<h2>[title]</h2>"));
    QVERIFY(page.contains("<p class=\"secondary\">[after_quick]</p>"));
    QVERIFY(page.contains("<li>[quick_4] Check &lt;all&gt; &amp; go v2.0.0</li>"));
    QVERIFY(page.contains("<h4>1. New</h4>"));
    QVERIFY(page.contains("<h4>[mode_template]</h4>"));
    QVERIFY(page.contains("<h4>2. [mode_append]</h4>"));
    QVERIFY(page.contains("<div class=\"help-card\">[writeback_recipe_b]</div>"));
    QVERIFY(page.contains("<div class=\"help-warning\">[writeback_rules]</div>"));
    QVERIFY(page.contains("<div class=\"help-card\"><p><b>[faq_stop_q]</b><br>[faq_stop_a]</p>"));
    QVERIFY(page.contains("<hr>"));
    const QStringList links = links_in(page);
    // The subject and prompt markers appear here, in the decoded links, and not in the order check
    // above.
    QCOMPARE(read_mail(links.at(1)).subject, QStringLiteral("[support_subject]"));
    QCOMPARE(read_mail(links.at(1)).body_lines.first(), QStringLiteral("[support_prompt]"));
    QCOMPARE(read_mail(links.at(2)).subject, QStringLiteral("Idea for 2.0.0"));
    QCOMPARE(read_mail(links.at(2)).body_lines.first(), QStringLiteral("[feedback_prompt]"));
    QCOMPARE(read_mail(links.at(2)).body_lines.last(), QStringLiteral("Language: xx"));
    QVERIFY(read_mail(links.at(2)).body_lines.contains("ExifTool Unknown"));
}

// Each row spoils one thing in an otherwise complete set of marker texts and names the exact
// message expected. An empty column means that this part is left alone.
void TestHelpLayout::help_page_refuses_incomplete_texts_data() {
    QTest::addColumn<QString>("help_key");
    QTest::addColumn<QString>("help_text");  // empty: the key is removed
    QTest::addColumn<QString>("catalogue_key");
    QTest::addColumn<QString>("message");

    QTest::newRow("help text missing") << "quick_3"
                                       << ""
                                       << ""
                                       << "help strings missing for xx: quick_3";
    QTest::newRow("catalogue text missing") << ""
                                            << ""
                                            << "button_back"
                                            << "catalogue texts missing for xx: button_back";
    // The text is replaced instead of removed, so no key is missing and the error has to come from
    // filling the placeholder.
    QTest::newRow("placeholder without value") << "tip_dates"
                                               << "Use {button_unknown}"
                                               << ""
                                               << "no value for {button_unknown}";
}

void TestHelpLayout::help_page_refuses_incomplete_texts() {
    QFETCH(QString, help_key);
    QFETCH(QString, help_text);
    QFETCH(QString, catalogue_key);
    QFETCH(QString, message);
    TextMap strings = marker_texts(help_layout::STRING_KEYS());
    TextMap table = marker_texts(help_layout::UI_KEYS());
    if (!help_key.isEmpty()) {
        // Both branches are cast to void because the operands of ?: need a common type, and
        // removing a key and assigning a text give different ones.
        help_text.isEmpty() ? void(strings.remove(help_key)) : void(strings[help_key] = help_text);
    }
    table.remove(catalogue_key);
    try {
        help_layout::render_help("xx", table, strings, "1.0.0");
        // Reached only when the renderer returned a page instead of throwing.
        QFAIL("rendered an incomplete page");
    } catch (const HelpContentError& error) {
        QCOMPARE(error.message(), message);
    }
}

// Makes one row per catalogue file, named after it, so "pt-PT.json" runs as "pt-PT". A newly added
// language is tested without a change here, and it then needs usable help and release notes too.
void TestHelpLayout::every_language_renders_its_own_pages_data() {
    QTest::addColumn<QString>("code");
    const QDir folder(language_data_directory("translations"));
    for (const QFileInfo& file : folder.entryInfoList({"*.json"}, QDir::Files)) {
        QTest::newRow(qPrintable(file.completeBaseName())) << file.completeBaseName();
    }
}

void TestHelpLayout::every_language_renders_its_own_pages() {
    QFETCH(QString, code);
    const TextMap catalogue = real_texts("translations", code);
    try {
        // Calls get_help_content and not load_help_content, since the latter returns the English
        // page for an unusable table and would hide the error this test looks for.
        const QString help = help_layout::get_help_content(code, "1.2.3");
        // The workflow name comes from the language's own catalogue, which shows that the page was
        // not built with another one. It is escaped first because the page holds the escaped form.
        QVERIFY(help.contains("<h4>1. " + catalogue.value("mode_new").toHtmlEscaped() + "</h4>"));
        QVERIFY(!help.contains(u'{'));
        const QString notes = release_notes_layout::get_default_release_notes(code, "1.2.3");
        // The same number of headings as in the English notes: four of level 2 and seven of level
        // 3.
        QCOMPARE(headings_in(notes).size(), 11);
        QVERIFY(!notes.contains(u'{'));
    } catch (const HelpContentError& error) {
        QFAIL(qPrintable(error.message()));
    }
}

// The rows rely on the files written by use_fixture_languages(). Apart from the first, every
// language code must end in the English pages, whatever the reason its own cannot be used.
void TestHelpLayout::pages_fall_back_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("help_title");
    QTest::addColumn<QString>("notes_title");

    const QString english_help = "<h2>How to Use Kestrune</h2>";
    const QString english_notes = "<h2>What’s New in v1.2.3</h2>";
    QTest::newRow("own pages, hyphenated code") << "pt-PT"
                                                << "<h2>Página de ajuda</h2>"
                                                << "<h2>Novidades da v1.2.3</h2>";
    QTest::newRow("German lacking a key: English") << "de" << english_help << english_notes;
    QTest::newRow("unknown placeholder: English") << "fr" << english_help << english_notes;
    QTest::newRow("catalogue without pages: English") << "ja" << english_help << english_notes;
    QTest::newRow("unknown code: English") << "zz" << english_help << english_notes;
    // Joined to a language folder and ".json", this code would lead to the existing Portuguese
    // help file. Getting the English title shows that the code was not followed as a path.
    QTest::newRow("code that is a path: English")
        << "../help/pt-PT" << english_help << english_notes;
}

void TestHelpLayout::pages_fall_back() {
    QFETCH(QString, lang);
    QFETCH(QString, help_title);
    QFETCH(QString, notes_title);
    // Needed for every row, because cleanup() resets the language folder after each one.
    use_fixture_languages();
    QVERIFY(help_layout::load_help_content(lang, "12.57").startsWith(help_title));
    QVERIFY(release_notes_layout::load_release_notes_for(lang, "1.2.3").startsWith(notes_title));
}

// Renders the real English release notes. Their headings cover the current version and three
// earlier ones, and only the first takes its number from the argument's value of 1.2.3.
void TestHelpLayout::english_release_notes() {
    const QString notes = release_notes_layout::render_release_notes(
        "en", real_texts("release_notes", "en"), "1.2.3");
    QCOMPARE(headings_in(notes),
             QStringList({"2 What’s New in v1.2.3", "2 What’s New in 1.2.2",
                          "2 What’s New in 1.2.1", "2 What’s New in 1.2.0", "3 ✨ Improved workflow",
                          "3 🛡️ Safer Excel updates", "3 🔁 Apply Excel edits to files",
                          "3 🧩 Template mode fixes", "3 ⚙️ Settings stored in Excel files",
                          "3 💡 Tip", "3 ❤️ Support the Development"}));
    const QStringList links = links_in(notes);
    // Only the store page and the support mail; unlike the help page, the notes have no mail for
    // ideas.
    QCOMPARE(links.size(), 2);
    QCOMPARE(links.at(0), QString::fromLatin1(APP_STORE_URL));
    const Mail support = read_mail(links.at(1));
    QCOMPARE(support.subject,
             QStringLiteral("I need support and/or have a question regarding Kestrune 1.2.3"));
    QCOMPARE(support.body_lines.mid(0, 5),
             QStringList({"Please describe your issue below:", "", "", "", "---"}));
    // render_release_notes is given no ExifTool version, so the mail states it as unknown.
    QCOMPARE(support.body_lines.at(6), QStringLiteral("ExifTool Unknown"));
    QCOMPARE(support.body_lines.last(), QStringLiteral("Language: en"));
}

void TestHelpLayout::release_notes_lay_out_every_text_in_order() {
    const QString notes = release_notes_layout::render_release_notes(
        "xx", marker_texts(release_notes_layout::STRING_KEYS()), "1.0.0");
    // For the release notes, STRING_KEYS itself must be in page order. A key moved in that list
    // without moving its text on the page fails here.
    QStringList expected = release_notes_layout::STRING_KEYS();
    // These two texts go into the support link, where markers_in cannot see them.
    expected.removeAll("support_subject");
    expected.removeAll("support_prompt");
    QCOMPARE(markers_in(notes), expected);
    QVERIFY(notes.contains("<h3>[heading_tip]</h3>\n<p>[tip_body]</p>"));
    QVERIFY(notes.contains("<ul><li>[fix_preview]</li><li>[fix_silent]</li><li>[fix_help]</li>"
                           "</ul>"));
    QVERIFY(notes.contains("<hr>\n<h3>[heading_support]</h3>"));

    TextMap lacking = marker_texts(release_notes_layout::STRING_KEYS());
    // Two keys are removed to show that the error lists all the missing ones together and does not
    // stop at the first.
    lacking.remove("fix_help");
    lacking.remove("tip_body");
    try {
        release_notes_layout::render_release_notes("xx", lacking, "1.0.0");
        QFAIL("rendered incomplete notes");
    } catch (const HelpContentError& error) {
        QCOMPARE(error.message(),
                 QStringLiteral("release note strings missing for xx: fix_help, tip_body"));
    }
}

void TestHelpLayout::release_notes_follow_the_stored_language() {
    use_fixture_languages();
    // Portuguese is tried first, because English alone could not be told from the fall-back.
    // Changing the setting afterwards shows that it is read again on each call.
    get_settings()->setValue("user_language", "pt-PT");
    QVERIFY(release_notes_layout::load_release_notes("1.2.3").startsWith(
        "<h2>Novidades da v1.2.3</h2>"));
    get_settings()->setValue("user_language", "en");
    QVERIFY(release_notes_layout::load_release_notes("1.2.3").startsWith(
        "<h2>What’s New in v1.2.3</h2>"));
}

// Compares the raw links, which the tests based on read_mail only see decoded. Spaces become %20
// and line breaks %0A; the four %0A after the prompt make the three empty lines above the
// separator.
void TestHelpLayout::mailto_encoding() {
    QCOMPARE(build_feedback_mailto("Improvement: Kestrune 1.2.3", "I would like:", "1.2.3", "12.57",
                                   "de", QStringLiteral("11"), QStringLiteral("AMD64"),
                                   QStringLiteral("Windows")),
             QStringLiteral("mailto:feedback@kestrune.org?subject=Improvement%3A%20Kestrune%201.2.3"
                            "&body=I%20would%20like%3A%0A%0A%0A%0A---%0AKestrune%201.2.3%0A"
                            "ExifTool%2012.57%0AWindows%2011%20%28AMD64%29%0ALanguage%3A%20de"));
    // Letters, "~", "-", "_" and "." stay as they are, while "é" becomes its two UTF-8 bytes. "&"
    // must be encoded or it would end the subject, and "+" is encoded so that it cannot be taken
    // for a space.
    QCOMPARE(build_mailto("é/~a-b_c.d&e", "x+y", "someone@example.org"),
             QStringLiteral("mailto:someone@example.org?subject=%C3%A9%2F~a-b_c.d%26e&body=x%2By"));
}

// The architecture is "arm64" in every row, so the rows differ only in how the system name and
// version are shown.
void TestHelpLayout::system_info_lines_data() {
    QTest::addColumn<QString>("os_name");
    QTest::addColumn<QString>("os_version");
    QTest::addColumn<QString>("expected_line");

    QTest::newRow("Darwin shows as macOS") << "Darwin"
                                           << "14.4"
                                           << "macOS 14.4 (arm64)";
    QTest::newRow("empty name shows as Windows") << ""
                                                 << "11"
                                                 << "Windows 11 (arm64)";
    QTest::newRow("unknown version") << "Linux"
                                     << ""
                                     << "Linux Unknown (arm64)";
}

void TestHelpLayout::system_info_lines() {
    QFETCH(QString, os_name);
    QFETCH(QString, os_version);
    QFETCH(QString, expected_line);
    // The namespace is spelled out because this test slot has the same name and would otherwise
    // hide the free function.
    QCOMPARE(kestrune::system_info_lines("1.2.3", "12.57", "fr", os_version,
                                         QStringLiteral("arm64"), os_name),
             "Kestrune 1.2.3\nExifTool 12.57\n" + expected_line + "\nLanguage: fr");

    // Left out, the platform fills in its own values; the defaults name no ExifTool version.
    const QStringList detected = kestrune::system_info_lines("1.2.3").split(u'\n');
    QCOMPARE(detected.size(), 4);
    QCOMPARE(detected.at(1), QStringLiteral("ExifTool Unknown"));
    // Accepts any platform: a name without spaces, a version that may contain spaces, and one word
    // in brackets for the architecture.
    QVERIFY2(QRegularExpression("^\\S+ \\S.* \\(\\S+\\)$").match(detected.at(2)).hasMatch(),
             qPrintable(detected.at(2)));
    QCOMPARE(detected.at(3), QStringLiteral("Language: en"));
}

// Runs the tests without a GUI application, so no display is needed. The moc file is included
// after it because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestHelpLayout)
#include "test_help_layout.moc"
