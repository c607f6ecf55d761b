// Editing an existing .xlsx package in place of a rebuild: DOMs for the parts that change,
// raw copies for everything else, new elements in their schema slots.
#include "xlsx/editable_workbook.h"

#include "xlsx/cell_interpretation.h"
#include "xlsx/package.h"
#include "xlsx/shared_strings.h"
#include "xlsx/sheet_cells.h"
#include "xlsx/sheet_scan.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <pugixml.hpp>
#include <string>

namespace kestrune::xlsx {

namespace {

// A DOM of several hundred megabytes of XML is already more than a desktop should hold.
constexpr qint64 MAX_EDITED_PART = qint64(512) * 1024 * 1024;
// A worksheet is held as its text, not as a tree, so it may be larger.
constexpr qint64 MAX_WORKSHEET_PART = qint64(1024) * 1024 * 1024;
constexpr pugi::xml_encoding XML_ENCODING = pugi::encoding_utf8;
// Whitespace text is kept so that a preserved space in a cell and the original indentation
// survive a rewrite.
constexpr unsigned XML_PARSE_OPTIONS = pugi::parse_full | pugi::parse_ws_pcdata;
// Stands for the rows inside <sheetData> while the rest of a worksheet is serialised.
constexpr char ROWS_MARKER_NAME[] = "kestrune-sheet-rows";
constexpr char ROWS_MARKER[] = "<?kestrune-sheet-rows?>";

const QString CONTENT_TYPES_PART = QStringLiteral("[Content_Types].xml");
const QString ROOT_RELATIONSHIPS_PART = QStringLiteral("_rels/.rels");
constexpr char WORKSHEET_CONTENT_TYPE[] =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr char WORKSHEET_RELATIONSHIP[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr char RELATIONSHIPS_NAMESPACE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char VARIANT_TYPES_NAMESPACE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
constexpr char FILTER_DATABASE[] = "_xlnm._FilterDatabase";

// Children of <workbook> in the order the schema wants them.
constexpr const char* WORKBOOK_ORDER[] = {"fileVersion",    "fileSharing",
                                          "workbookPr",     "workbookProtection",
                                          "bookViews",      "sheets",
                                          "functionGroups", "externalReferences",
                                          "definedNames",   "calcPr",
                                          "oleSize",        "customWorkbookViews",
                                          "pivotCaches",    "smartTagPr",
                                          "smartTagTypes",  "webPublishing",
                                          "fileRecoveryPr", "webPublishObjects",
                                          "extLst"};

// ---- Small conversions ----

QString qstr(const char* text) {
    return QString::fromUtf8(text);
}
std::string utf8(QStringView text) {
    return text.toUtf8().toStdString();
}

// "x:worksheet" gives "x:", "worksheet" gives "".
std::string prefix_of(const pugi::xml_node& node) {
    const std::string name = node.name();
    const auto colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon + 1);
}

std::string local_name(const char* name) {
    const std::string text = name;
    const auto colon = text.find(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

// The relationship id attribute (r:id under whatever prefix the part uses).
pugi::xml_attribute relationship_id_attribute(const pugi::xml_node& node) {
    for (pugi::xml_attribute attribute : node.attributes()) {
        const std::string name = attribute.name();
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ":id") == 0) {
            return attribute;
        }
    }
    return {};
}

// The last segment of a relationship type; the same in transitional and strict packages.
QString relationship_kind(const QString& type) {
    return type.section(u'/', -1);
}

bool parse_bool(const pugi::xml_attribute& attribute) {
    const std::string value = attribute.value();
    return value == "1" || value == "true";
}

// Everything text-like below `node`, in document order (a <t> may be split by CDATA).
QString node_text(const pugi::xml_node& node) {
    QString text;
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += qstr(child.value());
        }
    }
    return text;
}

// Excel writes characters XML cannot hold, and a literal "_x", as "_xHHHH_".
QString decode_escapes(QString text) {
    if (!text.contains(QLatin1String("_x"))) {
        return text;
    }
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString decoded;
    qsizetype last = 0;
    auto matches = escape.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        decoded += QStringView(text).mid(last, match.capturedStart() - last);
        decoded += QChar(char16_t(match.capturedView(1).toUShort(nullptr, 16)));
        last = match.capturedEnd();
    }
    decoded += QStringView(text).mid(last);
    return decoded;
}

// A literal "_xHHHH_" must not be decoded by the next reader.
QString encode_escapes(QString text) {
    if (!text.contains(QLatin1String("_x"))) {
        return text;
    }
    static const QRegularExpression literal(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    return text.replace(literal, QStringLiteral("_x005F_\\1"));
}

// Removes what XML 1.0 cannot carry: control characters other than tab, line feed and
// carriage return, the non-characters U+FFFE/U+FFFF, and halves of surrogate pairs.
QString xml_characters_only(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                out += text[i];
                out += text[i + 1];
                ++i;
            }
            continue;
        }
        if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF ||
            (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')) {
            continue;
        }
        out += text[i];
    }
    return out;
}

// The shortest text that reads back as the same double, in the C locale.
std::string number_text(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// "A1:F20" or "$A$1:$F$20" (a single cell is a range of one).
bool parse_range(QStringView text, std::array<int, 4>& range) {
    QString plain = text.toString();
    plain.remove(u'$');
    const qsizetype colon = plain.indexOf(u':');
    const QStringView first = colon < 0 ? QStringView(plain) : QStringView(plain).left(colon);
    const QStringView last = colon < 0 ? QStringView(plain) : QStringView(plain).mid(colon + 1);
    return parse_cell_reference(first, range[0], range[1]) &&
           parse_cell_reference(last, range[2], range[3]);
}

QString range_text(int first_row, int first_column, int last_row, int last_column) {
    const QString first = cell_reference(first_row, first_column);
    if (first_row == last_row && first_column == last_column) {
        return first;
    }
    return first + u':' + cell_reference(last_row, last_column);
}

QString absolute_range_text(int first_row, int first_column, int last_row, int last_column) {
    return QStringLiteral("$%1$%2:$%3$%4")
        .arg(column_letters(first_column))
        .arg(first_row)
        .arg(column_letters(last_column))
        .arg(last_row);
}

bool overlaps(const std::array<int, 4>& a, const std::array<int, 4>& b) {
    return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

// ---- Parts ----

// A row of a worksheet: the bytes it was, until it is read closely or changed; only then
// does it become a node. A large sheet so costs its text, not a tree of it.
struct SheetRow {
    qsizetype gap_begin = 0;  // the original text before it inside sheetData
    qsizetype begin = 0;
    qsizetype end = 0;  // equal to begin for a row that was not in the file
    int first_column = 0;
    int last_column = 0;
    bool has_reference = true;
    bool has_formula = false;
    pugi::xml_node node;  // set once the row is parsed or created
    QByteArray own_text;  // a changed row that was set aside as text again

    bool original() const { return end > begin; }
};

struct SheetRows {
    QByteArray text;  // the whole part as read, in UTF-8
    qsizetype data_begin = 0;
    qsizetype data_end = 0;
    qsizetype tail_begin = 0;  // the original text after the last row inside sheetData
    bool original_text_dropped = false;
    std::map<int, SheetRow> rows;
    pugi::xml_document nodes;
    pugi::xml_node container;  // parent of the rows that are nodes

    SheetRows() { container = nodes.append_child("rows"); }
    bool has_original_content() const { return !original_text_dropped && data_end > data_begin; }
};

struct XmlPart {
    QString name;
    pugi::xml_document doc;
    bool dirty = false;
    std::unique_ptr<SheetRows> sheet_rows;  // worksheets only
};

void parse_xml(pugi::xml_document& doc, const QByteArray& bytes, const QString& name) {
    const pugi::xml_parse_result result = doc.load_buffer(bytes.constData(), size_t(bytes.size()),
                                                          XML_PARSE_OPTIONS, pugi::encoding_auto);
    if (!result) {
        throw XlsxError(QStringLiteral("Part %1 is not well-formed XML: %2 at offset %3.")
                            .arg(name, qstr(result.description()))
                            .arg(result.offset));
    }
    for (pugi::xml_node child : doc.children()) {
        if (child.type() == pugi::node_doctype) {
            // No part of a package needs one, and entity declarations are an attack surface.
            throw XlsxError(
                QStringLiteral("Part %1 declares a DOCTYPE, which is refused.").arg(name));
        }
    }
    if (!doc.document_element()) {
        throw XlsxError(QStringLiteral("Part %1 has no root element.").arg(name));
    }
}

// Collects the serialised bytes; a carriage return can only come from a "&#13;" in the
// input and must be escaped again, or the next reader turns it into a line feed.
class ByteWriter : public pugi::xml_writer {
public:
    explicit ByteWriter(QByteArray& target) : bytes(target) {}
    QByteArray& bytes;
    void write(const void* data, size_t size) override {
        const char* begin = static_cast<const char*>(data);
        const char* end = begin + size;
        while (begin != end) {
            const auto* carriage_return =
                static_cast<const char*>(std::memchr(begin, '\r', size_t(end - begin)));
            const char* stop = carriage_return != nullptr ? carriage_return : end;
            bytes.append(begin, stop - begin);
            if (carriage_return == nullptr) {
                break;
            }
            bytes.append("&#13;");
            begin = carriage_return + 1;
        }
    }
};

QByteArray serialise(pugi::xml_document& doc) {
    pugi::xml_node declaration = doc.first_child();
    if (declaration.type() != pugi::node_declaration) {
        declaration = doc.prepend_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
        declaration.append_attribute("standalone") = "yes";
    } else if (pugi::xml_attribute encoding = declaration.attribute("encoding")) {
        encoding = "UTF-8";  // whatever it was read in, it is written in UTF-8
    }
    QByteArray bytes;
    ByteWriter writer(bytes);
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return bytes;
}

// True when the text is UTF-8, the only encoding the row scan reads.
bool is_utf8_xml(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return true;
    }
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
        return true;
    }
    const QString name = match.captured(1).toLower();
    return name == u"utf-8" || name == u"utf8";
}

