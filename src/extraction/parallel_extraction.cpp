// Runs the parts of one extraction as ExifTool processes side by side and reads each part's
// output as soon as its process ends.
#include "extraction/parallel_extraction.h"

#include "extraction/exiftool_command.h"
#include "extraction/process_group.h"

#include <QEventLoop>
#include <QProcess>
#include <algorithm>
#include <exception>

namespace kestrune {

namespace {

// How long a stopped ExifTool may take to end before its group is killed outright.
constexpr int KILL_AFTER_TERMINATE_MS = 5000;

// What a process has printed so far.
struct Streams {
    // Kept as raw bytes until the process has ended, because a chunk from the pipe may stop in the
    // middle of a multi-byte character.
    QByteArray out;
    QByteArray err;
    qsizetype err_scanned = 0;  // standard error up to here has been looked at for progress
    // Set by the first end signal, so that `running` drops once per process.
    bool ended = false;
};

}  // namespace

// A count of zero or less becomes one process, so a run has at least one part.
ParallelExtraction::ParallelExtraction(QStringList command, int parts,
                                       std::optional<QString> date_format_str)
    : _command(std::move(command)), _parts(std::max(parts, 1)),
      _date_format_str(std::move(date_format_str)) {}

// All groups are told to stop before the first wait, so they wind down at the same time. Processes
// that have already ended cost no waiting.
ParallelExtraction::~ParallelExtraction() {
    terminate();
    for (const auto& process : _processes) {
        process->waitForFinished(KILL_AFTER_TERMINATE_MS);
    }
}

// The flag is never reset: from here on end_part drops the output of parts that end. Calling it
// again is harmless, as processes that have ended are skipped.
void ParallelExtraction::terminate() {
    _terminated = true;
    for (const auto& process : _processes) {
        stop_process_group(*process, KILL_AFTER_TERMINATE_MS);
    }
}

// Each part writes to its own slot, so the order in which processes end does not matter. After a
// failure or a cancel some slots stay default-made, so look at both before using `parts`. Use one
// object for one run: `_processes` only grows, and end_part looks processes up by part number.
ParallelExtraction::Outcome ParallelExtraction::run(const std::function<void(int)>& progress,
                                                    const std::atomic<bool>& cancelled) {
    Outcome outcome;
    outcome.parts.resize(static_cast<size_t>(_parts));
    std::vector<Streams> streams(static_cast<size_t>(_parts));
    QEventLoop loop;
    int running = 0;
    qint64 files_started = 0;

    // Keeps the first message and stops the other processes, since their parts alone are no use.
    const auto fail = [&](const QString& message) {
        if (!outcome.failure) {
            outcome.failure = message;
        }
        terminate();
    };
    // Takes whole lines only. If a chunk ends in "[3/2" and the next begins with "00]", nothing is
    // parsed until the newline arrives, and the line then reads 3/200. The bytes stay in `err`
    // because end_part needs the full text.
    const auto count_progress = [&](Streams& stream) {
        for (qsizetype end = stream.err.indexOf('\n', stream.err_scanned); end >= 0;
             end = stream.err.indexOf('\n', stream.err_scanned)) {
            const QString line =
                QString::fromUtf8(
                    QByteArrayView(stream.err).sliced(stream.err_scanned, end - stream.err_scanned))
                    .trimmed();
            stream.err_scanned = end + 1;
            const std::optional<FileProgress> file = file_progress(line);
            if (file && file->total > 0 && !cancelled.load()) {
                ++files_started;
                // Counts lines over all processes instead of using a line's own position, as the
                // parts advance at different speeds: 50 files started of 200 give 25.
                progress(
                    static_cast<int>(std::min<qint64>(files_started * 100 / file->total, 100)));
            }
        }
    };
    const auto end_part = [&](size_t index) {
        QProcess& process = *_processes[index];
        Streams& stream = streams[index];
        if (stream.ended) {
            return;
        }
        stream.ended = true;
        --running;
        stream.out += process.readAllStandardOutput();
        stream.err += process.readAllStandardError();
        // Asked first, because a process that never started does not count as crashed and would
        // otherwise be read as an empty result.
        if (process.error() == QProcess::FailedToStart) {
            fail(process.errorString());
        } else if (!_terminated && !cancelled.load()) {
            if (process.exitStatus() == QProcess::CrashExit) {
                // Whatever it printed is incomplete, and a partial list must not pass for the
                // whole folder.
                fail(QStringLiteral("ExifTool stopped unexpectedly (signal %1).")
                         .arg(process.exitCode()));
            } else {
                // An exception must not escape from a slot into Qt's event loop, so it becomes the
                // failure text.
                try {
                    // Only one copy of a part's output is kept at a time.
                    const QString out = exiftool_text(std::exchange(stream.out, {}));
                    const QString err = QString::fromUtf8(std::exchange(stream.err, {}));
                    outcome.parts[index] =
                        read_extraction_part(out, err, process.exitCode(), _date_format_str);
                } catch (const std::exception& error) {
                    fail(QString::fromLocal8Bit(error.what()));
                }
            }
        }
        if (running == 0) {
            loop.quit();
        }
    };

    for (int part = 0; part < _parts; ++part) {
        const auto index = static_cast<size_t>(part);
        auto process = std::make_unique<QProcess>();
        prepare_own_group(*process);
        QProcess* raw = process.get();
        QObject::connect(raw, &QProcess::readyReadStandardOutput, &loop, [&streams, raw, index] {
            streams[index].out += raw->readAllStandardOutput();
        });
        QObject::connect(raw, &QProcess::readyReadStandardError, &loop, [&, raw, index] {
            streams[index].err += raw->readAllStandardError();
            count_progress(streams[index]);
        });
        QObject::connect(raw, &QProcess::finished, &loop, [&end_part, index] { end_part(index); });
        QObject::connect(raw, &QProcess::errorOccurred, &loop,
                         [&end_part, index](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart) {
                                 end_part(index);
                             }
                         });
        // Must come before start(), which may report a failed start before it returns; end_part
        // then already needs the entry and the raised count.
        _processes.push_back(std::move(process));
        ++running;
        const QStringList command = part_command(_command, part, _parts);
        raw->start(command.first(), command.mid(1));
        if (outcome.failure || cancelled.load()) {
            break;
        }
    }
    if (cancelled.load() || _terminated) {
        terminate();
    }
    // If every part ended during the loop above, quit() came before exec() and had no effect, so
    // exec() would never return.
    if (running > 0) {
        loop.exec();
    }
    // The connections capture this frame; nothing may reach it once the run returns.
    for (const auto& process : _processes) {
        QObject::disconnect(process.get(), nullptr, &loop, nullptr);
    }
    return outcome;
}

}  // namespace kestrune
