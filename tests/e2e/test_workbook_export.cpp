// The safe save pipeline and the export entry points, checked by independent readers.
#include "support/xlsx_oracles.h"
#include "translations/translations.h"
#include "workbook/destination_guard.h"
#include "workbook/excel_workbook.h"
#include "workbook/file_install.h"
#include "workbook/refusal_text.h"
#include "workbook/save_failure.h"
#include "workbook/temp_cleanup.h"
#include "xlsx/new_workbook.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;

namespace {

// Three rows and eight columns that many tests share. The round-trip test reads cells back by
// position (column 1 is EXIF:ExifVersion, column 6 is XMP:History), so a new column belongs at the
// end. The three paths matter too: other tests count them as duplicates or as new rows.
MetadataTable sample_table() {
    MetadataTable table;
    table.add_column("SourceFile", MetadataColumn::texts({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}));
    // Text with a leading zero: taken for a number, "0230" would come back as 230. The third row
    // is a null string, which stands for a missing value.
    table.add_column("EXIF:ExifVersion", MetadataColumn::texts({"0230", "0231", QString()}));
    table.add_column("XMP:Rating", MetadataColumn::whole_numbers({5, std::nullopt, -1}));
    // NaN and nullopt are two ways to have no number. NaN has no form in a sheet cell, so the
    // round trip expects an empty cell for it.
    table.add_column("Composite:GPSLatitude",
                     MetadataColumn::fractions({48.858222, std::nan(""), std::nullopt}));
    table.add_column("XMP:Marked", MetadataColumn::booleans({true, false, std::nullopt}));
    // Three texts that are easy to spoil: one that looks like a formula but must stay text, one
    // with a line break and quotes, and one with U+0007, a control character XML 1.0 cannot hold.
    // The last is expected back as "bell gone".
    table.add_column("IPTC:Caption-Abstract",
                     MetadataColumn::texts(
                         {"=1+1", "Zeile 1\nZeile 2, \"zitiert\"", QString("bell\u0007 gone")}));
    // An Excel cell holds at most 32,767 characters, so 40,000 cannot fit. The short values below
    // it show that one oversized value costs only its own cell, not the column.
    table.add_column("XMP:History", MetadataColumn::texts({QString(40000, u'h'), "short", "x"}));
    // A header made of digits has to come back as the text "2024", or the comparison of column
    // names fails.
    table.add_column("2024", MetadataColumn::texts({"numbered header", QString(), QString()}));
    return table;
}

// An empty array stands for a file that could not be opened. A real SHA-256 result has 32 bytes,
// so a readable file's hash never equals it.
QByteArray file_hash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A workbook made by openpyxl: a data sheet with these headers and rows, then `extra` code.
bool make_openpyxl_workbook(const QString& path, const QString& extra = QString()) {
    // `extra` takes the place of %1 at the script's top level, after the first rows and before the
    // save. It must be unindented Python and may use wb and ws. The path travels as sys.argv[1],
    // so it needs no quoting inside the script.
    const QString script = QStringLiteral("import openpyxl, sys\n"
                                          "wb = openpyxl.Workbook()\n"
                                          "ws = wb.active\n"
                                          "ws.title = 'List'\n"
                                          "ws.append(['SourceFile', 'IPTC:City'])\n"
                                          "ws.append(['/p/a.jpg', 'Oslo'])\n"
                                          "%1\n"
                                          "wb.save(sys.argv[1])\n")
                               .arg(extra);
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, path});
    // False covers a Python that did not start, one that ran past 60 seconds and a script that
    // failed, for example because openpyxl is not installed.
    return python.waitForFinished(60000) && python.exitCode() == 0;
}

// Tests compare this list before and after a save. The names begin with a dot, hence QDir::Hidden.
// The copies named .kstn-src.* match none of the patterns, so a test that makes one removes it
// itself and checks for it separately. Subfolders are not searched.
QStringList staging_leftovers() {
    return QDir(QDir::tempPath())
        .entryList({".kstn.*", ".kstn-copy.*", ".kstn-install.*"}, QDir::Files | QDir::Hidden);
}

// The bytes themselves rather than a hash, since the half-way write test also needs the sizes of
// the old and new workbook. A file that cannot be opened gives the same empty array as an empty
// file.
QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct stat stat_of(const QString& path) {
    // Starts zeroed, so a path that cannot be examined shows mode 0 instead of chance values.
    // ::stat follows symbolic links: for a link this describes the file behind it.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// regular file of mode 0100664 gives 0664.
unsigned mode_of(const QString& path) {
    return stat_of(path).st_mode & 07777;
}

// The workbook a user keeps: one listed file.
void make_users_workbook(const QString& path) {
    // /p/z.jpg is not among the paths of sample_table(), so appending that table to this workbook
    // adds all three of its rows and ends with four.
    MetadataTable table;
    table.add_column("SourceFile", MetadataColumn::texts({"/p/z.jpg"}));
    export_new_workbook(path, table, {}, "0.9");
}

// A folder on another volume than the temporary folder (/dev/shm here), or none.
std::unique_ptr<QTemporaryDir> other_volume() {
    // The folder is deleted with the returned pointer, so a test has to hold the pointer until its
    // last check. A null result means there is no usable second volume, and the tests skip.
    auto folder = std::make_unique<QTemporaryDir>("/dev/shm/kestrune-test-XXXXXX");
    if (!folder->isValid()) {
        return nullptr;
    }
    return folder;
}

// The umask for new files, set for one test and put back after it.
struct UmaskFor {
    mode_t before;
    // ::umask sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, and a failing QCOMPARE or a QSKIP returns early from the test, so the
    // destructor is what puts it back on each way out.
    explicit UmaskFor(mode_t mask) : before(::umask(mask)) {}
    ~UmaskFor() { ::umask(before); }
};

}  // namespace

