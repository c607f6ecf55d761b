// The export job's sequence on real workbooks: what it installs, what it refuses to overwrite,
// and that no copy or staged file outlives it on any path.
#include "workbook/excel_workbook.h"
#include "workflow/export_job.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>
#include <system_error>

using namespace kestrune;

namespace {

// One row per file with the same city in each. The second column is sized from the file list so
// that both columns have equal length.
MetadataTable rows_of(const QStringList& files) {
    MetadataTable table;
    table.add_column("SourceFile", MetadataColumn::texts({files.cbegin(), files.cend()}));
    table.add_column("IPTC:City",
                     MetadataColumn::texts(std::vector<QString>(files.size(), "Oslo")));
    return table;
}

// A file that cannot be opened gives an empty array, just like an empty file, so init() checks
// that the original bytes are not empty before tests compare against them.
QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ports that do the work in place: the workbook's own settings, a fixed table.
ExportPorts direct_ports(const MetadataTable& table) {
    // The work runs inline on the calling thread, so an exception from a step reaches the job
    // directly. Tests replace single ports to interfere at one point and keep the rest.
    ExportPorts ports;
    ports.run_blocking = [](const std::function<void()>& work) { work(); };
    ports.check_stop = [] {};
    ports.choose_prefs = [](const QString& copy) -> std::optional<RunPrefs> {
        return resolve_run_prefs(ExtractionPreferences{}, copy, {});
    };
    // The table is captured by value because callers pass a temporary that is gone before the job
    // runs.
    ports.extract = [table](const ExtractionPreferences&) { return ExtractedTable{table, {}}; };
    return ports;
}

// A type of its own, so that the test can tell its deliberate stop from any other runtime error.
struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped") {}
};

}  // namespace

// Each test starts from a fresh workbook that lists only /p/a.jpg, and the row counts expected
// below build on that. The folder itself is shared, so other files can remain from one test to the
// next.
class TestExportJob : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void appends_in_place();
    void a_workbook_saved_during_the_run_is_not_overwritten_data();
    void a_workbook_saved_during_the_run_is_not_overwritten();
    void a_table_saved_again_is_not_read_again();
    void an_install_outlives_its_job();
    void an_install_that_never_ran_leaves_no_staged_file();
    void declined_preferences_write_nothing();
    void a_stop_between_steps_leaves_nothing_behind_data();
    void a_stop_between_steps_leaves_nothing_behind();

private:
    QString _workbook;
    QByteArray _original;
    QTemporaryDir _home;
    QString _temp;
};

void TestExportJob::initTestCase() {
    QVERIFY(_home.isValid());
    // The job's temporary files go to a folder of this test's own, where leftovers show.
    _temp = _home.filePath("tmp");
    QVERIFY(QDir().mkpath(_temp));
    // Has to happen before the first temporary file is made, because Qt takes the temporary folder
    // from this variable on Unix.
    qputenv("TMPDIR", QFile::encodeName(_temp));
    // Without this check a redirection that had no effect would let cleanup() look into an unused
    // folder and pass every time.
    QCOMPARE(QDir::tempPath(), QDir(_temp).canonicalPath());
}

void TestExportJob::init() {
    _workbook = _home.filePath("list.xlsx");
    // The previous test may have changed the workbook, so it is built anew and its bytes are kept
    // for the tests that expect no change.
    QFile::remove(_workbook);
    export_new_workbook(_workbook, rows_of({"/p/a.jpg"}), ExtractionPreferences{}, "1.0.0");
    _original = file_bytes(_workbook);
    QVERIFY(!_original.isEmpty());
}

