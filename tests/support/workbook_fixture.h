// Small .xlsx packages written from handwritten parts, so that each test holds exactly the XML
// it is about: sheets, extra parts, shared strings, tables on the first sheet.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QPair>
#include <QString>
#include <vector>

namespace kestrune::test {

struct WorkbookFixture {
    struct Sheet {
        QByteArray name;
        QByteArray state;
        QByteArray body;  // everything inside <worksheet>
        QByteArray relationships;
    };
    struct Part {
        QString name;
        QByteArray xml;
        QByteArray content_type;
    };
    // A table on the first sheet, whose body must then end with <tableParts> (see
    // table_parts()); its part is xl/tables/tableN.xml, its relationship rIdTN.
    struct Table {
        QByteArray ref;
        QByteArrayList columns;
        bool totals_row = false;  // the last row of `ref`: a label and a count
    };

    QByteArray styles;  // the whole styles part
    std::vector<Sheet> sheets;
    std::vector<Part> parts;
    std::vector<Table> tables;
    bool with_shared_strings = true;  // the part, its relationship and its content type
    QByteArrayList shared_strings;    // the inside of each <si>
    // Whether the package names docProps/app.xml (its part is one of `parts` when wanted).
    bool with_app_properties = true;
    QByteArray book_views;
    QByteArray defined_names;
    QByteArray workbook_properties;
    QByteArray workbook_relationships;  // beyond sheets, styles and shared strings

    void sheet(const QByteArray& name, const QByteArray& body, const QByteArray& state = {},
               const QByteArray& rels = {}) {
        sheets.push_back({name, state, body, rels});
    }

    void save(const QString& path) const;
};

// The <tableParts> element naming the first `count` tables of a fixture.
QByteArray table_parts(size_t count);

// A package written entry by entry, in order.
using PackageParts = QList<QPair<QString, QByteArray>>;
void write_package(const QString& path, const PackageParts& parts);
// `parts` with the bytes of one part replaced.
PackageParts with_part(PackageParts parts, const QString& name, const QByteArray& bytes);

}  // namespace kestrune::test
