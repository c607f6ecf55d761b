// Tests of the new-workbook writer, judged by outside readers: the Open XML validator,
// openpyxl and LibreOffice; and the misuse it refuses.
#include "support/xlsx_oracles.h"
#include "xlsx/new_workbook.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <limits>

using namespace kestrune;
using namespace kestrune::test;
using xlsx::NewWorkbook;
using xlsx::SheetState;
using xlsx::SheetWriter;

using Misuse = std::function<void(NewWorkbook&, const QString& path)>;
// QTest keeps table columns by meta-type, so the std::function alias is declared before
// addColumn<Misuse> and QFETCH use it. The macro specialises a Qt template and has to stay outside
// every namespace.
Q_DECLARE_METATYPE(Misuse)

namespace {

// One value written into its own row of the data sheet (column B, the case name in A), and
// what openpyxl must read back. An empty `type` means no cell is stored.
struct Case {
    // Used three times: as the text in column A, as the name of the QTest row and as the key by
    // which the LibreOffice test finds a value. Keep names unique, or a later row replaces an
    // earlier one in that test's map. Only the pointer is stored, so the text must outlive the
    // case, as a literal does.
    const char* name;
    std::function<void(SheetWriter&, int column)> write;
    QString type;
    QJsonValue value;
};

// What is written and what is read back are given separately, because the writer drops some
// characters and escapes others. The lambda copies the text, since it runs after this function has
// returned.
Case text_case(const char* name, const QString& text, const QString& read_back) {
    return {name, [text](SheetWriter& sheet, int column) { sheet.text(column, text); },
            QStringLiteral("s"), read_back};
}

// Passing {} as the type marks a number that must leave no cell behind; the expected value then
// stays null and is not compared. Otherwise the number itself is expected back.
Case number_case(const char* name, double number, const QString& type = QStringLiteral("n")) {
    return {name, [number](SheetWriter& sheet, int column) { sheet.number(column, number); }, type,
            type.isEmpty() ? QJsonValue() : QJsonValue(number)};
}

Case boolean_case(const char* name, bool value) {
    return {name, [value](SheetWriter& sheet, int column) { sheet.boolean(column, value); },
            QStringLiteral("b"), value};
}

// Builds text from raw UTF-16 units, so that a case can hold U+0000 or half a surrogate pair.
// Appending unit by unit means that a zero does not end the text.
QString with_units(std::initializer_list<char16_t> units) {
    QString text;
    for (const char16_t unit : units)
        text.append(QChar(unit));
    return text;
}

// Built on the first call and shared afterwards. initTestCase writes the list and
// values_read_back_data numbers it in the same order, so a case can be added anywhere without
// touching a row number: the one at index i sits in row FIRST_CASE_ROW + i.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        // Exactly as long as a cell may be. The case that uses it adds a bell character, one unit
        // over the limit, and still expects success: the length counts after forbidden characters
        // are removed, not before.
        const QString longest(xlsx::MAX_CELL_TEXT, u'x');
        // Two groups are easy to misread. Of the surrogates, 0xD800 is followed by a letter,
        // 0xDC00 has no high half before it and 0xD83D ends the text, so all three go, while the
        // pair that forms the emoji stays. Of the escapes, _xd_ is protected although it has a
        // single hex digit, but _x00000_ has five, _xGGGG_ holds letters that are not hex and _x_
        // holds nothing, so these stay as they are.
        return std::vector<Case>{
            text_case("plain text", QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0001.JPG")),
            text_case("non-ASCII text", QStringLiteral("Café Ωmega 東京 ß"),
                      QStringLiteral("Café Ωmega 東京 ß")),
            text_case("text beyond the basic plane", QStringLiteral("smile 😀 ok"),
                      QStringLiteral("smile 😀 ok")),
            text_case("leading equals sign stays text", QStringLiteral("=SUM(A1:A2)"),
                      QStringLiteral("=SUM(A1:A2)")),
            text_case("XML special characters", QStringLiteral("a & b < c > d \"e\" 'f'"),
                      QStringLiteral("a & b < c > d \"e\" 'f'")),
            text_case("tab kept", QStringLiteral("a\tb"), QStringLiteral("a\tb")),
            text_case("line feed kept", QStringLiteral("line 1\nline 2"),
                      QStringLiteral("line 1\nline 2")),
            text_case("carriage return kept", QStringLiteral("a\r\nb\rc"),
                      QStringLiteral("a\r\nb\rc")),
            text_case("bell removed", QStringLiteral("ab\u0007c"), QStringLiteral("abc")),
            text_case("every other control removed",
                      with_units({u'x', 0x0, 0x1, 0x8, 0xB, 0xC, 0xE, 0x1F, u'y'}),
                      QStringLiteral("xy")),
            text_case("non-characters and lone surrogates removed",
                      with_units({0xD800, u'a', 0xFFFE, u'b', 0xFFFF, 0xDC00, u'c', 0xD83D}),
                      QStringLiteral("abc")),
            // openpyxl does not decode escapes in inline text: it shows the escaped form that
            // decoding readers turn back into the literal (see the LibreOffice test).
            text_case("literal escape sequences protected", QStringLiteral("_x000D_ _xd_"),
                      QStringLiteral("_x005F_x000D_ _x005F_xd_")),
            text_case("underscores that are no escape untouched",
                      QStringLiteral("_x00000_ _xGGGG_ _x_ a_b_"),
                      QStringLiteral("_x00000_ _xGGGG_ _x_ a_b_")),
            text_case("surrounding spaces kept", QStringLiteral("  padded  "),
                      QStringLiteral("  padded  ")),
            text_case("empty text is a text cell", QString(), QString()),
            text_case("longest text after removal accepted", longest + QChar(0x7), longest),
            number_case("whole number", 42),
            number_case("negative fraction", -273.15),
            number_case("fraction needing all digits", 0.1 + 0.2),
            number_case("large number", 1234567890123456789.0),
            number_case("number written with an exponent", 1.5e20),
            number_case("tiny negative number", -1.5e-300),
            number_case("not a number left empty", std::numeric_limits<double>::quiet_NaN(), {}),
            number_case("infinity left empty", std::numeric_limits<double>::infinity(), {}),
            number_case("minus infinity left empty", -std::numeric_limits<double>::infinity(), {}),
            boolean_case("true", true),
            boolean_case("false", false),
        };
    }();
    return all;
}