// Reads a worksheet as a tree of everything but its rows, which stay text (SheetRows).
void load_worksheet(XmlPart& part, QByteArray bytes) {
    if (!is_utf8_xml(bytes)) {
        // Rare encodings go through the parser once, so the scan only ever sees UTF-8.
        pugi::xml_document whole;
        parse_xml(whole, bytes, part.name);
        bytes = serialise(whole);
    }
    const WorksheetLayout layout = scan_worksheet(bytes.constData(), bytes.size());
    parse_xml(part.doc, bytes.left(layout.data_begin) + bytes.mid(layout.data_end), part.name);
    const pugi::xml_node root = part.doc.document_element();
    pugi::xml_node sheet_data = root.child((prefix_of(root) + "sheetData").c_str());
    if (!sheet_data) {
        throw XlsxError(QStringLiteral("Worksheet %1 has no sheetData.").arg(part.name));
    }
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
        if (!store->rows.emplace(scanned.number, row).second) {
            throw XlsxError(QStringLiteral("Worksheet %1 has two rows numbered %2.")
                                .arg(part.name)
                                .arg(scanned.number));
        }
        store->tail_begin = scanned.end;
    }
    store->text = std::move(bytes);
    part.sheet_rows = std::move(store);
}

void write_node(const pugi::xml_node& node, QByteArray& out) {
    ByteWriter writer(out);
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
}

// A worksheet as pieces of memory in order: the serialised rest of the part around its rows,
// runs of untouched rows as views of the text they were read from, and the rows that are
// nodes serialised. Nothing of the size of the sheet is copied.
struct WorksheetPieces {
    std::deque<QByteArray> owned;
    std::vector<QByteArrayView> pieces;

    void add_view(const char* data, qsizetype size) {
        if (size == 0) {
            return;
        }
        if (!pieces.empty() && pieces.back().data() + pieces.back().size() == data) {
            pieces.back() = QByteArrayView(pieces.back().data(), pieces.back().size() + size);
        } else {
            pieces.emplace_back(data, size);
        }
    }
};

void worksheet_pieces(XmlPart& part, WorksheetPieces& result) {
    const QByteArray& skeleton = result.owned.emplace_back(serialise(part.doc));
    const SheetRows& store = *part.sheet_rows;
    const qsizetype marker = skeleton.indexOf(ROWS_MARKER);
    if (marker < 0 || skeleton.indexOf(ROWS_MARKER, marker + 1) >= 0) {
        throw XlsxError(QStringLiteral("Worksheet %1 lost its rows.").arg(part.name));
    }
    const char* text = store.text.constData();
    result.add_view(skeleton.constData(), marker);
    QByteArray* nodes = nullptr;  // the run of serialised rows being written
    const auto end_run = [&] {
        if (nodes != nullptr) {
            result.add_view(nodes->constData(), nodes->size());
            nodes = nullptr;
        }
    };
    for (const auto& [number, row] : store.rows) {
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
    const qsizetype after = marker + qsizetype(std::strlen(ROWS_MARKER));
    result.add_view(skeleton.constData() + after, skeleton.size() - after);
}

QString part_folder(const QString& part) {
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

QString relationships_part_for(const QString& part) {
    const qsizetype slash = part.lastIndexOf(u'/');
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) +
           QStringLiteral(".rels");
}

// A relationship target as a part name: relative to the source part's folder, or absolute.
QString resolve_target(const QString& source_part, const QString& target) {
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    const QString joined =
        decoded.startsWith(u'/') ? decoded.mid(1) : part_folder(source_part) + decoded;
    QStringList segments;
    for (const QString& segment : joined.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == u"..") {
            if (!segments.isEmpty()) {
                segments.removeLast();
            }
        } else if (segment != u".") {
            segments.append(segment);
        }
    }
    return segments.join(u'/');
}

struct Relationship {
    QString id;
    QString kind;
    QString type;
    QString target_part;  // empty for external targets
    pugi::xml_node node;
};

std::vector<Relationship> relationships_in(const pugi::xml_document& doc,
                                           const QString& source_part) {
    std::vector<Relationship> found;
    const pugi::xml_node root = doc.document_element();
    for (pugi::xml_node node : root.children()) {
        if (node.type() != pugi::node_element || local_name(node.name()) != "Relationship") {
            continue;
        }
        Relationship relationship;
        relationship.id = qstr(node.attribute("Id").value());
        relationship.type = qstr(node.attribute("Type").value());
        relationship.kind = relationship_kind(relationship.type);
        relationship.node = node;
        if (qstrcmp(node.attribute("TargetMode").value(), "External") != 0) {
            relationship.target_part =
                resolve_target(source_part, qstr(node.attribute("Target").value()));
        }
        found.push_back(relationship);
    }
    return found;
}

// Puts a new child in its place in a parent whose children follow `order`: before the first
// known child that belongs after it. Unknown children are passed over.
template <size_t N>
pugi::xml_node insert_in_slot(pugi::xml_node parent, const std::string& prefix, const char* local,
                              const char* const (&order)[N]) {
    const auto position = [&](const std::string& name) -> int {
        for (size_t i = 0; i < N; ++i) {
            if (name == order[i]) {
                return int(i);
            }
        }
        return -1;
    };
    const int wanted = position(local);
    const std::string qualified = prefix + local;
    for (pugi::xml_node child : parent.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const std::string name = child.name();
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        if (position(name.substr(prefix.size())) > wanted) {
            return parent.insert_child_before(qualified.c_str(), child);
        }
    }
    return parent.append_child(qualified.c_str());
}

// The id after the largest of `ids`, as Excel numbers them; when that would pass `largest`,
// the largest id the format allows, the smallest unused one instead.
qint64 next_unused_id(const std::vector<qint64>& ids, qint64 largest) {
    qint64 highest = 0;
    for (const qint64 id : ids) {
        highest = std::max(highest, id);
    }
    if (highest < largest) {
        return highest + 1;
    }
    const QSet<qint64> used(ids.begin(), ids.end());
    qint64 id = 1;
    while (used.contains(id)) {
        ++id;
    }
    return id;
}

// ---- The workbook ----

class Sheet;

class Book {
public:
    explicit Book(const QString& path);

    Package package;
    std::map<QString, std::unique_ptr<XmlPart>> parts;
    QStringList new_parts;
    QSet<QString> removed_parts;
    QHash<QString, QString> entry_by_folded_name;

    QString workbook_part;
    std::string workbook_prefix;
    std::vector<SheetInfo> sheets;
    std::vector<Sheet*> loaded_sheets;  // by sheet index; owned by the public objects
    bool date1904 = false;
    QString styles_part;
    QString shared_strings_part;
    bool calc_chain_dropped = false;

    // The part by its name (found ignoring case as OPC names are); throws when missing.
    XmlPart& part(const QString& name);
    std::optional<QString> entry_for(const QString& name) const;
    bool is_worksheet_part(const QString& entry) const;
    XmlPart& workbook_xml() { return part(workbook_part); }
    XmlPart& workbook_relationships() { return part(relationships_part_for(workbook_part)); }
    std::vector<Relationship> relationships_of(const QString& source_part);

    pugi::xml_node sheet_node(int index);
    const std::vector<DateStyle>& date_styles();
    const SharedStrings& shared_strings();

    void drop_calc_chain();
    void set_filter_database(int sheet_index, const QString& absolute_range);
    QString new_relationship_id(const std::vector<Relationship>& existing) const;
    QString unused_part_name(const QString& folder, const QString& stem) const;
    void add_to_app_properties(const QString& sheet_name);
    void keep_tabs_on_visible_sheets();
    void set_tab_selected(int index, bool selected);

    void save(const QString& path);

private:
    void load_styles();
    void load_shared_strings();

    bool _styles_loaded = false;
    std::vector<DateStyle> _date_styles;
    bool _strings_loaded = false;
    SharedStrings _shared_strings;
};

