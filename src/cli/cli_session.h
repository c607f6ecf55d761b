// The pieces every kestrune-cli command runs on: Ctrl+C turned into a cancel, temporary
// files that delete themselves, blocking work kept off the event loop, and ExifTool runs.
#pragma once

#include "cli/cli_console.h"
#include "extraction/exiftool_worker.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

namespace kestrune::cli {

// Ctrl+C (SIGINT) and SIGTERM. The handler only sets a flag; a timer on the event loop turns
// it into `interrupted`, once. A second Ctrl+C ends the process at once, as usual.
class InterruptWatcher : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // True once a request arrived, also before the event loop has seen it.
    bool requested() const;

signals:
    void interrupted();

private:
    void _poll();

    QTimer _timer;
    bool _reported = false;
};

// A temporary file owned by one command: deleted when it goes out of scope, on every path.
class TemporaryFile {
public:
    TemporaryFile() = default;
    explicit TemporaryFile(QString path) : _path(std::move(path)) {}
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const QString& path() const { return _path; }
    // Deletes the file held so far and holds `path` instead.
    void reset(const QString& path = QString());
    // Gives the file up without deleting it (it was moved into place).
    void release() { _path.clear(); }

private:
    QString _path;
};

// Ends a command: the exit code, and the message printed as an error (none when empty).
struct CommandStop {
    int exit_code;
    QString message;
};

// Runs `work` on a thread of its own while the event loop turns, so a Ctrl+C is seen and
// reported at once; passes on whatever `work` throws. The work itself is never broken off.
void run_in_background(const std::function<void()>& work);

// How one ExifTool run ended: its result record, or the worker's failure message.
struct ExifToolOutcome {
    ExifToolRunResult result;
    std::optional<QString> failure;
};

// Runs one ExifTool command through ExifToolWorker on a thread of its own, as the window does:
// progress goes to the console's bar, and an interrupt cancels the worker, which stops
// ExifTool's whole process group. `jobs` is the worker's process count (0: it decides).
ExifToolOutcome run_exiftool(const QStringList& command, const std::optional<QString>& date_pattern,
                             bool parse_csv, InterruptWatcher& interrupt, Console& console,
                             int jobs = 0);

// Stops the command with EXIT_CANCELLED when an interrupt has been requested.
void stop_if_interrupted(const InterruptWatcher& interrupt);

}  // namespace kestrune::cli
