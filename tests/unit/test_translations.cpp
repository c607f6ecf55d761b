// The language tables of every language, the text lookup with its fall-backs and the detection.
#include "base/product_info.h"
#include "base/settings_store.h"
#include "help/help_layout.h"
#include "help/release_notes_layout.h"
#include "support/test_support.h"
#include "translations/translations.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

namespace {

// Checks the language files as data and then the code that reads and chooses among them. The first
// group takes its rows from the files found on disk and compares each with the English file of the
// same kind, for keys, placeholders and fixed words. The second group covers the strict file
// reader, the lookup with its fall-backs and the detection of the system language. Most of its
// lookups use a small folder of made-up tables, switched in by use_fixture_tables(), or sources
// passed in as values.
const QStringList FIXED_KEYS{"window_title",           "version_badge",
                             "exiftool_version_short", "about_title",
                             "release_notes_header",   "dialog_apply_report_file_header",
                             "zone_target_filled"};
// The order matters: a key's position plus one is the step number that its title must begin with.
const QStringList STEP_TITLE_KEYS{"zone_sources_title", "mode_step_title", "zone_target_title"};

// Sorting removes word order from the comparison, since a translation may need "{b}" before "{a}".
QStringList sorted_placeholders(const QString& text) {
    QStringList names = placeholder_names(text);
    names.sort();
    return names;
}

// The language files of one kind, by code, as found in the resource directory.
QStringList language_files(const QString& kind) {
    QStringList codes;
    const QDir folder(language_data_directory(kind));
    // Only JSON files directly in the folder count, so the glossary subfolder is left out. The
    // base name keeps everything before the last dot and serves as the language code.
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        codes.append(file.completeBaseName());
    }
    return codes;
}

// A file that does not load is recorded as a failure, but the calling test goes on with an empty
// table. Callers therefore ask currentTestFailed() before they trust the result. QFAIL cannot be
// used here, because it returns without a value.
TextTable read_table(const QString& kind, const QString& code) {
    QString error;
    const std::optional<TextTable> table =
        read_text_table(QDir(language_data_directory(kind)).filePath(code + ".json"), &error);
    if (!table) {
        const QString message = QStringLiteral("%1/%2.json: %3").arg(kind, code, error);
        QTest::qFail(qPrintable(message), __FILE__, __LINE__);
        return {};
    }
    return *table;
}

bool is_offered(const QString& code) {
    for (const LanguageChoice& choice : AVAILABLE_LANGUAGES) {
        if (code == QLatin1String(choice.code)) {
            return true;
        }
    }
    return false;
}

// Creates missing parent folders and replaces a file that already exists. The file is closed on
// return, so its content is on disk before anyone reads it. A failed QVERIFY leaves only this
// helper, not the test.
void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Compares a table with the English one of the same kind: same keys in the same order, the
// same placeholders, no empty text, no brace outside a placeholder.
void check_against_english(const TextTable& table, const TextTable& english) {
    // This and the checks below return from the helper alone, so a caller that has more to do must
    // look at currentTestFailed() afterwards.
    QCOMPARE(table.keys, english.keys);
    static const QRegularExpression placeholder(QStringLiteral("\\{[A-Za-z0-9_]+\\}"));
    for (const QString& key : english.keys) {
        const QString text = table.texts.value(key);
        QVERIFY2(!text.trimmed().isEmpty(), qPrintable(key));
        QVERIFY2(sorted_placeholders(text) == sorted_placeholders(english.texts.value(key)),
                 qPrintable(key + ": " + text));
        // remove() changes its string, hence the copy. A well-formed "{name}" disappears, while
        // "{name" or "{first name}" leaves a brace behind for the next line to find.
        const QString outside = QString(text).remove(placeholder);
        QVERIFY2(!outside.contains(u'{') && !outside.contains(u'}'), qPrintable(key));
    }
}

// A language's glossary: the fixed words for the concepts the English texts name, each with the
// forms a text may use (lower case, matched as parts of words so that inflected forms count),
// and the few keys where the English word does not mean the concept.
struct Glossary {
    // From concept to accepted forms. The English forms show where a concept occurs, and those of
    // the other language show whether the translation names it.
    QMap<QString, QStringList> terms;
    // From concept to the text keys for which it is not checked, taken from the translation's own
    // glossary and not the English one.
    QMap<QString, QStringList> exempt;
};

