// Small .xlsx packages written from handwritten parts.
#include "support/workbook_fixture.h"

#include "support/xlsx_parts.h"
#include "xlsx/package.h"
#include "xlsx/sheet_cells.h"

namespace kestrune::test {

namespace {

// Builds .xlsx packages by joining XML text and passing each part to a PackageWriter.
// WorkbookFixture::save first turns its tables into extra parts and sheet relationships, on copies
// so that the fixture stays unchanged, then gathers content types and relationships, and then
// writes the parts. Sheet names, column names and bodies go in as they are, so they must already
// be valid, escaped XML. A first sheet with tables also needs the element from table_parts in its
// body. write_package and with_part work on a plain list of named parts instead, with nothing
// added.
const QByteArray TABLE_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";

QByteArray table_xml(int number, const WorkbookFixture::Table& table) {
    const QByteArray id = QByteArray::number(number);
    // The table's own filter leaves out its totals row.
    QByteArray filter_ref = table.ref;
    int last_row = 0;
    int last_column = 0;
    // For "A1:C5" this is "C5". A reference without a colon gives the whole text, because indexOf
    // then returns -1.
    const QByteArray last_cell = table.ref.mid(table.ref.indexOf(':') + 1);
    if (table.totals_row &&
        xlsx::parse_cell_reference(QString::fromLatin1(last_cell), last_row, last_column)) {
        // With a totals row, "A1:C5" becomes "A1:C4" for the filter, while the table's own ref
        // keeps all five rows. If the last cell cannot be parsed, the filter keeps the full range.
        filter_ref.replace(last_cell, xlsx::cell_reference(last_row - 1, last_column).toLatin1());
    }
    // The totals fragments begin with the quote that closes the ref attribute, so both choices
    // must keep it.
    QByteArray xml = DECLARATION + R"(<table xmlns=")" + MAIN_NS + R"(" id=")" + id +
                     R"(" name="Table)" + id + R"(" displayName="Table)" + id + R"(" ref=")" +
                     table.ref +
                     (table.totals_row ? R"(" totalsRowCount="1")" : R"(" totalsRowShown="0")") +
                     R"(><autoFilter ref=")" + filter_ref + R"("/><tableColumns count=")" +
                     QByteArray::number(table.columns.size()) + R"(">)";
    for (qsizetype c = 0; c < table.columns.size(); ++c) {
        // The first column of a totals row holds the label, the second a count, and later ones
        // nothing.
        const QByteArray totals = !table.totals_row ? QByteArray()
                                  : c == 0          ? R"( totalsRowLabel="Total")"
                                  : c == 1          ? R"( totalsRowFunction="count")"
                                                    : QByteArray();
        xml += R"(<tableColumn id=")" + QByteArray::number(c + 1) + R"(" name=")" +
               table.columns[c] + "\"" + totals + "/>";
    }
    return xml +
           R"(</tableColumns><tableStyleInfo name="TableStyleMedium2" showFirstColumn="0" showLastColumn="0" )"
           R"(showRowStripes="1" showColumnStripes="0"/></table>)";
}

}  // namespace

