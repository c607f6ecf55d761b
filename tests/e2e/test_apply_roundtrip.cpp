// Edits made with openpyxl in an exported workbook, written back by the apply job with the
// real ExifTool, and every value read back with ExifTool itself.
#include "extraction/exiftool_command.h"
#include "extraction/exiftool_runtime.h"
#include "support/test_support.h"
#include "workbook/excel_workbook.h"
#include "workflow/apply_job.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

namespace {

// Takes small JPEGs through the whole cycle: seed known metadata, extract, export a workbook, edit
// its cells, review, write and read back. review_of covers the part up to the review; the test
// slots check the plan it yields, pass it to ApplyJob::write and compare the files with ExifTool's
// own reading. The slots share one source folder and one temporary folder, so images of the first
// slot are still there when the second runs. initTestCase has to come first, as it sets the
// ExifTool path, TMPDIR and the source folder.
const QString PYTHON = QStringLiteral("/usr/bin/python3");

// The same eight tags that review_of seeds, so a whole-object comparison shows both an edit that
// did not arrive and a tag that changed without being asked for.
const QStringList READ_TAGS{
    "-IPTC:Keywords",  "-XMP-xmp:Rating",   "-IPTC:Caption-Abstract",    "-IPTC:By-line",
    "-XMP-dc:Creator", "-IPTC:TimeCreated", "-ExifIFD:DateTimeOriginal", "-IFD0:Artist"};

// The file's tags as ExifTool reads them: exiftool -j -G1 -n, without SourceFile.
QJsonObject read_back(const QString& path) {
    QString out;
    test::run_exiftool(
        QStringList{"-charset", "filename=utf8", "-charset", "iptc=utf8", "-j", "-G1", "-n"} +
            READ_TAGS + QStringList{path},
        &out);
    // One path went in, so the array has one object. Output that is no JSON gives an empty object,
    // and the caller's comparison fails on that.
    QJsonObject tags = QJsonDocument::fromJson(out.toUtf8()).array().first().toObject();
    tags.remove(QStringLiteral("SourceFile"));
    return tags;
}

// The changes planned (or arrived) for one file, as "tag=written" lines.
QStringList change_lines(const ApplyPlan& plan, const QString& path) {
    // Keeps the plan's order, so comparing two results also compares the order of changes. A path
    // that is not in the plan gives an empty list.
    QStringList lines;
    for (const FilePlan& file : plan.files) {
        if (file.source_file == path) {
            for (const TagChange& change : file.changes)
                lines << change.tag + u'=' + change.written;
        }
    }
    return lines;
}

}  // namespace

class TestApplyRoundtrip : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void edits_arrive_exactly_and_are_reported_honestly();
    void a_cancelled_write_leaves_no_files_behind();

private:
    // QVERIFY returns without a value and cannot stand in a function returning QString, so a
    // failure comes back as text for the caller to verify. The review is filled in only when that
    // text is empty.
    QString review_of(const QStringList& files, const QJsonObject& edits, ApplyReview& review);

    QTemporaryDir _root;
    QString _exiftool;
    QString _source;
    // Counted up before each export, so each review gets its own list: list1.xlsx, then
    // list2.xlsx. It keeps the last number, by which a test finds its workbook again.
    int _workbooks = 0;
};

void TestApplyRoundtrip::initTestCase() {
    QVERIFY(_root.isValid());
    // The job's temporary files land here, where no other test puts its own.
    QVERIFY(QDir().mkpath(_root.filePath(QStringLiteral("tmp"))));
    // Set for this process itself, because ApplyJob runs inside it; the leftover checks read the
    // same variable back.
    qputenv("TMPDIR", _root.filePath(QStringLiteral("tmp")).toUtf8());
    _exiftool = bundled_exiftool_path();
    QVERIFY2(is_available(_exiftool), qPrintable(_exiftool));
    // The space, the umlaut and the sharp s have to survive the arguments, the CSV and the cells,
    // since edits and plans name a file by its full path.
    _source = _root.filePath(QStringLiteral("Fotos Grüße"));
    QVERIFY(QDir().mkpath(_source));
}

