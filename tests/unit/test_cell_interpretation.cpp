// The one reading of a cell: number format styles, times, and one fixture read alike by the
// streaming reader and the editable workbook.
#include "support/xlsx_parts.h"
#include "xlsx/cell_interpretation.h"
#include "xlsx/editable_workbook.h"
#include "xlsx/package.h"
#include "xlsx/workbook_reader.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrune::xlsx;
using kestrune::test::DECLARATION;
using kestrune::test::MAIN_NS;
using kestrune::test::REL_NS;

// Checks how number format codes are sorted into date styles, and that one workbook gives the same
// cells through WorkbookReader and EditableWorkbook. write_fixture builds the package in a
// temporary folder, value_text turns a cell into a short tagged text, and both readers' joined
// texts are held against the same EXPECTED. A reader that changes its interpretation alone
// therefore fails its own comparison. The metatype declaration lets a DateStyle be stored in a
// test data column and fetched again.
Q_DECLARE_METATYPE(kestrune::xlsx::DateStyle)

namespace {

// Cell formats: 0 General, 1 built-in 14 redefined as a number, 2 built-in h:mm:ss, 3 custom
// hh:mm, 4 built-in [h]:mm:ss, 5 built-in date and time, 6 custom day and month.
const QByteArray STYLES = "<styleSheet xmlns=\"" + MAIN_NS +
                          "\"><numFmts count=\"3\">"
                          "<numFmt numFmtId=\"14\" formatCode=\"0.00\"/>"
                          "<numFmt numFmtId=\"164\" formatCode=\"hh:mm\"/>"
                          "<numFmt numFmtId=\"165\" formatCode=\"d-mmm\"/></numFmts>"
                          "<cellXfs count=\"7\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                          "<xf numFmtId=\"21\"/><xf numFmtId=\"164\"/><xf numFmtId=\"46\"/>"
                          "<xf numFmtId=\"22\"/><xf numFmtId=\"165\"/></cellXfs></styleSheet>";

// Every cell whose meaning once differed between the two readers, and the times.
const QByteArray DATA_ROW = "<row r=\"1\">"
                            "<c r=\"A1\" s=\"2\"><v>0.29732638888888891</v></c>"  // 07:08:09
                            "<c r=\"B1\" s=\"1\"><v>45000</v></c>"
                            "<c r=\"C1\" t=\"d\"><v>soon</v></c>"
                            "<c r=\"D1\" t=\"inlineStr\"><v>stored in v</v></c>"
                            "<c r=\"E1\" s=\"4\"><v>1.5</v></c>"
                            "<c r=\"F1\" s=\"5\"><v>45000.25</v></c>"
                            "<c r=\"G1\" t=\"str\"><v>a_x0009_b</v></c>"
                            "<c r=\"H1\" s=\"3\"><v>45000.5</v></c>"
                            "<c r=\"I1\" s=\"6\"><v>45000</v></c>"
                            "<c r=\"J1\" s=\"2\"><v>twelve</v></c>"
                            "</row>";
const QString EXPECTED = QStringLiteral("A=t:07:08:09 B=n:45000 C=t:soon D=t:stored in v "
                                        "E=t:36:00:00 F=d:2023-03-15 06:00:00 G=t:a\tb "
                                        "H=t:12:00:00 I=d:2023-03-15 00:00:00 J=t:twelve");

// Each entry must hold three parts in the order Id, Type, Target. They are pasted in without XML
// escaping, so they must not contain quotes, ampersands or angle brackets.
QString relationship_list(const QList<QList<QByteArray>>& entries) {
    QByteArray items;
    for (const QList<QByteArray>& entry : entries) {
        items += "<Relationship Id=\"" + entry[0] + "\" Type=\"" + entry[1] + "\" Target=\"" +
                 entry[2] + "\"/>";
    }
    return QString::fromUtf8(
        DECLARATION +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
        items + "</Relationships>");
}

// A workbook whose first sheet has a relationship type nobody knows, then the data sheet.
void write_fixture(const QString& path) {
    // Both sheets get the same content, so their kinds can differ only through the workbook part
    // and its relationships.
    const QByteArray sheet =
        "<worksheet xmlns=\"" + MAIN_NS + "\"><sheetData>" + DATA_ROW + "</sheetData></worksheet>";
    PackageWriter writer(path);
    writer.add(QStringLiteral("[Content_Types].xml"),
               "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
    writer.add(
        QStringLiteral("_rels/.rels"),
        relationship_list({{"rId1", REL_NS + "/officeDocument", "xl/workbook.xml"}}).toUtf8());
    // The r:id values tie the sheets to the relationships written next: rId1 leads to the unknown
    // type, rId2 to the worksheet. Changing an id in one part means changing it in the other.
    writer.add(QStringLiteral("xl/workbook.xml"),
               "<workbook xmlns=\"" + MAIN_NS + "\" xmlns:r=\"" + REL_NS +
                   "\"><sheets><sheet name=\"Odd\" sheetId=\"1\" r:id=\"rId1\"/>"
                   "<sheet name=\"Data\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>");
    writer.add(QStringLiteral("xl/_rels/workbook.xml.rels"),
               relationship_list(
                   {{"rId1", "http://example.com/relationships/other", "worksheets/sheet1.xml"},
                    {"rId2", REL_NS + "/worksheet", "worksheets/sheet2.xml"},
                    {"rId3", REL_NS + "/styles", "styles.xml"}})
                   .toUtf8());
    writer.add(QStringLiteral("xl/worksheets/sheet1.xml"), sheet);
    writer.add(QStringLiteral("xl/worksheets/sheet2.xml"), sheet);
    writer.add(QStringLiteral("xl/styles.xml"), STYLES);
    // The package is finished before the function returns, and the readers open the path after
    // that.
    writer.finish();
}

// Gives the column letters, an equals sign, a tag for the kind and the value, such as "B=n:45000".
// The tag keeps a number apart from a text with the same digits.
QString value_text(int column, const CellValue& value) {
    QString text = column_letters(column) + u'=';
    switch (value.type) {
    case CellValue::Type::empty:
        return text + u'-';
    case CellValue::Type::number:
        // QString::number writes six significant digits by default. That is enough for 45000, but
        // 1234567 would become 1.23457e+06, so longer numbers in the fixture need a higher
        // precision here.
        return text + QStringLiteral("n:") + QString::number(value.number);
    case CellValue::Type::boolean:
        return text + (value.boolean ? QStringLiteral("b:1") : QStringLiteral("b:0"));
    case CellValue::Type::date_time:
        return text + QStringLiteral("d:") +
               value.date_time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Texts and errors share one tag, so this form cannot show that a reader took one for the
    // other. Times of day and elapsed times also arrive here, as text.
    case CellValue::Type::text:
    case CellValue::Type::error:
        return text + QStringLiteral("t:") + value.text;
    }
    return text;
}

}  // namespace

class TestCellInterpretation : public QObject {
    Q_OBJECT

private slots:
    void format_styles_data();
    void format_styles();
    void both_readers_read_one_fixture_alike();

private:
    // The folder and the workbook in it are removed when the test object is destroyed.
    QTemporaryDir _dir;
};

void TestCellInterpretation::format_styles_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<DateStyle>("style");

