// Putting a finished file in the user's place: the user's link, mode and owner respected, the
// data on disk before the rename, and a copy that never leaves a half-written workbook.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace kestrune {

// The access a file carries with it: permission bits and, where the process may, owner and
// group (Unix). Absent fields are left as they are.
struct FileAccess {
    std::uint32_t mode = 0;
    std::optional<std::uint32_t> owner;
    std::optional<std::uint32_t> group;
};

// True when the permission bits give nobody the right to write. On Windows the library reports
// the read-only attribute as bits without write permission. Judged by the bits alone, so an
// administrator who could write anyway is refused too.
bool is_read_only_mode(std::uint32_t mode);

// The file a path finally names when it is a symbolic link (each hop resolved against the
// link's folder), else the path itself; absolute.
QString resolve_link_target(const QString& path);

// The access of an existing regular file; absent when there is none at `path`.
std::optional<FileAccess> read_file_access(const QString& path);
// The mode that the process's umask gives a newly created file.
std::uint32_t new_file_mode();
// Gives `path` the access of `access`; a refused change of owner or group is ignored, a refused
// change of mode is an error.
void apply_file_access(const QString& path, const FileAccess& access);

// Writes the file's data, then the folder's entry, through to the disk. A file system that
// cannot flush a folder is not an error.
void flush_file_to_disk(const QString& path);
void flush_folder_to_disk(const QString& folder);

// Whether the install must copy the finished file into a new file beside the destination and
// rename that, rather than rename the staged file itself: across volumes no rename is possible,
// and on Windows a moved file keeps the access of the temporary folder it was created in,
// while a file created beside the destination inherits the access of the user's folder.
bool install_copies_beside(bool windows, bool rename_crossed_volumes);

// Throws WorkbookExportError for a path that exists but is no regular file: reading a FIFO
// waits for a writer that may never come, so a front that waits for its copy (the terminal)
// asks first. The window copies on a thread it may give up, and keeps going either way.
void refuse_non_file(const QString& path);

// Copies `source`'s bytes into `target` (truncated), content only, and with `to_disk` through
// to the disk before it returns; throws DiskFullError when the disk of `target` is full,
// WorkbookExportError for any other failure.
void copy_file_bytes(const QString& source_path, const QString& target_path, bool to_disk = false);

// The last resort when no new file can be made beside the destination: writes `source`'s bytes
// over `target` in place. A copy of the old bytes is kept in the temporary folder first, and a
// failure writes them back, so the destination ends as either its old or the complete new
// content; the error is then passed on.
void copy_over_destination(const QString& source_path, const QString& target_path);

}  // namespace kestrune
