// The safe save pipeline and the export entry points, checked by independent readers.
#include "support/xlsx_oracles.h"
#include "workbook/excel_workbook.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

using namespace kestrune;

namespace {

MetadataTable sample_table() {
    MetadataTable table;
    table.add_column("SourceFile", MetadataColumn::texts({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}));
    table.add_column("EXIF:ExifVersion", MetadataColumn::texts({"0230", "0231", QString()}));
    table.add_column("XMP:Rating", MetadataColumn::whole_numbers({5, std::nullopt, -1}));
    table.add_column("Composite:GPSLatitude",
                     MetadataColumn::fractions({48.858222, std::nan(""), std::nullopt}));
    table.add_column("XMP:Marked", MetadataColumn::booleans({true, false, std::nullopt}));
    table.add_column("IPTC:Caption-Abstract",
                     MetadataColumn::texts(
                         {"=1+1", "Zeile 1\nZeile 2, \"zitiert\"", QString("bell\u0007 gone")}));
    table.add_column("XMP:History", MetadataColumn::texts({QString(40000, u'h'), "short", "x"}));
    table.add_column("2024", MetadataColumn::texts({"numbered header", QString(), QString()}));
    return table;
}

QByteArray file_hash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A workbook made by openpyxl: a data sheet with these headers and rows, then `extra` code.
bool make_openpyxl_workbook(const QString& path, const QString& extra = QString()) {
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
    return python.waitForFinished(60000) && python.exitCode() == 0;
}

QStringList staging_leftovers() {
    return QDir(QDir::tempPath())
        .entryList({".kstn.*", ".kstn-copy.*", ".kstn-install.*"}, QDir::Files | QDir::Hidden);
}

}  // namespace

class TestWorkbookExport : public QObject {
    Q_OBJECT

private slots:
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
    void settings_sheet_added_once_after_all_sheets();
    void stored_settings_are_read_over_defaults();
    void users_own_settings_sheet_is_never_overwritten();
    void unreadable_input_gives_an_error_and_writes_nothing_data();
    void unreadable_input_gives_an_error_and_writes_nothing();

private:
    std::unique_ptr<QTemporaryDir> _dir;
};

void TestWorkbookExport::init() {
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

void TestWorkbookExport::new_list_round_trip_and_independent_readers() {
    const QString target = _dir->filePath("list.xlsx");
    const QStringList before = staging_leftovers();
    ExtractionPreferences prefs;
    prefs.date_format = "European";
    const SaveResult result = export_new_workbook(target, sample_table(), prefs, "1.2.3");

    QCOMPARE(result.path, target);
    QCOMPARE(result.rows_written, 3);
    QCOMPARE(result.columns_added, sample_table().column_names());
    QVERIFY(result.staging_path.isEmpty());
    QVERIFY(result.wrote_file);
    QCOMPARE(result.oversized_values_skipped, 1);
    QCOMPARE(staging_leftovers(), before);

    // Our own reader.
    const MetadataTable back = read_data_sheet_dataframe(target);
    QCOMPARE(back.column_names(), sample_table().column_names());
    QCOMPARE(back.row_count(), 3);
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
    QCOMPARE(sheets.size(), 2);
    QCOMPARE(sheets[0]["name"].toString(), QString("Metadata"));
    QCOMPARE(sheets[0]["state"].toString(), QString("visible"));
    QCOMPARE(sheets[1]["name"].toString(), QString("_KSTN_Settings"));
    QCOMPARE(sheets[1]["state"].toString(), QString("veryHidden"));
    QMap<QString, test::SheetTexts> shown;
    QString error;
    QVERIFY2(test::libreoffice_reads(target, &shown, &error), qPrintable(error));
    QCOMPARE(shown["Metadata"].value(0).value(0), QString("SourceFile"));
    QCOMPARE(shown["Metadata"].value(1).value(1), QString("0230"));
}

void TestWorkbookExport::new_list_without_rows() {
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
    const SaveResult result =
        export_header_workbook(target, {"SourceFile", "XMP-dc:Title"}, {}, "1.2.3", false);
    QVERIFY(!QFile::exists(target));
    QVERIFY(QFileInfo(result.staging_path).fileName().startsWith(".kstn."));
    QVERIFY(result.staging_path.endsWith(".tmp.xlsx"));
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
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the user's old workbook");
    }
    const QStringList before = staging_leftovers();
    export_new_workbook(target, sample_table(), {}, "1.2.3");
    QCOMPARE(read_data_sheet_dataframe(target).row_count(), 3);
    QCOMPARE(staging_leftovers(), before);
    QCOMPARE(QDir(other_volume.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"list.xlsx"});
}

