// The real ExifTool split over several processes: the same table as one run, progress that
// only rises, and cancel or a killed process that leave no ExifTool behind.
#include "extraction/exiftool_command.h"
#include "extraction/exiftool_runtime.h"
#include "extraction/exiftool_worker.h"
#include "extraction/extraction_parts.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <memory>
#include <unistd.h>

using namespace kestrune;

namespace {

// Milliseconds one wait may take. The same limit bounds the wait for a first progress signal and
// the wait for the end of a run.
constexpr int RUN_TIMEOUT_MS = 120'000;

// A worker on its own thread, wired as the window wires it.
struct WorkerRun {
    // Destroyed after the spies and the destructor body, by which time it has stopped; Qt aborts
    // the program when a running QThread is destroyed.
    QThread thread;
    // Deleted through deleteLater once the thread finishes, so the pointer must not be used after
    // wait_for_end() has returned true.
    ExifToolWorker* worker;
    // The spies are declared after the worker because members are initialised in this order and
    // each spy needs the worker to exist.
    QSignalSpy finished;
    QSignalSpy failed;
    QSignalSpy progress;

    WorkerRun(const QStringList& folders, int processes, const ExtractionPreferences& prefs = {})
        : worker(make_worker(folders, prefs)), finished(worker, &ExifToolWorker::finished),
          failed(worker, &ExifToolWorker::failed), progress(worker, &ExifToolWorker::progress) {
        // Set while the worker still belongs to the calling thread and nothing is running yet.
        worker->set_process_count(processes);
        worker->moveToThread(&thread);
        // The worker has moved by now, so run() executes in the new thread and the test thread
        // stays free to wait, cancel or look at processes.
        QObject::connect(&thread, &QThread::started, worker, &ExifToolWorker::run);
        // Either outcome quits the event loop. Without both connections the thread would never
        // finish after one of them, and wait_for_end() would run into its timeout.
        QObject::connect(worker, &ExifToolWorker::finished, &thread, &QThread::quit);
        QObject::connect(worker, &ExifToolWorker::failed, &thread, &QThread::quit);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
    }
    ~WorkerRun() {
        // Also reached when a failed QVERIFY leaves a test early. quit() only ends the event loop,
        // so wait() blocks, with no time limit, until work under way in the thread has returned.
        thread.quit();
        thread.wait();
    }
    // Static because the constructor calls it in its initialiser list, before the other members
    // exist. The command is built once, and both its arguments and its date pattern go to the
    // worker.
    static ExifToolWorker* make_worker(const QStringList& folders,
                                       const ExtractionPreferences& prefs) {
        const ExifToolCommand command =
            build_exiftool_command(bundled_exiftool_path(), folders, prefs);
        return new ExifToolWorker(command.arguments, command.date_pattern);
    }
    bool wait_for_end() {
        // qWaitFor keeps handling events of the test thread while it waits. The sum demands
        // exactly one outcome: a timeout, no signal, a repeated one, or both finished and failed
        // give false.
        return QTest::qWaitFor([&] { return thread.isFinished(); }, RUN_TIMEOUT_MS) &&
               finished.size() + failed.size() == 1;
    }
    ExifToolRunResult result() const {
        // Without a finished signal this is a default result, which looks like an ordinary value,
        // so tests check the failed spy first.
        return finished.isEmpty() ? ExifToolRunResult{}
                                  : finished.first().first().value<ExifToolRunResult>();
    }
    QList<int> percents() const {
        // One entry for each progress signal in order of arrival, repeated values included, so the
        // size of the list is the number of signals.
        QList<int> values;
        for (const QList<QVariant>& arguments : progress)
            values << arguments.first().toInt();
        return values;
    }
};

// The prefix keeps the stored type visible: the text 1984 becomes "text 1984" and the number
// becomes "whole 1984", so they differ although both print the same digits.
QString cell_text(const CellValue& value) {
    if (const auto* text = std::get_if<QString>(&value))
        return "text " + *text;
    if (const auto* number = std::get_if<qint64>(&value))
        return "whole " + QString::number(*number);
    // Seventeen significant digits are enough to tell any two different doubles apart.
    if (const auto* number = std::get_if<double>(&value))
        return "fraction " + QString::number(*number, 'g', 17);
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? "true" : "false";
    return "missing";
}

// The first difference between two tables, or nothing.
QString table_difference(const MetadataTable& expected, const MetadataTable& actual) {
    // Names and their order must match first; the loops below use one column index for both
    // tables, and the row count check does the same for rows.
    if (expected.column_names() != actual.column_names())
        return "columns: " + expected.column_names().join('|') + "\nvs " +
               actual.column_names().join('|');
    if (expected.row_count() != actual.row_count())
        return QString("rows: %1 vs %2").arg(expected.row_count()).arg(actual.row_count());
    for (qsizetype c = 0; c < expected.column_count(); ++c) {
        // Compared apart from the cells, since a column in which every cell is missing would look
        // the same under cell_text() whatever its type.
        if (expected.column(c).type() != actual.column(c).type())
            return "type of " + expected.column_name(c);
        for (qsizetype r = 0; r < expected.row_count(); ++r) {
            const QString want = cell_text(expected.value(r, c));
            const QString got = cell_text(actual.value(r, c));
            // The row number is filled in first and the three texts in a single arg() call, so a
            // percent sign with a digit inside a cell is not taken for a placeholder.
            if (want != got)
                return QString("row %1, %2: %3 vs %4")
                    .arg(r)
                    .arg(expected.column_name(c), want, got);
        }
    }
    return {};
}

// The processes whose command line names `path`: ExifTool reading that folder.
QList<pid_t> processes_reading(const QString& path) {
    // Linux only: each numeric directory in /proc is a process, and its cmdline file holds the
    // arguments separated by NUL bytes, so a path with spaces stays in one piece. This is a
    // substring match, so a folder whose path begins with another's would be counted for both.
    QList<pid_t> found;
    const QByteArray needle = path.toUtf8();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        QFile cmdline("/proc/" + entry + "/cmdline");
        // Names that are not numbers fail the conversion, the test's own process is left out, and
        // a process that ended since the listing fails to open and is skipped.
        if (ok && pid != ::getpid() && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().contains(needle))
            found << pid;
    }
    return found;
}

}  // namespace