Glossary read_glossary(const QString& code) {
    Glossary glossary;
    QFile file(
        QDir(language_data_directory("translations")).filePath("glossary/" + code + ".json"));
    if (!file.open(QIODevice::ReadOnly)) {
        QTest::qFail(qPrintable("no glossary for " + code), __FILE__, __LINE__);
        return glossary;
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // An entry is created only when an item is appended, so a concept with an empty list is
    // missing from the result and shows up when the concept names are compared with English.
    const auto lists = [](const QJsonObject& object) {
        QMap<QString, QStringList> result;
        for (auto it = object.begin(); it != object.end(); ++it) {
            for (const QJsonValue& item : it.value().toArray()) {
                result[it.key()].append(item.toString());
            }
        }
        return result;
    };
    glossary.terms = lists(root.value("terms").toObject());
    glossary.exempt = lists(root.value("exempt").toObject());
    return glossary;
}

bool contains_any(const QString& lower_text, const QStringList& forms) {
    for (const QString& form : forms) {
        // Every string contains the empty one, so an empty form would satisfy any text and is
        // skipped. The forms are lower-cased here; the text must already be.
        if (!form.isEmpty() && lower_text.contains(form.toLower())) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The tests share the settings store and the root folder of the language files. init() puts both
// back to their starting state before each test and row, so a test that wants the small tables has
// to call use_fixture_tables() itself.
class TestTranslations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void english_catalogue_is_complete();
    void catalogue_of_every_language_data();
    void catalogue_of_every_language();
    void help_strings_of_every_language_data();
    void help_strings_of_every_language();
    void release_notes_of_every_language_data();
    void release_notes_of_every_language();
    void glossary_of_every_language_data();
    void glossary_of_every_language();

    void reader_keeps_order_and_rejects_broken_files_data();
    void reader_keeps_order_and_rejects_broken_files();
    void lookup_falls_back_data();
    void lookup_falls_back();
    void placeholders_of_real_texts();
    void stored_choice_comes_first_data();
    void stored_choice_comes_first();
    void detection_order_data();
    void detection_order();
    void preferred_languages_probe_runs_defaults();
    void process_locale_from_environment_data();
    void process_locale_from_environment();

private:
    // A small language folder: en and fr catalogues, a broken xx table and a foreign file.
    void use_fixture_tables();
    // One folder for the whole run, removed with the test object. It holds the small tables, the
    // file for the reader rows and the fake programs, each under its own name.
    QTemporaryDir _fixture;
};

void TestTranslations::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(_fixture.isValid());
}

void TestTranslations::init() {
    get_settings()->clear();
    // An empty root returns to the program's own language files.
    set_language_data_root_for_testing({});
}

void TestTranslations::cleanup() {
    set_language_data_root_for_testing({});
}

void TestTranslations::use_fixture_tables() {
    // The root is the parent folder, and each kind of table has a subfolder named after it, so the
    // files must lie under "translations" to be found.
    const QString folder = _fixture.filePath("translations");
    write_file(folder + "/en.json",
               R"({"greet": "Hello {name}", "only_en": "English only", "pair": "{a} and {b}",
                   "count": "{count} files"})");
    // French lacks "only_en" and "count" on purpose, so that the lookup has something to fetch
    // from English.
    write_file(folder + "/fr.json", R"({"greet": "Bonjour {name}", "pair": "{a} et {b}"})");
    write_file(folder + "/xx.json", R"(["not", "a", "table"])");
    write_file(folder + "/qtbase_de.qm", "not a table");
    set_language_data_root_for_testing(_fixture.path());
}

void TestTranslations::english_catalogue_is_complete() {
    const TextTable english = read_table("translations", "en");
    // The exact number has to be changed together with the English file whenever a text is added
    // or removed.
    QCOMPARE(english.keys.size(), 249);
    QVERIFY(TRANSLATIONS().contains("en"));
    // The help page fills these in without values; only the mail subject takes the version.
    for (const QString& key : help_layout::UI_KEYS()) {
        QVERIFY2(english.texts.contains(key), qPrintable(key));
        const QStringList expected =
            key == u"feedback_subject" ? QStringList{"version"} : QStringList{};
        QCOMPARE(placeholder_names(english.texts.value(key)), expected);
    }
}

