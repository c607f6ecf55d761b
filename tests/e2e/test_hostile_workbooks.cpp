// Crafted workbooks that once crashed, stalled or swelled the reader: each is read and appended
// to, and gives a correct result or a typed refusal that leaves the file as it was.
#include "support/xlsx_oracles.h"
#include "support/xlsx_parts.h"
#include "workbook/excel_workbook.h"
#include "workbook/refusal_text.h"
#include "xlsx/package.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

using namespace kestrune;
using namespace kestrune::test;
using kestrune::xlsx::WorkbookLimitError;

namespace {

const QByteArray APP_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
const QByteArray VT_NS = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";

// Deflated as tightly as deflate goes, as a crafted file is: our writer's fastest level
// would make the file several times larger than an attacker's.
xlsx::DeflatedText deflated_tightly(const QByteArray& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(text.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    xlsx::DeflatedText deflated;
    deflated.pieces.push_back(out);
    deflated.size = text.size();
    deflated.crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(text.constData()), uInt(text.size())));
    return deflated;
}

// One small workbook: a data sheet named "Data" with `rows`, optionally shared strings and a
// docProps/app.xml.
struct Hostile {
    QByteArray rows;
    QByteArray shared_strings = {};  // the inside of <sst>, or empty for none
    QByteArray app = {};             // the whole part, or empty for none
    QByteArray noise = {};           // an incompressible part making the file this much larger

    void save(const QString& path) const {
        xlsx::PackageWriter writer(path);
        QByteArray types =
            DECLARATION +
            R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
            R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
            R"(<Default Extension="xml" ContentType="application/xml"/>)"
            R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
            R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
        QByteArray root = relationship("rId1", "officeDocument", "xl/workbook.xml");
        QByteArray book = relationship("rId1", "worksheet", "worksheets/sheet1.xml");
        if (!shared_strings.isEmpty()) {
            types +=
                R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)";
            book += relationship("rId2", "sharedStrings", "sharedStrings.xml");
        }
        if (!app.isEmpty()) {
            types +=
                R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)";
            root += relationship("rId2", "extended-properties", "docProps/app.xml");
        }
        writer.add(QStringLiteral("[Content_Types].xml"), types + "</Types>");
        writer.add(QStringLiteral("_rels/.rels"), relationships(root));
        writer.add(
            QStringLiteral("xl/workbook.xml"),
            DECLARATION + R"(<workbook xmlns=")" + MAIN_NS + R"(" xmlns:r=")" + REL_NS +
                R"("><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)");
        writer.add(QStringLiteral("xl/_rels/workbook.xml.rels"), relationships(book));
        writer.add_deflated(QStringLiteral("xl/worksheets/sheet1.xml"),
                            deflated_tightly(DECLARATION + R"(<worksheet xmlns=")" + MAIN_NS +
                                             R"("><sheetData>)" + rows +
                                             "</sheetData></worksheet>"));
        if (!shared_strings.isEmpty()) {
            writer.add(QStringLiteral("xl/sharedStrings.xml"), DECLARATION + R"(<sst xmlns=")" +
                                                                   MAIN_NS + R"(">)" +
                                                                   shared_strings + "</sst>");
        }
        if (!app.isEmpty()) {
            writer.add(QStringLiteral("docProps/app.xml"), app);
        }
        if (!noise.isEmpty()) {
            writer.add(QStringLiteral("customXml/noise.bin"), noise);
        }
        writer.finish();
    }
};

const QByteArray HEADER_ROW = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>SourceFile</t></is></c>)"
                              R"(<c r="B1" t="inlineStr"><is><t>XMP:Title</t></is></c></row>)";
const QByteArray DATA_ROW = R"(<row r="2"><c r="A2" t="inlineStr"><is><t>/p/old.jpg</t></is></c>)"
                            R"(<c r="B2" t="inlineStr"><is><t>Old</t></is></c></row>)";

