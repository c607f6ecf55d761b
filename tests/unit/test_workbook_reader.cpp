// Tests of the streaming workbook reader: sheets and their states, every kind of cell value,
// date formats and serials, cell references, workbooks written by openpyxl, and refused files.
#include "support/workbook_fixture.h"
#include "xlsx/package.h"
#include "xlsx/workbook_reader.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune::xlsx;

namespace {

using Parts = kestrune::test::PackageParts;
using kestrune::test::write_package;

// Must stay above SHARED_STRINGS and STYLES. Those constants are built from it while the program
// starts, and objects in one source file are initialised in the order they are written.
const QByteArray MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Each entry is {Id, last segment of Type, Target} and is indexed without a check, so all three
// are needed. {"rId1", "styles", "styles.xml"} gets a Type of REL_NS + "/styles". Values go in
// unescaped and must already be valid inside an XML attribute.
QByteArray relationships(const QList<QList<QByteArray>>& entries) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const QList<QByteArray>& entry : entries) {
        xml += "<Relationship Id=\"" + entry[0] + "\" Type=\"" + REL_NS + "/" + entry[1] +
               "\" Target=\"" + entry[2] + "\"/>";
    }
    return xml + "</Relationships>";
}

// Wraps ready-made <row> elements. The dimension says "A1" whatever the rows contain, so a reader
// that took the sheet's size from it would fail the tests with cells up to XFD. The pageMargins
// element gives the reader something to pass over after sheetData.
QByteArray worksheet(const QByteArray& sheet_data) {
    return "<worksheet xmlns=\"" + MAIN_NS + "\" xmlns:r=\"" + REL_NS +
           "\"><dimension ref=\"A1\"/><sheetData>" + sheet_data +
           "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
           "header=\"0.3\" footer=\"0.3\"/></worksheet>";
}

// Cells refer to these strings by position, 0 to 6. Index 1 has rich runs and a phonetic run, 2
// and 3 hold _xHHHH_ escapes, and 4 is empty. Adding an entry would affect the test that expects
// index 7 to be out of range and the large sheet that cycles with i % 7.
const QByteArray SHARED_STRINGS =
    "<sst xmlns=\"" + MAIN_NS +
    "\" count=\"7\" uniqueCount=\"7\">"
    "<si><t>plain</t></si>"
    "<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space=\"preserve\"> and plain</t></r>"
    "<rPh sb=\"0\" eb=\"1\"><t>ignored</t></rPh><phoneticPr fontId=\"1\"/></si>"
    "<si><t>line_x000D__x000A_break</t></si>"
    "<si><t>_x005F_x0041_ stays escaped, _xZZ_ is no escape</t></si>"
    "<si><t/></si>"
    "<si><t xml:space=\"preserve\">  spaced  </t></si>"
    "<si><t>&lt;&amp;&gt; \xC3\xA9\xE2\x82\xAC</t></si>"
    "</sst>";

// Cell formats by index: 0 General, 1 built-in date 14, 2 custom date and time, 3 quoted
// "days", 4 elapsed hours, 5 colour only, 6 built-in 22, 7 text "@", 8 escaped d, 9 mm:ss.0.
const QByteArray STYLES =
    "<styleSheet xmlns=\"" + MAIN_NS +
    "\"><numFmts count=\"5\">"
    "<numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"0.00 &quot;days&quot;\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"[h]:mm:ss\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"[Red]0.00;[Blue]-0.00\"/>"
    "<numFmt numFmtId=\"168\" formatCode=\"0\\d\"/>"
    "</numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs count=\"10\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
    "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"167\"/><xf numFmtId=\"22\"/>"
    "<xf numFmtId=\"49\"/><xf numFmtId=\"168\"/><xf numFmtId=\"47\"/></cellXfs>"
    "<dxfs count=\"1\"><dxf><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></dxf></dxfs>"
    "</styleSheet>";

struct SheetSpec {
    // Inserted into the workbook XML as it stands, so special characters must already be escaped:
    // "Alpha &amp; ..." is read back as "Alpha & ...".
    QByteArray name;
    QByteArray state;  // empty for the default
    QByteArray kind;   // relationship type: worksheet, chartsheet, dialogsheet
    // The complete part, root element included; worksheet() builds it for ordinary sheets.
    QByteArray xml;
};

