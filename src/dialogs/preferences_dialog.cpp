// The Preferences dialog: the interface language and the six extraction options.
#include "dialogs/preferences_dialog.h"

#include "base/resource_directory.h"
#include "base/settings_store.h"
#include "theme/theme.h"
#include "translations/translations.h"
#include "widgets/theme_widgets.h"
#include "widgets/widget_helpers.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Shows the stored language and extraction preferences as rows of controls and writes them back on
// OK. A table ties each yes/no preference to its texts, its field and its button group; the
// constructor, reset_to_defaults and accept all loop over it, so they cannot disagree about which
// switch belongs to which field. The controls hold the pending state: nothing reaches the settings
// before accept, and Cancel leaves them untouched.
QString t(const char* key) {
    return kestrune::tr(QString::fromLatin1(key));
}

QLabel* rich_label(const QString& html, QWidget* parent) {
    auto* label = new QLabel(html, parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    return label;
}

// Relies on the ids _create_option_row gives the buttons: 1 for on, 0 for off. A group without
// both would give a null button here.
void select(QButtonGroup* group, bool on) {
    group->button(on ? 1 : 0)->setChecked(true);
}

// A group with nothing checked reports -1 and so reads as off.
bool is_on(const QButtonGroup* group) {
    return group->checkedId() == 1;
}

// The yes/no preferences in the order the dialog shows them, each with its texts, its field
// and the group of its two buttons.
struct SwitchRow {
    const char* title;
    const char* description;
    // Pointers to members, so one loop can reach a different field and group in each pass.
    bool ExtractionPreferences::*field;
    QButtonGroup* PreferencesDialog::*group;
};

// A new yes/no preference needs a line here and a group member in the dialog; building, resetting
// and saving then follow without further code.
const SwitchRow SWITCH_ROWS[] = {
    {"prefs_duplicate_tags", "prefs_duplicate_tags_desc",
     &ExtractionPreferences::show_duplicate_tags, &PreferencesDialog::duplicate_tags_group},
    {"prefs_unknown_tags", "prefs_unknown_tags_desc", &ExtractionPreferences::show_unknown_tags,
     &PreferencesDialog::unknown_tags_group},
    {"prefs_numeric_values", "prefs_numeric_values_desc",
     &ExtractionPreferences::show_numeric_values, &PreferencesDialog::numeric_values_group},
    {"prefs_group_names", "prefs_group_names_desc", &ExtractionPreferences::show_group_names,
     &PreferencesDialog::group_names_group},
    {"prefs_gps_decimal", "prefs_gps_decimal_desc", &ExtractionPreferences::gps_decimal_format,
     &PreferencesDialog::gps_decimal_group},
};

}  // namespace

