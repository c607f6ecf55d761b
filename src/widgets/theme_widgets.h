// Applying the appearance to Qt: the colour scheme, dialog scroll areas and rich-text labels.
#pragma once

#include <QString>

class QEvent;
class QScrollArea;
class QWidget;

namespace kestrune::theme {

// What Qt's style hints report; false where this Qt version cannot tell.
bool qt_system_is_dark();
// Makes system_is_dark() ask Qt; called once at start-up.
void install_qt_scheme_probe();
// Tells Qt which colour scheme the application uses, where this Qt version can set it.
void apply_application_scheme(const QString& preference = QString());
// True for Qt's event that the system theme or colour scheme changed.
bool is_theme_change_event(const QEvent* event);

// Names the area "dialogScroll" and paints it, its content widget and viewport in the window
// background without a border.
void configure_dialog_scroll_area(QScrollArea* scroll, const QString& preference = QString());
// A QLabel or QTextBrowser that fills its background in the window colour with readable text.
void style_dialog_rich_label(QWidget* label, const QString& preference = QString());

// The rich-text fragment marked right to left when `widget` lays out right to left: Qt lays
// rich text out left to right unless the text says otherwise, whatever the widget's direction.
QString directed_rich_text(const QString& html, const QWidget* widget);

}  // namespace kestrune::theme
