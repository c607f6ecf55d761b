// Edits written back with the real ExifTool: export, edit, plan, write, read again, verify.
#include "apply/metadata_apply.h"
#include "extraction/exiftool_command.h"
#include "extraction/exiftool_runtime.h"
#include "support/test_support.h"
#include "workbook/excel_workbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

namespace {

const QString SOURCE = QString::fromLatin1(SOURCE_FILE_COLUMN);
const QString KEYWORDS = QStringLiteral("IPTC:Keywords");
const QString RATING = QStringLiteral("XMP-xmp:Rating");
const QString CAPTION = QStringLiteral("IPTC:Caption-Abstract");
const QString TAKEN = QStringLiteral("ExifIFD:DateTimeOriginal");

// What ExifTool says when it runs: exit code and both streams.
struct ExifToolRun {
    int returncode = -1;
    QString out;
    QString err;
};

// Runs a command whose first item is the executable, as the worker would.
ExifToolRun run_command(const QStringList& command) {
    ExifToolRun run;
    run.returncode = test::run_exiftool(command.mid(1), &run.out, &run.err);
    return run;
}

// The extraction that a review (or the check after a write) runs, parsed into a table.
MetadataTable extract(const ExifToolCommand& command) {
    const ExifToolRun run = run_command(command.arguments);
    return parse_exiftool_csv_result(run.out, run.err, run.returncode, command.date_pattern).data;
}

qsizetype row_of(const MetadataTable& table, const QString& path) {
    const qsizetype source = table.column_index(SOURCE);
    for (qsizetype row = 0; row < table.row_count(); ++row) {
        const CellValue value = table.value(row, source);
        if (std::holds_alternative<QString>(value) && std::get<QString>(value) == path)
            return row;
    }
    return -1;
}

// The table with one cell changed, the column re-typed as a reader would type it.
void set_cell(MetadataTable& table, const QString& path, const QString& column,
              const CellValue& value) {
    const qsizetype row = row_of(table, path);
    const qsizetype c = table.column_index(column);
    QVERIFY2(row >= 0 && c >= 0, qPrintable(path + u' ' + column));
    std::vector<CellValue> values;
    for (qsizetype r = 0; r < table.row_count(); ++r)
        values.push_back(r == row ? value : table.value(r, c));
    table.replace_column(c, MetadataColumn::from_values(values));
}

// Changes as lines, so a failing comparison shows them.
QStringList lines(const std::vector<TagChange>& changes) {
    QStringList out;
    for (const TagChange& change : changes)
        out << QStringList{change.tag, change.old, change.new_value, change.written}.join(u'|');
    return out;
}

// Keywords (items joined by "|"), rating, caption and date as the file holds them.
QStringList read_back(const QString& path) {
    QString out;
    test::run_exiftool({"-charset", "filename=utf8", "-charset", "iptc=utf8", "-s3", "-f", "-n",
                        "-sep", "|", "-IPTC:Keywords", "-XMP-xmp:Rating", "-IPTC:Caption-Abstract",
                        "-ExifIFD:DateTimeOriginal", path},
                       &out);
    return out.trimmed().split(u'\n');
}

}  // namespace

class TestApplyRoundtrip : public QObject {
    Q_OBJECT

private slots:
    void edits_arrive_in_the_files();

private:
    QTemporaryDir _root;
};

