// The workbook as a whole: its parts found and loaded, the sheet list, and the book-level parts
// an edit keeps in step (styles, shared strings, calcChain, the filter name, app.xml, tabs).
#include "xlsx/cell_interpretation.h"
#include "xlsx/editable_workbook_internal.h"
#include "xlsx/ooxml_names.h"

#include <algorithm>

namespace kestrune::xlsx::editing {

// Opens a workbook package, lists its sheets and keeps the book-level parts in step with edits.
// The constructor follows the package relationships to the workbook part and from there to the
// styles, shared strings and sheets. part() parses a part on first use and hands out the same tree
// afterwards; the editing methods change these trees and set dirty where they changed something.
// Styles and shared strings are read on first request. Sheet indexes are zero-based positions in
// the workbook's sheet list, hidden sheets included.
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
    // A relationship may spell the part in another letter case than the package entry; the entry's
    // own spelling is preferred.
    workbook_part = entry_for(workbook_part).value_or(workbook_part);
    const pugi::xml_node root = workbook_xml().doc.document_element();
    // pugixml matches element names literally, without namespaces. The root's prefix is therefore
    // put before the child names looked up below, so that "x:sheets" is found as well as "sheets".
    workbook_prefix = prefix_of(root);
    date1904 =
        parse_bool(root.child((workbook_prefix + "workbookPr").c_str()).attribute("date1904"));

    // A sheet element names its part by relationship id, so the targets are indexed by id before
    // the sheets are read.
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
        // An absent or unknown state counts as visible.
        info.state = state == "hidden"       ? SheetState::hidden
                     : state == "veryHidden" ? SheetState::very_hidden
                                             : SheetState::visible;
        info.relationship_id = qstr(relationship_id_attribute(node).value());
        // An unknown id gives a default relationship, and the sheet then has an empty part name.
        // It still joins the list, so that positions keep matching the workbook's own order.
        const Relationship relationship = by_id.value(info.relationship_id);
        info.part_name =
            relationship.target_part.isEmpty()
                ? QString()
                : entry_for(relationship.target_part).value_or(relationship.target_part);
        info.kind = sheet_kind_of(relationship.kind);
        sheets.push_back(info);
    }
    // One null slot for each sheet, so both vectors share the same index.
    loaded_sheets.resize(sheets.size(), nullptr);
}

// The exact spelling is tried first, then the folded name. New parts are found by exact spelling
// alone, since the folded index was built from the package as opened. A removed part is still
// found here; part() checks for removal itself.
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

// The reference stays valid while further parts are loaded, because the map owns each XmlPart
// through a pointer. Throws when the part does not exist or was removed.
XmlPart& Book::part(const QString& name) {
    const auto cached = parts.find(name);
    if (cached != parts.end()) {
        return *cached->second;
    }
    const std::optional<QString> entry = entry_for(name);
    if (!entry || removed_parts.contains(*entry)) {
        throw XlsxError(QStringLiteral("The package %1 has no part %2.").arg(package.path(), name));
    }
    // The cache is keyed by the entry's spelling, so a request in another letter case misses the
    // first lookup. Without this second one the same part would be parsed twice, and edits would
    // be split between two trees.
    if (const auto again = parts.find(*entry); again != parts.end()) {
        return *again->second;
    }
    auto loaded = std::make_unique<XmlPart>();
    loaded->name = *entry;
    // Worksheets have a loader and a size limit of their own; other parts are parsed whole.
    if (is_worksheet_part(*entry)) {
        load_worksheet(*loaded, package.read(*entry, MAX_WORKSHEET_PART));
    } else {
        parse_xml(loaded->doc, package.read(*entry, MAX_EDITED_PART), *entry);
    }
    XmlPart& result = *loaded;
    // Stored only after loading succeeded, so a part that throws leaves no half-read tree in the
    // cache.
    parts.emplace(*entry, std::move(loaded));
    return result;
}

// Relies on the sheet list, so until the constructor has filled it no part counts as a worksheet.
bool Book::is_worksheet_part(const QString& entry) const {
    return std::any_of(sheets.begin(), sheets.end(), [&](const SheetInfo& sheet) {
        return sheet.kind == SheetKind::worksheet &&
               sheet.part_name.compare(entry, Qt::CaseInsensitive) == 0;
    });
}

pugi::xml_node Book::sheet_node(int index) {
    const pugi::xml_node root = workbook_xml().doc.document_element();
    const std::string sheet_name = workbook_prefix + "sheet";
    int position = 0;
    for (pugi::xml_node node :
         root.child((workbook_prefix + "sheets").c_str()).children(sheet_name.c_str())) {
        // Counts the same elements in the same order as the constructor, so the index agrees with
        // the sheet list. The error message counts from one: a missing index 4 is reported as
        // sheet number 5.
        if (position++ == index) {
            return node;
        }
    }
    throw XlsxError(QStringLiteral("The workbook has no sheet number %1.").arg(index + 1));
}

