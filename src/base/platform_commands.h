// What differs between Windows, macOS and the other systems in starting child processes,
// showing a file in the file manager and taking a path apart, as functions of the platform, so
// that the Windows behaviour is built and tested on every machine.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace kestrune {

enum class Platform { windows, macos, other };

// The platform this program was built for.
Platform host_platform();

// Windows' process-creation values, as its process API defines them.
inline constexpr unsigned long WINDOWS_CREATE_NO_WINDOW = 0x08000000UL;
inline constexpr unsigned long WINDOWS_CREATE_NEW_PROCESS_GROUP = 0x00000200UL;
inline constexpr unsigned long WINDOWS_STARTF_USESHOWWINDOW = 0x00000001UL;
inline constexpr unsigned short WINDOWS_SW_HIDE = 0;

struct HiddenProcessSettings {
    unsigned long creation_flags = 0;
    unsigned long startup_flags = 0;
    unsigned short show_window = 0;
    bool empty() const { return creation_flags == 0 && startup_flags == 0; }
};

// A child process that must not open a console window: on Windows CREATE_NO_WINDOW, and
// STARTF_USESHOWWINDOW with SW_HIDE; nothing elsewhere.
HiddenProcessSettings hidden_process_settings(Platform platform);

struct ProgramCall {
    QString program;
    QStringList arguments;
    // Creation settings beyond the defaults (Windows only).
    HiddenProcessSettings settings;
};

// Shows an absolute file path selected in its folder: Explorer's "/select," with the path in
// Windows' own spelling, hidden and in a process group of its own; Finder's "open -R"; the
// freedesktop file-manager interface over D-Bus elsewhere.
ProgramCall reveal_command(Platform platform, const QString& absolute_path);

// Where the last component of a path begins: after the last "/", and on Windows also after the
// last "\" or the colon of a drive ("C:book.xlsx").
qsizetype file_name_start(Platform platform, QStringView path);

// Excel marks an open workbook with "~$" + its file name in the same folder.
QString excel_lock_sidecar(Platform platform, const QString& path);

}  // namespace kestrune
