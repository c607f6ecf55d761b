// Appearance preference, palettes, the application style sheet and the rich-text wrappers.
#include "base/settings_store.h"
#include "theme/theme.h"
#include "translations/translations.h"

#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

using namespace kestrune;
using namespace kestrune::theme;

namespace {

// The declarations of the rule whose selector is exactly `selector`, or empty.
QString rule_of(const QString& sheet, const QString& selector) {
    // This relies on each rule standing on one line with its opening brace. A selector list
    // matches only when its whole text is given, commas included; one member of the list does not
    // find the rule.
    for (const QString& line : sheet.split(QLatin1Char('\n'))) {
        const qsizetype brace = line.indexOf(QLatin1Char('{'));
        if (brace > 0 && line.left(brace).trimmed() == selector) {
            // The text starts at the brace, so a search in the result cannot match something in
            // the selector.
            return line.mid(brace);
        }
    }
    return QString();
}

// Finds names such as "accent" in "{accent}". A real declaration block is not taken for one,
// because its colons, blanks or semicolons are outside the character class.
QSet<QString> placeholders(const QString& text) {
    QSet<QString> names;
    static const QRegularExpression pattern(QStringLiteral("\\{([a-z_]+)\\}"));
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        names.insert(it.next().captured(1));
    }
    return names;
}

}  // namespace

// The tests share two pieces of process-wide state, the settings store and the probe that says
// whether the system is dark. Both are reset before each test function and row, and the probe is
// removed again afterwards, so a test may change either without restoring it.
class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void read_preference_normalises_data();
    void read_preference_normalises();
    void write_preference_stores_normalised();
    void next_preference_always_changes_the_look_data();
    void next_preference_always_changes_the_look();
    void system_follows_the_probe();
    void system_scheme_is_never_the_applications_own_data();
    void system_scheme_is_never_the_applications_own();
    void palettes_are_complete_and_fill_every_name();
    void stylesheet_selects_what_the_window_sets_data();
    void stylesheet_selects_what_the_window_sets();
    void rich_text_reads_well_in_both_looks();
    void tooltip_keys_exist_in_the_catalogue();
};

void TestTheme::initTestCase() {
    // This has to come before init() runs for the first time, since that clears whatever store is
    // then in use.
    QStandardPaths::setTestModeEnabled(true);
}

void TestTheme::init() {
    get_settings()->clear();
    // An empty function removes the probe, and the system then counts as light until a test
    // installs its own.
    set_system_dark_probe({});
}

void TestTheme::cleanup() {
    set_system_dark_probe({});
}

void TestTheme::read_preference_normalises_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected");

    QTest::newRow("absent") << QVariant() << "system";
    QTest::newRow("blanks and capitals") << QVariant(QString(" Dark ")) << "dark";
    QTest::newRow("light") << QVariant(QString("LIGHT")) << "light";
    // Whatever is not one of the known words after trimming and lower-casing ends as "system". The
    // rows below show that empty text, a list and a number take the same way out and raise no
    // error.
    QTest::newRow("unknown word") << QVariant(QString("blue")) << "system";
    QTest::newRow("empty text") << QVariant(QString()) << "system";
    QTest::newRow("not text") << QVariant(QStringList{"dark", "light"}) << "system";
    QTest::newRow("number") << QVariant(3) << "system";
}

void TestTheme::read_preference_normalises() {
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    // Only the "absent" row has an invalid variant; it leaves the key unset so that the
    // missing-key path is what gets read.
    if (stored.isValid()) {
        get_settings()->setValue(PREF_KEY, stored);
    }
    QCOMPARE(read_preference(*get_settings()), expected);
}

void TestTheme::write_preference_stores_normalised() {
    {
        auto settings = get_settings();
        // The return value is the normalised word, and the same word must be what lands in the
        // store. An unknown one such as "sepia" is replaced by "system" before it is stored, not
        // merely when read.
        QCOMPARE(write_preference(*settings, " Dark"), QString("dark"));
    }
    QCOMPARE(get_settings()->value(PREF_KEY).toString(), QString("dark"));
    {
        auto settings = get_settings();
        QCOMPARE(write_preference(*settings, "sepia"), QString("system"));
    }
    QCOMPARE(get_settings()->value(PREF_KEY).toString(), QString("system"));
}

void TestTheme::next_preference_always_changes_the_look_data() {
    QTest::addColumn<bool>("system_dark");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("expected");

    QTest::newRow("light system: system -> dark") << false << "system"
                                                  << "dark";
    QTest::newRow("light system: dark -> system") << false << "dark"
                                                  << "system";
    // Going from pinned light to "system" would leave a light system looking light, so the step
    // goes straight to dark. The dark-system rows mirror this.
    QTest::newRow("light system: pinned light -> dark") << false << "light"
                                                        << "dark";
    // Empty text is treated like "system": the look is light, so the next step is dark.
    QTest::newRow("light system: absent -> dark") << false << ""
                                                  << "dark";
    QTest::newRow("dark system: system -> light") << true << "system"
                                                  << "light";
    QTest::newRow("dark system: light -> system") << true << "light"
                                                  << "system";
    QTest::newRow("dark system: pinned dark -> light") << true << "dark"
                                                       << "light";
}

