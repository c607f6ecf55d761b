// What stops an install over a user's workbook: a change on disk since the run copied it, or a
// workbook the user made read-only.
#include "workbook/destination_guard.h"

#include "base/native_path.h"
#include "workbook/excel_workbook.h"

#include <QFile>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace kestrune {

namespace fs = std::filesystem;

// The fields are filled in only after all three queries have succeeded, so a missing file, a
// folder or a failed query gives the same default value: `exists` false, size 0, modified 0.
DestinationSnapshot take_destination_snapshot(const QString& path) {
    DestinationSnapshot snapshot;
    const fs::path file = to_fs_path(path);
    std::error_code error;
    // fs::status follows symbolic links, so a link to a workbook counts as a regular file and is
    // measured by its target.
    const fs::file_status status = fs::status(file, error);
    if (error || !fs::is_regular_file(status)) {
        return snapshot;
    }
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) {
        return snapshot;
    }
    const fs::file_time_type modified = fs::last_write_time(file, error);
    if (error) {
        return snapshot;
    }
    snapshot.exists = true;
    snapshot.size = size;
    snapshot.modified =
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return snapshot;
}

// Two default snapshots compare equal: a destination that was absent then and is absent now counts
// as unchanged, while one that appeared or vanished since differs in `exists`.
bool destination_unchanged(const DestinationSnapshot& seen, const QString& path) {
    return take_destination_snapshot(path) == seen;
}

void replace_destination_if_unchanged(const QString& staging_path, const QString& target_path,
                                      const DestinationSnapshot& seen) {
    if (!destination_unchanged(seen, target_path)) {
        throw DestinationChangedError(target_path);
    }
    replace_destination(staging_path, target_path);
}

}  // namespace kestrune
