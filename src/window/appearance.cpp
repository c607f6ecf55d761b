// The main window's appearance: the style sheet, the theme button and following the system.
#include "base/settings_store.h"
#include "theme/theme.h"
#include "translations/translations.h"
#include "widgets/theme_icon.h"
#include "widgets/theme_widgets.h"
#include "window/file_read_app.h"

#include <QApplication>
#include <QEvent>
#include <QToolButton>

namespace kestrune {

// Keeps the window's look in step with the stored preference, which is read from the settings
// whenever it is needed. Cycling stores the next preference and then applies it; a system theme
// change applies the current one again. Applying goes from Qt's colour scheme to the style sheets
// and ends with the theme button, under a flag that stops nested runs.
QString FileReadApp::appearance_preference() const {
    return theme::read_preference(*get_settings());
}

void FileReadApp::apply_appearance() {
    // Setting the scheme or style sheet below can send change events back to this window, and
    // changeEvent may call here again; the nested call ends at this check.
    if (_applying_theme) {
        return;
    }
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(_applying_theme);

    const QString preference = appearance_preference();
    theme::apply_application_scheme(preference);
    const QString style_sheet =
        theme::build_app_stylesheet(preference) + theme::combo_arrow_rule(preference);
    qApp->setStyleSheet(style_sheet);
    setStyleSheet(style_sheet);
    _sync_theme_button();
}

void FileReadApp::cycle_appearance() {
    {
        // The block lets go of this settings handle before apply_appearance fetches its own.
        const auto settings = get_settings();
        theme::write_preference(*settings,
                                theme::next_preference(theme::read_preference(*settings)));
    }
    apply_appearance();
}

void FileReadApp::_sync_theme_button() {
    if (theme_toggle == nullptr) {
        return;
    }
    const QString preference = appearance_preference();
    theme_toggle->setIcon(theme::theme_icon(preference));
    theme_toggle->setIconSize(QSize(18, 18));
    const QString tip = kestrune::tr(theme::tooltip_key(preference));
    theme_toggle->setToolTip(tip);
    theme_toggle->setAccessibleName(tip);
}

void FileReadApp::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // With a fixed dark or light preference, a change of the system theme alters nothing here.
    if (theme::is_theme_change_event(event) &&
        appearance_preference() == QLatin1String(theme::PREF_SYSTEM)) {
        apply_appearance();
    }
}

}  // namespace kestrune
