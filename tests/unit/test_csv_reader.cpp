// Tests of the CSV reader: ExifTool's quoting, ragged and blank lines, header names, missing
// markers and the per-column type rules.
#include "table/csv_reader.h"

#include <QTest>
#include <stdexcept>

using namespace kestrune;

namespace {

// Feeds short CSV texts to read_csv_table and checks the table that comes back. The helpers turn
// column types, cells and whole tables into plain texts, so that one list comparison covers names,
// number of rows, kinds and values, and a failure prints readably. The structure tests deal with
// quoting, line ends, row lengths and header names; the type tests wrap a list of values into one
// column and look at the type chosen for it. Longer input and a changed default locale are tested
// directly on the table's columns.
QString type_name(ColumnType type) {
    switch (type) {
    case ColumnType::whole_number:
        return QStringLiteral("whole_number");
    case ColumnType::fraction:
        return QStringLiteral("fraction");
    case ColumnType::boolean:
        return QStringLiteral("boolean");
    case ColumnType::text:
        return QStringLiteral("text");
    }
    return {};
}

// One cell as a short text that names its kind: "-" missing, "i:5", "f:0.5", "b:true", "t:x".
QString cell_text(const CellValue& value) {
    // The variant holds one alternative at a time, so the order of these checks does not matter.
    // Whatever is none of the four kinds ends as "-", while a text consisting of a dash gives
    // "t:-" and stays distinct from a missing value.
    if (const auto* whole = std::get_if<qint64>(&value)) {
        return QStringLiteral("i:%1").arg(*whole);
    }
    if (const auto* fraction = std::get_if<double>(&value)) {
        // Writes the shortest digits that read back as the same double, so 2.5 gives "f:2.5" and
        // -0.000001 gives "f:-1e-06". A fraction of 1 is "f:1" and a whole number 1 is "i:1",
        // which makes a wrong column type visible in the cell too.
        return QStringLiteral("f:") +
               QString::number(*fraction, 'g', QLocale::FloatingPointShortest);
    }
    if (const auto* boolean = std::get_if<bool>(&value)) {
        return *boolean ? QStringLiteral("b:true") : QStringLiteral("b:false");
    }
    if (const auto* text = std::get_if<QString>(&value)) {
        return QStringLiteral("t:") + *text;
    }
    return QStringLiteral("-");
}

// The whole table, one row per line: the names, then every row with cells joined by "|".
QStringList table_lines(const MetadataTable& table) {
    // The names form the first line even when there are no rows. Names and cells are joined
    // without escaping, so test values should not contain the separator "|".
    QStringList lines{table.column_names().join(u'|')};
    for (qsizetype row = 0; row < table.row_count(); ++row) {
        QStringList cells;
        for (qsizetype column = 0; column < table.column_count(); ++column) {
            cells.append(cell_text(table.value(row, column)));
        }
        lines.append(cells.join(u'|'));
    }
    return lines;
}

}  // namespace

class TestCsvReader : public QObject {
    Q_OBJECT

private slots:
    void reads_structure_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QStringList>("expected");

