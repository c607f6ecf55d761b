// The hostile workbooks, written with our package writer and a tightly deflated sheet.
#include "support/hostile_workbooks.h"

#include "support/xlsx_parts.h"
#include "xlsx/package.h"

#include <zlib.h>

namespace kestrune::test {

namespace {

// The two namespaces of docProps/app.xml: this one is the default namespace in app_properties, the
// next is bound to the vt prefix.
const QByteArray APP_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
const QByteArray VT_NS = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";

// Deflated as tightly as deflate goes, as a crafted file is: our writer's fastest level
// would make the file several times larger than an attacker's.
xlsx::DeflatedText deflated_tightly(const QByteArray& text) {
    z_stream stream{};
    // The negative window size asks for raw deflate data without zlib's header and checksum, the
    // form a ZIP entry holds. The 9 is zlib's highest memory level.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for these settings, so it is asked after
    // deflateInit2. With that much room, one deflate call with Z_FINISH writes the whole stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(text.size()))), Qt::Uninitialized);
    // zlib declares its input pointer without const but does not write through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    xlsx::DeflatedText deflated;
    deflated.pieces.push_back(out);
    // Size and checksum describe the text before compression, as a ZIP entry records them. Both
    // casts to uInt need a text under 4 GB; the largest row here is padded with 128 MB.
    deflated.size = text.size();
    deflated.crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(text.constData()), uInt(text.size())));
    return deflated;
}

// Both rows keep their texts inline, so a workbook made of them needs no shared strings part.
const QByteArray HEADER_ROW = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>SourceFile</t></is></c>)"
                              R"(<c r="B1" t="inlineStr"><is><t>XMP:Title</t></is></c></row>)";
const QByteArray DATA_ROW = R"(<row r="2"><c r="A2" t="inlineStr"><is><t>/p/old.jpg</t></is></c>)"
                            R"(<c r="B2" t="inlineStr"><is><t>Old</t></is></c></row>)";