void TestWorkbookExport::failed_install_keeps_the_destination() {
    // A destination folder that is gone: the rename fails and nothing is left behind.
    const QString target = _dir->filePath("missing-folder/list.xlsx");
    const QStringList before = staging_leftovers();
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             export_new_workbook(target, sample_table(), {}, "1.2.3"));
    QCOMPARE(staging_leftovers(), before);

    // Without install the caller keeps the staging file after its own install fails.
    const SaveResult staged = export_new_workbook(target, sample_table(), {}, "1.2.3", false);
    QVERIFY_THROWS_EXCEPTION(std::exception, replace_destination(staged.staging_path, target));
    QVERIFY(QFile::exists(staged.staging_path));
    QFile::remove(staged.staging_path);
}

void TestWorkbookExport::update_without_new_files_writes_nothing() {
    const QString book = _dir->filePath("book.xlsx");
    export_new_workbook(book, sample_table(), {}, "1.2.3");
    const QByteArray hash = file_hash(book);
    const QDateTime modified = QFileInfo(book).lastModified();

    const QString copy = copy_user_file_to_temp(book);
    const SaveResult result =
        export_existing_workbook(copy, book, sample_table(), "append", {}, "1.2.3", true, book);
    QFile::remove(copy);
    QCOMPARE(result.wrote_file, false);
    QCOMPARE(result.rows_written, 0);
    QCOMPARE(result.duplicates_skipped, 3);
    QVERIFY(result.staging_path.isEmpty());
    QCOMPARE(file_hash(book), hash);
    QCOMPARE(QFileInfo(book).lastModified(), modified);
}

void TestWorkbookExport::copy_without_new_files_is_byte_identical() {
    const QString book = _dir->filePath("book.xlsx");
    export_new_workbook(book, sample_table(), {}, "1.2.3");
    const QString other = _dir->filePath("other.xlsx");
    const SaveResult result =
        export_existing_workbook(book, other, sample_table(), "append", {}, "1.2.3");
    QVERIFY(result.wrote_file);
    QCOMPARE(result.rows_written, 0);
    QCOMPARE(file_hash(other), file_hash(book));
}

void TestWorkbookExport::copy_user_file_to_temp_copies_bytes() {
    const QString book = _dir->filePath("book.xlsx");
    export_new_workbook(book, sample_table(), {}, "1.2.3");
    const QString copy = copy_user_file_to_temp(book);
    QVERIFY(QFileInfo(copy).fileName().startsWith(".kstn-src."));
    QVERIFY(copy.endsWith(".xlsx"));
    QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QCOMPARE(file_hash(copy), file_hash(book));
    QFile::remove(copy);

    const QStringList before =
        QDir(QDir::tempPath()).entryList({".kstn-src.*"}, QDir::Files | QDir::Hidden);
    QVERIFY_THROWS_EXCEPTION(std::exception, copy_user_file_to_temp(_dir->filePath("gone.xlsx")));
    QCOMPARE(QDir(QDir::tempPath()).entryList({".kstn-src.*"}, QDir::Files | QDir::Hidden), before);
}

void TestWorkbookExport::run_with_pump_deadline_and_abort() {
    std::atomic<int> pumps = 0;
    int value = 0;
    run_with_pump([&] { value = 42; }, 5.0, [&] { ++pumps; });
    QCOMPARE(value, 42);

    const auto slow = [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); };
    try {
        run_with_pump(slow, 0.2);
        QFAIL("no time-out");
    } catch (const WorkbookExportError& error) {
        QCOMPARE(error.message(), QString("Timed out while writing the Excel file."));
    }
    try {
        run_with_pump(slow, 10.0, {}, [] { return true; });
        QFAIL("no abort");
    } catch (const WorkbookExportError& error) {
        QCOMPARE(error.message(), QString("Timed out while writing the Excel file."));
    }
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             run_with_pump([] { throw std::runtime_error("inner"); }, 5.0));
}

