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
        QCOMPARE(cell_stamp_of_table_value(one) == cell_stamp_of_table_value(other), same);
    }

    void stored_form_reads_back() {
        const std::vector<int> stamps{0, 4095, STAMP_EMPTY, STAMP_UNKNOWN, 1234};
        const QString stored = encode_stamps(stamps);
        QCOMPARE(stored.size(), 2 + 2 + 1 + 1 + 2);
        QCOMPARE(decode_stamps(stored), stamps);
        // Unknown at the end costs nothing: a shorter row knows nothing beyond its end.
        QCOMPARE(encode_stamps({7, STAMP_UNKNOWN, STAMP_UNKNOWN}), encode_stamps({7}));
        // Letters that are not ours (a hand-edited cell) end what is known.
        QCOMPARE(decode_stamps(QStringLiteral("AB#CD")), std::vector<int>{1});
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
        const MetadataTable read = read_data_sheet_dataframe(list);
        const qsizetype source = read.column_index(u"SourceFile");
        for (qsizetype row = 0; row < read.row_count(); ++row) {
            const QString path = std::get<QString>(read.value(row, source));
            for (qsizetype c = 0; c < read.column_count(); ++c) {
                const QString& header = read.column_names()[c];
                if (stamps->stamp_of(path, header) == STAMP_UNKNOWN) {
                    // Only the column the append added is unknown, and only in older rows.
                    QVERIFY(header == u"XMP-dc:Creator" && path != u"/p/c.jpg");
                    continue;
                }
                QVERIFY2(stamps->stamp_of(path, header) == cell_stamp(read.value(row, c)),
                         qPrintable(path + u' ' + header));
            }
        }
        // The first export's a.jpg row was not touched by the append.
        QCOMPARE(stamps->stamp_of("/p/a.jpg", "XMP-dc:Title"),
                 cell_stamp_of_table_value(text("Zürich\tnight")));
        QCOMPARE(stamps->stamp_of("/p/a.jpg", "XMP-dc:Creator"), STAMP_UNKNOWN);
        QCOMPARE(stamps->stamp_of("/p/c.jpg", "Rating"), STAMP_EMPTY);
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