// docProps/app.xml listing the one sheet, with the heading counts given.
QByteArray app_properties(const QByteArrayList& headings, const QByteArray& titles_size) {
    QByteArray pairs;
    for (qsizetype i = 0; i + 1 < headings.size(); i += 2) {
        pairs += "<vt:variant><vt:lpstr>" + headings[i] + "</vt:lpstr></vt:variant>" +
                 "<vt:variant><vt:i4>" + headings[i + 1] + "</vt:i4></vt:variant>";
    }
    return DECLARATION + R"(<Properties xmlns=")" + APP_NS + R"(" xmlns:vt=")" + VT_NS +
           R"("><HeadingPairs><vt:vector size=")" + QByteArray::number(headings.size()) +
           R"(" baseType="variant">)" + pairs +
           R"(</vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=")" + titles_size +
           R"(" baseType="lpstr"><vt:lpstr>Data</vt:lpstr></vt:vector></TitlesOfParts></Properties>)";
}

QByteArray padded_row(qsizetype megabytes) {
    return R"(<row r="2"><c r="A2" t="inlineStr"><is><t>/p/old.jpg</t></is></c>)" +
           QByteArray(megabytes * 1024 * 1024, ' ') +
           R"(<c r="B2" t="inlineStr"><is><t>Old</t></is></c></row>)";
}

QByteArray bytes_of(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

MetadataTable new_rows() {
    MetadataTable table;
    table.add_column("SourceFile", MetadataColumn::texts({"/p/new.jpg"}));
    table.add_column("XMP:Title", MetadataColumn::texts({"New"}));
    return table;
}

enum class Fixture {
    count_past_titles,
    negative_count,
    counts_near_limit,
    deep_inline_string,
    row_padded_32_mb,
    row_padded_128_mb,
    row_padded_100_mb_in_larger_file,
    five_million_shared_strings,
};

Hostile make(Fixture fixture) {
    const QByteArray rows = HEADER_ROW + DATA_ROW;
    switch (fixture) {
    case Fixture::count_past_titles:
        return {rows, {}, app_properties({"Worksheets", "5"}, "1")};
    case Fixture::negative_count:
        return {rows, {}, app_properties({"Worksheets", "2", "Named Ranges", "-1"}, "1")};
    case Fixture::counts_near_limit:
        return {rows,
                {},
                app_properties({"Worksheets", "2147483647", "Named Ranges", "2147483647"}, "1")};
    case Fixture::deep_inline_string: {
        QByteArray deep = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>SourceFile</t></is></c>)"
                          R"(<c r="B1" t="inlineStr"><is><t>XMP:Title</t><r>)";
        deep += QByteArray("<x>").repeated(100000) + QByteArray("</x>").repeated(100000);
        return {deep + "</r></is></c></row>" + DATA_ROW, {}, {}};
    }
    case Fixture::row_padded_32_mb:
        return {HEADER_ROW + padded_row(32), {}, {}};
    case Fixture::row_padded_128_mb:
        return {HEADER_ROW + padded_row(128), {}, {}};
    case Fixture::row_padded_100_mb_in_larger_file: {
        QByteArray noise(512 * 1024, Qt::Uninitialized);
        quint32 state = 12345;
        for (char& byte : noise) {
            state = state * 1103515245U + 12345U;
            byte = char(state >> 24);
        }
        return {HEADER_ROW + padded_row(100), {}, {}, noise};
    }
    case Fixture::five_million_shared_strings: {
        constexpr int COUNT = 5000000;
        const QByteArray strings = "<si><t>SourceFile</t></si><si><t>/p/old.jpg</t></si>" +
                                   QByteArray("<si><t/></si>").repeated(COUNT - 2) +
                                   "<si><t>Old</t></si>";
        return {QByteArray(R"(<row r="1"><c r="A1" t="s"><v>0</v></c>)"
                           R"(<c r="B1" t="inlineStr"><is><t>XMP:Title</t></is></c></row>)"
                           R"(<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" t="s"><v>)") +
                    QByteArray::number(COUNT) + "</v></c></row>",
                strings,
                {}};
    }
    }
    return {};
}

}  // namespace

class TestHostileWorkbooks : public QObject {
    Q_OBJECT

private slots:
    void read_and_append_data();
    void read_and_append();
};

