// The extraction command line and the reading of ExifTool's output streams.
#include "extraction/exiftool_command.h"

#include <QTest>

using namespace kestrune;

// Checks the functions around an ExifTool run: building the argument list from the preferences,
// and turning output bytes, CSV text, error lines and the exit code into results. Most tests come
// in pairs: a slot ending in _data fills a table of named rows, and the slot of the same name runs
// once for each row and fetches the columns by name. The tests share no state, and ExifTool's
// output is given as literals. The two metatype declarations let ExtractionPreferences and
// std::optional<int> serve as column types in those tables.
Q_DECLARE_METATYPE(kestrune::ExtractionPreferences)
Q_DECLARE_METATYPE(std::optional<int>)

class TestExifToolCommand : public QObject {
    Q_OBJECT

private slots:
    void command_line_data();
    void command_line();
    void date_columns_data();
    void date_columns();
    void date_formatting_leaves_other_columns_and_types();
    void error_paths_data();
    void error_paths();
    void permission_verdict_data();
    void permission_verdict();
    void progress_data();
    void progress();
    void parse_result_of_a_real_shaped_output();
    void parse_result_without_output();
    void permission_failure_ignores_output();
    void output_bytes_as_text_data();
    void output_bytes_as_text();
};

// IPTC in Latin-1 without a marker reaches the output as bytes that are not UTF-8; they are
// read as Windows-1252, as ExifTool reads such IPTC by default.
void TestExifToolCommand::output_bytes_as_text_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // C3 BC and E6 9D B1 are valid sequences of two and three bytes, so they must not be read byte
    // by byte. In these literals a hex escape takes in every hex digit after it, so the text that
    // follows must not start with one.
    QTest::newRow("utf-8 as it is")
        << QByteArray("Z\xc3\xbcrich, \xe6\x9d\xb1") << QStringLiteral("Zürich, 東");
    QTest::newRow("latin-1 byte") << QByteArray("Z\xfcrich") << QStringLiteral("Zürich");
    // In Latin-1 these three bytes are control characters; only Windows-1252 gives the euro sign
    // and the quotes.
    QTest::newRow("windows-1252 euro and quotes")
        << QByteArray("\x80 \x93q\x94") << QStringLiteral("€ “q”");
    // The choice is made within the text, not once for the whole output: E9 before a comma is no
    // UTF-8 sequence and becomes é by itself, while C3 A9 is decoded as a pair.
    QTest::newRow("both in one output")
        << QByteArray("a\xe9,\xc3\xa9\n") << QStringLiteral("aé,é\n");
    // C3 opens a two-byte sequence that never ends; it is kept as Ã, not dropped or swapped for a
    // replacement character.
    QTest::newRow("cut-off sequence at the end") << QByteArray("x\xc3") << QStringLiteral("xÃ");
    // A lax decoder would turn C0 AF into a slash. Here each byte is read by itself.
    QTest::newRow("overlong form is no utf-8") << QByteArray("\xc0\xaf") << QStringLiteral("À¯");
}

void TestExifToolCommand::output_bytes_as_text() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(exiftool_text(bytes), text);
}

// The flags column holds just the arguments that depend on the preferences; command_line() puts
// the fixed ones around them. An empty date_pattern stands for a command that carries no pattern.
void TestExifToolCommand::command_line_data() {
    QTest::addColumn<ExtractionPreferences>("prefs");
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("date_pattern");

    // Default preferences give every switch but -a, which shows up in the row with everything on.
    QTest::newRow("defaults")
        << ExtractionPreferences{}
        << QStringList{"-u", "-n", "-G1", "-c", "%+.6f", "-d", "%Y-%m-%d %H:%M:%S"}
        << "%Y-%m-%d %H:%M:%S";
    // The values go by position, five switches and then the name of the date format, so a field
    // added before date_format must be given here too.
    ExtractionPreferences us_only{false, false, false, false, false, "US"};
    QTest::newRow("US pattern, every switch off")
        << us_only << QStringList{"-d", "%m/%d/%Y %I:%M:%S %p"} << "%m/%d/%Y %I:%M:%S %p";
    ExtractionPreferences everything{true, true, true, true, true, "European"};
    QTest::newRow("every switch on, European")
        << everything
        << QStringList{"-a", "-u", "-n", "-G1", "-c", "%+.6f", "-d", "%d.%m.%Y %H:%M:%S"}
        << "%d.%m.%Y %H:%M:%S";
    ExtractionPreferences unknown_format;
    unknown_format.date_format = "iso";  // keys are compared exactly
    QTest::newRow("unknown date format adds no -d")
        << unknown_format << QStringList{"-u", "-n", "-G1", "-c", "%+.6f"} << QString();
}

