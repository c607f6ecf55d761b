// End-to-end tests of appending a metadata table to existing workbooks: a rich workbook keeps
// every part it had (byte for byte where nothing had to change), and the merge writes rows,
// headers, formats, tables and filters the way users rely on, checked by independent readers.
#include "support/workbook_fixture.h"
#include "support/xlsx_oracles.h"
#include "support/xlsx_parts.h"
#include "workbook/excel_workbook.h"
#include "xlsx/editable_workbook.h"
#include "xlsx/package.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <QtEndian>
#include <cmath>
#include <limits>

using namespace kestrune;

// Lets a CellValue, the value type of metadata tables, be a column in test data. It is a different
// type from xlsx::CellValue, which a sheet returns. The macro has to stand outside any namespace
// and before the first use of the type in a test column.
Q_DECLARE_METATYPE(kestrune::CellValue)

namespace {

using test::DECLARATION;
using test::MAIN_NS;

// ---- Raw zip entries ----

// One entry as the zip stores it: compression method, checksum and the compressed bytes.
struct RawEntry {
    // The defaulted comparison covers the compressed bytes as well as the checksum, so an entry
    // that was inflated and compressed again with other settings counts as different even when its
    // content is the same.
    quint16 method = 0;
    quint32 crc = 0;
    QByteArray compressed;
    bool operator==(const RawEntry&) const = default;
};

// The entries of a zip from its central directory, in stored order.
QList<QPair<QString, RawEntry>> raw_entries(const QString& path) {
    // Reads the zip structure by hand, because a zip library would hand back inflated content and
    // hide whether an entry was recompressed. A file that cannot be opened or has no end record
    // gives an empty list.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray zip = file.readAll();
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };
    // The end record is at least 22 bytes long and may be followed by an archive comment, so the
    // search starts at the last place it could be and walks backwards.
    qsizetype end = zip.size() - 22;
    while (end >= 0 && u32(end) != 0x06054b50) {
        --end;
    }
    QList<QPair<QString, RawEntry>> entries;
    if (end < 0) {
        return entries;
    }
    // The end record holds the number of entries at offset 10 and the start of the central
    // directory at offset 16.
    qsizetype at = u32(end + 16);
    for (int i = 0; i < u16(end + 10); ++i) {
        RawEntry entry;
        entry.method = u16(at + 10);
        entry.crc = u32(at + 16);
        // The size comes from the central directory, since a local header may leave it zero when
        // the writer put it behind the data.
        const quint32 compressed_size = u32(at + 20);
        const quint16 name_size = u16(at + 28);
        const qsizetype local = u32(at + 42);
        const QString name = QString::fromUtf8(zip.mid(at + 46, name_size));
        // The compressed data starts after the 30 fixed bytes of the local header plus that
        // header's own name and extra field. Their lengths are read again here because the local
        // extra field may differ in length from the central one.
        const qsizetype data = local + 30 + u16(local + 26) + u16(local + 28);
        entry.compressed = zip.mid(data, compressed_size);
        entries.append({name, entry});
        // A central record is 46 fixed bytes followed by name, extra field and comment, so all
        // three lengths are needed to reach the next one.
        at += 46 + name_size + u16(at + 30) + u16(at + 32);
    }
    return entries;
}

// How often each element name occurs in an XML part.
QHash<QString, int> element_counts(const QByteArray& xml) {
    // Names are counted with their prefix, so "x:row" and "row" are separate keys. The loop also
    // ends at a parse error, in which case the counts cover the part up to it.
    QHash<QString, int> counts;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            ++counts[reader.qualifiedName().toString()];
        }
    }
    return counts;
}

// ---- Small workbooks from handwritten parts ----

// Styles: 0 plain, 1 bold header, 2 date, 3 filled, 4 "0.0".
const QByteArray STYLES =
    DECLARATION + R"(<styleSheet xmlns=")" + MAIN_NS +
    R"("><numFmts count="1"><numFmt numFmtId="164" formatCode="0.0"/></numFmts>)"
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/></patternFill></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="5"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
    R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="0" fontId="0" fillId="2" borderId="0" xfId="0" applyFill="1"/>)"
    R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";

// One sheet as the tests describe it. `body` is inserted as XML, so the caller has to keep its
// elements in schema order; `state` stays empty for a sheet without a state of its own.
struct SheetSpec {
    SheetSpec(const QByteArray& sheet_name, const QByteArray& sheet_body,
              const QByteArray& sheet_state = {})
        : name(sheet_name), body(sheet_body), state(sheet_state) {}
    QByteArray name;
    QByteArray body;  // everything inside <worksheet>
    QByteArray state;
};

using TableSpec = test::WorkbookFixture::Table;
using test::table_parts;

// Sheets in order; the tables go onto the first sheet, whose body must then end with
// <tableParts> (see table_parts()).
void write_workbook(const QString& path, const std::vector<SheetSpec>& sheets,
                    const std::vector<TableSpec>& tables = {},
                    const QByteArray& defined_names = {}) {
    // Fills a fixture and saves it. Shared strings are switched off, which is why text_cell()
    // stores its text inline, and every workbook gets STYLES, so the style numbers used in the
    // tests mean the same formats everywhere. `defined_names` is the whole <definedNames> element.
    test::WorkbookFixture fixture;
    fixture.styles = STYLES;
    fixture.with_shared_strings = false;
    fixture.with_app_properties = false;
    for (const SheetSpec& sheet : sheets) {
        fixture.sheet(sheet.name, sheet.body, sheet.state);
    }
    fixture.tables = tables;
    fixture.defined_names = defined_names;
    fixture.save(path);
}

// A cell with inline text. Style 0 is what a cell without an `s` attribute has, so it is left out.
// The text is escaped, while the reference comes from row and column: (2, 1, "x", 3) gives cell A2
// with s="3".
QByteArray text_cell(int row, int column, const QString& text, int style = 0) {
    return R"(<c r=")" + xlsx::cell_reference(row, column).toUtf8() + "\"" +
           (style > 0 ? R"( s=")" + QByteArray::number(style) + "\"" : QByteArray()) +
           R"( t="inlineStr"><is><t>)" + text.toHtmlEscaped().toUtf8() + "</t></is></c>";
}

// QByteArray::number() writes at most six significant digits by default: 45001 is stored exactly,
// but 1234567 would become 1.23457e+06. Values passed here have to fit in that.
QByteArray number_cell(int row, int column, double value, int style = 0) {
    return R"(<c r=")" + xlsx::cell_reference(row, column).toUtf8() + "\"" +
           (style > 0 ? R"( s=")" + QByteArray::number(style) + "\"" : QByteArray()) + "><v>" +
           QByteArray::number(value) + "</v></c>";
}

// A cell with a format and no value, as a user leaves behind by formatting an empty cell. Tests
// use it to show that a format is copied or kept without counting as content.
QByteArray styled_cell(int row, int column, int style) {
    return R"(<c r=")" + xlsx::cell_reference(row, column).toUtf8() + R"(" s=")" +
           QByteArray::number(style) + R"("/>)";
}

