// A worksheet's rows kept as the bytes they were read as: scanned on load, parsed one by one
// when touched, and written back as views of the original text wherever they are untouched.
#include "xlsx/editable_workbook_internal.h"
#include "xlsx/sheet_scan.h"

#include <QRegularExpression>
#include <cstring>

namespace kestrune::xlsx::editing {

namespace {

// True when the text is UTF-8, the only encoding the row scan reads.
bool is_utf8_xml(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return true;
    }
    // UTF-16 fails here: its little-endian form has a zero byte after the '<', and its big-endian
    // form starts with a zero byte.
    if (!bytes.startsWith('<') || bytes.size() < 2 || bytes[1] == '\0') {
        return false;
    }
    if (!bytes.startsWith("<?xml")) {
        return true;
    }
    const qsizetype declaration_end = bytes.indexOf("?>");
    const QByteArray declaration = bytes.left(declaration_end < 0 ? 0 : declaration_end);
    static const QRegularExpression encoding(QStringLiteral("encoding\\s*=\\s*[\"']([^\"']*)"));
    const QRegularExpressionMatch match = encoding.match(QString::fromLatin1(declaration));
    if (!match.hasMatch()) {
        // XML without an encoding declaration or byte order mark is UTF-8 by default.
        return true;
    }
    const QString name = match.captured(1).toLower();
    return name == u"utf-8" || name == u"utf8";
}

}  // namespace

// Reads a worksheet as a tree of everything but its rows, which stay text (SheetRows).
void load_worksheet(XmlPart& part, QByteArray bytes) {
    if (!is_utf8_xml(bytes)) {
        // Rare encodings go through the parser once, so the scan only ever sees UTF-8.
        pugi::xml_document whole;
        parse_xml(whole, bytes, part.name);
        bytes = serialise(whole);
    }
    const WorksheetLayout layout = scan_worksheet(bytes.constData(), bytes.size());
    // Cuts out what lies between the sheetData tags and parses the rest. In
    // "<a><sheetData><row/></sheetData></a>" the cut runs from 14 to 20, leaving an empty
    // sheetData. For a self-closing sheetData both offsets are equal and nothing is cut.
    parse_xml(part.doc, bytes.left(layout.data_begin) + bytes.mid(layout.data_end), part.name);
    const pugi::xml_node root = part.doc.document_element();
    pugi::xml_node sheet_data = root.child((prefix_of(root) + "sheetData").c_str());
    // The scan accepts sheetData under any prefix, but here it must carry the root's prefix, so
    // this can still fail after a successful scan.
    if (!sheet_data) {
        throw XlsxError(QStringLiteral("Worksheet %1 has no sheetData.").arg(part.name));
    }
    // Holds the place of the rows in the tree; worksheet_pieces looks for it in the serialised
    // text and puts the rows there.
    sheet_data.append_child(pugi::node_pi).set_name(ROWS_MARKER_NAME);

    auto store = std::make_unique<SheetRows>();
    store->data_begin = layout.data_begin;
    store->data_end = layout.data_end;
    store->tail_begin = layout.data_begin;
    for (const ScannedRow& scanned : layout.rows) {
        SheetRow row;
        row.gap_begin = scanned.gap_begin;
        row.begin = scanned.begin;
        row.end = scanned.end;
        row.first_column = scanned.first_column;
        row.last_column = scanned.last_column;
        row.has_formula = scanned.has_formula;
        row.has_reference = scanned.has_reference;
        // Rows are looked up by number, so a second row with the same number would have no place
        // of its own.
        if (!store->rows.emplace(scanned.number, row).second) {
            throw XlsxError(QStringLiteral("Worksheet %1 has two rows numbered %2.")
                                .arg(part.name)
                                .arg(scanned.number));
        }
        // Ends up just past the last row. With no rows it stays at data_begin, and the whole
        // content counts as tail.
        store->tail_begin = scanned.end;
    }
    // The offsets in the store refer to exactly these bytes, so the text kept must be the one that
    // was scanned.
    store->text = std::move(bytes);
    part.sheet_rows = std::move(store);
}

// Joins a view to the previous one when they touch in memory. A gap at 100 to 102 and a row at 102
// to 180 become one view, so a long stretch of untouched rows costs a single piece.
void WorksheetPieces::add_view(const char* data, qsizetype size) {
    if (size == 0) {
        return;
    }
    if (!pieces.empty() && pieces.back().data() + pieces.back().size() == data) {
        pieces.back() = QByteArrayView(pieces.back().data(), pieces.back().size() + size);
    } else {
        pieces.emplace_back(data, size);
    }
}

