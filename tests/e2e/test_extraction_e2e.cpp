// The real ExifTool over folders made on the spot, through the worker, into a typed table.
#include "extraction/exiftool_command.h"
#include "extraction/exiftool_runtime.h"
#include "extraction/exiftool_worker.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <optional>
#include <unistd.h>

using namespace kestrune;

namespace {

constexpr int RUN_TIMEOUT_MS = 120'000;

const QString KEYWORDS = QStringLiteral("alpha, beta, Gamma");
const QString CAPTION = QStringLiteral("Line one, with comma\nline two");
const QString DESCRIPTION = QStringLiteral("Grüße, \"quoted\"\nzweite Zeile");

// What one run delivered, read after its thread and worker are gone.
struct ExtractionRun {
    std::optional<ExifToolRunResult> result;
    QStringList failures;
    QList<int> percents;
};

// Runs the extraction command through a worker on a new thread, wired as the window wires it
// (the worker and the thread delete themselves), and waits until both are gone.
ExtractionRun run_extraction(const QStringList& folders, const ExtractionPreferences& prefs) {
    const ExifToolCommand command = build_exiftool_command(bundled_exiftool_path(), folders, prefs);
    auto* thread = new QThread;
    auto* worker = new ExifToolWorker(command.arguments, command.date_pattern);
    worker->moveToThread(thread);
    QSignalSpy progress(worker, &ExifToolWorker::progress);
    QSignalSpy finished(worker, &ExifToolWorker::finished);
    QSignalSpy failed(worker, &ExifToolWorker::failed);
    QObject::connect(thread, &QThread::started, worker, &ExifToolWorker::run);
    QObject::connect(worker, &ExifToolWorker::finished, thread, &QThread::quit);
    QObject::connect(worker, &ExifToolWorker::failed, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    const QPointer<QThread> live_thread(thread);
    const QPointer<ExifToolWorker> live_worker(worker);
    thread->start();

    if (!QTest::qWaitFor([&] { return !live_thread && !live_worker; }, RUN_TIMEOUT_MS) &&
        live_thread) {
        // Timed out: stop the run so the test can end; the missing result fails the test.
        if (live_worker)
            live_worker->cancel();
        live_thread->quit();
        live_thread->wait();
    }

    ExtractionRun run;
    for (const QList<QVariant>& arguments : finished)
        run.result = arguments.first().value<ExifToolRunResult>();
    for (const QList<QVariant>& arguments : failed)
        run.failures << arguments.first().toString();
    for (const QList<QVariant>& arguments : progress)
        run.percents << arguments.first().toInt();
    return run;
}

qsizetype row_of(const MetadataTable& table, const QString& source_file) {
    for (qsizetype row = 0; row < table.row_count(); ++row) {
        const CellValue value = table.value(row, QString::fromLatin1(SOURCE_FILE_COLUMN));
        if (std::holds_alternative<QString>(value) && std::get<QString>(value) == source_file)
            return row;
    }
    return -1;
}

QString text_at(const MetadataTable& table, qsizetype row, const QString& column) {
    const CellValue value = table.value(row, column);
    return std::holds_alternative<QString>(value) ? std::get<QString>(value) : QString();
}

// NaN when the cell holds no fraction, so a comparison with a number fails.
double fraction_at(const MetadataTable& table, qsizetype row, const QString& column) {
    const CellValue value = table.value(row, column);
    return std::holds_alternative<double>(value) ? std::get<double>(value) : qQNaN();
}

QStringList source_files(const MetadataTable& table) {
    QStringList paths;
    for (qsizetype row = 0; row < table.row_count(); ++row)
        paths << text_at(table, row, QString::fromLatin1(SOURCE_FILE_COLUMN));
    paths.sort();
    return paths;
}

}  // namespace

class TestExtractionE2e : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void extraction_gives_one_typed_row_per_file();
    void dates_follow_the_date_preference_data();
    void dates_follow_the_date_preference();
    void group_names_off_give_bare_tag_names();
    void every_value_arrives_in_its_cell();
    void unreadable_folders_are_reported_as_failed();
    void nested_and_repeated_folders_give_one_row_per_file_data();
    void nested_and_repeated_folders_give_one_row_per_file();

private:
    QString photo(const QString& relative) const { return QDir(_photos).filePath(relative); }

    QTemporaryDir _root;
    QString _photos;
    QString _missing;
    QStringList _images;
    QString _empty_file;
};

