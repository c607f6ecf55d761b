// The kinds of save failure that the window and the terminal tell apart, and their texts.
#pragma once

#include <QString>
#include <exception>

namespace kestrune {

// Which save failures the window tells apart.
enum class SaveFailureKind {
    other,
    no_common_columns,
    settings_sheet_conflict,
    destination_changed,
    read_only,
    disk_full,
    damaged_workbook,
    sheet_full,
};

// A save failure as the fronts tell it apart: its kind, and the text it reports. For a kind
// about one file or folder (read-only, disk full, damaged, changed on disk) the text is that
// path; for a full sheet the room left and the number of new rows ("6 10"); otherwise it is
// the failure's own message.
struct SaveFailure {
    SaveFailureKind kind = SaveFailureKind::other;
    QString text;
};
// `workbook_path`: the user's workbook that a refused file may be a temporary copy of.
SaveFailure describe_save_failure(const std::exception_ptr& failure,
                                  const QString& workbook_path = QString());

// The message of a save failure in the user's language, as the window's box and the
// terminal show it.
QString save_failure_message(const SaveFailure& failure);

}  // namespace kestrune
