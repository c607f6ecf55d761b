// The record of what each listed file held: fingerprints that survive the cell's trip through
// the workbook, their stored form, and the sheet that keeps them in new lists and appends.
#include "workbook/excel_workbook.h"
#include "workbook/file_stamps.h"
#include "xlsx/new_workbook.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

Q_DECLARE_METATYPE(kestrune::CellValue)

namespace {

MetadataTable table_of(const QStringList& columns,
                       const std::vector<std::vector<CellValue>>& rows) {
    MetadataTable table;
    for (qsizetype c = 0; c < columns.size(); ++c) {
        std::vector<CellValue> values;
        for (const auto& row : rows)
            values.push_back(size_t(c) < row.size() ? row[size_t(c)] : CellValue{});
        table.add_column(columns[c], MetadataColumn::from_values(values));
    }
    return table;
}

CellValue text(const QString& value) {
    return value;
}

}  // namespace

class TestFileStamps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // What one side reads as a number and the other as its text is one value; a reader types a
    // column from all its cells, so the same value arrives either way.
    void one_value_in_any_form_data() {
        QTest::addColumn<CellValue>("one");
        QTest::addColumn<CellValue>("other");
        QTest::addColumn<bool>("same");
        QTest::newRow("whole number and its text") << CellValue(qint64(12)) << text("12") << true;
        QTest::newRow("fraction 12.0 and 12") << CellValue(12.0) << CellValue(qint64(12)) << true;
        QTest::newRow("12.5 and ExifTool's 12.50") << CellValue(12.5) << text("12.50") << true;
        QTest::newRow("boolean and its text") << CellValue(true) << text("True") << true;
        QTest::newRow("empty text is no value") << text(QString("")) << CellValue() << true;
        QTest::newRow("not a number is no value") << CellValue(qQNaN()) << CellValue() << true;
        QTest::newRow("two titles") << text("Old a") << text("Old b") << false;
        QTest::newRow("letter case") << text("canon") << text("Canon") << false;
        QTest::newRow("0230 and 0231") << text("0230") << text("0231") << false;
        QTest::newRow("a value and none") << text("x") << CellValue() << false;
    }

    void one_value_in_any_form() {
        QFETCH(CellValue, one);
        QFETCH(CellValue, other);
        QFETCH(bool, same);
        QCOMPARE(table_value_fingerprint(one) == table_value_fingerprint(other), same);
    }

    void stored_form_reads_back() {
        RowDigest row;
        for (int position = 0; position < 70; ++position)
            row.add(position, value_fingerprint(CellValue(qint64(position))));
        const std::array<int, STAMP_BUCKETS> digests = row.digests();
        QCOMPARE(encode_digests(digests).size(), 2 * STAMP_BUCKETS);
        QCOMPARE(decode_digests(encode_digests(digests)), std::optional(digests));
        // Letters that are not ours (a hand-edited cell) are no record.
        QVERIFY(!decode_digests(QString(2 * STAMP_BUCKETS, u'#')));
        QVERIFY(!decode_digests(u"AB"));
        // The order columns are added in does not matter; which value stands where does.
        RowDigest reversed;
        for (int position = 69; position >= 0; --position)
            reversed.add(position, value_fingerprint(CellValue(qint64(position))));
        QCOMPARE(reversed.differing(digests), 0U);
        RowDigest swapped;
        for (int position = 0; position < 70; ++position)
            swapped.add(position,
                        value_fingerprint(CellValue(qint64(position == 1    ? 33
                                                           : position == 33 ? 1
                                                                            : position))));
        QCOMPARE(swapped.differing(digests), 1U << 1);
    }

    // Every cell of a new list, read back as the review reads it, still has its recorded
    // fingerprint; appended rows are recorded too, and rows already listed keep theirs.
    void written_cells_keep_their_fingerprints() {
        const QStringList headers{"SourceFile", "XMP-dc:Title", "EXIF:ExifVersion",
                                  "Rating",     "Flag",         "Long"};
        const QString long_text(xlsx::MAX_CELL_TEXT + 10, u'x');
        const MetadataTable first =
            table_of(headers, {{text("/p/a.jpg"), text("Zürich\tnight"), text("0230"),
                                CellValue(qint64(3)), CellValue(true), text(long_text)},
                               {text("/p/b.jpg"), text("line\nbreak\x01"), text("0231"),
                                CellValue(2.5), CellValue(false)}});
        const QString list = _dir.filePath("list.xlsx");
        export_new_workbook(list, first, ExtractionPreferences{}, "9.9.9");

        const QStringList more_headers{"SourceFile", "XMP-dc:Title", "XMP-dc:Creator"};
        const MetadataTable second =
            table_of(more_headers, {{text("/p/a.jpg"), text("again")},
                                    {text("/p/c.jpg"), text("C"), text("Ann")}});
        const SaveResult appended = export_existing_workbook(list, list, second, SaveMode::append,
                                                             ExtractionPreferences{}, "9.9.9");
        QCOMPARE(appended.rows_written, 1);

        const std::optional<FileStamps> stamps = read_file_stamps(list);
        QVERIFY(stamps);
        QCOMPARE(stamps->rows.size(), 3);
        QCOMPARE(stamps->columns, (QStringList{"SourceFile", "XMP-dc:Title", "EXIF:ExifVersion",
                                               "Rating", "Flag", "Long", "XMP-dc:Creator"}));
        // Each row's cells, read back as the review reads them, still give its digests; the
        // rows of the first list cover the columns it had, the appended one all.
        const MetadataTable read = read_data_sheet_dataframe(list);
        const qsizetype source = read.column_index(u"SourceFile");
        for (qsizetype row = 0; row < read.row_count(); ++row) {
            const QString path = std::get<QString>(read.value(row, source));
            const RowStamp& stamp = stamps->rows.value(path);
            QCOMPARE(stamp.columns, path == u"/p/c.jpg" ? 7 : 6);
            RowDigest cells;
            for (int position = 0; position < stamp.columns; ++position) {
                const qsizetype column = read.column_index(stamps->columns[position]);
                cells.add(position,
                          value_fingerprint(column >= 0 ? read.value(row, column) : CellValue()));
            }
            QVERIFY2(cells.differing(stamp.digests) == 0, qPrintable(path));
        }
    }

    // A sheet of the user's under the same name is theirs: never written, and no stamps read.
    void a_users_sheet_of_that_name_is_left_alone() {
        const QString list = _dir.filePath("own.xlsx");
        {
            xlsx::NewWorkbook workbook;
            xlsx::SheetWriter& data = workbook.add_sheet("Metadata");
            data.begin_row(1);
            data.text(1, u"SourceFile");
            data.end_row();
            xlsx::SheetWriter& own = workbook.add_sheet(STAMPS_SHEET);
            own.begin_row(1);
            own.text(1, u"my own notes");
            own.end_row();
            workbook.save(list);
        }
        export_existing_workbook(list, list, table_of({"SourceFile"}, {{text("/p/a.jpg")}}),
                                 SaveMode::append, ExtractionPreferences{}, "9.9.9");
        QVERIFY(!read_file_stamps(list));
        QCOMPARE(read_data_sheet_dataframe(list).row_count(), 1);
    }

private:
    QTemporaryDir _dir;
};

QTEST_GUILESS_MAIN(TestFileStamps)
#include "test_file_stamps.moc"