// QtTest runs the private slots in the order they are declared: initTestCase() once, then init()
// before each test and before each row of its _data() function. Tests therefore share no workbook,
// but they do share the process: its environment, umask and limits.
class TestWorkbookExport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void new_list_round_trip_and_independent_readers();
    void new_list_without_rows();
    void header_workbook_without_install_leaves_the_staging_file();
    void install_across_volumes_leaves_no_temporary_file();
    void failed_install_keeps_the_destination();
    void update_without_new_files_writes_nothing();
    void copy_without_new_files_is_byte_identical();
    void copy_user_file_to_temp_copies_bytes();
    void run_with_pump_deadline_and_abort();
    void install_keeps_the_users_access_data();
    void install_keeps_the_users_access();
    void read_only_workbook_is_never_replaced_data();
    void read_only_workbook_is_never_replaced();
    void workbook_behind_a_link_is_updated_through_it_data();
    void workbook_behind_a_link_is_updated_through_it();
    void copy_over_the_workbook_ends_old_or_new();
    void full_disk_names_its_folder();
    void package_with_a_repeated_entry_is_a_damaged_workbook();
    void rows_beyond_the_sheet_are_refused_before_writing();
    void a_fifo_is_no_workbook();
    void a_password_protected_workbook_says_so();
    void stale_temporaries_of_killed_runs_are_removed();
    void settings_sheet_added_once_after_all_sheets();
    void stored_settings_are_read_over_defaults();
    void users_own_settings_sheet_is_never_overwritten();
    void unreadable_input_gives_an_error_and_writes_nothing_data();
    void unreadable_input_gives_an_error_and_writes_nothing();

private:
    // Replaced by init(), which deletes the folder of the test before. Nothing a test puts here is
    // there for the next one.
    std::unique_ptr<QTemporaryDir> _dir;
    // Lives as long as the test object, because TMPDIR points here for the whole run. Leftovers of
    // one test stay visible to the next, which is why the tests compare lists from before and
    // after instead of expecting an empty folder.
    QTemporaryDir _temp;
};

void TestWorkbookExport::initTestCase() {
    // A temporary folder of our own: what is left in it is ours alone, whatever runs beside.
    QVERIFY(_temp.isValid());
    // On Unix QDir::tempPath() takes its answer from TMPDIR, and child processes inherit it. It
    // has to be set before the first test asks for a temporary file.
    qputenv("TMPDIR", QFile::encodeName(_temp.path()));
}

void TestWorkbookExport::init() {
    // Made without a template, the folder is created under the temporary path, so inside _temp. It
    // is therefore on the same volume as that folder, and the tests that need a second volume must
    // ask other_volume() for one.
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

void TestWorkbookExport::new_list_round_trip_and_independent_readers() {
    const QString target = _dir->filePath("list.xlsx");
    const QStringList before = staging_leftovers();
    ExtractionPreferences prefs;
    // Set before the save so that the comparison with the stored preferences at the end has a
    // value to carry through the workbook.
    prefs.date_format = "European";
    const SaveResult result = export_new_workbook(target, sample_table(), prefs, "1.2.3");

    QCOMPARE(result.path, target);
    QCOMPARE(result.rows_written, 3);
    // For a new list all columns count as added, SourceFile included.
    QCOMPARE(result.columns_added, sample_table().column_names());
    // With the install done there is no staging file for the caller to look after. The path is
    // filled in only when the install is left to the caller, as the header workbook test shows.
    QVERIFY(result.staging_path.isEmpty());
    QVERIFY(result.wrote_file);
    // Only the text of 40,000 characters in XMP:History counts here. The NaN cell and the missing
    // values are not oversized.
    QCOMPARE(result.oversized_values_skipped, 1);
    QCOMPARE(staging_leftovers(), before);

    // Our own reader.
    const MetadataTable back = read_data_sheet_dataframe(target);
    QCOMPARE(back.column_names(), sample_table().column_names());
    QCOMPARE(back.row_count(), 3);
    // Rows and columns count from 0 and the header is no row, so (0, 1) is the EXIF:ExifVersion of
    // /p/a.jpg. Comparing whole CellValues checks the type as well: 5 has to return as a whole
    // number and true as a boolean.
    QCOMPARE(back.value(0, 1), CellValue(QString("0230")));
    QCOMPARE(back.value(0, 2), CellValue(qint64(5)));
    QCOMPARE(back.value(0, 3), CellValue(48.858222));
    QVERIFY(is_missing(back.value(1, 3)));  // NaN left the cell empty
    QCOMPARE(back.value(0, 4), CellValue(true));
    QCOMPARE(back.value(0, 5), CellValue(QString("=1+1")));
    QCOMPARE(back.value(1, 5), CellValue(QString("Zeile 1\nZeile 2, \"zitiert\"")));
    QCOMPARE(back.value(2, 5), CellValue(QString("bell gone")));
    QVERIFY(is_missing(back.value(0, 6)));  // too long for a cell: left empty, never shortened
    QCOMPARE(back.value(1, 6), CellValue(QString("short")));
    const auto stored = read_workbook_preferences(target);
    QVERIFY(stored.has_value());
    QCOMPARE(*stored, prefs);

    // Independent readers.
    QCOMPARE(test::validate_ooxml(target), QString());
    const QJsonObject dump = test::openpyxl_dump(target);
    const QJsonArray sheets = dump["sheets"].toArray();
    QCOMPARE(sheets.size(), 3);
    QCOMPARE(sheets[0]["name"].toString(), QString("Metadata"));
    QCOMPARE(sheets[0]["state"].toString(), QString("visible"));
    QCOMPARE(sheets[1]["name"].toString(), QString("_KSTN_Settings"));
    // Excel does not offer a veryHidden sheet in its Unhide dialog, unlike one that is merely
    // hidden, so the user does not come across it there.
    QCOMPARE(sheets[1]["state"].toString(), QString("veryHidden"));
    QCOMPARE(sheets[2]["name"].toString(), QString("_KSTN_Stamps"));
    QCOMPARE(sheets[2]["state"].toString(), QString("veryHidden"));
    QMap<QString, test::SheetTexts> shown;
    QString error;
    QVERIFY2(test::libreoffice_reads(target, &shown, &error), qPrintable(error));
    // These texts count the header as row 0. Row 1 here is the same file as row 0 of the table
    // read back above.
    QCOMPARE(shown["Metadata"].value(0).value(0), QString("SourceFile"));
    QCOMPARE(shown["Metadata"].value(1).value(1), QString("0230"));
}

void TestWorkbookExport::new_list_without_rows() {
    // Column names without a single row. Zero rows still means a written file for a new list,
    // while an update of an existing workbook with nothing to add writes none.
    MetadataTable empty(QStringList{"SourceFile", "IPTC:City"});
    const QString target = _dir->filePath("empty.xlsx");
    const SaveResult result = export_new_workbook(target, empty, {}, "1.2.3");
    QCOMPARE(result.rows_written, 0);
    QVERIFY(result.wrote_file);
    const MetadataTable back = read_data_sheet_dataframe(target);
    QCOMPARE(back.column_names(), (QStringList{"SourceFile", "IPTC:City"}));
    QCOMPARE(back.row_count(), 0);
}

void TestWorkbookExport::header_workbook_without_install_leaves_the_staging_file() {
    const QString target = _dir->filePath("headers.xlsx");
    // The final false leaves out the install: the target stays absent and the result names the
    // finished staging file, which from then on is the caller's to install or remove.
    const SaveResult result =
        export_header_workbook(target, {"SourceFile", "XMP-dc:Title"}, {}, "1.2.3", false);
    QVERIFY(!QFile::exists(target));
    QVERIFY(QFileInfo(result.staging_path).fileName().startsWith(".kstn."));
    QVERIFY(result.staging_path.endsWith(".tmp.xlsx"));
    // A successful replace_destination uses the staging file up, so its path must not be used
    // again afterwards.
    replace_destination(result.staging_path, target);
    QVERIFY(!QFile::exists(result.staging_path));
    QCOMPARE(read_data_sheet_dataframe(target).column_names(),
             (QStringList{"SourceFile", "XMP-dc:Title"}));
}

void TestWorkbookExport::install_across_volumes_leaves_no_temporary_file() {
    // The system's temporary folder and /dev/shm are different volumes here.
    QTemporaryDir other_volume("/dev/shm/kestrune-test-XXXXXX");
    if (!other_volume.isValid()) {
        QSKIP("no second volume to install onto");
    }
    const QString target = other_volume.filePath("list.xlsx");
    {
        // The inner scope closes the file, and so flushes it, before the export starts. The
        // content is no workbook at all: a new list replaces what is there without having to read
        // it.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the user's old workbook");
    }
    const QStringList before = staging_leftovers();
    export_new_workbook(target, sample_table(), {}, "1.2.3");
    QCOMPARE(read_data_sheet_dataframe(target).row_count(), 3);
    QCOMPARE(staging_leftovers(), before);
    // The folder must hold the workbook and nothing else. QDir::Hidden makes the check see
    // dot-named files too, such as an install copy left beside the target.
    QCOMPARE(QDir(other_volume.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"list.xlsx"});
}

void TestWorkbookExport::failed_install_keeps_the_destination() {
    // A destination folder that is gone: the rename fails and nothing is left behind.
    const QString target = _dir->filePath("missing-folder/list.xlsx");
    const QStringList before = staging_leftovers();
    // The save is allowed to fail late, when the staging file already exists. The caller gets only
    // an exception and no path, so the save has to remove that file itself.
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             export_new_workbook(target, sample_table(), {}, "1.2.3"));
    QCOMPARE(staging_leftovers(), before);

    // Without install the caller keeps the staging file after its own install fails.
    const SaveResult staged = export_new_workbook(target, sample_table(), {}, "1.2.3", false);
    QVERIFY_THROWS_EXCEPTION(std::exception, replace_destination(staged.staging_path, target));
    // After a failed install the staging file holds the only copy of the new list.
    // replace_destination leaves it in place, and the caller decides; here it is simply removed.
    QVERIFY(QFile::exists(staged.staging_path));
    QFile::remove(staged.staging_path);
}

