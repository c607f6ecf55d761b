// Putting a finished file in the user's place: the user's link, mode and owner respected, the
// data on disk before the rename, and a copy that never leaves a half-written workbook.
#include "workbook/file_install.h"

#include "base/native_path.h"
#include "workbook/excel_workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrune {

namespace {

namespace fs = std::filesystem;

constexpr int MAX_LINK_HOPS = 40;
constexpr qint64 COPY_CHUNK = 1 << 20;

QString from_fs_path(const fs::path& path) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

QString folder_of(const QString& path) {
    return QFileInfo(path).absolutePath();
}

// Read right after a failed write, before anything else can change the thread's error.
bool last_error_is_disk_full() {
#ifdef Q_OS_WIN
    const DWORD error = GetLastError();
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
#else
    return errno == ENOSPC || errno == EDQUOT;
#endif
}

[[noreturn]] void throw_file_error(const QString& what, const QString& path, const QFile& file) {
    throw WorkbookExportError(
        QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), file.errorString()));
}

[[noreturn]] void throw_write_error(const QString& path, const QFile& file, bool disk_full) {
    if (disk_full) {
        throw DiskFullError(folder_of(path));
    }
    throw_file_error(QStringLiteral("Could not write"), path, file);
}

void write_all(QFile& file, const QByteArray& data, const QString& path) {
    errno = 0;
    if (file.write(data) != data.size()) {
        const bool full = last_error_is_disk_full();
        throw_write_error(path, file, full);
    }
}

// Some systems (and devices) cannot sync a handle; that leaves the data where the system
// keeps it, which is no reason to fail a save.
void sync_handle(QFile& file, const QString& path) {
#ifdef Q_OS_WIN
    if (_commit(file.handle()) != 0) {
        const bool full = last_error_is_disk_full();
        throw_write_error(path, file, full);
    }
#else
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        const bool full = last_error_is_disk_full();
        throw_write_error(path, file, full);
    }
#endif
}

// Writes `source`'s bytes from the start of `target` and cuts it to their length.
void write_over(const QString& source_path, const QString& target_path, QIODevice::OpenMode mode,
                bool to_disk) {
    QFile source(source_path);
    if (!source.open(QIODevice::ReadOnly)) {
        throw_file_error(QStringLiteral("Could not read"), source_path, source);
    }
    QFile target(target_path);
    if (!target.open(mode | QIODevice::Unbuffered)) {
        throw_file_error(QStringLiteral("Could not write"), target_path, target);
    }
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(COPY_CHUNK);
        if (chunk.isEmpty() && source.error() != QFile::NoError) {
            throw_file_error(QStringLiteral("Could not read"), source_path, source);
        }
        write_all(target, chunk, target_path);
    }
    if (target.size() != source.size() && !target.resize(source.size())) {
        throw_file_error(QStringLiteral("Could not write"), target_path, target);
    }
    if (to_disk) {
        sync_handle(target, target_path);
    }
    target.close();
    if (target.error() != QFile::NoError) {
        throw_file_error(QStringLiteral("Could not write"), target_path, target);
    }
}

struct RemoveOnExit {
    QString path;
    ~RemoveOnExit() {
        if (!path.isEmpty()) {
            QFile::remove(path);
        }
    }
};

}  // namespace

bool is_read_only_mode(std::uint32_t mode) {
    return (mode & 0222U) == 0;
}