class Sheet {
public:
    Sheet(Book& book, int index, XmlPart& part);

    Book& book;
    int index;
    XmlPart& part;
    SheetRows& store;
    std::string prefix;
    pugi::xml_node root;
    bool cells_changed = false;

    std::string name(const char* local) const { return prefix + local; }

    // Calls `visit(cell, column)` for each cell of a row in order; stops when it returns false.
    template <typename Visit> void for_each_cell(const pugi::xml_node& row, Visit visit) const {
        int column = 0;
        const std::string cell_name = name("c");
        for (pugi::xml_node cell = row.child(cell_name.c_str()); cell;
             cell = cell.next_sibling(cell_name.c_str())) {
            column = cell_column(cell, column + 1);
            if (!visit(cell, column)) {
                return;
            }
        }
    }

    // The text of a row that is not a node.
    QByteArrayView row_text(const SheetRow& row) const {
        return row.own_text.isEmpty()
                   ? QByteArrayView(store.text.constData() + row.begin, row.end - row.begin)
                   : QByteArrayView(row.own_text);
    }
    // The row as a node, parsed from its text on first use; absent when there is no row.
    pugi::xml_node row_node(int row) const;
    pugi::xml_node row_node(int number, SheetRow& row) const;
    // Calls `visit(row_number, row_node)` for each row, rows that are still text parsed into
    // a scratch tree that lives only for the call; stops when it returns false.
    template <typename Visit> void for_each_row(Visit visit, bool from_the_bottom = false) const;
    pugi::xml_node find_cell(int row, int column) const;
    CellValue read(const pugi::xml_node& cell) const;
    pugi::xml_node ensure_cell(int row, int column);
    void row_changed(pugi::xml_node row);
    void update_dimension();
    void load_tables();

    struct Table {
        XmlPart* part;
        TableInfo info;
    };
    std::vector<Table> tables;

private:
    static int cell_column(const pugi::xml_node& cell, int implied);
    void prepare_for_edit();
    pugi::xml_node ensure_row(int row);
    int default_style(const pugi::xml_node& row, int column) const;

    bool _tables_loaded = false;
    struct ColumnStyle {
        int first;
        int last;
        int style;
    };
    std::vector<ColumnStyle> _column_styles;
};

Book::Book(const QString& path) : package(path) {
    for (const QString& entry : package.entry_names()) {
        entry_by_folded_name.insert(entry.toCaseFolded(), entry);
    }
    for (const Relationship& relationship : relationships_of(QString())) {
        if (relationship.kind == u"officeDocument" && !relationship.target_part.isEmpty()) {
            workbook_part = relationship.target_part;
            break;
        }
    }
    if (workbook_part.isEmpty()) {
        throw XlsxError(QStringLiteral("%1 has no workbook part.").arg(path));
    }
    workbook_part = entry_for(workbook_part).value_or(workbook_part);
    const pugi::xml_node root = workbook_xml().doc.document_element();
    workbook_prefix = prefix_of(root);
    date1904 =
        parse_bool(root.child((workbook_prefix + "workbookPr").c_str()).attribute("date1904"));

    QHash<QString, Relationship> by_id;
    for (const Relationship& relationship : relationships_of(workbook_part)) {
        by_id.insert(relationship.id, relationship);
        if (relationship.kind == u"styles") {
            styles_part = relationship.target_part;
        } else if (relationship.kind == u"sharedStrings") {
            shared_strings_part = relationship.target_part;
        }
    }
    const std::string sheet_name = workbook_prefix + "sheet";
    const pugi::xml_node sheets_node = root.child((workbook_prefix + "sheets").c_str());
    for (pugi::xml_node node : sheets_node.children(sheet_name.c_str())) {
        SheetInfo info;
        info.name = qstr(node.attribute("name").value());
        info.sheet_id = node.attribute("sheetId").as_llong();
        const std::string state = node.attribute("state").value();
        info.state = state == "hidden"       ? SheetState::hidden
                     : state == "veryHidden" ? SheetState::very_hidden
                                             : SheetState::visible;
        info.relationship_id = qstr(relationship_id_attribute(node).value());
        const Relationship relationship = by_id.value(info.relationship_id);
        info.part_name =
            relationship.target_part.isEmpty()
                ? QString()
                : entry_for(relationship.target_part).value_or(relationship.target_part);
        info.kind = sheet_kind_of(relationship.kind);
        sheets.push_back(info);
    }
    loaded_sheets.resize(sheets.size(), nullptr);
}

std::optional<QString> Book::entry_for(const QString& name) const {
    if (package.has_entry(name) || new_parts.contains(name)) {
        return name;
    }
    const auto found = entry_by_folded_name.constFind(name.toCaseFolded());
    if (found != entry_by_folded_name.constEnd()) {
        return *found;
    }
    return std::nullopt;
}

XmlPart& Book::part(const QString& name) {
    const auto cached = parts.find(name);
    if (cached != parts.end()) {
        return *cached->second;
    }
    const std::optional<QString> entry = entry_for(name);
    if (!entry || removed_parts.contains(*entry)) {
        throw XlsxError(QStringLiteral("The package %1 has no part %2.").arg(package.path(), name));
    }
    if (const auto again = parts.find(*entry); again != parts.end()) {
        return *again->second;
    }
    auto loaded = std::make_unique<XmlPart>();
    loaded->name = *entry;
    if (is_worksheet_part(*entry)) {
        load_worksheet(*loaded, package.read(*entry, MAX_WORKSHEET_PART));
    } else {
        parse_xml(loaded->doc, package.read(*entry, MAX_EDITED_PART), *entry);
    }
    XmlPart& result = *loaded;
    parts.emplace(*entry, std::move(loaded));
    return result;
}

bool Book::is_worksheet_part(const QString& entry) const {
    return std::any_of(sheets.begin(), sheets.end(), [&](const SheetInfo& sheet) {
        return sheet.kind == SheetKind::worksheet &&
               sheet.part_name.compare(entry, Qt::CaseInsensitive) == 0;
    });
}

std::vector<Relationship> Book::relationships_of(const QString& source_part) {
    const QString name =
        source_part.isEmpty() ? ROOT_RELATIONSHIPS_PART : relationships_part_for(source_part);
    if (!entry_for(name)) {
        return {};
    }
    return relationships_in(part(name).doc, source_part);
}

pugi::xml_node Book::sheet_node(int index) {
    const pugi::xml_node root = workbook_xml().doc.document_element();
    const std::string sheet_name = workbook_prefix + "sheet";
    int position = 0;
    for (pugi::xml_node node :
         root.child((workbook_prefix + "sheets").c_str()).children(sheet_name.c_str())) {
        if (position++ == index) {
            return node;
        }
    }
    throw XlsxError(QStringLiteral("The workbook has no sheet number %1.").arg(index + 1));
}

void Book::load_styles() {
    _styles_loaded = true;
    if (styles_part.isEmpty() || !entry_for(styles_part)) {
        return;
    }
    pugi::xml_document doc;
    parse_xml(doc, package.read(*entry_for(styles_part), MAX_EDITED_PART), styles_part);
    const pugi::xml_node root = doc.document_element();
    const std::string prefix = prefix_of(root);
    QHash<int, QString> custom;
    const std::string format_name = prefix + "numFmt";
    for (pugi::xml_node format :
         root.child((prefix + "numFmts").c_str()).children(format_name.c_str())) {
        custom.insert(format.attribute("numFmtId").as_int(),
                      qstr(format.attribute("formatCode").value()));
    }
    const std::string xf_name = prefix + "xf";
    std::vector<int> format_ids;
    for (pugi::xml_node xf : root.child((prefix + "cellXfs").c_str()).children(xf_name.c_str())) {
        format_ids.push_back(xf.attribute("numFmtId").as_int());
    }
    _date_styles = date_styles_of(format_ids, custom);
}

const std::vector<DateStyle>& Book::date_styles() {
    if (!_styles_loaded) {
        load_styles();
    }
    return _date_styles;
}

void Book::load_shared_strings() {
    _strings_loaded = true;
    if (shared_strings_part.isEmpty() || !entry_for(shared_strings_part)) {
        return;
    }
    _shared_strings = SharedStrings::read(package, *entry_for(shared_strings_part));
}

const SharedStrings& Book::shared_strings() {
    if (!_strings_loaded) {
        load_shared_strings();
    }
    return _shared_strings;
}

void Book::drop_calc_chain() {
    if (calc_chain_dropped) {
        return;
    }
    calc_chain_dropped = true;
    XmlPart& relationships = workbook_relationships();
    for (const Relationship& relationship : relationships_in(relationships.doc, workbook_part)) {
        if (relationship.kind != u"calcChain") {
            continue;
        }
        relationships.doc.document_element().remove_child(relationship.node);
        relationships.dirty = true;
        if (const std::optional<QString> entry = entry_for(relationship.target_part)) {
            removed_parts.insert(*entry);
        }
        XmlPart& types = part(CONTENT_TYPES_PART);
        const QString part_name = u'/' + relationship.target_part;
        pugi::xml_node root = types.doc.document_element();
        for (pugi::xml_node node = root.first_child(); node;) {
            const pugi::xml_node next = node.next_sibling();
            if (local_name(node.name()) == "Override" &&
                qstr(node.attribute("PartName").value()).compare(part_name, Qt::CaseInsensitive) ==
                    0) {
                root.remove_child(node);
                types.dirty = true;
            }
            node = next;
        }
    }
}