// The rows come from the files present, so a new language is tested as soon as its file is there,
// and is_offered() then fails if the list of choices does not name it.
void TestTranslations::catalogue_of_every_language_data() {
    QTest::addColumn<QString>("code");
    for (const QString& code : language_files("translations")) {
        QTest::newRow(qPrintable(code)) << code;
    }
}

void TestTranslations::catalogue_of_every_language() {
    QFETCH(QString, code);
    QVERIFY(is_offered(code));
    const TextTable english = read_table("translations", "en");
    const TextTable table = read_table("translations", code);
    // Without this stop two tables that failed to load would both be empty, and the comparison of
    // them would add nothing or mislead.
    if (QTest::currentTestFailed()) {
        return;
    }
    check_against_english(table, english);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The table the program loads for itself must have the same keys, in the same order, as the
    // file read directly here.
    QCOMPARE(TRANSLATIONS().value(code).keys, table.keys);

    // These texts are the same in every language, so a translated version of them counts as an
    // error.
    for (const QString& key : FIXED_KEYS) {
        QCOMPARE(table.texts.value(key), english.texts.value(key));
    }
    const QString filter = table.texts.value("dialog_excel_files");
    // The suffix has nine characters, so a longer text means that some label stands before it. The
    // pattern in brackets is what a Qt file dialog filters by and must not be translated.
    QVERIFY2(filter.endsWith(" (*.xlsx)") && filter.size() > 9, qPrintable(filter));
    QVERIFY(table.texts.value("about_text").contains(QLatin1String(FEEDBACK_ADDRESS)));

    // Step titles: "N · Title"; Japanese "N．Title"; Chinese "N. Title".
    const QString separator = code == u"ja"                              ? QStringLiteral("．")
                              : code == u"zh-Hans" || code == u"zh-Hant" ? QStringLiteral(". ")
                                                                         : QStringLiteral(" · ");
    for (int step = 0; step < STEP_TITLE_KEYS.size(); ++step) {
        const QString title = table.texts.value(STEP_TITLE_KEYS.at(step));
        const QString prefix = QString::number(step + 1) + separator;
        QVERIFY2(title.startsWith(prefix), qPrintable(title));
        QVERIFY2(!title.mid(prefix.size()).trimmed().isEmpty(), qPrintable(title));
        // Catches a second middle dot inside a title, and any middle dot at all in Japanese or
        // Chinese, where the separator is another one.
        QCOMPARE(title.count(u'·'), separator == u" · " ? 1 : 0);
    }
}

void TestTranslations::help_strings_of_every_language_data() {
    QTest::addColumn<QString>("code");
    for (const QString& code : language_files("help")) {
        QTest::newRow(qPrintable(code)) << code;
    }
}

void TestTranslations::help_strings_of_every_language() {
    QFETCH(QString, code);
    const TextTable english = read_table("help", "en");
    // English is held against the layout's own list first; comparing each language with English
    // then carries that order of keys over to all of them.
    QCOMPARE(english.keys, help_layout::STRING_KEYS());
    check_against_english(read_table("help", code), english);
    QVERIFY2(translation_exists(code), "every help language needs its catalogue");
}

void TestTranslations::release_notes_of_every_language_data() {
    QTest::addColumn<QString>("code");
    for (const QString& code : language_files("release_notes")) {
        QTest::newRow(qPrintable(code)) << code;
    }
}

void TestTranslations::release_notes_of_every_language() {
    QFETCH(QString, code);
    const TextTable english = read_table("release_notes", "en");
    // The layout and the English notes must list the same keys in the same order before any
    // translation is measured against them.
    QCOMPARE(english.keys, release_notes_layout::STRING_KEYS());
    check_against_english(read_table("release_notes", code), english);
    QVERIFY(is_offered(code));
}

void TestTranslations::glossary_of_every_language_data() {
    QTest::addColumn<QString>("code");
    for (const QString& code : language_files("translations")) {
        // English is the yardstick for the words, so a row for it would only compare the glossary
        // with itself.
        if (code != u"en") {
            QTest::newRow(qPrintable(code)) << code;
        }
    }
}