// Images with known metadata, exported to a workbook, edited with openpyxl and reviewed;
// what went wrong, or nothing.
QString TestApplyRoundtrip::review_of(const QStringList& files, const QJsonObject& edits,
                                      ApplyReview& review) {
    for (const QString& path : files) {
        if (!test::make_image(path))
            return QStringLiteral("no image ") + path;
    }
    // The old values differ from the edited ones, so a tag that arrived and a tag left alone can
    // be told apart. With -overwrite_original the seeding leaves no backup, which matters because
    // the first test takes a missing e.jpg_original as proof that e.jpg was not written.
    const int seeded = test::run_exiftool(
        QStringList{"-charset", "filename=utf8", "-charset", "iptc=utf8", "-overwrite_original",
                    "-IPTC:Keywords=old", "-XMP-xmp:Rating=3", "-IPTC:Caption-Abstract=Old",
                    "-IPTC:By-line=old", "-XMP-dc:Creator=old", "-IPTC:TimeCreated=01:02:03",
                    "-ExifIFD:DateTimeOriginal=2020:01:01 00:00:00", "-IFD0:Artist=old"} +
        files);
    if (seeded != 0)
        return QStringLiteral("ExifTool could not seed the images");

    const ExtractionPreferences prefs;  // numeric values, group names, ISO dates
    const QString workbook = _root.filePath(QStringLiteral("list%1.xlsx").arg(++_workbooks));
    QString out;
    QString err;
    // The whole folder is extracted, not just the files passed in, so the second test's list also
    // holds the first test's images.
    const ExifToolCommand extraction = build_exiftool_command(_exiftool, {_source}, prefs);
    const int code = test::run_exiftool(extraction.arguments.mid(1), &out, &err);
    // The date pattern comes from the command just built, so that the dates are parsed in the form
    // ExifTool was asked to print.
    export_new_workbook(workbook,
                        parse_exiftool_csv_result(out, err, code, extraction.date_pattern).data,
                        prefs, QStringLiteral("test"));
    if (!test::edit_cells_with_openpyxl(workbook, edits))
        return QStringLiteral("openpyxl could not edit the workbook");

    ApplyJob job;
    const ApplyReviewResult reviewed = job.review({_exiftool, {_source}, workbook, prefs});
    if (reviewed.error)
        return QStringLiteral("review failed: ") + reviewed.error->detail;
    review = reviewed.review;
    return {};
}

