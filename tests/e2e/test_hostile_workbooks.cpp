// Crafted workbooks that once crashed, stalled or swelled the reader: each is read and appended
// to, and gives a correct result or a typed refusal that leaves the file as it was.
#include "support/hostile_workbooks.h"
#include "support/xlsx_oracles.h"
#include "workbook/excel_workbook.h"
#include "workbook/refusal_text.h"
#include "xlsx/package.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using kestrune::xlsx::WorkbookLimitError;

namespace {

QByteArray bytes_of(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

MetadataTable new_rows() {
    MetadataTable table;
    table.add_column("SourceFile", MetadataColumn::texts({"/p/new.jpg"}));
    table.add_column("XMP:Title", MetadataColumn::texts({"New"}));
    return table;
}

}  // namespace

class TestHostileWorkbooks : public QObject {
    Q_OBJECT

private slots:
    void read_and_append_data();
    void read_and_append();
};

void TestHostileWorkbooks::read_and_append_data() {
    QTest::addColumn<int>("fixture");
    // The limit each refuses at, or none for a workbook that is read and appended to.
    QTest::addColumn<int>("read_refusal");
    QTest::addColumn<int>("append_refusal");

    const int none = -1;
    const int part_size = int(WorkbookLimitError::Limit::part_size);
    const int row_size = int(WorkbookLimitError::Limit::row_size);
    // Inconsistent counts leave app.xml as it is; the sheets are appended all the same.
    QTest::newRow("app.xml: heading count past the titles")
        << int(HostileCase::count_past_titles) << none << none;
    QTest::newRow("app.xml: negative count") << int(HostileCase::negative_count) << none << none;
    QTest::newRow("app.xml: counts near the integer limit")
        << int(HostileCase::counts_near_limit) << none << none;
    QTest::newRow("100,000 levels nested inside an inline string")
        << int(HostileCase::deep_inline_string) << none << none;
    QTest::newRow("a row padded with 32 MB of white space")
        << int(HostileCase::row_padded_32_mb) << none << none;
    QTest::newRow("a row padded with 128 MB of white space")
        << int(HostileCase::row_padded_128_mb) << part_size << part_size;
    // A file large enough for the part, but no real row is that long for streaming; editing
    // holds the whole part anyway and appends.
    QTest::newRow("a row padded with 100 MB of white space in a larger file")
        << int(HostileCase::row_padded_100_mb_in_larger_file) << row_size << none;
    // A reference no sheet can hold counts as none: the cell follows the one before it.
    QTest::newRow("a column reference of sixteen letters")
        << int(HostileCase::long_column_reference) << none << none;
    // The new settings sheet takes ids that exist nowhere yet.
    QTest::newRow("sheet and relationship ids at the limits of their types")
        << int(HostileCase::ids_at_their_limits) << none << none;
    QTest::newRow("5,000,000 shared strings")
        << int(HostileCase::five_million_shared_strings) << none << none;
}

void TestHostileWorkbooks::read_and_append() {
    QFETCH(int, fixture);
    QFETCH(int, read_refusal);
    QFETCH(int, append_refusal);

    QTemporaryDir dir;
    const QString path = dir.filePath("hostile.xlsx");
    const QByteArray app = [&] {
        const HostileWorkbook hostile = hostile_workbook(HostileCase(fixture));
        hostile.save(path);
        return hostile.app;
    }();
    const QByteArray before = bytes_of(path);

    if (read_refusal >= 0) {
        try {
            read_data_sheet_dataframe(path);
            QFAIL("read without a refusal");
        } catch (const WorkbookLimitError& error) {
            QCOMPARE(int(error.limit()), read_refusal);
            QCOMPARE(error.path(), path);
            // The user reads of their own workbook, not of the copy a run reads.
            const QString text = workbook_failure_text(error, "/home/me/list.xlsx");
            QVERIFY2(text.contains(QDir::toNativeSeparators("/home/me/list.xlsx")) &&
                         text.contains("xl/worksheets/sheet1.xml") && !text.contains(path),
                     qPrintable(text));
        }
    } else {
        const MetadataTable table = read_data_sheet_dataframe(path);
        QCOMPARE(table.column_names(), QStringList({"SourceFile", "XMP:Title"}));
        QCOMPARE(table.row_count(), 1);
        QCOMPARE(table.value(0, u"SourceFile"), CellValue(QString("/p/old.jpg")));
        QCOMPARE(table.value(0, u"XMP:Title"), CellValue(QString("Old")));
    }

    if (append_refusal >= 0) {
        try {
            export_existing_workbook(path, path, new_rows(), SaveMode::append,
                                     ExtractionPreferences{}, "1.2.3");
            QFAIL("appended without a refusal");
        } catch (const WorkbookLimitError& error) {
            QCOMPARE(int(error.limit()), append_refusal);
        }
        QVERIFY(bytes_of(path) == before);
        return;
    }
    const SaveResult result = export_existing_workbook(path, path, new_rows(), SaveMode::append,
                                                       ExtractionPreferences{}, "1.2.3");
    QCOMPARE(result.rows_written, 1);
    if (read_refusal >= 0) {
        return;  // the padded row is still there
    }
    const MetadataTable appended = read_data_sheet_dataframe(path);
    QCOMPARE(appended.row_count(), 2);
    QCOMPARE(appended.value(1, u"SourceFile"), CellValue(QString("/p/new.jpg")));
    if (!app.isEmpty()) {
        // Counts that do not add up are no layout to update: the part stays as it was.
        QCOMPARE(xlsx::Package(path).read("docProps/app.xml"), app);
    }
    if (!app.isEmpty() || HostileCase(fixture) == HostileCase::ids_at_their_limits) {
        const QJsonObject dump = openpyxl_dump(path);
        QVERIFY2(!dump.contains("error"), qPrintable(dump.value("error").toString()));
        QCOMPARE(validate_ooxml(path), QString());
    }
}

QTEST_GUILESS_MAIN(TestHostileWorkbooks)
#include "test_hostile_workbooks.moc"