constexpr int FIRST_CASE_ROW = 2;
// The workbook under test, in sheet order: a hidden empty sheet first, so the workbook must
// open on the first visible sheet; the cases; a sheet of headers only; a very hidden sheet.
const QString EMPTY_SHEET = QStringLiteral("Empty");
const QString DATA_SHEET = QStringLiteral("Metadata");
const QString HEADER_SHEET = QStringLiteral("Headers");
const QString HIDDEN_SHEET = QStringLiteral("_Settings");
const QStringList HEADERS{QStringLiteral("SourceFile"), QStringLiteral("EXIF:Make"),
                          QStringLiteral("XMP-dc:Title")};
const QString HIDDEN_TEXT = QStringLiteral("{\"key\": \"value\"}");

// Exact comparison of what openpyxl read with what was expected; numbers must round-trip.
bool same_value(const QJsonValue& actual, const QJsonValue& expected) {
    if (expected.isDouble())
        return actual.isDouble() && actual.toDouble() == expected.toDouble();
    // QJsonValue equality includes the type, so an empty text cell reported as null does not match
    // the expected empty string.
    return actual == expected;
}

// QJsonDocument takes only an array or an object at the top, so a bare value is wrapped: 42 is
// shown as [42].
QString json_text(const QJsonValue& value) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

}  // namespace

// initTestCase writes and dumps one workbook, which the tests of values, sheets, validator and
// LibreOffice then only read, so their order does not matter. The remaining tests build workbooks
// of their own and share just the temporary folder, under other file names.
class TestNewWorkbook : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before the first test, and a failed check in it keeps the tests from
    // running without a workbook or its dump.
    void initTestCase();
    void values_read_back_data();
    void values_read_back();
    void sheets_states_and_extent();
    void passes_the_validator();
    void libreoffice_reads_every_sheet();
    void refused_text_writes_nothing();
    void saving_twice_and_writing_on_data();
    void saving_twice_and_writing_on();
    void misuse_is_refused_data();
    void misuse_is_refused();

private:
    QTemporaryDir _folder;
    QString _path;
    QJsonObject _dump;
};

