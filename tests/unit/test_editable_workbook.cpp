// Tests of the editable workbook: reading stored values, writing cells in sheet order, keeping
// untouched parts raw, refusing DOCTYPEs, calc chain removal, new sheets, sheet states,
// tables and the sheet filter with its defined name.
#include "support/workbook_fixture.h"
#include "support/xlsx_parts.h"
#include "xlsx/editable_workbook.h"
#include "xlsx/package.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;
using namespace kestrune::xlsx;

namespace {

using test::DECLARATION;
using test::MAIN_NS;
using test::REL_NS;
using test::relationship;
using test::relationships;

// Styles: 0 plain, 1 bold, 2 built-in date, 3 filled, 4 "0.0", 5 custom date-time.
const QByteArray STYLES =
    DECLARATION + R"(<styleSheet xmlns=")" + MAIN_NS +
    R"("><numFmts count="2"><numFmt numFmtId="164" formatCode="0.0"/>)"
    R"(<numFmt numFmtId="165" formatCode="yyyy\-mm\-dd\ hh:mm:ss"/></numFmts>)"
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/></patternFill></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="6"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
    R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="0" fontId="0" fillId="2" borderId="0" xfId="0" applyFill="1"/>)"
    R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";

// Every fixture of these tests has the styles above.
struct Fixture : test::WorkbookFixture {
    // The s attributes in the sheet XML below are zero-based positions in the cellXfs list of
    // STYLES, so s="2" picks the entry with numFmtId 14. Reordering that list changes what the
    // tests mean.
    Fixture() { styles = STYLES; }
};

// Builds a fragment of a worksheet, not a whole part, so callers can append what the schema places
// after sheetData, such as autoFilter or tableParts. The dimension is written as given and is not
// worked out from the rows; tests that check how saving updates it rely on that.
QByteArray sheet_with_rows(const QByteArray& rows, const QByteArray& dimension = "A1") {
    return R"(<dimension ref=")" + dimension + R"("/><sheetData>)" + rows + "</sheetData>";
}

// Opens the package anew for each call, so it shows what is on disk now rather than what an open
// EditableWorkbook holds in memory.
QByteArray entry(const QString& path, const QString& name) {
    return Package(path).read(name);
}

// Cuts at the first open marker and the first close marker after it. For "<a>x</a>" start is 0 and
// end is 4, so mid(3, 1) gives "x". A missing marker and two adjacent markers both give an empty
// result, so a comparison with non-empty text fails in either case.
QByteArray between(const QByteArray& text, const QByteArray& open, const QByteArray& close) {
    const qsizetype start = text.indexOf(open);
    const qsizetype end = text.indexOf(close, start + open.size());
    return start < 0 || end < 0 ? QByteArray()
                                : text.mid(start + open.size(), end - start - open.size());
}

// The value as one short text: "t:…" text, "n:…" number, "b:…" boolean, "d:…" date-time,
// "e:…" error, "-" empty.
QString value_text(const CellValue& value) {
    // There is no default branch, so a compiler that checks enum switches can point out a type
    // added to CellValue::Type and not handled here.
    switch (value.type) {
    case CellValue::Type::empty:
        return QStringLiteral("-");
    case CellValue::Type::number:
        // QString::number keeps six significant digits by default, so two numbers that differ
        // beyond the sixth digit look equal in these tests.
        return QStringLiteral("n:") + QString::number(value.number);
    case CellValue::Type::text:
        // The prefix keeps an empty text, "t:", apart from an empty cell, "-", and the text "2024"
        // apart from the number 2024.
        return QStringLiteral("t:") + value.text;
    case CellValue::Type::boolean:
        return value.boolean ? QStringLiteral("b:1") : QStringLiteral("b:0");
    case CellValue::Type::date_time:
        // The pattern has no milliseconds, so a fraction of a second does not show in the
        // comparison.
        return QStringLiteral("d:") +
               value.date_time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case CellValue::Type::error:
        return QStringLiteral("e:") + value.text;
    }
    // Reached only by a value outside the enumerators; the empty string matches none of the
    // prefixes above.
    return {};
}

const QByteArray TABLE_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";

// The id also forms the names T1, T2 and so on, so two tables in one package need different ids.
// Column names go in unescaped and must hold no markup characters. The extra attributes follow the
// closing quote of ref directly, so they have to start with a space.
QByteArray table_xml(int id, const QByteArray& ref, const QByteArrayList& columns,
                     const QByteArray& extra_attributes = {}) {
    QByteArray xml = DECLARATION + R"(<table xmlns=")" + MAIN_NS + R"(" id=")" +
                     QByteArray::number(id) + R"(" name="T)" + QByteArray::number(id) +
                     R"(" displayName="T)" + QByteArray::number(id) + R"(" ref=")" + ref + "\"" +
                     extra_attributes + R"(><autoFilter ref=")" + ref +
                     R"("/><tableColumns count=")" + QByteArray::number(columns.size()) + R"(">)";
    // Table column ids count from 1 while the list counts from 0: columns[0] gets id 1.
    for (qsizetype i = 0; i < columns.size(); ++i) {
        xml += R"(<tableColumn id=")" + QByteArray::number(i + 1) + R"(" name=")" + columns[i] +
               R"("/>)";
    }
    return xml +
           R"(</tableColumns><tableStyleInfo name="TableStyleMedium2" showRowStripes="1"/></table>)";
}

}  // namespace

// Most tests follow one path: a Fixture writes a package, EditableWorkbook opens it and changes it
// in memory, save writes a second file, and the checks read that file's raw parts, reopen it, or
// both. Qt Test runs the private slots in the order declared and calls a slot ending in _data
// first to supply the rows for the slot of the same name.
class TestEditableWorkbook : public QObject {
    Q_OBJECT

private:
    // One directory serves the whole run, since Qt Test uses a single object for its slots. Tests
    // therefore keep to file names of their own, and the rows of a data-driven test overwrite the
    // same file one after another. The directory goes away with the object.
    QTemporaryDir _dir;
    QString path(const QString& name) const { return _dir.filePath(name); }

private slots:
    void reads_stored_values_data();
    void reads_stored_values();
    void writes_cells_in_sheet_order();
    void fills_implied_references_before_editing();
    void new_cells_show_the_format_their_row_or_column_gives();
    void text_survives_the_way_it_was_stored();
    void copies_untouched_entries_and_keeps_their_order();
    void refuses_a_doctype_data();
    void refuses_a_doctype();
    void refuses_to_save_over_its_own_file();
    void drops_calc_chain_only_when_a_formula_goes();
    void moves_a_row_with_its_formulas();
    void adds_a_worksheet_with_all_its_references();
    void a_stale_content_type_is_not_repeated();
    void refuses_sheet_names_excel_refuses_data();
    void refuses_sheet_names_excel_refuses();
    void hiding_the_active_sheet_moves_the_tabs();
    void keeps_one_sheet_visible();
    void clears_rows();
    void untouched_rows_keep_their_bytes();
    void released_rows_can_be_changed_again();
    void reads_a_worksheet_stored_in_utf16();
    void refuses_malformed_rows_data();
    void refuses_malformed_rows();
    void resizes_tables_data();
    void resizes_tables();
    void moves_the_filter_with_its_defined_name_data();
    void moves_the_filter_with_its_defined_name();
};

