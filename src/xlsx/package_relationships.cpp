// The package's own bookkeeping: relationship parts and their targets, new ids and part
// names, and content types.
#include "xlsx/editable_workbook_internal.h"
#include "xlsx/ooxml_names.h"

#include <QUrl>
#include <algorithm>
#include <limits>

namespace kestrune::xlsx::editing {

// Turns relationship parts into lists of resolved targets, and adds the XML entries that tie a new
// worksheet into the package. Reading goes from a source part's name to its relationships part,
// whose elements are parsed and their targets resolved against the source part's folder. Adding
// reuses that parsing to choose a free id, then appends to the parsed XML and marks the part
// dirty. Part names carry no leading slash here; one is added only for absolute targets and
// content type overrides.
QString part_folder(const QString& part) {
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

// For "xl/workbook.xml" this gives "xl/_rels/workbook.xml.rels". Without a slash the index is -1,
// so the left part is empty and the whole name follows "_rels/".
QString relationships_part_for(const QString& part) {
    const qsizetype slash = part.lastIndexOf(u'/');
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) +
           QStringLiteral(".rels");
}

// A relationship target as a part name: relative to the source part's folder, or absolute.
QString resolve_target(const QString& source_part, const QString& target) {
    // Decoding comes before the split, so an encoded slash or dot takes part in the path steps
    // below.
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    const QString joined =
        decoded.startsWith(u'/') ? decoded.mid(1) : part_folder(source_part) + decoded;
    QStringList segments;
    for (const QString& segment : joined.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == u"..") {
            // A ".." above the package root is dropped: from "xl/workbook.xml", "../../a.xml"
            // resolves to "a.xml".
            if (!segments.isEmpty()) {
                segments.removeLast();
            }
        } else if (segment != u".") {
            segments.append(segment);
        }
    }
    return segments.join(u'/');
}

namespace {

// The last segment of a relationship type; the same in transitional and strict packages.
QString relationship_kind(const QString& type) {
    return type.section(u'/', -1);
}

}  // namespace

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
        // The node is a handle into `doc`, not a copy, so it must not be used after the document
        // is gone.
        relationship.node = node;
        // An external target is no part of the package, so its target_part stays empty.
        if (qstrcmp(node.attribute("TargetMode").value(), "External") != 0) {
            relationship.target_part =
                resolve_target(source_part, qstr(node.attribute("Target").value()));
        }
        found.push_back(relationship);
    }
    return found;
}

std::vector<Relationship> Book::relationships_of(const QString& source_part) {
    // An empty source part stands for the package itself.
    const QString name =
        source_part.isEmpty() ? ROOT_RELATIONSHIPS_PART : relationships_part_for(source_part);
    if (!entry_for(name)) {
        return {};
    }
    return relationships_in(part(name).doc, source_part);
}

// Counts on from the highest "rId" number: rId1 and rId7 give rId8. An id whose rest is not a
// number counts as 0, but still sits in `used`.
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
        // Counting restarts at rId1, and the loop below steps over the ids already taken.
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

QString Book::add_worksheet_relationship(const QString& part_name) {
    XmlPart& relationships = workbook_relationships();
    const std::vector<Relationship> existing = relationships_in(relationships.doc, workbook_part);
    // An existing worksheet relationship lends its type, so a strict package does not get a
    // transitional one.
    QString type = QString::fromLatin1(WORKSHEET_RELATIONSHIP);
    for (const Relationship& relationship : existing) {
        if (relationship.kind == u"worksheet") {
            type = relationship.type;
            break;
        }
    }
    const QString relationship_id = new_relationship_id(existing);
    pugi::xml_node relationships_root = relationships.doc.document_element();
    pugi::xml_node relationship =
        relationships_root.append_child((prefix_of(relationships_root) + "Relationship").c_str());
    relationship.append_attribute("Id") = utf8(relationship_id).c_str();
    relationship.append_attribute("Type") = utf8(type).c_str();
    const QString folder = part_folder(workbook_part);
    // With the workbook in "xl/", "xl/worksheets/sheet3.xml" becomes "worksheets/sheet3.xml"; a
    // part outside that folder gets an absolute target. resolve_target reads both forms back.
    relationship.append_attribute("Target") =
        utf8(part_name.startsWith(folder) ? part_name.mid(folder.size()) : u'/' + part_name)
            .c_str();
    relationships.dirty = true;
    return relationship_id;
}

void Book::add_content_type(const QString& part_name, const char* content_type) {
    XmlPart& types = part(CONTENT_TYPES_PART);
    pugi::xml_node types_root = types.doc.document_element();
    // A stale Override for a part the package no longer has would become a second one for the
    // same name, which Excel and the Open XML SDK refuse to open: it goes first.
    const QString name = u'/' + part_name;
    for (pugi::xml_node node = types_root.first_child(); node;) {
        // Fetched first, because removing the node ends its link to its siblings.
        const pugi::xml_node next = node.next_sibling();
        if (local_name(node.name()) == "Override" &&
            qstr(node.attribute("PartName").value()).compare(name, Qt::CaseInsensitive) == 0) {
            types_root.remove_child(node);
        }
        node = next;
    }
    pugi::xml_node override_node =
        types_root.append_child((prefix_of(types_root) + "Override").c_str());
    override_node.append_attribute("PartName") = utf8(u'/' + part_name).c_str();
    override_node.append_attribute("ContentType") = content_type;
    types.dirty = true;
}

}  // namespace kestrune::xlsx::editing
