// Paths as the C++ file-system library takes them, and "~" as the user's home folder.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <filesystem>

namespace kestrune {

inline std::filesystem::path to_fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// A leading "~" (alone or before a separator) becomes the home folder.
inline QString expand_home(const QString& path) {
    if (path == u"~") {
        return QDir::homePath();
    }
    if (path.startsWith(u"~/") || path.startsWith(u"~\\")) {
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

}  // namespace kestrune