// The four sheets are added first and filled afterwards, so the references returned by add_sheet
// must stay valid while further sheets are added.
void TestNewWorkbook::initTestCase() {
    QVERIFY(_folder.isValid());
    _path = _folder.filePath(QStringLiteral("values.xlsx"));
    NewWorkbook workbook;
    workbook.add_sheet(EMPTY_SHEET, SheetState::hidden);
    SheetWriter& data = workbook.add_sheet(DATA_SHEET);
    SheetWriter& headers = workbook.add_sheet(HEADER_SHEET);
    SheetWriter& hidden = workbook.add_sheet(HIDDEN_SHEET, SheetState::very_hidden);

    data.begin_row(1);
    data.text(1, u"Case");
    data.text(2, u"Value");
    data.end_row();
    int row = FIRST_CASE_ROW;
    for (const Case& value_case : cases()) {
        // A case takes a row even if its value is not stored: the name in column A keeps the row
        // in the file, and the numbering stays in step with values_read_back_data.
        data.begin_row(row++);
        data.text(1, QString::fromUtf8(value_case.name));
        value_case.write(data, 2);
        data.end_row();
    }

    headers.begin_row(1);
    for (int column = 1; column <= HEADERS.size(); ++column)
        headers.text(column, HEADERS[column - 1]);
    headers.end_row();
    // A row whose only value is not stored leaves no row behind.
    headers.begin_row(2);
    headers.number(1, std::numeric_limits<double>::quiet_NaN());
    headers.end_row();

    // Starting at row 2, column 2 shows that leading rows and columns may be skipped and that the
    // extent begins at the first stored cell, B2, not at A1.
    hidden.begin_row(2);
    hidden.text(2, HIDDEN_TEXT);
    hidden.end_row();
    workbook.save(_path);

    _dump = openpyxl_dump(_path);
    QVERIFY2(!_dump.contains(u"error"), qPrintable(_dump.value(u"error").toString()));
}

// The cell address is the only link between a row of this table and what initTestCase wrote, so
// both must start at FIRST_CASE_ROW and walk cases() alike. The first case is looked up in B2, the
// second in B3.
void TestNewWorkbook::values_read_back_data() {
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonValue>("value");
    int row = FIRST_CASE_ROW;
    for (const Case& value_case : cases()) {
        QTest::newRow(value_case.name)
            << QStringLiteral("B%1").arg(row++) << value_case.type << value_case.value;
    }
}

void TestNewWorkbook::values_read_back() {
    QFETCH(QString, cell);
    QFETCH(QString, type);
    QFETCH(QJsonValue, value);
    const QJsonObject cells = dumped_sheet(_dump, DATA_SHEET).value(u"cells").toObject();
    if (type.isEmpty()) {
        QVERIFY2(!cells.contains(cell), qPrintable(cell + QStringLiteral(" is stored")));
        return;
    }
    // For a missing cell this is an empty object whose type reads as an empty string, so the next
    // comparison fails instead of passing by accident.
    const QJsonObject read = cells.value(cell).toObject();
    QCOMPARE(read.value(u"type").toString(), type);
    QVERIFY2(same_value(read.value(u"value"), value),
             qPrintable(QStringLiteral("read %1, expected %2")
                            .arg(json_text(read.value(u"value")), json_text(value))));
}

