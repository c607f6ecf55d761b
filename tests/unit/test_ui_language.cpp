// What a language means for Qt (locale, direction, Qt's translation files), menu mnemonics in
// every language, and the About and feedback texts built from the catalogue.
#include "base/settings_store.h"
#include "support/test_support.h"
#include "translations/product_texts.h"
#include "translations/translations.h"
#include "translations/ui_language.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace kestrune;

namespace {

using Files = QList<QtTranslationFile>;

// The letter after the single "&" of a title, case-folded; empty when it has none.
QString mnemonic_of(const QString& title) {
    // Stopping at i + 1 < size means a lone "&" at the very end is passed over and title.at(i + 1)
    // stays in range. Such a title then counts as having no mnemonic.
    for (qsizetype i = 0; i + 1 < title.size(); ++i) {
        if (title.at(i) == u'&') {
            if (title.at(i + 1) != u'&') {
                return QString(title.at(i + 1)).toCaseFolded();
            }
            // Steps over the second half of "&&", which stands for a literal ampersand. In "&&
            // &Tools" the pair at 0 and 1 is skipped, the marker is found at 3, and the result is
            // "t".
            ++i;
        }
    }
    return {};
}

}  // namespace

// Qt Test calls initTestCase once, then init before each test function and again before each row
// of a data-driven one. A slot ending in _data fills the table for the slot with the same base
// name.
class TestUiLanguage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(_home.isValid());
        // Has to come before the first get_settings() call here. The check that follows proves the
        // settings file lies inside the temporary directory, since init() clears that store again
        // and again and must not reach a user's own settings.
        test::use_private_test_home(_home.path());
        QVERIFY(get_settings()->fileName().startsWith(_home.path()));
    }
    void init() {
        // Several tests store a "user_language"; clearing it here keeps the choice of one test
        // from deciding the result of the next.
        get_settings()->clear();
        set_language_data_root_for_testing({});
    }

    void qt_side_of_a_language_data();
    void qt_side_of_a_language();
    void bundled_qt_translations_cover_what_qt_ships();
    void menu_mnemonics_data();
    void menu_mnemonics();
    void menu_mnemonics_of_every_language();
    void system_choice_resolves_without_the_store();
    void about_text_names_the_exiftool_version_data();
    void about_text_names_the_exiftool_version();
    void feedback_mail_in_the_language_in_force();

private:
    // Holds the settings file for the whole run and is deleted with the test object, so it must be
    // a member rather than a local of initTestCase.
    QTemporaryDir _home;
};

void TestUiLanguage::qt_side_of_a_language_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("right_to_left");
    QTest::addColumn<QStringList>("names");  // sought in the program's folder, then in Qt's

    QTest::newRow("Brazilian Portuguese: Portugal's locale, Qt's pt_BR first")
        << "pt"
        << "pt_PT" << false << QStringList{"qtbase_pt_BR", "qtbase_pt"};
    QTest::newRow("European Portuguese uses the Brazilian file too")
        << "pt-PT"
        << "pt_PT" << false << QStringList{"qtbase_pt_BR", "qtbase_pt"};
    QTest::newRow("Traditional Chinese: Taiwan, zh_TW then zh")
        << "zh-Hant"
        << "zh_TW" << false << QStringList{"qtbase_zh_TW", "qtbase_zh"};
    QTest::newRow("Simplified Chinese: China, zh_CN then zh")
        << "zh-Hans"
        << "zh_CN" << false << QStringList{"qtbase_zh_CN", "qtbase_zh"};
    QTest::newRow("Arabic reads right to left") << "ar"
                                                << "ar_SA" << true << QStringList{"qtbase_ar"};
    QTest::newRow("Norwegian keeps its code") << "nb"
                                              << "nb_NO" << false << QStringList{"qtbase_nb"};
    QTest::newRow("German") << "de"
                            << "de_DE" << false << QStringList{"qtbase_de"};
    // The empty name list makes the expected file list empty too, so qt_translation_files must
    // return nothing for "en" instead of a name that would never load.
    QTest::newRow("English needs no Qt translation") << "en"
                                                     << "en_US" << false << QStringList{};
}