// Wraps finished cells in a row. The number here and the one inside the cell references are given
// separately and must agree, and callers have to join rows in ascending order.
QByteArray row(int number, const QByteArray& cells) {
    return R"(<row r=")" + QByteArray::number(number) + R"(">)" + cells + "</row>";
}

// Puts the headers into row 1 from column A on. They are bold (style 1) unless told otherwise, so
// a test can see whether a newly added header took over the format of the last one.
QByteArray header_row(const QStringList& headers, int style = 1) {
    QByteArray cells;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        cells += text_cell(1, int(i + 1), headers[i], style);
    }
    return row(1, cells);
}

// The dimension is "A1" whatever the rows hold. `after` goes behind <sheetData>, where the schema
// places <autoFilter> and <tableParts>.
QByteArray sheet_body(const QByteArray& rows, const QByteArray& after = {}) {
    return R"(<dimension ref="A1"/><sheetData>)" + rows + "</sheetData>" + after;
}

// A metadata table from rows of values, one column per name.
MetadataTable metadata(const QStringList& names, const std::vector<std::vector<CellValue>>& rows) {
    // Turns rows into columns, since a MetadataTable is filled column by column. Each row must
    // hold at least as many values as there are names, because the index is not checked.
    MetadataTable table;
    for (qsizetype c = 0; c < names.size(); ++c) {
        std::vector<CellValue> values;
        for (const auto& values_of_row : rows) {
            values.push_back(values_of_row[size_t(c)]);
        }
        table.add_column(names[c], MetadataColumn::from_values(values));
    }
    return table;
}

// Brings a read value into one comparable form. "-" stands for an empty cell, and 17 significant
// digits show the exact double, so 0.1 becomes "0.10000000000000001". Types without a case of
// their own give their `text`, which for an error cell is its code.
QString text_of(const xlsx::CellValue& value) {
    switch (value.type) {
    case xlsx::CellValue::Type::empty:
        return QStringLiteral("-");
    case xlsx::CellValue::Type::number:
        return QString::number(value.number, 'g', 17);
    case xlsx::CellValue::Type::boolean:
        return value.boolean ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    default:
        return value.text;
    }
}

// Column `column` from row `first` to `last` as texts.
QStringList column_texts(xlsx::EditableSheet& sheet, int column, int first, int last) {
    // Both ends are included. When `last` is below `first` the list is empty, which
    // skips_files_already_listed() uses for the data rows that expect nothing to be written.
    QStringList texts;
    for (int r = first; r <= last; ++r) {
        texts.append(text_of(sheet.value(r, column)));
    }
    return texts;
}

// The header row shared by the table, filter and totals tests. The first four or all six names are
// used as table columns, so they have to match the cells in row 1.
const QStringList SIX_HEADERS{"SourceFile", "B", "C", "D", "E", "F"};

// Headers A..F and a SourceFile in every row from 2 to 20.
QByteArray twenty_rows() {
    // Column A alone has values below the headers, which is enough to make row 20 the last listed
    // row. New rows in the tests built on this therefore start at row 21.
    QByteArray rows = header_row(SIX_HEADERS);
    for (int r = 2; r <= 20; ++r) {
        rows += row(r, text_cell(r, 1, QStringLiteral("/list/%1.jpg").arg(r)));
    }
    return rows;
}

}  // namespace

// Qt Test runs the private slots in this order and feeds each one from the slot of the same name
// ending in _data, where there is one. Most tests write a small workbook, append a metadata table
// to it and check the result through EditableSheet, the raw package or an independent reader. A
// failed check leaves the running function at once.
class TestAppendFidelity : public QObject {
    Q_OBJECT

private:
    // Shared by all tests and removed with the object. Data rows of one test reuse the same file
    // names, so every run writes its input again before opening it.
    QTemporaryDir _dir;
    QString path(const QString& name) const { return _dir.filePath(name); }

private slots:
    void rich_workbook_keeps_everything_it_had();
    void skips_files_already_listed_data();
    void skips_files_already_listed();
    void adds_a_source_file_column_when_the_workbook_has_none();
    void new_rows_take_the_formats_of_the_last_listed_row();
    void header_only_template_formats_from_row_two();
    void template_fills_only_its_own_columns();
    void refuses_before_changing_anything_data();
    void refuses_before_changing_anything();
    void writes_below_the_last_value_in_a_header_column();
    void new_columns_leave_the_users_own_columns_alone();
    void stores_each_kind_of_value_data();
    void stores_each_kind_of_value();
    void stretches_tables_and_the_filter_data();
    void stretches_tables_and_the_filter();
    void stretched_table_and_filter_pass_the_readers();
    void totals_row_stays_below_the_rows_data();
    void totals_row_stays_below_the_rows();
};

