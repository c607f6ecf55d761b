// The theme button's icon (half-filled circle, sun or moon) and the arrow of the drop-down
// lists, drawn in the palette's text colour.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kestrune::theme {

inline constexpr int THEME_ICON_SIZE = 32;

// The 32 x 32 drawing for `preference`, inked in the text colour of `preference_for_colors`
// (of `preference` when empty).
QPixmap theme_icon_pixmap(const QString& preference = QString(),
                          const QString& preference_for_colors = QString());
QIcon theme_icon(const QString& preference = QString(),
                 const QString& preference_for_colors = QString());

// The style rule that draws the drop-down lists' arrow in the text colour of `preference`. A
// style sheet can only show an arrow it has as a file, so the drawing is written once per
// colour into a folder that lives as long as the program.
QString combo_arrow_rule(const QString& preference = QString());

}  // namespace kestrune::theme
