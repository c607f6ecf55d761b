// The background ExifTool run: progress, cancellation, failures and exactly one result per run.
#include "extraction/exiftool_worker.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <memory>

using namespace kestrune;

namespace {

// A worker on its own thread, wired the way the window wires it.
struct WorkerRun {
    // Declared first and therefore destroyed last, after the spies. The destructor has stopped it
    // by then.
    QThread thread;
    // Not owned here: the worker is deleted once the thread finishes. As both end signals quit the
    // thread, this pointer must not be used after wait_for_end(); the spies keep their records and
    // can still be read.
    ExifToolWorker* worker;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> failed;
    std::unique_ptr<QSignalSpy> progress;

    // The date pattern is the same for all runs. With parse_csv off, the worker hands back the
    // error text instead of a table. Nothing runs until the test starts the thread, which leaves
    // room to cancel first.
    explicit WorkerRun(QStringList command, bool parse_csv = true)
        : worker(new ExifToolWorker(std::move(command), QString("%Y-%m-%d %H:%M:%S"), parse_csv)) {
        // The move comes before the connections are used, so that run() executes on the new thread
        // and the test's own event loop stays free.
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &ExifToolWorker::run);
        QObject::connect(worker, &ExifToolWorker::finished, &thread, &QThread::quit);
        QObject::connect(worker, &ExifToolWorker::failed, &thread, &QThread::quit);
        // Deferred deletion still takes place when a thread finishes, so the worker goes away
        // although its event loop has already ended.
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        // The spies are attached before the thread can start, so even the earliest signal is
        // recorded.
        finished = std::make_unique<QSignalSpy>(worker, &ExifToolWorker::finished);
        failed = std::make_unique<QSignalSpy>(worker, &ExifToolWorker::failed);
        progress = std::make_unique<QSignalSpy>(worker, &ExifToolWorker::progress);
    }
    // Destroying a QThread that is still running aborts the program, so the thread is stopped and
    // joined first. The wait has no limit: if run() is still busy, this blocks until it returns.
    // For a thread that was not started both calls do nothing.
    ~WorkerRun() {
        thread.quit();
        thread.wait();
    }
    // Returns true only if the run ended in time with a single end signal. A timeout gives false,
    // and so does a second signal that arrives during the short wait after the first.
    bool wait_for_end(int timeout_ms = 20000) {
        QElapsedTimer clock;
        clock.start();
        // Polls in steps of 20 ms and keeps handling the test thread's events meanwhile.
        while (finished->isEmpty() && failed->isEmpty() && clock.elapsed() < timeout_ms) {
            QTest::qWait(20);
        }
        const bool ended = !finished->isEmpty() || !failed->isEmpty();
        // Exactly one of the two, and nothing after it.
        QTest::qWait(50);
        return ended && finished->size() + failed->size() == 1;
    }
    // Needs a recorded finished signal, since first() on an empty list is invalid. Call it after
    // wait_for_end() in a test where the run is expected to finish and not to fail.
    ExifToolRunResult result() const {
        return finished->first().first().value<ExifToolRunResult>();
    }
    QList<int> percents() const {
        QList<int> values;
        // Each entry of the spy is the argument list of one emission, and the percentage is its
        // first argument.
        for (const QList<QVariant>& arguments : *progress) {
            values << arguments.first().toInt();
        }
        return values;
    }
};