void TestWorkbookExport::update_without_new_files_writes_nothing() {
    const QString book = _dir->filePath("book.xlsx");
    export_new_workbook(book, sample_table(), {}, "1.2.3");
    const QByteArray hash = file_hash(book);
    const QDateTime modified = QFileInfo(book).lastModified();

    // The order of an update: copy the workbook to the temporary folder, read from the copy,
    // install over the original, remove the copy. The save does not remove the copy, so the test
    // does. The last argument is the workbook's path as errors report it.
    const QString copy = copy_user_file_to_temp(book);
    const SaveResult result = export_existing_workbook(copy, book, sample_table(), SaveMode::append,
                                                       {}, "1.2.3", true, book);
    QFile::remove(copy);
    QCOMPARE(result.wrote_file, false);
    QCOMPARE(result.rows_written, 0);
    // All three paths of the sample are listed in the book already, so each one is skipped and no
    // row is left to write.
    QCOMPARE(result.duplicates_skipped, 3);
    QVERIFY(result.staging_path.isEmpty());
    QCOMPARE(file_hash(book), hash);
    // The same hash would also fit a file rewritten with equal bytes. The unchanged modification
    // time shows that it was not written.
    QCOMPARE(QFileInfo(book).lastModified(), modified);
}

void TestWorkbookExport::copy_without_new_files_is_byte_identical() {
    const QString book = _dir->filePath("book.xlsx");
    export_new_workbook(book, sample_table(), {}, "1.2.3");
    const QString other = _dir->filePath("other.xlsx");
    // Source and destination differ here, so the destination has to be produced even with no new
    // row. That makes wrote_file true with rows_written 0, where the same append onto the book
    // itself leaves it false.
    const SaveResult result =
        export_existing_workbook(book, other, sample_table(), SaveMode::append, {}, "1.2.3");
    QVERIFY(result.wrote_file);
    QCOMPARE(result.rows_written, 0);
    // Equal hashes mean the workbook was carried over as it is. Packing it anew would be likely to
    // change bytes even with the same cells.
    QCOMPARE(file_hash(other), file_hash(book));
}

void TestWorkbookExport::copy_user_file_to_temp_copies_bytes() {
    const QString book = _dir->filePath("book.xlsx");
    export_new_workbook(book, sample_table(), {}, "1.2.3");
    const QString copy = copy_user_file_to_temp(book);
    // The prefix matters beyond this test: the clean-up of stale temporaries goes by the file
    // name, and .kstn-src. is one of those it removes from the temporary folder.
    QVERIFY(QFileInfo(copy).fileName().startsWith(".kstn-src."));
    QVERIFY(copy.endsWith(".xlsx"));
    QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QCOMPARE(file_hash(copy), file_hash(book));
    QFile::remove(copy);

    // staging_leftovers() does not cover this prefix, so the copies are listed here by their own
    // pattern. A copy that fails because its source is gone must leave no empty file behind.
    const QStringList before =
        QDir(QDir::tempPath()).entryList({".kstn-src.*"}, QDir::Files | QDir::Hidden);
    QVERIFY_THROWS_EXCEPTION(std::exception, copy_user_file_to_temp(_dir->filePath("gone.xlsx")));
    QCOMPARE(QDir(QDir::tempPath()).entryList({".kstn-src.*"}, QDir::Files | QDir::Hidden), before);
}

