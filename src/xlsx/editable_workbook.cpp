// Editing an existing .xlsx package in place of a rebuild: DOMs for the parts that change,
// raw copies for everything else, new elements in their schema slots.
#include "xlsx/editable_workbook.h"

#include "xlsx/editable_workbook_internal.h"
#include "xlsx/ooxml_names.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace kestrune::xlsx {

using namespace editing;

// Implements the workbook side of editing: building cell values, finding and lazily loading
// worksheets, adding a sheet, changing a sheet's visibility and saving. Edits go into cached XML
// trees, and a part's dirty flag decides at save time whether its entry is written from the tree
// or copied raw from the source package. The vectors sheets, loaded_sheets and sheet_objects run
// in parallel by sheet index, so they must grow together. Parts created here have no entry in the
// source package; they are listed in new_parts and written after the original entries.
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

EditableWorkbook::EditableWorkbook(const QString& path) : _impl(std::make_unique<Impl>(path)) {
    // One empty slot per sheet read from the file. worksheet() checks its index against sheets
    // only, so the two sizes must agree from the start.
    _impl->sheet_objects.resize(_impl->sheets.size());
}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to destroy it.
EditableWorkbook::~EditableWorkbook() = default;

const std::vector<SheetInfo>& EditableWorkbook::sheets() const {
    return _impl->sheets;
}

bool EditableWorkbook::date1904() const {
    return _impl->date1904;
}

int EditableWorkbook::sheet_index(const QString& name) const {
    for (size_t i = 0; i < _impl->sheets.size(); ++i) {
        // The match is case-sensitive, unlike the check for new names: with a sheet "Data", asking
        // for "data" gives -1, yet adding "data" is refused.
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
    // A reference to the slot, so that the reset below fills it and later calls return the same
    // object. The sheet lives on the heap, so references handed out survive growth of the vector.
    std::unique_ptr<EditableSheet>& object = _impl->sheet_objects[size_t(index)];
    if (!object) {
        const SheetInfo& info = _impl->sheets[size_t(index)];
        if (info.kind != SheetKind::worksheet || info.part_name.isEmpty()) {
            throw XlsxError(QStringLiteral("Sheet \"%1\" is not a worksheet.").arg(info.name));
        }
        auto impl =
            std::make_unique<EditableSheet::Impl>(*_impl, index, _impl->part(info.part_name));
        // A non-owning pointer through which save() reaches the sheet. It stays valid after the
        // move below, which passes on ownership without moving the Impl itself.
        _impl->loaded_sheets[size_t(index)] = impl.get();
        // Uses new because the constructor is private: this class is a friend, std::make_unique is
        // not.
        object.reset(new EditableSheet(std::move(impl)));
    }
    return *object;
}

namespace {

// Refuses a name Excel would refuse, or one the workbook has already (ignoring case).
void check_new_sheet_name(const std::vector<SheetInfo>& sheets, const QString& name) {
    static const QRegularExpression forbidden(QStringLiteral("[\\[\\]:*?/\\\\]"));
    // The length counts UTF-16 units, so a character outside the basic plane uses two of the 31.
    // An apostrophe is refused only at the ends: "Bob's" passes, "'Bob" does not.
    if (name.isEmpty() || name.size() > 31 || name.contains(forbidden) || name.startsWith(u'\'') ||
        name.endsWith(u'\'') || name.compare(QLatin1String("History"), Qt::CaseInsensitive) == 0) {
        throw XlsxError(QStringLiteral("\"%1\" cannot be a sheet name.").arg(name));
    }
    for (const SheetInfo& sheet : sheets) {
        if (sheet.name.compare(name, Qt::CaseInsensitive) == 0) {
            throw XlsxError(QStringLiteral("The workbook already has a sheet \"%1\".").arg(name));
        }
    }
}

// An empty worksheet part, in the same main namespace as the workbook (transitional or strict).
void add_empty_worksheet_part(Book& book, const QString& part_name) {
    const pugi::xml_node workbook_root = book.workbook_xml().doc.document_element();
    // The prefix carries its colon, which is cut off here: "x:" looks up "xmlns:x", and an empty
    // prefix looks up the default "xmlns".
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
    // Elements of the new part are unprefixed even when the workbook uses a prefix; the default
    // namespace set below gives them the same meaning.
    pugi::xml_node sheet_root = sheet_part->doc.append_child("worksheet");
    sheet_root.append_attribute("xmlns") =
        workbook_root.attribute(namespace_attribute.c_str()).value();
    sheet_root.append_child("dimension").append_attribute("ref") = "A1";
    // The marker holds the place where rows go when the part is serialised. The rows themselves
    // live in sheet_rows, whose presence also makes save() write the part as pieces.
    sheet_root.append_child("sheetData").append_child(pugi::node_pi).set_name(ROWS_MARKER_NAME);
    sheet_part->sheet_rows = std::make_unique<SheetRows>();
    book.parts.emplace(part_name, std::move(sheet_part));
    book.new_parts.append(part_name);
}

// The qualified name of the relationship id attribute of a new <sheet>: the one the other
// sheets use, else one under a prefix the workbook declares, else r:id declared on the root.
std::string sheet_id_attribute_name(pugi::xml_node workbook_root, const pugi::xml_node& sheets_node,
                                    const std::string& sheet_name) {
    std::string id_attribute;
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
                // Skips the six characters of "xmlns:", so "xmlns:rel" gives "rel:id".
                id_attribute = attribute_name.substr(6) + ":id";
            }
        }
    }
    if (id_attribute.empty()) {
        workbook_root.append_attribute("xmlns:r") = RELATIONSHIPS_NAMESPACE;
        id_attribute = "r:id";
    }
    return id_attribute;
}