void TestExportJob::cleanup() {
    // Runs after each test and each data row, so every path through the job is checked for
    // leftovers. Hidden files are included, since a staged file might have a name with a leading
    // dot.
    QCOMPARE(QDir(_temp).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestExportJob::appends_in_place() {
    const ExportOutcome outcome =
        run_export_job(ExportRequest{SaveMode::append, _workbook, _workbook},
                       direct_ports(rows_of({"/p/a.jpg", "/p/b.jpg"})));
    QVERIFY(!outcome.failure);
    QCOMPARE(outcome.prefs.source, RunPrefsSource::template_);
    // /p/a.jpg is already in the workbook, so only /p/b.jpg is written: one row before and one
    // added make the two rows read back below.
    QCOMPARE(outcome.result.rows_written, 1);
    // An empty path shows that the staged file has been installed and that nothing is left for the
    // caller to move.
    QVERIFY(outcome.result.staging_path.isEmpty());
    QCOMPARE(read_data_sheet_dataframe(_workbook).row_count(), 2);
}

void TestExportJob::a_workbook_saved_during_the_run_is_not_overwritten_data() {
    QTest::addColumn<bool>("to_another_file");
    QTest::newRow("update in place") << false;
    // A copy made from the earlier state would lack what was saved meanwhile.
    QTest::newRow("copy to another file") << true;
}

void TestExportJob::a_workbook_saved_during_the_run_is_not_overwritten() {
    QFETCH(bool, to_another_file);
    const QString destination = to_another_file ? _home.filePath("copy.xlsx") : _workbook;
    if (to_another_file) {
        // A file left from elsewhere would spoil the check at the end that no copy was created.
        QFile::remove(destination);
    }
    ExportPorts ports = direct_ports(rows_of({"/p/b.jpg"}));
    // The other workbook is built before the run, so that the simulated save only has to replace
    // bytes. It is a valid workbook with different rows, so the refusal cannot be due to a broken
    // file.
    const QByteArray saved_meanwhile = [&] {
        const QString other = _home.filePath("other.xlsx");
        export_new_workbook(other, rows_of({"/p/x.jpg", "/p/y.jpg"}), {}, "1.0.0");
        return file_bytes(other);
    }();
    // Keeps a copy of the original port. Without it the replacement below would call itself
    // without end.
    const auto extract = ports.extract;
    ports.extract = [&](const ExtractionPreferences& prefs) {
        // The user saves the workbook while ExifTool runs.
        QFile file(_workbook);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(saved_meanwhile);
        }
        return extract(prefs);
    };
    const ExportOutcome outcome =
        run_export_job(ExportRequest{SaveMode::append, destination, _workbook}, ports);
    QVERIFY(outcome.failure);
    // The merge works on a copy taken earlier and succeeds; the changed workbook is noticed only
    // when the result is to be put in place.
    QCOMPARE(outcome.failure->step, ExportStep::install);
    QVERIFY_THROWS_EXCEPTION(DestinationChangedError,
                             std::rethrow_exception(outcome.failure->cause));
    QCOMPARE(file_bytes(_workbook), saved_meanwhile);
    // When updating in place the destination is the workbook and still exists; in the other row
    // the copy must not have appeared.
    QCOMPARE(QFile::exists(destination), !to_another_file);
}

void TestExportJob::a_table_saved_again_is_not_read_again() {
    // The window's retry: the table of an earlier run, the destination asked for afterwards,
    // the workbook copied only then, so that the merge reads it as it is now.
    ExportRequest request{SaveMode::append, QString(), _workbook};
    // With table and preferences already set, the job has nothing to extract or ask about. The
    // empty destination makes choosing one the first step.
    request.table = ExtractedTable{rows_of({"/p/a.jpg", "/p/c.jpg"}), {"/p/bad.jpg"}};
    request.prefs = ExtractionPreferences{};
    ExportJob job(request);
    QCOMPARE(job.next(), ExportStep::choose_destination);
    job.destination_chosen(_workbook);
    QCOMPARE(job.next(), ExportStep::copy);
    // The job does not do the work of a step itself: the caller does it and reports the result,
    // and only then does next() move on. Steps reported out of order would not match the sequence
    // checked here.
    job.copied(copy_workbook_for_run(job.workbook()));
    // The merge reads from the copy, while the target still names the user's own workbook.
    QCOMPARE(job.target().read_path, job.workbook_copy());
    QCOMPARE(job.target().user_workbook, _workbook);
    QCOMPARE(job.next(), ExportStep::save);
    job.staged(stage_export(job.target(), job.table(), job.prefs()));
    QCOMPARE(job.next(), ExportStep::install);
    // The install is handed out as a function and run at once here. installed() then tells the job
    // that it has succeeded.
    job.take_install_work()();
    job.installed();
    QCOMPARE(job.next(), ExportStep::done);
    QVERIFY(!job.outcome().failure);
    // Of the two files in the table only /p/c.jpg is new to the workbook.
    QCOMPARE(job.outcome().result.rows_written, 1);
    // The failed files of the earlier extraction are carried through to the outcome, although this
    // run extracted nothing.
    QCOMPARE(job.outcome().failed_files, QStringList{"/p/bad.jpg"});
    QCOMPARE(read_data_sheet_dataframe(_workbook).row_count(), 2);
}

void TestExportJob::an_install_outlives_its_job() {
    // A front that stops waiting for a slow install drops the job; the install still owns
    // the staged file and ends by itself.
    const QString destination = _home.filePath("new.xlsx");
    QFile::remove(destination);
    // Declared outside the block so that it is still there after the job has been destroyed.
    std::function<void()> install;
    {
        ExportJob job(ExportRequest{SaveMode::new_list, destination, QString(),
                                    ExtractedTable{rows_of({"/p/a.jpg"}), {}},
                                    ExtractionPreferences{}});
        // A new list has no workbook to copy, and destination, table and preferences are all
        // given, so saving comes first.
        QCOMPARE(job.next(), ExportStep::save);
        job.staged(stage_export(job.target(), job.table(), job.prefs()));
        install = job.take_install_work();
    }
    // Staging alone must not create the destination; it appears only when the install function is
    // called.
    QVERIFY(!QFile::exists(destination));
    install();
    QCOMPARE(read_data_sheet_dataframe(destination).row_count(), 1);
}

void TestExportJob::declined_preferences_write_nothing() {
    ExportPorts ports = direct_ports(rows_of({"/p/b.jpg"}));
    bool extracted = false;
    ports.choose_prefs = [](const QString&) -> std::optional<RunPrefs> { return std::nullopt; };
    ports.extract = [&](const ExtractionPreferences&) {
        extracted = true;
        return ExtractedTable{};
    };
    const QString destination = _home.filePath("copy.xlsx");
    const ExportOutcome outcome =
        run_export_job(ExportRequest{SaveMode::append, destination, _workbook}, ports);
    QVERIFY(!outcome.failure);
    // Declining is not a failure: the outcome has no error, and the empty preferences are what
    // tells the caller that the user said no.
    QVERIFY(!outcome.prefs.prefs);
    QVERIFY(!extracted);
    QVERIFY(!QFile::exists(destination));
    QCOMPARE(file_bytes(_workbook), _original);
}

void TestExportJob::a_stop_between_steps_leaves_nothing_behind_data() {
    // The number says at which call of check_stop the test throws. The job makes one call after
    // each of the three steps named in the rows.
    QTest::addColumn<int>("stop_at");
    QTest::newRow("after the copy") << 1;
    QTest::newRow("after the extraction") << 2;
    QTest::newRow("after the staged merge") << 3;
}

void TestExportJob::a_stop_between_steps_leaves_nothing_behind() {
    QFETCH(int, stop_at);
    ExportPorts ports = direct_ports(rows_of({"/p/b.jpg"}));
    int checks = 0;
    ports.check_stop = [&] {
        if (++checks == stop_at) {
            throw Stopped();
        }
    };
    // The stop leaves run_export_job as an exception and is not turned into a failure in the
    // outcome.
    QVERIFY_THROWS_EXCEPTION(
        Stopped, run_export_job(ExportRequest{SaveMode::append, _workbook, _workbook}, ports));
    // The job must not ask again after the stop. A count that differs would also show that the
    // sequence of checks has changed.
    QCOMPARE(checks, stop_at);
    QCOMPARE(file_bytes(_workbook), _original);
}

void TestExportJob::an_install_that_never_ran_leaves_no_staged_file() {
    // The front cannot start the install's thread: the staged file it was handed must go.
    ExportPorts ports = direct_ports(rows_of({"/p/a.jpg", "/p/b.jpg"}));
    int calls = 0;
    ports.run_blocking = [&calls](const std::function<void()>& work) {
        // Throws before work() is called, so the install function is destroyed without having run,
        // as when a thread cannot be created.
        if (++calls == 3) {  // copy, save, install
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        work();
    };
    const ExportOutcome outcome =
        run_export_job(ExportRequest{SaveMode::append, _workbook, _workbook}, ports);
    QVERIFY(outcome.failure);
    // Unlike a stop, an error while starting the install is reported in the outcome, together with
    // the step it belongs to.
    QCOMPARE(outcome.failure->step, ExportStep::install);
    QCOMPARE(file_bytes(_workbook), _original);
    // cleanup() finds the staged file if it stayed.
}

QTEST_GUILESS_MAIN(TestExportJob)
#include "test_export_job.moc"
