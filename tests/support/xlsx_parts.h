// Pieces for writing small .xlsx packages by hand in tests: namespaces, content types and
// relationships.
#pragma once

#include <QByteArray>

namespace kestrune::test {

inline const QByteArray MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const QByteArray REL_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const QByteArray DECLARATION = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                      "\r\n";

// The start of [Content_Types].xml: the two defaults and the workbook; the overrides of the
// other parts and "</Types>" follow.
inline QByteArray content_types_head() {
    return DECLARATION +
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)";
}

inline QByteArray relationship(const QByteArray& id, const QByteArray& kind,
                               const QByteArray& target) {
    return R"(<Relationship Id=")" + id + R"(" Type=")" + REL_NS + '/' + kind + R"(" Target=")" +
           target + R"("/>)";
}

inline QByteArray relationships(const QByteArray& items) {
    return DECLARATION +
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
           items + "</Relationships>";
}

}  // namespace kestrune::test
