// Where the program's resources lie: ExifTool, templates, translations and logo files.
#pragma once

#include <QString>

namespace kestrune {

// The folder beside the program's own files that holds bundle/, templates/, translations/
// and the logo files.
QString resource_directory();
QString resource_path(const QString& relative_path);

// The first logo file that exists (.ico, .png, .icns); the .ico path when none does.
QString app_icon_path();
// app_icon_path() as computed the first time it was asked.
const QString& ICON_PATH();

}  // namespace kestrune
