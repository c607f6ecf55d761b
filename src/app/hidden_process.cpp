// Child processes that never open a console window on Windows.
#include "app/hidden_process.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kestrune {

// Gathers the Windows start-up values in one struct and merges them into a QProcess's launch
// arguments; elsewhere the values stay zero and the process is left as it was.
HiddenProcessSettings windows_hidden_process_kwargs() {
#ifdef Q_OS_WIN
    return {CREATE_NO_WINDOW, STARTF_USESHOWWINDOW, SW_HIDE};
#else
    return {};
#endif
}

void apply_hidden_process_settings(QProcess& process) {
#ifdef Q_OS_WIN
    const HiddenProcessSettings settings = windows_hidden_process_kwargs();
    process.setCreateProcessArgumentsModifier(
        [settings](QProcess::CreateProcessArguments* arguments) {
            // OR-ing keeps the flags QProcess has set itself. Windows reads wShowWindow only when
            // STARTF_USESHOWWINDOW is set.
            arguments->flags |= settings.creation_flags;
            arguments->startupInfo->dwFlags |= settings.startup_flags;
            arguments->startupInfo->wShowWindow = settings.show_window;
        });
#else
    Q_UNUSED(process);
#endif
}

}  // namespace kestrune
