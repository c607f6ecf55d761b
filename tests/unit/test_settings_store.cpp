// The settings store, its key table and the small shared helpers of the application frame.
#include "base/hidden_process.h"
#include "base/resource_directory.h"
#include "base/settings_store.h"
#include "preferences/extraction_preferences.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>

using namespace kestrune;

namespace {
// A stored value as a table column (QTest does not take a bare QVariant there).
struct StoredValue {
    // An invalid variant means that the key is to be left unset, which differs from a valid
    // variant holding empty text.
    QVariant value;
};
}  // namespace
Q_DECLARE_METATYPE(StoredValue)

class TestSettingsStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void settings_string_reads_text_data();
    void settings_string_reads_text();
    void defaults_of_an_empty_store();
    void booleans_read_from_text();
    void extraction_preferences_round_trip();
    void key_table_is_complete();
    void preference_table_agrees_with_the_store();
    void hidden_process_settings_only_on_windows();
    void icon_path_prefers_ico_then_png();
};

void TestSettingsStore::initTestCase() {
    // Never touch a real user's settings.
    QStandardPaths::setTestModeEnabled(true);
}

// Runs before every test function and every table row. Stored values outlive the handle that wrote
// them, so without this a row such as "absent" would read what an earlier row left behind.
void TestSettingsStore::init() {
    get_settings()->clear();
}

void TestSettingsStore::settings_string_reads_text_data() {
    QTest::addColumn<StoredValue>("stored");
    QTest::addColumn<QString>("expected");

    QTest::newRow("absent") << StoredValue{QVariant()} << "fallback";
    // This row does write the key, unlike "absent", yet reads the same: empty text counts as no
    // value and gives the fallback.
    QTest::newRow("empty text") << StoredValue{QVariant(QString())} << "fallback";
    QTest::newRow("path") << StoredValue{QVariant(QString("/home/ann/Photos"))}
                          << "/home/ann/Photos";
    // Commas separate list entries in INI-style settings, so a path containing one must still come
    // back as a single text.
    QTest::newRow("path with comma")
        << StoredValue{QVariant(QString("/home/ann/Trips, 2024"))} << "/home/ann/Trips, 2024";
    QTest::newRow("number as text") << StoredValue{QVariant(42)} << "42";
    // The entries are joined with a comma and a blank, so a value that was read as a list still
    // yields usable text.
    QTest::newRow("list read back as its text")
        << StoredValue{QVariant(QStringList{"/home/ann/a", "b"})} << "/home/ann/a, b";
}

void TestSettingsStore::settings_string_reads_text() {
    QFETCH(StoredValue, stored);
    QFETCH(QString, expected);
    {
        // The block ends the writing handle's scope before the read below, so the value checked
        // has passed through the store.
        auto settings = get_settings();
        if (stored.value.isValid()) {
            settings->setValue("last_source_dir", stored.value);
        }
    }
    // A fresh handle, as every use opens one.
    QCOMPARE(settings_string(*get_settings(), "last_source_dir", "fallback"), expected);
}

void TestSettingsStore::defaults_of_an_empty_store() {
    const auto settings = get_settings();
    QCOMPARE(settings_text(*settings, "field_scope"), QString("all"));
    QCOMPARE(settings_text(*settings, "last_mode"), QString("new"));
    QCOMPARE(settings_text(*settings, "ui_theme"), QString("system"));
    QCOMPARE(settings_text(*settings, "last_seen_version"), QString("0.0.0"));
    QCOMPARE(settings_text(*settings, "date_format"), QString("ISO"));
    // The folder defaults depend on the home directory of whoever runs the program, so they are
    // compared with QDir::homePath() and not with fixed text.
    QCOMPARE(settings_text(*settings, "last_source_dir"), QDir::homePath());
    QCOMPARE(settings_text(*settings, "last_excel_dir"), QDir::homePath() + "/Downloads");
    QCOMPARE(settings_text(*settings, "last_export_path"),
             QDir::homePath() + "/Desktop/Exiftool_export.xlsx");
    // The language is the one key without a default: an invalid variant lets a reader tell "never
    // chosen" from a chosen code.
    QVERIFY(!setting_default("user_language").isValid());
    // Loading from an empty store must equal a default-constructed struct, which ties the key
    // table's defaults to the member initialisers.
    QCOMPARE(load_extraction_preferences(), ExtractionPreferences{});
}