// Wherever an English text uses one of the glossary's words, the translation uses the fixed
// word of its own glossary for it, so one thing keeps one name across the window, help and notes.
void TestTranslations::glossary_of_every_language() {
    QFETCH(QString, code);
    const Glossary english = read_glossary("en");
    const Glossary glossary = read_glossary(code);
    if (QTest::currentTestFailed()) {
        return;
    }
    // Both glossaries must name the same concepts. A concept missing from one would give an empty
    // list of forms, and every text using it would be reported.
    QCOMPARE(glossary.terms.keys(), english.terms.keys());
    static const QRegularExpression placeholder(QStringLiteral("\\{[A-Za-z0-9_]+\\}"));
    // Misses are gathered and reported together at the end, so one run shows all the texts to
    // correct in a language.
    QStringList misses;
    for (const QString kind : {"translations", "help", "release_notes"}) {
        const TextTable english_table = read_table(kind, "en");
        const TextTable table = read_table(kind, code);
        for (const QString& key : english_table.keys) {
            // A placeholder's name is no word of the text: the label filled in carries its own.
            const QString english_text =
                QString(english_table.texts.value(key)).remove(placeholder).toLower();
            const QString text = table.texts.value(key).toLower();
            for (auto it = english.terms.begin(); it != english.terms.end(); ++it) {
                // A miss needs all three: the English text names the concept, the key is not
                // exempt for this language, and no accepted form occurs in the translation.
                if (contains_any(english_text, it.value()) &&
                    !glossary.exempt.value(it.key()).contains(key) &&
                    !contains_any(text, glossary.terms.value(it.key()))) {
                    misses.append(QStringLiteral("%1/%2 [%3]: %4").arg(kind, key, it.key(), text));
                }
            }
        }
    }
    QVERIFY2(misses.isEmpty(), qPrintable("\n" + misses.join(u'\n')));
}

void TestTranslations::reader_keeps_order_and_rejects_broken_files_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("keys");  // empty: the file is refused
    QTest::addColumn<QString>("last_text");

    QTest::newRow("order kept, not sorted")
        << QByteArray(R"({ "zeta": "z", "alpha": "a", "mid": "m\n\"q\" \u00e9\ud83d\ude00" })")
        << QStringList{"zeta", "alpha", "mid"} << QString::fromUtf8("m\n\"q\" é😀");
    QTest::newRow("raw UTF-8 kept") << QByteArray("{\"k\": \"1\xef\xbc\x8e\xe3\x82\xbd\"}")
                                    << QStringList{"k"} << QString::fromUtf8("1．ソ");
    QTest::newRow("empty object") << QByteArray("{}") << QStringList{} << QString();
    // A repeated key refuses the whole file, so neither value silently wins over the other.
    QTest::newRow("key twice") << QByteArray(R"({"a": "1", "a": "2"})") << QStringList{}
                               << QString();
    QTest::newRow("number value") << QByteArray(R"({"a": 1})") << QStringList{} << QString();
    QTest::newRow("nested object")
        << QByteArray(R"({"a": {"b": "c"}})") << QStringList{} << QString();
    QTest::newRow("array") << QByteArray(R"(["a"])") << QStringList{} << QString();
    QTest::newRow("trailing comma") << QByteArray(R"({"a": "1",})") << QStringList{} << QString();
    QTest::newRow("text after object")
        << QByteArray(R"({"a": "1"} x)") << QStringList{} << QString();
    QTest::newRow("raw line break in text")
        << QByteArray("{\"a\": \"1\n2\"}") << QStringList{} << QString();
    QTest::newRow("bad escape") << QByteArray(R"({"a": "\x"})") << QStringList{} << QString();
    QTest::newRow("short unicode escape")
        << QByteArray(R"({"a": "\u12"})") << QStringList{} << QString();
    // One half of a surrogate pair is no character by itself, so it is refused although the escape
    // is well formed.
    QTest::newRow("lone surrogate")
        << QByteArray(R"({"a": "\ud83d"})") << QStringList{} << QString();
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\": \"\xff\"}") << QStringList{} << QString();
}

void TestTranslations::reader_keeps_order_and_rejects_broken_files() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, keys);
    QFETCH(QString, last_text);
    const QString path = _fixture.filePath("reader.json");
    write_file(path, content);
    QString error;
    const std::optional<TextTable> table = read_text_table(path, &error);
    // An empty key list normally marks a file to be refused. "{}" is the exception: it is a valid
    // table without entries, so it is told apart by its content.
    if (keys.isEmpty() && content != "{}") {
        QVERIFY(!table);
        // A refusal must come with a message, as the helper above prints it as the reason.
        QVERIFY(!error.isEmpty());
        return;
    }
    QVERIFY2(table.has_value(), qPrintable(error));
    QCOMPARE(table->keys, keys);
    if (!keys.isEmpty()) {
        QCOMPARE(table->texts.value(keys.last()), last_text);
    }
}