// The parts of a workbook at the usual places, with shared strings and styles.
Parts standard_parts(const QList<SheetSpec>& sheets, const QByteArray& workbook_pr = {}) {
    Parts parts;
    parts.append(
        {QStringLiteral("[Content_Types].xml"),
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"});
    parts.append({QStringLiteral("_rels/.rels"),
                  relationships({{"rId1", "officeDocument", "xl/workbook.xml"}})});
    QByteArray sheet_list;
    // These two ids end in letters so that they cannot collide with the rId1, rId2 and so on given
    // to the sheets below.
    QList<QList<QByteArray>> rels{{"rIdS", "sharedStrings", "sharedStrings.xml"},
                                  {"rIdT", "styles", "styles.xml"}};
    for (int i = 0; i < sheets.size(); ++i) {
        const SheetSpec& sheet = sheets[i];
        // One number serves as sheetId, relationship id and file number. The sheet at index 3
        // becomes sheetId 4, rId4 and sheet4.xml, which the test of states and kinds relies on.
        const QByteArray number = QByteArray::number(i + 1);
        // Dialog sheets are stored under "worksheets" as well, so their folder does not give them
        // away; a reader has to take the kind from the relationship type.
        const QByteArray folder = sheet.kind == "chartsheet" ? "chartsheets" : "worksheets";
        // An empty state leaves the attribute out altogether, which exercises the reader's
        // default; passing "visible" writes it explicitly.
        sheet_list += "<sheet name=\"" + sheet.name + "\" sheetId=\"" + number + "\"" +
                      (sheet.state.isEmpty() ? QByteArray() : " state=\"" + sheet.state + "\"") +
                      " r:id=\"rId" + number + "\"/>";
        rels.append({"rId" + number, sheet.kind, folder + "/sheet" + number + ".xml"});
        parts.append({QString::fromLatin1("xl/" + folder + "/sheet" + number + ".xml"), sheet.xml});
    }
    // workbook_pr is raw XML placed before the sheet list. The 1904 test uses it to switch the
    // date system; otherwise it is empty and the reader's default applies.
    parts.append({QStringLiteral("xl/workbook.xml"),
                  "<workbook xmlns=\"" + MAIN_NS + "\" xmlns:r=\"" + REL_NS + "\">" + workbook_pr +
                      "<sheets>" + sheet_list + "</sheets></workbook>"});
    parts.append({QStringLiteral("xl/_rels/workbook.xml.rels"), relationships(rels)});
    parts.append({QStringLiteral("xl/sharedStrings.xml"), SHARED_STRINGS});
    parts.append({QStringLiteral("xl/styles.xml"), STYLES});
    return parts;
}

// The prefix keeps the type visible in the compared string: the number 7 prints as "n:7" and the
// text "007" as "t:007", so a cell read with the wrong type fails even when its characters look
// right.
QString value_text(const CellValue& value) {
    switch (value.type) {
    case CellValue::Type::empty:
        return QStringLiteral("-");
    case CellValue::Type::number:
        // Prints the fewest digits that read back as the same double, so 0.1 appears as "0.1"
        // without rounding noise, and a value that was parsed slightly off would still show.
        return QStringLiteral("n:") +
               QString::number(value.number, 'g', QLocale::FloatingPointShortest);
    case CellValue::Type::text:
        return QStringLiteral("t:") + value.text;
    case CellValue::Type::boolean:
        return value.boolean ? QStringLiteral("b:true") : QStringLiteral("b:false");
    case CellValue::Type::date_time:
        return QStringLiteral("d:") +
               value.date_time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    case CellValue::Type::error:
        return QStringLiteral("e:") + value.text;
    }
    // Reached only for a value outside the enumerators above. With no default branch in the
    // switch, a compiler that warns about unhandled enumerators can point out a new type that
    // lacks a case.
    return {};
}

// Every row as "7: A=t:x B=n:1", rows joined by " | ".
QString read_sheet(const WorkbookReader& reader, const SheetInfo& sheet) {
    QStringList rows;
    // The handler gets each row's number and its cells. A row handed over without cells still adds
    // its number, as in "2:", so the tests can tell an empty row from one that was not reported.
    reader.read_rows(sheet, [&](int row, const std::vector<Cell>& cells) {
        QString line = QString::number(row) + u':';
        for (const Cell& cell : cells) {
            line += u' ' + column_letters(cell.column) + u'=' + value_text(cell.value);
        }
        rows.append(line);
        // True asks the reader to go on; returning false ends the reading early, as
        // reading_stops_when_asked shows.
        return true;
    });
    return rows.join(QStringLiteral(" | "));
}

QString kind_text(SheetKind kind) {
    switch (kind) {
    case SheetKind::worksheet:
        return QStringLiteral("worksheet");
    case SheetKind::chartsheet:
        return QStringLiteral("chartsheet");
    case SheetKind::dialogsheet:
        return QStringLiteral("dialogsheet");
    case SheetKind::macrosheet:
        return QStringLiteral("macrosheet");
    }
    return {};
}

QString state_text(SheetState state) {
    switch (state) {
    case SheetState::visible:
        return QStringLiteral("visible");
    case SheetState::hidden:
        return QStringLiteral("hidden");
    case SheetState::very_hidden:
        return QStringLiteral("very_hidden");
    }
    return {};
}

// "name/state/kind/part" for each sheet, joined by ", ".
QString sheets_text(const WorkbookReader& reader) {
    QStringList out;
    // Keeps the order in which the reader lists the sheets, so a comparison with this text also
    // checks their order.
    for (const SheetInfo& sheet : reader.sheets()) {
        out.append(sheet.name + u'/' + state_text(sheet.state) + u'/' + kind_text(sheet.kind) +
                   u'/' + sheet.part_name);
    }
    return out.join(QStringLiteral(", "));
}

QString run_python(const QString& script, const QStringList& arguments) {
    QProcess python;
    // Arguments placed after "-c script" reach Python as sys.argv[1] onwards.
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"), script} + arguments);
    // Waits up to 60 seconds. A timeout or a non-zero exit code gives a marker text instead of the
    // script's output, so the caller's comparison with "ok" fails while Python's own error message
    // goes to the test log.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning().noquote() << python.readAllStandardError();
        return QStringLiteral("<python failed>");
    }
    // Trimming removes the line break that print() adds, which would otherwise spoil the
    // comparison.
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

}  // namespace

class TestWorkbookReader : public QObject {
    Q_OBJECT

private slots:
    void cell_values_data();
    void cell_values();
    void date_1904_system();
    void date_formats_data();
    void date_formats();
    void date_serials_data();
    void date_serials();
    void cell_references_data();
    void cell_references();
    void sheets_in_order_with_states_and_kinds();
    void parts_found_through_relationships();
    void prefixed_namespace_is_read();
    void workbooks_written_by_openpyxl_data();
    void workbooks_written_by_openpyxl();
    void reading_stops_when_asked();
    void large_sheets_read_alike_in_every_form();
    void broken_or_hostile_workbooks_data();
    void broken_or_hostile_workbooks();

private:
    // Shared by all tests of the class. Data-driven tests write the same file name again for each
    // row, so a reader must not outlive the row that made it.
    QTemporaryDir _dir;
    QString file(const QString& name) const { return _dir.filePath(name); }
};

void TestWorkbookReader::cell_values_data() {
    QTest::addColumn<QByteArray>("sheet_data");
    QTest::addColumn<QString>("expected");

    // Cell B1 uses string 1: its runs "bold" and " and plain" are joined and the phonetic
    // "ignored" is dropped. C1 uses the empty string 4 and is still a text cell, printed as
    // "C=t:", not a missing one.
    QTest::newRow("shared strings, rich runs joined, phonetic runs left out")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v>"
                      "</c><c r=\"C1\" t=\"s\"><v>4</v></c><c r=\"D1\" t=\"s\"><v>5</v></c>"
                      "<c r=\"E1\" t=\"s\"><v>6</v></c></row>")
        << QStringLiteral("1: A=t:plain B=t:bold and plain C=t: D=t:  spaced   E=t:<&> é€");
    // _x000D__x000A_ becomes a carriage return and a line feed. _x005F_ stands for the underscore
    // itself, so _x005F_x0041_ gives the literal _x0041_ and must not be decoded a second time
    // into "A". _xZZ_ has no four hex digits and is left alone.
    QTest::newRow("escapes of control characters decoded")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c><c r=\"B1\" t=\"s\"><v>3</v>"
                      "</c></row>")
        << QStringLiteral("1: A=t:line\r\nbreak B=t:_x0041_ stays escaped, _xZZ_ is no escape");
    QTest::newRow("inline strings, plain and rich")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>in</t></is></c>"
                      "<c r=\"B1\" t=\"inlineStr\"><is><r><rPr><i/></rPr><t>in</t></r><r><t "
                      "xml:space=\"preserve\">line _x0009_tab</t></r></is></c></row>")
        << QStringLiteral("1: A=t:in B=t:inline \ttab");
    // Format 7 is the text format "@", yet the stored number stays a number: the format may only
    // turn a number into a date or a time, never into plain text.
    QTest::newRow("numbers, also under a text format")
        << QByteArray("<row r=\"1\"><c r=\"A1\"><v>42</v></c><c r=\"B1\" t=\"n\"><v>-1.5E3</v>"
                      "</c><c r=\"C1\" s=\"7\"><v>0.1</v></c><c r=\"D1\" s=\"3\"><v>2</v></c>"
                      "</row>")
        << QStringLiteral("1: A=n:42 B=n:-1500 C=n:0.1 D=n:2");
    QTest::newRow("booleans and errors")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"b\"><v>1</v></c><c r=\"B1\" t=\"b\"><v>0</v>"
                      "</c><c r=\"C1\" t=\"e\"><v>#N/A</v></c><c r=\"D1\" t=\"e\"><f>1/0</f>"
                      "<v>#DIV/0!</v></c></row>")
        << QStringLiteral("1: A=b:true B=b:false C=e:#N/A D=e:#DIV/0!");
    // C1 has an empty <v></v> in a "str" cell, meaning a formula whose result is the empty text.
    // It is kept as "t:", in contrast to the next case.
    QTest::newRow("formulas give their cached results")
        << QByteArray("<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\" t=\"str\">"
                      "<f>\"a\"&amp;\"b\"</f><v>ab</v></c><c r=\"C1\" t=\"str\"><f>\"\"</f><v></v>"
                      "</c><c r=\"D1\" t=\"b\"><f>TRUE()</f><v>1</v></c></row>")
        << QStringLiteral("1: A=n:2 B=t:ab C=t: D=b:true");
    // Without a <v>, or with an empty one in a numeric cell, there is no cached result and the
    // cell is left out. D1 after them keeps its own column.
    QTest::newRow("formulas never calculated have no value")
        << QByteArray("<row r=\"1\"><c r=\"A1\"><f>1+1</f></c><c r=\"B1\"><f>B2*2</f><v></v></c>"
                      "<c r=\"C1\" t=\"str\"><f>X</f></c><c r=\"D1\"><v>4</v></c></row>")
        << QStringLiteral("1: D=n:4");
    // Dropping A2 must not drop row 2: it is handed over without cells and prints as "2:".
    QTest::newRow("cells with only a format are left out, their rows kept")
        << QByteArray("<row r=\"1\"><c r=\"A1\" s=\"2\"/><c r=\"B1\"><v>1</v></c></row>"
                      "<row r=\"2\" ht=\"20\" customHeight=\"1\"><c r=\"A2\" s=\"1\"/></row>")
        << QStringLiteral("1: B=n:1 | 2:");
    // A missing row number is the previous one plus one, starting at 1, and a missing cell
    // reference is the next column, starting again at A in each row. After row 5 the unnumbered
    // row is 6, and the cell after C5 is D.
    QTest::newRow("rows and cells without references follow the previous ones")
        << QByteArray("<row><c><v>1</v></c><c><v>2</v></c></row><row r=\"5\"><c r=\"C5\"><v>3</v>"
                      "</c><c><v>4</v></c></row><row><c t=\"inlineStr\"><is><t>x</t></is></c>"
                      "</row>")
        << QStringLiteral("1: A=n:1 B=n:2 | 5: C=n:3 D=n:4 | 6: A=t:x");
    // Comparing references as text would put "AA" before "Z"; the columns are 26, 27 and 16384,
    // the last one a sheet can have.
    QTest::newRow("columns past Z come after Z")
        << QByteArray("<row r=\"3\"><c r=\"Z3\"><v>1</v></c><c r=\"AA3\"><v>2</v></c>"
                      "<c r=\"XFD3\"><v>3</v></c></row>")
        << QStringLiteral("3: Z=n:1 AA=n:2 XFD=n:3");
    QTest::newRow("text of str cells kept exactly")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>  two  spaces </v></c>"
                      "<c r=\"B1\" t=\"str\"><v>007</v></c></row>")
        << QStringLiteral("1: A=t:  two  spaces  B=t:007");
    // A date without a time is read as midnight. "soon" is no ISO date, so the cell falls back to
    // text and the sheet is still read.
    QTest::newRow("ISO date cells")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2024-02-29T13:14:15</v></c>"
                      "<c r=\"B1\" t=\"d\"><v>2023-01-02</v></c><c r=\"C1\" t=\"d\"><v>soon</v>"
                      "</c></row>")
        << QStringLiteral("1: A=d:2024-02-29 13:14:15.000 B=d:2023-01-02 00:00:00.000 C=t:soon");
    // Serial 45000 is 2023-03-15 and .541666666664 of a day rounds to 13:00. Under the elapsed
    // format 1.5 days is a length of time, given as the text 36:00:00. The last value, 0.0000005
    // days, is about 0.04 seconds and shows as zero.
    QTest::newRow("dates by built-in and custom formats, times as their text")
        << QByteArray("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45000</v></c><c r=\"B1\" s=\"2\">"
                      "<v>45000.541666666664</v></c><c r=\"C1\" s=\"6\"><v>45000.25</v></c>"
                      "<c r=\"D1\" s=\"4\"><v>1.5</v></c><c r=\"E1\" s=\"9\"><v>0.0000005</v></c>"
                      "</row>")
        << QStringLiteral("1: A=d:2023-03-15 00:00:00.000 B=d:2023-03-15 13:00:00.000 "
                          "C=d:2023-03-15 06:00:00.000 D=t:36:00:00 E=t:00:00:00");
    // Index 0 is General in cellXfs but a date in cellStyleXfs, so D1 becomes a date if the wrong
    // list is read. Index 99 lies past the ten cell formats and must leave the number alone rather
    // than fail.
    QTest::newRow("no dates under quoted, coloured, escaped or cell-style-only formats")
        << QByteArray("<row r=\"1\"><c r=\"A1\" s=\"3\"><v>45000</v></c><c r=\"B1\" s=\"5\">"
                      "<v>45000</v></c><c r=\"C1\" s=\"8\"><v>45000</v></c><c r=\"D1\" s=\"0\">"
                      "<v>45000</v></c><c r=\"E1\" s=\"99\"><v>45000</v></c></row>")
        << QStringLiteral("1: A=n:45000 B=n:45000 C=n:45000 D=n:45000 E=n:45000");
    // The 1900 system counts a 29 February 1900 that never existed as serial 60. It is mapped to
    // 28 February, the same day as 59, and 61 is 1 March. A negative serial is no date, so E1
    // stays a number in spite of its format.
    QTest::newRow("the 1900 leap-year quirk")
        << QByteArray("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"1\"><v>59</v>"
                      "</c><c r=\"C1\" s=\"1\"><v>60</v></c><c r=\"D1\" s=\"1\"><v>61</v></c>"
                      "<c r=\"E1\" s=\"1\"><v>-1</v></c></row>")
        << QStringLiteral("1: A=d:1900-01-01 00:00:00.000 B=d:1900-02-28 00:00:00.000 "
                          "C=d:1900-02-28 00:00:00.000 D=d:1900-03-01 00:00:00.000 E=n:-1");
}

