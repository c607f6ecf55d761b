// Tests of the metadata table: copies that share columns, growing by rows, joining tables
// with type widening, row selection and the type chosen for a mix of values.
#include "table/metadata_table.h"

#include <QTest>
#include <stdexcept>

using namespace kestrune;

// Lets QVariant hold such a vector, which QTest::addColumn and QFETCH need. The macro has to stand
// outside any namespace, hence the fully qualified type.
Q_DECLARE_METATYPE(std::vector<kestrune::CellValue>)

namespace {

// Turns the type into text so that a failed comparison prints a readable name. The switch has no
// default, so a compiler can warn when a new ColumnType is not handled.
QString type_name(ColumnType type) {
    switch (type) {
    case ColumnType::whole_number:
        return QStringLiteral("whole_number");
    case ColumnType::fraction:
        return QStringLiteral("fraction");
    case ColumnType::boolean:
        return QStringLiteral("boolean");
    case ColumnType::text:
        return QStringLiteral("text");
    }
    return {};
}

// One cell as a short text that names its kind: "-" missing, "i:5", "f:0.5", "b:true", "t:x".
QString cell_text(const CellValue& value) {
    if (const auto* whole = std::get_if<qint64>(&value)) {
        return QStringLiteral("i:%1").arg(*whole);
    }
    if (const auto* fraction = std::get_if<double>(&value)) {
        // Writes the fewest digits that still read back as the same number, so 0.5 gives "f:0.5"
        // and 3.0 gives "f:3". The prefix is then all that tells this 3 from the whole number
        // "i:3".
        return QStringLiteral("f:") +
               QString::number(*fraction, 'g', QLocale::FloatingPointShortest);
    }
    if (const auto* boolean = std::get_if<bool>(&value)) {
        return *boolean ? QStringLiteral("b:true") : QStringLiteral("b:false");
    }
    if (const auto* text = std::get_if<QString>(&value)) {
        return QStringLiteral("t:") + *text;
    }
    // Only a missing value gets here; an empty text has already returned as "t:", so the two stay
    // distinguishable.
    return QStringLiteral("-");
}

QStringList column_cells(const MetadataColumn& column) {
    QStringList cells;
    for (qsizetype row = 0; row < column.size(); ++row) {
        cells.append(cell_text(column.value(row)));
    }
    return cells;
}

// The names with their types, then every row with cells joined by "|".
QStringList table_lines(const MetadataTable& table) {
    // With the types in the first line, comparing a single list checks column order, names, types
    // and all cells.
    QStringList header;
    for (qsizetype column = 0; column < table.column_count(); ++column) {
        header.append(table.column_name(column) + u':' + type_name(table.column(column).type()));
    }
    QStringList lines{header.join(u'|')};
    for (qsizetype row = 0; row < table.row_count(); ++row) {
        QStringList cells;
        for (qsizetype column = 0; column < table.column_count(); ++column) {
            cells.append(cell_text(table.value(row, column)));
        }
        lines.append(cells.join(u'|'));
    }
    return lines;
}

// Makes a real QString for use as a cell value; a bare literal is a const char*, which can also
// convert to bool.
QString text(const char* value) {
    return QString::fromUtf8(value);
}

// The common starting table: two rows, with a whole-number rating in the first and none in the
// second.
MetadataTable two_files() {
    MetadataTable table;
    table.add_column(SOURCE_FILE_COLUMN, MetadataColumn::texts({text("/a.jpg"), text("/b.jpg")}));
    table.add_column("Rating", MetadataColumn::whole_numbers({1, std::nullopt}));
    return table;
}

}  // namespace

class TestMetadataTable : public QObject {
    Q_OBJECT

private slots:
    void copies_do_not_share_changes() {
        const MetadataTable original = two_files();
        const QStringList before = table_lines(original);

        MetadataTable changed = original;
        // The copy is changed in three ways, by replacing, adding and appending, since each of
        // them must leave the columns and names of the original untouched.
        changed.replace_column(1, MetadataColumn::texts({text("x"), text("y")}));
        changed.add_column("Added", MetadataColumn::missing(2));
        // "Extra" is a new name, so the row also adds a column. After SourceFile, Rating and Added
        // it gets index 3, and the table grows to three rows.
        changed.append_row({{SOURCE_FILE_COLUMN, text("/c.jpg")}, {"Extra", true}});

        QCOMPARE(table_lines(original), before);
        QCOMPARE(original.column_index(u"Added"), -1);
        QCOMPARE(original.column_index(u"Extra"), -1);
        QCOMPARE(changed.column_index(u"Extra"), 3);
        QCOMPARE(cell_text(changed.value(2, u"Extra")), "b:true");
        QCOMPARE(cell_text(changed.value(0, u"Rating")), "t:x");

        MetadataTable assigned;
        // Assignment is checked apart from copy construction, and this time the source is changed
        // afterwards instead of the copy.
        assigned = changed;
        // Three missing cells are needed now, because the appended row counts towards the required
        // column length.
        changed.add_column("Later", MetadataColumn::missing(3));
        QCOMPARE(assigned.column_index(u"Later"), -1);
        QCOMPARE(assigned.column_index(u"Extra"), 3);
        QCOMPARE(changed.column_index(u"Later"), 4);
    }