// Signal 0 delivers nothing and only checks that the process can be signalled. A killed process
// still counts as alive until its parent has reaped it, so a check for its end has to be retried.
bool process_alive(qint64 pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace

class TestExifToolWorker : public QObject {
    Q_OBJECT

private slots:
    void init();
    void parsed_run_reports_progress_and_table();
    void cancel_before_start_runs_nothing();
    void cancel_during_run_stops_the_whole_group();
    void stderr_left_open_after_exit_does_not_hold_the_result();
    void unparsed_run_hands_back_stderr_and_reads_progress_from_both_streams();
    void killed_from_outside_is_a_failure();
    void missing_or_unstartable_program_fails_data();
    void missing_or_unstartable_program_fails();
    void undecodable_output_is_read_as_windows_1252();

private:
    std::unique_ptr<QTemporaryDir> _dir;
};

// Runs before each test and each data row. Assigning the new directory deletes the previous one,
// so fixed names such as "fake_exiftool" cannot clash between tests.
void TestExifToolWorker::init() {
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

void TestExifToolWorker::parsed_run_reports_progress_and_table() {
    const QString script = test::write_script(_dir->path(), "fake_exiftool",
                                              "echo '======== /p/a.jpg [1/4]' >&2\n"
                                              "echo '======== /p/b.jpg [2/4]' >&2\n"
                                              "echo 'Error: File not found - /p/gone' >&2\n"
                                              "printf 'SourceFile,EXIF:DateTimeOriginal\\n'\n"
                                              "printf '/p/a.jpg,2024:03:05 07:08:09\\n'\n"
                                              "printf '/p/b.jpg,\\n'\n"
                                              "exit 1\n");
    WorkerRun run({script});
    run.thread.start();
    QVERIFY(run.wait_for_end());
    QCOMPARE(run.failed->size(), 0);
    // 1 of 4 gives 25 and 2 of 4 gives 50. No closing 100 is added when the run ends early.
    QCOMPARE(run.percents(), (QList<int>{25, 50}));

    const ExifToolRunResult result = run.result();
    QCOMPARE(result.form, ExifToolRunResult::Form::parsed);
    QCOMPARE(result.cancelled, false);
    // An exit code of 1 is passed on in the result and does not turn the run into a failure.
    QCOMPARE(result.returncode, 1);
    QCOMPARE(result.permission, false);
    QCOMPARE(result.error_files, QStringList{"/p/gone"});
    QCOMPARE(result.data.row_count(), 2);
    // The cell was printed as 2024:03:05 07:08:09; the dashes show that the date pattern given to
    // the worker was applied.
    QCOMPARE(result.data.value(0, 1), CellValue(QString("2024-03-05 07:08:09")));
}

void TestExifToolWorker::cancel_before_start_runs_nothing() {
    const QString marker = _dir->filePath("started");
    const QString script =
        test::write_script(_dir->path(), "fake_exiftool", "touch '" + marker + "'\n");
    WorkerRun run({script});
    // Called directly from the test thread before the worker has begun. The request must be
    // remembered until run() starts, and the run must still report an end, or the waiting side
    // would hang.
    run.worker->cancel();
    run.thread.start();
    QVERIFY(run.wait_for_end());
    QCOMPARE(run.result().form, ExifToolRunResult::Form::cancelled);
    QVERIFY(run.result().cancelled);
    // The script's only action is to create this file, so its absence shows that no process was
    // started.
    QVERIFY(!QFile::exists(marker));
}

void TestExifToolWorker::cancel_during_run_stops_the_whole_group() {
    const QString pid_file = _dir->filePath("child.pid");
    // The script prints progress and a whole listing, starts a long sleep in the background,
    // stores the sleep's process id and then waits for it. The sleep is thus a grandchild of the
    // test, which killing the script alone would leave running.
    const QString script = test::write_script(_dir->path(), "fake_exiftool",
                                              "echo '======== /p/a.jpg [1/1000]' >&2\n"
                                              "printf 'SourceFile\\n/p/a.jpg\\n'\n"
                                              "sleep 60 &\n"
                                              "echo $! > '" +
                                                  pid_file +
                                                  "'\n"
                                                  "wait\n");
    WorkerRun run({script});
    run.thread.start();
    // Both conditions are needed before cancelling: progress shows that the worker is reading, and
    // the filled file shows that the sleep exists. An earlier cancel would prove nothing about the
    // group.
    QTRY_VERIFY_WITH_TIMEOUT(!run.progress->isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile(pid_file).size() > 0, 10000);
    QFile file(pid_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 sleeper = file.readAll().trimmed().toLongLong();
    QVERIFY(process_alive(sleeper));

    QElapsedTimer clock;
    clock.start();
    run.worker->cancel();
    QVERIFY(run.wait_for_end());
    // The sleep lasts 60 seconds, so an end within 5 can only come from the cancellation.
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(run.failed->size(), 0);
    QCOMPARE(run.result().form, ExifToolRunResult::Form::cancelled);
    // The listing printed before the cancellation is dropped, so a partial table cannot be taken
    // for a result.
    QVERIFY(run.result().data.column_count() == 0);
    // The grandchild went with the group.
    QTRY_VERIFY_WITH_TIMEOUT(!process_alive(sleeper), 5000);
}

void TestExifToolWorker::stderr_left_open_after_exit_does_not_hold_the_result() {
    // The background sleep inherits standard error and keeps it open after the script ends.
    const QString script = test::write_script(_dir->path(), "fake_exiftool",
                                              "sleep 30 &\n"
                                              "printf 'SourceFile\\n/p/a.jpg\\n'\n"
                                              "exit 0\n");
    // The limit checked below is 10 seconds against a sleep of 30, which leaves room for a slow
    // machine and still tells the two cases apart.
    QElapsedTimer clock;
    clock.start();
    WorkerRun run({script});
    run.thread.start();
    QVERIFY(run.wait_for_end());
    QVERIFY2(clock.elapsed() < 10000, "the result waited for the stream, not for the process");
    QCOMPARE(run.result().data.row_count(), 1);
}

void TestExifToolWorker::unparsed_run_hands_back_stderr_and_reads_progress_from_both_streams() {
    const QString script = test::write_script(_dir->path(), "fake_exiftool",
                                              "echo '======== /p/a.jpg [1/2]'\n"
                                              "echo 'Error: Not a valid JPG - /p/a.jpg' >&2\n"
                                              "echo '======== /p/b.jpg [2/2]'\n"
                                              "echo 'Error: File format error - /p/b.jpg' >&2\n"
                                              "exit 1\n");
    // With parsing off, the progress markers arrive on standard output, whereas the parsed run has
    // them on standard error.
    WorkerRun run({script}, false);
    run.thread.start();
    QVERIFY(run.wait_for_end());
    const ExifToolRunResult result = run.result();
    QCOMPARE(result.form, ExifToolRunResult::Form::unparsed);
    QCOMPARE(result.cancelled, false);
    QCOMPARE(result.returncode, 1);
    QCOMPARE(result.permission, false);
    // The error text comes back whole and in order, and the progress lines from the other stream
    // are not mixed into it.
    QCOMPARE(result.stderr_text, QString("Error: Not a valid JPG - /p/a.jpg\n"
                                         "Error: File format error - /p/b.jpg\n"));
    // 1 of 2 gives 50 and 2 of 2 gives 100.
    QCOMPARE(run.percents(), (QList<int>{50, 100}));
}

void TestExifToolWorker::killed_from_outside_is_a_failure() {
    // Half a listing and then the process dies: that must not pass for a complete result.
    const QString script = test::write_script(_dir->path(), "fake_exiftool",
                                              "printf 'SourceFile\\n/p/a.jpg\\n'\n"
                                              "kill -9 $$\n");
    WorkerRun run({script});
    run.thread.start();
    QVERIFY(run.wait_for_end());
    // The output so far is a well-formed CSV with one row, so only the way the process ended tells
    // that it is incomplete.
    QCOMPARE(run.finished->size(), 0);
    QVERIFY(run.failed->first().first().toString().contains("ExifTool stopped unexpectedly"));
}

void TestExifToolWorker::missing_or_unstartable_program_fails_data() {
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing") << false;
    QTest::newRow("not executable") << true;
}

void TestExifToolWorker::missing_or_unstartable_program_fails() {
    QFETCH(bool, exists);
    const QString path = _dir->filePath("exiftool");
    if (exists) {
        // A file created this way has no execute permission, so it cannot be started despite its
        // shebang line. It is flushed and closed at the end of this block, before the worker
        // starts.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    WorkerRun run({path, "-ver"});
    run.thread.start();
    QVERIFY(run.wait_for_end());
    QCOMPARE(run.finished->size(), 0);
    // The wording depends on why the start failed, so only the presence of a message is checked.
    QVERIFY(!run.failed->first().first().toString().isEmpty());
}

void TestExifToolWorker::undecodable_output_is_read_as_windows_1252() {
    // The script receives the octal escape \377, which printf writes as the single byte 0xFF. That
    // byte can occur nowhere in valid UTF-8.
    const QString script = test::write_script(_dir->path(), "fake_exiftool",
                                              "printf 'SourceFile,Title\\n/p/a.jpg,A\\377B\\n'\n"
                                              "printf 'Warning: \\377\\n' >&2\n");
    WorkerRun run({script});
    run.thread.start();
    QVERIFY(run.wait_for_end());
    const ExifToolRunResult result = run.result();
    // A byte that is not UTF-8 in the output is IPTC in Latin-1 without a marker: read as
    // Windows-1252 (0xFF is "ÿ"); the error stream keeps the replacement character.
    QCOMPARE(result.data.value(0, 1), CellValue(QString("A") + QChar(0x00FF) + "B"));
    QCOMPARE(result.stderr_text, QString("Warning: ") + QChar(0xFFFD) + "\n");
}

QTEST_GUILESS_MAIN(TestExifToolWorker)
#include "test_exiftool_worker.moc"