void TestNewWorkbook::sheets_states_and_extent() {
    QStringList order;
    QStringList states;
    QStringList dimensions;
    for (const QJsonValue& sheet : _dump.value(u"sheets").toArray()) {
        order.append(sheet.toObject().value(u"name").toString());
        states.append(sheet.toObject().value(u"state").toString());
        dimensions.append(sheet.toObject().value(u"dimension").toString());
    }
    QCOMPARE(order, (QStringList{EMPTY_SHEET, DATA_SHEET, HEADER_SHEET, HIDDEN_SHEET}));
    QCOMPARE(states, (QStringList{QStringLiteral("hidden"), QStringLiteral("visible"),
                                  QStringLiteral("visible"), QStringLiteral("veryHidden")}));
    // With 27 cases starting in row 2, the last one is in row 2 + 27 - 1 = 28, which makes the
    // expected extent A1:B28.
    const int last_row = FIRST_CASE_ROW + int(cases().size()) - 1;
    // A single cell is given without a colon, hence B2 for the very hidden sheet. The sheet
    // without cells is expected as A1.
    QCOMPARE(dimensions, (QStringList{QStringLiteral("A1"), QStringLiteral("A1:B%1").arg(last_row),
                                      QStringLiteral("A1:C1"), QStringLiteral("B2")}));
    QCOMPARE(_dump.value(u"active_sheet").toString(), DATA_SHEET);

    const auto cells_of = [this](const QString& name) {
        return dumped_sheet(_dump, name).value(u"cells").toObject();
    };
    QVERIFY(cells_of(EMPTY_SHEET).isEmpty());
    // QJsonObject returns its keys sorted, whatever order the cells were dumped in. Comparing the
    // full list also rules out extra cells.
    QCOMPARE(cells_of(HEADER_SHEET).keys(),
             (QStringList{QStringLiteral("A1"), QStringLiteral("B1"), QStringLiteral("C1")}));
    QCOMPARE(cells_of(HIDDEN_SHEET).keys(), QStringList{QStringLiteral("B2")});
    QCOMPARE(cells_of(HIDDEN_SHEET).value(u"B2").toObject().value(u"value").toString(),
             HIDDEN_TEXT);
}

void TestNewWorkbook::passes_the_validator() {
    const QString findings = validate_ooxml(_path);
    QVERIFY2(findings.isEmpty(), qPrintable(findings));
}

void TestNewWorkbook::libreoffice_reads_every_sheet() {
    QMap<QString, SheetTexts> sheets;
    QString error;
    QVERIFY2(libreoffice_reads(_path, &sheets, &error), qPrintable(error));
    // LibreOffice writes an empty sheet as one empty line.
    QCOMPARE(sheets.value(EMPTY_SHEET), SheetTexts{QStringList{QString()}});
    QCOMPARE(sheets.value(HEADER_SHEET), SheetTexts{HEADERS});
    // These indexes count from 0, so this is row 2, column B. value() gives an empty default where
    // a row or column is missing, so the comparison fails rather than reading out of range.
    QCOMPARE(sheets.value(HIDDEN_SHEET).value(1).value(1), HIDDEN_TEXT);

    QMap<QString, QString> values;
    for (const QStringList& row : sheets.value(DATA_SHEET))
        values.insert(row.value(0), row.value(1));
    // Escaped literals come back as written and the formula-like text as text rather than a
    // computed result. (LibreOffice turns every line break into a line feed, so carriage
    // returns are openpyxl's to check.)
    QCOMPARE(values.value(QStringLiteral("literal escape sequences protected")),
             QStringLiteral("_x000D_ _xd_"));
    QCOMPARE(values.value(QStringLiteral("underscores that are no escape untouched")),
             QStringLiteral("_x00000_ _xGGGG_ _x_ a_b_"));
    QCOMPARE(values.value(QStringLiteral("leading equals sign stays text")),
             QStringLiteral("=SUM(A1:A2)"));
    QCOMPARE(values.value(QStringLiteral("text beyond the basic plane")),
             QStringLiteral("smile 😀 ok"));
    QCOMPARE(values.value(QStringLiteral("surrounding spaces kept")), QStringLiteral("  padded  "));
}

void TestNewWorkbook::refused_text_writes_nothing() {
    const QString path = _folder.filePath(QStringLiteral("refused.xlsx"));
    NewWorkbook workbook;
    SheetWriter& sheet = workbook.add_sheet(QStringLiteral("Sheet"));
    sheet.begin_row(3);
    try {
        // One character over the limit. The refusal must leave the row as it was, with column 4
        // still free. That differs from a NaN, which is accepted without being stored and does use
        // up its column (see misuse_is_refused_data).
        sheet.text(4, QString(xlsx::MAX_CELL_TEXT + 1, u'x'));
        QFAIL("an over-long text was accepted");
    } catch (const xlsx::XlsxError& error) {
        // The message gives the cell's address: column 4 is D, and the open row is 3.
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("text longer than 32767 characters in cell D3"));
    }
    // The same cell can still be written, and the file stays whole.
    sheet.text(4, u"short");
    sheet.end_row();
    workbook.save(path);

    const QJsonObject dump = openpyxl_dump(path);
    QVERIFY2(!dump.contains(u"error"), qPrintable(dump.value(u"error").toString()));
    const QJsonObject cells =
        dumped_sheet(dump, QStringLiteral("Sheet")).value(u"cells").toObject();
    QCOMPARE(cells.keys(), QStringList{QStringLiteral("D3")});
    QCOMPARE(cells.value(u"D3").toObject().value(u"value").toString(), QStringLiteral("short"));
}