void TestWorkbookExport::run_with_pump_deadline_and_abort() {
    std::atomic<int> pumps = 0;
    int value = 0;
    // Reading `value` straight after the call is right only because run_with_pump returns once the
    // job is done.
    run_with_pump([&] { value = 42; }, 5.0, [&] { ++pumps; });
    QCOMPARE(value, 42);

    // The job outlasts the deadline of 0.2 below. It captures nothing, so it holds no reference to
    // this test's variables if it should still be sleeping after run_with_pump has thrown.
    const auto slow = [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); };
    try {
        run_with_pump(slow, 0.2);
        QFAIL("no time-out");
    } catch (const WorkbookExportError& error) {
        QCOMPARE(error.message(), QString("Timed out while writing the Excel file."));
    }
    try {
        // The deadline is far longer than the 800 ms the job takes, so only the abort callback,
        // which returns true at once, can end this call early. Abort and time-out are expected to
        // give the same message.
        run_with_pump(slow, 10.0, {}, [] { return true; });
        QFAIL("no abort");
    } catch (const WorkbookExportError& error) {
        QCOMPARE(error.message(), QString("Timed out while writing the Excel file."));
    }
    // What the job throws has to arrive at the caller. Were it lost on the way, a failed save
    // would look like a finished one.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             run_with_pump([] { throw std::runtime_error("inner"); }, 5.0));
}

void TestWorkbookExport::unreadable_input_gives_an_error_and_writes_nothing_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a zip") << QByteArray("just some text, not a workbook");
    QTest::newRow("empty file") << QByteArray();
    QByteArray truncated;
    {
        // QtTest calls a _data() function before init(), so _dir is still the previous test's
        // folder, or null when this test runs alone. The source workbook is made in the temporary
        // folder instead and removed again.
        const QString book = QDir::temp().filePath("kestrune-truncate-source.xlsx");
        export_new_workbook(book, sample_table(), {}, "1.2.3");
        QFile file(book);
        file.open(QIODevice::ReadOnly);
        truncated = file.readAll();
        // A zip file keeps its central directory at the end. The first half still starts like a
        // zip but has lost the list of its entries, so it gets past a check of the first bytes.
        truncated.truncate(truncated.size() / 2);
        file.close();
        QFile::remove(book);
    }
    QTest::newRow("truncated zip") << truncated;
}

void TestWorkbookExport::unreadable_input_gives_an_error_and_writes_nothing() {
    QFETCH(QByteArray, content);
    const QString source = _dir->filePath("bad.xlsx");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QString target = _dir->filePath("out.xlsx");
    // Three ways into the same bad file: its rows, its stored settings and an append that uses it
    // as the source. Each has to throw; an empty result would pass for an empty workbook.
    QVERIFY_THROWS_EXCEPTION(std::exception, read_data_sheet_dataframe(source));
    QVERIFY_THROWS_EXCEPTION(std::exception, read_workbook_preferences(source));
    QVERIFY_THROWS_EXCEPTION(
        std::exception,
        export_existing_workbook(source, target, sample_table(), SaveMode::append, {}, "1.2.3"));
    QVERIFY(!QFile::exists(target));
}

void TestWorkbookExport::settings_sheet_added_once_after_all_sheets() {
    const QString book = _dir->filePath("book.xlsx");
    QVERIFY(make_openpyxl_workbook(book, "wb.create_sheet('Notes')"));
    QVERIFY(!read_workbook_preferences(book));

    ExtractionPreferences prefs;
    prefs.show_group_names = false;
    const QString once = _dir->filePath("once.xlsx");
    // The source was made by openpyxl and has neither of our sheets, so this first save adds both.
    // The next one starts from its result and must find them there.
    const SaveResult first =
        export_existing_workbook(book, once, sample_table(), SaveMode::append, prefs, "1.2.3");
    QCOMPARE(first.rows_written, 2);  // /p/a.jpg is listed already
    QCOMPARE(first.duplicates_skipped, 1);
    // A second update with more files rewrites the same sheet.
    MetadataTable more;
    more.add_column("SourceFile", MetadataColumn::texts({"/p/d.jpg"}));
    const QString twice = _dir->filePath("twice.xlsx");
    // A file not yet listed and a newer version number: the new row makes the save rewrite the
    // workbook, and the number shows below whether the settings were rewritten with it.
    export_existing_workbook(once, twice, more, SaveMode::append, prefs, "1.2.4");

    const QJsonObject dump = test::openpyxl_dump(twice);
    const QJsonArray sheets = dump["sheets"].toArray();
    // The record of the files' state comes with the first rows, the settings after it.
    QCOMPARE(sheets.size(), 4);
    QCOMPARE(sheets[0]["name"].toString(), QString("List"));
    QCOMPARE(sheets[1]["name"].toString(), QString("Notes"));
    QCOMPARE(sheets[2]["name"].toString(), QString("_KSTN_Stamps"));
    QCOMPARE(sheets[2]["state"].toString(), QString("veryHidden"));
    QCOMPARE(sheets[3]["name"].toString(), QString("_KSTN_Settings"));
    QCOMPARE(sheets[3]["state"].toString(), QString("veryHidden"));
    const QJsonObject cells = test::dumped_sheet(dump, "_KSTN_Settings")["cells"].toObject();
    // The settings are one JSON text in A1. A second cell would mean that the later save had added
    // to the sheet instead of replacing its content.
    QCOMPARE(cells.keys(), QStringList{"A1"});
    QVERIFY(cells["A1"].toObject()["value"].toString().contains("\"app_version\": \"1.2.4\""));
    QCOMPARE(read_workbook_preferences(twice), std::optional(prefs));
    // openpyxl's own styles part draws findings; we copy it untouched, so the result may
    // carry exactly the findings the input had and no new one.
    QCOMPARE(test::validate_ooxml(twice), test::validate_ooxml(book));
}