void TestApplyRoundtrip::edits_arrive_exactly_and_are_reported_honestly() {
    const auto in_source = [&](const char* name) {
        return _source + u'/' + QString::fromUtf8(name);
    };
    const QString a = in_source("a.jpg");
    const QString b = in_source("b ç.jpg");
    const QString c = in_source("c.jpg");
    const QString d = in_source("d.jpg");
    const QString e = in_source("e.jpg");
    // Each file has its own case: a.jpg lists, a number and a time; b.jpg a zero, a comma in a tag
    // that is no list, and a date without seconds; c.jpg one bad value beside two good ones; d.jpg
    // an emptied cell and a day-first date; e.jpg nothing but a bad date.
    const QJsonObject edits{
        {a, QJsonObject{{"IPTC:Keywords", "one; two; Three"},
                        {"XMP-xmp:Rating", 1},
                        {"IPTC:Caption-Abstract", "No"},
                        {"IPTC:By-line", "Doe, John"},
                        {"XMP-dc:Creator", "Doe, John"},
                        {"IPTC:TimeCreated", QJsonObject{{"time", "08:00:00"}}},
                        {"Artist", "Me"}}},
        {b, QJsonObject{{"XMP-xmp:Rating", 0},
                        {"IPTC:Caption-Abstract", "a, b"},
                        {"ExifIFD:DateTimeOriginal", "2024-05-06 07:08"}}},
        {c, QJsonObject{{"XMP-xmp:Rating", "high"},
                        {"IPTC:Caption-Abstract", "good"},
                        {"IPTC:Keywords", "x, y"}}},
        {d, QJsonObject{{"IPTC:Caption-Abstract", QJsonValue::Null},
                        {"ExifIFD:DateTimeOriginal", "06.05.2024"},
                        {"IPTC:TimeCreated", QJsonObject{{"time", "07:08:09"}}}}},
        {e, QJsonObject{{"ExifIFD:DateTimeOriginal", "sometime"}}},
    };
    ApplyReview review;
    const QString prepared = review_of({a, b, c, d, e}, edits, review);
    QVERIFY2(prepared.isEmpty(), qPrintable(prepared));

    // The review: a rating that is no number and the date no pattern reads are refused
    // before writing, the emptied cell changes nothing, and the bare "Artist" is not written,
    // since without a group ExifTool would also write a maker's note of that name.
    const ApplyPlan& plan = review.plan;
    QCOMPARE(plan.skipped_values, std::vector<SkippedValue>(
                                      {{c, QStringLiteral("XMP-xmp:Rating"), QStringLiteral("high"),
                                        ValueSkipReason::not_a_number},
                                       {e, QStringLiteral("ExifIFD:DateTimeOriginal"),
                                        QStringLiteral("sometime"), ValueSkipReason::not_a_date}}));
    QCOMPARE(plan.refusal_of(QStringLiteral("Artist")), ColumnRefusal::ambiguous_name);
    // Five files were edited, but the only edit of e.jpg was refused, which leaves four.
    QCOMPARE(plan.file_count(), 4);
    // List separators are made uniform: "one; two; Three" is planned as "one, two, Three".
    QCOMPARE(change_lines(plan, a),
             QStringList({"IPTC:Keywords=one, two, Three", "IPTC:TimeCreated=08:00:00",
                          "IPTC:By-line=Doe, John", "IPTC:Caption-Abstract=No",
                          "XMP-dc:Creator=Doe, John", "XMP-xmp:Rating=1"}));
    // "06.05.2024" is read day first, as 6 May, and gets midnight because no time was typed. The
    // emptied caption has no line here.
    QCOMPARE(change_lines(plan, d), QStringList({"ExifIFD:DateTimeOriginal=2024:05:06 00:00:00",
                                                 "IPTC:TimeCreated=07:08:09"}));

    ApplyJob job;
    // The job that made this review ended with review_of, so the review alone has to carry what
    // the write needs.
    const ApplyWriteResult written = job.write(review);
    // The condition in the message keeps an empty error from being read when the write succeeded.
    QVERIFY2(!written.error, written.error ? qPrintable(written.error->detail) : "");
    QCOMPARE(written.permission, ApplyPermission::granted);
    const ApplyOutcome& outcome = written.outcome;
    QVERIFY(outcome.verified);
    // Every planned value arrived.
    QCOMPARE(outcome.written, 4);
    QCOMPARE(outcome.partly_written, 0);
    QCOMPARE(outcome.failed, 0);
    QCOMPARE(outcome.failures, QStringList());
    QCOMPARE(outcome.written_plan.file_count(), 4);
    // Only the two good edits of c.jpg; its refused rating does not hold them back.
    QCOMPARE(change_lines(outcome.written_plan, c),
             QStringList({"IPTC:Keywords=x, y", "IPTC:Caption-Abstract=good"}));
    QCOMPARE(change_lines(outcome.written_plan, a), change_lines(plan, a));

    // Each file as ExifTool reads it now. By-line and Creator are lists by ExifTool's word, so
    // a new cell "Doe, John" is two items, as the list shows them; a name with a comma that the
    // file already holds would stay whole.
    QCOMPARE(read_back(a), QJsonObject({{"IPTC:Keywords", QJsonArray{"one", "two", "Three"}},
                                        {"IPTC:TimeCreated", "08:00:00+00:00"},
                                        {"IPTC:By-line", QJsonArray{"Doe", "John"}},
                                        {"IPTC:Caption-Abstract", "No"},
                                        {"XMP-dc:Creator", QJsonArray{"Doe", "John"}},
                                        {"XMP-xmp:Rating", 1},
                                        {"ExifIFD:DateTimeOriginal", "2020:01:01 00:00:00"},
                                        {"IFD0:Artist", "old"}}));
    // Rating 0 is written as a value and not taken for an empty cell. "a, b" stays one string
    // because the caption is no list, and "07:08" gains the seconds 00.
    QCOMPARE(read_back(b), QJsonObject({{"IPTC:Keywords", "old"},
                                        {"IPTC:TimeCreated", "01:02:03+00:00"},
                                        {"IPTC:By-line", "old"},
                                        {"IPTC:Caption-Abstract", "a, b"},
                                        {"XMP-dc:Creator", "old"},
                                        {"XMP-xmp:Rating", 0},
                                        {"ExifIFD:DateTimeOriginal", "2024:05:06 07:08:00"},
                                        {"IFD0:Artist", "old"}}));
    const QJsonObject c_tags = read_back(c);
    // The refused "high" leaves the seeded 3.
    QCOMPARE(c_tags.value("XMP-xmp:Rating"), QJsonValue(3));
    QCOMPARE(c_tags.value("IPTC:Keywords"), QJsonValue(QJsonArray{"x", "y"}));
    QCOMPARE(c_tags.value("IPTC:Caption-Abstract"), QJsonValue("good"));
    const QJsonObject d_tags = read_back(d);
    // An emptied cell means no change, not a deletion, so the seeded caption is still there.
    QCOMPARE(d_tags.value("IPTC:Caption-Abstract"), QJsonValue("Old"));
    QCOMPARE(d_tags.value("ExifIFD:DateTimeOriginal"), QJsonValue("2024:05:06 00:00:00"));
    QCOMPARE(d_tags.value("IPTC:TimeCreated"), QJsonValue("07:08:09+00:00"));
    QCOMPARE(read_back(e).value("ExifIFD:DateTimeOriginal"), QJsonValue("2020:01:01 00:00:00"));
    // ExifTool would have kept a backup under this name if it had written the file.
    QVERIFY(!QFile::exists(e + QStringLiteral("_original")));
    QCOMPARE(QDir(qEnvironmentVariable("TMPDIR")).entryList(QDir::Files), QStringList());

    // A second review: the time that took a zone and the dates typed in other patterns count
    // as written, so nothing is left to write; the refused values are refused again.
    const QString workbook = _root.filePath(QStringLiteral("list%1.xlsx").arg(_workbooks));
    // The list on disk is still the one with the edits, read with default preferences as in
    // review_of; other preferences could show the same values in another form.
    const ApplyReviewResult again =
        ApplyJob().review({_exiftool, {_source}, workbook, ExtractionPreferences()});
    QVERIFY(!again.error);
    QCOMPARE(again.review.plan.file_count(), 0);
    // The rating "high" of c.jpg and the date "sometime" of e.jpg.
    QCOMPARE(again.review.plan.skipped_values.size(), size_t(2));
}

