// ExifTool's child processes in a process group of their own, and stopping such a group.
#include "extraction/process_group.h"

#include "base/hidden_process.h"

#include <QProcess>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace kestrune {

void prepare_own_group(QProcess& process) {
    apply_hidden_process_settings(process);
#ifdef Q_OS_UNIX
    // Runs in the child before ExifTool is loaded. The new session makes the group number equal
    // the process number, which stop_process_group relies on.
    process.setChildProcessModifier([] { ::setsid(); });
#endif
}

void stop_process_group(QProcess& process, int kill_after_ms) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
#ifdef Q_OS_UNIX
    const auto group = static_cast<pid_t>(process.processId());
    // A group of 0 would signal our own group, hence the check.
    if (group <= 0 || ::kill(-group, SIGTERM) != 0) {
        process.terminate();
    }
    // The process is the timer's context, so destroying it drops the pending kill.
    QTimer::singleShot(kill_after_ms, &process, [process = &process, group] {
        if (process->state() != QProcess::NotRunning && group > 0) {
            ::kill(-group, SIGKILL);
        }
    });
#else
    Q_UNUSED(kill_after_ms);
    process.kill();
#endif
}

}  // namespace kestrune