void TestNewWorkbook::saving_twice_and_writing_on_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("text_size");
    QTest::newRow("small sheet") << 1 << 3;
    // Larger than the text handed over at a time: compressed while it is written.
    QTest::newRow("large sheet") << 1500 << 1000;
}

// Saving must not close a workbook: a row can be added afterwards, and the next save writes the
// earlier rows along with it. Both files are read back, the first to show that the later row is
// not in it.
void TestNewWorkbook::saving_twice_and_writing_on() {
    QFETCH(int, rows);
    QFETCH(int, text_size);
    // Begins with the row number, so that swapped or repeated rows are noticed: row 7 at size 3
    // gives 7xx.
    const auto text_of_row = [text_size](int row) {
        return QString::number(row).leftJustified(text_size, u'x');
    };
    const QString first = _folder.filePath(QStringLiteral("first.xlsx"));
    const QString second = _folder.filePath(QStringLiteral("second.xlsx"));
    NewWorkbook workbook;
    SheetWriter& sheet = workbook.add_sheet(QStringLiteral("Sheet"));
    for (int row = 1; row <= rows; ++row) {
        sheet.begin_row(row);
        sheet.text(1, text_of_row(row));
        sheet.end_row();
    }
    workbook.save(first);
    // Goes to column B, empty so far, so the second save needs an extent that is wider as well as
    // longer: A1 becomes A1:B2 for the small sheet.
    sheet.begin_row(rows + 1);
    sheet.number(2, 2);
    sheet.end_row();
    workbook.save(second);

    // The dimension, then each cell whose value is not the one written.
    const auto cells_in = [&](const QString& path) {
        // The result is one text, so a single comparison covers it all. The small sheet's second
        // file gives "A1:B2 2" when right; with a wrong A1 it would give "A1:B2 A1 2". An error
        // from the reader goes in front and spoils the match too.
        const QJsonObject dump = openpyxl_dump(path);
        const QJsonObject sheet_dump = dumped_sheet(dump, QStringLiteral("Sheet"));
        QString found = dump.value(u"error").toString() + sheet_dump.value(u"dimension").toString();
        const QJsonObject cells = sheet_dump.value(u"cells").toObject();
        for (auto cell = cells.begin(); cell != cells.end(); ++cell) {
            const QJsonValue value = cell.value().toObject().value(u"value");
            // The row number is taken from the key, so A12 must hold the text made for row 12. A
            // cell outside column A can only be the number added after the first save.
            const bool as_written = cell.key().startsWith(u'A')
                                        ? value == text_of_row(cell.key().mid(1).toInt())
                                        : value == 2.0;
            if (!as_written)
                found += u' ' + cell.key();
        }
        return found + u' ' + QString::number(cells.size());
    };
    const QString last = QString::number(rows);
    // Expects "A1 1" for the small sheet, since a single cell has no range, and "A1:A1500 1500"
    // for the large one.
    QCOMPARE(cells_in(first),
             (rows == 1 ? QStringLiteral("A1") : QStringLiteral("A1:A") + last) + u' ' + last);
    QCOMPARE(cells_in(second), QStringLiteral("A1:B%1 %2").arg(rows + 1).arg(rows + 1));
    if (rows > 1) {
        const QString findings = validate_ooxml(second);
        QVERIFY2(findings.isEmpty(), qPrintable(findings));
    }
}

