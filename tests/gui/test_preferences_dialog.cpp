// The Preferences and About dialogs on their own: what they show from the store, reset, OK and
// Cancel, and names a screen reader can use.
#include "base/settings_store.h"
#include "dialogs/about_dialog.h"
#include "dialogs/preferences_dialog.h"
#include "support/test_support.h"
#include "translations/translations.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

namespace {

using Store = QVariantHash;

// Replaces the whole store: clear() drops the keys of an earlier row first, so an empty Store
// leaves nothing stored and the dialog has to fall back on its defaults.
void write_store(const Store& values) {
    const auto settings = get_settings();
    settings->clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        settings->setValue(it.key(), it.value());
    }
}

Store read_store() {
    const auto settings = get_settings();
    Store values;
    for (const QString& key : settings->allKeys()) {
        values.insert(key, settings->value(key));
    }
    return values;
}

// The five ON/OFF rows as 1 and 0, in the order of the rows.
QString switches(const PreferencesDialog& dialog) {
    // Each group gives one character by the id of its checked button, and '?' when the id is
    // neither 1 nor 0, such as the -1 of a group with nothing checked. "01111" therefore means
    // duplicate tags OFF and the other four rows ON.
    QString shown;
    for (const QButtonGroup* group :
         {dialog.duplicate_tags_group, dialog.unknown_tags_group, dialog.numeric_values_group,
          dialog.group_names_group, dialog.gps_decimal_group}) {
        shown += group->checkedId() == 1 ? u'1' : group->checkedId() == 0 ? u'0' : u'?';
    }
    return shown;
}

// Asks the accessibility layer rather than the widget's accessibleName property, so a name derived
// from the visible text counts too. A widget without an interface gives an empty string, which
// fails the caller's check. Qt keeps ownership of the interface.
QString accessible_name(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface != nullptr ? iface->text(QAccessible::Name) : QString();
}

}  // namespace

// QTest calls initTestCase() once, then init() and cleanup() around every test function and data
// row, so each starts from an empty store. The temporary directory is a member because the
// settings file must outlive all the tests.
class TestPreferencesDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(_home.isValid());
        test::use_private_test_home(_home.path());
        // Guards the clear() in write_store(): if the settings file lay outside the temporary
        // home, this failure stops the run before init() could empty a user's real settings.
        QVERIFY(get_settings()->fileName().startsWith(_home.path()));
    }
    void init() { write_store({}); }
    void cleanup() { write_store({}); }

    void shows_and_stores_data();
    void shows_and_stores();
    void reset_touches_only_the_dialog();
    void controls_have_accessible_names();

private:
    QTemporaryDir _home;
};

void TestPreferencesDialog::shows_and_stores_data() {
    QTest::addColumn<Store>("stored");
    QTest::addColumn<QString>("language");  // shown in the drop-down
    QTest::addColumn<QString>("date_format");
    QTest::addColumn<QString>("switches");
    QTest::addColumn<Store>("after_ok");

    // Written out by hand, so these values and the "01111" below have to change together with the
    // dialog's defaults.
    const Store defaults_stored{{"show_duplicate_tags", false}, {"show_unknown_tags", true},
                                {"show_numeric_values", true},  {"show_group_names", true},
                                {"gps_decimal_format", true},   {"date_format", "ISO"}};
    Store detected = defaults_stored;
    // With nothing stored the dialog offers the detected language, and OK pins it.
    detected.insert("user_language", get_system_language());
    QTest::newRow("empty store: defaults and the detected language")
        << Store{} << get_system_language() << "ISO"
        << "01111" << detected;

    Store unknown = defaults_stored;
    unknown.insert("user_language", "system");
    QTest::newRow("unknown language and date format: first entries, stored as such")
        << Store{{"user_language", "xx"}, {"date_format", "Julian"}} << "system"
        << "ISO"
        << "01111" << unknown;

    // One Store is both input and expected result, so OK must write back what was loaded. In row
    // order the switches are true, false, false, true, false, hence "10010".
    const Store chosen{{"user_language", "pt-PT"},     {"date_format", "US"},
                       {"show_duplicate_tags", true},  {"show_unknown_tags", false},
                       {"show_numeric_values", false}, {"show_group_names", true},
                       {"gps_decimal_format", false}};
    QTest::newRow("stored choices") << chosen << "pt-PT"
                                    << "US"
                                    << "10010" << chosen;
}