// The new sheet's entry in <sheets>; returns its sheetId.
qint64 add_sheet_entry(Book& book, const QString& name, SheetState state,
                       const QString& relationship_id) {
    XmlPart& workbook = book.workbook_xml();
    pugi::xml_node workbook_root = workbook.doc.document_element();
    std::vector<qint64> sheet_ids;
    for (const SheetInfo& sheet : book.sheets) {
        sheet_ids.push_back(sheet.sheet_id);
    }
    constexpr qint64 LARGEST_SHEET_ID = 65534;
    // Ids need not match positions: with 1, 2 and 7 in use the new one is 8. Once 65534 is taken,
    // the smallest free id is used.
    const qint64 sheet_id = next_unused_id(sheet_ids, LARGEST_SHEET_ID);
    const std::string sheet_name = book.workbook_prefix + "sheet";
    pugi::xml_node sheets_node = workbook_root.child((book.workbook_prefix + "sheets").c_str());
    if (!sheets_node) {
        sheets_node = insert_in_slot(workbook_root, book.workbook_prefix, "sheets", WORKBOOK_ORDER);
    }
    // Must come before the declaration check below, as it may itself declare xmlns:r on the root.
    const std::string id_attribute =
        sheet_id_attribute_name(workbook_root, sheets_node, sheet_name);
    // Appended last, to match the position the sheet gets at the end of book.sheets.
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
    return sheet_id;
}

}  // namespace