void TestWorkbookReader::cell_values() {
    QFETCH(QByteArray, sheet_data);
    QFETCH(QString, expected);
    const QString path = file(QStringLiteral("cells.xlsx"));
    write_package(path, standard_parts({{"Data", {}, "worksheet", worksheet(sheet_data)}}));
    const WorkbookReader reader(path);
    // standard_parts writes no workbookPr here, so this checks that the 1900 system is the
    // default.
    QCOMPARE(reader.date1904(), false);
    QCOMPARE(read_sheet(reader, reader.sheets().at(0)), expected);
}

void TestWorkbookReader::date_1904_system() {
    const QString path = file(QStringLiteral("1904.xlsx"));
    // Serial 0 is the first day of the 1904 system. In B1, .5515625 of a day is 47655 seconds,
    // which is 13:14:15. C1 has no style and stays a number, so the date system alone makes
    // nothing a date.
    write_package(path, standard_parts({{"Data",
                                         {},
                                         "worksheet",
                                         worksheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c>"
                                                   "<c r=\"B1\" s=\"2\"><v>43889.5515625</v></c>"
                                                   "<c r=\"C1\"><v>1</v></c></row>")}},
                                       "<workbookPr date1904=\"true\"/>"));
    const WorkbookReader reader(path);
    QCOMPARE(reader.date1904(), true);
    QCOMPARE(read_sheet(reader, reader.sheets().at(0)),
             QStringLiteral("1: A=d:1904-01-01 00:00:00.000 B=d:2024-02-29 13:14:15.000 C=n:1"));
}

