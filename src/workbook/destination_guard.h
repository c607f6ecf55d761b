// What stops an install over a user's workbook: a change on disk since the run copied it, or a
// workbook the user made read-only.
#pragma once

#include "workbook/workbook_errors.h"

#include <QString>
#include <cstdint>

namespace kestrune {

// Size and modification time of a file as seen at one moment; `exists` false when there
// was no file to see.
struct DestinationSnapshot {
    bool exists = false;
    std::uintmax_t size = 0;
    // Nanoseconds since the file clock's epoch, so that two saves within one second differ.
    std::int64_t modified = 0;

    friend bool operator==(const DestinationSnapshot&, const DestinationSnapshot&) = default;
};

// A user's workbook and how it looked when a run copied it.
struct WatchedWorkbook {
    QString path;
    DestinationSnapshot seen;
};

// Looks at the file once. Take it just before the workbook is copied for a run, so that a
// change made while the copy is under way also counts.
DestinationSnapshot take_destination_snapshot(const QString& path);
// True when the file still has the size and modification time of `seen`.
bool destination_unchanged(const DestinationSnapshot& seen, const QString& path);
// replace_destination, unless the destination changed since `seen`: then nothing is moved,
// the staged file stays where it is, and DestinationChangedError is raised.
void replace_destination_if_unchanged(const QString& staging_path, const QString& target_path,
                                      const DestinationSnapshot& seen);

}  // namespace kestrune