void TestExtractionE2e::initTestCase() {
    QVERIFY(_root.isValid());
    _photos = _root.filePath("photos");
    _missing = _root.filePath("not there");
    QVERIFY(QDir().mkpath(QDir(_photos).filePath("sub")));

    // One name is decomposed (e + combining acute) on disk; the table keeps it so.
    const QString decomposed = QStringLiteral("Cafe\u0301.jpg");
    for (const QString& name :
         {QStringLiteral("a.jpg"), QStringLiteral("b.png"), QStringLiteral("c.tif"),
          QStringLiteral("Grüße 東京.jpg"), decomposed, QStringLiteral("sub/d.jpg")}) {
        _images << photo(name);
        QVERIFY2(test::make_image(_images.last()), qPrintable(_images.last()));
    }
    QVERIFY(test::write_file(photo("book.xlsx"), "PK\x03\x04 not really a workbook"));
    _empty_file = photo("empty.jpg");
    QVERIFY(test::write_file(_empty_file, QByteArray()));

    QString output;
    QString errors;
    const QStringList tags{"-overwrite_original",
                           "-sep",
                           ", ",
                           "-Keywords=" + KEYWORDS,
                           "-Caption-Abstract=" + CAPTION,
                           "-XMP-dc:Description=" + DESCRIPTION,
                           "-ExifVersion=0230",
                           "-DateTimeOriginal=2024:03:05 19:08:09",
                           "-GPSLatitude=48.8584",
                           "-GPSLatitudeRef=S",
                           "-GPSLongitude=2.2945",
                           "-GPSLongitudeRef=W"};
    QCOMPARE(test::run_exiftool(tags + _images, &output, &errors), 0);
    QVERIFY2(output.contains(QString("%1 image files updated").arg(_images.size())),
             qPrintable(output + errors));
}

void TestExtractionE2e::extraction_gives_one_typed_row_per_file() {
    const ExtractionRun run = run_extraction({_photos, _missing}, ExtractionPreferences{});
    QCOMPARE(run.failures, QStringList());
    QVERIFY(run.result);
    const ExifToolRunResult& result = *run.result;
    QCOMPARE(result.form, ExifToolRunResult::Form::parsed);
    QVERIFY(!result.cancelled);
    QVERIFY(!result.permission);
    // A missing folder and an empty file both make ExifTool end with 1.
    QCOMPARE(result.returncode, 1);
    QCOMPARE(result.error_files, QStringList{_missing});

    const MetadataTable& data = result.data;
    QCOMPARE(data.column_name(0), SOURCE_FILE_COLUMN);
    // The workbook is left out, the subfolder is read, and each name arrives exactly as the
    // file system has it: a name in NFD (as copied from a Mac) is another name than its NFC
    // form, and writing back must name the file that is there.
    QStringList expected_files = _images;
    expected_files << _empty_file;
    expected_files.sort();
    QCOMPARE(source_files(data), expected_files);

    // An empty file is a row of its own that carries ExifTool's message.
    const qsizetype empty_row = row_of(data, _empty_file);
    QCOMPARE(text_at(data, empty_row, "ExifTool:Error"), "File is empty");
    QVERIFY(is_missing(data.value(empty_row, u"IPTC:Keywords")));

    for (const QString& image : expected_files) {
        if (image == _empty_file)
            continue;
        const qsizetype row = row_of(data, image);
        QVERIFY2(row >= 0, qPrintable(image));
        QVERIFY2(is_missing(data.value(row, u"ExifTool:Error")), qPrintable(image));
        QCOMPARE(text_at(data, row, "IPTC:Keywords"), KEYWORDS);
        QCOMPARE(text_at(data, row, "IPTC:Caption-Abstract"), CAPTION);
        QCOMPARE(text_at(data, row, "XMP-dc:Description"), DESCRIPTION);
        QCOMPARE(text_at(data, row, "ExifIFD:ExifVersion"), "0230");
        QCOMPARE(text_at(data, row, "ExifIFD:DateTimeOriginal"), "2024-03-05 19:08:09");
        QCOMPARE(text_at(data, row, "GPS:GPSLatitudeRef"), "S");
        QCOMPARE(fraction_at(data, row, "Composite:GPSLatitude"), -48.8584);
        QCOMPARE(fraction_at(data, row, "Composite:GPSLongitude"), -2.2945);
    }
    // Version numbers with a leading zero look numeric but must stay texts.
    QCOMPARE(data.column(data.column_index(u"ExifIFD:ExifVersion")).type(), ColumnType::text);
    QCOMPARE(data.column(data.column_index(u"System:FileSize")).type(), ColumnType::whole_number);

    // One progress report per file ExifTool read, in order.
    QCOMPARE(run.percents.size(), data.row_count());
    for (qsizetype i = 0; i < run.percents.size(); ++i) {
        QVERIFY(run.percents[i] >= 0 && run.percents[i] <= 100);
        QVERIFY(i == 0 || run.percents[i] >= run.percents[i - 1]);
    }
}