void TestSettingsStore::booleans_read_from_text() {
    {
        auto settings = get_settings();
        settings->setValue("show_duplicate_tags", "true");
        settings->setValue("show_unknown_tags", "false");
        // Text that is neither true nor false must not count as false; it gives the key's own
        // default, which is true here.
        settings->setValue("show_numeric_values", "garbage");
    }
    const auto settings = get_settings();
    QCOMPARE(settings_bool(*settings, "show_duplicate_tags"), true);
    QCOMPARE(settings_bool(*settings, "show_unknown_tags"), false);
    QCOMPARE(settings_bool(*settings, "show_numeric_values"), true);  // its default
    // This key was never written, so its true also comes from the default.
    QCOMPARE(settings_bool(*settings, "gps_decimal_format"), true);
}

void TestSettingsStore::extraction_preferences_round_trip() {
    // The values go by position, five flags and then the date format. A field added or moved in
    // the struct changes what each of them means here.
    const ExtractionPreferences chosen{true, false, false, false, false, "US"};
    store_extraction_preferences(chosen);
    QCOMPARE(load_extraction_preferences(), chosen);
    QCOMPARE(date_pattern_for("US"), std::optional<QString>("%m/%d/%Y %I:%M:%S %p"));
    // The lookup is case-sensitive: "us" finds no pattern and gives an empty optional, not the
    // "US" one.
    QCOMPARE(date_pattern_for("us"), std::optional<QString>());
}

void TestSettingsStore::key_table_is_complete() {
    QStringList names;
    for (const SettingKey& key : settings_keys()) {
        names << key.name;
    }
    QCOMPARE(names.size(), 14);
    // A set drops repeats, so the same size as the list proves that no key name occurs twice.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 14);
    for (const QString& name : names) {
        QVERIFY2(name == "user_language" || setting_default(name).isValid(), qPrintable(name));
    }
}

// The store's own key table sits below the preferences, so it names their keys once more:
// a preference it lacks, or whose type or default differ, would be read wrongly.
void TestSettingsStore::preference_table_agrees_with_the_store() {
    const ExtractionPreferences defaults;
    QSet<QString> fields;
    for (const PreferenceField& field : PREFERENCE_FIELDS) {
        const QString key = QString::fromLatin1(field.key);
        fields.insert(key);
        const auto stored =
            std::find_if(settings_keys().begin(), settings_keys().end(),
                         [&](const SettingKey& entry) { return key == QLatin1String(entry.name); });
        QVERIFY2(stored != settings_keys().end(), field.key);
        // A preference with a member pointer is a flag, and its default is read through that
        // pointer. A null pointer marks the date format, the only text among them.
        if (field.flag != nullptr) {
            QCOMPARE(stored->type, SettingType::boolean);
            QCOMPARE(setting_default(key), QVariant(defaults.*field.flag));
        } else {
            QCOMPARE(stored->type, SettingType::text);
            QCOMPARE(setting_default(key), QVariant(defaults.date_format));
        }
        QVERIFY2(QByteArray(field.cli_flag).startsWith("--"), field.key);
    }
    // A repeated key would collapse in the set, so this demands six different keys, not just six
    // rows.
    QCOMPARE(fields.size(), 6);
}

void TestSettingsStore::hidden_process_settings_only_on_windows() {
    // This variant takes no platform argument; its answer follows the system the program is built
    // for, hence the two branches.
    const HiddenProcessSettings settings = windows_hidden_process_kwargs();
#ifdef Q_OS_WIN
    QCOMPARE(settings.creation_flags, 0x08000000UL);
    QCOMPARE(settings.startup_flags, 0x1UL);
    QCOMPARE(settings.show_window, 0);
#else
    QVERIFY(settings.empty());
#endif
}

void TestSettingsStore::icon_path_prefers_ico_then_png() {
    // The build places the logo files beside the program; the .ico comes first.
    const QString path = app_icon_path();
    QVERIFY(path.startsWith(resource_directory()));
    // Either ending passes, as which logo file is present depends on the build. The folder and the
    // agreement with ICON_PATH() are fixed.
    QVERIFY(path.endsWith("Kestrune_logo.ico") || path.endsWith("Kestrune_logo.png"));
    QCOMPARE(ICON_PATH(), path);
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
