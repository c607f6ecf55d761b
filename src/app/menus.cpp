// The main window's menu bar, About, the help pages, the release notes and the feedback mail.
#include "base/app_constants.h"
#include "window/file_read_app.h"
#include "base/product_info.h"
#include "base/settings_store.h"
#include "dialogs/about_dialog.h"
#include "dialogs/help_dialog.h"
#include "dialogs/release_notes_dialog.h"
#include "translations/product_texts.h"
#include "translations/translations.h"
#include "translations/ui_language.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTextStream>
#include <QTimer>
#include <exception>

namespace kestrune {

namespace {

// Builds the menu bar once and from then on only renames it, and opens what its entries lead to:
// dialogs, release notes and a feedback mail. Menus and actions are created without text and
// registered by name in menu_actions; update_menu_texts finds them there, both at the first build
// and after a language switch. The release notes have two routes: an automatic one at start, which
// fails quietly and records the version seen, and the menu command, which reports a failure in a
// box and records nothing.
QString t(const char* key) {
    return kestrune::tr(QString::fromLatin1(key));
}

// An action text shows every character as written: a "&" of a translation is no mnemonic.
QString action_text(const char* key) {
    // "Save & Close" becomes "Save && Close", which Qt draws with a single "&".
    return t(key).replace(u'&', QStringLiteral("&&"));
}

}  // namespace

void FileReadApp::create_menu_bar() {
    // A filled map means the bar exists. Building again would add every menu a second time, so a
    // later call only refreshes the texts.
    if (!menu_actions.isEmpty()) {
        update_menu_texts();
        return;
    }
    QMenuBar* bar = menuBar();
    // The name serves as object name and as key in menu_actions; the title stays empty until
    // update_menu_texts runs.
    const auto add_menu = [this, bar](const char* name) {
        auto* menu = bar->addMenu(QString());
        menu->setObjectName(QString::fromLatin1(name));
        menu_actions.insert(QString::fromLatin1(name), menu);
        return menu;
    };
    const auto add_action = [this](QMenu* menu, const char* name, auto slot) {
        QAction* action = menu->addAction(QString());
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        menu_actions.insert(QString::fromLatin1(name), action);
        return action;
    };

    QMenu* file_menu = add_menu("file_menu");
    // About and Preferences stay in the File menu rather than moving to a platform menu.
    add_action(file_menu, "about", &FileReadApp::show_about_dialog)->setMenuRole(QAction::NoRole);
    file_menu->addSeparator();
    add_action(file_menu, "select_folder", &FileReadApp::open_folder_dialog)
        ->setShortcut(QKeySequence::Open);
    file_menu->addSeparator();
    QAction* preferences =
        add_action(file_menu, "preferences", &FileReadApp::show_preferences_dialog);
    preferences->setMenuRole(QAction::NoRole);
    preferences->setShortcut(QKeySequence::Preferences);

    QMenu* help_menu = add_menu("help_menu");
    add_action(help_menu, "help", &FileReadApp::show_help_dialog);
    add_action(help_menu, "release_notes", &FileReadApp::show_release_notes_menu);
    help_menu->addSeparator();
    add_action(help_menu, "suggest_improvement", &FileReadApp::open_feedback_email);

    // Has to come after all menus and actions are registered, since it looks each of them up.
    update_menu_texts();
}

// The lookups are used without a null check, so every name here must match one registered in
// create_menu_bar. A new action needs an entry in both places, or it stays without a text.
void FileReadApp::update_menu_texts() {
    const QStringList titles = menu_titles_with_mnemonics({t("menu_file"), t("menu_help")});
    // The titles come back in the order they were passed in: File first, Help second.
    qobject_cast<QMenu*>(menu_actions.value(QStringLiteral("file_menu")))->setTitle(titles.at(0));
    qobject_cast<QMenu*>(menu_actions.value(QStringLiteral("help_menu")))->setTitle(titles.at(1));
    const struct {
        const char* name;
        const char* key;
    } actions[] = {{"about", "menu_about"},
                   {"select_folder", "menu_select_folder"},
                   {"preferences", "menu_preferences"},
                   {"help", "menu_help_contents"},
                   {"release_notes", "menu_release_notes"},
                   {"suggest_improvement", "menu_suggest_improvement"}};
    for (const auto& entry : actions) {
        qobject_cast<QAction*>(menu_actions.value(QString::fromLatin1(entry.name)))
            ->setText(action_text(entry.key));
    }
}

void FileReadApp::show_about_dialog() {
    AboutDialog dialog(this, exiftool_version);
    dialogs().run_dialog(dialog);
}

void FileReadApp::show_help_dialog() {
    HelpDialog dialog(this, exiftool_version, open_url);
    dialogs().run_dialog(dialog);
}

// Returns true when the notes are due, which is before they are shown: the dialog opens from a
// timer, after the caller has gone on. The stored version is left alone here.
bool FileReadApp::check_and_show_release_notes() {
    const QString previous = settings_text(*get_settings(), QStringLiteral("last_seen_version"));
    // Any other version counts, a downgrade as much as an upgrade or the first start.
    if (previous == QString::fromLatin1(VERSION_NUMBER)) {
        return false;
    }
    // The earlier version is captured by value because the callback outlives this call; a window
    // destroyed in the meantime cancels it.
    QTimer::singleShot(release_notes_delay_ms, this,
                       [this, previous] { show_release_notes_dialog(previous); });
    return true;
}

void FileReadApp::show_release_notes_dialog(const QString& previous_version) {
    const QString version = QString::fromLatin1(VERSION_NUMBER);
    try {
        ReleaseNotesDialog dialog(this, version, open_url);
        dialogs().run_dialog(dialog);
    } catch (const std::exception& error) {
        // Nobody asked for them: no box, and the next start tries again.
        QTextStream(stdout) << "Could not show the release notes of " << version << " (last seen "
                            << previous_version << "): " << error.what() << Qt::endl;
        return;
    }
    // Only once they have been on screen, so a crash before that shows them again next time.
    const auto settings = get_settings();
    // Reached only when the dialog ran without an exception. After a failure the old value stays,
    // so check_and_show_release_notes finds a difference again at the next start.
    settings->setValue(QStringLiteral("last_seen_version"), version);
    settings->sync();
}

// The user asked for the notes, so a failure is answered with a box. last_seen_version is not
// touched, and the automatic display stays due if it was.
void FileReadApp::show_release_notes_menu() {
    const QString version = QString::fromLatin1(VERSION_NUMBER);
    QString failure;
    try {
        ReleaseNotesDialog dialog(this, version, open_url);
        dialogs().run_dialog(dialog);
        return;
    } catch (const std::exception& error) {
        // The text is copied because what() points into the exception, which is gone once the
        // handler ends; the box is opened after that.
        failure = QString::fromUtf8(error.what());
    }
    dialogs().show_message(this, MessageKind::critical, t("dialog_title_error"),
                           kestrune::tr(QStringLiteral("error_release_notes_failed"),
                                        {{QStringLiteral("error"), failure}}));
}

void FileReadApp::open_feedback_email() {
    const QString url = feedback_mail_url(QString::fromLatin1(VERSION_NUMBER), exiftool_version);
    // The address is expected to be percent-encoded already, hence plain Latin-1 bytes. StrictMode
    // rejects a malformed one instead of repairing it.
    if (open_url(QUrl::fromEncoded(url.toLatin1(), QUrl::StrictMode))) {
        return;
    }
    // Without a mail program the user can still write by hand.
    dialogs().show_message(
        this, MessageKind::information, t("menu_suggest_improvement"),
        kestrune::tr(QStringLiteral("feedback_open_failed"),
                     {{QStringLiteral("address"), QString::fromLatin1(FEEDBACK_ADDRESS)}}));
}

}  // namespace kestrune
