// The pieces every kestrune-cli command runs on: Ctrl+C turned into a cancel, temporary
// files that delete themselves, blocking work kept off the event loop, and ExifTool runs.
#include "cli/cli_session.h"

#include "base/background_call.h"
#include "cli/cli_arguments.h"
#include "extraction/exiftool_command.h"
#include "translations/translations.h"

#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <atomic>
#include <csignal>
#include <exception>

namespace kestrune::cli {

namespace {

// How often the event loop looks at the flag the signal handler sets.
constexpr int INTERRUPT_POLL_MS = 50;

std::atomic<bool> interrupt_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_interrupt_signal(int signal_number) {
    interrupt_flag.store(true);
    // The next one ends the process the usual way, for a user who will not wait.
    std::signal(signal_number, SIG_DFL);
}

}  // namespace

InterruptWatcher::InterruptWatcher(QObject* parent) : QObject(parent) {
    interrupt_flag.store(false);
    std::signal(SIGINT, on_interrupt_signal);
    std::signal(SIGTERM, on_interrupt_signal);
    _timer.setInterval(INTERRUPT_POLL_MS);
    connect(&_timer, &QTimer::timeout, this, &InterruptWatcher::_poll);
    _timer.start();
}

InterruptWatcher::~InterruptWatcher() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

bool InterruptWatcher::requested() const {
    return interrupt_flag.load();
}

void InterruptWatcher::_poll() {
    if (!_reported && interrupt_flag.load()) {
        _reported = true;
        _timer.stop();
        emit interrupted();
    }
}

TemporaryFile::~TemporaryFile() {
    reset();
}

void TemporaryFile::reset(const QString& path) {
    if (!_path.isEmpty()) {
        QFile::remove(_path);
    }
    _path = path;
}

void run_in_background(const std::function<void()>& work) {
    QEventLoop loop;
    // Joined, not left to run: its thread-local state (the zip library's random source) is
    // gone when the join returns, not some time after.
    BackgroundCall call(work, [&loop] {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    call.join();
}

ExifToolOutcome run_exiftool(const QStringList& command, const std::optional<QString>& date_pattern,
                             bool parse_csv, InterruptWatcher& interrupt, Console& console,
                             int jobs) {
    ExifToolOutcome outcome;
    bool ended = false;
    QThread thread;
    auto* worker = new ExifToolWorker(command, date_pattern, parse_csv);
    worker->set_process_count(jobs);
    worker->moveToThread(&thread);

    QEventLoop loop;
    QObject::connect(&thread, &QThread::started, worker, &ExifToolWorker::run);
    QObject::connect(worker, &ExifToolWorker::progress, &loop, [&console](int percent) {
        const QString label =
            kestrune::tr(QStringLiteral("processing_progress"),
                         {{QStringLiteral("percent"), format_progress_percent(percent)}});
        console.progress(percent, label);
    });
    QObject::connect(worker, &ExifToolWorker::finished, &loop,
                     [&](const ExifToolRunResult& result) {
                         outcome.result = result;
                         ended = true;
                         loop.quit();
                     });
    QObject::connect(worker, &ExifToolWorker::failed, &loop, [&](const QString& message) {
        outcome.failure = message;
        ended = true;
        loop.quit();
    });
    QObject::connect(&interrupt, &InterruptWatcher::interrupted, &loop,
                     [worker] { worker->cancel(); });
    if (interrupt.requested()) {
        worker->cancel();
    }

    thread.start();
    if (!ended) {
        loop.exec();
    }
    thread.quit();
    thread.wait();
    delete worker;
    console.end_progress();
    return outcome;
}

void stop_if_interrupted(const InterruptWatcher& interrupt) {
    if (interrupt.requested()) {
        throw CommandStop{EXIT_CANCELLED, QString()};
    }
}

}  // namespace kestrune::cli