void TestExtractionE2e::dates_follow_the_date_preference_data() {
    QTest::addColumn<QString>("date_format");
    QTest::addColumn<QString>("taken");

    QTest::newRow("ISO") << "ISO"
                         << "2024-03-05 19:08:09";
    QTest::newRow("European") << "European"
                              << "05.03.2024 19:08:09";
    QTest::newRow("US") << "US"
                        << "03/05/2024 07:08:09 PM";
    QTest::newRow("unknown key leaves ExifTool's text") << "Klingon"
                                                        << "2024:03:05 19:08:09";
}

void TestExtractionE2e::dates_follow_the_date_preference() {
    QFETCH(QString, date_format);
    QFETCH(QString, taken);

    ExtractionPreferences prefs;
    prefs.date_format = date_format;
    const ExtractionRun run = run_extraction({_photos}, prefs);
    QVERIFY(run.result);
    const MetadataTable& data = run.result->data;
    const qsizetype row = row_of(data, _images.first());
    QVERIFY(row >= 0);
    QCOMPARE(text_at(data, row, "ExifIFD:DateTimeOriginal"), taken);
    // File dates carry a zone, which no source pattern reads: they stay as ExifTool wrote them.
    const QString modified = text_at(data, row, "System:FileModifyDate");
    static const QRegularExpression exiftool_zoned_date(
        QStringLiteral(R"(^\d{4}:\d\d:\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d$)"));
    QVERIFY2(exiftool_zoned_date.match(modified).hasMatch(), qPrintable(modified));
}

void TestExtractionE2e::group_names_off_give_bare_tag_names() {
    ExtractionPreferences prefs;
    prefs.show_group_names = false;
    const ExtractionRun run = run_extraction({_photos}, prefs);
    QVERIFY(run.result);
    const MetadataTable& data = run.result->data;
    for (const QString& name : data.column_names())
        QVERIFY2(!name.contains(u':'), qPrintable(name));

    const qsizetype row = row_of(data, _images.first());
    QVERIFY(row >= 0);
    QCOMPARE(text_at(data, row, "Keywords"), KEYWORDS);
    QCOMPARE(text_at(data, row, "ExifVersion"), "0230");
    QCOMPARE(text_at(data, row, "DateTimeOriginal"), "2024-03-05 19:08:09");
    QCOMPARE(fraction_at(data, row, "GPSLatitude"), -48.8584);
    QCOMPARE(text_at(data, row_of(data, _empty_file), "Error"), "File is empty");
}

// Values the list used to lose: GPS tags whose names the Composite group shares, IPTC in
// Latin-1 without a character-set marker and in UTF-8 without one, and texts that look like
// a data library's missing markers.
void TestExtractionE2e::every_value_arrives_in_its_cell() {
    const QString folder = _root.filePath("fidelity");
    QVERIFY(QDir().mkpath(folder));
    const QString latin = folder + "/latin.jpg";
    const QString utf8 = folder + "/utf8.jpg";
    const QString gps = folder + "/gps.jpg";
    for (const QString& path : {latin, utf8, gps})
        QVERIFY(test::make_image(path));
    QCOMPARE(
        test::run_exiftool({"-overwrite_original", "-charset", "iptc=latin", "-IPTC:City=Zürich",
                            "-IPTC:By-line=José Müller", "-XMP-dc:Title=NA", latin}),
        0);
    QCOMPARE(test::run_exiftool({"-overwrite_original", "-charset", "iptc=utf8",
                                 "-IPTC:City=Zürich", "-XMP-photoshop:City=Zurich",
                                 "-XMP-dc:Title=NULL", "-XMP-iptcCore:CountryCode=N/A", utf8}),
             0);
    QCOMPARE(test::run_exiftool({"-overwrite_original", "-GPS:GPSLatitude=48.8584",
                                 "-GPS:GPSLatitudeRef=S", "-XMP-dc:Title=None", gps}),
             0);

    const ExtractionRun run = run_extraction({folder}, ExtractionPreferences{});
    QVERIFY(run.result);
    const MetadataTable& data = run.result->data;
    QCOMPARE(text_at(data, row_of(data, latin), "IPTC:City"), QStringLiteral("Zürich"));
    QCOMPARE(text_at(data, row_of(data, latin), "IPTC:By-line"), QStringLiteral("José Müller"));
    // The same tag in two groups: each group's value in its own column (an excluded tag, as
    // "-x -f" made one, would have ExifTool keep only one of them).
    QCOMPARE(text_at(data, row_of(data, utf8), "IPTC:City"), QStringLiteral("Zürich"));
    QCOMPARE(text_at(data, row_of(data, utf8), "XMP-photoshop:City"), QStringLiteral("Zurich"));
    QCOMPARE(text_at(data, row_of(data, latin), "XMP-dc:Title"), QStringLiteral("NA"));
    QCOMPARE(text_at(data, row_of(data, utf8), "XMP-dc:Title"), QStringLiteral("NULL"));
    QCOMPARE(text_at(data, row_of(data, utf8), "XMP-iptcCore:CountryCode"), QStringLiteral("N/A"));
    QCOMPARE(text_at(data, row_of(data, gps), "XMP-dc:Title"), QStringLiteral("None"));
    QCOMPARE(fraction_at(data, row_of(data, gps), "GPS:GPSLatitude"), 48.8584);
    QCOMPARE(text_at(data, row_of(data, gps), "GPS:GPSLatitudeRef"), QStringLiteral("S"));
    QCOMPARE(fraction_at(data, row_of(data, gps), "Composite:GPSLatitude"), -48.8584);
}