void TestWorkbookExport::unreadable_input_gives_an_error_and_writes_nothing_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a zip") << QByteArray("just some text, not a workbook");
    QTest::newRow("empty file") << QByteArray();
    QByteArray truncated;
    {
        const QString book = QDir::temp().filePath("kestrune-truncate-source.xlsx");
        export_new_workbook(book, sample_table(), {}, "1.2.3");
        QFile file(book);
        file.open(QIODevice::ReadOnly);
        truncated = file.readAll();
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
    QVERIFY_THROWS_EXCEPTION(std::exception, read_data_sheet_dataframe(source));
    QVERIFY_THROWS_EXCEPTION(std::exception, read_workbook_preferences(source));
    QVERIFY_THROWS_EXCEPTION(
        std::exception,
        export_existing_workbook(source, target, sample_table(), "append", {}, "1.2.3"));
    QVERIFY(!QFile::exists(target));
}

void TestWorkbookExport::settings_sheet_added_once_after_all_sheets() {
    const QString book = _dir->filePath("book.xlsx");
    QVERIFY(make_openpyxl_workbook(book, "wb.create_sheet('Notes')"));
    QVERIFY(!read_workbook_preferences(book));

    ExtractionPreferences prefs;
    prefs.show_group_names = false;
    const QString once = _dir->filePath("once.xlsx");
    const SaveResult first =
        export_existing_workbook(book, once, sample_table(), "append", prefs, "1.2.3");
    QCOMPARE(first.rows_written, 2);  // /p/a.jpg is listed already
    QCOMPARE(first.duplicates_skipped, 1);
    // A second update with more files rewrites the same sheet.
    MetadataTable more;
    more.add_column("SourceFile", MetadataColumn::texts({"/p/d.jpg"}));
    const QString twice = _dir->filePath("twice.xlsx");
    export_existing_workbook(once, twice, more, "append", prefs, "1.2.4");

    const QJsonObject dump = test::openpyxl_dump(twice);
    const QJsonArray sheets = dump["sheets"].toArray();
    QCOMPARE(sheets.size(), 3);
    QCOMPARE(sheets[0]["name"].toString(), QString("List"));
    QCOMPARE(sheets[1]["name"].toString(), QString("Notes"));
    QCOMPARE(sheets[2]["name"].toString(), QString("_KSTN_Settings"));
    QCOMPARE(sheets[2]["state"].toString(), QString("veryHidden"));
    const QJsonObject cells = test::dumped_sheet(dump, "_KSTN_Settings")["cells"].toObject();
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
    defaults.date_format = "US";
    const auto stored = read_workbook_preferences(partial, defaults);
    QVERIFY(stored.has_value());
    QCOMPARE(stored->show_group_names, false);
    QCOMPARE(stored->date_format, QString("US"));

    const QString wrong_types = _dir->filePath("wrong.xlsx");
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
    const SaveResult rewritten = export_existing_workbook(
        other_schema, _dir->filePath("rewritten.xlsx"), sample_table(), "append", {}, "1.2.3");
    QCOMPARE(rewritten.rows_written, 2);
    QCOMPARE(read_workbook_preferences(_dir->filePath("rewritten.xlsx")),
             std::optional(ExtractionPreferences{}));
}

void TestWorkbookExport::users_own_settings_sheet_is_never_overwritten() {
    const QString book = _dir->filePath("users.xlsx");
    QVERIFY(make_openpyxl_workbook(book, "s = wb.create_sheet('_KSTN_Settings')\n"
                                         "s['A1'] = 'my own notes'"));
    const QByteArray before = file_hash(book);
    const QString target = _dir->filePath("out.xlsx");
    QVERIFY_THROWS_EXCEPTION(
        SettingsSheetConflictError,
        export_existing_workbook(book, target, sample_table(), "append", {}, "1.2.3"));
    QVERIFY(!QFile::exists(target));
    QVERIFY_THROWS_EXCEPTION(
        SettingsSheetConflictError,
        export_existing_workbook(book, book, sample_table(), "append", {}, "1.2.3"));
    QCOMPARE(file_hash(book), before);
}

QTEST_GUILESS_MAIN(TestWorkbookExport)
#include "test_workbook_export.moc"