// The tests share one tree, built once in initTestCase(). The comparing tests only read it, while
// the two that interrupt a run add a folder of their own, so their process searches cannot match
// each other's.
class TestParallelExtraction : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void parts_give_the_table_of_one_run_data();
    void parts_give_the_table_of_one_run();
    void each_file_is_read_by_exactly_one_part();
    void cancel_stops_every_process();
    void a_killed_process_fails_the_run();

private:
    QString path(const QString& relative) const { return _root.filePath(relative); }
    // A folder of `count` copies of one photo, for runs long enough to interrupt.
    QString many_photos(const QString& name, int count);

    QTemporaryDir _root;
    // Declared after _root and therefore destroyed before it, while the locked folder still
    // exists.
    std::unique_ptr<test::PermissionRestorer> _restore_locked;
};

void TestParallelExtraction::initTestCase() {
    QVERIFY(_root.isValid());
    // An archive as people keep them: nested folders, several formats, tag sets that differ
    // from file to file, names that are not ASCII or not in NFC, files ExifTool cannot read,
    // a workbook it must leave out.
    QStringList plain;
    // Multiples of three go to 2024 and the rest to 2023: images 0, 3, 6, 9 and 12 make five files
    // there against nine here.
    for (int i = 0; i < 14; ++i)
        plain << path(QString("archive/%1/img_%2.jpg").arg(i % 3 ? "2023" : "2024").arg(i));
    const QStringList formats{path("archive/b.png"), path("archive/c.tif"),
                              path("archive/Grüße 東京.jpg"), path("archive/Cafe\u0301.jpg"),
                              path("archive/deep/er/still/d.jpg")};
    for (const QString& image : plain + formats) {
        QVERIFY(QDir().mkpath(QFileInfo(image).absolutePath()));
        QVERIFY2(test::make_image(image), qPrintable(image));
    }
    QVERIFY(test::write_file(path("archive/broken.jpg"), "not a picture at all"));
    QVERIFY(test::write_file(path("archive/2023/empty.jpg"), QByteArray()));
    QVERIFY(test::write_file(path("archive/list.xlsx"), "PK\x03\x04"));
    // The edits go to files in different folders, so that tags such as a repeated keyword or a
    // position occur in a few rows only.
    QCOMPARE(
        test::run_exiftool({"-overwrite_original", "-Keywords=alpha", "-Keywords=beta",
                            "-GPSLatitude=48.8584", "-GPSLatitudeRef=N", plain[1], formats[2]}),
        0);
    QCOMPARE(test::run_exiftool({"-overwrite_original", "-XMP-dc:Description=Only here, \"quoted\"",
                                 "-ExifVersion=0230", plain[5], formats[4]}),
             0);
    // A column of whole numbers in some parts and of texts in another is text in one run.
    QCOMPARE(test::run_exiftool({"-overwrite_original", "-Artist=1984",
                                 "-DateTimeOriginal=2024:03:05 19:08:09", plain[0], plain[2],
                                 plain[3], plain[4]}),
             0);
    QCOMPARE(test::run_exiftool({"-overwrite_original", "-Artist=Ann", plain.last()}), 0);

    // A folder ExifTool cannot open (only when the tests do not run as root, who opens all).
    const QString locked = path("archive/locked");
    QVERIFY(QDir().mkpath(locked));
    QVERIFY(test::make_image(QDir(locked).filePath("hidden.jpg")));
    // Created before the permissions are taken away on the next line, and after the image inside
    // was written, which would be impossible afterwards.
    _restore_locked = std::make_unique<test::PermissionRestorer>(test::PermissionRestorer{locked});
    QVERIFY(QFile::setPermissions(locked, {}));

    // Copies of one photo: no file brings a tag the first lacks, so ExifTool keeps the first
    // file's own column order instead of sorting.
    for (int i = 0; i < 7; ++i) {
        QVERIFY(QDir().mkpath(path("same")));
        QVERIFY(QFile::copy(plain[5], path(QString("same/copy %1.jpg").arg(i))));
    }
    QVERIFY(QDir().mkpath(path("one")));
    QVERIFY(QFile::copy(plain[1], path("one/only.jpg")));
    QVERIFY(QDir().mkpath(path("empty")));
    // The write-back reads its files from a list, one absolute path a line.
    QVERIFY(test::write_file(
        path("files.txt"),
        (plain.join('\n') + '\n' + path("archive/gone.jpg") + '\n' + formats.join('\n') + '\n')
            .toUtf8()));

    // Reading a file for the first time moves its access date; every run compared below must
    // see the same one.
    QVERIFY(test::run_exiftool({"-r", "-q", "-FileName", _root.path()}) >= 0);
}