void TestApplyRoundtrip::a_cancelled_write_leaves_no_files_behind() {
    const QString f = _source + QStringLiteral("/f.jpg");
    ApplyReview review;
    const QString prepared =
        review_of({f}, {{f, QJsonObject{{"IPTC:Caption-Abstract", "x"}}}}, review);
    QVERIFY2(prepared.isEmpty(), qPrintable(prepared));
    // The list also holds whatever images the first test left, but their cells equal their files,
    // so f.jpg alone is planned.
    QCOMPARE(review.plan.file_count(), 1);
    // The callback needs the job, which does not exist while its constructor's argument is being
    // built. It therefore captures this pointer by reference and sees the address assigned below,
    // which has to happen before write is called.
    ApplyJob* running = nullptr;
    ApplyJob job([&running](ApplyStage stage, int) {
        if (stage == ApplyStage::writing)
            running->cancel();
    });
    running = &job;
    const ApplyWriteResult written = job.write(review);
    QVERIFY(written.error);
    QCOMPARE(written.error->kind, ApplyJobFailure::cancelled);
    QCOMPARE(read_back(f).value("IPTC:Caption-Abstract"), QJsonValue("Old"));
    QCOMPARE(QDir(qEnvironmentVariable("TMPDIR")).entryList(QDir::Files), QStringList());
    // A cancel stays with the job: even a later review answers cancelled, and does so before it
    // minds the empty workbook path.
    QCOMPARE(job.review({_exiftool, {_source}, QString(), {}}).error->kind,
             ApplyJobFailure::cancelled);
}

// Needs no display. The .moc file is included below because the Q_OBJECT class is declared in a
// .cpp file.
QTEST_GUILESS_MAIN(TestApplyRoundtrip)
#include "test_apply_roundtrip.moc"
