// Tests of the locale-free date reading and writing used to re-format ExifTool's dates.
#include "extraction/date_time_text.h"

#include <QTest>

using kestrune::DateTimeFields;

// Checks parse_date_time and format_date_time against each other and against fixed texts. Valid
// input is parsed and written again as ISO text for the comparison, invalid input must give an
// empty optional, and sample dates must survive being written and read back with each of the three
// output patterns. The metatype declaration lets DateTimeFields be stored in a test data column.
Q_DECLARE_METATYPE(kestrune::DateTimeFields)

namespace kestrune {

// Lets QCOMPARE print a date that differs.
char* toString(const DateTimeFields& fields) {
    // QCOMPARE finds this overload because it lives in the namespace of the type. The returned
    // characters are allocated on the heap, and Qt Test frees them after printing.
    return QTest::toString(format_date_time(fields, u"%Y-%m-%d %H:%M:%S"));
}

}  // namespace kestrune

namespace {

// These are plain char arrays: streamed into a test row they are stored as QString, as the pattern
// columns require, and elsewhere they go through fromLatin1.
constexpr char ISO[] = "%Y-%m-%d %H:%M:%S";
constexpr char EUROPEAN[] = "%d.%m.%Y %H:%M:%S";
constexpr char US[] = "%m/%d/%Y %I:%M:%S %p";

}  // namespace

class TestDateTimeText : public QObject {
    Q_OBJECT

private slots:
    void reads_exiftool_dates_data();
    void reads_exiftool_dates();
    void rejects_texts_that_are_not_whole_valid_dates_data();
    void rejects_texts_that_are_not_whole_valid_dates();
    void writes_with_each_output_pattern_data();
    void writes_with_each_output_pattern();
    void round_trips_through_every_output_pattern();
};

void TestDateTimeText::reads_exiftool_dates_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("iso");

    QTest::newRow("exif colons") << "2024:03:05 07:08:09"
                                 << "%Y:%m:%d %H:%M:%S"
                                 << "2024-03-05 07:08:09";
    QTest::newRow("iso dashes") << "2024-03-05 07:08:09"
                                << "%Y-%m-%d %H:%M:%S"
                                << "2024-03-05 07:08:09";
    // Fields the pattern does not name take their lowest value: the time becomes midnight, and in
    // the rows below a missing month or day becomes 1.
    QTest::newRow("exif date only is midnight") << "2024:03:05"
                                                << "%Y:%m:%d"
                                                << "2024-03-05 00:00:00";
    QTest::newRow("iso date only") << "2024-03-05"
                                   << "%Y-%m-%d"
                                   << "2024-03-05 00:00:00";
    QTest::newRow("european") << "05.03.2024 07:08:09" << EUROPEAN << "2024-03-05 07:08:09";
    QTest::newRow("us afternoon") << "03/05/2024 07:08:09 PM" << US << "2024-03-05 19:08:09";
    QTest::newRow("us morning") << "03/05/2024 07:08:09 AM" << US << "2024-03-05 07:08:09";
    // Hour 12 is the exception on this clock: 12 AM is hour 0 and 12 PM stays 12, while other PM
    // hours gain 12, so 07 PM is 19.
    QTest::newRow("12 AM is midnight") << "03/05/2024 12:00:00 AM" << US << "2024-03-05 00:00:00";
    QTest::newRow("12 PM is noon") << "03/05/2024 12:00:00 PM" << US << "2024-03-05 12:00:00";
    QTest::newRow("marker in any case") << "03/05/2024 01:02:03 pm" << US << "2024-03-05 13:02:03";
    // Month, day and hour may have one digit if a second one does not follow. The next row shows
    // that two digits are taken where they are there, so 12 is not read as 1.
    QTest::newRow("single digit fields backtrack")
        << "3/5/2024 7:08:09 PM" << US << "2024-03-05 19:08:09";
    QTest::newRow("two digits taken before one")
        << "12/11/2024 10:08:09 AM" << US << "2024-12-11 10:08:09";
    // A blank may stand in for the leading zero of a day.
    QTest::newRow("blank before a single-digit day") << "2024:03: 5"
                                                     << "%Y:%m:%d"
                                                     << "2024-03-05 00:00:00";
    // One blank in the pattern covers the blanks and the tab together. At least one must be
    // present, as the rejected row without a blank shows.
    QTest::newRow("blank matches a run of white space") << "2024:03:05 \t 07:08:09"
                                                        << "%Y:%m:%d %H:%M:%S"
                                                        << "2024-03-05 07:08:09";
    QTest::newRow("literal letters ignore case") << "2024t03"
                                                 << "%YT%m"
                                                 << "2024-03-01 00:00:00";
    QTest::newRow("percent literal") << "50% 2024"
                                     << "50%% %Y"
                                     << "2024-01-01 00:00:00";
    QTest::newRow("leap day in a leap year") << "2024:02:29 23:59:59"
                                             << "%Y:%m:%d %H:%M:%S"
                                             << "2024-02-29 23:59:59";
    // 2000 is divisible by 400 and has a leap day; 1900, among the rejected texts, is divisible by
    // 100 but not by 400 and has none.
    QTest::newRow("leap day in a 400th year") << "2000:02:29"
                                              << "%Y:%m:%d"
                                              << "2000-02-29 00:00:00";
    QTest::newRow("first year") << "0001:01:01"
                                << "%Y:%m:%d"
                                << "0001-01-01 00:00:00";
    QTest::newRow("last year") << "9999:12:31"
                               << "%Y:%m:%d"
                               << "9999-12-31 00:00:00";
}