PreferencesDialog::PreferencesDialog(QWidget* parent)
    : QDialog(parent), _appearance(theme::read_preference(*get_settings())) {
    setWindowTitle(t("prefs_title"));
    setMinimumWidth(620);
    auto* layout = new QVBoxLayout(this);

    auto* logo_label = new QLabel(this);
    const QPixmap logo(ICON_PATH());
    // Without a readable icon the label stays empty and the dialog still opens.
    if (!logo.isNull()) {
        logo_label->setPixmap(logo.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    logo_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo_label);

    // The translations are escaped before they go between the tags, so a "<" or "&" in them shows
    // as text.
    for (const QString& html :
         {QStringLiteral("<h2>%1</h2>").arg(t("prefs_header").toHtmlEscaped()),
          QStringLiteral("<b>%1</b>").arg(t("prefs_description").toHtmlEscaped())}) {
        QLabel* heading = rich_label(
            theme::style_rich_text(theme::directed_rich_text(html, this), _appearance), this);
        heading->setAlignment(Qt::AlignCenter);
        layout->addWidget(heading);
    }
    layout->addSpacing(15);

    const auto settings = get_settings();
    Options languages;
    for (const LanguageChoice& choice : AVAILABLE_LANGUAGES) {
        languages.append({QString::fromLatin1(choice.code), QString::fromUtf8(choice.name)});
    }
    // Until a language has been stored, the system language is preselected.
    const QString stored_language =
        settings_string(*settings, QStringLiteral("user_language"), get_system_language());
    auto [language_row, language_box] = _create_dropdown_row(
        t("prefs_language"), t("prefs_language_desc"), languages, stored_language);
    language_combo = language_box;
    layout->addLayout(language_row);

    const ExtractionPreferences current = load_extraction_preferences();
    for (const SwitchRow& option : SWITCH_ROWS) {
        auto [row, group] =
            _create_option_row(t(option.title), t(option.description), current.*option.field);
        // Keeps the group in the dialog's own member, where reset_to_defaults and accept look for
        // it later.
        this->*option.group = group;
        layout->addLayout(row);
    }

    // Matched to DATE_FORMATS by position: both must have the same order, and a format added there
    // needs a label here, or the loop reads past the end.
    const char* date_labels[] = {"date_format_iso", "date_format_european", "date_format_us"};
    Options date_formats;
    for (size_t i = 0; i < DATE_FORMATS.size(); ++i) {
        // The key travels as the item's data and is what gets stored; the translated label is only
        // shown.
        date_formats.append({QString::fromLatin1(DATE_FORMATS[i].key), t(date_labels[i])});
    }
    auto [date_row, date_box] = _create_dropdown_row(
        t("prefs_date_format"), t("prefs_date_format_desc"), date_formats, current.date_format);
    date_format_combo = date_box;
    layout->addLayout(date_row);
    layout->addSpacing(20);

    auto* buttons = new QHBoxLayout();
    reset_button = new QPushButton(t("prefs_button_reset"), this);
    reset_button->setAccessibleName(reset_button->text());
    fit_text_button(reset_button);
    connect(reset_button, &QPushButton::clicked, this, &PreferencesDialog::reset_to_defaults);
    buttons->addWidget(reset_button);
    buttons->addStretch(1);
    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(button_box, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(button_box, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);
    buttons->addWidget(button_box);
    layout->addLayout(buttons);
}

// The title arrives as plain text and is escaped here, so callers must not escape it themselves.
QLabel* PreferencesDialog::_row_title(const QString& title) {
    return rich_label(
        theme::style_rich_text(theme::directed_rich_text(
                                   QStringLiteral("<b>%1</b>:").arg(title.toHtmlEscaped()), this),
                               _appearance),
        this);
}

// Closes both kinds of row in the same way: the control line, the description under it, then a gap
// to the next row.
void PreferencesDialog::_finish_row(QVBoxLayout* block, QHBoxLayout* line,
                                    const QString& description) {
    block->addLayout(line);
    block->addWidget(
        rich_label(theme::directed_rich_text(
                       theme::secondary_html(description.toHtmlEscaped(), _appearance), this),
                   this));
    block->addSpacing(10);
}

// The returned layout has no parent yet; the caller must add it to the dialog's layout. The group
// belongs to the dialog.
std::pair<QBoxLayout*, QButtonGroup*>
PreferencesDialog::_create_option_row(const QString& title, const QString& description,
                                      bool current_value) {
    auto* block = new QVBoxLayout();
    auto* line = new QHBoxLayout();
    QLabel* title_label = _row_title(title);
    line->addWidget(title_label, 1);
    line->addStretch();
    // All radio buttons share the dialog as parent, and Qt would treat them as one exclusive set;
    // a group for each row lets every row keep its own answer.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    // These ids are the contract with select and is_on.
    const struct {
        const char* key;
        int id;
    } choices[] = {{"prefs_radio_off", 0}, {"prefs_radio_on", 1}};
    for (const auto& choice : choices) {
        auto* radio = new QRadioButton(t(choice.key), this);
        // A screen reader names the option with the answer, as the two buttons alone are
        // the same in every row.
        radio->setAccessibleName(QStringLiteral("%1: %2").arg(title, radio->text()));
        radio->setAccessibleDescription(description);
        group->addButton(radio, choice.id);
        line->addWidget(radio);
    }
    select(group, current_value);
    _finish_row(block, line, description);
    return {block, group};
}

// Each option is a pair of stored key and shown label; `current_value` is compared with the keys,
// not the labels.
std::pair<QBoxLayout*, QComboBox*>
PreferencesDialog::_create_dropdown_row(const QString& title, const QString& description,
                                        const Options& options, const QString& current_value) {
    auto* block = new QVBoxLayout();
    auto* line = new QHBoxLayout();
    QLabel* title_label = _row_title(title);
    line->addWidget(title_label, 1);
    line->addStretch();
    auto* combo = new QComboBox(this);
    combo->setMinimumWidth(280);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo->setAccessibleName(title);
    combo->setAccessibleDescription(description);
    title_label->setBuddy(combo);
    for (const auto& [key, label] : options) {
        combo->addItem(label, key);
    }
    // findData gives -1 for a value not in the list, such as a key no longer offered; max turns
    // that into 0, so the first entry is selected rather than none, and OK then stores that entry.
    combo->setCurrentIndex(std::max(0, combo->findData(current_value)));
    line->addWidget(combo);
    _finish_row(block, line, description);
    return {block, combo};
}

// Changes only the controls, so Cancel still discards a reset. The language is left as it is,
// being no extraction preference.
void PreferencesDialog::reset_to_defaults() {
    for (const SwitchRow& option : SWITCH_ROWS) {
        select(this->*option.group, DEFAULTS.*option.field);
    }
    date_format_combo->setCurrentIndex(
        std::max(0, date_format_combo->findData(DEFAULTS.date_format)));
}

// Stores first and closes last, so the new values are already in the settings when exec returns to
// the caller.
void PreferencesDialog::accept() {
    ExtractionPreferences chosen;
    for (const SwitchRow& option : SWITCH_ROWS) {
        chosen.*option.field = is_on(this->*option.group);
    }
    // Reads the item's key, not its label, so the stored value does not depend on the interface
    // language.
    chosen.date_format = date_format_combo->currentData().toString();
    store_extraction_preferences(chosen);
    get_settings()->setValue(QStringLiteral("user_language"), language_combo->currentData());
    QDialog::accept();
}

}  // namespace kestrune