void Book::set_filter_database(int sheet_index, const QString& absolute_range) {
    XmlPart& workbook = workbook_xml();
    pugi::xml_node root = workbook.doc.document_element();
    const std::string names_name = workbook_prefix + "definedNames";
    const std::string name_name = workbook_prefix + "definedName";
    pugi::xml_node names = root.child(names_name.c_str());
    if (!names) {
        names = insert_in_slot(root, workbook_prefix, "definedNames", WORKBOOK_ORDER);
    }
    QString sheet_name = sheets[size_t(sheet_index)].name;
    const QString formula = u'\'' + sheet_name.replace(u'\'', QLatin1String("''")) +
                            QLatin1String("'!") + absolute_range;
    for (pugi::xml_node node : names.children(name_name.c_str())) {
        if (qstrcmp(node.attribute("name").value(), FILTER_DATABASE) == 0 &&
            node.attribute("localSheetId") &&
            node.attribute("localSheetId").as_int() == sheet_index) {
            if (qstr(node.child_value()) != formula) {
                node.text().set(utf8(formula).c_str());
                workbook.dirty = true;
            }
            return;
        }
    }
    pugi::xml_node node = names.append_child(name_name.c_str());
    node.append_attribute("name") = FILTER_DATABASE;
    node.append_attribute("localSheetId") = sheet_index;
    node.append_attribute("hidden") = "1";
    node.text().set(utf8(formula).c_str());
    workbook.dirty = true;
}

QString Book::new_relationship_id(const std::vector<Relationship>& existing) const {
    QSet<QString> used;
    qint64 highest = 0;
    for (const Relationship& relationship : existing) {
        used.insert(relationship.id);
        if (relationship.id.startsWith(QLatin1String("rId"))) {
            highest = std::max(highest, relationship.id.mid(3).toLongLong());
        }
    }
    // A file may claim the largest number there is; counting on from it would overflow.
    if (highest >= std::numeric_limits<qint64>::max() / 2) {
        highest = 0;
    }
    for (qint64 number = highest + 1;; ++number) {
        const QString id = QStringLiteral("rId%1").arg(number);
        if (!used.contains(id)) {
            return id;
        }
    }
}

QString Book::unused_part_name(const QString& folder, const QString& stem) const {
    for (int number = 1;; ++number) {
        const QString candidate = QStringLiteral("%1%2%3.xml").arg(folder, stem).arg(number);
        if (!entry_for(candidate)) {
            return candidate;
        }
    }
}

// docProps/app.xml lists the worksheets by name; it is updated only when its layout is the
// usual one, and otherwise left exactly as it was.
void Book::add_to_app_properties(const QString& sheet_name) {
    QString app_part;
    for (const Relationship& relationship : relationships_of(QString())) {
        if (relationship.kind == u"extended-properties") {
            app_part = relationship.target_part;
        }
    }
    if (app_part.isEmpty() || !entry_for(app_part)) {
        return;
    }
    XmlPart& app = part(app_part);
    const pugi::xml_node root = app.doc.document_element();
    const std::string prefix = prefix_of(root);
    std::string vt;
    for (pugi::xml_attribute attribute : root.attributes()) {
        const std::string name = attribute.name();
        if (qstrcmp(attribute.value(), VARIANT_TYPES_NAMESPACE) == 0 &&
            name.rfind("xmlns:", 0) == 0) {
            vt = name.substr(6) + ":";
        }
    }
    const pugi::xml_node pairs =
        root.child((prefix + "HeadingPairs").c_str()).child((vt + "vector").c_str());
    pugi::xml_node titles =
        root.child((prefix + "TitlesOfParts").c_str()).child((vt + "vector").c_str());
    if (vt.empty() || !pairs || !titles) {
        return;
    }
    std::vector<pugi::xml_node> variants;
    const std::string variant_name = vt + "variant";
    for (pugi::xml_node variant : pairs.children(variant_name.c_str())) {
        variants.push_back(variant);
    }
    std::vector<pugi::xml_node> names;
    const std::string title_name = vt + "lpstr";
    for (pugi::xml_node name : titles.children(title_name.c_str())) {
        names.push_back(name);
    }
    // The counts come from the file: each must lie between 0 and the number of titles, and
    // they must add up to it, or the part is left as it is. Checking each before adding keeps
    // the sum within the number of titles, so nothing can overflow.
    const qint64 title_count = qint64(names.size());
    qint64 offset = 0;
    qint64 total = 0;
    pugi::xml_node count_node;
    for (size_t i = 0; i + 1 < variants.size(); i += 2) {
        const pugi::xml_node count = variants[i + 1].first_child();
        const qint64 value = whole_number(count.text().get());
        if (local_name(count.name()) != "i4" || value < 0 || value > title_count - total) {
            return;
        }
        if (!count_node &&
            qstrcmp(variants[i].child_value((vt + "lpstr").c_str()), "Worksheets") == 0) {
            count_node = count;
            offset = total + value;
        }
        total += value;
    }
    if (!count_node || total != title_count ||
        whole_number(titles.attribute("size").value()) != title_count) {
        return;
    }
    pugi::xml_node added =
        offset == 0 ? titles.prepend_child((vt + "lpstr").c_str())
                    : titles.insert_child_after((vt + "lpstr").c_str(), names[size_t(offset - 1)]);
    added.text().set(utf8(sheet_name).c_str());
    titles.attribute("size") = title_count + 1;
    count_node.text().set(whole_number(count_node.text().get()) + 1);
    app.dirty = true;
}

void Book::set_tab_selected(int index, bool selected) {
    if (index < 0 || size_t(index) >= sheets.size()) {
        return;
    }
    const SheetInfo& info = sheets[size_t(index)];
    if (info.part_name.isEmpty() || !entry_for(info.part_name)) {
        return;
    }
    XmlPart& sheet = part(info.part_name);
    const pugi::xml_node root = sheet.doc.document_element();
    const std::string prefix = prefix_of(root);
    const std::string view_name = prefix + "sheetView";
    for (pugi::xml_node view :
         root.child((prefix + "sheetViews").c_str()).children(view_name.c_str())) {
        pugi::xml_attribute attribute = view.attribute("tabSelected");
        if (selected && !parse_bool(attribute)) {
            (attribute ? attribute : view.append_attribute("tabSelected")) = "1";
            sheet.dirty = true;
        } else if (!selected && attribute) {
            view.remove_attribute(attribute);
            sheet.dirty = true;
        }
    }
}

void Book::keep_tabs_on_visible_sheets() {
    const auto visible = [&](int index) {
        return index >= 0 && size_t(index) < sheets.size() &&
               sheets[size_t(index)].state == SheetState::visible;
    };
    int first_visible = -1;
    for (size_t i = 0; i < sheets.size() && first_visible < 0; ++i) {
        if (visible(int(i))) {
            first_visible = int(i);
        }
    }
    XmlPart& workbook = workbook_xml();
    const pugi::xml_node root = workbook.doc.document_element();
    const std::string view_name = workbook_prefix + "workbookView";
    for (pugi::xml_node view :
         root.child((workbook_prefix + "bookViews").c_str()).children(view_name.c_str())) {
        const int active = view.attribute("activeTab").as_int(0);
        if (!visible(active)) {
            (view.attribute("activeTab") ? view.attribute("activeTab")
                                         : view.append_attribute("activeTab")) = first_visible;
            workbook.dirty = true;
            set_tab_selected(active, false);
            set_tab_selected(first_visible, true);
        }
        const int first = view.attribute("firstSheet").as_int(0);
        if (!visible(first)) {
            (view.attribute("firstSheet") ? view.attribute("firstSheet")
                                          : view.append_attribute("firstSheet")) = first_visible;
            workbook.dirty = true;
        }
    }
}

// ---- Sheets ----

SheetRows& rows_of(XmlPart& part) {
    if (!part.sheet_rows) {
        throw XlsxError(QStringLiteral("Part %1 is not a worksheet.").arg(part.name));
    }
    return *part.sheet_rows;
}

Sheet::Sheet(Book& owner, int sheet_index, XmlPart& sheet_part)
    : book(owner), index(sheet_index), part(sheet_part), store(rows_of(sheet_part)) {
    root = part.doc.document_element();
    prefix = prefix_of(root);
    // A row without its number takes it from its place; once rows are inserted that place
    // changes, so such rows get their number written out now.
    for (auto& [number, row] : store.rows) {
        if (!row.has_reference) {
            row_node(number, row);
        }
    }
    const std::string col_name = name("col");
    for (pugi::xml_node col : root.child(name("cols").c_str()).children(col_name.c_str())) {
        const int style = col.attribute("style").as_int();
        if (style > 0) {
            _column_styles.push_back(
                {col.attribute("min").as_int(), col.attribute("max").as_int(), style});
        }
    }
}