// The broadest test: a workbook with hidden sheets, a table, a shared formula and defined names
// gets two rows and two columns. The checks go from the raw zip entries through the XML to
// openpyxl, the project's own reader, a validator and LibreOffice, so a loss at any of these
// levels shows up.
void TestAppendFidelity::rich_workbook_keeps_everything_it_had() {
    const QString source = QFINDTESTDATA("../data/rich_workbook.xlsx");
    // QFINDTESTDATA gives an empty string when the file is not found, so this fails here and not
    // later with a misleading message.
    QVERIFY(!source.isEmpty());
    const QString output = path("rich_out.xlsx");

    // The three rows have different jobs. The first is already listed under "/photos/b.jpg" and
    // must be skipped, the second is complete, and the third lacks make and rating and has a title
    // that looks like a formula.
    const MetadataTable data =
        metadata({"SourceFile", "File:FileName", "EXIF:Make", "Rating", "XMP:Title", "EXIF:ISO"},
                 {{QStringLiteral("/photos//b.jpg"), QStringLiteral("b.jpg"),
                   QStringLiteral("Nikon"), qint64(5), QStringLiteral("again"), qint64(100)},
                  {QStringLiteral("/photos/d.jpg"), QStringLiteral("d.jpg"), QStringLiteral("Sony"),
                   qint64(2), QStringLiteral("Dusk at the pier"), qint64(200)},
                  {QStringLiteral("/photos/e.jpg"), QStringLiteral("e.jpg"), std::monostate{},
                   std::monostate{}, QStringLiteral("=not a formula"), qint64(400)}});
    {
        // The inner scope closes the workbook before other readers open the saved file.
        xlsx::EditableWorkbook workbook(source);
        const SaveResult result = append_dataframe(workbook, data, QStringLiteral("append"));
        // Three rows less one duplicate leave two. The two tags without a header of their own
        // become columns G and H.
        QCOMPARE(result.rows_written, 2);
        QCOMPARE(result.duplicates_skipped, 1);
        QCOMPARE(result.columns_added, (QStringList{"XMP:Title", "EXIF:ISO"}));
        QVERIFY(result.ignored_columns.isEmpty());
        write_workbook_preferences(workbook, ExtractionPreferences{}, QStringLiteral("1.2.3"));
        workbook.save(output);
    }

    // Every entry that had no reason to change is the same compressed bytes, in the same
    // order; the stamps and the settings sheets are the only new ones.
    const QStringList changed{"[Content_Types].xml",        "xl/workbook.xml",
                              "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet2.xml",
                              "xl/tables/table1.xml",       "docProps/app.xml"};
    const auto before = raw_entries(source);
    const auto after = raw_entries(output);
    // Two more entries are expected, one for each added sheet. The loop compares names at the same
    // index, so a reordered package fails as well as a missing entry.
    QCOMPARE(after.size(), before.size() + 2);
    for (qsizetype i = 0; i < before.size(); ++i) {
        QCOMPARE(after[i].first, before[i].first);
        if (!changed.contains(before[i].first)) {
            QVERIFY2(after[i].second == before[i].second, qPrintable(before[i].first));
        }
    }
    QCOMPARE(after[after.size() - 2].first, QStringLiteral("xl/worksheets/sheet5.xml"));
    QCOMPARE(after.last().first, QStringLiteral("xl/worksheets/sheet6.xml"));

    // The parts that changed still hold every element they had.
    const xlsx::Package original(source);
    const xlsx::Package merged(output);
    for (const QString& name : changed) {
        const QHash<QString, int> had = element_counts(original.read(name));
        const QHash<QString, int> has = element_counts(merged.read(name));
        // Counts may grow, since rows, cells and sheet entries are added, but a lower count means
        // that the merge dropped an element.
        for (auto it = had.cbegin(); it != had.cend(); ++it) {
            QVERIFY2(has.value(it.key()) >= it.value(), qPrintable(name + u' ' + it.key()));
        }
    }
    const QByteArray sheet = merged.read(QStringLiteral("xl/worksheets/sheet2.xml"));
    // Checked in the raw XML, because a reader could show the same value while the shared
    // formula's range, index or cached result had been rewritten.
    QVERIFY(sheet.contains(R"(<f t="shared" ref="F2:F4" si="0">B2&amp;"!"</f><v>a.jpg!</v>)"));
    // The dimension has to cover the new cells: eight columns up to H and rows up to 6.
    QVERIFY(sheet.contains(R"(<dimension ref="A1:H6"/>)"));

    const QJsonObject dump = test::openpyxl_dump(output);
    // Without this check a failed dump would surface as a row of empty values below, and the cause
    // would be lost.
    QVERIFY2(!dump.contains(u"error"), qPrintable(dump.value(u"error").toString()));
    QCOMPARE(dump.value(u"active_sheet").toString(), QStringLiteral("Data"));
    QStringList states;
    for (const QJsonValue& entry : dump.value(u"sheets").toArray()) {
        states.append(entry[u"name"].toString() + u'=' + entry[u"state"].toString());
    }
    // Hidden and very hidden sheets keep their state and their order, and both added sheets are
    // very hidden and stand at the end.
    QCOMPARE(states,
             (QStringList{"Notes=hidden", "Data=visible", "Summary=visible", "Secret=veryHidden",
                          "_KSTN_Stamps=veryHidden", "_KSTN_Settings=veryHidden"}));
    const QJsonObject cells = test::dumped_sheet(dump, QStringLiteral("Data"))[u"cells"].toObject();
    // A cell the dump lacks gives an empty object, so comparing it with an expected value fails
    // without a special case.
    const auto cell = [&](const char* reference) {
        return cells.value(QLatin1String(reference)).toObject();
    };
    QCOMPARE(cell("G1")[u"value"].toString(), QStringLiteral("XMP:Title"));
    QCOMPARE(cell("H1")[u"value"].toString(), QStringLiteral("EXIF:ISO"));
    QCOMPARE(cell("A5")[u"value"].toString(), QStringLiteral("/photos/d.jpg"));
    QCOMPARE(cell("A6")[u"value"].toString(), QStringLiteral("/photos/e.jpg"));
    // E is the rating column: the value 2 is new, while the "0.0" format is copied from the row
    // above.
    QCOMPARE(cell("E5")[u"value"].toDouble(), 2.0);
    QCOMPARE(cell("E5")[u"number_format"].toString(), QStringLiteral("0.0"));
    QCOMPARE(cell("D6")[u"type"].toString(), QStringLiteral("empty"));  // a format, no value
    QCOMPARE(cell("D6")[u"number_format"].toString(), QStringLiteral("yyyy\\-mm\\-dd\\ hh:mm:ss"));
    QVERIFY(!cells.contains(u"C6"));  // nothing to write, no format to copy
    // The title starts with "=" and still has to arrive as a string; type "s" shows that openpyxl
    // does not take it for a formula.
    QCOMPARE(cell("G6")[u"type"].toString(), QStringLiteral("s"));
    QCOMPARE(cell("G6")[u"value"].toString(), QStringLiteral("=not a formula"));
    // F4 belongs to the shared formula stored in F2. openpyxl works out its text from there, so
    // this shows that the group still holds together.
    QCOMPARE(cell("F4")[u"value"].toString(), QStringLiteral("=B4&\"!\""));
    const QJsonObject table =
        test::dumped_sheet(dump, QStringLiteral("Data"))[u"tables"].toArray()[0].toObject();
    // The table had to grow by two columns and two rows. Its own filter must cover the same range,
    // and the last column name must match the header cell in H1.
    QCOMPARE(table[u"ref"].toString(), QStringLiteral("A1:H6"));
    QCOMPARE(table[u"auto_filter"].toString(), QStringLiteral("A1:H6"));
    QCOMPARE(table[u"columns"].toArray().last().toString(), QStringLiteral("EXIF:ISO"));
    QCOMPARE(dump.value(u"defined_names").toArray().size(), 2);

    {
        xlsx::EditableWorkbook reopened(output);
        xlsx::EditableSheet& data_sheet = reopened.worksheet(1);
        QCOMPARE(data_sheet.style(1, 7), 1);  // the last header's format
        QCOMPARE(data_sheet.style(5, 1), 4);  // the formatted row it merged into
    }
    // Three rows listed before and two new ones make five; six old columns and two new ones make
    // eight.
    const MetadataTable read_back = read_data_sheet_dataframe(output);
    QCOMPARE(read_back.row_count(), 5);
    QCOMPARE(read_back.column_count(), 8);

    // The validator's result is compared with an empty string, so on failure its message appears
    // in the test output.
    QCOMPARE(test::validate_ooxml(output), QString());
    QString error;
    QVERIFY2(test::libreoffice_reads(output, nullptr, &error), qPrintable(error));
}

