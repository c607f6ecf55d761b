// Child processes that never open a console window on Windows.
#pragma once

#include "base/platform_commands.h"

class QProcess;

namespace kestrune {

// On Windows: CREATE_NO_WINDOW, and STARTF_USESHOWWINDOW with SW_HIDE. Elsewhere: nothing.
HiddenProcessSettings windows_hidden_process_kwargs();
// Gives the process the settings above before it starts.
void apply_hidden_process_settings(QProcess& process);
// Gives the process the given creation settings before it starts (Windows only).
void apply_process_settings(QProcess& process, const HiddenProcessSettings& settings);

}  // namespace kestrune