int Sheet::cell_column(const pugi::xml_node& cell, int implied) {
    const pugi::xml_attribute reference = cell.attribute("r");
    if (!reference) {
        return implied;
    }
    // Read straight from the attribute: this runs for every cell a walk passes.
    int column = 0;
    const char* letters = reference.value();
    for (; *letters >= 'A' && *letters <= 'Z'; ++letters) {
        column = column * 26 + (*letters - 'A' + 1);
        if (column > MAX_COLUMNS) {
            return implied;  // before a long run of letters overflows
        }
    }
    return column > 0 && column <= MAX_COLUMNS && *letters >= '0' && *letters <= '9' ? column
                                                                                     : implied;
}

pugi::xml_node Sheet::row_node(int number, SheetRow& row) const {
    if (row.node) {
        return row.node;
    }
    const QByteArrayView source = row_text(row);
    const pugi::xml_parse_result result = store.container.append_buffer(
        source.data(), size_t(source.size()), XML_PARSE_OPTIONS, XML_ENCODING);
    pugi::xml_node node = store.container.last_child();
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
    row.node = node;
    return node;
}

pugi::xml_node Sheet::row_node(int row) const {
    const auto found = store.rows.find(row);
    return found == store.rows.end() ? pugi::xml_node() : row_node(row, found->second);
}

template <typename Visit> void Sheet::for_each_row(Visit visit, bool from_the_bottom) const {
    pugi::xml_document scratch;
    const auto visit_row = [&](int number, const SheetRow& row) {
        if (row.node) {
            return visit(number, row.node);
        }
        const QByteArrayView source = row_text(row);
        const pugi::xml_parse_result result = scratch.load_buffer(
            source.data(), size_t(source.size()), XML_PARSE_OPTIONS, XML_ENCODING);
        if (!result) {
            throw XlsxError(QStringLiteral("Row %1 of part %2 is not well-formed XML: %3.")
                                .arg(number)
                                .arg(part.name, qstr(result.description())));
        }
        return visit(number, scratch.document_element());
    };
    if (from_the_bottom) {
        for (auto it = store.rows.rbegin(); it != store.rows.rend(); ++it) {
            if (!visit_row(it->first, it->second)) {
                return;
            }
        }
    } else {
        for (const auto& [number, row] : store.rows) {
            if (!visit_row(number, row)) {
                return;
            }
        }
    }
}

pugi::xml_node Sheet::find_cell(int row, int column) const {
    const pugi::xml_node row_element = row_node(row);
    if (!row_element) {
        return {};
    }
    pugi::xml_node result;
    for_each_cell(row_element, [&](const pugi::xml_node& cell, int cell_column) {
        if (cell_column == column) {
            result = cell;
        }
        return cell_column < column;
    });
    return result;
}

CellValue Sheet::read(const pugi::xml_node& cell) const {
    const pugi::xml_node v = cell.child(name("v").c_str());
    const pugi::xml_node f = cell.child(name("f").c_str());
    const pugi::xml_attribute type = cell.attribute("t");
    if (!v && f && std::strcmp(type.value(), "inlineStr") != 0) {
        // A formula nobody has calculated yet: still something the user put there.
        CellValue value;
        value.type = CellValue::Type::text;
        value.text = u'=' + node_text(f);
        return value;
    }
    StoredCell stored;
    if (!type.empty()) {
        stored.type = type.value();
    }
    const pugi::xml_attribute style = cell.attribute("s");
    if (!style.empty()) {
        bool ok = false;
        const qint64 index = QByteArray(style.value()).trimmed().toLongLong(&ok);
        stored.style = ok && index >= 0 ? index : -1;
    }
    const std::string value_text = node_text(v).toStdString();
    stored.has_value = bool(v);
    stored.value = value_text;
    std::string inline_text;
    if (const pugi::xml_node is = cell.child(name("is").c_str())) {
        QString text = node_text(is.child(name("t").c_str()));
        const std::string r_name = name("r");
        for (pugi::xml_node run : is.children(r_name.c_str())) {
            text += node_text(run.child(name("t").c_str()));
        }
        inline_text = text.toStdString();
        stored.has_inline = true;
        stored.inline_text = inline_text;
    }
    const QString path = book.package.path();
    const CellContext context{path, part.name, book.shared_strings(), book.date_styles(),
                              book.date1904};
    return cell_value_of(stored, context);
}

void Sheet::prepare_for_edit() {
    part.dirty = true;
    cells_changed = true;
}

pugi::xml_node Sheet::ensure_row(int row) {
    if (pugi::xml_node existing = row_node(row)) {
        return existing;
    }
    // A new row is written right after the row before it, so whitespace around the rows
    // stays where it was.
    SheetRow added;
    added.node = store.container.append_child(name("row").c_str());
    added.node.append_attribute("r") = row;
    store.rows.emplace(row, added);
    return added.node;
}

// What an empty cell shows: its row's format when the row has one, else its column's.
int Sheet::default_style(const pugi::xml_node& row, int column) const {
    if (parse_bool(row.attribute("customFormat")) && row.attribute("s")) {
        return row.attribute("s").as_int();
    }
    for (const ColumnStyle& style : _column_styles) {
        if (column >= style.first && column <= style.last) {
            return style.style;
        }
    }
    return 0;
}

pugi::xml_node Sheet::ensure_cell(int row, int column) {
    if (row < 1 || row > MAX_ROWS || column < 1 || column > MAX_COLUMNS) {
        throw XlsxError(
            QStringLiteral("Cell (%1, %2) lies outside a worksheet.").arg(row).arg(column));
    }
    prepare_for_edit();
    pugi::xml_node row_node = ensure_row(row);
    const std::string cell_name = name("c");

    pugi::xml_node last_cell;
    for (pugi::xml_node node = row_node.last_child(); node; node = node.previous_sibling()) {
        if (node.type() == pugi::node_element && cell_name == node.name()) {
            last_cell = node;
            break;
        }
    }
    pugi::xml_node cell;
    // Cells are usually added, and then styled and filled, at the end of their row, so
    // look there first.
    const int last_column = last_cell ? cell_column(last_cell, 0) : 0;
    if (last_column == column) {
        return last_cell;
    }
    if (last_column < column) {
        cell = last_cell ? row_node.insert_child_after(cell_name.c_str(), last_cell)
                         : row_node.prepend_child(cell_name.c_str());
    } else {
        pugi::xml_node before;
        for_each_cell(row_node, [&](const pugi::xml_node& node, int node_column) {
            if (node_column == column) {
                cell = node;
            } else if (node_column > column) {
                before = node;
            }
            return node_column < column;
        });
        if (cell) {
            return cell;
        }
        cell = row_node.insert_child_before(cell_name.c_str(), before);
    }
    cell.append_attribute("r") = utf8(cell_reference(row, column)).c_str();
    if (const int style = default_style(row_node, column); style > 0) {
        cell.append_attribute("s") = style;
    }
    row_changed(row_node);
    return cell;
}

// A row's spans are only a hint for readers; dropped rather than kept stale.
void Sheet::row_changed(pugi::xml_node row) {
    row.remove_attribute("spans");
}

void Sheet::update_dimension() {
    if (!cells_changed) {
        return;
    }
    pugi::xml_node dimension = root.child(name("dimension").c_str());
    if (!dimension) {
        return;
    }
    int first_row = 0;
    int last_row = 0;
    int first_column = MAX_COLUMNS + 1;
    int last_column = 0;
    for (const auto& [row_number, row] : store.rows) {
        bool any = false;
        if (row.node) {
            for_each_cell(row.node, [&](const pugi::xml_node&, int column) {
                any = true;
                first_column = std::min(first_column, column);
                last_column = std::max(last_column, column);
                return true;
            });
        } else if (row.first_column > 0) {
            any = true;
            first_column = std::min(first_column, row.first_column);
            last_column = std::max(last_column, row.last_column);
        }
        if (any) {
            first_row = first_row == 0 ? row_number : first_row;
            last_row = row_number;
        }
    }
    const QString reference = last_row == 0
                                  ? QStringLiteral("A1")
                                  : range_text(first_row, first_column, last_row, last_column);
    dimension.attribute("ref")
        ? dimension.attribute("ref").set_value(utf8(reference).c_str())
        : dimension.append_attribute("ref").set_value(utf8(reference).c_str());
}