// A row holds the XML of one cell A1 and the result expected in the notation of value_text. The
// shared string numbers refer to the two strings that reads_stored_values puts in the fixture.
void TestEditableWorkbook::reads_stored_values_data() {
    QTest::addColumn<QByteArray>("cell");
    QTest::addColumn<QString>("expected");
    QTest::newRow("shared string") << QByteArray(R"(<c r="A1" t="s"><v>0</v></c>)") << "t:plain";
    // String 1 has the runs "bold" and " and italic". The text in its rPh element is a reading
    // aid, so "ignored" must not turn up in the result.
    QTest::newRow("rich text runs joined, phonetic left out")
        << QByteArray(R"(<c r="A1" t="s"><v>1</v></c>)") << "t:bold and italic";
    QTest::newRow("inline string with runs")
        << QByteArray(
               R"(<c r="A1" t="inlineStr"><is><r><t>in</t></r><r><t xml:space="preserve">line </t></r></is></c>)")
        << "t:inline ";
    // _x005F_ stands for an underscore, so "_x005F_x0041_" means the literal text "_x0041_".
    // Decoding has to be a single pass: running it again over its own result would turn that text
    // into "A".
    QTest::newRow("escaped character decoded")
        << QByteArray(R"(<c r="A1" t="inlineStr"><is><t>a_x000D_b_x005F_x0041_</t></is></c>)")
        << "t:a\rb_x0041_";
    QTest::newRow("number") << QByteArray(R"(<c r="A1"><v>2024</v></c>)") << "n:2024";
    // Format "0.0" has a format id of its own, 164, just as the custom date format has 165. The
    // format code has to decide whether a number is a date, not the fact that it is custom.
    QTest::newRow("number with a plain format")
        << QByteArray(R"(<c r="A1" s="4"><v>1.5</v></c>)") << "n:1.5";
    // The whole part counts days and the fraction is the time of day: 45000 is 15 March 2023 and
    // .5 is noon.
    QTest::newRow("built-in date format")
        << QByteArray(R"(<c r="A1" s="2"><v>45000.5</v></c>)") << "d:2023-03-15 12:00:00";
    // Serial 1 must give 1 January 1900. The 1900 date system counts a 29 February 1900 that did
    // not exist, so one fixed start day cannot serve both this row and the previous one: counting
    // from 30 December 1899 suits 45000 but would make serial 1 the 31st.
    QTest::newRow("custom date format")
        << QByteArray(R"(<c r="A1" s="5"><v>1</v></c>)") << "d:1900-01-01 00:00:00";
    // A cell of type d carries the date as ISO text, so it is a date even without a date format;
    // this one has no s attribute.
    QTest::newRow("ISO date cell")
        << QByteArray(R"(<c r="A1" t="d"><v>2024-02-29T08:30:00</v></c>)")
        << "d:2024-02-29 08:30:00";
    QTest::newRow("boolean") << QByteArray(R"(<c r="A1" t="b"><v>1</v></c>)") << "b:1";
    QTest::newRow("error") << QByteArray(R"(<c r="A1" t="e"><v>#N/A</v></c>)") << "e:#N/A";
    // The formula is not calculated. The stored v element is taken as it stands, and t="str" makes
    // it a text.
    QTest::newRow("formula gives its cached result")
        << QByteArray(R"(<c r="A1" t="str"><f>B1&amp;"x"</f><v>yx</v></c>)") << "t:yx";
    // With no v element there is no result to show, so the formula itself comes back as a text
    // with "=" put in front.
    QTest::newRow("formula without a cached result gives its text")
        << QByteArray(R"(<c r="A1"><f>SUM(B1:B3)</f></c>)") << "t:=SUM(B1:B3)";
    // A v element that is present but empty counts as a value, unlike the cell in the next row,
    // which has a format and no v.
    QTest::newRow("empty text is a value")
        << QByteArray(R"(<c r="A1" t="str"><v></v></c>)") << "t:";
    QTest::newRow("format only") << QByteArray(R"(<c r="A1" s="3"/>)") << "-";
}

// Sheets are numbered from 0, rows and columns from 1, so worksheet(0).value(1, 1) is cell A1 of
// the first sheet.
void TestEditableWorkbook::reads_stored_values() {
    QFETCH(QByteArray, cell);
    QFETCH(QString, expected);
    Fixture fixture;
    // The order matters: the data rows refer to these strings by position, 0 for "plain" and 1 for
    // the text with runs.
    fixture.shared_strings = {
        "<t>plain</t>",
        R"(<r><rPr><b/></rPr><t>bold</t></r><r><t xml:space="preserve"> and italic</t></r>)"
        R"(<rPh sb="0" eb="1"><t>ignored</t></rPh>)"};
    fixture.sheet("Sheet1", sheet_with_rows(R"(<row r="1">)" + cell + "</row>"));
    fixture.save(path("values.xlsx"));

    EditableWorkbook workbook(path("values.xlsx"));
    QCOMPARE(value_text(workbook.worksheet(0).value(1, 1)), expected);
}

