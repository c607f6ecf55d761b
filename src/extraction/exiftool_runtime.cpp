// Where ExifTool lies in the resource directory, whether it is there, and its version.
#include "extraction/exiftool_runtime.h"

#include "base/hidden_process.h"
#include "base/resource_directory.h"

#include <QFileInfo>
#include <QProcess>
#include <cstdio>

namespace kestrune {

QString bundled_exiftool_path() {
    return resource_path(QStringLiteral("bundle/") + QString::fromLatin1(EXIFTOOL_NAME));
}

bool is_available(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString get_exiftool_version(const QString& exiftool_path) {
    const QString unknown = QStringLiteral("Unknown");
    if (!is_available(exiftool_path)) {
        return unknown;
    }
    QProcess process;
    apply_hidden_process_settings(process);
    process.start(exiftool_path, {QStringLiteral("-ver")});
    // No time limit: the window waits for the answer before it is shown.
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1)) {
        std::printf("ExifTool version check failed: %s\n", qUtf8Printable(process.errorString()));
        std::fflush(stdout);
        return unknown;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return unknown;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString get_exiftool_version() {
    return get_exiftool_version(bundled_exiftool_path());
}

}  // namespace kestrune