void Sheet::load_tables() {
    if (_tables_loaded) {
        return;
    }
    _tables_loaded = true;
    const pugi::xml_node table_parts = root.child(name("tableParts").c_str());
    if (!table_parts) {
        return;
    }
    QHash<QString, QString> targets;
    for (const Relationship& relationship : book.relationships_of(part.name)) {
        targets.insert(relationship.id, relationship.target_part);
    }
    const std::string part_name = name("tablePart");
    for (pugi::xml_node table_part : table_parts.children(part_name.c_str())) {
        const QString target = targets.value(qstr(relationship_id_attribute(table_part).value()));
        if (target.isEmpty()) {
            continue;
        }
        XmlPart& table_xml = book.part(target);
        const pugi::xml_node table = table_xml.doc.document_element();
        const std::string table_prefix = prefix_of(table);
        TableInfo info;
        info.part_name = table_xml.name;
        info.name = qstr(table.attribute("displayName").value());
        std::array<int, 4> range{};
        if (!parse_range(qstr(table.attribute("ref").value()), range)) {
            continue;
        }
        info.first_row = range[0];
        info.first_column = range[1];
        info.last_row = range[2];
        info.last_column = range[3];
        info.has_header_row = table.attribute("headerRowCount").as_int(1) != 0;
        info.has_totals_row = table.attribute("totalsRowCount").as_int(0) > 0;
        info.is_query_table = qstrcmp(table.attribute("tableType").value(), "queryTable") == 0;
        const std::string column_name = table_prefix + "tableColumn";
        for (pugi::xml_node column :
             table.child((table_prefix + "tableColumns").c_str()).children(column_name.c_str())) {
            info.column_names.append(decode_escapes(qstr(column.attribute("name").value())));
        }
        tables.push_back({&table_xml, info});
    }
}

}  // namespace

// ---- Public classes ----

NewCellValue NewCellValue::of_number(double value) {
    NewCellValue cell;
    cell.type = Type::number;
    cell.number = value;
    return cell;
}

NewCellValue NewCellValue::of_text(const QString& value) {
    NewCellValue cell;
    cell.type = Type::text;
    cell.text = value;
    return cell;
}

NewCellValue NewCellValue::of_boolean(bool value) {
    NewCellValue cell;
    cell.type = Type::boolean;
    cell.boolean = value;
    return cell;
}

struct EditableWorkbook::Impl : Book {
    using Book::Book;
    std::vector<std::unique_ptr<EditableSheet>> sheet_objects;
};

struct EditableSheet::Impl : Sheet {
    using Sheet::Sheet;
};

EditableWorkbook::EditableWorkbook(const QString& path) : _impl(std::make_unique<Impl>(path)) {
    _impl->sheet_objects.resize(_impl->sheets.size());
}

EditableWorkbook::~EditableWorkbook() = default;

const std::vector<SheetInfo>& EditableWorkbook::sheets() const {
    return _impl->sheets;
}

bool EditableWorkbook::date1904() const {
    return _impl->date1904;
}

int EditableWorkbook::sheet_index(const QString& name) const {
    for (size_t i = 0; i < _impl->sheets.size(); ++i) {
        if (_impl->sheets[i].name == name) {
            return int(i);
        }
    }
    return -1;
}

EditableSheet& EditableWorkbook::worksheet(int index) {
    if (index < 0 || size_t(index) >= _impl->sheets.size()) {
        throw XlsxError(QStringLiteral("The workbook has no sheet number %1.").arg(index + 1));
    }
    std::unique_ptr<EditableSheet>& object = _impl->sheet_objects[size_t(index)];
    if (!object) {
        const SheetInfo& info = _impl->sheets[size_t(index)];
        if (info.kind != SheetKind::worksheet || info.part_name.isEmpty()) {
            throw XlsxError(QStringLiteral("Sheet \"%1\" is not a worksheet.").arg(info.name));
        }
        auto impl =
            std::make_unique<EditableSheet::Impl>(*_impl, index, _impl->part(info.part_name));
        _impl->loaded_sheets[size_t(index)] = impl.get();
        object.reset(new EditableSheet(std::move(impl)));
    }
    return *object;
}

int EditableWorkbook::add_worksheet(const QString& name, SheetState state) {
    static const QRegularExpression forbidden(QStringLiteral("[\\[\\]:*?/\\\\]"));
    if (name.isEmpty() || name.size() > 31 || name.contains(forbidden) || name.startsWith(u'\'') ||
        name.endsWith(u'\'') || name.compare(QLatin1String("History"), Qt::CaseInsensitive) == 0) {
        throw XlsxError(QStringLiteral("\"%1\" cannot be a sheet name.").arg(name));
    }
    for (const SheetInfo& sheet : _impl->sheets) {
        if (sheet.name.compare(name, Qt::CaseInsensitive) == 0) {
            throw XlsxError(QStringLiteral("The workbook already has a sheet \"%1\".").arg(name));
        }
    }
    Book& book = *_impl;
    const QString part_name = book.unused_part_name(
        part_folder(book.workbook_part) + QStringLiteral("worksheets/"), QStringLiteral("sheet"));

    // The new part, in the same main namespace as the workbook (transitional or strict).
    XmlPart& workbook = book.workbook_xml();
    pugi::xml_node workbook_root = workbook.doc.document_element();
    const std::string namespace_attribute =
        book.workbook_prefix.empty()
            ? std::string("xmlns")
            : "xmlns:" + book.workbook_prefix.substr(0, book.workbook_prefix.size() - 1);
    auto sheet_part = std::make_unique<XmlPart>();
    sheet_part->name = part_name;
    sheet_part->dirty = true;
    pugi::xml_node declaration = sheet_part->doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    declaration.append_attribute("standalone") = "yes";
    pugi::xml_node sheet_root = sheet_part->doc.append_child("worksheet");
    sheet_root.append_attribute("xmlns") =
        workbook_root.attribute(namespace_attribute.c_str()).value();
    sheet_root.append_child("dimension").append_attribute("ref") = "A1";
    sheet_root.append_child("sheetData").append_child(pugi::node_pi).set_name(ROWS_MARKER_NAME);
    sheet_part->sheet_rows = std::make_unique<SheetRows>();
    book.parts.emplace(part_name, std::move(sheet_part));
    book.new_parts.append(part_name);

    // Its relationship, with the type the package already uses for worksheets.
    XmlPart& relationships = book.workbook_relationships();
    const std::vector<Relationship> existing =
        relationships_in(relationships.doc, book.workbook_part);
    QString type = QString::fromLatin1(WORKSHEET_RELATIONSHIP);
    for (const Relationship& relationship : existing) {
        if (relationship.kind == u"worksheet") {
            type = relationship.type;
            break;
        }
    }
    const QString relationship_id = book.new_relationship_id(existing);
    pugi::xml_node relationships_root = relationships.doc.document_element();
    pugi::xml_node relationship =
        relationships_root.append_child((prefix_of(relationships_root) + "Relationship").c_str());
    relationship.append_attribute("Id") = utf8(relationship_id).c_str();
    relationship.append_attribute("Type") = utf8(type).c_str();
    const QString folder = part_folder(book.workbook_part);
    relationship.append_attribute("Target") =
        utf8(part_name.startsWith(folder) ? part_name.mid(folder.size()) : u'/' + part_name)
            .c_str();
    relationships.dirty = true;

    // Its entry in <sheets>, with the relationship attribute under the prefix in use.
    std::vector<qint64> sheet_ids;
    for (const SheetInfo& sheet : book.sheets) {
        sheet_ids.push_back(sheet.sheet_id);
    }
    constexpr qint64 LARGEST_SHEET_ID = 65534;
    const qint64 sheet_id = next_unused_id(sheet_ids, LARGEST_SHEET_ID);
    std::string id_attribute;
    const std::string sheet_name = book.workbook_prefix + "sheet";
    pugi::xml_node sheets_node = workbook_root.child((book.workbook_prefix + "sheets").c_str());
    if (!sheets_node) {
        sheets_node = insert_in_slot(workbook_root, book.workbook_prefix, "sheets", WORKBOOK_ORDER);
    }
    for (pugi::xml_node node : sheets_node.children(sheet_name.c_str())) {
        if (const pugi::xml_attribute attribute = relationship_id_attribute(node)) {
            id_attribute = attribute.name();
        }
    }
    if (id_attribute.empty()) {
        for (pugi::xml_attribute attribute : workbook_root.attributes()) {
            const std::string attribute_name = attribute.name();
            if (qstrcmp(attribute.value(), RELATIONSHIPS_NAMESPACE) == 0 &&
                attribute_name.rfind("xmlns:", 0) == 0) {
                id_attribute = attribute_name.substr(6) + ":id";
            }
        }
    }
    if (id_attribute.empty()) {
        workbook_root.append_attribute("xmlns:r") = RELATIONSHIPS_NAMESPACE;
        id_attribute = "r:id";
    }
    pugi::xml_node sheet_node = sheets_node.append_child(sheet_name.c_str());
    sheet_node.append_attribute("name") = utf8(name).c_str();
    sheet_node.append_attribute("sheetId") = static_cast<long long>(sheet_id);
    if (state != SheetState::visible) {
        sheet_node.append_attribute("state") =
            state == SheetState::hidden ? "hidden" : "veryHidden";
    }
    // Some writers declare the relationships prefix on each <sheet> only; then the new
    // element needs its own declaration, or its r:id is an unbound prefix.
    const std::string prefix_declaration =
        "xmlns:" + id_attribute.substr(0, id_attribute.size() - 3);
    if (!workbook_root.attribute(prefix_declaration.c_str()) &&
        !sheets_node.attribute(prefix_declaration.c_str())) {
        sheet_node.append_attribute(prefix_declaration.c_str()) = RELATIONSHIPS_NAMESPACE;
    }
    sheet_node.append_attribute(id_attribute.c_str()) = utf8(relationship_id).c_str();
    workbook.dirty = true;

    XmlPart& types = book.part(CONTENT_TYPES_PART);
    pugi::xml_node types_root = types.doc.document_element();
    pugi::xml_node override_node =
        types_root.append_child((prefix_of(types_root) + "Override").c_str());
    override_node.append_attribute("PartName") = utf8(u'/' + part_name).c_str();
    override_node.append_attribute("ContentType") = WORKSHEET_CONTENT_TYPE;
    types.dirty = true;

    book.add_to_app_properties(name);

    SheetInfo info;
    info.name = name;
    info.state = state;
    info.part_name = part_name;
    info.relationship_id = relationship_id;
    info.sheet_id = sheet_id;
    book.sheets.push_back(info);
    book.loaded_sheets.push_back(nullptr);
    _impl->sheet_objects.emplace_back();
    return int(book.sheets.size()) - 1;
}