void TestWorkbookReader::date_formats_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("is_date");

    QTest::newRow("General") << QStringLiteral("General") << false;
    QTest::newRow("plain number") << QStringLiteral("#,##0.00") << false;
    // The E of the exponent must not be taken for a date letter.
    QTest::newRow("scientific") << QStringLiteral("0.00E+00") << false;
    QTest::newRow("text") << QStringLiteral("@") << false;
    QTest::newRow("day month year") << QStringLiteral("dd/mm/yyyy") << true;
    QTest::newRow("upper case") << QStringLiteral("YYYY-MM-DD") << true;
    QTest::newRow("month name") << QStringLiteral("mmm yy") << true;
    QTest::newRow("time with AM/PM") << QStringLiteral("h:mm AM/PM") << true;
    QTest::newRow("seconds only") << QStringLiteral("ss.00") << true;
    // Brackets are not simply skipped: [h] and [ss] mean elapsed time and count, while colours,
    // conditions and locales in brackets, tested further down, do not.
    QTest::newRow("elapsed hours") << QStringLiteral("[h]:mm") << true;
    QTest::newRow("elapsed seconds") << QStringLiteral("[ss]") << true;
    QTest::newRow("locale and date") << QStringLiteral("[$-409]d-mmm-yy") << true;
    QTest::newRow("date after quoted text") << QStringLiteral("\"on \"d mmm") << true;
    QTest::newRow("letters only in quotes") << QStringLiteral("0 \"days\"") << false;
    // "Red" contains a d, so this fails if the text inside the brackets is searched for date
    // letters.
    QTest::newRow("letters only in colour and condition")
        << QStringLiteral("[Red][<=100]0;[Blue]0") << false;
    QTest::newRow("locale with currency only") << QStringLiteral("[$$-409]#,##0.00") << false;
    QTest::newRow("escaped letters") << QStringLiteral("0\\h\\s") << false;
    // An underscore takes the character after it as padding and an asterisk takes it as fill, so
    // the d after "*" is not a day.
    QTest::newRow("padding and fill characters") << QStringLiteral("_(* #,##0_);_(*d") << false;
    // A quote that is not closed runs to the end of the code, so the d still counts as quoted.
    QTest::newRow("unclosed quote") << QStringLiteral("0 \"d") << false;
}

void TestWorkbookReader::date_formats() {
    QFETCH(QString, code);
    QFETCH(bool, is_date);
    QCOMPARE(is_date_format_code(code), is_date);
}

void TestWorkbookReader::date_serials_data() {
    QTest::addColumn<double>("serial");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("expected");

    QTest::newRow("1900: day one") << 1.0 << false << QStringLiteral("1900-01-01 00:00:00.000");
    // A serial below 1 still has a date part, the day before day one: 0 is 1899-12-31, and .75 of
    // a day is 18:00.
    QTest::newRow("1900: time only") << 0.75 << false << QStringLiteral("1899-12-31 18:00:00.000");
    // The fraction is less than a thousandth of a millisecond short of a whole day. Rounding gives
    // 24:00:00.000, which has to carry into the next date.
    QTest::newRow("1900: rounding to the millisecond crosses midnight")
        << 45000.99999999999 << false << QStringLiteral("2023-03-16 00:00:00.000");
    // 2958465 is the last date allowed and its hours are still valid; from 2958466 on, the result
    // is an invalid date, expected here as a null string.
    QTest::newRow("1900: last day")
        << 2958465.5 << false << QStringLiteral("9999-12-31 12:00:00.000");
    QTest::newRow("1900: past the last day") << 2958466.0 << false << QString();
    QTest::newRow("1900: negative") << -0.5 << false << QString();
    QTest::newRow("1904: day one") << 1.0 << true << QStringLiteral("1904-01-02 00:00:00.000");
    // 1904 really was a leap year, so 31 days of January and 29 of February put serial 60 on 1
    // March. The correction made for the 1900 system must not be applied here.
    QTest::newRow("1904: no phantom day")
        << 60.0 << true << QStringLiteral("1904-03-01 00:00:00.000");
}