void TestExtractionE2e::unreadable_folders_are_reported_as_failed() {
    if (::geteuid() == 0)
        QSKIP("root reads folders whatever their permissions");

    // ExifTool names such folders in "Error opening directory PATH" and still exits with 0.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString readable = root.filePath("readable");
    const QString locked_sub = QDir(readable).filePath("locked sub");
    const QString locked = root.filePath("locked");
    for (const QString& folder : {locked_sub, locked}) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(test::make_image(QDir(folder).filePath("hidden.jpg")));
    }
    QVERIFY(test::make_image(QDir(readable).filePath("seen.jpg")));
    const test::PermissionRestorer restore_sub{locked_sub};
    const test::PermissionRestorer restore_locked{locked};
    QVERIFY(QFile::setPermissions(locked_sub, {}));
    QVERIFY(QFile::setPermissions(locked, {}));

    const ExtractionRun run = run_extraction({readable, locked}, ExtractionPreferences{});
    QVERIFY(run.result);
    QVERIFY(!run.result->permission);
    QCOMPARE(run.result->returncode, 0);
    QCOMPARE(run.result->error_files, (QStringList{locked_sub, locked}));
    QCOMPARE(source_files(run.result->data), QStringList{QDir(readable).filePath("seen.jpg")});
}

void TestExtractionE2e::nested_and_repeated_folders_give_one_row_per_file_data() {
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<int>("unwalked");  // files of chosen folders that the walk of photos skips
    QTest::newRow("a folder and its subfolder") << QStringList{"photos", "photos/sub"} << 0;
    QTest::newRow("the subfolder first") << QStringList{"photos/sub", "photos"} << 0;
    QTest::newRow("the same folder through a link") << QStringList{"photos", "link"} << 0;
    QTest::newRow("the subfolder through a link") << QStringList{"photos", "link/sub"} << 0;
    // ExifTool does not walk into hidden folders: one chosen by name must still be read.
    QTest::newRow("a folder below a hidden one")
        << QStringList{"photos", "photos/.cache/kept"} << 1;
}

void TestExtractionE2e::nested_and_repeated_folders_give_one_row_per_file() {
    QFETCH(QStringList, chosen);
    QFETCH(int, unwalked);
    const QString hidden = _root.filePath("photos/.cache/kept");
    if (unwalked > 0 && !QFileInfo::exists(hidden)) {
        QVERIFY(QDir().mkpath(hidden));
        QVERIFY(test::make_image(QDir(hidden).filePath("h.jpg")));
    }
    const QString link = _root.filePath("link");
    if (!QFileInfo(link).isSymLink()) {
        QVERIFY(QFile::link(_photos, link));
    }
    QStringList folders;
    for (const QString& relative : chosen) {
        folders << _root.filePath(relative);
    }
    const ExtractionRun once = run_extraction({_photos}, ExtractionPreferences{});
    const ExtractionRun run = run_extraction(folders, ExtractionPreferences{});
    QVERIFY(once.result && run.result);
    const QStringList files = source_files(run.result->data);
    QCOMPARE(files.size(), once.result->data.row_count() + unwalked);
    QCOMPARE(QSet<QString>(files.begin(), files.end()).size(), files.size());
}

QTEST_MAIN(TestExtractionE2e)
#include "test_extraction_e2e.moc"