void TestTheme::next_preference_always_changes_the_look() {
    QFETCH(bool, system_dark);
    QFETCH(QString, current);
    QFETCH(QString, expected);
    // The value is captured by copy because the probe stays installed after this line and is
    // called by both functions below.
    set_system_dark_probe([system_dark] { return system_dark; });
    const QString next = next_preference(current);
    QCOMPARE(next, expected);
    // This is the rule behind the table: each press must change the visible look, not just the
    // stored word. On a light system "light" to "system" would change the word and fail here.
    QVERIFY(effective_theme(next) != effective_theme(current));
}

void TestTheme::system_follows_the_probe() {
    // Without a probe (Qt that cannot report a scheme) the system looks light.
    QCOMPARE(system_is_dark(), false);
    QCOMPARE(effective_theme("system"), QString("light"));
    // The addresses are compared, so palette_for() must return the shared palette itself and not a
    // copy. Called without a preference on an empty store, it follows the system.
    QCOMPARE(&palette_for(), &LIGHT());

    set_system_dark_probe([] { return true; });
    QCOMPARE(effective_theme("system"), QString("dark"));
    // A pinned look wins over the probe, which reports dark at this point.
    QCOMPARE(effective_theme("light"), QString("light"));
    QCOMPARE(&palette_for("system"), &DARK());
    QVERIFY(build_app_stylesheet().contains(DARK().value("window_bg")));
}

void TestTheme::system_scheme_is_never_the_applications_own_data() {
    QTest::addColumn<Scheme>("platform_own");
    QTest::addColumn<Scheme>("reported");
    QTest::addColumn<bool>("application_scheme_set");
    QTest::addColumn<Scheme>("last_seen");
    QTest::addColumn<Scheme>("expected");
    // As long as the application has set no scheme of its own, what Qt reports is the system's and
    // replaces the older light reading.
    QTest::newRow("following the system, Qt reports it")
        << Scheme::unknown << Scheme::dark << false << Scheme::light << Scheme::dark;
    // Qt 6.8 reports the light scheme we set; the dark system seen before still counts, so the
    // button can reach "system" again.
    QTest::newRow("our own scheme set, the system seen before counts")
        << Scheme::unknown << Scheme::light << true << Scheme::dark << Scheme::dark;
    // The platform's own reading is used even though both other sources say light.
    QTest::newRow("the platform's own reading comes first")
        << Scheme::dark << Scheme::light << true << Scheme::light << Scheme::dark;
    // The result stays unknown and is not turned into light here, so a caller can still tell the
    // two apart.
    QTest::newRow("nothing known")
        << Scheme::unknown << Scheme::unknown << false << Scheme::unknown << Scheme::unknown;
}

void TestTheme::system_scheme_is_never_the_applications_own() {
    QFETCH(Scheme, platform_own);
    QFETCH(Scheme, reported);
    QFETCH(bool, application_scheme_set);
    QFETCH(Scheme, last_seen);
    QFETCH(Scheme, expected);
    QCOMPARE(system_scheme(platform_own, reported, application_scheme_set, last_seen), expected);
}

void TestTheme::palettes_are_complete_and_fill_every_name() {
    QCOMPARE(DARK().size(), 66);
    // The sizes could agree while the names differ; equal key lists prove that a name valid in one
    // look is valid in the other.
    QCOMPARE(DARK().keys(), LIGHT().keys());
    // Six upper-case hex digits are the only accepted form, so "#fff", "#ffffff" and colour names
    // all fail.
    static const QRegularExpression colour(QStringLiteral("^#[0-9A-F]{6}$"));
    for (const Palette* palette : {&DARK(), &LIGHT()}) {
        for (auto it = palette->cbegin(); it != palette->cend(); ++it) {
            QVERIFY2(colour.match(it.value()).hasMatch(), qPrintable(it.key()));
        }
    }
    // A name the sheets ask for but no palette has would stay behind as "{name}".
    QVERIFY(!placeholders(APP_STYLESHEET_TEMPLATE()).isEmpty());
    // The check above keeps these from passing emptily: it shows that the pattern does find names
    // in the unfilled template, so an empty set here means that all were replaced.
    for (const QString preference : {"light", "dark"}) {
        QCOMPARE(placeholders(build_app_stylesheet(preference)), QSet<QString>());
        QCOMPARE(placeholders(style_rich_text("<p>x</p>", preference)), QSet<QString>());
    }
}