void TestHostileWorkbooks::read_and_append_data() {
    QTest::addColumn<int>("fixture");
    // The limit each refuses at, or none for a workbook that is read and appended to.
    QTest::addColumn<int>("read_refusal");
    QTest::addColumn<int>("append_refusal");

    const int none = -1;
    const int part_size = int(WorkbookLimitError::Limit::part_size);
    const int row_size = int(WorkbookLimitError::Limit::row_size);
    // Inconsistent counts leave app.xml as it is; the sheets are appended all the same.
    QTest::newRow("app.xml: heading count past the titles")
        << int(Fixture::count_past_titles) << none << none;
    QTest::newRow("app.xml: negative count") << int(Fixture::negative_count) << none << none;
    QTest::newRow("app.xml: counts near the integer limit")
        << int(Fixture::counts_near_limit) << none << none;
    QTest::newRow("100,000 levels nested inside an inline string")
        << int(Fixture::deep_inline_string) << none << none;
    QTest::newRow("a row padded with 32 MB of white space")
        << int(Fixture::row_padded_32_mb) << none << none;
    QTest::newRow("a row padded with 128 MB of white space")
        << int(Fixture::row_padded_128_mb) << part_size << part_size;
    // A file large enough for the part, but no real row is that long for streaming; editing
    // holds the whole part anyway and appends.
    QTest::newRow("a row padded with 100 MB of white space in a larger file")
        << int(Fixture::row_padded_100_mb_in_larger_file) << row_size << none;
    QTest::newRow("5,000,000 shared strings")
        << int(Fixture::five_million_shared_strings) << none << none;
}

void TestHostileWorkbooks::read_and_append() {
    QFETCH(int, fixture);
    QFETCH(int, read_refusal);
    QFETCH(int, append_refusal);

    QTemporaryDir dir;
    const QString path = dir.filePath("hostile.xlsx");
    const QByteArray app = [&] {
        const Hostile hostile = make(Fixture(fixture));
        hostile.save(path);
        return hostile.app;
    }();
    const QByteArray before = bytes_of(path);

    if (read_refusal >= 0) {
        try {
            read_data_sheet_dataframe(path);
            QFAIL("read without a refusal");
        } catch (const WorkbookLimitError& error) {
            QCOMPARE(int(error.limit()), read_refusal);
            QCOMPARE(error.path(), path);
            // The user reads of their own workbook, not of the copy a run reads.
            const QString text = workbook_failure_text(error, "/home/me/list.xlsx");
            QVERIFY2(text.contains(QDir::toNativeSeparators("/home/me/list.xlsx")) &&
                         text.contains("xl/worksheets/sheet1.xml") && !text.contains(path),
                     qPrintable(text));
        }
    } else {
        const MetadataTable table = read_data_sheet_dataframe(path);
        QCOMPARE(table.column_names(), QStringList({"SourceFile", "XMP:Title"}));
        QCOMPARE(table.row_count(), 1);
        QCOMPARE(table.value(0, u"SourceFile"), CellValue(QString("/p/old.jpg")));
        QCOMPARE(table.value(0, u"XMP:Title"), CellValue(QString("Old")));
    }

    if (append_refusal >= 0) {
        try {
            export_existing_workbook(path, path, new_rows(), "append", ExtractionPreferences{},
                                     "1.2.3");
            QFAIL("appended without a refusal");
        } catch (const WorkbookLimitError& error) {
            QCOMPARE(int(error.limit()), append_refusal);
        }
        QVERIFY(bytes_of(path) == before);
        return;
    }
    const SaveResult result = export_existing_workbook(path, path, new_rows(), "append",
                                                       ExtractionPreferences{}, "1.2.3");
    QCOMPARE(result.rows_written, 1);
    if (read_refusal >= 0) {
        return;  // the padded row is still there
    }
    const MetadataTable appended = read_data_sheet_dataframe(path);
    QCOMPARE(appended.row_count(), 2);
    QCOMPARE(appended.value(1, u"SourceFile"), CellValue(QString("/p/new.jpg")));
    if (!app.isEmpty()) {
        // Counts that do not add up are no layout to update: the part stays as it was.
        QCOMPARE(xlsx::Package(path).read("docProps/app.xml"), app);
        const QJsonObject dump = openpyxl_dump(path);
        QVERIFY2(!dump.contains("error"), qPrintable(dump.value("error").toString()));
    }
}

QTEST_GUILESS_MAIN(TestHostileWorkbooks)
#include "test_hostile_workbooks.moc"