void TestDateTimeText::reads_exiftool_dates() {
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QString, iso);

    const std::optional<DateTimeFields> fields = kestrune::parse_date_time(text, pattern);
    // QVERIFY returns when the optional is empty, so the next line does not dereference it.
    QVERIFY(fields);
    QCOMPARE(kestrune::format_date_time(*fields, QString::fromLatin1(ISO)), iso);
}

void TestDateTimeText::rejects_texts_that_are_not_whole_valid_dates_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");

    const QString exif = QStringLiteral("%Y:%m:%d %H:%M:%S");
    // The pattern must account for the whole text. A zone, sub-seconds or an outer blank is
    // refused rather than cut off, so nothing gets lost unnoticed.
    QTest::newRow("trailing zone") << "2024:03:05 07:08:09+01:00" << exif;
    QTest::newRow("sub-seconds") << "2024:03:05 07:08:09.123" << exif;
    QTest::newRow("trailing blank") << "2024:03:05 07:08:09 " << exif;
    QTest::newRow("leading blank") << " 2024:03:05 07:08:09" << exif;
    QTest::newRow("time missing") << "2024:03:05" << exif;
    QTest::newRow("all zeros") << "0000:00:00 00:00:00" << exif;
    QTest::newRow("year zero") << "0000:01:01 00:00:00" << exif;
    QTest::newRow("february 30") << "2023:02:30 10:00:00" << exif;
    QTest::newRow("leap day in a common year") << "2023:02:29 10:00:00" << exif;
    QTest::newRow("leap day in a 100th year") << "1900:02:29 10:00:00" << exif;
    QTest::newRow("april 31") << "2024:04:31 10:00:00" << exif;
    QTest::newRow("month 13") << "2024:13:01 10:00:00" << exif;
    QTest::newRow("hour 24") << "2024:03:05 24:00:00" << exif;
    QTest::newRow("minute 60") << "2024:03:05 10:60:00" << exif;
    QTest::newRow("leap second") << "2024:03:05 10:00:60" << exif;
    // %Y takes exactly four digits. 999 is one short, and in 20245 the 5 stands where the colon is
    // due.
    QTest::newRow("three-digit year") << "999:03:05 10:00:00" << exif;
    QTest::newRow("five-digit year") << "20245:03:05 10:00:00" << exif;
    QTest::newRow("letters") << "abcd:ef:gh ij:kl:mn" << exif;
    // These are decimal digits to Unicode, but the reader accepts just 0 to 9.
    QTest::newRow("non-ascii digits") << "٢٠٢٤:03:05 10:00:00" << exif;
    QTest::newRow("wrong separator") << "2024-03-05 07:08:09" << exif;
    QTest::newRow("empty") << "" << exif;
    QTest::newRow("hour 13 on a 12-hour clock") << "03/05/2024 13:08:09 PM" << US;
    QTest::newRow("hour 0 on a 12-hour clock") << "03/05/2024 0:08:09 AM" << US;
    QTest::newRow("marker missing") << "03/05/2024 07:08:09" << US;
    QTest::newRow("unknown marker") << "03/05/2024 07:08:09 XM" << US;
    QTest::newRow("blank required by the pattern") << "2024:03:0507:08:09" << exif;
    // Reading refuses a directive it does not know, whereas writing copies it to the output, as
    // the row "other characters kept" shows.
    QTest::newRow("unknown directive") << "2024 x"
                                       << "%Y %Q";
    QTest::newRow("stray percent at the end") << "2024%"
                                              << "%Y%";
    // A second %Y is refused outright, so there is no question of which year would count.
    QTest::newRow("directive repeated") << "2024 2025"
                                        << "%Y %Y";
}