void TestExifToolCommand::command_line() {
    QFETCH(ExtractionPreferences, prefs);
    QFETCH(QStringList, flags);
    QFETCH(QString, date_pattern);

    // The second path holds a comma and a space and must arrive as one unquoted argument, since
    // the command is a list and not a shell line.
    const ExifToolCommand command =
        build_exiftool_command("/opt/et/exiftool", {"/photos/A", "/photos/B, 2024"}, prefs);

    // The list is compared whole, so order counts: fixed options, flags, tags, then paths. Each
    // --ext pair excludes a file type, which keeps workbooks lying among the photos from being
    // read. The # in -gps:all# asks for unconverted values of that group, even where -n is off.
    const QStringList expected =
        QStringList{"/opt/et/exiftool",
                    "-charset",
                    "filename=utf8",
                    "-charset",
                    "exif=utf8",
                    "-charset",
                    "iptc=utf8",
                    "-r",
                    "-csv",
                    "-progress",
                    "--ext",
                    "xlsx",
                    "--ext",
                    "xls"} +
        flags + QStringList{"-all:all", "-gps:all#", "/photos/A", "/photos/B, 2024"};
    QCOMPARE(command.arguments, expected);
    QCOMPARE(command.date_pattern.has_value(), !date_pattern.isEmpty());
    if (command.date_pattern) {
        QCOMPARE(*command.date_pattern, date_pattern);
    }
}

void TestExifToolCommand::date_columns_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    const QString iso = "%Y-%m-%d %H:%M:%S";
    const QString european = "%d.%m.%Y %H:%M:%S";
    const QString us = "%m/%d/%Y %I:%M:%S %p";
    // The group before the colon does not count: this column and the plain CreateDate below are
    // both treated as dates.
    QTest::newRow("exif date to ISO") << "ExifIFD:DateTimeOriginal"
                                      << "2024:03:05 07:08:09" << iso << "2024-03-05 07:08:09";
    QTest::newRow("date only gets midnight") << "XMP-xmp:CreateDate"
                                             << "2024:03:05" << iso << "2024-03-05 00:00:00";
    QTest::newRow("European text to ISO") << "CreateDate"
                                          << "05.03.2024 07:08:09" << iso << "2024-03-05 07:08:09";
    // Slashes mean month first and dots mean day first, so 03/05 is 5 March; 07 PM becomes 19.
    QTest::newRow("US afternoon to European")
        << "ModifyDate"
        << "03/05/2024 07:08:09 PM" << european << "05.03.2024 19:08:09";
    // The reverse case of the twelve-hour clock: half past midnight is written as 12:30 AM, not
    // 00:30 AM.
    QTest::newRow("ISO to US") << "IPTC:DateCreated"
                               << "2024-03-05 00:30:00" << us << "03/05/2024 12:30:00 AM";
    // The pattern has no place for an offset, so re-formatting would lose +01:00; the value is
    // kept whole instead.
    QTest::newRow("time zone stays")
        << "System:FileModifyDate"
        << "2024:03:05 07:08:09+01:00" << iso << "2024:03:05 07:08:09+01:00";
    QTest::newRow("zero date stays") << "DateTimeOriginal"
                                     << "0000:00:00 00:00:00" << iso << "0000:00:00 00:00:00";
    // The base name must match in full: CreateDateRaw starts with CreateDate but is no date
    // column.
    QTest::newRow("not a date column") << "XMP-xmp:CreateDateRaw"
                                       << "2024:03:05 07:08:09" << iso << "2024:03:05 07:08:09";
    QTest::newRow("base names are case-sensitive")
        << "XMP:createdate"
        << "2024:03:05 07:08:09" << iso << "2024:03:05 07:08:09";
}

void TestExifToolCommand::date_columns() {
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);

    MetadataTable table;
    table.add_column("SourceFile", MetadataColumn::texts({"/a.jpg", "/b.jpg"}));
    // The null second cell checks that a missing value in a date column stays missing and does not
    // become text.
    table.add_column(column, MetadataColumn::texts({value, QString()}));

    const MetadataTable formatted = format_datetime_columns(table, pattern);
    QCOMPARE(formatted.value(0, 1), CellValue(expected));
    QVERIFY(is_missing(formatted.value(1, 1)));
    // The input table is left as it was.
    QCOMPARE(table.value(0, 1), CellValue(value));
}