int EditableWorkbook::add_worksheet(const QString& name, SheetState state) {
    // Checked before anything is changed, so a refused name leaves the book as it was.
    check_new_sheet_name(_impl->sheets, name);
    Book& book = *_impl;
    const QString part_name = book.unused_part_name(
        part_folder(book.workbook_part) + QStringLiteral("worksheets/"), QStringLiteral("sheet"));
    add_empty_worksheet_part(book, part_name);
    // Created before the sheet entry, which has to carry this id.
    const QString relationship_id = book.add_worksheet_relationship(part_name);
    const qint64 sheet_id = add_sheet_entry(book, name, state, relationship_id);
    book.add_content_type(part_name, WORKSHEET_CONTENT_TYPE);
    book.add_to_app_properties(name);

    SheetInfo info;
    info.name = name;
    info.state = state;
    info.part_name = part_name;
    info.relationship_id = relationship_id;
    info.sheet_id = sheet_id;
    book.sheets.push_back(info);
    // An empty slot here and in sheet_objects keeps the vectors aligned; worksheet() fills both on
    // first use.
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
    // Returning early keeps an unchanged workbook part from being marked dirty.
    if (info.state == state) {
        return;
    }
    if (state != SheetState::visible) {
        const bool other_visible =
            std::any_of(book.sheets.begin(), book.sheets.end(), [&](const SheetInfo& sheet) {
                // Compares addresses to leave out the sheet being changed. If it is the only
                // visible one, hiding it throws before the XML is touched.
                return &sheet != &info && sheet.state == SheetState::visible;
            });
        if (!other_visible) {
            throw XlsxError(QStringLiteral("A workbook needs at least one visible sheet."));
        }
    }
    pugi::xml_node node = book.sheet_node(index);
    // A visible sheet is expressed by having no state attribute, so removal alone completes that
    // case.
    node.remove_attribute("state");
    if (state != SheetState::visible) {
        // Where Excel writes it: before the relationship id.
        const pugi::xml_attribute id = relationship_id_attribute(node);
        (id ? node.insert_attribute_before("state", id) : node.append_attribute("state")) =
            state == SheetState::hidden ? "hidden" : "veryHidden";
        // A hidden sheet is never part of the selected group of tabs.
        book.set_tab_selected(index, false);
    }
    // Stored before the tabs are adjusted, so that the book already holds the new state by then.
    info.state = state;
    book.workbook_xml().dirty = true;
    book.keep_tabs_on_visible_sheets();
}

void EditableWorkbook::save(const QString& path) {
    Book& book = *_impl;
    // Unchanged entries are copied out of the source package during the save, so it must not be
    // the file being written.
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(book.package.path()).absoluteFilePath()) {
        throw XlsxError(
            QStringLiteral("A workbook cannot be saved over the file it was opened from."));
    }
    // Null slots are sheets that were not asked for. This runs before any part is serialised, so
    // the updated dimensions reach the output.
    for (Sheet* sheet : book.loaded_sheets) {
        if (sheet != nullptr) {
            sheet->update_dimension();
        }
    }
    PackageWriter writer(path);
    std::deque<WorksheetPieces> worksheets;  // must outlive finish(), which reads them
    const auto add_part = [&](const QString& entry, XmlPart& part) {
        if (part.sheet_rows) {
            // A deque leaves earlier elements in place as it grows, so views into one sheet's
            // owned buffers hold when the next sheet is added.
            WorksheetPieces& pieces = worksheets.emplace_back();
            worksheet_pieces(part, pieces);
            writer.add_pieces(entry, std::move(pieces.pieces));
        } else {
            writer.add(entry, serialise(part.doc));
        }
    };
    QSet<QString> written;
    for (const QString& entry : book.package.entry_names()) {
        // Should the package list a name twice, only its first occurrence is written.
        if (written.contains(entry) || book.removed_parts.contains(entry)) {
            continue;
        }
        written.insert(entry);
        const auto cached = book.parts.find(entry);
        // A part that was parsed but not changed is still copied raw, so reading alone does not
        // alter its bytes.
        if (cached != book.parts.end() && cached->second->dirty) {
            add_part(entry, *cached->second);
        } else {
            writer.copy_raw(book.package, entry);
        }
    }
    for (const QString& entry : book.new_parts) {
        // Each name in new_parts needs its entry in parts, because at() throws otherwise;
        // add_empty_worksheet_part() adds both together.
        add_part(entry, *book.parts.at(entry));
    }
    writer.finish();
}

}  // namespace kestrune::xlsx
