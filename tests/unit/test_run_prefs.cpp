// Telling from a workbook's headers alone whether they were written with group names.
#include "workbook/run_prefs.h"

#include <QTest>
#include <optional>

using namespace kestrune;

// Gives lists of column headers to a guess with three outcomes: true for headers written with
// group names, false for headers without, and an empty optional when there is nothing to judge by.
// The rows fix which headers are candidates, which prefixes count as a group, and the share of
// grouped headers from which the answer is true.
class TestRunPrefs : public QObject {
    Q_OBJECT

private slots:
    void group_names_guessed_from_headers_data();
    void group_names_guessed_from_headers();
};

void TestRunPrefs::group_names_guessed_from_headers_data() {
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<std::optional<bool>>("expected");
    // An XMP family-1 group counts: otherwise a list of XMP columns reads as one without group
    // names, and appending to it with that guess adds "Title" beside "XMP-dc:Title".
    QTest::newRow("hyphenated group of a known family: on")
        << QStringList{"SourceFile", "IPTC:City", "XMP-dc:Title"} << std::optional<bool>(true);
    QTest::newRow("only XMP family-1 groups: on")
        << QStringList{"SourceFile", "XMP-dc:Title", "XMP-photoshop:City"}
        << std::optional<bool>(true);
    QTest::newRow("a hyphen after an unknown prefix is no group")
        << QStringList{"SourceFile", "Note-1:call", "Title"} << std::optional<bool>(false);
    QTest::newRow("two in three by form and list: on")
        << QStringList{"SourceFile", "IFD0:Make", "EXIF:Make"} << std::optional<bool>(true);
    QTest::newRow("no colon at all: off")
        << QStringList{"SourceFile", "Title", "Keywords"} << std::optional<bool>(false);
    // Even the colon in "Unnamed: 0" does not make it a candidate. With none left the result is an
    // empty optional, which callers can tell from a definite false.
    QTest::newRow("nothing to judge: undecided")
        << QStringList{"", "  ", "Unnamed: 0"} << std::optional<bool>();
    // If the last two columns counted, one group in four would be 0.25 and the answer false;
    // without them the share is at least one in two.
    QTest::newRow("blank and Unnamed columns are no candidates")
        << QStringList{"SourceFile", "IPTC:City", " ", "Unnamed: 3"} << std::optional<bool>(true);
    QTest::newRow("Unicode letters and underscores make a group")
        << QStringList{"Größe_1:Wert", "Title"} << std::optional<bool>(true);
    // Were "1st" and "_x" accepted as groups, two in five would reach 0.4 and turn the answer to
    // true.
    QTest::newRow("a group must begin with a letter")
        << QStringList{"1st:Value", "_x:Value", "Title", "Other", "More"}
        << std::optional<bool>(false);
    // Two grouped headers in five make exactly 0.4, so the comparison with the limit must include
    // equality.
    QTest::newRow("exactly 0.4 counts as on")
        << QStringList{"A:x", "B:y", "c", "d", "e"} << std::optional<bool>(true);
}

void TestRunPrefs::group_names_guessed_from_headers() {
    QFETCH(QStringList, columns);
    QFETCH(std::optional<bool>, expected);
    QCOMPARE(infer_group_names_from_columns(columns), expected);
}

QTEST_GUILESS_MAIN(TestRunPrefs)
#include "test_run_prefs.moc"