        // Inside quotes two quote characters stand for one. The second field is four quotes: an
        // opening one, a pair that yields one character, and a closing one.
        QTest::newRow("doubled quotes are one quote") << "A,B\n\"say \"\"hi\"\"\",\"\"\"\"\n"
                                                      << QStringList{"A|B", "t:say \"hi\"|t:\""};
        QTest::newRow("comma inside quotes") << "A,B\n\"x, y\",z\n"
                                             << QStringList{"A|B", "t:x, y|t:z"};
        // Line ends inside quotes belong to the value and are not normalised: the LF stays LF and
        // the CRLF stays CRLF.
        QTest::newRow("raw LF and CRLF inside quotes kept")
            << "A,B\n\"one\ntwo\",\"three\r\nfour\"\nlast,x\n"
            << QStringList{"A|B", "t:one\ntwo|t:three\r\nfour", "t:last|t:x"};
        // A CR followed by LF is one line end, otherwise blank lines or stray characters would
        // appear; a CR alone ends a line as well.
        QTest::newRow("CRLF and lone CR end lines")
            << "A,B\r\nx,y\r\np,q\rm,n" << QStringList{"A|B", "t:x|t:y", "t:p|t:q", "t:m|t:n"};
        QTest::newRow("blank lines skipped, before the header too")
            << "\n  \r\nA,B\n\nx,y\n \t\n\r\np,q\n\n"
            << QStringList{"A|B", "t:x|t:y", "t:p|t:q"};
        // A single comma separates two empty fields, so this line is a row of two missing values
        // and must be counted.
        QTest::newRow("a line of commas is a row, not blank")
            << "A,B\n,\nx,y\n"
            << QStringList{"A|B", "-|-", "t:x|t:y"};
        // The line with four fields is dropped whole, not cut to three. Short lines are filled up
        // with missing values, so "p" becomes a row of p and two gaps.
        QTest::newRow("too many fields dropped, too few padded")
            << "A,B,C\nx,y,z,extra\np\nq,r\n,,\n"
            << QStringList{"A|B|C", "t:p|-|-", "t:q|t:r|-", "-|-|-"};
        // The last comma opens a third, empty field. Two columns cannot hold it, so the row goes
        // although nothing was written in that field.
        QTest::newRow("trailing comma is one field too many") << "A,B\nx,y,\np,q\n"
                                                              << QStringList{"A|B", "t:p|t:q"};
        QTest::newRow("last line without line end")
            << "A,B\nx,\"y\"" << QStringList{"A|B", "t:x|t:y"};
        QTest::newRow("repeated names get .1 and .2")
            << "A,B,A,A\nw,x,y,z\n"
            << QStringList{"A|B|A.1|A.2", "t:w|t:x|t:y|t:z"};
        // The second column already owns A.1, so the repeated A moves on to A.2 and the names stay
        // unique.
        QTest::newRow("a real A.1 makes the repeat count on")
            << "A,A.1,A\nx,y,z\n"
            << QStringList{"A|A.1|A.2", "t:x|t:y|t:z"};
        // Names are settled from left to right: the second A takes A.1 first, so the real A.1
        // behind it counts as a repeat of that name and becomes A.1.1.
        QTest::newRow("generated A.1 clashes with a later real A.1")
            << "A,A,A.1\nx,y,z\n"
            << QStringList{"A|A.1|A.1.1", "t:x|t:y|t:z"};
        // The number in the made-up name is the column's position counted from 0.
        QTest::newRow("empty header name gets a position name")
            << "A,,C\nx,y,z\n"
            << QStringList{"A|Unnamed: 1|C", "t:x|t:y|t:z"};
        // ExifTool marks a missing value by an empty field only: a country code "NA"
        // (Namibia) or a title "NULL" is the file's value.
        QTest::newRow("only an empty field is missing")
            << "V\nx\nNA\nN/A\nNULL\nNaN\n\"\"\n\"NA\"\nna\nnan\nNone\n\" NA\"\n-\n"
            << QStringList{"V",    "t:x",  "t:NA",  "t:N/A",  "t:NULL", "t:NaN", "-",
                           "t:NA", "t:na", "t:nan", "t:None", "t: NA",  "t:-"};
        QTest::newRow("replacement characters pass through")
            << QStringLiteral("SourceFile,XMP-dc:Title\n/a/b\uFFFD.jpg,\uFFFD\uFFFDx\n")
            << QStringList{"SourceFile|XMP-dc:Title",
                           QStringLiteral("t:/a/b\uFFFD.jpg|t:\uFFFD\uFFFDx")};
        // A mark left in the text would make the first name differ from "SourceFile" and a lookup
        // by that name would fail.
        QTest::newRow("byte order mark is not part of the first name")
            << QStringLiteral("\uFEFFSourceFile,A\nf,1\n")
            << QStringList{"SourceFile|A", "t:f|i:1"};
        QTest::newRow("text after a closing quote joins the field")
            << "A,B\n\"ab\"cd,x\n"
            << QStringList{"A|B", "t:abcd|t:x"};
        QTest::newRow("quoted header names") << "\"A,1\",\"B\"\"2\"\nx,y\n"
                                             << QStringList{"A,1|B\"2", "t:x|t:y"};
    }

    void reads_structure() {
        QFETCH(QString, csv);
        QFETCH(QStringList, expected);
        QCOMPARE(table_lines(read_csv_table(csv)), expected);
    }

    void header_only_has_text_columns_and_no_rows() {
        // With no values to judge by, the columns fall back to text.
        const MetadataTable table = read_csv_table(u"SourceFile,A\n");
        QCOMPARE(table.row_count(), 0);
        QCOMPARE(table.column_names(), QStringList({"SourceFile", "A"}));
        QCOMPARE(table.column(1).type(), ColumnType::text);
    }

    void nothing_to_read_gives_no_columns_data() {
        QTest::addColumn<QString>("csv");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks and line breaks") << " \n\t\r\n  \r ";
    }

    void nothing_to_read_gives_no_columns() {
        QFETCH(QString, csv);
        const MetadataTable table = read_csv_table(csv);
        QCOMPARE(table.column_count(), 0);
        QCOMPARE(table.row_count(), 0);
    }

    void unclosed_quote_throws() {
        // The quote runs to the end of the input, so the last field has no end. An exception keeps
        // such cut-off input from passing as a complete table.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, read_csv_table(u"A,B\nx,\"open\n"));
    }

    // Each row is one column "V"; its values are the lines after the header.
    void infers_column_type_data() {
        // The values are raw CSV, so one that holds a comma or outer blanks brings its own quotes,
        // as "1,000" does.
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("cells");

        // The last value has 15 digits, the longest here still read as a number; the 16-digit row
        // further down falls back to text. A leading plus sign is accepted and disappears.
        QTest::newRow("whole numbers")
            << QStringList{"1", "-5", "+7", "0", "123456789012345"} << "whole_number"
            << QStringList{"i:1", "i:-5", "i:7", "i:0", "i:123456789012345"};
        // One gap is enough to turn a whole-number column into fractions, while the gap itself
        // stays missing and does not become 0.
        QTest::newRow("whole numbers with a missing value are fractions")
            << QStringList{"1", "", "3", ""} << "fraction" << QStringList{"f:1", "-", "f:3", "-"};
        // A single zero before a point or an exponent is fine, as in 0.5 and 0e3. It is a zero
        // followed by another digit, such as 00.5, that makes the column text.
        QTest::newRow("whole and decimal mixed")
            << QStringList{"1", "2.5", "-0.25", ".5", "5.", "1e3", "-2E-2", "0e3", "0.5"}
            << "fraction" << QStringList{"f:1",    "f:2.5",   "f:-0.25", "f:0.5", "f:5",
                                         "f:1000", "f:-0.02", "f:0",     "f:0.5"};
        QTest::newRow("GPS-like signed decimals")
            << QStringList{"+52.123456", "-0.000001"} << "fraction"
            << QStringList{"f:52.123456", "f:-1e-06"};
        // A missing value leaves the boolean type as it is, unlike in a whole-number column.
        QTest::newRow("booleans in all six spellings")
            << QStringList{"True", "TRUE", "true", "False", "FALSE", "false", ""} << "boolean"
            << QStringList{"b:true", "b:true", "b:true", "b:false", "b:false", "b:false", "-"};
        QTest::newRow("booleans mixed with numbers are text")
            << QStringList{"true", "1"} << "text" << QStringList{"t:true", "t:1"};
        QTest::newRow("other boolean spellings are text")
            << QStringList{"True", "yes"} << "text" << QStringList{"t:True", "t:yes"};
        // Read as a number, 0230 would become 230 and the zero could not be recovered.
        QTest::newRow("leading zero keeps ExifVersion text")
            << QStringList{"0230", "0221"} << "text" << QStringList{"t:0230", "t:0221"};
        // The type belongs to the whole column: one unsuitable value turns the others into text as
        // well, so 5 comes back as "t:5".
        QTest::newRow("leading zero in a number column makes it text")
            << QStringList{"5", "07"} << "text" << QStringList{"t:5", "t:07"};
        QTest::newRow("more leading zeros") << QStringList{"00123", "-007", "00.5", "1"} << "text"
                                            << QStringList{"t:00123", "t:-007", "t:00.5", "t:1"};
        QTest::newRow("16-digit whole number is text")
            << QStringList{"1234567890123456", "1"} << "text"
            << QStringList{"t:1234567890123456", "t:1"};
        QTest::newRow("whole number beyond qint64 is text")
            << QStringList{"99999999999999999999"} << "text"
            << QStringList{"t:99999999999999999999"};
        QTest::newRow("number padded with blanks is text")
            << QStringList{"\" 5\"", "6"} << "text" << QStringList{"t: 5", "t:6"};
        QTest::newRow("inf, nan, hex and separators are text")
            << QStringList{"inf", "Infinity", "0x1F", "\"1,000\"", "1_000"} << "text"
            << QStringList{"t:inf", "t:Infinity", "t:0x1F", "t:1,000", "t:1_000"};
        QTest::newRow("malformed numbers are text")
            << QStringList{"1.2.3", ".", "-", "1e", "1e+", "e5", "+-1"} << "text"
            << QStringList{"t:1.2.3", "t:.", "t:-", "t:1e", "t:1e+", "t:e5", "t:+-1"};
        // A double ends near 1.8e308, so 1e999 would become infinity. The column stays text and
        // keeps what was written.
        QTest::newRow("decimal beyond a double is text")
            << QStringList{"1.5", "1e999"} << "text" << QStringList{"t:1.5", "t:1e999"};
        QTest::newRow("dates stay text")
            << QStringList{"2023:01:02 03:04:05", "2023:01:03"} << "text"
            << QStringList{"t:2023:01:02 03:04:05", "t:2023:01:03"};
        QTest::newRow("only missing values is text")
            << QStringList{"", "\"\""} << "text" << QStringList{"-", "-"};
        QTest::newRow("a country code NA among texts stays")
            << QStringList{"NA", "DE"} << "text" << QStringList{"t:NA", "t:DE"};
    }

    void infers_column_type() {
        QFETCH(QStringList, values);
        QFETCH(QString, type);
        QFETCH(QStringList, cells);
        // A second column keeps lines with an empty first field from being blank lines.
        QString csv = QStringLiteral("V,K\n");
        for (const QString& value : values) {
            csv += value + QStringLiteral(",k\n");
        }
        const MetadataTable table = read_csv_table(csv);
        QCOMPARE(type_name(table.column(0).type()), type);
        QStringList actual;
        for (qsizetype row = 0; row < table.row_count(); ++row) {
            actual.append(cell_text(table.value(row, 0)));
        }
        QCOMPARE(actual, cells);
    }

    // Records are handed to the columns in blocks, with buffers sized from the first ones:
    // escaped values must survive until their block is handed over, and a value far down
    // must still change its column's type.
    void long_input_keeps_every_value() {
        constexpr int ROWS = 300;
        QString csv = QStringLiteral("Quoted,Late,Gappy\n");
        for (int row = 0; row < ROWS; ++row) {
            // This line has four fields for three columns and is dropped. The row count below must
            // still be 300 and later rows must not shift by one.
            if (row == 70) {
                csv += QStringLiteral("too,many,fields,here\n");
            }
            // The first 250 values look like whole numbers. The text in row 250 must make the
            // column text and leave the earlier values readable as they were written, such as
            // "249".
            const QString late = row == 250 ? QStringLiteral("late text") : QString::number(row);
            // The gap in row 200 turns the third column into fractions, which is why the value of
            // row 299 is compared as 2990.0.
            const QString gappy = row == 200 ? QString() : QString::number(row * 10);
            // The first field becomes "say ""5""" for row 5 and must be read as say "5". Undoing
            // the doubled quotes changes the text, so the value is not a plain piece of the input.
            csv += QStringLiteral("\"say \"\"%1\"\"\",%2,%3\n").arg(row).arg(late, gappy);
        }
        const MetadataTable table = read_csv_table(csv);
        QCOMPARE(table.row_count(), ROWS);
        QCOMPARE(table.column(0).type(), ColumnType::text);
        QCOMPARE(table.column(1).type(), ColumnType::text);
        QCOMPARE(table.column(2).type(), ColumnType::fraction);
        for (int row = 0; row < ROWS; ++row) {
            QCOMPARE(table.column(0).text_view(row), QStringLiteral("say \"%1\"").arg(row));
        }
        QCOMPARE(table.column(1).text_view(249), u"249");
        QCOMPARE(table.column(1).text_view(250), u"late text");
        QVERIFY(table.column(2).is_missing(200));
        QCOMPARE(table.column(2).fraction(299), 2990.0);
    }

    void decimals_ignore_the_user_locale() {
        const QLocale saved;
        // German writes decimals with a comma and groups digits with a point, so a reader
        // following the default locale would misread 1.5.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const MetadataTable table = read_csv_table(u"V\n1.5\n2.25\n");
        // The locale is restored before the comparisons, because a failing QCOMPARE returns at
        // once and would leave the German default to later tests.
        QLocale::setDefault(saved);
        QCOMPARE(table.column(0).type(), ColumnType::fraction);
        QCOMPARE(table.column(0).fraction(1), 2.25);
    }
};

QTEST_GUILESS_MAIN(TestCsvReader)
#include "test_csv_reader.moc"