// The declarations hold palette names in braces, not colours. They are filled from the light and
// then the dark palette, so one row covers both looks and survives a change of shade.
void TestTheme::stylesheet_selects_what_the_window_sets_data() {
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("declaration");

    QTest::newRow("step badge waiting") << R"(QLabel[role="stepBadge"][stepState="waiting"])"
                                        << "color: {text_muted}";
    QTest::newRow("card emphasis current") << R"(QFrame[workflowCard="true"][emphasis="current"])"
                                           << "border-color: {accent}";
    QTest::newRow("state badge required") << R"(QLabel[role="stateBadge"][state="required"])"
                                          << "background-color: {warning_bg}";
    // The selector must repeat the sheet's text exactly, with both frames and the comma, because
    // the rule is looked up by its full selector.
    QTest::newRow("drop zone hover")
        << R"(QFrame#source_frame[dropState="hover"], QFrame#target_frame[dropState="hover"])"
        << "background-color: {drop_hover_bg}; border: 2px solid {accent}";
    QTest::newRow("optional workbook zone") << R"(QFrame#target_frame[dropState="optional"])"
                                            << "background-color: {drop_optional_bg}";
    QTest::newRow("mode card focused") << R"(QFrame[modeCard="true"][focused="true"])"
                                       << "border: 2px solid {accent_text}";
    QTest::newRow("mode indicator selected") << R"(QFrame#modeIndicator[selected="true"])"
                                             << "background-color: {accent}";
    QTest::newRow("status ready") << R"(QFrame#statusBar[state="ready"])"
                                  << "background-color: {status_ready_bg}";
    QTest::newRow("primary disabled") << "QPushButton#primaryButton:disabled"
                                      << "color: {disabled_text}";
    QTest::newRow("theme button") << "QToolButton#themeToggle"
                                  << "border-radius: 16px";
    QTest::newRow("inline help button") << "QToolButton#inlineHelpButton"
                                        << "font-weight: 600";
    QTest::newRow("source list item") << "QListWidget#sourceList::item"
                                      << "background-color: {list_item_bg}";
}

void TestTheme::stylesheet_selects_what_the_window_sets() {
    QFETCH(QString, selector);
    QFETCH(QString, declaration);
    for (const QString preference : {"light", "dark"}) {
        const QString rule = rule_of(build_app_stylesheet(preference), selector);
        QVERIFY2(!rule.isEmpty(), qPrintable(selector));
        // The rule needs only to contain the declaration, so it may carry others as well.
        QVERIFY2(rule.contains(fill_palette(declaration, palette_for(preference))),
                 qPrintable(rule));
    }
}

void TestTheme::rich_text_reads_well_in_both_looks() {
    // A fragment with what QString::arg would take for its own markers must come through as is.
    const QString fragment = QStringLiteral("<p>100%1 sure &amp; <a href=\"x\">%2</a></p>");
    const QString dark = style_rich_text(fragment, "dark");
    QVERIFY(dark.startsWith("<html><head><style>"));
    // The fragment must appear byte for byte between the body tags; had it passed through
    // QString::arg, "%1" or "%2" could have been replaced.
    QVERIFY(dark.contains("<body style=\"color:#F2F4F7;background-color:#181A1F;\">" + fragment +
                          "</body></html>"));
    QVERIFY(dark.contains("a{color:#70B1FF;}"));
    QVERIFY(dark.contains(".help-warning{background-color:#402D18;border:1px solid #694821;"));
    QVERIFY(dark.contains("h2,h3,h4{color:#9BCBFF;}"));
    QVERIFY(style_rich_text(fragment, "light").contains("a{color:#0B5FB8;}"));

    QCOMPARE(secondary_html("Shows 50%1", "light"),
             QString("<p style=\"color: #6E6E73; font-size: 11px; margin-left: 20px;\">"
                     "Shows 50%1</p>"));
    QVERIFY(dialog_rich_label_style("dark").contains("background-color: #181A1F"));
    QVERIFY(dialog_scroll_area_style("light").contains("QScrollArea#dialogScroll"));
}

void TestTheme::tooltip_keys_exist_in_the_catalogue() {
    QCOMPARE(tooltip_key(" Dark "), QString("theme_tooltip_dark"));
    // An unknown preference becomes "system" before the key is built, so no key is ever made from
    // the word "blue".
    QCOMPARE(tooltip_key("blue", true), QString("theme_tooltip_system"));
    // Only on macOS does following the system mean following macOS.
    QCOMPARE(tooltip_key("system", false), QString("theme_tooltip_system_other"));
    QVERIFY(!kestrune::tr("theme_tooltip_system_other").contains("macOS"));
    // Both values are passed explicitly, so the texts for macOS and for other systems are checked
    // on any machine.
    for (const bool on_macos : {true, false}) {
        for (const QString& preference : PREF_CYCLE()) {
            const QString key = tooltip_key(preference, on_macos);
            // tr() returns the key itself when it finds no text, so a result that differs from the
            // key proves that an entry exists.
            QVERIFY2(kestrune::tr(key) != key, qPrintable(key));
        }
    }
}

QTEST_GUILESS_MAIN(TestTheme)
#include "test_theme.moc"
