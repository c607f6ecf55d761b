// Outputs of several ExifTool processes put together: the table and the error files must be
// what reading one run's output gives, whichever part a value came from.
#include "extraction/exiftool_command.h"
#include "extraction/extraction_parts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

namespace {

// Checks that a run split over several ExifTool processes reads like a single one, and how many
// processes are chosen. split_output() plays the processes: it hands each row to one part, writes
// the CSV and stderr of that part and has them read by read_extraction_part().
// merge_extraction_parts() then joins the parts, and table_difference() compares the table with
// the one parsed from the unsplit text. The process count is tested on real files in a temporary
// folder. Both ways of reading must use this same date pattern, or the date cells would differ.
const QString ISO = QStringLiteral("%Y-%m-%d %H:%M:%S");

// The first difference between two tables (names, types, cells), or nothing.
QString table_difference(const MetadataTable& expected, const MetadataTable& actual) {
    // Names and row counts are compared first, so the loops below can index both tables with the
    // same numbers.
    if (expected.column_names() != actual.column_names())
        return "columns " + actual.column_names().join('|');
    if (expected.row_count() != actual.row_count())
        return QString("%1 rows").arg(actual.row_count());
    for (qsizetype c = 0; c < expected.column_count(); ++c) {
        if (expected.column(c).type() != actual.column(c).type())
            return "type of " + expected.column_name(c);
        for (qsizetype r = 0; r < expected.row_count(); ++r) {
            if (expected.value(r, c) != actual.value(r, c))
                return QString("row %1 of %2").arg(r).arg(expected.column_name(c));
        }
    }
    return {};
}

// One run's CSV split as ExifTool splits it: part `parts_of_rows[i]` reads row i; every part
// prints the header, its own rows with their progress lines, and `shared_errors` (each with
// the number of the file it follows).
std::vector<ExtractionPart> split_output(const QString& header, const QStringList& rows,
                                         const QList<int>& parts_of_rows, int parts,
                                         const QList<QPair<int, QString>>& shared_errors = {}) {
    std::vector<ExtractionPart> split;
    // Files that fail count towards the total as well: five rows and three errors make the 8 in
    // "[3/8]".
    const qsizetype total = rows.size() + shared_errors.size();
    for (int part = 0; part < parts; ++part) {
        QString out;
        QString err;
        int left_out = 0;
        // Each part walks through all rows, also those it skips, so every part prints the shared
        // errors at the same point of the run.
        for (qsizetype r = 0; r < rows.size(); ++r) {
            for (const auto& [after, line] : shared_errors) {
                // The number is how many rows come before the error: 3 puts it ahead of row index
                // 3, right after the third file.
                if (after == r)
                    err += line + '\n';
            }
            if (parts_of_rows[r] != part) {
                ++left_out;
                continue;
            }
            out += rows[r] + '\n';
            // The counter is the row's place in the whole run, not in the part. With rows dealt
            // out as 0, 1, 1, 0, 1, part 0 prints numbers 1 and 4.
            err += QString("======== %1 [%2/%3]\n")
                       .arg(rows[r].section(',', 0, 0))
                       .arg(r + 1)
                       .arg(total);
        }
        // Errors that follow the last row are not reached by the loop above.
        for (const auto& [after, line] : shared_errors) {
            if (after >= rows.size())
                err += line + '\n';
        }
        if (left_out > 0)
            err += QString("%1 files failed condition\n").arg(left_out, 5);
        // A part without rows prints no CSV at all, not even the header, and ends with 2,
        // ExifTool's exit code when every file failed the condition.
        split.push_back(read_extraction_part(out.isEmpty() ? QString() : header + '\n' + out, err,
                                             left_out == rows.size() ? 2 : 0, ISO));
    }
    return split;
}

}  // namespace