// Compares the saved rows byte for byte, so the order of attributes and the form of new cells are
// part of what is checked here.
void TestEditableWorkbook::writes_cells_in_sheet_order() {
    Fixture fixture;
    fixture.shared_strings = {"<t>a</t>", "<t>b</t>"};
    // No call below touches this row, so it must come back unchanged, spans attribute included.
    // Row 3 is changed and loses its spans, as they could no longer cover the cells added to it.
    const QByteArray first_row =
        R"(<row r="1" spans="1:2"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)";
    fixture.sheet(
        "Sheet1",
        sheet_with_rows(
            first_row + R"(<row r="3" spans="2:4"><c r="B3" s="3"/><c r="D3"><v>4</v></c></row>)",
            "A1:D3"));
    fixture.save(path("order.xlsx"));

    EditableWorkbook workbook(path("order.xlsx"));
    EditableSheet& sheet = workbook.worksheet(0);
    // The calls go out of order on purpose: columns 3, 27 and 2 of row 3, then row 2, then row 5.
    // The saved order must come from the positions, not from the order of the calls.
    sheet.set_value(3, 3, NewCellValue::of_number(2.5));
    sheet.set_value(3, 27, NewCellValue::of_text(QStringLiteral("far")));
    sheet.set_value(3, 2, NewCellValue::of_text(QStringLiteral("kept style")));
    sheet.set_value(2, 1, NewCellValue::of_boolean(true));
    sheet.set_value(5, 26, NewCellValue::of_number(0.1));
    // The style is set after the value and must leave it in place: Z5 is saved with both s="4" and
    // 0.1.
    sheet.set_style(5, 26, 4);
    workbook.save(path("order_out.xlsx"));

    const QByteArray xml =
        entry(path("order_out.xlsx"), QStringLiteral("xl/worksheets/sheet1.xml"));
    // Rows in ascending order (a new row between two old ones), cells by column number (AA after
    // D), the existing styled cell keeps its style, changed rows lose their stale spans.
    QCOMPARE(
        between(xml, "<sheetData>", "</sheetData>"),
        first_row +
            R"(<row r="2"><c r="A2" t="b"><v>1</v></c></row>)"
            R"(<row r="3"><c r="B3" s="3" t="inlineStr"><is><t xml:space="preserve">kept style</t></is></c>)"
            R"(<c r="C3"><v>2.5</v></c><c r="D3"><v>4</v></c>)"
            R"(<c r="AA3" t="inlineStr"><is><t xml:space="preserve">far</t></is></c></row>)"
            R"(<row r="5"><c r="Z5" s="4"><v>0.1</v></c></row>)");
    // The range covers the furthest column and the furthest row even when no single cell has both:
    // AA comes from AA3 and 5 from Z5. There is no cell AA5.
    QVERIFY(xml.contains(R"(<dimension ref="A1:AA5"/>)"));
    QVERIFY(xml.startsWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"));
}

void TestEditableWorkbook::fills_implied_references_before_editing() {
    Fixture fixture;
    // Rows and cells may leave out their references; a new cell must not shift them.
    fixture.sheet(
        "Sheet1",
        sheet_with_rows(
            R"(<row><c><v>1</v></c><c><v>2</v></c></row><row><c r="B2"><v>3</v></c></row>)"));
    // A row without r follows on from the row before it, and a cell without r from the cell before
    // it. The two rows are thus 1 and 2, and the first row holds A1 and B1.
    fixture.save(path("implied.xlsx"));

    EditableWorkbook workbook(path("implied.xlsx"));
    EditableSheet& sheet = workbook.worksheet(0);
    QCOMPARE(value_text(sheet.value(1, 2)), QStringLiteral("n:2"));
    QCOMPARE(value_text(sheet.value(2, 2)), QStringLiteral("n:3"));
    sheet.set_value(1, 1, NewCellValue::of_number(9));
    // A2 is inserted in front of the stored B2, in a row element that had no number of its own.
    sheet.set_value(2, 1, NewCellValue::of_number(8));
    workbook.save(path("implied_out.xlsx"));

    // Checks by reading the file again instead of comparing bytes, so the test does not depend on
    // which references the writer fills in.
    EditableWorkbook reopened(path("implied_out.xlsx"));
    EditableSheet& again = reopened.worksheet(0);
    QCOMPARE(value_text(again.value(1, 1)), QStringLiteral("n:9"));
    QCOMPARE(value_text(again.value(1, 2)), QStringLiteral("n:2"));
    QCOMPARE(value_text(again.value(2, 1)), QStringLiteral("n:8"));
    QCOMPARE(value_text(again.value(2, 2)), QStringLiteral("n:3"));
}

void TestEditableWorkbook::new_cells_show_the_format_their_row_or_column_gives() {
    Fixture fixture;
    fixture.sheet(
        "Sheet1",
        R"(<dimension ref="A1:A4"/><cols><col min="2" max="3" width="12" style="4" customWidth="1"/></cols>)"
        R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="4" s="3" customFormat="1"/></sheetData>)");
    fixture.save(path("defaults.xlsx"));

    EditableWorkbook workbook(path("defaults.xlsx"));
    EditableSheet& sheet = workbook.worksheet(0);
    // B4 lies in row 4, which has format 3, and also in column B, for which the cols element gives
    // format 4, so this cell decides between the two.
    sheet.set_value(4, 2, NewCellValue::of_number(1));  // the row's format wins
    sheet.set_value(6, 3, NewCellValue::of_number(2));  // the column's format
    sheet.set_value(6, 4, NewCellValue::of_number(3));  // neither
    QCOMPARE(sheet.style(4, 2), 3);
    QCOMPARE(sheet.style(6, 3), 4);
    // D6 lies outside columns 2 to 3 and row 6 is not in the file, so style falls back to 0.
    QCOMPARE(sheet.style(6, 4), 0);
    // Style 0 alone does not tell whether a cell was given a format, which is why has_own_style is
    // asked too. It is false for a cell that exists without a format, D6, and for one that does
    // not exist, I9.
    QVERIFY(!sheet.has_own_style(6, 4));
    QVERIFY(!sheet.has_own_style(9, 9));
}

void TestEditableWorkbook::text_survives_the_way_it_was_stored() {
    Fixture fixture;
    // The line break inside the text is written as character references because an XML parser
    // turns a raw CR LF into a single LF. Only the references can bring "\r\n" back. The white
    // space outside the rows serves the indentation check below.
    fixture.sheet(
        "Sheet1",
        "\r\n  " +
            sheet_with_rows("\r\n    <row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t "
                            "xml:space=\"preserve\"> a&#13;&#10;b </t></is></c></row>\r\n  ") +
            "\r\n");
    fixture.save(path("text.xlsx"));

    EditableWorkbook workbook(path("text.xlsx"));
    EditableSheet& sheet = workbook.worksheet(0);
    sheet.set_value(2, 1, NewCellValue::of_text(QStringLiteral("=1+1")));
    // This text happens to look like an escape. It has to be escaped when written, or reading it
    // back would decode it to "aAb".
    sheet.set_value(2, 2, NewCellValue::of_text(QStringLiteral("a_x0041_b")));
    // XML 1.0 cannot hold the characters 0x01 and 0x0B, not even as references, so they are
    // dropped when the text is stored. The tab is allowed and stays.
    sheet.set_value(2, 3, NewCellValue::of_text(QStringLiteral("ctrl\x01\x0b gone\ttab kept")));
    // A text of blanks only must come back with both of them.
    sheet.set_value(2, 4, NewCellValue::of_text(QStringLiteral("  ")));
    // One character over the limit is refused and not cut short. The next call then fills the same
    // cell with exactly MAX_CELL_TEXT characters, which shows that the limit itself is allowed and
    // that the refusal left the sheet usable.
    QVERIFY_THROWS_EXCEPTION(
        XlsxError,
        sheet.set_value(2, 5, NewCellValue::of_text(QString(MAX_CELL_TEXT + 1, QLatin1Char('x')))));
    sheet.set_value(2, 5, NewCellValue::of_text(QString(MAX_CELL_TEXT, u'x')));
    workbook.save(path("text_out.xlsx"));

    const QByteArray xml = entry(path("text_out.xlsx"), QStringLiteral("xl/worksheets/sheet1.xml"));
    QVERIFY(!xml.contains("<f>"));        // a text that looks like a formula stays a text
    // The check looks for the line feed and the four blanks, so it holds whether the line break is
    // saved as CR LF or as LF alone.
    QVERIFY(xml.contains("\n    <row"));  // the original indentation is kept
    EditableWorkbook reopened(path("text_out.xlsx"));
    EditableSheet& again = reopened.worksheet(0);
    QCOMPARE(value_text(again.value(1, 1)), QStringLiteral("t: a\r\nb "));
    QCOMPARE(value_text(again.value(2, 1)), QStringLiteral("t:=1+1"));
    QCOMPARE(value_text(again.value(2, 2)), QStringLiteral("t:a_x0041_b"));
    QCOMPARE(value_text(again.value(2, 3)), QStringLiteral("t:ctrl gone\ttab kept"));
    QCOMPARE(value_text(again.value(2, 4)), QStringLiteral("t:  "));
    QCOMPARE(again.value(2, 5).text.size(), MAX_CELL_TEXT);
}

void TestEditableWorkbook::copies_untouched_entries_and_keeps_their_order() {
    Fixture fixture;
    fixture.sheet("First", sheet_with_rows(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
    fixture.sheet("Second", sheet_with_rows(R"(<row r="1"><c r="A1"><v>2</v></c></row>)"));
    // A part that has nothing to do with cells, added so that the loop below also covers an entry
    // the edit has no reason to touch.
    fixture.parts.push_back(
        {QStringLiteral("docProps/app.xml"),
         DECLARATION +
             R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"><Application>Test</Application></Properties>)",
         "application/vnd.openxmlformats-officedocument.extended-properties+xml"});
    fixture.save(path("copy.xlsx"));

    EditableWorkbook workbook(path("copy.xlsx"));
    // Reading a sheet, even a whole walk over it, changes nothing.
    workbook.worksheet(1).for_each_value([](int, int, const CellValue&) {});
    workbook.worksheet(0).set_value(1, 1, NewCellValue::of_number(3));
    workbook.save(path("copy_out.xlsx"));

    const Package before(path("copy.xlsx"));
    const Package after(path("copy_out.xlsx"));
    // The names are compared as lists, so their order in the package counts as well as which
    // entries exist.
    QCOMPARE(after.entry_names(), before.entry_names());
    for (const QString& name : before.entry_names()) {
        // Only the sheet that was changed may differ. The second sheet was loaded and walked over,
        // yet its bytes still have to match.
        if (name != u"xl/worksheets/sheet1.xml") {
            QVERIFY2(before.read(name) == after.read(name), qPrintable(name));
        }
    }
    // Without this check the test would also pass if save had simply copied the old file and lost
    // the new value.
    QVERIFY(before.read(QStringLiteral("xl/worksheets/sheet1.xml")) !=
            after.read(QStringLiteral("xl/worksheets/sheet1.xml")));
}

// The DOCTYPE goes into one part at a time, because the workbook part and the sheet part are read
// at different steps.
void TestEditableWorkbook::refuses_a_doctype_data() {
    QTest::addColumn<bool>("in_workbook");
    QTest::newRow("workbook part") << true;
    QTest::newRow("sheet part") << false;
}

void TestEditableWorkbook::refuses_a_doctype() {
    QFETCH(bool, in_workbook);
    // The DOCTYPE declares an entity that the cell text refers to, so reading the sheet in full
    // would mean expanding it.
    const QByteArray doctype = "<!DOCTYPE x [<!ENTITY big \"xxxxxxxxxx\">]>";
    Fixture fixture;
    fixture.sheet(
        "Sheet1",
        sheet_with_rows(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>&big;</t></is></c></row>)"));
    fixture.save(path("doctype_base.xlsx"));
    // Rewrite the chosen part with a DOCTYPE in front of its root element.
    const QString target = in_workbook ? QStringLiteral("xl/workbook.xml")
                                       : QStringLiteral("xl/worksheets/sheet1.xml");
    {
        // The inner block closes both packages before the workbook opens the new file. The other
        // entries are copied as they are, so the chosen part is the only difference.
        const Package base(path("doctype_base.xlsx"));
        PackageWriter writer(path("doctype.xlsx"));
        for (const QString& name : base.entry_names()) {
            QByteArray bytes = base.read(name);
            if (name == target) {
                // The part starts with the XML declaration, whose "<" is at position 0. Searching
                // from 2 skips it and finds the "<" of the root element, so the DOCTYPE lands
                // between the two, the one place where XML allows it.
                bytes.insert(bytes.indexOf('<', 2), doctype);
            }
            writer.add(name, bytes);
        }
        writer.finish();
    }
    // Opening the file and loading the sheet sit in one lambda, so the refusal may come from the
    // constructor or from worksheet(0) and the test accepts both.
    const auto open_first_sheet = [this] {
        EditableWorkbook workbook(path("doctype.xlsx"));
        workbook.worksheet(0);
    };
    QVERIFY_THROWS_EXCEPTION(XlsxError, open_first_sheet());
}

void TestEditableWorkbook::refuses_to_save_over_its_own_file() {
    Fixture fixture;
    fixture.sheet("Sheet1", sheet_with_rows({}));
    fixture.save(path("self.xlsx"));
    EditableWorkbook workbook(path("self.xlsx"));
    QVERIFY_THROWS_EXCEPTION(XlsxError, workbook.save(path("self.xlsx")));
    // Opening the file again shows that the refusal came before anything was written: the package
    // can still be read and has its workbook part.
    QVERIFY(Package(path("self.xlsx")).has_entry(QStringLiteral("xl/workbook.xml")));
}

namespace {

// A calculation chain that lists one formula cell.
void add_calc_chain(Fixture& fixture, const QByteArray& cell) {
    // The part and the relationship from the workbook belong together. The relationship target is
    // relative to xl/, so "calcChain.xml" leads to xl/calcChain.xml.
    fixture.parts.push_back(
        {QStringLiteral("xl/calcChain.xml"),
         DECLARATION + R"(<calcChain xmlns=")" + MAIN_NS + R"("><c r=")" + cell +
             R"(" i="1"/></calcChain>)",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"});
    // This assigns and does not append, so it replaces workbook relationships a test set earlier.
    // The id must differ from those the fixture gives its own parts.
    fixture.workbook_relationships = relationship("rId50", "calcChain", "calcChain.xml");
}

}  // namespace

void TestEditableWorkbook::drops_calc_chain_only_when_a_formula_goes() {
    Fixture fixture;
    fixture.sheet(
        "Sheet1",
        sheet_with_rows(
            R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f><v>4</v></c></row>)"));
    add_calc_chain(fixture, "B1");
    fixture.save(path("chain.xlsx"));

    {
        EditableWorkbook workbook(path("chain.xlsx"));
        // A2 is a new cell without a formula, so the chain still lists exactly the formula cells
        // and stays, and the content types must come back unchanged.
        workbook.worksheet(0).set_value(2, 1, NewCellValue::of_number(1));
        workbook.save(path("chain_kept.xlsx"));
        const Package kept(path("chain_kept.xlsx"));
        QVERIFY(kept.has_entry(QStringLiteral("xl/calcChain.xml")));
        QCOMPARE(kept.read(QStringLiteral("[Content_Types].xml")),
                 Package(path("chain.xlsx")).read(QStringLiteral("[Content_Types].xml")));
    }
    EditableWorkbook workbook(path("chain.xlsx"));
    // B1 held the only formula. Once it is a plain number, the chain would name a cell that has
    // none, so the chain has to go.
    workbook.worksheet(0).set_value(1, 2, NewCellValue::of_number(5));
    workbook.save(path("chain_dropped.xlsx"));
    const Package dropped(path("chain_dropped.xlsx"));
    QVERIFY(!dropped.has_entry(QStringLiteral("xl/calcChain.xml")));
    // The part, its relationship and its content type must go together, since one left behind
    // would refer to a part that is not in the package.
    QVERIFY(!dropped.read(QStringLiteral("xl/_rels/workbook.xml.rels")).contains("calcChain"));
    QVERIFY(!dropped.read(QStringLiteral("[Content_Types].xml")).contains("calcChain"));
    // Only the entry of the chain may go from the list; the one for the shared strings is still
    // needed.
    QVERIFY(dropped.read(QStringLiteral("[Content_Types].xml")).contains("sharedStrings"));
    QCOMPARE(between(dropped.read(QStringLiteral("xl/worksheets/sheet1.xml")), "<sheetData>",
                     "</sheetData>"),
             QByteArray(R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><v>5</v></c></row>)"));
}

// A moved row takes its cells, formats and formulas along; a shared formula's range moves with
// it, and the calculation chain, which lists formula cells by position, is dropped.
void TestEditableWorkbook::moves_a_row_with_its_formulas() {
    Fixture fixture;
    fixture.sheet("Sheet1", sheet_with_rows(
                                R"(<row r="1"><c r="A1"><v>2</v></c></row>)"
                                R"(<row r="3" s="1" customFormat="1"><c r="A3" s="1"><v>7</v></c>)"
                                R"(<c r="B3"><f t="shared" ref="B3:C3" si="0">A1*2</f><v>4</v></c>)"
                                R"(<c r="C3"><f t="shared" si="0"/><v>4</v></c></row>)"
                                R"(<row r="7" s="1" customFormat="1"><c r="A7" s="1"/></row>)"));
    add_calc_chain(fixture, "B3");
    fixture.save(path("move.xlsx"));

    EditableWorkbook workbook(path("move.xlsx"));
    // Row 7 exists already. The result holds a single row 7 in which the moved A7, with value 7,
    // stands in place of the old one, which had a format and no value.
    workbook.worksheet(0).move_row(3, 7);
    workbook.worksheet(0).move_row(4, 9);  // no such row: nothing happens
    workbook.save(path("moved.xlsx"));
    const Package moved(path("moved.xlsx"));
    QVERIFY(!moved.has_entry(QStringLiteral("xl/calcChain.xml")));
    // The cell references and the ref of the shared formula follow the row, so B3:C3 becomes
    // B7:C7. The formula text A1*2 and the cached results stay as stored. C7 has no formula text
    // of its own and finds it through si="0", so the number must stay the same in both cells.
    QCOMPARE(between(moved.read(QStringLiteral("xl/worksheets/sheet1.xml")), "<sheetData>",
                     "</sheetData>"),
             QByteArray(R"(<row r="1"><c r="A1"><v>2</v></c></row>)"
                        R"(<row r="7" s="1" customFormat="1"><c r="A7" s="1"><v>7</v></c>)"
                        R"(<c r="B7"><f t="shared" ref="B7:C7" si="0">A1*2</f><v>4</v></c>)"
                        R"(<c r="C7"><f t="shared" si="0"/><v>4</v></c></row>)"));
    QVERIFY(moved.read(QStringLiteral("xl/worksheets/sheet1.xml"))
                .contains(R"(<dimension ref="A1:C7"/>)"));
}

// An Override left behind for a part the package no longer has names the part the new sheet
// takes: one Override stays, as Excel and the Open XML SDK accept only one per part.
void TestEditableWorkbook::a_stale_content_type_is_not_repeated() {
    Fixture fixture;
    fixture.sheet("Data", sheet_with_rows(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
    fixture.save(path("stale.xlsx"));
    // The whole package is read into memory and closed in the inner block, because the same file
    // is written again further down.
    test::PackageParts parts;
    {
        const Package saved(path("stale.xlsx"));
        for (const QString& name : saved.entry_names()) {
            parts.append({name, saved.read(name)});
        }
    }
    // The string ends with </Types>, so putting it in place of the closing tag adds the entry and
    // closes the list again.
    const QByteArray stale =
        R"(<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)";
    // Expects the content types to be the first entry. If they are not, the list stays empty and
    // the next check stops the test before a broken package is written.
    QByteArray types = parts[0].first == u"[Content_Types].xml" ? parts[0].second : QByteArray();
    QVERIFY(!types.isEmpty());
    types.replace("</Types>", stale);
    test::write_package(path("stale.xlsx"), test::with_part(parts, "[Content_Types].xml", types));

    EditableWorkbook workbook(path("stale.xlsx"));
    // The package has no sheet2.xml, so the new sheet takes that name, which is the very name the
    // leftover entry already uses.
    const int index = workbook.add_worksheet(QStringLiteral("Added"), SheetState::visible);
    workbook.worksheet(index).set_value(1, 1, NewCellValue::of_number(2));
    workbook.save(path("stale_out.xlsx"));
    const QByteArray out =
        Package(path("stale_out.xlsx")).read(QStringLiteral("[Content_Types].xml"));
    // Exactly one means that the entry was neither repeated nor lost.
    QCOMPARE(out.count(R"(PartName="/xl/worksheets/sheet2.xml")"), 1);
}

void TestEditableWorkbook::adds_a_worksheet_with_all_its_references() {
    Fixture fixture;
    fixture.sheet("Data", sheet_with_rows(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
    // A part already named sheet2.xml that is no sheet: the new sheet needs another name.
    fixture.parts.push_back(
        {QStringLiteral("xl/worksheets/sheet2.xml"), DECLARATION + "<other/>", {}});
    // These document properties name the sheets a second time. HeadingPairs gives the number of
    // titles in each group, and TitlesOfParts lists the titles group by group: the sheet "Data"
    // first, then the named range "Total".
    fixture.parts.push_back(
        {QStringLiteral("docProps/app.xml"),
         DECLARATION +
             R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" )"
             R"(xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)"
             R"(<HeadingPairs><vt:vector size="4" baseType="variant"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>)"
             R"(<vt:variant><vt:i4>1</vt:i4></vt:variant><vt:variant><vt:lpstr>Named Ranges</vt:lpstr></vt:variant>)"
             R"(<vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs>)"
             R"(<TitlesOfParts><vt:vector size="2" baseType="lpstr"><vt:lpstr>Data</vt:lpstr><vt:lpstr>Total</vt:lpstr></vt:vector></TitlesOfParts></Properties>)",
         "application/vnd.openxmlformats-officedocument.extended-properties+xml"});
    fixture.save(path("add.xlsx"));

    EditableWorkbook workbook(path("add.xlsx"));
    const int index =
        workbook.add_worksheet(QStringLiteral("_KSTN_Settings"), SheetState::very_hidden);
    // A new sheet goes after the existing ones, so its index equals the earlier number of sheets.
    QCOMPARE(index, 1);
    QCOMPARE(workbook.sheet_index(QStringLiteral("_KSTN_Settings")), 1);
    workbook.worksheet(index).set_value(1, 1,
                                        NewCellValue::of_text(QStringLiteral("{\"app\": 1}")));
    workbook.save(path("add_out.xlsx"));

    const Package out(path("add_out.xlsx"));
    // The sheet gets the next free sheetId after 1. The r:id given here must be the same as in the
    // relationship checked next, as it is the only link from the sheet's name to its part.
    QVERIFY(
        out.read(QStringLiteral("xl/workbook.xml"))
            .contains(
                R"(<sheet name="_KSTN_Settings" sheetId="2" state="veryHidden" r:id="rId102"/>)"));
    QVERIFY(out.read(QStringLiteral("xl/_rels/workbook.xml.rels"))
                .contains(relationship("rId102", "worksheet", "worksheets/sheet3.xml")));
    QVERIFY(out.read(QStringLiteral("[Content_Types].xml"))
                .contains(R"(<Override PartName="/xl/worksheets/sheet3.xml")"));
    // The new part goes to the end of the package, which leaves the order of the existing entries
    // alone.
    QCOMPARE(out.entry_names().last(), QStringLiteral("xl/worksheets/sheet3.xml"));
    const QByteArray app = out.read(QStringLiteral("docProps/app.xml"));
    // The count of worksheets goes from 1 to 2.
    QVERIFY(app.contains("<vt:i4>2</vt:i4>"));
    // The new title belongs at the end of the sheet group, before "Total", and the vector size
    // goes from 2 to 3. Added at the very end, it would be counted as a named range.
    QVERIFY(app.contains(
        R"(<vt:vector size="3" baseType="lpstr"><vt:lpstr>Data</vt:lpstr><vt:lpstr>_KSTN_Settings</vt:lpstr><vt:lpstr>Total</vt:lpstr>)"));

    EditableWorkbook reopened(path("add_out.xlsx"));
    QCOMPARE(reopened.sheets().size(), size_t(2));
    QCOMPARE(reopened.sheets()[1].state, SheetState::very_hidden);
    // Reopening follows the new references from the workbook to the part, so it fails if they do
    // not fit together.
    QCOMPARE(reopened.sheets()[1].part_name, QStringLiteral("xl/worksheets/sheet3.xml"));
    QCOMPARE(value_text(reopened.worksheet(1).value(1, 1)), QStringLiteral("t:{\"app\": 1}"));
}

void TestEditableWorkbook::refuses_sheet_names_excel_refuses_data() {
    QTest::addColumn<QString>("name");
    // The workbook of this test has a sheet "Data". Excel compares sheet names without regard to
    // case, so "data" is taken.
    QTest::newRow("taken in another case") << "data";
    QTest::newRow("reserved") << "History";
    QTest::newRow("slash") << "a/b";
    QTest::newRow("apostrophe at the start") << "'quoted";
    // Excel allows 31 characters in a sheet name, so 32 is the first length that is too long.
    QTest::newRow("too long") << QString(32, u'n');
    QTest::newRow("empty") << "";
}

void TestEditableWorkbook::refuses_sheet_names_excel_refuses() {
    QFETCH(QString, name);
    Fixture fixture;
    fixture.sheet("Data", sheet_with_rows({}));
    fixture.save(path("names.xlsx"));
    EditableWorkbook workbook(path("names.xlsx"));
    QVERIFY_THROWS_EXCEPTION(XlsxError, workbook.add_worksheet(name, SheetState::visible));
    // A refused name must leave no half-added sheet behind.
    QCOMPARE(workbook.sheets().size(), size_t(1));
}

void TestEditableWorkbook::hiding_the_active_sheet_moves_the_tabs() {
    Fixture fixture;
    const QByteArray selected =
        R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)";
    const QByteArray plain = R"(<sheetViews><sheetView workbookViewId="0"/></sheetViews>)";
    // Both attributes count sheets from 0, hidden ones included, so 1 stands for the sheet
    // "Active".
    fixture.book_views = R"(<bookViews><workbookView firstSheet="1" activeTab="1"/></bookViews>)";
    fixture.sheet("Hidden", plain + "<sheetData/>", "hidden");
    fixture.sheet("Active", selected + "<sheetData/>");
    fixture.sheet("Other", plain + "<sheetData/>");
    fixture.save(path("tabs.xlsx"));

    EditableWorkbook workbook(path("tabs.xlsx"));
    // The sheet before this one is hidden already, so the only sheet that can take over is "Other"
    // at index 2. Both firstSheet and activeTab have to move there.
    workbook.set_sheet_state(1, SheetState::hidden);
    workbook.save(path("tabs_out.xlsx"));

    const Package out(path("tabs_out.xlsx"));
    const QByteArray book = out.read(QStringLiteral("xl/workbook.xml"));
    QVERIFY(book.contains(R"(<workbookView firstSheet="2" activeTab="2"/>)"));
    QVERIFY(book.contains(R"(<sheet name="Active" sheetId="2" state="hidden" r:id="rId2"/>)"));
    // The selection is stored in the sheets as well as in the workbook. The mark must leave the
    // hidden sheet and appear in the one now active, or the two places would disagree.
    QVERIFY(!out.read(QStringLiteral("xl/worksheets/sheet2.xml")).contains("tabSelected"));
    QVERIFY(out.read(QStringLiteral("xl/worksheets/sheet3.xml")).contains(R"(tabSelected="1")"));
    // The first sheet neither had the mark nor gets it, so its part must not be rewritten.
    QCOMPARE(out.read(QStringLiteral("xl/worksheets/sheet1.xml")),
             Package(path("tabs.xlsx")).read(QStringLiteral("xl/worksheets/sheet1.xml")));

    // Showing a sheet again needs no tab to move.
    EditableWorkbook again(path("tabs_out.xlsx"));
    again.set_sheet_state(0, SheetState::visible);
    QCOMPARE(again.sheets()[0].state, SheetState::visible);
}

void TestEditableWorkbook::keeps_one_sheet_visible() {
    Fixture fixture;
    fixture.sheet("Only", "<sheetData/>");
    fixture.sheet("Hidden", "<sheetData/>", "hidden");
    fixture.save(path("one.xlsx"));
    EditableWorkbook workbook(path("one.xlsx"));
    // Excel needs at least one visible sheet in a workbook, and this is the only one, since the
    // other is hidden.
    QVERIFY_THROWS_EXCEPTION(XlsxError, workbook.set_sheet_state(0, SheetState::very_hidden));
    // The refusal must come before the state is changed.
    QCOMPARE(workbook.sheets()[0].state, SheetState::visible);
    workbook.set_sheet_state(1, SheetState::very_hidden);  // already not visible: allowed
    QCOMPARE(workbook.sheets()[1].state, SheetState::very_hidden);
}

void TestEditableWorkbook::clears_rows() {
    Fixture fixture;
    fixture.sheet(
        "Sheet1",
        sheet_with_rows(
            R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="7"><c r="C7"><v>2</v></c></row>)",
            "A1:C7"));
    fixture.save(path("clear.xlsx"));
    EditableWorkbook workbook(path("clear.xlsx"));
    EditableSheet& sheet = workbook.worksheet(0);
    sheet.clear_rows();
    // Row 7 had a cell in column 3 before. A row without cells gives 0, which is not a column
    // number, as columns start at 1.
    QCOMPARE(sheet.last_column_in_row(7), 0);
    sheet.set_value(1, 1, NewCellValue::of_text(QStringLiteral("only")));
    workbook.save(path("clear_out.xlsx"));
    const QByteArray xml =
        entry(path("clear_out.xlsx"), QStringLiteral("xl/worksheets/sheet1.xml"));
    QCOMPARE(
        between(xml, "<sheetData>", "</sheetData>"),
        QByteArray(
            R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">only</t></is></c></row>)"));
    // The range shrinks from A1:C7 to the one cell left, so it has to be worked out from the
    // remaining cells and cannot just be widened.
    QVERIFY(xml.contains(R"(<dimension ref="A1"/>)"));
}

void TestEditableWorkbook::untouched_rows_keep_their_bytes() {
    // Markup that a naive search for "<row" would misread: a comment, a processing
    // instruction and a CDATA section that mention rows, and an attribute holding '>'.
    const QByteArray row1 =
        "<row r=\"1\"  spans='1:2' x14ac:dyDescent=\"0.25\" xmlns:x14ac=\"urn:x\">\n  <c r=\"A1\" "
        "t=\"s\"><v>0</v></c><!-- <row r=\"5\"> --><c r=\"B1\"><v>2</v></c></row>";
    // This text belongs to no row. It has to survive although a new row is put in at this place.
    const QByteArray between_rows = "\n<?keep <row r=\"6\"?>\n";
    const QByteArray row3 =
        "<row r=\"3\" note=\"a>b\"><c r=\"A3\" t=\"inlineStr\"><is><t><![CDATA[<row "
        "r=\"7\"/>]]></t></is></c></row>";
    Fixture fixture;
    fixture.shared_strings = {"<t>first</t>"};
    fixture.sheet("Sheet1", sheet_with_rows(row1 + between_rows + row3 + "\n", "A1:B3"));
    fixture.save(path("bytes.xlsx"));

    EditableWorkbook workbook(path("bytes.xlsx"));
    EditableSheet& sheet = workbook.worksheet(0);
    QCOMPARE(value_text(sheet.value(3, 1)), QStringLiteral("t:<row r=\"7\"/>"));
    // Asking for values and columns makes the sheet look into rows 1 and 3. That alone must not
    // cause them to be written anew.
    QCOMPARE(sheet.last_column_in_row(1), 2);
    sheet.set_value(2, 1, NewCellValue::of_number(5));
    sheet.set_value(4, 2, NewCellValue::of_number(6));
    workbook.save(path("bytes_out.xlsx"));

    const QByteArray xml =
        entry(path("bytes_out.xlsx"), QStringLiteral("xl/worksheets/sheet1.xml"));
    const QByteArray new_row2 = R"(<row r="2"><c r="A2"><v>5</v></c></row>)";
    const QByteArray new_row4 = R"(<row r="4"><c r="B4"><v>6</v></c></row>)";
    // A new row goes directly after the end tag of the row before it: row 2 comes before the
    // processing instruction and row 4 before the last line break. Row 1 keeps its double blank,
    // its single quotes and its comment, which it would lose if it were parsed and written again.
    QCOMPARE(between(xml, "<sheetData>", "</sheetData>"),
             row1 + new_row2 + between_rows + row3 + new_row4 + "\n");
    QVERIFY(xml.contains(R"(<dimension ref="A1:B4"/>)"));

    EditableWorkbook reopened(path("bytes_out.xlsx"));
    QCOMPARE(value_text(reopened.worksheet(0).value(1, 1)), QStringLiteral("t:first"));
    QCOMPARE(value_text(reopened.worksheet(0).value(4, 2)), QStringLiteral("n:6"));
}

void TestEditableWorkbook::released_rows_can_be_changed_again() {
    Fixture fixture;
    fixture.sheet("Sheet1", sheet_with_rows(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
    fixture.save(path("release.xlsx"));
    EditableWorkbook workbook(path("release.xlsx"));
    EditableSheet& sheet = workbook.worksheet(0);
    sheet.set_value(2, 3, NewCellValue::of_text(QStringLiteral("kept")));
    // Releasing a row must not lose its changes: the value set just before is still there to read
    // and to save.
    sheet.release_row(2);
    QCOMPARE(value_text(sheet.value(2, 3)), QStringLiteral("t:kept"));
    // A2 comes before the C2 that was stored in the first round, so the released row has to be
    // taken up again and the cell sorted into it.
    sheet.set_value(2, 1, NewCellValue::of_number(7));
    sheet.release_row(2);
    sheet.release_row(1);  // a row never parsed, and one that does not exist, are no-ops
    sheet.release_row(9);
    QCOMPARE(sheet.last_column_in_row(2), 3);
    workbook.save(path("release_out.xlsx"));

    const QByteArray xml =
        entry(path("release_out.xlsx"), QStringLiteral("xl/worksheets/sheet1.xml"));
    // The saved row 2 holds the cells from before and after the first release, while row 1 keeps
    // its stored form.
    QCOMPARE(between(xml, "<sheetData>", "</sheetData>"),
             QByteArray(
                 R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>7</v></c>)"
                 R"(<c r="C2" t="inlineStr"><is><t xml:space="preserve">kept</t></is></c></row>)"));
    QVERIFY(xml.contains(R"(<dimension ref="A1:C2"/>)"));
}

void TestEditableWorkbook::reads_a_worksheet_stored_in_utf16() {
    Fixture fixture;
    fixture.sheet(
        "Sheet1",
        sheet_with_rows(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Grüße</t></is></c></row>)"));
    fixture.save(path("utf8.xlsx"));
    // The same package with the sheet re-encoded, as some writers store their parts.
    const Package original(path("utf8.xlsx"));
    {
        PackageWriter writer(path("utf16.xlsx"));
        for (const QString& name : original.entry_names()) {
            QByteArray bytes = original.read(name);
            if (name == u"xl/worksheets/sheet1.xml") {
                // The declaration has to change with the bytes, or it would contradict the
                // encoding the part is really in.
                const QString text = QString::fromUtf8(bytes).replace(
                    QStringLiteral("encoding=\"UTF-8\""), QStringLiteral("encoding=\"UTF-16\""));
                // FF FE marks little-endian UTF-16. utf16() gives the units in the byte order of
                // the machine, so the mark fits on little-endian machines. The length is doubled
                // because size() counts units of two bytes.
                bytes = QByteArray("\xFF\xFE") +
                        QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
            }
            writer.add(name, bytes);
        }
        writer.finish();
    }
    EditableWorkbook workbook(path("utf16.xlsx"));
    EditableSheet& sheet = workbook.worksheet(0);
    QCOMPARE(value_text(sheet.value(1, 1)), QStringLiteral("t:Grüße"));
    // Saving after a change mixes stored and new content, and both have to end up in one encoding.
    // Reopening the file shows whether they do.
    sheet.set_value(2, 1, NewCellValue::of_number(2));
    workbook.save(path("utf16_out.xlsx"));
    EditableWorkbook reopened(path("utf16_out.xlsx"));
    QCOMPARE(value_text(reopened.worksheet(0).value(1, 1)), QStringLiteral("t:Grüße"));
    QCOMPARE(value_text(reopened.worksheet(0).value(2, 1)), QStringLiteral("n:2"));
}

void TestEditableWorkbook::refuses_malformed_rows_data() {
    QTest::addColumn<QByteArray>("rows");
    // The row ends while its cell is still open.
    QTest::newRow("end tag of another element")
        << QByteArray(R"(<row r="1"><c r="A1"><v>1</v></row>)");
    QTest::newRow("two rows with one number") << QByteArray(R"(<row r="2"/><row r="2"/>)");
    QTest::newRow("row number zero") << QByteArray(R"(<row r="0"/>)");
    // A sheet has 1048576 rows, so this is the first number past the end.
    QTest::newRow("row number past the sheet") << QByteArray(R"(<row r="1048577"/>)");
    QTest::newRow("attribute without quotes") << QByteArray(R"(<row r=1/>)");
    QTest::newRow("comment never closed") << QByteArray(R"(<row r="1"/><!-- open)");
    QTest::newRow("row never closed") << QByteArray(R"(<row r="1"><c r="A1"><v>1</v></c>)");
}

void TestEditableWorkbook::refuses_malformed_rows() {
    QFETCH(QByteArray, rows);
    Fixture fixture;
    fixture.sheet("Sheet1", sheet_with_rows(rows));
    fixture.save(path("malformed.xlsx"));
    // Opening the workbook stands outside the check, so it must succeed even with broken rows. The
    // error is expected once the sheet is loaded or a cell is read.
    EditableWorkbook workbook(path("malformed.xlsx"));
    QVERIFY_THROWS_EXCEPTION(XlsxError, workbook.worksheet(0).value(1, 1));
}

void TestEditableWorkbook::resizes_tables_data() {
    QTest::addColumn<QByteArray>("attributes");  // extra attributes of the resized table
    QTest::addColumn<QByteArray>("neighbour");   // ref of a second table, or empty
    QTest::addColumn<int>("last_row");
    QTest::addColumn<int>("last_column");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArray>("expected_ref");
    QTest::addColumn<QStringList>("expected_columns");

    // The table under test starts as A1:C4, one header row and three data rows. last_row and
    // last_column are the corner asked for, and names holds the headers for the columns after C.
    const QStringList old_columns{"A", "B", "C"};
    QTest::newRow("right and down")
        << QByteArray() << QByteArray() << 9 << 5 << QStringList{"D", "E"} << QByteArray("A1:E9")
        << old_columns + QStringList{"D", "E"};
    // Asks for the corner B2, which lies inside the table. A smaller corner must not cut off rows
    // or columns.
    QTest::newRow("never shorter") << QByteArray() << QByteArray() << 2 << 2 << QStringList{}
                                   << QByteArray("A1:C4") << old_columns;
    // "D" is taken, then "b" clashes with column B, as table column names are compared without
    // regard to case. Growth to the right ends there, so the table reaches D and not E.
    QTest::newRow("stops before a name the table has in another case")
        << QByteArray() << QByteArray() << 4 << 5 << QStringList{"D", "b"} << QByteArray("A1:D4")
        << old_columns + QStringList{"D"};
    // The very first new name is empty, so no column is added, not even for the valid "E" after
    // it. The rows still grow, to 6.
    QTest::newRow("stops before an empty name")
        << QByteArray() << QByteArray() << 6 << 5 << QStringList{"", "E"} << QByteArray("A1:C6")
        << old_columns;
    QTest::newRow("query table stays")
        << QByteArray(R"( tableType="queryTable")") << QByteArray() << 9 << 5
        << QStringList{"D", "E"} << QByteArray("A1:C4") << old_columns;
    // The table reaches row 9, which is the totals row, so the filter ends one row earlier, at
    // A1:E8.
    QTest::newRow("with a totals row: grows, its filter leaves the totals row out")
        << QByteArray(R"( totalsRowCount="1")") << QByteArray() << 9 << 5 << QStringList{"D", "E"}
        << QByteArray("A1:E9") << old_columns + QStringList{"D", "E"};
    // The range asked for, A1:E9, would run into the neighbour at column E. The table then gains
    // no column at all, not even the free column D, but it still grows down to row 9.
    QTest::newRow("does not grow into a neighbour on the right")
        << QByteArray() << QByteArray("E1:F3") << 9 << 5 << QStringList{"D", "E"}
        << QByteArray("A1:C9") << old_columns;
    // The neighbour starts at row 8. The table gains no rows, although rows 5 to 7 are free, while
    // column D is still added.
    QTest::newRow("does not grow into a neighbour below")
        << QByteArray() << QByteArray("A8:B9") << 9 << 4 << QStringList{"D"} << QByteArray("A1:D4")
        << old_columns + QStringList{"D"};
}

void TestEditableWorkbook::resizes_tables() {
    QFETCH(QByteArray, attributes);
    QFETCH(QByteArray, neighbour);
    QFETCH(int, last_row);
    QFETCH(int, last_column);
    QFETCH(QStringList, names);
    QFETCH(QByteArray, expected_ref);
    QFETCH(QStringList, expected_columns);

    Fixture fixture;
    QByteArray parts = R"(<tableParts count="1"><tablePart r:id="rId7"/></tableParts>)";
    // The target is relative to the folder of the sheet part, so it has to go up from
    // xl/worksheets to reach xl/tables. The id must match the tablePart entry.
    QByteArray rels = relationship("rId7", "table", "../tables/table1.xml");
    fixture.parts.push_back({QStringLiteral("xl/tables/table1.xml"),
                             table_xml(1, "A1:C4", {"A", "B", "C"}, attributes), TABLE_TYPE});
    // The second table needs its own id, part and relationship. Both neighbours used in the data
    // are two columns wide, which fits the names X and Y.
    if (!neighbour.isEmpty()) {
        parts =
            R"(<tableParts count="2"><tablePart r:id="rId7"/><tablePart r:id="rId8"/></tableParts>)";
        rels += relationship("rId8", "table", "../tables/table2.xml");
        fixture.parts.push_back({QStringLiteral("xl/tables/table2.xml"),
                                 table_xml(2, neighbour, {"X", "Y"}), TABLE_TYPE});
    }
    fixture.sheet("Sheet1", sheet_with_rows({}) + parts, {}, rels);
    fixture.save(path("table.xlsx"));

    EditableWorkbook workbook(path("table.xlsx"));
    EditableSheet& sheet = workbook.worksheet(0);
    const std::vector<TableInfo> tables = sheet.tables();
    QCOMPARE(tables.size(), neighbour.isEmpty() ? size_t(1) : size_t(2));
    QCOMPARE(tables[0].part_name, QStringLiteral("xl/tables/table1.xml"));
    // The result describes the table after the change, and the corner reached may be smaller than
    // the one asked for, so the names are compared with the expected ones and not with those
    // passed in.
    const TableInfo resized = sheet.resize_table(tables[0], last_row, last_column, names);
    QCOMPARE(resized.column_names, expected_columns);
    workbook.save(path("table_out.xlsx"));

    const QByteArray xml = entry(path("table_out.xlsx"), QStringLiteral("xl/tables/table1.xml"));
    QVERIFY2(xml.contains(R"( ref=")" + expected_ref + "\""), xml.constData());
    const bool totals_row = attributes.contains("totalsRowCount");
    // A1:E8 belongs to the single data row with a totals row. In the others the filter covers the
    // same range as the table.
    QVERIFY(
        xml.contains(R"(<autoFilter ref=")" + (totals_row ? "A1:E8" : expected_ref) + R"("/>)"));
    QVERIFY(xml.contains(R"(<tableColumns count=")" + QByteArray::number(expected_columns.size()) +
                         "\""));
    // New columns carry on the numbering: after A, B and C with ids 1 to 3, D gets 4 and E gets 5.
    for (qsizetype i = 0; i < expected_columns.size(); ++i) {
        QVERIFY(xml.contains(R"(<tableColumn id=")" + QByteArray::number(i + 1) + R"(" name=")" +
                             expected_columns[i].toUtf8() + R"("/>)"));
    }
    QVERIFY(xml.contains("<tableStyleInfo"));  // what follows the columns stays
    EditableWorkbook reopened(path("table_out.xlsx"));
    QCOMPARE(reopened.worksheet(0).tables()[0].column_names, expected_columns);
}

void TestEditableWorkbook::moves_the_filter_with_its_defined_name_data() {
    QTest::addColumn<QByteArray>("defined_names");
    QTest::addColumn<QByteArray>("expected_names");
    // An apostrophe in a sheet name is doubled inside the quotes of a reference, so the sheet
    // "Bob's list" is written 'Bob''s list'.
    const QByteArray kept = R"(<definedName name="Kept">'Bob''s list'!$A$1</definedName>)";
    const QByteArray moved =
        R"(<definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">'Bob''s list'!$A$1:$F$120</definedName>)";
    // Two sheets have a name _xlnm._FilterDatabase, told apart by localSheetId, which counts
    // sheets from 0. Only the one with 1 may follow the filter; the one for "Other" and the name
    // "Kept" stay as they are.
    QTest::newRow("existing name follows")
        << QByteArray(
               "<definedNames>" + kept +
               R"(<definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">'Bob''s list'!$A$1:$C$3</definedName>)"
               R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">Other!$A$1:$B$2</definedName></definedNames>)")
        << QByteArray(
               "<definedNames>" + kept + moved +
               R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">Other!$A$1:$B$2</definedName></definedNames>)");
    QTest::newRow("missing name is added")
        << QByteArray("<definedNames>" + kept + "</definedNames>")
        << QByteArray("<definedNames>" + kept + moved + "</definedNames>");
    // The workbook schema fixes the order of elements: the names come after sheets and before
    // calcPr. Hence the expected text starts with the end tag of sheets.
    QTest::newRow("missing list of names is added before calcPr")
        << QByteArray(R"(<calcPr calcId="191029"/>)")
        << QByteArray("</sheets><definedNames>" + moved +
                      R"(</definedNames><calcPr calcId="191029"/>)");
}

void TestEditableWorkbook::moves_the_filter_with_its_defined_name() {
    QFETCH(QByteArray, defined_names);
    QFETCH(QByteArray, expected_names);
    Fixture fixture;
    fixture.defined_names = defined_names;
    // The first sheet has a filter too, so the changed filter must be tied to its own sheet and
    // not to the first one found.
    fixture.sheet("Other", sheet_with_rows({}) + R"(<autoFilter ref="A1:B2"/>)");
    fixture.sheet(
        "Bob's list",
        sheet_with_rows({}) +
            R"(<autoFilter ref="A1:C3"><filterColumn colId="1"><filters><filter val="x"/></filters></filterColumn></autoFilter>)");
    fixture.save(path("filter.xlsx"));

    EditableWorkbook workbook(path("filter.xlsx"));
    EditableSheet& sheet = workbook.worksheet(1);
    const auto range = sheet.auto_filter();
    QVERIFY(range.has_value());
    // The order is first row, first column, last row, last column, the same as in set_auto_filter,
    // where 1, 1, 120, 6 gives A1:F120.
    QCOMPARE(*range, (std::array<int, 4>{1, 1, 3, 3}));
    sheet.set_auto_filter(1, 1, 120, 6);
    workbook.save(path("filter_out.xlsx"));

    const Package out(path("filter_out.xlsx"));
    // The criteria inside the filter are kept. colId counts from the left edge of the range, and
    // as that stays at A, colId 1 still means column B.
    QVERIFY(out.read(QStringLiteral("xl/worksheets/sheet2.xml"))
                .contains(R"(<autoFilter ref="A1:F120"><filterColumn colId="1">)"));
    QVERIFY2(out.read(QStringLiteral("xl/workbook.xml")).contains(expected_names),
             out.read(QStringLiteral("xl/workbook.xml")).constData());
}

// Runs the tests without a GUI application. The include after it brings in the code moc generates
// for the Q_OBJECT class, which has to come after the class because the class is defined in this
// source and not in a header.
QTEST_GUILESS_MAIN(TestEditableWorkbook)
#include "test_editable_workbook.moc"
