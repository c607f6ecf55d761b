// Where ExifTool lies in the resource directory, whether it is there, and its version.
#pragma once

#include <QString>

namespace kestrune {

#ifdef Q_OS_WIN
inline constexpr char EXIFTOOL_NAME[] = "exiftool.exe";
#else
inline constexpr char EXIFTOOL_NAME[] = "exiftool";
#endif

QString bundled_exiftool_path();
// True when the path exists as a regular file (links are followed).
bool is_available(const QString& path);
// ExifTool's `-ver` output, trimmed; "Unknown" when it is missing, fails or exits non-zero.
QString get_exiftool_version(const QString& exiftool_path);
QString get_exiftool_version();

}  // namespace kestrune
