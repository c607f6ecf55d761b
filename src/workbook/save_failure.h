// The kinds of save failure that the window and the terminal tell apart.
#pragma once

namespace kestrune {

// Which save failures the window tells apart.
enum class SaveFailureKind {
    other,
    no_common_columns,
    settings_sheet_conflict,
    destination_changed,
    read_only,
    disk_full,
    damaged_workbook
};

}  // namespace kestrune