void TestPreferencesDialog::shows_and_stores() {
    QFETCH(Store, stored);
    QFETCH(QString, language);
    QFETCH(QString, date_format);
    QFETCH(QString, switches);
    QFETCH(Store, after_ok);

    // The store must be filled before the dialog is built, since the checks below read the
    // controls straight after construction.
    write_store(stored);
    PreferencesDialog dialog;
    QCOMPARE(dialog.language_combo->currentData().toString(), language);
    // The count holds in the unknown-language row too, so a stored code such as "xx" must not add
    // an entry. Adding a language means changing this number.
    QCOMPARE(dialog.language_combo->count(), 27);
    QCOMPARE(dialog.date_format_combo->currentData().toString(), date_format);
    // The leading :: is needed because the fetched column named switches hides the helper
    // function.
    QCOMPARE(::switches(dialog), switches);
    QCOMPARE(dialog.minimumWidth(), 620);

    // The dialog is never shown or run with exec(): click() calls the connected slots directly, so
    // the result is set when it returns.
    dialog.button_box->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const Store written = read_store();
    // Only the expected keys are compared; any further key the dialog writes goes unnoticed here.
    for (auto it = after_ok.cbegin(); it != after_ok.cend(); ++it) {
        // QSettings gives booleans back as text from some back ends.
        QCOMPARE(written.value(it.key()).toString(), it.value().toString());
    }
}

void TestPreferencesDialog::reset_touches_only_the_dialog() {
    const Store chosen{{"user_language", "de"},        {"date_format", "European"},
                       {"show_duplicate_tags", true},  {"show_unknown_tags", false},
                       {"show_numeric_values", false}, {"show_group_names", false},
                       {"gps_decimal_format", false}};
    write_store(chosen);
    {
        // The inner block destroys this dialog before the store is read, so a write made during
        // destruction would be caught as well.
        PreferencesDialog dialog;
        dialog.reset_button->click();
        QCOMPARE(::switches(dialog), QStringLiteral("01111"));
        QCOMPARE(dialog.date_format_combo->currentData().toString(), QStringLiteral("ISO"));
        // The language is not an extraction option: reset leaves it.
        QCOMPARE(dialog.language_combo->currentData().toString(), QStringLiteral("de"));
        dialog.button_box->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    // Compares the complete store, so an added, missing or changed key fails.
    QCOMPARE(read_store(), chosen);

    PreferencesDialog dialog;
    dialog.reset_button->click();
    dialog.accept();
    const ExtractionPreferences stored = load_extraction_preferences();
    QCOMPARE(stored, PreferencesDialog::DEFAULTS);
    QCOMPARE(get_settings()->value("user_language").toString(), QStringLiteral("de"));
}

void TestPreferencesDialog::controls_have_accessible_names() {
    PreferencesDialog preferences;
    AboutDialog about(nullptr, QStringLiteral("12.57"));
    // The list type is spelled out because the two pointers have different classes and no common
    // type could be deduced.
    for (QDialog* dialog : std::initializer_list<QDialog*>{&preferences, &about}) {
        QStringList radio_names;
        const QList<QWidget*> controls = dialog->findChildren<QWidget*>();
        for (QWidget* control : controls) {
            if (qobject_cast<QAbstractButton*>(control) == nullptr &&
                qobject_cast<QComboBox*>(control) == nullptr) {
                continue;
            }
            const QString name = accessible_name(control);
            QVERIFY2(!name.trimmed().isEmpty(), control->metaObject()->className());
            if (qobject_cast<QRadioButton*>(control) != nullptr) {
                radio_names.append(name);
            }
        }
        // Ten ON/OFF buttons that a screen reader tells apart by their row.
        QCOMPARE(radio_names.size(), dialog == &preferences ? 10 : 0);
        // The first count proves there are ten radio buttons, this one that their names differ:
        // plain ON and OFF in five rows would shrink to two.
        radio_names.removeDuplicates();
        QCOMPARE(radio_names.size(), dialog == &preferences ? 10 : 0);
    }
    // On Linux a drop-down's accessible name is its value; its own name serves elsewhere.
    QCOMPARE(preferences.language_combo->accessibleName(), kestrune::tr("prefs_language"));
    QCOMPARE(preferences.date_format_combo->accessibleName(), kestrune::tr("prefs_date_format"));
}

QTEST_MAIN(TestPreferencesDialog)
#include "test_preferences_dialog.moc"