void Book::load_styles() {
    // Set before the early return, so a workbook without styles keeps its empty list and is not
    // searched again.
    _styles_loaded = true;
    if (styles_part.isEmpty() || !entry_for(styles_part)) {
        return;
    }
    // A local document is enough, as nothing but the derived list of date styles is kept.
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
        // Cells refer to a format by its position in cellXfs, so each xf adds an entry, even one
        // without a numFmtId, which counts as 0. Skipping one would shift the styles after it.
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

// The calculation chain lists the formula cells and goes stale when they change; spreadsheet
// programs rebuild it when it is absent. Its relationship, its package entry and its content type
// have to go together, or the package would refer to a part that does not exist.
void Book::drop_calc_chain() {
    if (calc_chain_dropped) {
        return;
    }
    // Later edits call this at no cost, as the work is done once for each book.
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
        // Content types name parts from the package root with a leading slash: "xl/calcChain.xml"
        // is listed as "/xl/calcChain.xml".
        const QString part_name = u'/' + relationship.target_part;
        pugi::xml_node root = types.doc.document_element();
        for (pugi::xml_node node = root.first_child(); node;) {
            // Fetched before a possible removal, because a removed node can no longer lead to its
            // sibling.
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

// Records the sheet's filter range in the hidden defined name that belongs to it, updating that
// name or adding it. The index must be a valid sheet position, as it is not checked here.
void Book::set_filter_database(int sheet_index, const QString& absolute_range) {
    XmlPart& workbook = workbook_xml();
    pugi::xml_node root = workbook.doc.document_element();
    const std::string names_name = workbook_prefix + "definedNames";
    const std::string name_name = workbook_prefix + "definedName";
    pugi::xml_node names = root.child(names_name.c_str());
    if (!names) {
        // The schema fixes the order of the workbook's children, so the new element goes into its
        // slot rather than at the end.
        names = insert_in_slot(root, workbook_prefix, "definedNames", WORKBOOK_ORDER);
    }
    QString sheet_name = sheets[size_t(sheet_index)].name;
    // Quotes inside a sheet name are doubled: the sheet Bob's with the range $A$1:$C$9 gives
    // 'Bob''s'!$A$1:$C$9. The replacement works on a copy, so the sheet list keeps the real name.
    const QString formula = u'\'' + sheet_name.replace(u'\'', QLatin1String("''")) +
                            QLatin1String("'!") + absolute_range;
    for (pugi::xml_node node : names.children(name_name.c_str())) {
        // The attribute must be present, since as_int() gives 0 for a missing one and a book-wide
        // name would then pass for that of the first sheet.
        if (qstrcmp(node.attribute("name").value(), FILTER_DATABASE) == 0 &&
            node.attribute("localSheetId") &&
            node.attribute("localSheetId").as_int() == sheet_index) {
            // An unchanged range does not mark the workbook part dirty.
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
            // The file chooses its own prefix for the variant types. Cutting the 6 characters of
            // "xmlns:" from "xmlns:vt" and adding a colon gives "vt:".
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
    // The vector alternates between a heading and its count, so two variants are read per step; a
    // last one without a partner is not read.
    for (size_t i = 0; i + 1 < variants.size(); i += 2) {
        const pugi::xml_node count = variants[i + 1].first_child();
        const qint64 value = whole_number(count.text().get());
        if (local_name(count.name()) != "i4" || value < 0 || value > title_count - total) {
            return;
        }
        if (!count_node &&
            qstrcmp(variants[i].child_value((vt + "lpstr").c_str()), "Worksheets") == 0) {
            count_node = count;
            // The position just after the last worksheet title. With 3 worksheets followed by 2
            // named ranges, offset is 3 and total ends at 5.
            offset = total + value;
        }
        total += value;
    }
    // A file whose heading is not the English word "Worksheets" has no count_node and is left
    // alone, as is one whose declared size differs from its titles.
    if (!count_node || total != title_count ||
        whole_number(titles.attribute("size").value()) != title_count) {
        return;
    }
    // The new title must follow the other worksheets and precede the next group. An offset of 3
    // inserts after names[2]; an offset of 0 means no title comes before it, so it goes first.
    pugi::xml_node added =
        offset == 0 ? titles.prepend_child((vt + "lpstr").c_str())
                    : titles.insert_child_after((vt + "lpstr").c_str(), names[size_t(offset - 1)]);
    added.text().set(utf8(sheet_name).c_str());
    // The vector's size and the worksheet count rise together, so the checks above still hold when
    // another sheet is added.
    titles.attribute("size") = title_count + 1;
    count_node.text().set(whole_number(count_node.text().get()) + 1);
    app.dirty = true;
}

void Book::set_tab_selected(int index, bool selected) {
    // An index outside the list is ignored, because keep_tabs_on_visible_sheets passes on
    // activeTab as the file gives it.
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
        // A view that is already in the wanted state is not touched and leaves the part clean.
        // Deselecting removes the attribute instead of writing 0, as absence means not selected.
        if (selected && !parse_bool(attribute)) {
            (attribute ? attribute : view.append_attribute("tabSelected")) = "1";
            sheet.dirty = true;
        } else if (!selected && attribute) {
            view.remove_attribute(attribute);
            sheet.dirty = true;
        }
    }
}

// Moves the active tab and the first shown tab of each workbook view to the first visible sheet
// when they point at a hidden or nonexistent one.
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
        // An absent activeTab means sheet 0. If that sheet is hidden and sheet 1 is visible, 1 is
        // written here.
        const int active = view.attribute("activeTab").as_int(0);
        if (!visible(active)) {
            (view.attribute("activeTab") ? view.attribute("activeTab")
                                         : view.append_attribute("activeTab")) = first_visible;
            workbook.dirty = true;
            // The selection is stored in the sheets themselves, so it has to move as well. Two
            // selected sheets would form a group, in which typing into one changes the other.
            set_tab_selected(active, false);
            set_tab_selected(first_visible, true);
        }
        // firstSheet sets where the tab bar starts and can be wrong while activeTab is right, so
        // it is checked separately; no selection depends on it.
        const int first = view.attribute("firstSheet").as_int(0);
        if (!visible(first)) {
            (view.attribute("firstSheet") ? view.attribute("firstSheet")
                                          : view.append_attribute("firstSheet")) = first_visible;
            workbook.dirty = true;
        }
    }
}

}  // namespace kestrune::xlsx::editing