    void column_lookup() {
        // The name "A" occurs twice on purpose: a lookup returns the first match, and it
        // distinguishes upper from lower case.
        MetadataTable table(QStringList{"A", "B", "A"});
        QCOMPARE(table.column_index(u"A"), 0);
        QCOMPARE(table.column_index(u"B"), 1);
        QCOMPARE(table.column_index(u"a"), -1);
        table.append_row({{"B", qint64(4)}});
        // Reading a column that does not exist gives a missing value and does not throw, so
        // callers need not check for the column first.
        QVERIFY(is_missing(table.value(0, u"NoSuchColumn")));
        QCOMPARE(cell_text(table.value(0, u"B")), "i:4");
    }

    void add_column_checks_length() {
        MetadataTable table = two_files();
        // Both a column that is too short and one that is too long for the two rows are refused,
        // and the failed calls leave the column count as it was.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 table.add_column("Short", MetadataColumn::missing(1)));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 table.replace_column(0, MetadataColumn::missing(3)));
        QCOMPARE(table.column_count(), 2);
    }

    // Rating starts with the whole number 3. The second row adds Error, which is missing for the
    // row before it, and 2.5 then turns Rating into fractions, so 3 reads as "f:3". The third row
    // lists its cells in another order to show that they are matched by name.
    void append_row_adds_columns_and_widens() {
        MetadataTable table;
        table.append_row({{SOURCE_FILE_COLUMN, text("/a.jpg")}, {"Rating", qint64(3)}});
        table.append_row({{SOURCE_FILE_COLUMN, text("/b.jpg")}, {"Error", text("bad file")}});
        table.append_row({{"Rating", 2.5}, {SOURCE_FILE_COLUMN, text("/c.jpg")}});
        QCOMPARE(table_lines(table),
                 QStringList({"SourceFile:text|Rating:fraction|Error:text", "t:/a.jpg|f:3|-",
                              "t:/b.jpg|-|t:bad file", "t:/c.jpg|f:2.5|-"}));

        // A text among numbers turns the entire column into text: 3 and 2.5 become "3" and "2.5",
        // while the missing cell stays missing and does not become an empty text.
        table.append_row({{SOURCE_FILE_COLUMN, text("/d.jpg")}, {"Rating", text("high")}});
        QCOMPARE(table.column(1).type(), ColumnType::text);
        QCOMPARE(column_cells(table.column(1)), QStringList({"t:3", "-", "t:2.5", "t:high"}));
    }

    // The result keeps the columns of the upper table in their order and puts those found only in
    // the lower one at the end. Cells without a counterpart are missing. Size joins whole numbers
    // and fractions to fractions, so 10 reads as "f:10"; Flag joins booleans and numbers to text,
    // giving "True" and "7".
    void concatenated_aligns_by_name_and_widens() {
        MetadataTable top = two_files();
        top.add_column("Size", MetadataColumn::whole_numbers({10, 20}));
        top.add_column("Flag", MetadataColumn::booleans({true, std::nullopt}));
        top.add_column("OnlyTop", MetadataColumn::whole_numbers({5, 6}));

        MetadataTable bottom;
        bottom.add_column("Size", MetadataColumn::fractions({0.5}));
        bottom.add_column("Flag", MetadataColumn::whole_numbers({7}));
        bottom.add_column(SOURCE_FILE_COLUMN, MetadataColumn::texts({text("/c.jpg")}));
        // A text column without a single value must not widen its partner, so Rating remains
        // whole_number in the result.
        bottom.add_column("Rating", MetadataColumn::missing(1, ColumnType::text));
        bottom.add_column("OnlyBottom", MetadataColumn::booleans({false}));

        QCOMPARE(table_lines(top.concatenated(bottom)),
                 QStringList({"SourceFile:text|Rating:whole_number|Size:fraction|Flag:text|"
                              "OnlyTop:whole_number|OnlyBottom:boolean",
                              "t:/a.jpg|i:1|f:10|t:True|i:5|-", "t:/b.jpg|-|f:20|-|i:6|-",
                              "t:/c.jpg|-|f:0.5|t:7|-|b:false"}));
        // Joining with an empty table changes nothing from either side: it adds neither rows nor
        // columns.
        QCOMPARE(table_lines(MetadataTable().concatenated(bottom)), table_lines(bottom));
        QCOMPARE(top.concatenated(MetadataTable()).row_count(), 2);
    }

    void with_rows_selects_reorders_and_repeats() {
        MetadataTable table = two_files();
        // The empty note must come out as "t:" and not "-", so selecting rows has to preserve the
        // difference between empty and missing.
        table.add_column("Note", MetadataColumn::texts({text("first"), text("")}));
        QCOMPARE(table_lines(table.with_rows({1, 0, 1})),
                 QStringList({"SourceFile:text|Rating:whole_number|Note:text",
                              "t:/b.jpg|-|t:", "t:/a.jpg|i:1|t:first", "t:/b.jpg|-|t:"}));
        // Choosing no rows still keeps the columns, so the result can be filled further under the
        // same names.
        const MetadataTable none = table.with_rows({});
        QCOMPARE(none.row_count(), 0);
        QCOMPARE(none.column_names(), table.column_names());
        // The table has rows 0 and 1, so index 2 is the first one out of range.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, table.with_rows({2}));
    }