    QTest::newRow("hours and minutes") << QStringLiteral("hh:mm") << DateStyle::time;
    // The letters mm mean minutes next to hours or seconds. Alone, as in the row "month alone is a
    // month", they mean a month and make the code a date.
    QTest::newRow("minutes and seconds") << QStringLiteral("mm:ss") << DateStyle::time;
    QTest::newRow("AM/PM is no month") << QStringLiteral("h:mm AM/PM") << DateStyle::time;
    QTest::newRow("A/P is no month") << QStringLiteral("h:mm A/P") << DateStyle::time;
    // The brackets ask for a running total of hours that may pass 24, hence a style apart from a
    // time of day.
    QTest::newRow("elapsed hours") << QStringLiteral("[h]:mm:ss") << DateStyle::elapsed;
    QTest::newRow("date and time") << QStringLiteral("yyyy-mm-dd hh:mm") << DateStyle::date;
    QTest::newRow("month alone is a month") << QStringLiteral("mm") << DateStyle::date;
    // Quoted characters are literal text, so the h and m inside them must not count as time
    // letters.
    QTest::newRow("time in quotes") << QStringLiteral("0 \"h:mm\"") << DateStyle::none;
    QTest::newRow("General") << QStringLiteral("General") << DateStyle::none;
}

void TestCellInterpretation::format_styles() {
    QFETCH(QString, code);
    QFETCH(DateStyle, style);
    QCOMPARE(date_style_of_code(code), style);
}

void TestCellInterpretation::both_readers_read_one_fixture_alike() {
    QVERIFY(_dir.isValid());
    const QString path = _dir.filePath(QStringLiteral("cells.xlsx"));
    write_fixture(path);

    const WorkbookReader streaming(path);
    QCOMPARE(streaming.sheets().size(), size_t(2));
    // The unknown relationship type gives a dialogsheet. The sheet keeps its place in the list, so
    // Data stays at index 1.
    QCOMPARE(streaming.sheets()[0].kind, SheetKind::dialogsheet);
    QCOMPARE(streaming.sheets()[1].kind, SheetKind::worksheet);
    QStringList streamed;
    streaming.read_rows(streaming.sheets()[1], [&](int, const std::vector<Cell>& cells) {
        for (const Cell& cell : cells) {
            streamed << value_text(cell.column, cell.value);
        }
        return true;
    });
    // The comparison covers the order and number of cells as well as their values, so a skipped or
    // extra cell fails too.
    QCOMPARE(streamed.join(u' '), EXPECTED);

    EditableWorkbook editable(path);
    QCOMPARE(editable.sheets()[0].kind, SheetKind::dialogsheet);
    QCOMPARE(editable.sheets()[1].kind, SheetKind::worksheet);
    QStringList edited;
    editable.worksheet(1).for_each_value(
        [&](int, int column, const CellValue& value) { edited << value_text(column, value); });
    QCOMPARE(edited.join(u' '), EXPECTED);
}

QTEST_GUILESS_MAIN(TestCellInterpretation)
#include "test_cell_interpretation.moc"