// Each row holds a function that ends in an XlsxError when given a fresh workbook. Nothing is
// misused here; misuse_is_refused makes the call.
void TestNewWorkbook::misuse_is_refused_data() {
    QTest::addColumn<Misuse>("misuse");
    const auto sheet_named = [](const QString& name) {
        return Misuse([name](NewWorkbook& workbook, const QString&) { workbook.add_sheet(name); });
    };
    QTest::newRow("empty sheet name") << sheet_named(QString());
    QTest::newRow("sheet name of 32 characters") << sheet_named(QString(32, u'n'));
    QTest::newRow("slash in a sheet name") << sheet_named(QStringLiteral("a/b"));
    QTest::newRow("bracket in a sheet name") << sheet_named(QStringLiteral("a[1]"));
    QTest::newRow("apostrophe ending a sheet name") << sheet_named(QStringLiteral("list'"));
    QTest::newRow("control character in a sheet name") << sheet_named(QStringLiteral("a\tb"));
    QTest::newRow("reserved sheet name") << sheet_named(QStringLiteral("history"));
    QTest::newRow("sheet name used in another letter case")
        << Misuse([](NewWorkbook& workbook, const QString&) {
               workbook.add_sheet(QStringLiteral("Data"));
               workbook.add_sheet(QStringLiteral("DATA"));
           });
    QTest::newRow("rows not ascending") << Misuse([](NewWorkbook& workbook, const QString&) {
        SheetWriter& sheet = workbook.add_sheet(QStringLiteral("S"));
        sheet.begin_row(2);
        sheet.end_row();
        // The same number again, not a lower one: rows must strictly ascend.
        sheet.begin_row(2);
    });
    QTest::newRow("cells not ascending") << Misuse([](NewWorkbook& workbook, const QString&) {
        SheetWriter& sheet = workbook.add_sheet(QStringLiteral("S"));
        sheet.begin_row(1);
        // Column 27 is AA and column 26 is Z. Alphabetically AA comes before Z, so a check that
        // compared letters instead of numbers would let this pass.
        sheet.text(27, u"AA");
        sheet.boolean(26, true);
    });
    QTest::newRow("a left-out value still holds its column")
        << Misuse([](NewWorkbook& workbook, const QString&) {
               SheetWriter& sheet = workbook.add_sheet(QStringLiteral("S"));
               sheet.begin_row(1);
               // Stores no cell, yet the column counts as written, so the next value would have to
               // go further right.
               sheet.number(3, std::numeric_limits<double>::quiet_NaN());
               sheet.number(3, 1);
           });
    QTest::newRow("cell outside a row") << Misuse([](NewWorkbook& workbook, const QString&) {
        workbook.add_sheet(QStringLiteral("S")).number(1, 1);
    });
    QTest::newRow("row 0") << Misuse([](NewWorkbook& workbook, const QString&) {
        workbook.add_sheet(QStringLiteral("S")).begin_row(0);
    });
    QTest::newRow("row below the grid") << Misuse([](NewWorkbook& workbook, const QString&) {
        workbook.add_sheet(QStringLiteral("S")).begin_row(xlsx::MAX_ROWS + 1);
    });
    QTest::newRow("column right of the grid") << Misuse([](NewWorkbook& workbook, const QString&) {
        SheetWriter& sheet = workbook.add_sheet(QStringLiteral("S"));
        sheet.begin_row(1);
        sheet.boolean(xlsx::MAX_COLUMNS + 1, false);
    });
    QTest::newRow("row left open at saving")
        << Misuse([](NewWorkbook& workbook, const QString& path) {
               workbook.add_sheet(QStringLiteral("S")).begin_row(1);
               workbook.save(path);
           });
    QTest::newRow("no visible sheet") << Misuse([](NewWorkbook& workbook, const QString& path) {
        // Hidden and very hidden count alike: neither gives the workbook a sheet to open on.
        workbook.add_sheet(QStringLiteral("S"), SheetState::hidden);
        workbook.add_sheet(QStringLiteral("T"), SheetState::very_hidden);
        workbook.save(path);
    });
    QTest::newRow("no sheet at all")
        << Misuse([](NewWorkbook& workbook, const QString& path) { workbook.save(path); });
}

void TestNewWorkbook::misuse_is_refused() {
    QFETCH(Misuse, misuse);
    NewWorkbook workbook;
    // Passes only for XlsxError or a type derived from it; another exception, or none, fails the
    // row. The path matters just to the three cases that call save.
    QVERIFY_THROWS_EXCEPTION(xlsx::XlsxError,
                             misuse(workbook, _folder.filePath(QStringLiteral("misuse.xlsx"))));
}

QTEST_GUILESS_MAIN(TestNewWorkbook)
#include "test_new_workbook.moc"