// The listed files are those in skips_files_already_listed(). Each data row gives paths to append,
// the ones expected to be written and the number to be skipped.
void TestAppendFidelity::skips_files_already_listed_data() {
    QTest::addColumn<QStringList>("table_paths");
    QTest::addColumn<QStringList>("expected_new");  // SourceFile of the rows written
    QTest::addColumn<int>("expected_skipped");

    QTest::newRow("doubled slashes and dot segments")
        << QStringList{"/photos//b.jpg", "/photos/./c.jpg"} << QStringList{} << 2;
    // Letter case tells files apart where the file system does (Linux), not elsewhere.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QTest::newRow("other letter case") << QStringList{"/PHOTOS/A.JPG"} << QStringList{} << 1;
    // Full case folding turns the sharp s of the listed name into "ss", so the two spellings match
    // where letter case does not count.
    QTest::newRow("full case folding")
        << QStringList{QString::fromUtf8("/photos/STRASSE.jpg")} << QStringList{} << 1;
#else
    QTest::newRow("other letter case")
        << QStringList{"/PHOTOS/A.JPG"} << QStringList{"/PHOTOS/A.JPG"} << 0;
    QTest::newRow("full case folding")
        << QStringList{QString::fromUtf8("/photos/STRASSE.jpg")}
        << QStringList{QString::fromUtf8("/photos/STRASSE.jpg")} << 0;
#endif
    // The first accent is stored as "e" plus a combining mark, while the listed name has the
    // single character. The path matches only after the spaces are cut off and both forms are made
    // equal.
    QTest::newRow("decomposed accents and surrounding spaces")
        << QStringList{QString::fromUtf8("  /photos/e\xCC\x81t\xC3\xA9.jpg ")} << QStringList{}
        << 1;
    // Duplicates are also found within the table itself: the first row is written, and the second
    // then counts as listed.
    QTest::newRow("first of two equal paths in the table wins")
        << QStringList{"/new/x.jpg", "/new//x.jpg"} << QStringList{"/new/x.jpg"} << 1;
    // The cell holds the name without its control character; the next append must find it.
    QTest::newRow("control character in a listed name")
        << QStringList{QStringLiteral("/photos/a\u0007.jpg")} << QStringList{} << 1;
    // A blank path identifies no file, so such rows are not duplicates of each other. The empty
    // string becomes a missing value and reads back as "-", while two spaces are stored as they
    // are.
    QTest::newRow("rows without a path are always written")
        << QStringList{"", "  ", ""} << QStringList{"-", "  ", "-"} << 0;
}

// Writes the five listed files into rows 2 to 6 and appends the paths of the data row. Besides the
// counts it checks which paths were written, so skipping the wrong one of two rows would be
// noticed.
void TestAppendFidelity::skips_files_already_listed() {
    QFETCH(QStringList, table_paths);
    QFETCH(QStringList, expected_new);
    QFETCH(int, expected_skipped);
    const QStringList listed{"/photos/a.jpg", "/photos/b.jpg", "/photos/c.jpg",
                             QString::fromUtf8("/photos/\xC3\xA9t\xC3\xA9.jpg"),
                             QString::fromUtf8("/photos/stra\xC3\x9F"
                                               "e.jpg")};
    QByteArray rows = header_row({"SourceFile", "Title"});
    for (qsizetype i = 0; i < listed.size(); ++i) {
        rows += row(int(i + 2), text_cell(int(i + 2), 1, listed[i]));
    }
    write_workbook(path("dedup.xlsx"), {{"Data", sheet_body(rows)}});

    std::vector<std::vector<CellValue>> values;
    for (const QString& table_path : table_paths) {
        // An empty string in the test data stands for a missing value, not for an empty text.
        values.push_back(
            {table_path.isEmpty() ? CellValue(std::monostate{}) : CellValue(table_path),
             QStringLiteral("t")});
    }
    xlsx::EditableWorkbook workbook(path("dedup.xlsx"));
    const SaveResult result = append_dataframe(workbook, metadata({"SourceFile", "Title"}, values),
                                               QStringLiteral("append"));
    QCOMPARE(result.duplicates_skipped, qsizetype(expected_skipped));
    QCOMPARE(result.rows_written, expected_new.size());
    QVERIFY(result.columns_added.isEmpty());
    // Row 1 holds the headers and rows 2 to 6 the listed files, so the first new row is 5 + 2 = 7.
    const int first_new = int(listed.size()) + 2;
    QCOMPARE(
        column_texts(workbook.worksheet(0), 1, first_new, first_new + int(expected_new.size()) - 1),
        expected_new);
    // The row after the last expected one has no cells, which rules out an extra row that the
    // count did not report.
    QCOMPARE(workbook.worksheet(0).last_column_in_row(first_new + int(expected_new.size())), 0);
}

// Without a SourceFile header there is nothing to compare paths with, so both rows are written.
// The new column goes to the right of the user's, although it is the first in the table, and the
// old row keeps an empty cell there.
void TestAppendFidelity::adds_a_source_file_column_when_the_workbook_has_none() {
    write_workbook(path("no_source.xlsx"),
                   {{"Data", sheet_body(header_row({"Title"}) +
                                        row(2, text_cell(2, 1, QStringLiteral("old"))))}});
    xlsx::EditableWorkbook workbook(path("no_source.xlsx"));
    const SaveResult result = append_dataframe(
        workbook,
        metadata({"SourceFile", "Title"}, {{QStringLiteral("/a.jpg"), QStringLiteral("new")},
                                           {QStringLiteral("/b.jpg"), QStringLiteral("newer")}}),
        QStringLiteral("append"));
    QCOMPARE(result.columns_added, QStringList{"SourceFile"});
    QCOMPARE(result.duplicates_skipped, 0);
    xlsx::EditableSheet& sheet = workbook.worksheet(0);
    QCOMPARE(column_texts(sheet, 1, 1, 4), (QStringList{"Title", "old", "new", "newer"}));
    QCOMPARE(column_texts(sheet, 2, 1, 4), (QStringList{"SourceFile", "-", "/a.jpg", "/b.jpg"}));
    // The added header takes the bold format of the header next to it.
    QCOMPARE(sheet.style(1, 2), 1);
}

// Rows 2 and 3 are formatted differently on purpose: the count is plain in row 2 and "0.0" in row
// 3, the date filled in row 2 and a date in row 3. Copying from the first row would give styles 0
// and 3, and copying from the last gives 4 and 2.
void TestAppendFidelity::new_rows_take_the_formats_of_the_last_listed_row() {
    const QByteArray rows =
        header_row({"SourceFile", "Count", "Note", "Taken"}) +
        row(2, text_cell(2, 1, QStringLiteral("/a.jpg")) + number_cell(2, 2, 1) +
                   number_cell(2, 4, 45000, 3)) +
        // The last listed row decides: a "0.0" count, no format for the note, a date.
        row(3, text_cell(3, 1, QStringLiteral("/b.jpg")) + number_cell(3, 2, 2, 4) +
                   number_cell(3, 4, 45001, 2));
    write_workbook(path("formats.xlsx"), {{"Data", sheet_body(rows)}});

    xlsx::EditableWorkbook workbook(path("formats.xlsx"));
    // The table lacks "Note" and "Taken" and brings "Extra", so one append covers a matched
    // column, two unmatched ones and a new one.
    append_dataframe(workbook,
                     metadata({"SourceFile", "Count", "Extra"},
                              {{QStringLiteral("/c.jpg"), qint64(3), QStringLiteral("x")},
                               {QStringLiteral("/d.jpg"), qint64(4), QStringLiteral("y")}}),
                     QStringLiteral("append"));
    xlsx::EditableSheet& sheet = workbook.worksheet(0);
    for (int r : {4, 5}) {
        QCOMPARE(sheet.style(r, 1), 0);
        QCOMPARE(sheet.style(r, 2), 4);
        // Row 3 has no cell in the note column, so there is no format to copy and the new rows get
        // none either.
        QVERIFY(!sheet.has_own_style(r, 3));
        QCOMPARE(sheet.style(r, 4), 2);  // a header the table lacks: the format, no value
        QVERIFY(sheet.value(r, 4).is_empty());
    }
    // The new column starts empty for the two rows that were there before.
    QCOMPARE(column_texts(sheet, 5, 1, 5), (QStringList{"Extra", "-", "-", "x", "y"}));
    QCOMPARE(sheet.style(1, 5), 1);  // the last header's format
    QCOMPARE(sheet.style(3, 2), 4);  // the source keeps its own
}