void TestDateTimeText::rejects_texts_that_are_not_whole_valid_dates() {
    QFETCH(QString, text);
    QFETCH(QString, pattern);

    QCOMPARE(kestrune::parse_date_time(text, pattern), std::nullopt);
}

void TestDateTimeText::writes_with_each_output_pattern_data() {
    QTest::addColumn<DateTimeFields>("fields");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    // The values are year, month, day, hour, minute and second, in that order.
    const DateTimeFields evening{2024, 3, 5, 19, 8, 9};
    const DateTimeFields midnight{2024, 12, 31, 0, 0, 0};
    const DateTimeFields noon{2024, 1, 2, 12, 30, 0};
    const DateTimeFields early_year{33, 1, 2, 3, 4, 5};

    QTest::newRow("iso") << evening << ISO << "2024-03-05 19:08:09";
    QTest::newRow("european") << evening << EUROPEAN << "05.03.2024 19:08:09";
    QTest::newRow("us evening") << evening << US << "03/05/2024 07:08:09 PM";
    QTest::newRow("us midnight") << midnight << US << "12/31/2024 12:00:00 AM";
    QTest::newRow("us noon") << noon << US << "01/02/2024 12:30:00 PM";
    // Padding makes year 33 into 0033, which %Y can read again because it needs four digits.
    QTest::newRow("year padded to four digits") << early_year << ISO << "0033-01-02 03:04:05";
    // %y keeps the last two digits of 2024, %% gives one percent sign and %d pads 5 to 05.
    QTest::newRow("two-digit year and percent") << evening << "%y%%%d"
                                                << "24%05";
    QTest::newRow("other characters kept") << evening << "T%H h %Q"
                                           << "T19 h %Q";
}

void TestDateTimeText::writes_with_each_output_pattern() {
    QFETCH(DateTimeFields, fields);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);

    QCOMPARE(kestrune::format_date_time(fields, pattern), expected);
}

void TestDateTimeText::round_trips_through_every_output_pattern() {
    // The samples sit where a 12-hour clock goes wrong most easily: midnight, the last second
    // before noon and the first after it. The others are the end of a year and a date in year 1,
    // which needs padding.
    const DateTimeFields samples[] = {{2024, 3, 5, 0, 0, 0},
                                      {2024, 3, 5, 11, 59, 59},
                                      {2024, 3, 5, 12, 0, 1},
                                      {1999, 12, 31, 23, 59, 59},
                                      {1, 1, 1, 1, 1, 1}};
    // All three patterns write six full fields, so the text holds the complete date. A pattern
    // with %y or without a time would lose part of it and could not be added here.
    for (const char* pattern : {ISO, EUROPEAN, US}) {
        for (const DateTimeFields& sample : samples) {
            const QString text = kestrune::format_date_time(sample, QString::fromLatin1(pattern));
            QCOMPARE(kestrune::parse_date_time(text, QString::fromLatin1(pattern)), sample);
        }
    }
}

QTEST_GUILESS_MAIN(TestDateTimeText)
#include "test_date_time_text.moc"
