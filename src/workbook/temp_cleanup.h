// Removing the temporary files that a killed or crashed run of ours left behind.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <future>

namespace kestrune {

// A temporary file of ours older than this no longer belongs to a run that goes on.
inline constexpr qint64 STALE_TEMP_AGE_SECONDS = 24 * 60 * 60;

// True for the names the save pipeline gives its temporary files: staging files, copies of a
// user's workbook, and the copies an install makes beside a workbook.
bool is_our_temp_name(const QString& file_name);
// True when a process holds the file open. Linux looks through /proc; elsewhere the system
// cannot tell cheaply and the answer is false (Windows refuses to remove an open file anyway).
bool file_in_use(const QString& path);

// Removes from `folder` our temporary files last modified more than a day before `now` that no
// process holds open; with `install_copies_only` just the copies an install leaves beside a
// workbook, since a user's folder holds nothing else of ours. Returns the removed paths.
QStringList
remove_stale_temp_files(const QString& folder, const QDateTime& now,
                        bool install_copies_only = false,
                        const std::function<bool(const QString&)>& in_use = file_in_use);

// At start-up, on a thread of its own so that a slow folder never holds up the window: the
// temporary folder, and the folder of the last saved workbook for the copies beside it. Keep
// the future until the program ends; it waits for the thread.
std::future<void> remove_stale_temp_files_in_background(const QString& last_workbook_folder);

}  // namespace kestrune