void TestTranslations::lookup_falls_back_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantHash>("values");
    QTest::addColumn<QString>("expected");

    QTest::newRow("own table, no values: placeholders stay")
        << "fr"
        << "greet" << QVariantHash{} << "Bonjour {name}";
    QTest::newRow("own table, filled") << "fr"
                                       << "greet" << QVariantHash{{"name", "Ana"}} << "Bonjour Ana";
    QTest::newRow("unused values ignored")
        << "fr"
        << "greet" << QVariantHash{{"name", "Ana"}, {"other", 1}} << "Bonjour Ana";
    QTest::newRow("key only in English") << "fr"
                                         << "only_en" << QVariantHash{} << "English only";
    QTest::newRow("key nowhere") << "fr"
                                 << "missing_key" << QVariantHash{} << "missing_key";
    // A key without a text comes back untouched: its "{name}" stays although a value for it was
    // given.
    QTest::newRow("key nowhere, values ignored")
        << "fr"
        << "missing_{name}" << QVariantHash{{"name", "x"}} << "missing_{name}";
    // Filling is all or nothing. With only "a" given, the result is not "x et {b}" but the text
    // with both placeholders in place.
    QTest::newRow("one value missing: all unfilled")
        << "fr"
        << "pair" << QVariantHash{{"a", "x"}} << "{a} et {b}";
    // Numbers are written without a thousands separator, so 1200 does not become "1,200".
    QTest::newRow("whole number in decimal")
        << "en"
        << "count" << QVariantHash{{"count", 1200}} << "1200 files";
    QTest::newRow("stored code without table: system language")
        << "de"
        << "greet" << QVariantHash{} << "Hello {name}";
    // The stored "xx" is kept as the choice because its file exists. The failure appears only when
    // the table is read, and the text then comes from English.
    QTest::newRow("table file that does not load: English")
        << "xx"
        << "greet" << QVariantHash{} << "Hello {name}";
}

void TestTranslations::lookup_falls_back() {
    QFETCH(QString, stored);
    QFETCH(QString, key);
    QFETCH(QVariantHash, values);
    QFETCH(QString, expected);
    use_fixture_tables();
    // The fixture has to be in place first, because detection may depend on which tables exist.
    // The "de" row falls back to the system's language, and only an English one gives the expected
    // "Hello".
    if (system_language() != u"en") {
        QSKIP("the lookup rows assume an English system");
    }
    get_settings()->setValue("user_language", stored);
    // The qualified name is needed inside a QObject class, where a plain tr() would mean Qt's own
    // function.
    QCOMPARE(kestrune::tr(key, values), expected);
}

void TestTranslations::placeholders_of_real_texts() {
    get_settings()->setValue("user_language", "en");
    QCOMPARE(kestrune::tr("version_badge"), QStringLiteral("v{version}"));
    QCOMPARE(kestrune::tr("version_badge", {{"version", "1.2.3"}}), QStringLiteral("v1.2.3"));
    // Two of the three values are missing, so even "written" stays unfilled.
    QCOMPARE(kestrune::tr("dialog_apply_report_text", {{"written", 3}}),
             QStringLiteral("Written: {written}\nSkipped: {skipped}\nFailed: {failed}"));
    QCOMPARE(
        kestrune::tr("dialog_apply_report_text", {{"written", 3}, {"skipped", 0}, {"failed", 1}}),
        QStringLiteral("Written: 3\nSkipped: 0\nFailed: 1"));
}

void TestTranslations::stored_choice_comes_first_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("expect_stored");

    QTest::newRow("table present") << QVariant("fr") << true;
    QTest::newRow("no table") << QVariant("de") << false;
    // Choosing a language asks only whether its file exists, so a broken table still counts as the
    // user's choice, whereas "de" without any file does not.
    QTest::newRow("file present but broken") << QVariant("xx") << true;
    QTest::newRow("system") << QVariant("system") << false;
    QTest::newRow("empty") << QVariant("") << false;
    QTest::newRow("absent") << QVariant() << false;
    // Codes must match exactly, even on a file system where "FR.json" would open the French file.
    QTest::newRow("case differs") << QVariant("FR") << false;
    // From the tables' folder this path does lead to the French file, so a plain test for an
    // existing file would accept it.
    QTest::newRow("a path, not a code") << QVariant("../translations/fr") << false;
}

