// Where the program's resources lie: ExifTool, templates, translations and logo files.
#include "base/resource_directory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kestrune {

QString resource_directory() {
    // The programs and their resources are laid out side by side in the build tree and in
    // the install tree alike, so the program's own folder is the resource directory.
    return QCoreApplication::applicationDirPath();
}

QString resource_path(const QString& relative_path) {
    return QDir(resource_directory()).filePath(relative_path);
}

QString app_icon_path() {
    for (const char* name : {"Kestrune_logo.ico", "Kestrune_logo.png", "Kestrune_logo.icns"}) {
        const QString path = resource_path(QString::fromLatin1(name));
        if (QFileInfo::exists(path)) {
            return path;
        }
    }
    return resource_path(QStringLiteral("Kestrune_logo.ico"));
}

const QString& ICON_PATH() {
    static const QString path = app_icon_path();
    return path;
}

}  // namespace kestrune