QString resolve_link_target(const QString& path) {
    std::error_code error;
    fs::path current = fs::absolute(to_fs_path(path), error);
    if (error) {
        return QFileInfo(path).absoluteFilePath();
    }
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        if (!fs::is_symlink(fs::symlink_status(current, error)) || error) {
            break;
        }
        const fs::path next = fs::read_symlink(current, error);
        if (error) {
            break;
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return from_fs_path(current);
}

std::optional<FileAccess> read_file_access(const QString& path) {
#ifdef Q_OS_WIN
    std::error_code error;
    const fs::file_status status = fs::status(to_fs_path(path), error);
    if (error || !fs::is_regular_file(status)) {
        return std::nullopt;
    }
    return FileAccess{std::uint32_t(status.permissions()) & 07777U, std::nullopt, std::nullopt};
#else
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileAccess{std::uint32_t(info.st_mode & 07777), std::uint32_t(info.st_uid),
                      std::uint32_t(info.st_gid)};
#endif
}

std::uint32_t new_file_mode() {
#ifdef Q_OS_WIN
    return 0666;
#else
    // /proc tells the umask without changing it; elsewhere it can only be read by setting it.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return 0666U & ~mask;
                }
            }
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666U & ~std::uint32_t(mask);
#endif
}

void apply_file_access([[maybe_unused]] const QString& path,
                       [[maybe_unused]] const FileAccess& access) {
#ifndef Q_OS_WIN
    // On Windows the file's access comes from the folder it was created in; see
    // install_copies_beside.
    const QByteArray name = QFile::encodeName(path);
    if (access.owner || access.group) {
        const uid_t owner = access.owner ? uid_t(*access.owner) : uid_t(-1);
        const gid_t group = access.group ? gid_t(*access.group) : gid_t(-1);
        // Only an administrator may give a file away; a user may still give it a group of his.
        if (::chown(name.constData(), owner, group) != 0 && access.group) {
            [[maybe_unused]] const int ignored = ::chown(name.constData(), uid_t(-1), group);
        }
    }
    // After the owner: changing the owner clears the set-id bits.
    if (::chmod(name.constData(), mode_t(access.mode)) != 0) {
        throw WorkbookExportError(
            QStringLiteral("Could not set the permissions of %1: %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
    }
#endif
}

void flush_file_to_disk(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        throw_file_error(QStringLiteral("Could not write"), path, file);
    }
    sync_handle(file, path);
}

void flush_folder_to_disk([[maybe_unused]] const QString& folder) {
#ifndef Q_OS_WIN
    // Windows journals the folder entry itself and offers no plain way to flush a folder.
    const int handle = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (handle >= 0) {
        ::fsync(handle);
        ::close(handle);
    }
#endif
}

bool install_copies_beside(bool windows, bool rename_crossed_volumes) {
    return windows || rename_crossed_volumes;
}

void refuse_non_file(const QString& path) {
    std::error_code error;
    const fs::file_status status = fs::status(to_fs_path(path), error);
    if (!error && fs::exists(status) && !fs::is_regular_file(status)) {
        throw WorkbookExportError(QStringLiteral("Could not read %1: it is not a file.")
                                      .arg(QDir::toNativeSeparators(path)));
    }
}

void copy_file_bytes(const QString& source_path, const QString& target_path, bool to_disk) {
    write_over(source_path, target_path, QIODevice::WriteOnly | QIODevice::Truncate, to_disk);
}

void copy_over_destination(const QString& source_path, const QString& target_path) {
    if (!QFileInfo::exists(target_path)) {
        RemoveOnExit half_made{target_path};
        copy_file_bytes(source_path, target_path, true);
        half_made.path.clear();
        return;
    }
    QTemporaryFile kept_file(
        QDir(QDir::tempPath()).filePath(QStringLiteral(".kstn-install.XXXXXXXX.xlsx")));
    kept_file.setAutoRemove(false);
    if (!kept_file.open()) {
        throw WorkbookExportError(QStringLiteral("Could not create a temporary file in %1.")
                                      .arg(QDir::toNativeSeparators(QDir::tempPath())));
    }
    const RemoveOnExit kept{kept_file.fileName()};
    kept_file.close();
    copy_file_bytes(target_path, kept.path);
    try {
        // Not truncated first: until each byte is overwritten the old one is still there.
        write_over(source_path, target_path, QIODevice::ReadWrite, true);
    } catch (...) {
        try {
            write_over(kept.path, target_path, QIODevice::ReadWrite, true);
        } catch (...) {
        }
        throw;
    }
}

}  // namespace kestrune