void TestUiLanguage::qt_side_of_a_language() {
    QFETCH(QString, code);
    QFETCH(QString, locale);
    QFETCH(bool, right_to_left);
    QFETCH(QStringList, names);

    QCOMPARE(qt_locale_for(code).name(), locale);
    QCOMPARE(layout_direction_for(code), right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
    // The folder is the outer loop: all names are tried in the program's folder before any in
    // Qt's. For "pt" that gives pt_BR and pt under /app/translations, then pt_BR and pt under /qt.
    Files expected;
    for (const QString& folder : {QStringLiteral("/app/translations"), QStringLiteral("/qt")}) {
        for (const QString& name : names) {
            expected.append({name, folder});
        }
    }
    // The first folder is passed with a trailing slash but expected without one, so the function
    // has to normalise the directories it returns.
    QCOMPARE(qt_translation_files(code, "/app/translations/", "/qt"), expected);
}

void TestUiLanguage::bundled_qt_translations_cover_what_qt_ships() {
    // The build copies Qt's translation of every offered language that Qt has into the
    // program's own folder; the first file sought there must be the one that loads.
    const QString bundled = language_data_directory(QStringLiteral("translations"));
    const QDir qt_folder(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    int shipped = 0;
    for (const LanguageChoice& choice : AVAILABLE_LANGUAGES) {
        const QString code = QString::fromLatin1(choice.code);
        // Neither code has a Qt file to look for: "system" is a choice rather than a language, and
        // "en" yields an empty list, which would fail the isEmpty check below.
        if (code == u"system" || code == u"en") {
            continue;
        }
        const bool qt_has_it = qt_folder.exists("qtbase_" + qt_translation_name(code) + ".qm");
        const Files files = qt_translation_files(code, bundled, QString());
        QVERIFY(!files.isEmpty());
        QTranslator translator;
        // Compares in both directions: a translation found in Qt's folder must load from the
        // program's folder, and one Qt lacks must not.
        QCOMPARE(translator.load(files.first().name, files.first().directory), qt_has_it);
        shipped += qt_has_it ? 1 : 0;
    }
    // Debian's Qt 6.4 has 19 of them (Portuguese counted twice); if none loads, the copy failed.
    QVERIFY2(shipped >= 19, qPrintable(QString::number(shipped)));
}

void TestUiLanguage::menu_mnemonics_data() {
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("English") << QStringList{"File", "Help"} << QStringList{"&File", "&Help"};
    QTest::newRow("German") << QStringList{"Datei", "Hilfe"} << QStringList{"&Datei", "&Hilfe"};
    // Titles are served in order, each taking its first letter still free. The second title also
    // begins with the letter the first one took, so its marker moves to the second letter.
    QTest::newRow("Arabic letters are typed directly")
        << QStringList{"ملف", "مساعدة"} << QStringList{"&ملف", "م&ساعدة"};
    QTest::newRow("kana need an input method: none")
        << QStringList{"ファイル", "ヘルプ"} << QStringList{"ファイル", "ヘルプ"};
    QTest::newRow("a Latin letter after kana serves")
        << QStringList{"ファイル(F)", "ヘルプ"} << QStringList{"ファイル(&F)", "ヘルプ"};
    // "file" takes f. The F of "Fixes" is the same key once case is ignored, so i is used.
    QTest::newRow("a letter taken ignoring case moves on")
        << QStringList{"file", "Fixes"} << QStringList{"&file", "F&ixes"};
    // The literal "&" is doubled so that it is displayed, and neither it nor the space can be the
    // key; T is the first usable character.
    QTest::newRow("an ampersand stays text")
        << QStringList{"& Tools", "Help"} << QStringList{"&& &Tools", "&Help"};
}

void TestUiLanguage::menu_mnemonics() {
    QFETCH(QStringList, titles);
    QFETCH(QStringList, expected);
    QCOMPARE(menu_titles_with_mnemonics(titles), expected);
}

void TestUiLanguage::menu_mnemonics_of_every_language() {
    // Two menus must never share a key, and only scripts typed through an input method go
    // without one.
    const QStringList without{"ja", "ko", "zh-Hans", "zh-Hant"};
    const TranslationRegistry& registry = TRANSLATIONS();
    // Pins the number of languages, so adding one means changing this count, and also the list
    // above if its menus get no key.
    QCOMPARE(registry.size(), 26);
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        const QStringList titles = menu_titles_with_mnemonics(
            {it->texts.value("menu_file"), it->texts.value("menu_help")});
        const QString file_key = mnemonic_of(titles.at(0));
        const QString help_key = mnemonic_of(titles.at(1));
        if (without.contains(it.key())) {
            QVERIFY2(file_key.isEmpty() && help_key.isEmpty(), qPrintable(it.key()));
        } else {
            // mnemonic_of case-folds, so "F" and "f" count as the same key here and the comparison
            // catches a clash that differs only in case.
            QVERIFY2(!file_key.isEmpty() && !help_key.isEmpty() && file_key != help_key,
                     qPrintable(it.key() + ": " + titles.join(" | ")));
        }
    }
}

void TestUiLanguage::system_choice_resolves_without_the_store() {
    // A stored "fr" would show up in the first two results if the choice were resolved through the
    // store, unless the system language is French itself. The last check shows that resolving does
    // not overwrite it either.
    get_settings()->setValue("user_language", "fr");
    QCOMPARE(language_for_choice("system"), system_language());
    QCOMPARE(language_for_choice("no-such-code"), system_language());
    QCOMPARE(language_for_choice("ja"), QStringLiteral("ja"));
    QCOMPARE(get_settings()->value("user_language").toString(), QStringLiteral("fr"));
}

void TestUiLanguage::about_text_names_the_exiftool_version_data() {
    QTest::addColumn<QString>("exiftool_version");
    QTest::addColumn<QString>("shown");
    QTest::newRow("known") << "12.57"
                           << "(ExifTool Version: 12.57)";
    QTest::newRow("missing") << ""
                             << "(ExifTool Version: Unknown)";
    QTest::newRow("reported unknown") << "Unknown"
                                      << "(ExifTool Version: Unknown)";
}

void TestUiLanguage::about_text_names_the_exiftool_version() {
    QFETCH(QString, exiftool_version);
    QFETCH(QString, shown);
    get_settings()->setValue("user_language", "en");
    const QString text = about_text("1.2.3", exiftool_version);
    // The <br> on both sides pins the ExifTool line directly below the program's version line and
    // makes sure nothing follows it on the same line.
    QVERIFY2(text.contains("<br>Kestrune Version 1.2.3<br>" + shown + "<br>"), qPrintable(text));
    // An opening brace left in the text would mean that a placeholder was not filled in.
    QVERIFY(!text.contains(u'{'));
}

void TestUiLanguage::feedback_mail_in_the_language_in_force() {
    get_settings()->setValue("user_language", "de");
    const QString url = feedback_mail_url("1.2.3", "");
    // Percent-encoding turns the colon into %3A and the spaces into %20, so the subject cannot
    // break the structure of the URL. An "&" inside a value would otherwise start a new field.
    const QString subject =
        QString::fromLatin1(QUrl::toPercentEncoding("Verbesserung: Kestrune 1.2.3"));
    QVERIFY2(url.startsWith("mailto:feedback@kestrune.org?subject=" + subject + "&body="),
             qPrintable(url));
    // The empty version passed above appears as "ExifTool Unknown". Only the beginning of the body
    // is compared here; the lines between it and the language at the end are left open.
    QVERIFY2(url.contains("&body=" + QString::fromLatin1(QUrl::toPercentEncoding(
                                         "Ich wünsche mir:\n\n\n\n---\nKestrune 1.2.3\n"
                                         "ExifTool Unknown\n"))),
             qPrintable(url));
    // Decoded, this is a line break followed by "Language: de": the label stays English while the
    // rest of the mail is German, and the code is the last thing in the body.
    QVERIFY2(url.endsWith("%0ALanguage%3A%20de"), qPrintable(url));
}

// Starts the tests with a QCoreApplication, so nothing here may need a GUI. The .moc include after
// it is required because a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestUiLanguage)
#include "test_ui_language.moc"
