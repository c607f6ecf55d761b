// Child processes that never open a console window on Windows.
#pragma once

class QProcess;

namespace kestrune {

struct HiddenProcessSettings {
    unsigned long creation_flags = 0;
    unsigned long startup_flags = 0;
    unsigned short show_window = 0;
    bool empty() const { return creation_flags == 0 && startup_flags == 0; }
};

// On Windows: CREATE_NO_WINDOW, and STARTF_USESHOWWINDOW with SW_HIDE. Elsewhere: nothing.
HiddenProcessSettings windows_hidden_process_kwargs();
// Gives the process the settings above before it starts.
void apply_hidden_process_settings(QProcess& process);

}  // namespace kestrune