void TestWorkbookExport::stored_settings_are_read_over_defaults() {
    const QString partial = _dir->filePath("partial.xlsx");
    QVERIFY(make_openpyxl_workbook(partial,
                                   "s = wb.create_sheet('_KSTN_Settings')\n"
                                   "s['A1'] = '{\"app\": \"Kestrune\", \"schema_version\": 1, "
                                   "\"prefs\": {\"show_group_names\": false}}'\n"
                                   "s.sheet_state = 'veryHidden'"));
    ExtractionPreferences defaults;
    // The stored JSON names only show_group_names. The date format is missing there, so it has to
    // come from the defaults passed in: the result combines false from the workbook with "US" from
    // here.
    defaults.date_format = "US";
    const auto stored = read_workbook_preferences(partial, defaults);
    QVERIFY(stored.has_value());
    QCOMPARE(stored->show_group_names, false);
    QCOMPARE(stored->date_format, QString("US"));

    const QString wrong_types = _dir->filePath("wrong.xlsx");
    // "false" as a string and 1 as a number are not booleans. One wrong type makes the stored
    // settings count as absent as a whole; the result is empty even though defaults are given.
    QVERIFY(make_openpyxl_workbook(
        wrong_types, "s = wb.create_sheet('_KSTN_Settings')\n"
                     "s['A1'] = '{\"app\": \"Kestrune\", \"schema_version\": 1, "
                     "\"prefs\": {\"show_group_names\": \"false\", \"show_unknown_tags\": 1}}'"));
    QVERIFY(!read_workbook_preferences(wrong_types, defaults));

    const QString other_schema = _dir->filePath("schema2.xlsx");
    QVERIFY(make_openpyxl_workbook(other_schema,
                                   "s = wb.create_sheet('_KSTN_Settings')\n"
                                   "s['A1'] = '{\"app\": \"Kestrune\", \"schema_version\": 2, "
                                   "\"prefs\": {\"show_group_names\": false}}'"));
    QVERIFY(!read_workbook_preferences(other_schema));
    // Another schema version of our own sheet is rewritten, not a conflict.
    const SaveResult rewritten =
        export_existing_workbook(other_schema, _dir->filePath("rewritten.xlsx"), sample_table(),
                                 SaveMode::append, {}, "1.2.3");
    // The workbook lists /p/a.jpg already, so two of the sample's three files are new.
    QCOMPARE(rewritten.rows_written, 2);
    QCOMPARE(read_workbook_preferences(_dir->filePath("rewritten.xlsx")),
             std::optional(ExtractionPreferences{}));
}

void TestWorkbookExport::users_own_settings_sheet_is_never_overwritten() {
    const QString book = _dir->filePath("users.xlsx");
    // The sheet has our name, but its A1 is no settings JSON, so it counts as the user's own. The
    // schema 2 sheet in the test before differs: it is recognised as ours and may be rewritten.
    QVERIFY(make_openpyxl_workbook(book, "s = wb.create_sheet('_KSTN_Settings')\n"
                                         "s['A1'] = 'my own notes'"));
    const QByteArray before = file_hash(book);
    const QString target = _dir->filePath("out.xlsx");
    QVERIFY_THROWS_EXCEPTION(
        SettingsSheetConflictError,
        export_existing_workbook(book, target, sample_table(), SaveMode::append, {}, "1.2.3"));
    QVERIFY(!QFile::exists(target));
    // The same append with the workbook as its own destination. The refusal has to come before the
    // install, or the user's notes would be lost.
    QVERIFY_THROWS_EXCEPTION(
        SettingsSheetConflictError,
        export_existing_workbook(book, book, sample_table(), SaveMode::append, {}, "1.2.3"));
    QCOMPARE(file_hash(book), before);
}

void TestWorkbookExport::install_keeps_the_users_access_data() {
    QTest::addColumn<bool>("across_volumes");
    QTest::addColumn<int>("old_mode");  // -1: no workbook there yet
    QTest::addColumn<int>("expected_mode");
    // With umask 022 a new file gets 0666 less 022, which is 0644. A result of 0664 can therefore
    // only come from the old workbook's mode being carried over.
    QTest::newRow("group-writable workbook replaced") << false << 0664 << 0664;
    QTest::newRow("owner-only workbook replaced") << false << 0600 << 0600;
    // -1 makes the test skip the old workbook, so there is no mode or group to keep and the umask
    // alone decides.
    QTest::newRow("new workbook gets the umask's mode") << false << -1 << 0644;
    QTest::newRow("group-writable workbook on another volume") << true << 0664 << 0664;
    QTest::newRow("new workbook on another volume") << true << -1 << 0644;
}

void TestWorkbookExport::install_keeps_the_users_access() {
    QFETCH(bool, across_volumes);
    QFETCH(int, old_mode);
    QFETCH(int, expected_mode);
    const UmaskFor umask(022);
    const auto elsewhere = across_volumes ? other_volume() : nullptr;
    if (across_volumes && !elsewhere) {
        QSKIP("no second volume to install onto");
    }
    const QString folder = across_volumes ? elsewhere->path() : _dir->path();
    const QString target = QDir(folder).filePath("shared.xlsx");
    // A group other than ours, which only the file's old owner could have given it.
    constexpr gid_t GROUP = 4242;
    if (old_mode >= 0) {
        make_users_workbook(target);
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(old_mode)), 0);
        // uid_t(-1) leaves the owner as it is and changes only the group. Giving a file to a group
        // one does not belong to needs administrator rights, which this test relies on.
        QCOMPARE(::chown(QFile::encodeName(target).constData(), uid_t(-1), GROUP), 0);
    }
    const QStringList before = staging_leftovers();

    export_new_workbook(target, sample_table(), {}, "1.2.3");
    QCOMPARE(mode_of(target), unsigned(expected_mode));
    if (old_mode >= 0) {
        QCOMPARE(stat_of(target).st_gid, GROUP);
    }
    QCOMPARE(read_data_sheet_dataframe(target).row_count(), 3);
    QCOMPARE(staging_leftovers(), before);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"shared.xlsx"});
}