void EditableWorkbook::set_sheet_state(int index, SheetState state) {
    Book& book = *_impl;
    if (index < 0 || size_t(index) >= book.sheets.size()) {
        throw XlsxError(QStringLiteral("The workbook has no sheet number %1.").arg(index + 1));
    }
    SheetInfo& info = book.sheets[size_t(index)];
    if (info.state == state) {
        return;
    }
    if (state != SheetState::visible) {
        const bool other_visible =
            std::any_of(book.sheets.begin(), book.sheets.end(), [&](const SheetInfo& sheet) {
                return &sheet != &info && sheet.state == SheetState::visible;
            });
        if (!other_visible) {
            throw XlsxError(QStringLiteral("A workbook needs at least one visible sheet."));
        }
    }
    pugi::xml_node node = book.sheet_node(index);
    node.remove_attribute("state");
    if (state != SheetState::visible) {
        // Where Excel writes it: before the relationship id.
        const pugi::xml_attribute id = relationship_id_attribute(node);
        (id ? node.insert_attribute_before("state", id) : node.append_attribute("state")) =
            state == SheetState::hidden ? "hidden" : "veryHidden";
        // A hidden sheet is never part of the selected group of tabs.
        book.set_tab_selected(index, false);
    }
    info.state = state;
    book.workbook_xml().dirty = true;
    book.keep_tabs_on_visible_sheets();
}

void EditableWorkbook::save(const QString& path) {
    Book& book = *_impl;
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(book.package.path()).absoluteFilePath()) {
        throw XlsxError(
            QStringLiteral("A workbook cannot be saved over the file it was opened from."));
    }
    for (Sheet* sheet : book.loaded_sheets) {
        if (sheet != nullptr) {
            sheet->update_dimension();
        }
    }
    PackageWriter writer(path);
    std::deque<WorksheetPieces> worksheets;  // must outlive finish(), which reads them
    const auto add_part = [&](const QString& entry, XmlPart& part) {
        if (part.sheet_rows) {
            WorksheetPieces& pieces = worksheets.emplace_back();
            worksheet_pieces(part, pieces);
            writer.add_pieces(entry, std::move(pieces.pieces));
        } else {
            writer.add(entry, serialise(part.doc));
        }
    };
    QSet<QString> written;
    for (const QString& entry : book.package.entry_names()) {
        if (written.contains(entry) || book.removed_parts.contains(entry)) {
            continue;
        }
        written.insert(entry);
        const auto cached = book.parts.find(entry);
        if (cached != book.parts.end() && cached->second->dirty) {
            add_part(entry, *cached->second);
        } else {
            writer.copy_raw(book.package, entry);
        }
    }
    for (const QString& entry : book.new_parts) {
        add_part(entry, *book.parts.at(entry));
    }
    writer.finish();
}