// Row 2 has formats but no values, so it counts as free and takes the first file. The rows after
// it have no formats in the template and must take over those of row 2.
void TestAppendFidelity::header_only_template_formats_from_row_two() {
    write_workbook(path("template.xlsx"),
                   {{"Data", sheet_body(header_row({"SourceFile", "XMP-dc:Title"}) +
                                        row(2, styled_cell(2, 1, 3) + styled_cell(2, 2, 4)))}});
    xlsx::EditableWorkbook workbook(path("template.xlsx"));
    const SaveResult result =
        append_dataframe(workbook,
                         metadata({"SourceFile", "XMP-dc:Title"},
                                  {{QStringLiteral("/a.jpg"), QStringLiteral("one")},
                                   {QStringLiteral("/b.jpg"), QStringLiteral("two")},
                                   {QStringLiteral("/c.jpg"), QStringLiteral("three")}}),
                         QStringLiteral("template"));
    QCOMPARE(result.rows_written, 3);
    xlsx::EditableSheet& sheet = workbook.worksheet(0);
    QCOMPARE(column_texts(sheet, 2, 2, 4), (QStringList{"one", "two", "three"}));
    for (int r : {2, 3, 4}) {
        QCOMPARE(sheet.style(r, 1), 3);
        QCOMPARE(sheet.style(r, 2), 4);
    }
}

// In template mode the user's headers decide. The two EXIF columns are reported as ignored, in
// table order, and "My notes", which the metadata does not have, stays empty.
void TestAppendFidelity::template_fills_only_its_own_columns() {
    write_workbook(path("chooser.xlsx"),
                   {{"Data", sheet_body(header_row({"SourceFile", "My notes", "XMP-dc:Title"}))}});
    xlsx::EditableWorkbook workbook(path("chooser.xlsx"));
    const SaveResult result =
        append_dataframe(workbook,
                         metadata({"SourceFile", "EXIF:Make", "XMP-dc:Title", "EXIF:ISO"},
                                  {{QStringLiteral("/a.jpg"), QStringLiteral("Canon"),
                                    QStringLiteral("Pier"), qint64(100)}}),
                         QStringLiteral("template"));
    QCOMPARE(result.ignored_columns, (QStringList{"EXIF:Make", "EXIF:ISO"}));
    QVERIFY(result.columns_added.isEmpty());
    xlsx::EditableSheet& sheet = workbook.worksheet(0);
    // Still three headers, so no column was added for the ignored tags.
    QCOMPARE(sheet.last_column_in_row(1), 3);
    QCOMPARE(text_of(sheet.value(2, 1)), QStringLiteral("/a.jpg"));
    QVERIFY(sheet.value(2, 2).is_empty());
    QCOMPARE(text_of(sheet.value(2, 3)), QStringLiteral("Pier"));
    QCOMPARE(sheet.last_column_in_row(2), 3);
}

// Each row breaks one condition for an append, and the full message is compared because it is what
// the user gets to see.
void TestAppendFidelity::refuses_before_changing_anything_data() {
    QTest::addColumn<QByteArray>("first_sheet_state");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected_message");

    const QStringList plain{"SourceFile", "Title"};
    QTest::newRow("unknown mode") << QByteArray() << plain << "replace"
                                  << "Unsupported workbook mode: replace";
    // The sheet has no header in common with "SourceFile" and "Title", so a template would have
    // nothing to fill.
    QTest::newRow("template without a common column")
        << QByteArray() << QStringList{"Only mine"} << "template"
        << "Template and extracted metadata have no matching columns.";
    // The message names the repeated header once, although it occurs twice.
    QTest::newRow("repeated headers")
        << QByteArray() << QStringList{"IPTC:City", "Title", "IPTC:City"} << "append"
        << "Duplicate column headers: IPTC:City";
    // The first sheet is hidden. The second one is visible, but its name, "_KSTN_Settings", marks
    // it as the program's own sheet, so it must not be chosen for data.
    QTest::newRow("no visible data sheet") << QByteArray("hidden") << plain << "append"
                                           << "The workbook has no visible data worksheet.";
}

// Saves the workbook after the refused append and compares it with the input entry by entry. Equal
// compressed bytes show that the refusal came before anything in the workbook was touched.
void TestAppendFidelity::refuses_before_changing_anything() {
    QFETCH(QByteArray, first_sheet_state);
    QFETCH(QStringList, headers);
    QFETCH(QString, mode);
    QFETCH(QString, expected_message);
    write_workbook(path("refuse.xlsx"),
                   {{"Data", sheet_body(header_row(headers)), first_sheet_state},
                    {"_KSTN_Settings", sheet_body({})}});

    xlsx::EditableWorkbook workbook(path("refuse.xlsx"));
    // Stays empty when nothing is thrown, so an append that wrongly succeeds fails the comparison
    // with the expected message.
    QString message;
    try {
        append_dataframe(
            workbook,
            metadata({"SourceFile", "Title"}, {{QStringLiteral("/a.jpg"), QStringLiteral("t")}}),
            mode);
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    }
    QCOMPARE(message, expected_message);
    workbook.save(path("refuse_out.xlsx"));
    QCOMPARE(raw_entries(path("refuse_out.xlsx")), raw_entries(path("refuse.xlsx")));
}

// The last used row is the lowest one with a value in any column that has a header. Here that is
// row 5, because of the title in B5, so the new files go to rows 6 and 7.
void TestAppendFidelity::writes_below_the_last_value_in_a_header_column() {
    const QByteArray rows =
        header_row({"SourceFile", "Title"}) + row(2, text_cell(2, 1, QStringLiteral("/a.jpg"))) +
        // A gap does not end the list.
        row(5, text_cell(5, 2, QStringLiteral("late title"))) +
        // Values without a header and formats alone do not count.
        row(8, text_cell(8, 4, QStringLiteral("my own note"))) + row(9, styled_cell(9, 1, 3));
    write_workbook(path("last_row.xlsx"), {{"Data", sheet_body(rows)}});
    xlsx::EditableWorkbook workbook(path("last_row.xlsx"));
    append_dataframe(
        workbook,
        metadata({"SourceFile"}, {{QStringLiteral("/b.jpg")}, {QStringLiteral("/c.jpg")}}),
        QStringLiteral("append"));
    xlsx::EditableSheet& sheet = workbook.worksheet(0);
    // A5 stays empty although the row counts as used, and rows 8 and 9 are not touched, since
    // neither has a value under a header.
    QCOMPARE(column_texts(sheet, 1, 5, 9), (QStringList{"-", "/b.jpg", "/c.jpg", "-", "-"}));
    QCOMPARE(sheet.style(9, 1), 3);
    QCOMPARE(text_of(sheet.value(8, 4)), QStringLiteral("my own note"));
    QCOMPARE(sheet.last_column_in_row(1), 2);
}