void TestParallelExtraction::parts_give_the_table_of_one_run_data() {
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<int>("processes");
    QTest::addColumn<bool>("group_names");

    // "missing folder" is never created, so the return code and the error files are compared for a
    // run with a bad argument too.
    const QStringList archive{path("archive"), path("missing folder"), path("one")};
    QTest::newRow("archive, 2 processes") << archive << 2 << true;
    QTest::newRow("archive, 3 processes") << archive << 3 << true;
    QTest::newRow("archive without group names, 3 processes") << archive << 3 << false;
    QTest::newRow("files with the same tags keep the first file's order")
        << QStringList{path("same")} << 3 << true;
    QTest::newRow("one file, the other parts read nothing")
        << QStringList{path("one")} << 3 << true;
    QTest::newRow("an empty folder") << QStringList{path("empty")} << 2 << true;
    // The option and its file take the place of folders and pass through the same command builder.
    QTest::newRow("a list of files, one of them gone")
        << QStringList{"-@", path("files.txt")} << 3 << true;
}

void TestParallelExtraction::parts_give_the_table_of_one_run() {
    QFETCH(QStringList, folders);
    QFETCH(int, processes);
    QFETCH(bool, group_names);
    ExtractionPreferences prefs;
    prefs.show_group_names = group_names;

    // The run with one process is the reference, and it ends before the split run starts.
    WorkerRun single(folders, 1, prefs);
    QVERIFY(single.wait_for_end());
    QCOMPARE(single.failed.size(), 0);
    WorkerRun split(folders, processes, prefs);
    QVERIFY(split.wait_for_end());
    QCOMPARE(split.failed.size(), 0);

    const ExifToolRunResult one = single.result();
    const ExifToolRunResult parts = split.result();
    QCOMPARE(parts.form, ExifToolRunResult::Form::parsed);
    QCOMPARE(parts.cancelled, false);
    QCOMPARE(parts.permission, one.permission);
    QCOMPARE(parts.returncode, one.returncode);
    // The parts' errors must add up to what one process reports, beyond the table itself being
    // equal.
    QCOMPARE(parts.error_files, one.error_files);
    const QString difference = table_difference(one.data, parts.data);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    QList<int> percents = split.percents();
    // Equal neighbours pass, so the percentage may stand still but must not fall when several
    // processes report in turn.
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    // One signal for each row over all processes together. The empty folder has no rows and is
    // left out of this check.
    if (one.data.row_count() > 0)
        QCOMPARE(percents.size(), one.data.row_count());
}