void TestExifToolCommand::date_formatting_leaves_other_columns_and_types() {
    MetadataTable table;
    table.add_column("SourceFile", MetadataColumn::texts({"/a.jpg", "/b.jpg"}));
    // A cell compares equal only if it holds the same type, so these must come back as whole
    // numbers and not as their text.
    table.add_column("GPSDateStamp", MetadataColumn::whole_numbers({20240305, 20240306}));
    // The decision falls cell by cell: a text that is no date stays and does not stop its
    // neighbour from being re-formatted.
    table.add_column("DateTimeOriginal",
                     MetadataColumn::texts({"2024:03:05 07:08:09", "not a date"}));

    const MetadataTable formatted = format_datetime_columns(table, QString("%d.%m.%Y %H:%M:%S"));
    QCOMPARE(formatted.value(0, 0), CellValue(QString("/a.jpg")));
    QCOMPARE(formatted.value(0, 1), CellValue(qint64(20240305)));
    QCOMPARE(formatted.value(0, 2), CellValue(QString("05.03.2024 07:08:09")));
    QCOMPARE(formatted.value(1, 2), CellValue(QString("not a date")));

    // No pattern and a null pattern both mean that dates stay as ExifTool wrote them.
    for (const std::optional<QString>& absent :
         {std::optional<QString>(), std::optional(QString())}) {
        const MetadataTable untouched = format_datetime_columns(table, absent);
        QCOMPARE(untouched.value(0, 2), CellValue(QString("2024:03:05 07:08:09")));
    }
}

void TestExifToolCommand::error_paths_data() {
    QTest::addColumn<QString>("stderr_text");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("file not found, Windows path") << "Error: File not found - C:\\x\\y.jpg\n"
                                                  << QStringList{"C:\\x\\y.jpg"};
    QTest::newRow("error without a path") << "Error: bad format\n" << QStringList{};
    // The line contains a complete error message, but the prefix counts only at the start of a
    // line.
    QTest::newRow("warning is ignored") << "Warning: Error: File not found - /a.jpg\n"
                                        << QStringList{};
    QTest::newRow("prefix is case-sensitive") << "error: File not found - /a.jpg\n"
                                              << QStringList{};
    // This message has no " - " separator; the path is all that follows the fixed words.
    QTest::newRow("unreadable folder") << "Error opening directory /photos/locked\n"
                                       << QStringList{"/photos/locked"};
    // Lines are trimmed, so neither the indent nor the carriage return ends up in a path. The last
    // line counts without a line break, and 2.jpg, reported twice, is listed twice.
    QTest::newRow("order and repeats kept, progress ignored, CRLF and padding")
        << "======== /p/1.jpg [1/3]\r\n  Error: Not a valid JPG - /p/2.jpg  \r\n"
           "Error: File not found - /p/3.jpg\nError: Not a valid JPG - /p/2.jpg"
        << QStringList{"/p/2.jpg", "/p/3.jpg", "/p/2.jpg"};
    QTest::newRow("only the first separator splits") << "Error: File not found - /p/a - b.jpg\n"
                                                     << QStringList{"/p/a - b.jpg"};
    // The u and the combining diaeresis U+0308 must become the single character U+00FC. Strings
    // are compared by code unit, so a path left decomposed would not equal the same name in
    // composed form.
    QTest::newRow("decomposed name becomes NFC")
        << QString("Error: File not found - /p/Gru") + QChar(0x0308) + "sse.jpg"
        << QStringList{QString("/p/Gr") + QChar(0x00FC) + "sse.jpg"};
}

void TestExifToolCommand::error_paths() {
    QFETCH(QString, stderr_text);
    QFETCH(QStringList, paths);
    QCOMPARE(parse_exiftool_error_paths(stderr_text), paths);
}

void TestExifToolCommand::permission_verdict_data() {
    QTest::addColumn<int>("returncode");
    QTest::addColumn<QString>("stderr_text");
    QTest::addColumn<bool>("permission");

    QTest::newRow("clean run") << 0 << "" << false;
    QTest::newRow("some files failed") << 1 << "Error: File not found - /a" << false;
    // Each of these two exit codes is enough by itself, with nothing on stderr, while exit code 1
    // above is not.
    QTest::newRow("exit 13") << 13 << "" << true;
    QTest::newRow("exit 126") << 126 << "" << true;
    // The text decides even when the exit code is 0 and other lines surround it.
    QTest::newRow("permission denied among successes")
        << 0 << "======== /a [1/2]\nError: Permission denied - /b\n"
        << true;
    QTest::newRow("operation not permitted") << 1 << "Operation not permitted" << true;
    QTest::newRow("texts are case-sensitive") << 0 << "permission denied" << false;
}

void TestExifToolCommand::permission_verdict() {
    QFETCH(int, returncode);
    QFETCH(QString, stderr_text);
    QFETCH(bool, permission);
    QCOMPARE(is_permission_failure(returncode, stderr_text), permission);
}