void TestWorkbookExport::read_only_workbook_is_never_replaced_data() {
    QTest::addColumn<bool>("across_volumes");
    QTest::addColumn<bool>("update");
    QTest::newRow("update of the workbook") << false << true;
    QTest::newRow("new list over it") << false << false;
    QTest::newRow("update on another volume") << true << true;
}

void TestWorkbookExport::read_only_workbook_is_never_replaced() {
    QFETCH(bool, across_volumes);
    QFETCH(bool, update);
    const auto elsewhere = across_volumes ? other_volume() : nullptr;
    if (across_volumes && !elsewhere) {
        QSKIP("no second volume to install onto");
    }
    const QString folder = across_volumes ? elsewhere->path() : _dir->path();
    const QString book = QDir(folder).filePath("kept.xlsx");
    make_users_workbook(book);
    // Judged by the bits: we run as an administrator here, who could write it anyway.
    QVERIFY(QFile::setPermissions(book, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther));
    const QByteArray before = file_bytes(book);
    const QStringList leftovers = staging_leftovers();

    if (update) {
        // Reading a read-only workbook is fine, so the copy must succeed. The refusal is expected
        // from the save, which installs over the original.
        const QString copy = copy_user_file_to_temp(book);
        QVERIFY_THROWS_EXCEPTION(ReadOnlyWorkbookError,
                                 export_existing_workbook(copy, book, sample_table(),
                                                          SaveMode::append, {}, "1.2.3", true,
                                                          book));
        QFile::remove(copy);
    } else {
        QVERIFY_THROWS_EXCEPTION(ReadOnlyWorkbookError,
                                 export_new_workbook(book, sample_table(), {}, "1.2.3"));
    }
    QCOMPARE(file_bytes(book), before);
    // 0444 is read permission for owner, group and others, as set above: the refusal must not have
    // made the workbook writable on the way.
    QCOMPARE(mode_of(book), 0444u);
    QCOMPARE(staging_leftovers(), leftovers);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.xlsx"});
}

void TestWorkbookExport::workbook_behind_a_link_is_updated_through_it_data() {
    QTest::addColumn<bool>("across_volumes");
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute link") << false << false;
    QTest::newRow("relative link") << false << true;
    QTest::newRow("link to another volume") << true << false;
}