// A column the user filled without a header holds their own notes: a new tag's header above
// it would have a later write-back put them into the photos. Excel's error values are no
// values either, so a review never writes "#N/A" into a title.
void TestAppendFidelity::new_columns_leave_the_users_own_columns_alone() {
    // A formula whose cached result is an error. It has a header above it, so the reader meets it
    // and has to treat it as missing.
    const QByteArray error_cell = R"(<c r="B3" t="e"><f>VLOOKUP(A3,X,2)</f><v>#N/A</v></c>)";
    const QByteArray rows =
        header_row({"SourceFile", "XMP-dc:Title"}) +
        row(2, text_cell(2, 1, QStringLiteral("/a.jpg")) + text_cell(2, 2, QStringLiteral("t")) +
                   text_cell(2, 4, QStringLiteral("call client about invoice 4411"))) +
        row(3, text_cell(3, 1, QStringLiteral("/b.jpg")) + error_cell);
    write_workbook(path("own_columns.xlsx"), {{"Data", sheet_body(rows)}});
    {
        const MetadataTable read = read_data_sheet_dataframe(path("own_columns.xlsx"));
        // Column D has a value but no header, so it does not become a column of the table that is
        // read.
        QCOMPARE(read.column_names(), (QStringList{"SourceFile", "XMP-dc:Title"}));
        // Rows of the table count from 0, so index 1 is the file in sheet row 3, where the error
        // stands.
        QVERIFY(is_missing(read.value(1, u"XMP-dc:Title")));
    }
    xlsx::EditableWorkbook workbook(path("own_columns.xlsx"));
    const SaveResult result = append_dataframe(workbook,
                                               metadata({"SourceFile", "ExifTool:ExifToolVersion"},
                                                        {{QStringLiteral("/c.jpg"), qint64(3)}}),
                                               QStringLiteral("append"));
    QCOMPARE(result.columns_added, QStringList{"ExifTool:ExifToolVersion"});
    xlsx::EditableSheet& sheet = workbook.worksheet(0);
    // The new header goes to E, past the note in D. C is empty and stays so, as the new column is
    // placed behind the last one in use and not in the first gap.
    QCOMPARE(text_of(sheet.value(1, 3)), QStringLiteral("-"));
    QCOMPARE(text_of(sheet.value(1, 4)), QStringLiteral("-"));
    QCOMPARE(text_of(sheet.value(1, 5)), QStringLiteral("ExifTool:ExifToolVersion"));
    QCOMPARE(text_of(sheet.value(2, 4)), QStringLiteral("call client about invoice 4411"));
    // The files fill rows 2 and 3, so the new value is in row 4, under its header in column E.
    QCOMPARE(text_of(sheet.value(4, 5)), QStringLiteral("3"));
}

// Expected values are written as text_of() gives them, so "-" means that the cell has no value.
void TestAppendFidelity::stores_each_kind_of_value_data() {
    QTest::addColumn<CellValue>("value");
    QTest::addColumn<QString>("expected");  // the stored value as text_of gives it
    QTest::addColumn<int>("oversized");

    QTest::newRow("whole number") << CellValue(qint64(1234567890123)) << "1234567890123" << 0;
    QTest::newRow("fraction") << CellValue(0.1) << "0.10000000000000001" << 0;
    // The file format has no way to store NaN or infinity as a number, so the cell stays empty.
    // That does not count as an oversized value.
    QTest::newRow("not a number") << CellValue(std::numeric_limits<double>::quiet_NaN()) << "-"
                                  << 0;
    QTest::newRow("infinity") << CellValue(std::numeric_limits<double>::infinity()) << "-" << 0;
    QTest::newRow("boolean") << CellValue(true) << "TRUE" << 0;
    QTest::newRow("missing") << CellValue(std::monostate{}) << "-" << 0;
    // The test also looks for "<f>" in the sheet, so text starting with "=" cannot pass by being
    // stored as a formula.
    QTest::newRow("formula-like text stays text")
        << CellValue(QStringLiteral("=HYPERLINK(\"x\")")) << "=HYPERLINK(\"x\")" << 0;
    // XML 1.0 does not allow these control characters at all. A carriage return is allowed, but an
    // XML reader turns a bare one into a line feed, so it has to be stored escaped, as ByteWriter
    // does, to come back here.
    QTest::newRow("control characters removed, tab and line breaks kept")
        << CellValue(QStringLiteral("a\x01\x02\tb\r\nc\x1f")) << "a\tb\r\nc" << 0;
    QTest::newRow("longest text a cell holds")
        << CellValue(QString(xlsx::MAX_CELL_TEXT, u'z')) << QString(xlsx::MAX_CELL_TEXT, u'z') << 0;
    // One character more than the limit, 32768, leaves the cell empty and is counted, so a cut-off
    // text cannot pass for the whole one.
    QTest::newRow("longer text is left out, not shortened")
        << CellValue(QString(xlsx::MAX_CELL_TEXT + 1, u'z')) << "-" << 1;
}

// The value is read from the saved and reopened file, so the check covers writing and parsing and
// not just the state in memory.
void TestAppendFidelity::stores_each_kind_of_value() {
    QFETCH(CellValue, value);
    QFETCH(QString, expected);
    QFETCH(int, oversized);
    write_workbook(path("kinds.xlsx"), {{"Data", sheet_body(header_row({"SourceFile", "Value"}))}});
    {
        xlsx::EditableWorkbook workbook(path("kinds.xlsx"));
        const SaveResult result = append_dataframe(
            workbook, metadata({"SourceFile", "Value"}, {{QStringLiteral("/a.jpg"), value}}),
            QStringLiteral("append"));
        QCOMPARE(result.oversized_values_skipped, qsizetype(oversized));
        workbook.save(path("kinds_out.xlsx"));
    }
    // The input has no formulas, so any "<f>" here would come from the append.
    QVERIFY(!xlsx::Package(path("kinds_out.xlsx"))
                 .read(QStringLiteral("xl/worksheets/sheet1.xml"))
                 .contains("<f>"));
    xlsx::EditableWorkbook reopened(path("kinds_out.xlsx"));
    QCOMPARE(text_of(reopened.worksheet(0).value(2, 2)), expected);
}