class TestExtractionParts : public QObject {
    Q_OBJECT

private slots:
    void merged_parts_read_as_one_run_data();
    void merged_parts_read_as_one_run();
    void errors_every_part_printed_come_once_in_place();
    void process_count_follows_files_and_cores_data();
    void process_count_follows_files_and_cores();
};

// Each row has one field for each of the five header columns, and parts_of_rows has one entry for
// each row. The path comes first and must hold no comma, since split_output() cuts it off at the
// first one.
void TestExtractionParts::merged_parts_read_as_one_run_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<int>>("parts_of_rows");

    const QString header = "SourceFile,EXIF:Artist,EXIF:ExifVersion,XMP:Flag,EXIF:CreateDate";
    // Part 0 sees only 1984 and 12 and could take the column for numbers; Ann in part 1 makes it
    // text, so the merged cells must be the texts again.
    QTest::newRow("numbers in one part and a text in another stay texts")
        << header << QStringList{"/a,1984,0230,True,", "/b,12,0230,False,", "/c,Ann,0230,,"}
        << QList<int>{0, 0, 1};
    QTest::newRow("whole numbers with a value missing in another part become fractions")
        << header << QStringList{"/a,1984,,,", "/b,12,,,", "/c,,,,"} << QList<int>{0, 0, 1};
    // The second row belongs to part 0 and stands between two rows of part 1, so putting one part
    // after the other would give the wrong order.
    QTest::newRow("whole numbers in every part stay whole")
        << header << QStringList{"/a,1,,,", "/b,2,,,", "/c,3,,,"} << QList<int>{1, 0, 1};
    // No single type but text fits both, and the cells must keep the spelling of the CSV, "true"
    // and not "True".
    QTest::newRow("booleans in one part and numbers in another are texts")
        << header << QStringList{"/a,,,true,", "/b,,,1,", "/c,,,false,"} << QList<int>{0, 1, 0};
    QTest::newRow("a number with a decimal point in one part makes fractions")
        << header << QStringList{"/a,1,,,", "/b,2.5,,,", "/c,3,,,"} << QList<int>{0, 1, 2};
    QTest::newRow("dates are re-formatted in every part, others kept")
        << header
        << QStringList{"/a,,,,2024:03:05 07:08:09", "/b,,,,0000:00:00 00:00:00", "/c,,,,2024:03:05"}
        << QList<int>{0, 1, 1};
    // The line break inside the quotes spreads one row over two lines, so lines of CSV cannot be
    // counted as rows.
    QTest::newRow("quoted values with commas and line breaks")
        << header << QStringList{"/a,\"Doe, John\",,,", "/b,\"two\nlines\",,,", "/c,x,,,"}
        << QList<int>{1, 0, 1};
    QTest::newRow("one part reads nothing")
        << header << QStringList{"/a,1,,,", "/b,2,,,"} << QList<int>{1, 1};
}

void TestExtractionParts::merged_parts_read_as_one_run() {
    QFETCH(QString, header);
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, parts_of_rows);

    const ExifToolParseResult one =
        parse_exiftool_csv_result(header + '\n' + rows.join('\n') + '\n', {}, 0, ISO);
    // The highest part number plus one gives the number of parts, so the list must not be empty.
    // The lower bound of two below makes sure that there is something to merge.
    const int parts = 1 + *std::max_element(parts_of_rows.begin(), parts_of_rows.end());
    const MergedExtraction merged =
        merge_extraction_parts(split_output(header, rows, parts_of_rows, std::max(parts, 2)));
    const QString difference = table_difference(one.data, merged.result.data);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // Holds also where one part read nothing and ended with 2: that part's exit code must not
    // become the result of the whole run.
    QCOMPARE(merged.result.returncode, 0);
}

