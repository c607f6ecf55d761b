// Applying the appearance to Qt: the colour scheme, dialog scroll areas and rich-text labels.
#include "theme/theme_widgets.h"

#include "theme/theme.h"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScrollArea>
#include <QStyleHints>
#include <QWidget>

namespace kestrune::theme {

// Links the theme's preferences to Qt in both directions. The probe brings Qt's colour scheme in
// as the answer for "system", and apply_application_scheme sends an explicit choice back to Qt.
// The dialog helpers write colours fixed at the time of the call, so they must run again when the
// look changes.
bool qt_system_is_dark() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // The style hints belong to the application object, so without one the answer is light.
    if (qGuiApp == nullptr) {
        return false;
    }
    return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark;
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
    // Normalising first means an unknown text falls through both tests and clears any scheme set
    // earlier.
    const QString normalized = normalize_preference(preference);
    Qt::ColorScheme scheme = Qt::ColorScheme::Unknown;  // follow the system again
    if (normalized == u"dark") {
        scheme = Qt::ColorScheme::Dark;
    } else if (normalized == u"light") {
        scheme = Qt::ColorScheme::Light;
    }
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
    // The style sheet selects by this exact name.
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    scroll->setStyleSheet(dialog_scroll_area_style(preference));
    // The viewport is not reached by the style sheet's child selectors on every style, so it
    // is painted through its palette as well.
    QWidget* viewport = scroll->viewport();
    // Without this the viewport would not paint the Window colour set below.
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
        // Left-to-right text, or a missing widget, needs no wrapper.
        return html;
    }
    return QStringLiteral("<div dir=\"rtl\">%1</div>").arg(html);
}

}  // namespace kestrune::theme
