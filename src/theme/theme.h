// Appearance preference, the light and dark palettes, the application style sheet and rich text.
#pragma once

#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <functional>

namespace kestrune::theme {

inline constexpr char PREF_SYSTEM[] = "system";
inline constexpr char PREF_LIGHT[] = "light";
inline constexpr char PREF_DARK[] = "dark";
inline constexpr char PREF_KEY[] = "ui_theme";
// The valid preferences, in their order.
const QStringList& PREF_CYCLE();

// Colour name -> "#RRGGBB". Both palettes hold the same names.
using Palette = QMap<QString, QString>;
const Palette& DARK();
const Palette& LIGHT();

// Every function below takes a preference text; empty (absent) means "system", and any
// value is normalised first.

// Trimmed and lower-cased when it is one of the three preferences, else "system".
QString normalize_preference(const QString& value = QString());
QString read_preference(const QSettings& settings);
// Stores the normalised preference and returns it.
QString write_preference(QSettings& settings, const QString& preference);
// The preference the theme button switches to: always a different look, and "system"
// whenever that look is the system's own.
QString next_preference(const QString& preference = QString());

// Whether the system shows a dark colour scheme. The GUI installs Qt's answer
// (install_qt_scheme_probe); without a probe the system counts as light.
bool system_is_dark();
// Replaces the probe (tests simulate a dark system); an empty function restores "light".
void set_system_dark_probe(std::function<bool()> probe);

// A colour scheme as the platform or Qt reports it.
enum class Scheme { unknown, light, dark };
// The system's own scheme. `platform_own` is the platform's own reading where we have one;
// `reported` is what Qt's style hints say, which from Qt 6.8 on is the application's scheme
// whenever `application_scheme_set`; `last_seen` is what they said while none was set.
Scheme system_scheme(Scheme platform_own, Scheme reported, bool application_scheme_set,
                     Scheme last_seen);

// "light" or "dark".
QString effective_theme(const QString& preference = QString());
const Palette& palette_for(const QString& preference = QString());

// Each `{name}` of `text` replaced by the palette's colour of that name.
QString fill_palette(const QString& text, const Palette& palette);
// The application style sheet before filling.
const QString& APP_STYLESHEET_TEMPLATE();
QString build_app_stylesheet(const QString& preference = QString());

// An HTML fragment as a whole document whose colours read well in the appearance.
QString style_rich_text(const QString& html, const QString& preference = QString());
// A paragraph in the secondary text colour, for option descriptions.
QString secondary_html(const QString& text, const QString& preference = QString());
// The style sheet that configure_dialog_scroll_area gives a scroll area named "dialogScroll".
QString dialog_scroll_area_style(const QString& preference = QString());
// The style sheet that style_dialog_rich_label gives a label or text browser.
QString dialog_rich_label_style(const QString& preference = QString());

#ifdef Q_OS_MACOS
inline constexpr bool ON_MACOS = true;
#else
inline constexpr bool ON_MACOS = false;
#endif
// The catalogue key of the theme button's tool tip for a preference; "follow the system" names
// macOS only where the program runs on it.
QString tooltip_key(const QString& preference = QString(), bool on_macos = ON_MACOS);

}  // namespace kestrune::theme