    void texts_tell_empty_from_missing() {
        const MetadataColumn column =
            MetadataColumn::texts({QStringLiteral(""), QString(), text("x")});
        QVERIFY(!column.is_missing(0));
        QVERIFY(column.is_missing(1));
        QCOMPARE(column.missing_count(), 1);
        const CellValue empty = column.value(0);
        QVERIFY(std::holds_alternative<QString>(empty));
        // The empty text has to come back non-null, or storing it in another column would turn it
        // into a missing value.
        QVERIFY(!std::get<QString>(empty).isNull());
        QCOMPARE(column.text_view(2), u"x");
    }

    void repeated_texts_are_kept_once_and_read_back() {
        // Both ways a column learns its texts: looked up always, and given up on once the
        // first texts prove distinct, which must not change what the rows read.
        for (const bool always_look : {true, false}) {
            // The three parts of a text column: the distinct texts one after another in one
            // buffer, the end position of each, and for every row the number of its text.
            QString buffer;
            std::vector<qsizetype> ends;
            TextInterner interner(always_look);
            std::vector<quint32> rows;
            for (int i = 0; i < 2000; ++i) {
                // Every third row repeats "Canon" and the others hold their own number, so there
                // are many distinct texts with one frequent repeat among them.
                const QString text = i % 3 == 0 ? QStringLiteral("Canon") : QString::number(i);
                rows.push_back(interner.intern(buffer, ends, text));
            }
            rows.push_back(MetadataColumn::NO_TEXT);
            // Row 3 is the first repeat, and in both modes it must get the same number as row 0.
            QCOMPARE(rows[3], rows[0]);
            // Only checks that some texts were shared, because the exact number may differ between
            // the two modes.
            QCOMPARE(ends.size() < rows.size(), true);
            const MetadataColumn column = MetadataColumn::distinct_texts(buffer, ends, rows);
            QCOMPARE(column.size(), qsizetype(2001));
            QCOMPARE(column.text_view(1998), QStringLiteral("Canon"));
            QCOMPARE(column.text_view(1000), QStringLiteral("1000"));
            QVERIFY(column.is_missing(2000));
            // Row 999 is divisible by 3 and therefore holds "Canon"; in the selection it stands at
            // position 1.
            QCOMPARE(column.with_rows({1000, 999, 2000}).value(1),
                     CellValue(QStringLiteral("Canon")));
        }
        // With one text stored, 0 is the only valid number, so a row that refers to text 1 is
        // refused.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range,
                                 MetadataColumn::distinct_texts(QStringLiteral("a"), {1}, {1}));
    }

    // Each row lists the values, the type they must lead to and the cells as read back, which
    // shows how the values were converted on the way.
    void from_values_picks_type_data() {
        QTest::addColumn<std::vector<CellValue>>("values");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("cells");

        QTest::newRow("all missing is text")
            << std::vector<CellValue>{std::monostate{}, std::monostate{}} << "text"
            << QStringList{"-", "-"};
        QTest::newRow("whole numbers with missing stay whole")
            << std::vector<CellValue>{qint64(1), std::monostate{}, qint64(-3)} << "whole_number"
            << QStringList{"i:1", "-", "i:-3"};
        QTest::newRow("whole and fraction is fraction")
            << std::vector<CellValue>{qint64(1), 2.5} << "fraction" << QStringList{"f:1", "f:2.5"};
        QTest::newRow("booleans") << std::vector<CellValue>{true, std::monostate{}, false}
                                  << "boolean" << QStringList{"b:true", "-", "b:false"};
        // Neither type can hold the other without loss of meaning, so both become text. The
        // boolean is then written "True" with a capital letter.
        QTest::newRow("boolean and number is text")
            << std::vector<CellValue>{true, qint64(3)} << "text" << QStringList{"t:True", "t:3"};
        QTest::newRow("numbers with text become shortest text")
            << std::vector<CellValue>{0.1, 1e20, qint64(-7), false, text("x")} << "text"
            << QStringList{"t:0.1", "t:1e+20", "t:-7", "t:False", "t:x"};
        // A null QString is treated as missing and has no say in the type, so the 2 beside it
        // keeps the column whole_number.
        QTest::newRow("null text is missing") << std::vector<CellValue>{QString(), qint64(2)}
                                              << "whole_number" << QStringList{"-", "i:2"};
    }

    void from_values_picks_type() {
        QFETCH(std::vector<CellValue>, values);
        QFETCH(QString, type);
        QFETCH(QStringList, cells);
        const MetadataColumn column = MetadataColumn::from_values(values);
        QCOMPARE(type_name(column.type()), type);
        QCOMPARE(column_cells(column), cells);
    }
};

// Provides main() for this test program with a core application only, as nothing here needs a
// window.
QTEST_GUILESS_MAIN(TestMetadataTable)
#include "test_metadata_table.moc"
