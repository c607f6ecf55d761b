// The parts an edit changes, as pugixml trees: parsing them safely, writing them back, and
// the small node helpers every part uses.
#include "xlsx/editable_workbook_internal.h"

#include <QSet>
#include <algorithm>
#include <cstring>

namespace kestrune::xlsx::editing {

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

namespace {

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

}  // namespace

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

void write_node(const pugi::xml_node& node, QByteArray& out) {
    ByteWriter writer(out);
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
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

}  // namespace kestrune::xlsx::editing