void TestExifToolCommand::progress_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<int>>("percent");

    // Percentages are cut, not rounded: 1 of 3 is 33.3 and gives 33, 2 of 3 is 66.7 and gives 66.
    QTest::newRow("1 of 3") << "======== /p/a.jpg [1/3]" << std::optional(33);
    QTest::newRow("2 of 3") << "======== /p/b.jpg [2/3]" << std::optional(66);
    QTest::newRow("3 of 3") << "======== /p/c.jpg [3/3]" << std::optional(100);
    // 4 of 3 would be 133 percent, so the result is capped at 100.
    QTest::newRow("beyond the total") << "[4/3]" << std::optional(100);
    // A total of zero gives no percentage, which also avoids a division by zero.
    QTest::newRow("zero total") << "[0/0]" << std::optional<int>();
    QTest::newRow("no counter") << "    3 image files read" << std::optional<int>();
    // [draft] and [x/2] are not two numbers with a slash between them, so [1/4] is the first
    // counter and gives 25; [3/4] is ignored.
    QTest::newRow("first counter wins, brackets in the name")
        << "======== /p/[draft] [x/2] [1/4] [3/4]" << std::optional(25);
    // Neither number fits into 64 bits. The first is exactly half of the second, so an overflow
    // would show as something other than 50.
    QTest::newRow("huge counts") << "[99999999999999999999/199999999999999999998]"
                                 << std::optional(50);
}

void TestExifToolCommand::progress() {
    QFETCH(QString, line);
    QFETCH(std::optional<int>, percent);
    QCOMPARE(parse_exiftool_progress(line), percent);
    if (percent) {
        QCOMPARE(format_progress_percent(*percent), QString::number(*percent) + "%");
    }
    QCOMPARE(format_progress_percent(66.9), QString("66%"));
}

void TestExifToolCommand::parse_result_of_a_real_shaped_output() {
    // The quoted comma must not split the keywords, the second row ends in empty fields, and the
    // blank last line is not a row.
    const QString stdout_text =
        "SourceFile,EXIF:ExifVersion,EXIF:DateTimeOriginal,IPTC:Keywords,XMP:Rating\n"
        "/p/a.jpg,0230,2024:03:05 07:08:09,\"alpha, beta\",3\n"
        "/p/b.jpg,0231,,,\n"
        "\n";
    const QString stderr_text = "======== /p/a.jpg [1/3]\n======== /p/b.jpg [2/3]\n"
                                "Error: Not a valid JPG - /p/c.jpg\n";

    // Exit code 1 with an unreadable file still yields the table of the files that could be read.
    const ExifToolParseResult result =
        parse_exiftool_csv_result(stdout_text, stderr_text, 1, QString("%Y-%m-%d %H:%M:%S"));

    QCOMPARE(result.permission, false);
    QCOMPARE(result.returncode, 1);
    QCOMPARE(result.error_files, QStringList{"/p/c.jpg"});
    QCOMPARE(result.data.row_count(), 2);
    // The extra parentheses are needed: without them the macro would take the commas inside the
    // braces as separators of its own arguments.
    QCOMPARE(result.data.column_names(),
             (QStringList{"SourceFile", "EXIF:ExifVersion", "EXIF:DateTimeOriginal",
                          "IPTC:Keywords", "XMP:Rating"}));
    // Although it is all digits, the version stays text and keeps its leading zero.
    QCOMPARE(result.data.value(0, 1), CellValue(QString("0230")));
    QCOMPARE(result.data.value(0, 2), CellValue(QString("2024-03-05 07:08:09")));
    QVERIFY(is_missing(result.data.value(1, 2)));
    QCOMPARE(result.data.value(0, 3), CellValue(QString("alpha, beta")));
    // The column holds 3 and an empty cell; a missing value turns a column of whole numbers into
    // fractions.
    QCOMPARE(result.data.column(4).type(), ColumnType::fraction);
}

void TestExifToolCommand::parse_result_without_output() {
    // Empty output and mere white space both give a table without rows that still has its
    // SourceFile column.
    for (const QString& output : {QString(), QString(" \n\t\n")}) {
        const ExifToolParseResult result = parse_exiftool_csv_result(output, u"", 0, std::nullopt);
        QCOMPARE(result.data.column_names(), QStringList{"SourceFile"});
        QCOMPARE(result.data.row_count(), 0);
        QCOMPARE(result.permission, false);
    }
}

void TestExifToolCommand::permission_failure_ignores_output() {
    // The CSV holds a good row, but exit code 126 is a permission failure, so the row is dropped
    // and the result looks like one without output.
    const ExifToolParseResult result = parse_exiftool_csv_result(
        "SourceFile,FileName\n/p/a.jpg,a.jpg\n", u"", 126, QString("%Y-%m-%d %H:%M:%S"));
    QVERIFY(result.permission);
    QCOMPARE(result.data.column_names(), QStringList{"SourceFile"});
    QCOMPARE(result.data.row_count(), 0);
}

// This main creates a QCoreApplication, so no display is needed. The .moc include has to follow
// the class, because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestExifToolCommand)
#include "test_exiftool_command.moc"