void TestWorkbookReader::date_serials() {
    QFETCH(double, serial);
    QFETCH(bool, date1904);
    QFETCH(QString, expected);
    const QDateTime date = date_from_serial(serial, date1904);
    // An invalid QDateTime becomes a null string, so one expected column covers both dates and
    // refused serials.
    QCOMPARE(date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) : QString(),
             expected);
}

void TestWorkbookReader::cell_references_data() {
    QTest::addColumn<QString>("reference");
    QTest::addColumn<int>("row");  // 0 when it is no reference
    QTest::addColumn<int>("column");

    QTest::newRow("first cell") << QStringLiteral("A1") << 1 << 1;
    QTest::newRow("last single letter") << QStringLiteral("Z9") << 9 << 26;
    QTest::newRow("first double letter") << QStringLiteral("AA10") << 10 << 27;
    // Column letters are base 26 without a zero: ZZ is 26 * 26 + 26 = 702, and AAA is 676 + 26 + 1
    // = 703.
    QTest::newRow("last double letter") << QStringLiteral("ZZ2") << 2 << 702;
    QTest::newRow("first triple letter") << QStringLiteral("AAA3") << 3 << 703;
    // XFD is 24 * 676 + 6 * 26 + 4 = 16384. The two rows below go one column and one row past this
    // cell and must be refused.
    QTest::newRow("last cell of a sheet") << QStringLiteral("XFD1048576") << 1048576 << 16384;
    QTest::newRow("column past the last") << QStringLiteral("XFE1") << 0 << 0;
    QTest::newRow("row past the last") << QStringLiteral("A1048577") << 0 << 0;
    QTest::newRow("row zero") << QStringLiteral("A0") << 0 << 0;
    QTest::newRow("no row") << QStringLiteral("AB") << 0 << 0;
    QTest::newRow("no column") << QStringLiteral("12") << 0 << 0;
    QTest::newRow("absolute reference") << QStringLiteral("$A$1") << 0 << 0;
    QTest::newRow("trailing text") << QStringLiteral("A1:B2") << 0 << 0;
}

void TestWorkbookReader::cell_references() {
    QFETCH(QString, reference);
    QFETCH(int, row);
    QFETCH(int, column);
    int parsed_row = 0;
    int parsed_column = 0;
    // A row of 0 in the table means that parsing must return false. What the output variables hold
    // after a failure is not checked.
    QCOMPARE(parse_cell_reference(reference, parsed_row, parsed_column), row > 0);
    if (row > 0) {
        QCOMPARE(parsed_row, row);
        QCOMPARE(parsed_column, column);
        // Goes the other way as well, so writing and parsing must agree; this works because the
        // valid references in the table are in their normal form, upper case and without "$".
        QCOMPARE(cell_reference(row, column), reference);
        QCOMPARE(column_number(column_letters(column)), column);
    }
}

void TestWorkbookReader::sheets_in_order_with_states_and_kinds() {
    const QString path = file(QStringLiteral("sheets.xlsx"));
    const QByteArray chart = "<chartsheet xmlns=\"" + MAIN_NS +
                             "\"><sheetViews/><drawing r:id=\"rId1\" xmlns:r=\"" + REL_NS +
                             "\"/></chartsheet>";
    // The names are not in alphabetical order, so a reader that sorted them would fail. The set
    // covers a state that is written, one that is left out and the veryHidden spelling, along with
    // a name containing an escaped "&".
    write_package(path, standard_parts({
                            {"Zeta", "hidden", "worksheet", worksheet({})},
                            {"Chart 1", {}, "chartsheet", chart},
                            {"Alpha &amp; \xC3\x9C", "visible", "worksheet", worksheet({})},
                            {"Secret", "veryHidden", "worksheet", worksheet({})},
                            {"Dialog", {}, "dialogsheet", worksheet({})},
                        }));
    const WorkbookReader reader(path);
    QCOMPARE(sheets_text(reader),
             QStringLiteral("Zeta/hidden/worksheet/xl/worksheets/sheet1.xml, "
                            "Chart 1/visible/chartsheet/xl/chartsheets/sheet2.xml, "
                            "Alpha & Ü/visible/worksheet/xl/worksheets/sheet3.xml, "
                            "Secret/very_hidden/worksheet/xl/worksheets/sheet4.xml, "
                            "Dialog/visible/dialogsheet/xl/worksheets/sheet5.xml"));
    QCOMPARE(reader.sheets().at(3).sheet_id, 4);
    QCOMPARE(reader.sheets().at(3).relationship_id, QStringLiteral("rId4"));
    // A chart sheet has no rows.
    QCOMPARE(read_sheet(reader, reader.sheets().at(1)), QString());
}

