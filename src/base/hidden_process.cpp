// Child processes that never open a console window on Windows.
#include "base/hidden_process.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kestrune {

// Applies the creation settings that keep a child process from opening a console window, chosen
// for the platform the program was built for. They must be applied before the process is started.
HiddenProcessSettings windows_hidden_process_kwargs() {
    return hidden_process_settings(host_platform());
}

void apply_hidden_process_settings(QProcess& process) {
    apply_process_settings(process, windows_hidden_process_kwargs());
}

void apply_process_settings(QProcess& process, const HiddenProcessSettings& settings) {
#ifdef Q_OS_WIN
    if (settings.empty()) {
        return;
    }
    // The lambda runs only when the process starts, so it holds its own copy of the settings.
    // Or-ing keeps the flags Qt has already set.
    process.setCreateProcessArgumentsModifier(
        [settings](QProcess::CreateProcessArguments* arguments) {
            arguments->flags |= settings.creation_flags;
            arguments->startupInfo->dwFlags |= settings.startup_flags;
            arguments->startupInfo->wShowWindow = settings.show_window;
        });
#else
    Q_UNUSED(process);
    Q_UNUSED(settings);
#endif
}

}  // namespace kestrune
