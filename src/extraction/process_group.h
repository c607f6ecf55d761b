// ExifTool's child processes in a process group of their own, and stopping such a group.
#pragma once

class QProcess;

namespace kestrune {

// Before start: hidden-window settings, and on Unix a new session, so that stopping ExifTool
// also stops anything it started.
void prepare_own_group(QProcess& process);

// SIGTERM to the whole group (the process alone where there are no groups), and SIGKILL if
// it still runs after `kill_after_ms`. Nothing when the process does not run.
void stop_process_group(QProcess& process, int kill_after_ms);

}  // namespace kestrune