void TestTranslations::stored_choice_comes_first() {
    QFETCH(QVariant, stored);
    QFETCH(bool, expect_stored);
    use_fixture_tables();
    if (stored.isValid()) {
        get_settings()->setValue("user_language", stored);
    }
    // Where the stored value does not count, the expected code is worked out by system_language()
    // on the spot, so these rows hold on a machine of any language.
    QCOMPARE(get_system_language(), expect_stored ? stored.toString() : system_language());

    // A new choice counts from the very next call.
    get_settings()->setValue("user_language", "fr");
    QCOMPARE(get_system_language(), QStringLiteral("fr"));
    QCOMPARE(kestrune::tr("greet"), QStringLiteral("Bonjour {name}"));
}

void TestTranslations::detection_order_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("probe");  // "-": the probe fails
    QTest::addColumn<QString>("process_locale");
    QTest::addColumn<QString>("expected");

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("German locale") << QLocale(QLocale::German, QLocale::Austria) << "-"
                                   << ""
                                   << "de";
    QTest::newRow("Portuguese in Portugal is pt")
        << QLocale(QLocale::Portuguese, QLocale::Portugal) << "-"
        << ""
        << "pt";
    QTest::newRow("Traditional Chinese")
        << QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan) << "-"
        << ""
        << "zh-Hant";
    // Only the traditional script leads to zh-Hant; Chinese in another script, even Latin, ends as
    // zh-Hans.
    QTest::newRow("Chinese in Latin script")
        << QLocale(QLocale::Chinese, QLocale::LatinScript, QLocale::China) << "-"
        << ""
        << "zh-Hans";
    QTest::newRow("Norwegian Bokmal") << QLocale(QLocale::NorwegianBokmal) << "-"
                                      << ""
                                      << "nb";
    QTest::newRow("locale code needs no table") << QLocale(QLocale::Korean) << "-"
                                                << ""
                                                << "ko";
    QTest::newRow("locale before probe") << QLocale(QLocale::Italian) << "(\n    \"fr-FR\"\n)"
                                         << ""
                                         << "it";
    // The leading "en-US" does not end the search in the probe's list. The German entry is found
    // behind it and also wins over the process locale, which says French.
    QTest::newRow("English, German second in the list")
        << english << "(\n    \"en-US\",\n    \"de-DE\"\n)"
        << "fr_FR"
        << "de";
    // The answer follows the order in which the codes are tried, not the order of the list:
    // Italian stands first, but "fr" is tried before "it".
    QTest::newRow("probe tests de, fr, es, it in turn")
        << english << "(\n    \"it-IT\",\n    \"fr-FR\"\n)"
        << ""
        << "fr";
    QTest::newRow("probe output in capitals") << english << "  ES-MX  "
                                              << ""
                                              << "es";
    QTest::newRow("probe without a match, process locale") << english << "(\n    \"en-GB\"\n)"
                                                           << "fr_FR.UTF-8"
                                                           << "fr";
    QTest::newRow("no probe, English process locale") << english << "-"
                                                      << "en_US"
                                                      << "en";
    // The process locale is used only when its language has a table. There is none for Ukrainian,
    // so the result is English.
    QTest::newRow("process locale without table") << QLocale(QLocale::Ukrainian) << "-"
                                                  << "uk_UA"
                                                  << "en";
    QTest::newRow("no process locale") << english << "-"
                                       << ""
                                       << "en";
}

void TestTranslations::detection_order() {
    QFETCH(QLocale, locale);
    QFETCH(QString, probe);
    QFETCH(QString, process_locale);
    QFETCH(QString, expected);
    // A dash turns into an empty optional, meaning that the probe failed, which is not the same as
    // a probe that printed nothing useful.
    const SystemLanguageSources sources{
        locale, [probe]() { return probe == u"-" ? std::nullopt : std::optional<QString>(probe); },
        [process_locale]() { return process_locale; }};
    // Only English and French have tables here. Rows that still expect "de", "it" or "ko" thereby
    // prove that a code from the locale or the probe is accepted without one.
    const auto tables = [](const QString& code) { return code == u"en" || code == u"fr"; };
    QCOMPARE(detect_system_language(sources, tables), expected);
}