void TestWorkbookReader::parts_found_through_relationships() {
    // The workbook part in an unusual place, targets relative with "..", absolute, and
    // differing in letter case from the stored entry names.
    const QString path = file(QStringLiteral("moved.xlsx"));
    // Sheet "One" has id a, whose target "../data/./one.xml" is resolved from the workbook's
    // folder "book" and gives data/one.xml. The relationships are listed in a different order from
    // the sheets, so they must be matched by id and not by position.
    write_package(
        path,
        {{QStringLiteral("[Content_Types].xml"), "<Types/>"},
         {QStringLiteral("_rels/.rels"),
          relationships({{"rId9", "extended-properties", "docProps/app.xml"},
                         {"rId3", "officeDocument", "/book/main.xml"}})},
         {QStringLiteral("book/main.xml"),
          "<workbook xmlns=\"" + MAIN_NS + "\" xmlns:r=\"" + REL_NS +
              "\"><sheets><sheet name=\"One\" sheetId=\"7\" r:id=\"a\"/><sheet name=\"Two\" "
              "sheetId=\"2\" r:id=\"b\"/></sheets></workbook>"},
         {QStringLiteral("book/_rels/main.xml.rels"),
          relationships({{"b", "worksheet", "/data/two.xml"},
                         {"a", "worksheet", "../data/./one.xml"},
                         {"s", "sharedStrings", "Strings.XML"}})},
         {QStringLiteral("data/one.xml"),
          worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>")},
         {QStringLiteral("data/two.xml"), worksheet("<row r=\"2\"><c r=\"B2\"><v>2</v></c></row>")},
         {QStringLiteral("book/strings.xml"), SHARED_STRINGS}});
    const WorkbookReader reader(path);
    QCOMPARE(sheets_text(reader), QStringLiteral("One/visible/worksheet/data/one.xml, "
                                                 "Two/visible/worksheet/data/two.xml"));
    // Getting "plain" back shows that the target "Strings.XML" was matched with the stored entry
    // book/strings.xml.
    QCOMPARE(read_sheet(reader, reader.sheets().at(0)), QStringLiteral("1: A=t:plain"));
    // Without styles, nothing is a date.
    QCOMPARE(read_sheet(reader, reader.sheets().at(1)), QStringLiteral("2: B=n:2"));
}

void TestWorkbookReader::prefixed_namespace_is_read() {
    const QString path = file(QStringLiteral("prefixed.xlsx"));
    // Names must be matched by namespace and not by their literal spelling: the x: elements count,
    // while the o: row 9 in the extension list must not appear. B1 also shows that styles still
    // apply, because serial 61 comes out as a date.
    const QByteArray sheet =
        "<x:worksheet xmlns:x=\"" + MAIN_NS +
        "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>p</x:t></x:is>"
        "</x:c><x:c r=\"B1\" s=\"1\"><x:v>61</x:v></x:c></x:row></x:sheetData>"
        // Elements of other namespaces with the same local names are not cells.
        "<x:extLst><x:ext uri=\"{1}\" xmlns:o=\"urn:other\"><o:row r=\"9\"><o:c r=\"A9\"><o:v>9"
        "</o:v></o:c></o:row></x:ext></x:extLst></x:worksheet>";
    write_package(path, standard_parts({{"Data", {}, "worksheet", sheet}}));
    const WorkbookReader reader(path);
    QCOMPARE(read_sheet(reader, reader.sheets().at(0)),
             QStringLiteral("1: A=t:p B=d:1900-03-01 00:00:00.000"));
}

void TestWorkbookReader::workbooks_written_by_openpyxl_data() {
    QTest::addColumn<bool>("date1904");
    QTest::newRow("1900 date system") << false;
    QTest::newRow("1904 date system") << true;
}

void TestWorkbookReader::workbooks_written_by_openpyxl() {
    QFETCH(bool, date1904);
    // Run by run_python with the output path as sys.argv[1] and "1" or "0" as sys.argv[2] to
    // choose the date system. The final print('ok') is reached only after the file was saved, and
    // the test waits for that word.
    const QString script = QStringLiteral(R"(
import sys, datetime
from openpyxl import Workbook
from openpyxl.chart import BarChart, Reference
from openpyxl.utils.datetime import CALENDAR_MAC_1904
wb = Workbook()
if sys.argv[2] == '1':
    wb.epoch = CALENDAR_MAC_1904
first = wb.active
first.title = 'Hidden first'
first.sheet_state = 'hidden'
first['A1'] = 'hidden'
data = wb.create_sheet('Data')
data.append(['SourceFile', 'Rating', 'Flag', 'When', 'Sum', 'Day'])
# The first day after the phantom 1900-02-29, or the second day of the 1904 system.
day = datetime.date(1904, 1, 2) if sys.argv[2] == '1' else datetime.date(1900, 3, 1)
data.append(['/a/b.jpg', 5, True, datetime.datetime(2024, 2, 29, 13, 14, 15), '=B2*2', day])
data.append([])
data.append(['  spaced  ', 2.5, False, None, None, None])
chart = BarChart()
chart.add_data(Reference(data, min_col=2, min_row=1, max_row=2), titles_from_data=True)
wb.create_chartsheet('Chart').add_chart(chart)
wb.create_sheet('Very').sheet_state = 'veryHidden'
wb.active = 1
wb.save(sys.argv[1])
print('ok')
)");
    const QString path = file(QStringLiteral("openpyxl.xlsx"));
    QCOMPARE(run_python(script, {path, date1904 ? QStringLiteral("1") : QStringLiteral("0")}),
             QStringLiteral("ok"));
    const WorkbookReader reader(path);
    QCOMPARE(reader.date1904(), date1904);
    QCOMPARE(sheets_text(reader),
             QStringLiteral("Hidden first/hidden/worksheet/xl/worksheets/sheet1.xml, "
                            "Data/visible/worksheet/xl/worksheets/sheet2.xml, "
                            "Chart/visible/chartsheet/xl/chartsheets/sheet1.xml, "
                            "Very/very_hidden/worksheet/xl/worksheets/sheet3.xml"));
    // The formula has no cached value (openpyxl calculates nothing); the row with no cells
    // is not stored at all.
    QCOMPARE(read_sheet(reader, reader.sheets().at(1)),
             QStringLiteral("1: A=t:SourceFile B=t:Rating C=t:Flag D=t:When E=t:Sum F=t:Day | "
                            "2: A=t:/a/b.jpg B=n:5 C=b:true D=d:2024-02-29 13:14:15.000 "
                            "F=d:%1 00:00:00.000 | "
                            "4: A=t:  spaced   B=n:2.5 C=b:false")
                 .arg(date1904 ? QStringLiteral("1904-01-02") : QStringLiteral("1900-03-01")));
}

void TestWorkbookReader::reading_stops_when_asked() {
    // Many batches of rows: some are still waiting for the handler when it stops.
    constexpr int ROWS = 60000;
    const QString path = file(QStringLiteral("stop.xlsx"));
    QByteArray rows;
    for (int i = 1; i <= ROWS; ++i) {
        rows += "<row r=\"" + QByteArray::number(i) + "\"><c r=\"A" + QByteArray::number(i) +
                "\"><v>" + QByteArray::number(i) + "</v></c></row>";
    }
    write_package(path, standard_parts({{"Data", {}, "worksheet", worksheet(rows)}}));
    const WorkbookReader reader(path);
    QList<int> seen;
    // Returning false for row 3 must be the last call: the rows already parsed behind it are
    // discarded, so the list ends with 3 itself.
    reader.read_rows(reader.sheets().at(0), [&](int row, const std::vector<Cell>&) {
        seen.append(row);
        return row < 3;
    });
    QCOMPARE(seen, QList<int>({1, 2, 3}));

    // A failure inside the handler reaches the caller unchanged.
    int calls = 0;
    QVERIFY_THROWS_EXCEPTION(std::logic_error,
                             reader.read_rows(reader.sheets().at(0), [&](int, const auto&) {
                                 // Counted before the throw, so the check below can show that the
                                 // handler was not called again after it failed.
                                 ++calls;
                                 throw std::logic_error("handler failed");
                                 // Never reached, but it gives the lambda the return type bool.
                                 // With only a throw in the body the type would be void, and the
                                 // lambda would not fit a handler whose answer is used.
                                 return true;
                             }));
    QCOMPARE(calls, 1);
    // The reader stays usable after both.
    int total = 0;
    // Reads the same sheet through the same reader from the beginning, so an interrupted read must
    // leave no position or pending rows behind.
    reader.read_rows(reader.sheets().at(0), [&](int, const std::vector<Cell>&) {
        ++total;
        return true;
    });
    QCOMPARE(total, ROWS);

    // A fault deep in the sheet: every row before it is handed over, then the error.
    const QString broken_path = file(QStringLiteral("broken_late.xlsx"));
    QByteArray broken_rows = rows;
    // Each row's value is its own number, so this text occurs exactly once and only row 50000 is
    // damaged, by an entity that is not declared.
    broken_rows.replace("<v>50000</v>", "<v>&nosuch;</v>");
    write_package(broken_path, standard_parts({{"Data", {}, "worksheet", worksheet(broken_rows)}}));
    const WorkbookReader broken(broken_path);
    int last_seen = 0;
    QVERIFY_THROWS_EXCEPTION(
        XlsxError, broken.read_rows(broken.sheets().at(0), [&](int row, const std::vector<Cell>&) {
            last_seen = row;
            return true;
        }));
    // Rows waiting in a batch must be delivered before the error is raised: row 49999 is seen, and
    // the damaged row 50000 is not.
    QCOMPARE(last_seen, 49999);
}

// Large sheets are read in batches of whole rows where the XML has the usual form, and event by
// event otherwise (here: sheetData declaring its namespace again). Row end tags inside CDATA
// sections, comments and processing instructions, some longer than a whole chunk of inflated
// text, must never be taken for the end of a row.
void TestWorkbookReader::large_sheets_read_alike_in_every_form() {
    // 360,000 bytes of nothing but row end tags, so that a search for "</row>" would hit inside it
    // wherever a chunk happens to end.
    const QByteArray row_end_text = QByteArray("</row>").repeated(60000);
    QByteArray rows;
    for (int i = 1; i <= 6000; ++i) {
        const QByteArray n = QByteArray::number(i);
        QByteArray row = "<row r=\"" + n + "\">\r\n  <c r=\"A" + n +
                         "\" t=\"inlineStr\"><is><t>/photos/" + n + ".jpg</t></is></c>";
        row += "<c r=\"B" + n + "\"><v>" + QByteArray::number(i * 1.5) + "</v></c>";
        // Has no reference and so lands in column C, after B. It mixes the five named entities
        // with hexadecimal and decimal references; U+1F600 needs two UTF-16 units. The carriage
        // return and line feed in the text must come out as a single line feed, as XML prescribes.
        row += "<c t=\"str\"><v>&amp;&lt;&gt;&quot;&apos;&#x20AC;&#8364;&#x1F600; a\r\nb</v></c>";
        // Column D is left empty on purpose to show that an explicit reference overrides the
        // running position. i % 7 stays within the seven shared strings; for row 97 it is 6.
        row += "<c r=\"E" + n + "\" t=\"s\"><v>" + QByteArray::number(i % 7) + "</v></c>";
        // Inside CDATA "&amp;" is plain text and stays as it is, so F ends in "y&amp;". In G the
        // comment disappears and the text on both sides of it is joined to "12".
        if (i % 97 == 0) {
            row += "<c r=\"F" + n +
                   "\" t=\"inlineStr\"><is><t><![CDATA[x</row>y&amp;]]></t></is></c>"
                   "<c r=\"G" +
                   n + "\" t=\"str\"><v>1<!-- </row> -->2</v></c>";
        }
        if (i % 1000 == 0) {
            row += "<c r=\"H" + n + "\" t=\"inlineStr\"><is><t><![CDATA[" + row_end_text +
                   "]]></t></is></c>";
        }
        // Puts the long text between cells, first in a comment and then in a processing
        // instruction, where it must add nothing to the row. Rows 3000 and 6000 also carry the
        // CDATA cell from above.
        if (i % 1500 == 0) {
            row += "<!-- " + row_end_text + " --><?note " + row_end_text + "?>";
        }
        // The first run is nothing but spaces and must survive, giving "   b"; the phonetic "no"
        // between the runs is dropped.
        row += "<c r=\"I" + n +
               "\" t=\"inlineStr\"><is><r><t xml:space=\"preserve\">   </t></r>"
               "<rPh sb=\"0\" eb=\"1\"><t>no</t></rPh><r><t>b</t></r></is></c>";
        rows += row + "</row>\n";
        // Adds a self-closing row, which has no end tag to search for. Its number jumps ahead
        // (102000 after row 2000) and the next row goes back to 2001, so rows must be reported in
        // file order with the numbers they carry.
        if (i % 2000 == 0) {
            rows +=
                "<row r=\"" + QByteArray::number(i + 100000) + "\" s=\"1\" customFormat=\"1\"/>";
        }
    }
    QByteArray events = worksheet(rows);
    // Declaring the same namespace again changes nothing in meaning. It only alters the text of
    // the tag, which sends the reader down its event-by-event path with otherwise identical
    // content.
    events.replace("<sheetData>", "<sheetData xmlns=\"" + MAIN_NS + "\">");
    const QString batched_path = file(QStringLiteral("batched.xlsx"));
    const QString events_path = file(QStringLiteral("events.xlsx"));
    write_package(batched_path, standard_parts({{"Data", {}, "worksheet", worksheet(rows)}}));
    write_package(events_path, standard_parts({{"Data", {}, "worksheet", events}}));
    const WorkbookReader batched(batched_path);
    const WorkbookReader by_events(events_path);
    const QString text = read_sheet(batched, batched.sheets().at(0));
    // The sizes are compared first because a difference prints as two short numbers. The texts
    // hold over two million characters, and the QVERIFY below reports just the failed expression
    // instead of printing them.
    QCOMPARE(text.size(), read_sheet(by_events, by_events.sheets().at(0)).size());
    QVERIFY(text == read_sheet(by_events, by_events.sheets().at(0)));

    const QStringList lines = text.split(QStringLiteral(" | "));
    // 6000 ordinary rows plus the three self-closing ones added after rows 2000, 4000 and 6000.
    QCOMPARE(lines.size(), 6003);
    // Index 96 is row 97, the first one with the F and G cells: 97 * 1.5 = 145.5, D is absent, and
    // E is shared string 6.
    QCOMPARE(lines.at(96), QStringLiteral("97: A=t:/photos/97.jpg B=n:145.5 C=t:&<>\"'\u20AC\u20AC"
                                          "\U0001F600 a\nb E=t:<&> \u00E9\u20AC F=t:x</row>y&amp; "
                                          "G=t:12 I=t:   b"));
    QVERIFY(lines.at(999).contains(QStringLiteral("H=t:") + QString::fromLatin1(row_end_text)));
    // The self-closing row comes straight after the first 2000 rows and is handed over without
    // cells.
    QCOMPARE(lines.at(2000), QStringLiteral("102000:"));
}

void TestWorkbookReader::broken_or_hostile_workbooks_data() {
    QTest::addColumn<QString>("part");  // replaced, or removed when `bytes` is null
    QTest::addColumn<QByteArray>("bytes");
    // When true, the constructor itself has to throw; otherwise the test goes on to read the first
    // sheet.
    QTest::addColumn<bool>("fails_on_open");
    QTest::addColumn<QString>("message");

    const QString sheet = QStringLiteral("xl/worksheets/sheet1.xml");
    // Each entity repeats the one before it ten times, so &lol9; would expand to 10^9 copies of
    // "lol", about three billion characters. The expected message is about the declaration itself,
    // so the part has to be turned down before anything is expanded.
    const QByteArray laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
        "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
        "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
        "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
        "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
        "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"
        "<worksheet xmlns=\"" +
        MAIN_NS +
        "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lol9;</t></is></c>"
        "</row></sheetData></worksheet>";
    const QString refused = QStringLiteral("refused XML with a document type declaration");

    QTest::newRow("billion laughs in a sheet") << sheet << laughs << false << refused;
    QTest::newRow("external entity in the workbook")
        << QStringLiteral("xl/workbook.xml")
        << QByteArray("<!DOCTYPE w [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><workbook "
                      "xmlns=\"" +
                      MAIN_NS + "\"><sheets>&x;</sheets></workbook>")
        << true << refused;
    // Declares no entity at all and is still refused: the rule is about the declaration, not its
    // content. The sheet read in this case contains only a number, so the shared strings are
    // checked even though no cell refers to them.
    QTest::newRow("bare doctype in shared strings")
        << QStringLiteral("xl/sharedStrings.xml")
        << QByteArray("<!DOCTYPE sst><sst xmlns=\"" + MAIN_NS + "\"/>") << false << refused;
    // nbsp is known from HTML, but XML predefines only amp, lt, gt, quot and apos, so without a
    // declaration this is an error rather than a space.
    QTest::newRow("undeclared entity in a sheet")
        << sheet << worksheet("<row r=\"1\"><c t=\"str\"><v>&nbsp;</v></c></row>") << false
        << QStringLiteral("Malformed XML in part xl/worksheets/sheet1.xml");
    QTest::newRow("reference to a character XML does not allow")
        << sheet << worksheet("<row r=\"1\"><c t=\"str\"><v>&#0;</v></c></row>") << false
        << QStringLiteral("Malformed XML in part xl/worksheets/sheet1.xml");
    // D800 is half of a UTF-16 pair and no character of its own; accepting it would put an invalid
    // string into the cell.
    QTest::newRow("reference to a surrogate")
        << sheet << worksheet("<row r=\"1\"><c t=\"str\"><v>&#xD800;</v></c></row>") << false
        << QStringLiteral("Malformed XML in part xl/worksheets/sheet1.xml");
    // The 40,000 rows before the cut are well formed, so a reader that works in batches must still
    // notice that the sheet never ends properly and must not treat the end of the data as the end
    // of the sheet.
    QTest::newRow("sheet cut off after many rows")
        << sheet
        << QByteArray("<worksheet xmlns=\"" + MAIN_NS + "\"><sheetData>" +
                      QByteArray("<row><c><v>1</v></c></row>").repeated(40000) + "<row><c><v>")
        << false << QStringLiteral("Malformed XML in part xl/worksheets/sheet1.xml");
    QTest::newRow("unclosed element in a sheet")
        << sheet << QByteArray("<worksheet xmlns=\"" + MAIN_NS + "\"><sheetData><row r=\"1\">")
        << false << QStringLiteral("Malformed XML in part xl/worksheets/sheet1.xml");
    QTest::newRow("malformed styles")
        << QStringLiteral("xl/styles.xml") << QByteArray("<styleSheet><a></b></styleSheet>")
        << false << QStringLiteral("Malformed XML in part xl/styles.xml");
    QTest::newRow("malformed relationships")
        << QStringLiteral("_rels/.rels") << QByteArray("<Relationships") << true
        << QStringLiteral("Malformed XML in part _rels/.rels");
    // One past the last of the seven strings, numbered from 0. The message must name the index.
    QTest::newRow("shared string index out of range")
        << sheet << worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>") << false
        << QStringLiteral("refers to shared string 7");
    QTest::newRow("missing workbook part")
        << QStringLiteral("xl/workbook.xml") << QByteArray() << true
        << QStringLiteral("the part xl/workbook.xml is missing");
    // The null bytes remove the part, and the error is expected on opening, before any row is
    // asked for. The message names the sheet as the user knows it, not just the part.
    QTest::newRow("missing sheet part")
        << sheet << QByteArray() << true << QStringLiteral("Sheet \"Data\" of");
}

void TestWorkbookReader::broken_or_hostile_workbooks() {
    QFETCH(QString, part);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fails_on_open);
    QFETCH(QString, message);
    Parts parts = standard_parts(
        {{"Data", {}, "worksheet", worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")}});
    // Tests for null and not for empty: a default-constructed QByteArray() means "remove the
    // part", whereas an empty but non-null array would replace it with zero bytes.
    if (bytes.isNull()) {
        parts.removeIf([&](const auto& entry) { return entry.first == part; });
    } else {
        parts = kestrune::test::with_part(parts, part, bytes);
    }
    const QString path = file(QStringLiteral("broken.xlsx"));
    write_package(path, parts);
    try {
        const WorkbookReader reader(path);
        // Reached only if the constructor did not throw, which is wrong for the rows that must
        // fail on opening.
        QVERIFY2(!fails_on_open, "the workbook opened");
        read_sheet(reader, reader.sheets().at(0));
        // Getting here means that neither opening nor reading raised an error. QFAIL records the
        // failure and returns, so the handler below is not involved.
        QFAIL("the sheet was read");
    } catch (const XlsxError& error) {
        // Looks for part of the message, since the full text may say more, such as which file was
        // being read. Only XlsxError is caught: any other exception type escapes and fails the
        // test.
        QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
    }
}

QTEST_GUILESS_MAIN(TestWorkbookReader)
#include "test_workbook_reader.moc"
