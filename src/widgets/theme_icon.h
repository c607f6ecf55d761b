// The theme button's icon: half-filled circle, sun or moon, drawn in the palette's text colour.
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

}  // namespace kestrune::theme
