// What the files of the editable workbook share: the parts held as trees, the row store that
// keeps untouched rows as bytes, the book and its sheets. Not for use outside src/xlsx/.
#pragma once

#include "xlsx/editable_workbook.h"
#include "xlsx/package.h"
#include "xlsx/shared_strings.h"
#include "xlsx/sheet_cells.h"
#include "xlsx/xlsx_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace kestrune::xlsx::editing {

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

inline const QString CONTENT_TYPES_PART = QStringLiteral("[Content_Types].xml");
inline const QString ROOT_RELATIONSHIPS_PART = QStringLiteral("_rels/.rels");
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

// ---- Small conversions and XML parts (xml_part.cpp) ----

inline QString qstr(const char* text) {
    return QString::fromUtf8(text);
}
inline std::string utf8(QStringView text) {
    return text.toUtf8().toStdString();
}
// "x:worksheet" gives "x:", "worksheet" gives "".
std::string prefix_of(const pugi::xml_node& node);
std::string local_name(const char* name);
// The relationship id attribute (r:id under whatever prefix the part uses).
pugi::xml_attribute relationship_id_attribute(const pugi::xml_node& node);
inline bool parse_bool(const pugi::xml_attribute& attribute) {
    const std::string_view value = attribute.value();
    return value == "1" || value == "true";
}
// Everything text-like below `node`, in document order (a <t> may be split by CDATA).
QString node_text(const pugi::xml_node& node);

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

// Throws XlsxError for text that is not well-formed, has no root or declares a DOCTYPE.
void parse_xml(pugi::xml_document& doc, const QByteArray& bytes, const QString& name);
// The document in UTF-8 with an XML declaration.
QByteArray serialise(pugi::xml_document& doc);
void write_node(const pugi::xml_node& node, QByteArray& out);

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
qint64 next_unused_id(const std::vector<qint64>& ids, qint64 largest);

// ---- Escapes, characters, numbers and ranges (cell_text.cpp) ----

// Excel writes characters XML cannot hold, and a literal "_x", as "_xHHHH_".
QString decode_escapes(QString text);
// A literal "_xHHHH_" must not be decoded by the next reader.
QString encode_escapes(QString text);
// Removes what XML 1.0 cannot carry.
QString xml_characters_only(QStringView text);
// The shortest text that reads back as the same double, in the C locale.
std::string number_text(double value);
// "A1:F20" or "$A$1:$F$20" (a single cell is a range of one).
bool parse_range(QStringView text, std::array<int, 4>& range);
QString range_text(int first_row, int first_column, int last_row, int last_column);
QString absolute_range_text(int first_row, int first_column, int last_row, int last_column);
inline bool overlaps(const std::array<int, 4>& a, const std::array<int, 4>& b) {
    return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

// ---- Package relationships and content types (package_relationships.cpp) ----

QString part_folder(const QString& part);
QString relationships_part_for(const QString& part);
// A relationship target as a part name: relative to the source part's folder, or absolute.
QString resolve_target(const QString& source_part, const QString& target);

struct Relationship {
    QString id;
    QString kind;
    QString type;
    QString target_part;  // empty for external targets
    pugi::xml_node node;
};

std::vector<Relationship> relationships_in(const pugi::xml_document& doc,
                                           const QString& source_part);

// ---- The row store (sheet_row_store.cpp) ----

// Reads a worksheet as a tree of everything but its rows, which stay text (SheetRows).
void load_worksheet(XmlPart& part, QByteArray bytes);

// A worksheet as pieces of memory in order: the serialised rest of the part around its rows,
// runs of untouched rows as views of the text they were read from, and the rows that are
// nodes serialised. Nothing of the size of the sheet is copied.
struct WorksheetPieces {
    std::deque<QByteArray> owned;
    std::vector<QByteArrayView> pieces;

    void add_view(const char* data, qsizetype size);
};
void worksheet_pieces(XmlPart& part, WorksheetPieces& result);

// ---- The workbook (book_parts.cpp; relationships in package_relationships.cpp) ----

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
    // A relationship from the workbook to `part_name` of the kind worksheets have; its id.
    QString add_worksheet_relationship(const QString& part_name);
    // The content type of a new part.
    void add_content_type(const QString& part_name, const char* content_type);
    void add_to_app_properties(const QString& sheet_name);
    void keep_tabs_on_visible_sheets();
    void set_tab_selected(int index, bool selected);

private:
    void load_styles();
    void load_shared_strings();

    bool _styles_loaded = false;
    std::vector<DateStyle> _date_styles;
    bool _strings_loaded = false;
    SharedStrings _shared_strings;
};

// ---- A worksheet's cells and rows (sheet_edit.cpp; tables in sheet_tables.cpp) ----

SheetRows& rows_of(XmlPart& part);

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
    // Read straight from the attribute: this runs for every cell a walk passes.
    static int cell_column(const pugi::xml_node& cell, int implied) {
        const pugi::xml_attribute reference = cell.attribute("r");
        if (!reference) {
            return implied;
        }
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

}  // namespace kestrune::xlsx::editing

namespace kestrune::xlsx {

struct EditableWorkbook::Impl : editing::Book {
    using Book::Book;
    std::vector<std::unique_ptr<EditableSheet>> sheet_objects;
};

struct EditableSheet::Impl : editing::Sheet {
    using Sheet::Sheet;
};

}  // namespace kestrune::xlsx