// A range grows to the right when it covers every header and the new one stands next to it. It
// grows down to the last new row when it starts in row 1; a range that starts lower is not the
// list's own and is left alone.
void TestAppendFidelity::stretches_tables_and_the_filter_data() {
    QTest::addColumn<QByteArray>("table_ref");   // empty: no table
    QTest::addColumn<QByteArray>("filter_ref");  // empty: no sheet filter
    QTest::addColumn<QByteArray>("expected_ref");

    // Headers A..F, values to row 20; the table gains header G and rows 21 and 22.
    QTest::newRow("table over every header grows right and down")
        << QByteArray("A1:F20") << QByteArray() << QByteArray("A1:G22");
    // The new header is in G, not next to D, so widening the table would pull the user's E and F
    // into it.
    QTest::newRow("table over some headers only grows down")
        << QByteArray("A1:D20") << QByteArray() << QByteArray("A1:D22");
    QTest::newRow("table below row 1 stays")
        << QByteArray("A3:F20") << QByteArray() << QByteArray("A3:F20");
    QTest::newRow("filter over every header grows right and down")
        << QByteArray() << QByteArray("A1:F20") << QByteArray("A1:G22");
    // The filter ends at row 7, well above the last value, and is still taken down to row 22 so
    // that the new rows are filtered too.
    QTest::newRow("filter over some headers only grows down")
        << QByteArray() << QByteArray("A1:D7") << QByteArray("A1:D22");
    QTest::newRow("filter below row 1 stays")
        << QByteArray() << QByteArray("B2:F20") << QByteArray("B2:F20");
}

// Exactly one of the two ranges is set in each data row, and it decides whether the sheet gets a
// table or a filter of its own and which of them is checked.
void TestAppendFidelity::stretches_tables_and_the_filter() {
    QFETCH(QByteArray, table_ref);
    QFETCH(QByteArray, filter_ref);
    QFETCH(QByteArray, expected_ref);

    std::vector<TableSpec> tables;
    QByteArray after;
    if (!table_ref.isEmpty()) {
        // A table must have as many column names as its range has columns: four for a range ending
        // in D and six for those ending in F.
        const int columns = table_ref.contains(":D") ? 4 : 6;
        QByteArrayList names;
        for (int c = 0; c < columns; ++c) {
            names.append(SIX_HEADERS[c].toUtf8());
        }
        tables.push_back({table_ref, names});
        after = table_parts(1);
    } else {
        // A sheet filter is an element of the sheet itself, so it goes straight behind the rows
        // and needs no part of its own.
        after = R"(<autoFilter ref=")" + filter_ref + R"("/>)";
    }
    write_workbook(path("stretch.xlsx"), {{"Data", sheet_body(twenty_rows(), after)}}, tables);

    xlsx::EditableWorkbook workbook(path("stretch.xlsx"));
    append_dataframe(
        workbook,
        metadata({"SourceFile", "G"}, {{QStringLiteral("/x.jpg"), QStringLiteral("g1")},
                                       {QStringLiteral("/y.jpg"), QStringLiteral("g2")}}),
        QStringLiteral("append"));
    xlsx::EditableSheet& sheet = workbook.worksheet(0);
    if (!table_ref.isEmpty()) {
        const xlsx::TableInfo table = sheet.tables()[0];
        QCOMPARE(xlsx::cell_reference(table.first_row, table.first_column) + u':' +
                     xlsx::cell_reference(table.last_row, table.last_column),
                 QString::fromLatin1(expected_ref));
        // The names have to grow together with the range: A1:G22 needs seven.
        QCOMPARE(table.column_names.size(), table.last_column - table.first_column + 1);
    } else {
        const auto range = sheet.auto_filter();
        QVERIFY(range.has_value());
        // The range is given as first row, first column, last row, last column.
        QCOMPARE(xlsx::cell_reference((*range)[0], (*range)[1]) + u':' +
                     xlsx::cell_reference((*range)[2], (*range)[3]),
                 QString::fromLatin1(expected_ref));
    }
}

// Repeats the growth of a table and of a filter with two new columns, and has outside readers
// judge the saved files. The first workbook also has a second, filtered sheet, and the second one
// a sheet name with an apostrophe and a space.
void TestAppendFidelity::stretched_table_and_filter_pass_the_readers() {
    // A table over every header, next to a filtered sheet that the merge leaves alone.
    write_workbook(
        path("table.xlsx"),
        {{"Data", sheet_body(twenty_rows(), table_parts(1))},
         {"Other list", sheet_body(header_row({"X"}), R"(<autoFilter ref="A1:A1"/>)")}},
        {{"A1:F20", {"SourceFile", "B", "C", "D", "E", "F"}}},
        R"(<definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">)"
        R"('Other list'!$A$1:$A$1</definedName></definedNames>)");
    // A filter over every header on a sheet whose name needs quotes, without its defined name.
    write_workbook(path("filter.xlsx"),
                   {{"Bob's list", sheet_body(twenty_rows(), R"(<autoFilter ref="A1:F20"/>)")}});
    // Two new headers, G and H, with one value missing in G. Twenty rows and two new ones give the
    // range A1:H22 expected below.
    const MetadataTable data = metadata({"SourceFile", "G", "H"},
                                        {{QStringLiteral("/x.jpg"), QStringLiteral("g"), qint64(1)},
                                         {QStringLiteral("/y.jpg"), std::monostate{}, qint64(2)}});
    for (const QString& name : {QStringLiteral("table"), QStringLiteral("filter")}) {
        xlsx::EditableWorkbook workbook(path(name + QStringLiteral(".xlsx")));
        append_dataframe(workbook, data, QStringLiteral("append"));
        workbook.save(path(name + QStringLiteral("_out.xlsx")));
        QCOMPARE(test::validate_ooxml(path(name + QStringLiteral("_out.xlsx"))), QString());
    }

    QJsonObject dump = test::openpyxl_dump(path("table_out.xlsx"));
    QVERIFY2(!dump.contains(u"error"), qPrintable(dump.value(u"error").toString()));
    const QJsonObject table =
        test::dumped_sheet(dump, QStringLiteral("Data"))[u"tables"].toArray()[0].toObject();
    QCOMPARE(table[u"ref"].toString(), QStringLiteral("A1:H22"));
    // This table has no totals row, so its filter covers the same range as the table.
    QCOMPARE(table[u"auto_filter"].toString(), QStringLiteral("A1:H22"));
    QCOMPARE(table[u"columns"].toArray().size(), 8);
    // The other sheet's filter keeps its range, which shows that the growth is limited to the data
    // sheet.
    QCOMPARE(test::dumped_sheet(dump, QStringLiteral("Other list"))[u"auto_filter"].toString(),
             QStringLiteral("A1:A1"));
    const QJsonObject cells = test::dumped_sheet(dump, QStringLiteral("Data"))[u"cells"].toObject();
    QCOMPARE(cells[u"H1"].toObject()[u"value"].toString(), QStringLiteral("H"));
    QCOMPARE(cells[u"H22"].toObject()[u"value"].toDouble(), 2.0);

    dump = test::openpyxl_dump(path("filter_out.xlsx"));
    QVERIFY2(!dump.contains(u"error"), qPrintable(dump.value(u"error").toString()));
    QCOMPARE(test::dumped_sheet(dump, QStringLiteral("Bob's list"))[u"auto_filter"].toString(),
             QStringLiteral("A1:H22"));
    // The input had no defined name, so this one was added by the append. Excel keeps a hidden
    // _xlnm._FilterDatabase name for a filtered sheet, and its range has to match the filter.
    const QJsonArray names = dump.value(u"defined_names").toArray();
    QCOMPARE(names.size(), 1);
    QCOMPARE(names[0][u"name"].toString(), QStringLiteral("_xlnm._FilterDatabase"));
    // Inside a quoted sheet name an apostrophe is doubled, so "Bob's list" becomes 'Bob''s list'.
    QCOMPARE(names[0][u"value"].toString(), QStringLiteral("'Bob''s list'!$A$1:$H$22"));
    // The local sheet id is the sheet's position counted from 0, which ties the name to the first
    // sheet.
    QCOMPARE(names[0][u"local_sheet_id"].toInt(), 0);
    QCOMPARE(names[0][u"hidden"].toBool(), true);
}