void WorkbookFixture::save(const QString& path) const {
    // Tables are parts of their own, related to the first sheet.
    std::vector<Sheet> all_sheets = sheets;
    std::vector<Part> all_parts = parts;
    for (size_t i = 0; i < tables.size(); ++i) {
        const QByteArray number = QByteArray::number(qulonglong(i + 1));
        // The target is relative to xl/worksheets, hence the step up. The tables hang on the first
        // sheet, so a fixture with tables must have at least one sheet.
        all_sheets.front().relationships +=
            relationship("rIdT" + number, "table", "../tables/table" + number + ".xml");
        // Giving the part its content type here lets the loop over all_parts below declare it like
        // the caller's own parts.
        all_parts.push_back({QStringLiteral("xl/tables/table%1.xml").arg(i + 1),
                             table_xml(int(i + 1), tables[i]), TABLE_TYPE});
    }
    xlsx::PackageWriter writer(path);
    QByteArray types =
        content_types_head() +
        R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
    if (with_shared_strings) {
        types +=
            R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)";
    }
    QByteArray sheet_list;
    // Sheets take rId1, rId2 and so on, so the ids 100 and 101 stay clear of them for up to 99
    // sheets. Ids in workbook_relationships must avoid both ranges.
    QByteArray book_relationships = relationship("rId100", "styles", "styles.xml");
    if (with_shared_strings) {
        book_relationships += relationship("rId101", "sharedStrings", "sharedStrings.xml");
    }
    book_relationships += workbook_relationships;
    for (size_t i = 0; i < all_sheets.size(); ++i) {
        // One number ties a sheet together: its sheetId, its relationship id and its file name, so
        // the first sheet is rId1 and sheet1.xml. The loop that writes the sheets must count the
        // same way.
        const QByteArray number = QByteArray::number(qulonglong(i + 1));
        types +=
            R"(<Override PartName="/xl/worksheets/sheet)" + number +
            R"(.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
        sheet_list += R"(<sheet name=")" + all_sheets[i].name + R"(" sheetId=")" + number + '"' +
                      (all_sheets[i].state.isEmpty() ? QByteArray()
                                                     : R"( state=")" + all_sheets[i].state + '"') +
                      R"( r:id="rId)" + number + R"("/>)";
        book_relationships +=
            relationship("rId" + number, "worksheet", "worksheets/sheet" + number + ".xml");
    }
    for (const Part& part : all_parts) {
        // Part names are stored without a leading slash, which is added here. A part with no
        // content type gets no Override, so only a default for its extension can type it.
        if (!part.content_type.isEmpty()) {
            types += R"(<Override PartName="/)" + part.name.toUtf8() + R"(" ContentType=")" +
                     part.content_type + R"("/>)";
        }
    }
    // Written only now because the loops above were still adding overrides.
    writer.add(QStringLiteral("[Content_Types].xml"), types + "</Types>");
    // The flag adds only the relationship; docProps/app.xml itself has to come in through parts.
    writer.add(QStringLiteral("_rels/.rels"),
               relationships(relationship("rId1", "officeDocument", "xl/workbook.xml") +
                             (with_app_properties
                                  ? relationship("rId2", "extended-properties", "docProps/app.xml")
                                  : QByteArray())));
    // The order is the one the workbook schema demands: properties, views, sheets, then defined
    // names.
    writer.add(QStringLiteral("xl/workbook.xml"),
               DECLARATION + R"(<workbook xmlns=")" + MAIN_NS + R"(" xmlns:r=")" + REL_NS +
                   R"(">)" + workbook_properties + book_views + "<sheets>" + sheet_list +
                   "</sheets>" + defined_names + "</workbook>");
    writer.add(QStringLiteral("xl/_rels/workbook.xml.rels"), relationships(book_relationships));
    writer.add(QStringLiteral("xl/styles.xml"), styles);
    if (with_shared_strings) {
        QByteArray strings = DECLARATION + R"(<sst xmlns=")" + MAIN_NS + R"(">)";
        // Cells refer to these strings by position, counted from 0, so the order matters. Each
        // item is the inside of an <si>, not bare text.
        for (const QByteArray& item : shared_strings) {
            strings += "<si>" + item + "</si>";
        }
        writer.add(QStringLiteral("xl/sharedStrings.xml"), strings + "</sst>");
    }
    for (size_t i = 0; i < all_sheets.size(); ++i) {
        const QString number = QString::number(i + 1);
        writer.add(QStringLiteral("xl/worksheets/sheet%1.xml").arg(number),
                   DECLARATION + R"(<worksheet xmlns=")" + MAIN_NS + R"(" xmlns:r=")" + REL_NS +
                       R"(">)" + all_sheets[i].body + "</worksheet>");
        // A sheet without relationships gets no .rels part at all.
        if (!all_sheets[i].relationships.isEmpty()) {
            writer.add(QStringLiteral("xl/worksheets/_rels/sheet%1.xml.rels").arg(number),
                       relationships(all_sheets[i].relationships));
        }
    }
    for (const Part& part : all_parts) {
        writer.add(part.name, part.xml);
    }
    writer.finish();
}

// The ids rIdT1, rIdT2 and so on must match those save gives the tables, so the count should equal
// the number of tables in the fixture.
QByteArray table_parts(size_t count) {
    QByteArray xml = R"(<tableParts count=")" + QByteArray::number(qulonglong(count)) + R"(">)";
    for (size_t i = 0; i < count; ++i) {
        xml += R"(<tablePart r:id="rIdT)" + QByteArray::number(qulonglong(i + 1)) + R"("/>)";
    }
    return xml + "</tableParts>";
}

// Parts are added in list order, and the list must bring its own content types and relationships.
void write_package(const QString& path, const PackageParts& parts) {
    xlsx::PackageWriter writer(path);
    for (const auto& [name, bytes] : parts) {
        writer.add(name, bytes);
    }
    writer.finish();
}

// Works on its own copy, so one base list can serve several variants. A name that is not in the
// list adds nothing and the parts come back unchanged.
PackageParts with_part(PackageParts parts, const QString& name, const QByteArray& bytes) {
    for (auto& part : parts) {
        if (part.first == name) {
            part.second = bytes;
        }
    }
    return parts;
}

}  // namespace kestrune::test