void TestExtractionParts::errors_every_part_printed_come_once_in_place() {
    // Folders that cannot be opened are named while ExifTool counts the files; a path that does
    // not exist comes when its turn is reached, after the files before it, whichever part
    // read those.
    const QList<QPair<int, QString>> errors{{0, "Error opening directory /x/locked"},
                                            {3, "Error: File not found - /x/gone"},
                                            {5, "Error: File not found - /x/gone too"}};
    const QStringList rows{"/x/1,a", "/x/2,b", "/x/3,c", "/x/4,d", "/x/5,e"};
    // Both parts print all three errors, so six lines must become three. One path is the beginning
    // of another, "/x/gone" and "/x/gone too", so repeats have to be told by the whole line.
    const MergedExtraction merged =
        merge_extraction_parts(split_output("SourceFile,T:Tag", rows, {0, 1, 1, 0, 1}, 2, errors));
    QCOMPARE(merged.result.error_files, (QStringList{"/x/locked", "/x/gone", "/x/gone too"}));
    const QStringList lines = merged.stderr_text.split('\n', Qt::SkipEmptyParts);
    // The third file was read by part 1 and the fourth by part 0, yet the error must stand
    // directly after the third file's progress line.
    QCOMPARE(lines.indexOf("Error: File not found - /x/gone"),
             lines.indexOf("======== /x/3 [3/8]") + 1);
    // The count of files left out concerns a single part and would be wrong for the joined run.
    QVERIFY(!merged.stderr_text.contains("failed condition"));
    QCOMPARE(merged.result.data.row_count(), 5);
}

void TestExtractionParts::process_count_follows_files_and_cores_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("cores");
    QTest::addColumn<bool>("as_list");
    QTest::addColumn<int>("expected");

    // The expected values fit one process for each full hundred files, at least one and at most
    // the number of cores or eight: 199 gives 1, 320 gives 3, and 900 would give 9 but stops at 8.
    QTest::newRow("an empty folder") << 0 << 8 << false << 1;
    QTest::newRow("fewer files than two processes are worth") << 199 << 8 << false << 1;
    QTest::newRow("enough for two") << 200 << 8 << false << 2;
    QTest::newRow("no more processes than cores") << 450 << 2 << false << 2;
    QTest::newRow("one core") << 450 << 1 << false << 1;
    QTest::newRow("never more than eight") << 900 << 64 << false << 8;
    QTest::newRow("the write-back's list of files") << 320 << 8 << true << 3;
}

void TestExtractionParts::process_count_follows_files_and_cores() {
    QFETCH(int, files);
    QFETCH(int, cores);
    QFETCH(bool, as_list);
    QFETCH(int, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QByteArray list;
    for (int i = 0; i < files; ++i) {
        // Nested folders: the count goes down into them.
        const QString path = root.filePath(QString("photos/%1/%2.jpg").arg(i % 4).arg(i));
        // Opening a file does not create its folder, so the folder has to be made first.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        list += path.toUtf8() + '\n';
    }
    // With zero files the loop makes no folder, and the empty-folder row still needs one to count
    // in.
    QVERIFY(QDir().mkpath(root.filePath("photos")));
    QFile list_file(root.filePath("files.txt"));
    QVERIFY(list_file.open(QIODevice::WriteOnly) && list_file.write(list) == list.size());
    // Closing writes out what is buffered, so the list is complete on disk before it is read by
    // name.
    list_file.close();

    // After -@ ExifTool takes its arguments from a file, one to a line, so here the files are
    // counted from the list and not from a folder.
    const QStringList inputs =
        as_list ? QStringList{"-@", list_file.fileName()} : QStringList{root.filePath("photos")};
    const QStringList command = build_exiftool_command("exiftool", inputs, {}).arguments;
    QCOMPARE(automatic_process_count(command, cores), expected);
    // A command that is not an extraction, such as a write, is never split.
    QCOMPARE(
        automatic_process_count({"exiftool", "-csv=in.csv", "-@", list_file.fileName()}, cores), 1);
}

// This main creates no application object, so a test that needs an event loop would call for
// another macro.
QTEST_APPLESS_MAIN(TestExtractionParts)
#include "test_extraction_parts.moc"