void TestParallelExtraction::each_file_is_read_by_exactly_one_part() {
    const QStringList command =
        build_exiftool_command(bundled_exiftool_path(), {path("archive")}, {}).arguments;
    // Runs the parts one after another without the worker, so each part's own file count can be
    // seen before any merging.
    std::vector<ExtractionPart> parts;
    for (int part = 0; part < 3; ++part) {
        QString out;
        QString err;
        const QStringList split = part_command(command, part, 3);
        // The first element is the program, which run_exiftool() does not take among its
        // arguments.
        const int returncode = test::run_exiftool(split.mid(1), &out, &err);
        parts.push_back(read_extraction_part(out, err, returncode, std::nullopt));
        // An empty part would make the row comparison below hold trivially as 0 against 0.
        QVERIFY2(parts.back().files_selected > 0, qPrintable(err));
        QCOMPARE(parts.back().rows.row_count(), parts.back().files_selected);
    }
    QVERIFY(parts_are_complete(parts));
    // Two parts of three are not the whole folder, and must not pass for it.
    QVERIFY(!parts_are_complete({parts[0], parts[1]}));
}

QString TestParallelExtraction::many_photos(const QString& name, int count) {
    const QString folder = path(name);
    // Only the first image is generated and the others are copied: a count of 600 gives 0.jpg to
    // 599.jpg.
    if (QDir().mkpath(folder) && test::make_image(QDir(folder).filePath("0.jpg"), 64, 48)) {
        for (int i = 1; i < count; ++i)
            QFile::copy(QDir(folder).filePath("0.jpg"),
                        QDir(folder).filePath(QString("%1.jpg").arg(i)));
    }
    return folder;
}

void TestParallelExtraction::cancel_stops_every_process() {
    const QString folder = many_photos("to cancel", 600);
    WorkerRun run({folder}, 3);
    // The first progress signal shows that reading has begun, so the cancel lands in the middle of
    // a run and not before it.
    QVERIFY(QTest::qWaitFor([&] { return !run.progress.isEmpty(); }, RUN_TIMEOUT_MS));
    // Finding three here also proves that the search works; otherwise the empty list at the end
    // would say nothing.
    QCOMPARE(processes_reading(folder).size(), 3);
    // Called directly from the test thread while the run goes on in the worker's thread.
    run.worker->cancel();
    QVERIFY(run.wait_for_end());
    // A cancelled run ends through the finished signal with its flag set, and is not reported as a
    // failure.
    QCOMPARE(run.failed.size(), 0);
    QVERIFY(run.result().cancelled);
    QCOMPARE(processes_reading(folder), QList<pid_t>());
}

void TestParallelExtraction::a_killed_process_fails_the_run() {
    const QString folder = many_photos("to kill", 600);
    WorkerRun run({folder}, 3);
    QVERIFY(QTest::qWaitFor([&] { return !run.progress.isEmpty(); }, RUN_TIMEOUT_MS));
    const QList<pid_t> running = processes_reading(folder);
    QCOMPARE(running.size(), 3);
    // One of three is killed from outside while the other two carry on, so the run has to notice
    // the loss and stop the rest itself.
    QCOMPARE(::kill(running[1], SIGKILL), 0);
    QVERIFY(run.wait_for_end());
    // wait_for_end() has established exactly one outcome, so no finished signal means there is one
    // failed signal to read below.
    QCOMPARE(run.finished.size(), 0);
    QVERIFY2(run.failed.first().first().toString().contains("stopped unexpectedly"),
             qPrintable(run.failed.first().first().toString()));
    // Covers the two processes that were not killed: they must be gone by the time the failure has
    // been reported and the thread has ended.
    QCOMPARE(processes_reading(folder), QList<pid_t>());
}

// Supplies the application object whose events qWaitFor handles. initTestCase() runs first, and if
// it fails none of the tests run.
QTEST_MAIN(TestParallelExtraction)
#include "test_parallel_extraction.moc"