// The pieces are views into the part's stored text, its rows' own text and result.owned, so the
// part must stay unchanged until they have been written. References into owned are held while it
// grows, so it must not move its elements.
void worksheet_pieces(XmlPart& part, WorksheetPieces& result) {
    const QByteArray& skeleton = result.owned.emplace_back(serialise(part.doc));
    const SheetRows& store = *part.sheet_rows;
    const qsizetype marker = skeleton.indexOf(ROWS_MARKER);
    // The marker must occur exactly once; otherwise the place of the rows is lost or ambiguous.
    if (marker < 0 || skeleton.indexOf(ROWS_MARKER, marker + 1) >= 0) {
        throw XlsxError(QStringLiteral("Worksheet %1 lost its rows.").arg(part.name));
    }
    const char* text = store.text.constData();
    result.add_view(skeleton.constData(), marker);
    QByteArray* nodes = nullptr;  // the run of serialised rows being written
    // The view of a run is taken only when the run ends, because the buffer may move while rows
    // are still being appended to it.
    const auto end_run = [&] {
        if (nodes != nullptr) {
            result.add_view(nodes->constData(), nodes->size());
            nodes = nullptr;
        }
    };
    for (const auto& [number, row] : store.rows) {
        // The original text before a row is kept even if the row itself now comes from a node.
        // Closing the run first keeps the earlier nodes ahead of this text.
        if (row.original() && !store.original_text_dropped) {
            end_run();
            result.add_view(text + row.gap_begin, row.begin - row.gap_begin);
        }
        if (row.node) {
            if (nodes == nullptr) {
                nodes = &result.owned.emplace_back();
            }
            write_node(row.node, *nodes);
        } else if (!row.own_text.isEmpty()) {
            end_run();
            result.add_view(row.own_text.constData(), row.own_text.size());
        } else {
            end_run();
            result.add_view(text + row.begin, row.end - row.begin);
        }
    }
    end_run();
    if (store.has_original_content()) {
        result.add_view(text + store.tail_begin, store.data_end - store.tail_begin);
    }
    // Goes on behind the marker, so the marker itself never reaches the output.
    const qsizetype after = marker + qsizetype(std::strlen(ROWS_MARKER));
    result.add_view(skeleton.constData() + after, skeleton.size() - after);
}

SheetRows& rows_of(XmlPart& part) {
    if (!part.sheet_rows) {
        throw XlsxError(QStringLiteral("Part %1 is not a worksheet.").arg(part.name));
    }
    return *part.sheet_rows;
}

// Parses a row once and returns the stored node on later calls. pugixml does not resolve
// namespaces, so the fragment parses without the declarations on the root.
pugi::xml_node Sheet::row_node(int number, SheetRow& row) const {
    if (row.node) {
        return row.node;
    }
    const QByteArrayView source = row_text(row);
    const pugi::xml_parse_result result = store.container.append_buffer(
        source.data(), size_t(source.size()), XML_PARSE_OPTIONS, XML_ENCODING);
    pugi::xml_node node = store.container.last_child();
    // The scan matches rows by local name alone; here the row must also have the expected
    // qualified name.
    if (!result || node.type() != pugi::node_element || name("row") != node.name()) {
        throw XlsxError(QStringLiteral("Row %1 of part %2 is not well-formed XML: %3.")
                            .arg(number)
                            .arg(part.name, qstr(result.description())));
    }
    if (!node.attribute("r")) {
        node.append_attribute("r") = number;
    }
    // Explicit cell references, so that inserting a cell never shifts the next one.
    for_each_cell(node, [&](pugi::xml_node cell, int column) {
        if (!cell.attribute("r")) {
            cell.append_attribute("r") = utf8(cell_reference(number, column)).c_str();
        }
        return true;
    });
    // Set last, so a row that fails to parse is not taken for a parsed one.
    row.node = node;
    return node;
}

// Returns a null node for a row that is not stored; callers test for that.
pugi::xml_node Sheet::row_node(int row) const {
    const auto found = store.rows.find(row);
    return found == store.rows.end() ? pugi::xml_node() : row_node(row, found->second);
}

}  // namespace kestrune::xlsx::editing