// The three rows differ in whether the new files reach row 21 and whether the totals row can move
// out of their way. The table gets the new column G in all of them.
void TestAppendFidelity::totals_row_stays_below_the_rows_data() {
    QTest::addColumn<int>("last_listed");  // files in rows 2 to this one
    QTest::addColumn<bool>("note_below");  // a note in A24, below the totals row
    QTest::addColumn<int>("first_new_row");
    QTest::addColumn<int>("totals_at");  // where the totals row is afterwards
    QTest::addColumn<QString>("table_ref");

    // A table A1:F21 whose totals row is row 21; two new files and the new header G.
    QTest::newRow("new rows reach the totals row, which moves below them")
        << 20 << false << 21 << 23 << QStringLiteral("A1:G23");
    // Rows 18 to 20 of the table are empty. The two files take 18 and 19, so the totals row need
    // not move and the table keeps its height.
    QTest::newRow("empty table rows above the totals row take the new rows")
        << 17 << false << 18 << 21 << QStringLiteral("A1:G21");
    // The note in A24 stands in a column with a header, so it is the last value and the files go
    // to rows 25 and 26. The table grows to the right but not down.
    QTest::newRow("with a note below it the totals row stays, the rows go below the note")
        << 20 << true << 25 << 21 << QStringLiteral("A1:G21");
}

// Builds the table with its totals row in row 21, appends two files and checks the reopened file:
// where the files went, whether the totals row arrived complete, and the range of the table.
void TestAppendFidelity::totals_row_stays_below_the_rows() {
    QFETCH(int, last_listed);
    QFETCH(bool, note_below);
    QFETCH(int, first_new_row);
    QFETCH(int, totals_at);
    QFETCH(QString, table_ref);

    QByteArray rows = header_row(SIX_HEADERS);
    for (int r = 2; r <= last_listed; ++r) {
        rows +=
            row(r, text_cell(r, 1, QStringLiteral("/list/%1.jpg").arg(r)) + number_cell(r, 2, r));
    }
    // The totals row has a format on the row as well as on its cells, and a formula with a cached
    // result. All of that has to move with it, so a plain text row would not be enough for this
    // test.
    rows += R"(<row r="21" s="1" customFormat="1">)" +
            text_cell(21, 1, QStringLiteral("Total"), 1) +
            R"(<c r="B21" s="1"><f>SUBTOTAL(103,Table1[)" + SIX_HEADERS[1].toUtf8() +
            R"(])</f><v>19</v></c></row>)";
    if (note_below) {
        rows += row(24, text_cell(24, 1, QStringLiteral("checked in March")));
    }
    QByteArrayList names;
    for (const QString& header : SIX_HEADERS) {
        names.append(header.toUtf8());
    }
    const QString input = path(QStringLiteral("totals.xlsx"));
    // The third field marks the last row of the range as a totals row.
    write_workbook(input, {{"Data", sheet_body(rows, table_parts(1))}}, {{"A1:F21", names, true}});

    const QString output = path(QStringLiteral("totals_out.xlsx"));
    {
        xlsx::EditableWorkbook workbook(input);
        const SaveResult result = append_dataframe(
            workbook,
            metadata({"SourceFile", "G"}, {{QStringLiteral("/x.jpg"), QStringLiteral("g1")},
                                           {QStringLiteral("/y.jpg"), QStringLiteral("g2")}}),
            QStringLiteral("append"));
        QCOMPARE(result.rows_written, 2);
        workbook.save(output);
    }

    xlsx::EditableWorkbook saved(output);
    xlsx::EditableSheet& sheet = saved.worksheet(0);
    QCOMPARE(sheet.value(first_new_row, 1).text, QStringLiteral("/x.jpg"));
    QCOMPARE(sheet.value(first_new_row + 1, 1).text, QStringLiteral("/y.jpg"));
    QCOMPARE(sheet.value(first_new_row + 1, 7).text, QStringLiteral("g2"));
    // The totals row moved whole: label, formula with its cached count, and its formats.
    QCOMPARE(sheet.value(totals_at, 1).text, QStringLiteral("Total"));
    // The cached count is still 19 because the row is moved as stored; the formula is not
    // calculated again.
    QCOMPARE(sheet.value(totals_at, 2).number, 19.0);
    QCOMPARE(sheet.style(totals_at, 2), 1);
    // After a move, row 21 belongs to the first new file. It reaches to column G, and B21 is
    // empty, so no remains of the old totals formula are left there.
    if (totals_at != 21) {
        QCOMPARE(sheet.last_column_in_row(21), 7);
        QVERIFY(sheet.value(21, 2).is_empty());
    }
    const xlsx::TableInfo table = sheet.tables().at(0);
    QCOMPARE(xlsx::cell_reference(table.first_row, table.first_column) + u':' +
                 xlsx::cell_reference(table.last_row, table.last_column),
             table_ref);
    const QByteArray sheet_xml =
        xlsx::Package(output).read(QStringLiteral("xl/worksheets/sheet1.xml"));
    // value() gives the cached result of a formula, so the formula itself has to be looked up in
    // the XML, under its new cell reference and with its format.
    QVERIFY(sheet_xml.contains(R"(<c r="B)" + QByteArray::number(totals_at) +
                               R"(" s="1"><f>SUBTOTAL(103,Table1[)"));

    // The outside readers check the one case where the totals row moves, as that changes the most
    // in the file.
    if (QByteArray(QTest::currentDataTag()).startsWith("new rows reach")) {
        QCOMPARE(test::validate_ooxml(output), QString());
        const QJsonObject dump = test::openpyxl_dump(output);
        QVERIFY2(!dump.contains(u"error"), qPrintable(dump.value(u"error").toString()));
        const QJsonObject dumped =
            test::dumped_sheet(dump, QStringLiteral("Data"))[u"tables"].toArray()[0].toObject();
        QCOMPARE(dumped[u"ref"].toString(), QStringLiteral("A1:G23"));
        // The table's own filter leaves the totals row out.
        QCOMPARE(dumped[u"auto_filter"].toString(), QStringLiteral("A1:G22"));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAppendFidelity)
#include "test_append_fidelity.moc"
