// Small shared helpers of the window frame: restyling after a property change, fitting buttons
// to translated texts, and showing a saved file in the desktop's file manager.
#pragma once

#include <QString>

class QAbstractButton;
class QWidget;

namespace kestrune {

// Unpolishes and polishes a widget with its own style after a property the style sheet tests
// has changed, then schedules a repaint.
void refresh_widget_style(QWidget* widget);

// Minimum horizontally and fixed vertically, at least as wide as its text needs and `min_floor`.
void fit_text_button(QAbstractButton* button, int min_floor = 80);

// Shows the file selected in its folder: Explorer on Windows, Finder on macOS, the freedesktop
// file manager elsewhere (the folder is opened when that is not there). Never waits; a failure
// to start prints one line and shows nothing.
void reveal_in_finder(const QString& file_path);

}  // namespace kestrune