void TestApplyRoundtrip::edits_arrive_in_the_files() {
    QVERIFY(_root.isValid());
    const QString exiftool = bundled_exiftool_path();
    QVERIFY2(is_available(exiftool), qPrintable(exiftool));
    const QString source = _root.filePath(QStringLiteral("Fotos Grüße"));
    const QString elsewhere = _root.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(source));
    QVERIFY(QDir().mkpath(elsewhere));
    const auto in_source = [&](const char* name) {
        return source + u'/' + QString::fromUtf8(name);
    };
    const QString a = in_source("a.jpg");
    const QString b = in_source("b.jpg");
    const QString accented = in_source("ç é.jpg");
    const QString refused = in_source("d.jpg");
    const QString emptied = in_source("e.jpg");
    const QString dash = in_source("-dash.jpg");
    const QString hash = in_source("#hash.jpg");
    const QString comma = in_source("co,ma \"q\".jpg");
    const QString outside = elsewhere + QStringLiteral("/o.jpg");
    const QStringList all{a, b, accented, refused, emptied, dash, hash, comma, outside};
    for (const QString& path : all)
        QVERIFY2(test::make_image(path), qPrintable(path));
    QCOMPARE(test::run_exiftool(QStringList{"-charset", "filename=utf8", "-overwrite_original",
                                            "-IPTC:Keywords=old", "-XMP-xmp:Rating=3",
                                            "-IPTC:Caption-Abstract=Old caption",
                                            "-ExifIFD:DateTimeOriginal=2020:01:01 00:00:00"} +
                                all),
             0);

    // Export both folders to a workbook and read it back as a review reads it.
    const ExtractionPreferences prefs;  // numeric values, group names, ISO dates
    const QString workbook = _root.filePath(QStringLiteral("list.xlsx"));
    export_new_workbook(workbook,
                        extract(build_exiftool_command(exiftool, {source, elsewhere}, prefs)),
                        prefs, QStringLiteral("test"));
    MetadataTable excel = read_data_sheet_dataframe(workbook);
    QCOMPARE(excel.row_count(), all.size());

    set_cell(excel, a, KEYWORDS, QStringLiteral("one; two|Three"));
    set_cell(excel, a, RATING, qint64(1));
    set_cell(excel, a, CAPTION, QStringLiteral("No"));
    set_cell(excel, b, RATING, qint64(0));
    set_cell(excel, b, TAKEN, QStringLiteral("2024-05-06 07:08:09"));
    set_cell(excel, accented, TAKEN, QStringLiteral("07.05.2024 10:11:12"));
    set_cell(excel, accented, KEYWORDS, QStringLiteral("Straße, Grüße"));
    set_cell(excel, refused, RATING, QStringLiteral("high"));
    set_cell(excel, emptied, CAPTION, CellValue{});
    set_cell(excel, emptied, KEYWORDS, QStringLiteral("nan"));
    set_cell(excel, dash, CAPTION, QStringLiteral("dash caption"));
    set_cell(excel, hash, CAPTION, QStringLiteral("hash caption"));
    set_cell(excel, comma, CAPTION, QStringLiteral("comma, \"quoted\""));
    set_cell(excel, outside, CAPTION, QStringLiteral("outside"));

    // Review: only the source folder is extracted again.
    const ExifToolCommand review = build_exiftool_command(exiftool, {source}, prefs);
    const MetadataTable live = extract(review);
    const ApplyPlan plan =
        build_apply_plan(excel, live, {source}, excel.column_names(), review.date_pattern);
    QCOMPARE(plan.skipped, std::vector<SkipRow>({{outside, SKIP_NOT_UNDER_SOURCES}}));
    QCOMPARE(plan.unchanged_count, 1);  // the emptied cells clear nothing
    QHash<QString, std::vector<TagChange>> changes;
    for (const FilePlan& file : plan.files)
        changes.insert(file.source_file, file.changes);
    QCOMPARE(changes.size(), 7);
    QCOMPARE(lines(changes.value(a)),
             lines({{KEYWORDS, "old", "one, Three, two", "one, Three, two"},
                    {CAPTION, "Old caption", "false", "No"},
                    {RATING, "3", "true", "1"}}));
    QCOMPARE(lines(changes.value(b)),
             lines({{TAKEN, "2020:01:01 00:00:00", "2024-05-06 07:08:09", "2024:05:06 07:08:09"},
                    {RATING, "3", "false", "0"}}));
    QCOMPARE(lines(changes.value(accented)),
             lines({{TAKEN, "2020:01:01 00:00:00", "07.05.2024 10:11:12", "2024:05:07 10:11:12"},
                    {KEYWORDS, "old", "Grüße, Straße", "Grüße, Straße"}}));
    QCOMPARE(lines(changes.value(refused)), lines({{RATING, "3", "high", "high"}}));
    QCOMPARE(changes.value(comma).at(0).written, QStringLiteral("comma, \"quoted\""));

    // Write through the files and the command our code makes.
    const QString csv = _root.filePath(QStringLiteral("kstn_apply_1.csv"));
    const QString args = _root.filePath(QStringLiteral("kstn_apply_1.txt"));
    write_apply_csv(plan, csv);
    write_arg_file(apply_file_paths(plan), args);
    const ExifToolRun write =
        run_command(build_apply_command(exiftool, csv, args, apply_extra_flags(prefs)));
    QVERIFY2(!is_global_apply_permission_failure(write.returncode, write.err),
             qPrintable(write.err));
    // ExifTool itself reports nothing wrong, although the rating "high" was dropped.
    QCOMPARE(parse_apply_stderr(write.err), QStringList());
    QCOMPARE(write.returncode, 0);

    const MetadataTable written = extract(build_apply_verify_command(exiftool, args, prefs));
    const std::vector<MissingValue> missing =
        verify_applied_values(plan, written, date_pattern_for(prefs.date_format));
    QCOMPARE(missing, std::vector<MissingValue>({{refused, RATING, "high"}}));
    const ApplyOutcome outcome = summarize_apply_run(plan, write.err, missing);
    QCOMPARE(outcome.written, 6);
    QCOMPARE(outcome.skipped, 1);
    QCOMPARE(outcome.failed, 1);
    QCOMPARE(outcome.failures,
             QStringList({"Error: XMP-xmp:Rating did not take the value \"high\" - " + refused}));

    // The files as ExifTool reads them now: keywords, rating, caption, date.
    QCOMPARE(read_back(a), QStringList({"one|Three|two", "1", "No", "2020:01:01 00:00:00"}));
    QCOMPARE(read_back(b), QStringList({"old", "0", "Old caption", "2024:05:06 07:08:09"}));
    QCOMPARE(read_back(accented),
             QStringList({"Grüße|Straße", "3", "Old caption", "2024:05:07 10:11:12"}));
    QCOMPARE(read_back(refused), QStringList({"old", "3", "Old caption", "2020:01:01 00:00:00"}));
    QCOMPARE(read_back(emptied), QStringList({"old", "3", "Old caption", "2020:01:01 00:00:00"}));
    QCOMPARE(read_back(dash).at(2), QStringLiteral("dash caption"));
    QCOMPARE(read_back(hash).at(2), QStringLiteral("hash caption"));
    QCOMPARE(read_back(comma).at(2), QStringLiteral("comma, \"quoted\""));
    QCOMPARE(read_back(outside).at(2), QStringLiteral("Old caption"));

    // A backup beside each changed file, and none beside the others.
    for (const FilePlan& file : outcome.written_plan.files)
        QVERIFY2(QFile::exists(file.source_file + QStringLiteral("_original")),
                 qPrintable(file.source_file));
    for (const QString& untouched : {refused, emptied, outside})
        QVERIFY2(!QFile::exists(untouched + QStringLiteral("_original")), qPrintable(untouched));

    // A second review finds only the value the file would not take: the European date
    // now reads back in the ISO pattern and still counts as the same.
    const ApplyPlan again = build_apply_plan(excel, extract(review), {source}, excel.column_names(),
                                             review.date_pattern);
    QCOMPARE(again.file_count(), 1);
    QCOMPARE(again.files[0].source_file, refused);
    QCOMPARE(again.unchanged_count, 7);
}

QTEST_GUILESS_MAIN(TestApplyRoundtrip)
#include "test_apply_roundtrip.moc"