// docProps/app.xml listing the one sheet, with the heading counts given.
QByteArray app_properties(const QByteArrayList& headings, const QByteArray& titles_size) {
    QByteArray pairs;
    // Steps by pairs; a last name without a count would be left out of the pairs but still be
    // counted in the vector's size.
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

// The blanks stand between the two cells, not in a cell's text, so the row holds the same values
// as DATA_ROW. For 32 that is 33,554,432 blanks, which deflate to a small fraction of that.
QByteArray padded_row(qsizetype megabytes) {
    return R"(<row r="2"><c r="A2" t="inlineStr"><is><t>/p/old.jpg</t></is></c>)" +
           QByteArray(megabytes * 1024 * 1024, ' ') +
           R"(<c r="B2" t="inlineStr"><is><t>Old</t></is></c></row>)";
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new case. The empty string is for values outside the enum.
const char* hostile_case_name(HostileCase which) {
    switch (which) {
    case HostileCase::plain:
        return "an ordinary workbook";
    case HostileCase::count_past_titles:
        return "app.xml: heading count past the titles";
    case HostileCase::negative_count:
        return "app.xml: negative count";
    case HostileCase::counts_near_limit:
        return "app.xml: counts near the integer limit";
    case HostileCase::deep_inline_string:
        return "100,000 levels nested inside an inline string";
    case HostileCase::row_padded_32_mb:
        return "a row padded with 32 MB of white space";
    case HostileCase::row_padded_128_mb:
        return "a row padded with 128 MB of white space";
    case HostileCase::row_padded_100_mb_in_larger_file:
        return "a row padded with 100 MB of white space in a larger file";
    case HostileCase::long_column_reference:
        return "a column reference of sixteen letters";
    case HostileCase::ids_at_their_limits:
        return "sheet and relationship ids at the limits of their types";
    case HostileCase::five_million_shared_strings:
        return "5,000,000 shared strings";
    }
    return "";
}

void HostileWorkbook::save(const QString& path) const {
    xlsx::PackageWriter writer(path);
    QByteArray types =
        content_types_head() +
        R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
    // An optional part needs three entries that belong together: a content type, a relationship
    // and the part itself. Both lists can use rId2, because relationship ids count only within
    // their own .rels file.
    QByteArray root = relationship("rId1", "officeDocument", "xl/workbook.xml");
    QByteArray book = relationship(sheet_relationship, "worksheet", "worksheets/sheet1.xml");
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
    // sheet_relationship appears here and in the relationship built above; the two must be equal
    // for the sheet to be found.
    writer.add(QStringLiteral("xl/workbook.xml"),
               DECLARATION + R"(<workbook xmlns=")" + MAIN_NS + R"(" xmlns:r=")" + REL_NS +
                   R"("><sheets><sheet name=")" + sheet_name + R"(" sheetId=")" + sheet_id +
                   R"(" r:id=")" + sheet_relationship + R"("/></sheets></workbook>)");
    writer.add(QStringLiteral("xl/_rels/workbook.xml.rels"), relationships(book));
    writer.add_deflated(QStringLiteral("xl/worksheets/sheet1.xml"),
                        deflated_tightly(DECLARATION + R"(<worksheet xmlns=")" + MAIN_NS +
                                         R"("><sheetData>)" + rows + "</sheetData></worksheet>"));
    if (!shared_strings.isEmpty()) {
        writer.add(QStringLiteral("xl/sharedStrings.xml"),
                   DECLARATION + R"(<sst xmlns=")" + MAIN_NS + R"(">)" + shared_strings + "</sst>");
    }
    if (!app.isEmpty()) {
        writer.add(QStringLiteral("docProps/app.xml"), app);
    }
    // No relationship leads to this part. It only adds to the size of the file.
    if (!noise.isEmpty()) {
        writer.add(QStringLiteral("customXml/noise.bin"), noise);
    }
    writer.finish();
}

// The braced results fill the workbook's fields in order: rows, shared strings, app.xml, noise.
// Fields left out are empty or keep their defaults.
HostileWorkbook hostile_workbook(HostileCase which) {
    const QByteArray rows = HEADER_ROW + DATA_ROW;
    switch (which) {
    case HostileCase::plain:
        return {rows};
    case HostileCase::count_past_titles:
        // Claims five worksheets while the title list declares and holds one.
        return {rows, {}, app_properties({"Worksheets", "5"}, "1")};
    case HostileCase::negative_count:
        // The counts add up to 2 - 1 = 1, which equals the declared number of titles. Comparing
        // the sum alone does not reveal the negative count.
        return {rows, {}, app_properties({"Worksheets", "2", "Named Ranges", "-1"}, "1")};
    case HostileCase::counts_near_limit:
        return {rows,
                {},
                app_properties({"Worksheets", "2147483647", "Named Ranges", "2147483647"}, "1")};
    case HostileCase::deep_inline_string: {
        QByteArray deep = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>SourceFile</t></is></c>)"
                          R"(<c r="B1" t="inlineStr"><is><t>XMP:Title</t><r>)";
        // All 100,000 elements are opened before the first is closed, so the XML is well formed
        // but nested that deep. This takes only 700,000 bytes before compression.
        deep += QByteArray("<x>").repeated(100000) + QByteArray("</x>").repeated(100000);
        return {deep + "</r></is></c></row>" + DATA_ROW, {}, {}};
    }
    case HostileCase::row_padded_32_mb:
        return {HEADER_ROW + padded_row(32), {}, {}};
    case HostileCase::row_padded_128_mb:
        return {HEADER_ROW + padded_row(128), {}, {}};
    case HostileCase::row_padded_100_mb_in_larger_file: {
        QByteArray noise(512 * 1024, Qt::Uninitialized);
        // A fixed seed gives the same bytes on every run. The unsigned arithmetic wraps at 32 bits
        // by definition, and the top byte is taken because the low bits of such a generator repeat
        // after short cycles.
        quint32 state = 12345;
        for (char& byte : noise) {
            state = state * 1103515245U + 12345U;
            byte = char(state >> 24);
        }
        // The noise hardly compresses, so it adds about 512 KB to the file and lowers the ratio
        // between unpacked and packed size.
        return {HEADER_ROW + padded_row(100), {}, {}, noise};
    }
    case HostileCase::long_column_reference:
        return {HEADER_ROW +
                R"(<row r="2"><c r="A2" t="inlineStr"><is><t>/p/old.jpg</t></is></c>)"
                R"(<c r="ZZZZZZZZZZZZZZZZ2" t="inlineStr"><is><t>Old</t></is></c></row>)"};
    case HostileCase::ids_at_their_limits: {
        HostileWorkbook workbook{rows};
        workbook.sheet_id = "65534";
        // The digits after rId are the largest signed 64-bit value, so adding one to find the next
        // free id would overflow.
        workbook.sheet_relationship = "rId9223372036854775807";
        return workbook;
    }
    case HostileCase::five_million_shared_strings: {
        constexpr int COUNT = 5000000;
        // Two texts, COUNT - 2 empty entries and "Old" make COUNT + 1 entries, numbered from 0.
        // "Old" thus has index 5,000,000, the number written into B2, and a reader has to get to
        // the very last entry to resolve it.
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

}  // namespace kestrune::test