void TestTranslations::preferred_languages_probe_runs_defaults() {
    const QByteArray saved_path = qgetenv("PATH");
    const QString bin = _fixture.filePath("bin");
    QDir().mkpath(bin);
    // The fake program's folder goes first so that it hides a real one of the same name. The old
    // path stays behind it because the scripts still need tools such as sleep.
    qputenv("PATH", QFile::encodeName(bin) + ':' + saved_path);
    // A failing QCOMPARE returns at once, so the path is restored by a guard and not by a last
    // statement.
    const auto restore = qScopeGuard([&] { qputenv("PATH", saved_path); });

    // The script exits with 3 unless it is called with exactly these arguments, so the expected
    // output also proves that the command line is right.
    test::write_script(bin, "defaults",
                       "[ \"$*\" = 'read -g AppleLanguages' ] || exit 3\n"
                       "printf '(\\n    \"en-US\",\\n    \"de-DE\"\\n)\\n'");
    QCOMPARE(run_preferred_languages_probe(),
             std::optional<QString>("(\n    \"en-US\",\n    \"de-DE\"\n)\n"));

    test::write_script(bin, "defaults", "exit 1");
    QCOMPARE(run_preferred_languages_probe(), std::nullopt);

    // The program would run for five seconds and then succeed, so an empty result means that the
    // probe gave up waiting. With exec the sleep replaces the shell, and stopping the process
    // leaves no child behind.
    test::write_script(bin, "defaults", "exec sleep 5");
    QCOMPARE(run_preferred_languages_probe(), std::nullopt);

    QFile::remove(QDir(bin).filePath("defaults"));
    // The path now holds only the emptied folder, so not even the system's own program of that
    // name can be found and the start itself fails.
    qputenv("PATH", QFile::encodeName(bin));
    QCOMPARE(run_preferred_languages_probe(), std::nullopt);
}

void TestTranslations::process_locale_from_environment_data() {
    QTest::addColumn<QString>("lc_all");
    QTest::addColumn<QString>("lc_messages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");  // "*": Qt's system locale name

    QTest::newRow("LC_ALL first") << "de_DE.UTF-8"
                                  << "fr_FR"
                                  << "es_ES"
                                  << "de_DE.UTF-8";
    QTest::newRow("then LC_MESSAGES") << ""
                                      << "fr_FR"
                                      << "es_ES"
                                      << "fr_FR";
    QTest::newRow("then LANG") << ""
                               << ""
                               << "es_ES"
                               << "es_ES";
    // The first variable that is set decides, even if it names no language: the result is empty,
    // and the German LANG behind it is not consulted.
    QTest::newRow("C names no language") << "C"
                                         << ""
                                         << "de_DE"
                                         << "";
    QTest::newRow("C.UTF-8 names no language") << ""
                                               << ""
                                               << "C.UTF-8"
                                               << "";
    // Only when all three are unset does the answer come from Qt. That differs from "C", which
    // gives empty text.
    QTest::newRow("nothing set") << ""
                                 << ""
                                 << ""
                                 << "*";
}

void TestTranslations::process_locale_from_environment() {
    QFETCH(QString, lc_all);
    QFETCH(QString, lc_messages);
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    const char* const names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QByteArray saved[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = qgetenv(names[i]);
    }
    const auto restore = qScopeGuard([&] {
        for (int i = 0; i < 3; ++i) {
            // qgetenv() returns a null array for an unset variable and an empty one for a variable
            // set to nothing, so each is put back as it was.
            saved[i].isNull() ? qunsetenv(names[i]) : qputenv(names[i], saved[i]);
        }
    });
    const QString values[] = {lc_all, lc_messages, lang};
    for (int i = 0; i < 3; ++i) {
        // An empty cell removes the variable, so the rows never leave one set to empty text.
        values[i].isEmpty() ? qunsetenv(names[i]) : qputenv(names[i], values[i].toUtf8());
    }
    QCOMPARE(read_process_locale_name(), expected == u"*" ? QLocale::system().name() : expected);
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "test_translations.moc"
