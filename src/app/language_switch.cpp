// The Preferences command and switching the interface language while the window is open.
#include "base/app_constants.h"
#include "base/resource_directory.h"
#include "base/settings_store.h"
#include "dialogs/inline_help_button.h"
#include "dialogs/preferences_dialog.h"
#include "translations/translations.h"
#include "translations/ui_language.h"
#include "window/drop_frame.h"
#include "window/file_read_app.h"
#include "window/mode_card.h"
#include "workflow/workflow_rules.h"

#include <QApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

namespace kestrune {

namespace {

// The pause between the Preferences dialog closing and the language comparison.
constexpr int PREFS_COMPARE_DELAY_MS = 100;

QString t(const char* key) {
    return kestrune::tr(QString::fromLatin1(key));
}

// The stored choice as text ("system" or a code); the language in force when there is none.
QString stored_language_choice() {
    // The settings object is held only for this expression, so each call reads the store anew;
    // show_preferences_dialog relies on that when it calls this before and after the dialog.
    return settings_string(*get_settings(), QStringLiteral("user_language"), get_system_language());
}

}  // namespace

// Compares the stored choice before and after the dialog instead of asking the dialog what
// changed. The choice is compared as text, so going from a language code to "system" counts as a
// change even when both mean the same language.
void FileReadApp::show_preferences_dialog() {
    const QString before = stored_language_choice();
    auto dialog = std::make_unique<PreferencesDialog>(this);
    dialogs().run_dialog(*dialog);
    // The member keeps the closed dialog alive after this method returns; the timer's callback
    // destroys it once the comparison is done.
    _closing_prefs_dialog = std::move(dialog);
    // The comparison waits until the dialog is gone from the screen, so the switch does not
    // repaint under it.
    QTimer::singleShot(PREFS_COMPARE_DELAY_MS, this, [this, before] {
        // Read again here, while `before` was captured by value because the method has long
        // returned. With this window as the timer's context, the callback is dropped if the window
        // is destroyed first.
        const QString after = stored_language_choice();
        if (after != before) {
            refresh_ui(after);
        }
        _closing_prefs_dialog.reset();
    });
}

// Locale, layout direction and Qt's own texts are switched first, then the window's texts are
// written again. An empty code falls back to the system language. create_menu_bar finds its menus
// already built on such a switch and only renames them.
void FileReadApp::refresh_ui(const QString& lang_code) {
    update_qt_locale(lang_code.isEmpty() ? get_system_language() : lang_code);
    setWindowTitle(t("window_title"));
    _retranslate_main_ui();
    create_menu_bar();
}

void FileReadApp::update_qt_locale(const QString& lang_code) {
    // "system" and a code without a table mean the system's language, as for every lookup;
    // the stored choice is passed in, never written for the purpose.
    const QString code = language_for_choice(lang_code);
    // The choice is resolved once above, so locale, direction and translator all work from the
    // same code and cannot disagree.
    QLocale::setDefault(qt_locale_for(code));
    _apply_layout_direction(code);
    _replace_qt_translator(code);
}

// The counterpart of update_qt_locale for the time before a window exists: main calls it ahead of
// constructing one, so it sets the direction on the application alone.
void FileReadApp::apply_qt_language(const QString& lang_code) {
    const QString code = language_for_choice(lang_code);
    QLocale::setDefault(qt_locale_for(code));
    QApplication::setLayoutDirection(layout_direction_for(code));
    _replace_qt_translator(code);
}

void FileReadApp::_apply_layout_direction(const QString& lang_code) {
    const Qt::LayoutDirection direction = layout_direction_for(lang_code);
    QApplication::setLayoutDirection(direction);
    // A widget that was once given a direction of its own no longer follows the application's, so
    // the window has to be told at each switch as well.
    setLayoutDirection(direction);
}

void FileReadApp::_replace_qt_translator(const QString& lang_code) {
    // The slot is a guarded pointer: a translator deleted elsewhere reads as none.
    if (QTranslator* previous = qt_translator.data()) {
        // The slot is emptied before the translator is removed and deleted, so it reads as none
        // throughout, and stays so if no file below can be loaded.
        qt_translator = nullptr;
        QCoreApplication::removeTranslator(previous);
        delete previous;
    }
    // Translators are installed on the application object; without one there is nothing to install
    // on.
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    const QList<QtTranslationFile> files =
        qt_translation_files(lang_code, resource_path(QStringLiteral("translations")),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // The first file that loads wins and the rest are not tried, so the order of the list is the
    // order of preference. A translator that fails to load is destroyed at the end of its turn.
    for (const QtTranslationFile& file : files) {
        auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
        if (translator->load(file.name, file.directory)) {
            QCoreApplication::installTranslator(translator.get());
            // Qt does not take ownership on installing, but the translator was created as a child
            // of the application, so releasing it here leaks nothing. The slot remembers it for
            // the next switch.
            qt_translator = translator.release();
            return;
        }
    }
}

// Sets new texts on the existing widgets instead of rebuilding them. A widget whose text is set
// once elsewhere must be added here too, or it keeps the old language after a switch.
void FileReadApp::_retranslate_main_ui() {
    title_label->setText(t("window_title"));
    header_subtitle_label->setText(t("header_subtitle"));

    source_step_label->setText(step_title_text(t("zone_sources_title")));
    mode_step_label->setText(step_title_text(t("mode_step_title")));
    target_step_label->setText(step_title_text(t("zone_target_title")));
    source_list->setAccessibleName(step_title_text(t("zone_sources_title")));
    source_helper_label->setText(t("sources_helper"));
    mode_helper_label->setText(t("save_mode_helper"));
    target_helper_label->setText(t("excel_helper"));

    source_add_btn->setText(t("button_add_source"));
    target_change_btn->setText(t("button_change_excel"));

    radio_new->setText(t("mode_new"));
    radio_append->setText(t("mode_append"));
    radio_apply->setText(t("mode_apply"));
    for (const ModeCardKeys& card : MODE_CARDS) {
        // A mode without a card in the map yields null and is passed over.
        if (ModeCard* mode_card = mode_cards.value(QString::fromLatin1(card.mode))) {
            mode_card->set_texts(t(card.title), t(card.description));
        }
    }

    source_frame->set_texts(t("sources_drop_primary"), t("sources_drop_secondary"));
    target_frame->set_texts(t("excel_drop_primary"), t("excel_drop_secondary"));

    _refresh_field_scope_ui();

    back_btn->setText(t("button_back"));
    back_btn->setAccessibleName(t("button_back"));
    // One button serves two purposes, so a switch during an export must keep the cancel wording.
    clear_btn->setText(_is_processing ? t("button_cancel_export") : t("button_clear"));
    retry_save_btn->setText(t("button_retry_save"));

    _update_export_action_texts();

    const QString version = QString::fromLatin1(VERSION_NUMBER);
    version_footer_label->setText(
        kestrune::tr(QStringLiteral("version_badge"), {{QStringLiteral("version"), version}}));
    exiftool_version_label->setText(kestrune::tr(QStringLiteral("exiftool_version_short"),
                                                 {{QStringLiteral("version"), exiftool_version}}));
    version_footer_label->setToolTip(
        kestrune::tr(QStringLiteral("version_footer"),
                     {{QStringLiteral("version"), version},
                      {QStringLiteral("exiftool_version"), exiftool_version}}));

    _sync_theme_button();

    for (QToolButton* help : {mode_help_btn, custom_template_help_btn, excel_help_btn,
                              export_actions_help, apply_flow_help}) {
        if (auto* inline_help = qobject_cast<InlineHelpButton*>(help)) {
            inline_help->retranslate();
        }
    }

    // Runs after the fixed texts, so what the handler sets for the chosen mode has the last word.
    _on_mode_changed();
}

}  // namespace kestrune
