// Removing the temporary files that a killed or crashed run of ours left behind.
#include "workbook/temp_cleanup.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace kestrune {

namespace {

// Each prefix ends in a dot, so none is the beginning of another: ".kstn-src.1.xlsx" does not
// match ".kstn.". The first match can therefore decide, whatever the order.
const char* const OUR_PREFIXES[] = {".kstn.", ".kstn-src.", ".kstn-copy.", ".kstn-install."};
const char INSTALL_PREFIX[] = ".kstn-install.";

}  // namespace

bool is_our_temp_name(const QString& file_name) {
    for (const char* prefix : OUR_PREFIXES) {
        if (file_name.startsWith(QLatin1String(prefix))) {
            return file_name.endsWith(QLatin1String(".xlsx"));
        }
    }
    return false;
}

bool file_in_use([[maybe_unused]] const QString& path) {
#ifdef Q_OS_LINUX
    // The links in /proc show resolved paths, so the path must be resolved as well before
    // comparing. A file that does not exist gives an empty path and counts as not in use.
    const QString wanted = QFileInfo(path).canonicalFilePath();
    if (wanted.isEmpty()) {
        return false;
    }
    // Each open file of each process we may look at is a link in /proc/PID/fd.
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString process = processes.next();
        bool numeric = false;
        // Only directories with a number as their name are processes; others, such as /proc/sys,
        // are skipped.
        QFileInfo(process).fileName().toLongLong(&numeric);
        if (!numeric) {
            continue;
        }
        // The handles of another user's process may be unreadable and then yield no entries. False
        // thus means that no holder was found, not that there is none.
        QDirIterator handles(process + QStringLiteral("/fd"), QDir::Files | QDir::System);
        while (handles.hasNext()) {
            if (QFile::symLinkTarget(handles.next()) == wanted) {
                return true;
            }
        }
    }
#endif
    return false;
}

QStringList remove_stale_temp_files(const QString& folder, const QDateTime& now,
                                    bool install_copies_only,
                                    const std::function<bool(const QString&)>& in_use) {
    QStringList removed;
    if (folder.isEmpty()) {
        return removed;
    }
    const QDateTime cutoff = now.addSecs(-STALE_TEMP_AGE_SECONDS);
    // Names with a leading dot are hidden on Unix, so the Hidden filter is needed to see them. The
    // pattern is only a coarse first choice; is_our_temp_name decides.
    const QFileInfoList entries =
        QDir(folder).entryInfoList({QStringLiteral(".kstn*")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (!is_our_temp_name(name) || entry.isSymLink() ||
            (install_copies_only && !name.startsWith(QLatin1String(INSTALL_PREFIX)))) {
            continue;
        }
        // A file exactly 24 hours old is still kept. Age is tested first, so the costly search
        // through /proc runs only for old files; an empty in_use skips that search.
        if (entry.lastModified() >= cutoff || (in_use && in_use(entry.absoluteFilePath()))) {
            continue;
        }
        // A file that cannot be removed is just missing from the result.
        if (QFile::remove(entry.absoluteFilePath())) {
            removed.append(entry.absoluteFilePath());
        }
    }
    return removed;
}

std::future<void> remove_stale_temp_files_in_background(const QString& last_workbook_folder) {
    // The folder is captured by value because the thread can outlive the caller's string. The
    // async policy forces a real thread; the default one could put the work off until someone
    // waits for the future.
    return std::async(std::launch::async, [last_workbook_folder] {
        const QDateTime now = QDateTime::currentDateTime();
        remove_stale_temp_files(QDir::tempPath(), now);
        // When the last workbook lies in the temporary folder, the full pass above has already
        // covered it.
        if (!last_workbook_folder.isEmpty() &&
            QDir(last_workbook_folder) != QDir(QDir::tempPath())) {
            remove_stale_temp_files(last_workbook_folder, now, true);
        }
    });
}

}  // namespace kestrune