EditableSheet::EditableSheet(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

EditableSheet::~EditableSheet() = default;

int EditableSheet::last_column_in_row(int row) const {
    const auto found = _impl->store.rows.find(row);
    if (found == _impl->store.rows.end()) {
        return 0;
    }
    if (!found->second.node) {
        return found->second.last_column;
    }
    int last = 0;
    _impl->for_each_cell(found->second.node, [&](const pugi::xml_node&, int column) {
        last = std::max(last, column);
        return true;
    });
    return last;
}

CellValue EditableSheet::value(int row, int column) const {
    const pugi::xml_node cell = _impl->find_cell(row, column);
    return cell ? _impl->read(cell) : CellValue{};
}

int EditableSheet::style(int row, int column) const {
    return _impl->find_cell(row, column).attribute("s").as_int(0);
}

bool EditableSheet::has_own_style(int row, int column) const {
    return style(row, column) != 0;
}

void EditableSheet::for_each_value(
    const std::function<void(int row, int column, const CellValue&)>& visit) const {
    _impl->for_each_row([&](int number, const pugi::xml_node& row) {
        _impl->for_each_cell(row, [&](const pugi::xml_node& cell, int column) {
            const CellValue value = _impl->read(cell);
            if (!value.is_empty()) {
                visit(number, column, value);
            }
            return true;
        });
        return true;
    });
}

void EditableSheet::for_each_value_in_column(
    int column, const std::function<void(int row, const CellValue&)>& visit) const {
    _impl->for_each_row([&](int number, const pugi::xml_node& row) {
        _impl->for_each_cell(row, [&](const pugi::xml_node& cell, int cell_column) {
            if (cell_column == column) {
                const CellValue value = _impl->read(cell);
                if (!value.is_empty()) {
                    visit(number, value);
                }
            }
            return cell_column < column;
        });
        return true;
    });
}

int EditableSheet::last_row_with_value(const std::function<bool(int column)>& counts,
                                       int above_row) const {
    int found = 0;
    _impl->for_each_row(
        [&](int number, const pugi::xml_node& row) {
            if (above_row > 0 && number >= above_row) {
                return true;
            }
            _impl->for_each_cell(row, [&](const pugi::xml_node& cell, int column) {
                if (counts(column) && !_impl->read(cell).is_empty()) {
                    found = number;
                }
                return found == 0;
            });
            return found == 0;
        },
        true);
    return found;
}

void EditableSheet::set_value(int row, int column, const NewCellValue& value) {
    Sheet& sheet = *_impl;
    QString text;
    if (value.type == NewCellValue::Type::text) {
        text = xml_characters_only(value.text);
        if (text.size() > MAX_CELL_TEXT) {
            throw XlsxError(
                QStringLiteral("A text of %1 characters does not fit in a cell.").arg(text.size()));
        }
    }
    pugi::xml_node cell = sheet.ensure_cell(row, column);
    if (cell.child(sheet.name("f").c_str())) {
        sheet.book.drop_calc_chain();  // a formula is gone; Excel rebuilds the chain
    }
    for (const char* kept_out : {"f", "v", "is"}) {
        cell.remove_child(sheet.name(kept_out).c_str());
    }
    for (const char* attribute : {"t", "cm", "vm"}) {
        cell.remove_attribute(attribute);
    }
    sheet.row_changed(cell.parent());
    const bool finite = value.type != NewCellValue::Type::number || std::isfinite(value.number);
    if (value.type == NewCellValue::Type::empty || !finite) {
        return;
    }
    switch (value.type) {
    case NewCellValue::Type::number:
        cell.prepend_child(sheet.name("v").c_str()).text().set(number_text(value.number).c_str());
        break;
    case NewCellValue::Type::boolean:
        cell.append_attribute("t") = "b";
        cell.prepend_child(sheet.name("v").c_str()).text().set(value.boolean ? "1" : "0");
        break;
    case NewCellValue::Type::text: {
        cell.append_attribute("t") = "inlineStr";
        pugi::xml_node t =
            cell.prepend_child(sheet.name("is").c_str()).append_child(sheet.name("t").c_str());
        t.append_attribute("xml:space") = "preserve";
        t.text().set(encode_escapes(text).toUtf8().constData());
        break;
    }
    case NewCellValue::Type::empty:
        break;
    }
}

void EditableSheet::set_style(int row, int column, int style_index) {
    pugi::xml_node cell = _impl->ensure_cell(row, column);
    cell.remove_attribute("s");
    if (style_index > 0) {
        // The style index sits after the reference, where Excel writes it.
        cell.insert_attribute_after("s", cell.attribute("r")) = style_index;
    }
}

void EditableSheet::clear_rows() {
    Sheet& sheet = *_impl;
    SheetRows& store = sheet.store;
    if (store.rows.empty() && !store.has_original_content()) {
        return;
    }
    sheet.part.dirty = true;
    sheet.cells_changed = true;
    const std::string formula_name = sheet.name("f");
    for (const auto& [row_number, row] : store.rows) {
        bool has_formula = row.has_formula && !row.node;
        if (row.node) {
            sheet.for_each_cell(row.node, [&](const pugi::xml_node& cell, int) {
                has_formula = bool(cell.child(formula_name.c_str()));
                return !has_formula;
            });
        }
        if (has_formula) {
            sheet.book.drop_calc_chain();
        }
    }
    store.rows.clear();
    store.container.parent().remove_child(store.container);
    store.container = store.nodes.append_child("rows");
    store.original_text_dropped = true;
}

void EditableSheet::move_row(int from, int to) {
    Sheet& sheet = *_impl;
    if (to < 1 || to > MAX_ROWS) {
        throw XlsxError(QStringLiteral("Row %1 lies outside a worksheet.").arg(to));
    }
    SheetRows& store = sheet.store;
    const auto found = store.rows.find(from);
    if (from == to || found == store.rows.end()) {
        return;
    }
    sheet.part.dirty = true;
    sheet.cells_changed = true;
    pugi::xml_node node = sheet.row_node(from, found->second);
    node.attribute("r") = to;
    const std::string formula_name = sheet.name("f");
    sheet.for_each_cell(node, [&](pugi::xml_node cell, int column) {
        cell.attribute("r") = utf8(cell_reference(to, column)).c_str();
        if (pugi::xml_node formula = cell.child(formula_name.c_str())) {
            // The chain lists formula cells by position; Excel rebuilds it.
            sheet.book.drop_calc_chain();
            // A shared or array formula's range lies in this row and moves with it.
            std::array<int, 4> range{};
            if (pugi::xml_attribute ref = formula.attribute("ref");
                ref && parse_range(qstr(ref.value()), range) && range[0] == from &&
                range[2] == from) {
                ref = utf8(range_text(to, range[1], to, range[3])).c_str();
            }
        }
        return true;
    });
    sheet.row_changed(node);
    if (const auto target = store.rows.find(to); target != store.rows.end()) {
        if (target->second.node) {
            store.container.remove_child(target->second.node);
        }
        store.rows.erase(target);
    }
    store.rows.erase(found);
    SheetRow moved;
    moved.node = node;
    store.rows.emplace(to, moved);
}

void EditableSheet::release_row(int row) {
    Sheet& sheet = *_impl;
    const auto found = sheet.store.rows.find(row);
    if (found == sheet.store.rows.end() || !found->second.node) {
        return;
    }
    SheetRow& entry = found->second;
    QByteArray text;
    write_node(entry.node, text);
    int first = 0;
    int last = 0;
    bool formula = false;
    const std::string formula_name = sheet.name("f");
    sheet.for_each_cell(entry.node, [&](const pugi::xml_node& cell, int column) {
        first = first == 0 ? column : first;
        last = column;
        formula = formula || bool(cell.child(formula_name.c_str()));
        return true;
    });
    sheet.store.container.remove_child(entry.node);
    entry.node = pugi::xml_node();
    entry.own_text = std::move(text);
    entry.first_column = first;
    entry.last_column = last;
    entry.has_formula = formula;
}

std::vector<TableInfo> EditableSheet::tables() const {
    _impl->load_tables();
    std::vector<TableInfo> infos;
    for (const Sheet::Table& table : _impl->tables) {
        infos.push_back(table.info);
    }
    return infos;
}

TableInfo EditableSheet::resize_table(const TableInfo& wanted, int last_row, int last_column,
                                      const QStringList& new_column_names) {
    Sheet& sheet = *_impl;
    sheet.load_tables();
    Sheet::Table* table = nullptr;
    for (Sheet::Table& candidate : sheet.tables) {
        if (candidate.info.part_name == wanted.part_name) {
            table = &candidate;
        }
    }
    if (table == nullptr) {
        throw XlsxError(QStringLiteral("The sheet has no table %1.").arg(wanted.part_name));
    }
    TableInfo& info = table->info;
    if (info.is_query_table || !info.has_header_row) {
        return info;
    }

    // Columns: as far as each new one has a usable, distinct name.
    QSet<QString> used;
    for (const QString& existing : info.column_names) {
        used.insert(existing.toCaseFolded());
    }
    QStringList added;
    for (int column = info.last_column + 1; column <= last_column; ++column) {
        const qsizetype offset = column - info.last_column - 1;
        const QString column_name =
            offset < new_column_names.size() ? new_column_names[offset] : QString();
        if (column_name.isEmpty() || used.contains(column_name.toCaseFolded())) {
            break;
        }
        used.insert(column_name.toCaseFolded());
        added.append(column_name);
    }

    // Tables never overlap: give up growing sideways first, then downwards.
    const int new_last_row = std::max(info.last_row, last_row);
    const auto fits = [&](int rows_to, int columns_to) {
        const std::array<int, 4> range{info.first_row, info.first_column, rows_to, columns_to};
        return std::none_of(
            sheet.tables.begin(), sheet.tables.end(), [&](const Sheet::Table& other) {
                const std::array<int, 4> other_range{other.info.first_row, other.info.first_column,
                                                     other.info.last_row, other.info.last_column};
                return &other != table && overlaps(range, other_range);
            });
    };
    int rows_to = new_last_row;
    int columns_to = info.last_column + int(added.size());
    if (!fits(rows_to, columns_to)) {
        if (fits(rows_to, info.last_column)) {
            columns_to = info.last_column;
        } else if (fits(info.last_row, columns_to)) {
            rows_to = info.last_row;
        } else {
            return info;
        }
    }
    added = added.mid(0, columns_to - info.last_column);
    if (rows_to == info.last_row && added.isEmpty()) {
        return info;
    }

    pugi::xml_node root = table->part->doc.document_element();
    const std::string prefix = prefix_of(root);
    info.last_row = rows_to;
    info.last_column = columns_to;
    const std::string reference =
        utf8(range_text(info.first_row, info.first_column, info.last_row, info.last_column));
    root.attribute("ref").set_value(reference.c_str());
    if (pugi::xml_node filter = root.child((prefix + "autoFilter").c_str())) {
        // The filter covers the header and the data, never the totals row.
        const int totals_rows = std::clamp(root.attribute("totalsRowCount").as_int(0), 0,
                                           std::max(0, info.last_row - info.first_row));
        const std::string filtered = utf8(range_text(
            info.first_row, info.first_column, info.last_row - totals_rows, info.last_column));
        filter.attribute("ref") ? filter.attribute("ref").set_value(filtered.c_str())
                                : filter.append_attribute("ref").set_value(filtered.c_str());
    }
    if (!added.isEmpty()) {
        pugi::xml_node columns = root.child((prefix + "tableColumns").c_str());
        const std::string column_name = prefix + "tableColumn";
        std::vector<qint64> column_ids;
        pugi::xml_node last;
        for (pugi::xml_node column : columns.children(column_name.c_str())) {
            column_ids.push_back(column.attribute("id").as_llong());
            last = column;
        }
        for (const QString& name : added) {
            pugi::xml_node column = last ? columns.insert_child_after(column_name.c_str(), last)
                                         : columns.append_child(column_name.c_str());
            const qint64 id = next_unused_id(column_ids, std::numeric_limits<quint32>::max());
            column_ids.push_back(id);
            column.append_attribute("id") = id;
            column.append_attribute("name") = utf8(encode_escapes(name)).c_str();
            last = column;
            info.column_names.append(name);
        }
        (columns.attribute("count") ? columns.attribute("count")
                                    : columns.append_attribute("count")) =
            static_cast<long long>(info.column_names.size());
    }
    table->part->dirty = true;
    return info;
}

std::optional<std::array<int, 4>> EditableSheet::auto_filter() const {
    const pugi::xml_node filter = _impl->root.child(_impl->name("autoFilter").c_str());
    std::array<int, 4> range{};
    if (!filter || !parse_range(qstr(filter.attribute("ref").value()), range)) {
        return std::nullopt;
    }
    return range;
}

void EditableSheet::set_auto_filter(int first_row, int first_column, int last_row,
                                    int last_column) {
    Sheet& sheet = *_impl;
    pugi::xml_node filter = sheet.root.child(sheet.name("autoFilter").c_str());
    if (!filter) {
        throw XlsxError(QStringLiteral("The sheet has no auto-filter to move."));
    }
    const std::string reference = utf8(range_text(first_row, first_column, last_row, last_column));
    if (reference != filter.attribute("ref").value()) {
        (filter.attribute("ref") ? filter.attribute("ref") : filter.append_attribute("ref")) =
            reference.c_str();
        sheet.part.dirty = true;
    }
    sheet.book.set_filter_database(
        sheet.index, absolute_range_text(first_row, first_column, last_row, last_column));
}

}  // namespace kestrune::xlsx