void TestWorkbookExport::workbook_behind_a_link_is_updated_through_it() {
    QFETCH(bool, across_volumes);
    QFETCH(bool, relative);
    const auto elsewhere = across_volumes ? other_volume() : nullptr;
    if (across_volumes && !elsewhere) {
        QSKIP("no second volume to install onto");
    }
    const QString folder = across_volumes ? elsewhere->path() : _dir->path();
    const QString real = QDir(folder).filePath("real.xlsx");
    make_users_workbook(real);
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0664), 0);
    const QString link = _dir->filePath("link.xlsx");
    // A relative link is resolved from the link's own folder. "real.xlsx" therefore works only
    // while both files are in _dir, and the link to another volume has to be absolute.
    QCOMPARE(::symlink(relative ? "real.xlsx" : QFile::encodeName(real).constData(),
                       QFile::encodeName(link).constData()),
             0);

    const QString copy = copy_user_file_to_temp(link);
    const SaveResult result = export_existing_workbook(copy, link, sample_table(), SaveMode::append,
                                                       {}, "1.2.3", true, link);
    QFile::remove(copy);
    QCOMPARE(result.rows_written, 3);
    // A rename onto the link's own path would put a plain file in its place and leave the real
    // workbook as it was. Link, target and the row count of the real file together show that the
    // save went through the link.
    QVERIFY(QFileInfo(link).isSymLink());
    // symLinkTarget() gives an absolute path for a relative link too, so one comparison serves all
    // rows.
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    QCOMPARE(read_data_sheet_dataframe(real).row_count(), 4);
    QCOMPARE(mode_of(real), 0664u);
    QCOMPARE(QDir(folder).entryList({".kstn*"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestWorkbookExport::copy_over_the_workbook_ends_old_or_new() {
    const QString book = _dir->filePath("book.xlsx");
    make_users_workbook(book);
    const QByteArray old_bytes = file_bytes(book);
    MetadataTable many;
    std::vector<QString> files;
    std::vector<QString> notes;
    for (int i = 0; i < 3000; ++i) {
        files.push_back(QStringLiteral("/p/%1.jpg").arg(i));
        // Each note is a different number in base 36, which compresses poorly and makes the new
        // workbook clearly larger than the old. The ULL factors matter: for i = 2999 the product
        // is about 2.5 million million, far beyond a 32-bit int.
        notes.push_back(QString::number(i * 7919ULL * 104729ULL, 36));
    }
    many.add_column("SourceFile", MetadataColumn::texts(files));
    many.add_column("XMP:Notes", MetadataColumn::texts(notes));
    const SaveResult staged = export_new_workbook(book, many, {}, "1.2.3", false);
    const QByteArray new_bytes = file_bytes(staged.staging_path);
    // The margin leaves room for the size limit set below. With an old workbook of 7,000 bytes the
    // limit becomes 15,192 and the new one has at least 23,385, so writing it must break off while
    // the old bytes still fit.
    QVERIFY(new_bytes.size() > old_bytes.size() + 16384);
    const QStringList leftovers = staging_leftovers();

    // The write stops half-way, as on a full disk: the process may not grow a file past a
    // size between the old workbook's and the new one's.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft one
    // again without special rights.
    limited.rlim_cur = rlim_t(old_bytes.size() + 8192);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept in a flag instead of being checked inside the try block. A failing check
    // returns from the test at once and would leave the limit in force for the tests that follow.
    bool failed = false;
    try {
        copy_over_destination(staged.staging_path, book);
    } catch (const WorkbookExportError&) {
        failed = true;
    }
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
    QVERIFY(failed);
    QCOMPARE(file_bytes(book), old_bytes);
    // The list was taken after staging, so it includes the staged workbook. Equality means that
    // the failed copy left no backup of its own and did not consume its source.
    QCOMPARE(staging_leftovers(), leftovers);

    // The same staging file is used again with the limit lifted, so a failed attempt can be
    // repeated. Unlike replace_destination, this leaves its source in place even on success, and
    // the test removes it at the end.
    copy_over_destination(staged.staging_path, book);
    QCOMPARE(file_bytes(book), new_bytes);
    QCOMPARE(read_data_sheet_dataframe(book).row_count(), 3000);
    QCOMPARE(staging_leftovers(), leftovers);
    QFile::remove(staged.staging_path);
}

void TestWorkbookExport::full_disk_names_its_folder() {
    if (!QFileInfo::exists("/dev/full")) {
        QSKIP("no /dev/full to write to");
    }
    const QString book = _dir->filePath("book.xlsx");
    make_users_workbook(book);
    try {
        // On Linux each write to /dev/full fails with "no space left on device". The source is on
        // a healthy disk, so the folder in the error has to be the destination's, /dev.
        copy_file_bytes(book, "/dev/full");
        QFAIL("a write to a full disk succeeded");
    } catch (const DiskFullError& error) {
        QCOMPARE(error.folder(), QString("/dev"));
    }
}

// A sheet ends at row 1,048,576: a list near its end takes what fits or nothing, and says so
// in numbers before a byte is written.
void TestWorkbookExport::rows_beyond_the_sheet_are_refused_before_writing() {
    const QString book = _dir->filePath("full.xlsx");
    {
        xlsx::NewWorkbook workbook;
        xlsx::SheetWriter& sheet = workbook.add_sheet("Metadata");
        sheet.begin_row(1);
        sheet.text(1, u"SourceFile");
        sheet.end_row();
        // A header in row 1 and one entry in row 1,048,570 are enough: rows may be left out in
        // between, so the sheet is nearly full without a million cells. Rows 1,048,571 to
        // 1,048,576 remain, which is the room of six expected below.
        sheet.begin_row(xlsx::MAX_ROWS - 6);
        sheet.text(1, u"/p/last.jpg");
        sheet.end_row();
        workbook.save(book);
    }
    QFile file(book);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        paths << QStringLiteral("/p/new%1.jpg").arg(i);
    }
    MetadataTable ten;
    ten.add_column("SourceFile",
                   MetadataColumn::texts(std::vector<QString>(paths.begin(), paths.end())));
    try {
        export_existing_workbook(book, book, ten, SaveMode::append, {}, "1.2.3");
        QFAIL("ten rows went into a sheet with room for six");
    } catch (const SheetFullError& error) {
        QCOMPARE(error.room(), 6);
        QCOMPARE(error.count(), 10);
        // std::current_exception() refers to the exception being handled, so this has to stay
        // inside the catch block.
        const SaveFailure failure = describe_save_failure(std::current_exception());
        QCOMPARE(failure.kind, SaveFailureKind::sheet_full);
        QCOMPARE(save_failure_message(failure),
                 kestrune::tr("error_sheet_full", {{"room", 6}, {"count", 10}}));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    file.close();
    // Six still fit.
    MetadataTable six;
    // The first six of the same paths fill the sheet to its last row. This catches a limit that is
    // off by one on the strict side, which the ten rows above would not show.
    six.add_column("SourceFile",
                   MetadataColumn::texts(std::vector<QString>(paths.begin(), paths.begin() + 6)));
    QCOMPARE(export_existing_workbook(book, book, six, SaveMode::append, {}, "1.2.3").rows_written,
             6);

    // A new list has row 1 for its headers and the rest for files.
    MetadataTable huge;
    // As many values as a sheet has rows. With the header they need one row more than there is, so
    // this is the smallest new list that has to be refused: room for 1,048,575 files, 1,048,576
    // asked for.
    huge.add_column("Rating", MetadataColumn::whole_numbers(
                                  std::vector<std::optional<qint64>>(xlsx::MAX_ROWS, qint64(1))));
    const QString target = _dir->filePath("huge.xlsx");
    try {
        export_new_workbook(target, huge, {}, "1.2.3");
        QFAIL("a list longer than a sheet was written");
    } catch (const SheetFullError& error) {
        QCOMPARE(error.room(), xlsx::MAX_ROWS - 1);
        QCOMPARE(error.count(), xlsx::MAX_ROWS);
    }
    QVERIFY(!QFile::exists(target));
}

// Opening a FIFO for reading waits for a writer that never comes: the terminal asks first, and
// the zip reader refuses it at once.
void TestWorkbookExport::a_fifo_is_no_workbook() {
    const QString fifo = _dir->filePath("pipe.xlsx");
    // Mode 0600 lets us open the pipe, so the refusals below are due to the kind of file and not
    // to missing permission.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY_THROWS_EXCEPTION(WorkbookExportError, refuse_non_file(fifo));
    refuse_non_file(_dir->filePath("missing.xlsx"));  // a missing file is the copy's to report
    QVERIFY_THROWS_EXCEPTION(xlsx::XlsxError, read_data_sheet_headers(fifo));
    QVERIFY_THROWS_EXCEPTION(
        std::exception, export_existing_workbook(fifo, _dir->filePath("out.xlsx"), sample_table(),
                                                 SaveMode::append, {}, "1.2.3"));
}

// Excel's encryption wraps the package in an OLE compound file: the user is told to remove
// the password, not that the workbook is damaged. An old .xls (OLE without that stream) is not
// called password-protected.
void TestWorkbookExport::a_password_protected_workbook_says_so() {
    // Builds just enough of an OLE file for the check: an 8-byte signature filled up to 512 bytes,
    // the stream name and padding. There is no real directory in it. The result is the path, or an
    // empty string when the file could not be written in full.
    const auto ole_file = [&](const QString& name, const char* stream) {
        QByteArray bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        bytes.append(QByteArray(504, '\0'));
        // OLE stores stream names as UTF-16, low byte first, so each ASCII character is followed
        // by a zero byte. "Workbook" takes 16 bytes this way.
        for (const char* c = stream; *c != '\0'; ++c) {
            bytes.append(*c).append('\0');
        }
        bytes.append(QByteArray(4096, '\0'));
        const QString path = _dir->filePath(name);
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path
                                                                                    : QString();
    };
    const QString locked = ole_file("Locked.xlsx", "EncryptedPackage");
    const QString old_format = ole_file("Old.xlsx", "Workbook");
    QVERIFY(!locked.isEmpty() && !old_format.isEmpty());
    try {
        read_data_sheet_dataframe(locked);
        QFAIL("an encrypted workbook was read");
    } catch (const std::exception& error) {
        // The file read was Locked.xlsx, yet the message has to name Trip.xlsx: the text uses the
        // path handed in, reduced to its file name. A user never sees the name of a temporary
        // copy.
        QCOMPARE(workbook_failure_text(error, "/u/Trip.xlsx"),
                 kestrune::tr("error_workbook_encrypted", {{"name", "Trip.xlsx"}}));
    }
    try {
        export_existing_workbook(locked, _dir->filePath("out.xlsx"), sample_table(),
                                 SaveMode::append, {}, "1.2.3", true, "/u/Trip.xlsx");
        QFAIL("an encrypted workbook was appended to");
    } catch (const xlsx::EncryptedWorkbookError&) {
    }
    // The same OLE signature without the encryption stream. It has to end as a damaged workbook,
    // since asking the user to remove a password that does not exist would lead nowhere.
    QVERIFY_THROWS_EXCEPTION(DamagedWorkbookError,
                             export_existing_workbook(old_format, _dir->filePath("out.xlsx"),
                                                      sample_table(), SaveMode::append, {},
                                                      "1.2.3"));
}

void TestWorkbookExport::package_with_a_repeated_entry_is_a_damaged_workbook() {
    const QString book = _dir->filePath("book.xlsx");
    make_users_workbook(book);
    const QString damaged = _dir->filePath("damaged.xlsx");
    QProcess python;
    // Repacks the workbook with xl/workbook.xml written twice. Python's zipfile allows this with a
    // warning, which the script silences. Both entries have the same content, so only the
    // repetition itself can be what is refused.
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, zipfile, warnings\n"
                  "warnings.simplefilter('ignore')\n"
                  "src = zipfile.ZipFile(sys.argv[1])\n"
                  "parts = [(i.filename, src.read(i)) for i in src.infolist()]\n"
                  "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:\n"
                  "    for name, data in parts + [p for p in parts if p[0] == 'xl/workbook.xml']:\n"
                  "        out.writestr(name, data)\n",
                  book, damaged});
    QVERIFY2(python.waitForFinished(60000) && python.exitCode() == 0,
             python.readAllStandardError().constData());
    const QString target = _dir->filePath("out.xlsx");
    try {
        export_existing_workbook(damaged, target, sample_table(), SaveMode::append, {}, "1.2.3",
                                 true, "/u/Trip.xlsx");
        QFAIL("a damaged workbook was read");
    } catch (const DamagedWorkbookError& error) {
        // The error carries the path passed as the last argument, not that of damaged.xlsx, which
        // was actually read.
        QCOMPARE(error.path(), QString("/u/Trip.xlsx"));
    }
    QVERIFY(!QFile::exists(target));
}

void TestWorkbookExport::stale_temporaries_of_killed_runs_are_removed() {
    const QString temp = _dir->filePath("tmp");
    const QString users = _dir->filePath("users");
    QVERIFY(QDir().mkpath(temp) && QDir().mkpath(users));
    const QDateTime two_days_ago = QDateTime::currentDateTime().addDays(-2);
    const auto make = [&](const QString& folder, const QString& name, bool stale) {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        // The content is flushed before the time is set. A write left for the close would come
        // later and make the file look new again.
        file.flush();
        if (stale) {
            file.setFileTime(two_days_ago, QFileDevice::FileModificationTime);
        }
        return path;
    };
    // A run that holds its file open, as a running save does; and one that was killed. The
    // shell becomes the sleeping process, so that killing it closes the file.
    const auto hold_open = [](QProcess& run, const QString& path) {
        // With sh -c the first argument after the script is $0, so the path needs no quoting.
        // Descriptor 3 stays open across the exec into sleep, and "ready" is printed only after
        // the file was opened, so the first output proves that it is held.
        run.start("/bin/sh", {"-c", "exec 3<\"$0\"; echo ready; exec sleep 60", path});
        return run.waitForReadyRead(10000);
    };
    const QString killed = make(temp, ".kstn-src.Killed01.xlsx", false);
    QProcess killed_run;
    QVERIFY(hold_open(killed_run, killed));
    killed_run.kill();
    // kill() only sends the signal. The descriptor is closed once the process is gone, and until
    // then the file would still count as in use.
    killed_run.waitForFinished();
    {
        QFile file(killed);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(two_days_ago, QFileDevice::FileModificationTime));
    }
    // Old enough to be removed and with a name of ours; only the process that has it open protects
    // it.
    const QString held = make(temp, ".kstn.Running1.tmp.xlsx", true);
    QProcess running;
    // A failing check returns early, and the guard then still ends the sleeping process. It is
    // declared after `running`, so it acts before that object is destroyed.
    const auto stop_running = qScopeGuard([&running] {
        running.kill();
        running.waitForFinished();
    });
    QVERIFY(hold_open(running, held));
    QVERIFY(file_in_use(held));
    const QString stale_staging = make(temp, ".kstn.Stale001.tmp.xlsx", true);
    const QString fresh = make(temp, ".kstn-copy.Fresh001.xlsx", false);
    const QString not_ours = make(temp, "report.xlsx", true);
    const QString beside = make(users, ".kstn-install.Killed02.xlsx", true);
    // Same prefix and age as files that go from the temporary folder, but in a user's folder it
    // has to stay. The true in the second call below makes this difference.
    const QString odd = make(users, ".kstn-src.UsersOwn.xlsx", true);

    const QDateTime now = QDateTime::currentDateTime();
    QStringList removed = remove_stale_temp_files(temp, now);
    // Sorted so that the order of the folder listing does not matter. In the expected list
    // ".kstn-src" comes before ".kstn." because "-" sorts before ".".
    removed.sort();
    QCOMPARE(removed, (QStringList{killed, stale_staging}));
    // In a user's folder only the copies an install makes there are ours.
    QCOMPARE(remove_stale_temp_files(users, now, true), QStringList{beside});
    // One survivor for each rule: `held` is open, `fresh` is too young, `not_ours` has another
    // name and `odd` is in a user's folder.
    for (const QString& kept : {held, fresh, not_ours, odd}) {
        QVERIFY2(QFile::exists(kept), qPrintable(kept));
    }
}

QTEST_GUILESS_MAIN(TestWorkbookExport)
#include "test_workbook_export.moc"
