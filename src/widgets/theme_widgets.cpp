// Applying the appearance to Qt: the colour scheme, dialog scroll areas and rich-text labels.
#include "widgets/theme_widgets.h"

#include "theme/theme.h"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScrollArea>
#include <QSettings>
#include <QStyleHints>
#include <QWidget>
#include <QtGlobal>

namespace kestrune::theme {

namespace {

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
Scheme from_qt(Qt::ColorScheme scheme) {
    switch (scheme) {
    case Qt::ColorScheme::Dark:
        return Scheme::dark;
    case Qt::ColorScheme::Light:
        return Scheme::light;
    default:
        return Scheme::unknown;
    }
}
#endif

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
// Whether we told Qt a scheme of our own, and what Qt reported while we had not.
bool application_scheme_set = false;
Scheme last_seen_system = Scheme::unknown;

// Windows keeps the apps' scheme in the user's registry, where Qt itself reads it; elsewhere
// no reading of our own.
Scheme platform_own_scheme() {
#ifdef Q_OS_WIN
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (light.isValid()) {
        return light.toInt() == 0 ? Scheme::dark : Scheme::light;
    }
#endif
    return Scheme::unknown;
}

Scheme reported_scheme() {
    const Scheme reported = from_qt(QGuiApplication::styleHints()->colorScheme());
    if (!application_scheme_set && reported != Scheme::unknown) {
        last_seen_system = reported;
    }
    return reported;
}
#endif

}  // namespace

bool qt_system_is_dark() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (qGuiApp == nullptr) {
        return false;
    }
    // From 6.8 on the style hints answer with the application's own scheme once one is set.
    return system_scheme(platform_own_scheme(), reported_scheme(), application_scheme_set,
                         last_seen_system) == Scheme::dark;
#elif QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (qGuiApp == nullptr) {
        return false;
    }
    return from_qt(QGuiApplication::styleHints()->colorScheme()) == Scheme::dark;
#else
    return false;
#endif
}

void install_qt_scheme_probe() {
    set_system_dark_probe(&qt_system_is_dark);
}

void apply_application_scheme(const QString& preference) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (qGuiApp == nullptr) {
        return;
    }
    // Read while the system's scheme is still the one reported.
    reported_scheme();
    const QString normalized = normalize_preference(preference);
    Qt::ColorScheme scheme = Qt::ColorScheme::Unknown;  // follow the system again
    if (normalized == u"dark") {
        scheme = Qt::ColorScheme::Dark;
    } else if (normalized == u"light") {
        scheme = Qt::ColorScheme::Light;
    }
    application_scheme_set = scheme != Qt::ColorScheme::Unknown;
    QGuiApplication::styleHints()->setColorScheme(scheme);
#else
    Q_UNUSED(preference);
#endif
}

bool is_theme_change_event(const QEvent* event) {
    return event != nullptr && event->type() == QEvent::ThemeChange;
}

void configure_dialog_scroll_area(QScrollArea* scroll, const QString& preference) {
    if (scroll == nullptr) {
        return;
    }
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    scroll->setStyleSheet(dialog_scroll_area_style(preference));
    // The viewport is not reached by the style sheet's child selectors on every style, so it
    // is painted through its palette as well.
    QWidget* viewport = scroll->viewport();
    viewport->setAutoFillBackground(true);
    QPalette palette = viewport->palette();
    palette.setColor(QPalette::Window,
                     QColor(palette_for(preference).value(QStringLiteral("window_bg"))));
    viewport->setPalette(palette);
}

void style_dialog_rich_label(QWidget* label, const QString& preference) {
    if (label == nullptr) {
        return;
    }
    label->setAutoFillBackground(true);
    label->setStyleSheet(dialog_rich_label_style(preference));
}

QString directed_rich_text(const QString& html, const QWidget* widget) {
    if (widget == nullptr || !widget->isRightToLeft()) {
        return html;
    }
    return QStringLiteral("<div dir=\"rtl\">%1</div>").arg(html);
}

}  // namespace kestrune::theme
