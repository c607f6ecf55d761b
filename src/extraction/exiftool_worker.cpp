// Runs one ExifTool command away from the interface thread, with progress and cancellation.
#include "extraction/exiftool_worker.h"

#include "extraction/exiftool_command.h"
#include "extraction/parallel_extraction.h"
#include "extraction/process_group.h"

#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <exception>

namespace kestrune {

namespace {

// How long a stopped ExifTool may take to end before its group is killed outright.
constexpr int KILL_AFTER_TERMINATE_MS = 5000;

// Splits complete lines off the front of `pending`; the unfinished rest stays there.
template <typename LineHandler>
void take_complete_lines(QByteArray& pending, LineHandler&& handle_line) {
    qsizetype start = 0;
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
        handle_line(QByteArrayView(pending).sliced(start, end - start + 1));
        start = end + 1;
    }
    pending.remove(0, start);
}

}  // namespace

ExifToolWorker::ExifToolWorker(QStringList command, std::optional<QString> date_format_str,
                               bool parse_csv, QObject* parent)
    : QObject(parent), _command(std::move(command)), _date_format_str(std::move(date_format_str)),
      _parse_csv(parse_csv) {}

ExifToolWorker::~ExifToolWorker() = default;

void ExifToolWorker::cancel() {
    _cancelled.store(true);
    // The child belongs to the worker's thread; the call reaches it there, through the
    // run's own event loop, within moments.
    QMetaObject::invokeMethod(this, &ExifToolWorker::_terminate_process, Qt::QueuedConnection);
}

void ExifToolWorker::_terminate_process() {
    if (_parallel != nullptr) {
        _parallel->terminate();
    }
    if (_process != nullptr) {
        stop_process_group(*_process, KILL_AFTER_TERMINATE_MS);
    }
}

int ExifToolWorker::_parts_to_run() const {
    if (!_parse_csv) {
        return 1;  // writing is one ExifTool run over one list
    }
    if (_process_count > 0) {
        return is_splittable_extraction(_command) ? _process_count : 1;
    }
    return automatic_process_count(_command, QThread::idealThreadCount());
}

void ExifToolWorker::run() {
    if (_cancelled.load() || _command.isEmpty()) {
        if (_cancelled.load()) {
            emit finished(ExifToolRunResult::cancelled_run());
        } else {
            emit failed(QStringLiteral("No ExifTool command to run."));
        }
        return;
    }
    const int parts = _parts_to_run();
    if (parts > 1) {
        _run_parallel(parts);
    } else {
        _run_single();
    }
}

void ExifToolWorker::_run_parallel(int parts) {
    ParallelExtraction extraction(_command, parts, _date_format_str);
    _parallel = &extraction;
    ParallelExtraction::Outcome outcome = extraction.run(
        [this](int percent) {
            _percent_floor = std::max(_percent_floor, percent);
            emit progress(percent);
        },
        _cancelled);
    _parallel = nullptr;
    if (_cancelled.load()) {
        emit finished(ExifToolRunResult::cancelled_run());
        return;
    }
    if (outcome.failure) {
        emit failed(*outcome.failure);
        return;
    }
    if (!parts_are_complete(outcome.parts)) {
        // ExifTool did not share the files out as asked (another version, a path it could
        // not evaluate): one run over everything is slower but misses nothing.
        _run_single();
        return;
    }
    try {
        MergedExtraction merged = merge_extraction_parts(outcome.parts);
        outcome.parts.clear();
        ExifToolRunResult result;
        result.form = ExifToolRunResult::Form::parsed;
        result.cancelled = false;
        result.returncode = merged.result.returncode;
        result.permission = merged.result.permission;
        result.stderr_text = std::move(merged.stderr_text);
        result.data = std::move(merged.result.data);
        result.error_files = std::move(merged.result.error_files);
        emit finished(result);
    } catch (const std::exception& error) {
        emit failed(QString::fromLocal8Bit(error.what()));
    }
}

void ExifToolWorker::_run_single() {
    QProcess process;
    prepare_own_group(process);

    QByteArray stdout_bytes;
    QByteArray stdout_pending;
    QByteArray stderr_bytes;
    QByteArray stderr_pending;
    QString start_error;
    QEventLoop loop;

    const auto report_progress = [this](QByteArrayView line) {
        const auto percent = parse_exiftool_progress(QString::fromUtf8(line));
        if (percent && !_cancelled.load()) {
            // After a parallel attempt the bar does not fall back while this run catches up.
            emit progress(std::max(*percent, _percent_floor));
        }
    };
    const auto read_stdout = [&] {
        const QByteArray chunk = process.readAllStandardOutput();
        stdout_bytes += chunk;
        if (!_parse_csv) {
            // When ExifTool writes, its progress lines go to standard output.
            stdout_pending += chunk;
            take_complete_lines(stdout_pending, report_progress);
        }
    };
    const auto read_stderr = [&] {
        const QByteArray chunk = process.readAllStandardError();
        stderr_bytes += chunk;
        stderr_pending += chunk;
        take_complete_lines(stderr_pending, report_progress);
    };

    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, read_stdout);
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, read_stderr);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            start_error = process.errorString();
            loop.quit();
        }
    });

    _process = &process;
    process.start(_command.first(), _command.mid(1));
    if (_cancelled.load()) {
        _terminate_process();
    }
    if (process.state() != QProcess::NotRunning && start_error.isEmpty()) {
        loop.exec();
    }
    // A run that has quit its loop may still have the last bytes waiting.
    if (start_error.isEmpty()) {
        read_stdout();
        read_stderr();
    }
    _process = nullptr;

    if (_cancelled.load()) {
        emit finished(ExifToolRunResult::cancelled_run());
        return;
    }
    if (!start_error.isEmpty()) {
        emit failed(start_error);
        return;
    }
    if (!stderr_pending.isEmpty()) {
        report_progress(stderr_pending);
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        // Stopped from outside (killed, crashed): whatever it printed is incomplete, and a
        // partial list must not pass for the whole folder.
        emit failed(
            QStringLiteral("ExifTool stopped unexpectedly (signal %1).").arg(process.exitCode()));
        return;
    }

    try {
        ExifToolRunResult result;
        result.cancelled = false;
        result.returncode = process.exitCode();
        result.stderr_text = QString::fromUtf8(stderr_bytes);
        if (!_parse_csv) {
            result.form = ExifToolRunResult::Form::unparsed;
            result.output = std::move(stdout_bytes);
            result.permission = is_permission_failure(result.returncode, result.stderr_text);
            emit finished(result);
            return;
        }
        // Only one copy of a large output is kept at a time.
        QString output = exiftool_text(stdout_bytes);
        stdout_bytes = QByteArray();
        ExifToolParseResult parsed = parse_exiftool_csv_result(output, result.stderr_text,
                                                               result.returncode, _date_format_str);
        result.form = ExifToolRunResult::Form::parsed;
        result.permission = parsed.permission;
        result.data = std::move(parsed.data);
        result.error_files = std::move(parsed.error_files);
        emit finished(result);
    } catch (const std::exception& error) {
        emit failed(QString::fromLocal8Bit(error.what()));
    }
}

}  // namespace kestrune
