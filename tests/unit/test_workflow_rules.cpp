// The window's decisions without a window: rows for failed files, save names, card titles,
// folder rows and which save failures the window tells apart.
#include "workflow/workflow_rules.h"

#include <QTest>

using namespace kestrune;

class TestWorkflowRules : public QObject {
    Q_OBJECT

private slots:
    void failed_files_become_error_rows();
    void failed_files_without_data();
    void save_names_get_the_extension_data();
    void save_names_get_the_extension();
    void step_titles_and_folder_rows();
    void save_failures_told_apart();
};

void TestWorkflowRules::failed_files_become_error_rows() {
    MetadataTable data;
    data.append_row({{"SourceFile", CellValue(QStringLiteral("/p/a.jpg"))},
                     {"IPTC:City", CellValue(QStringLiteral("Berlin"))}});
    data.append_row({{"SourceFile", CellValue(QStringLiteral("/p/b.jpg"))},
                     {"IPTC:City", CellValue(QStringLiteral("Oslo"))}});
    const MetadataTable all =
        with_error_rows(data, {QStringLiteral("/p/broken.jpg")}, QStringLiteral("could not read"));
    QCOMPARE(all.column_names(), QStringList({"SourceFile", "IPTC:City", "Error"}));
    QCOMPARE(all.row_count(), 3);
    QVERIFY(is_missing(all.value(0, u"Error")));
    QVERIFY(is_missing(all.value(1, u"Error")));
    QCOMPARE(std::get<QString>(all.value(2, u"SourceFile")), QStringLiteral("/p/broken.jpg"));
    QCOMPARE(std::get<QString>(all.value(2, u"Error")), QStringLiteral("could not read"));
    QVERIFY(is_missing(all.value(2, u"IPTC:City")));
    // No failed file: the table as it came, without an Error column.
    QCOMPARE(with_error_rows(data, {}, QStringLiteral("x")).column_names(), data.column_names());
}

void TestWorkflowRules::failed_files_without_data() {
    const MetadataTable all =
        with_error_rows(MetadataTable(), {QStringLiteral("/p/x.jpg")}, QStringLiteral("failed"));
    QCOMPARE(all.column_names(), QStringList({"SourceFile", "Error"}));
    QCOMPARE(all.row_count(), 1);
}

void TestWorkflowRules::save_names_get_the_extension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no extension") << "/d/summary"
                                  << "/d/summary.xlsx";
    QTest::newRow("capital extension kept") << "/d/Summary.XLSX"
                                            << "/d/Summary.XLSX";
    QTest::newRow("another extension kept, .xlsx added") << "/d/report.v2"
                                                         << "/d/report.v2.xlsx";
}

void TestWorkflowRules::save_names_get_the_extension() {
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QCOMPARE(with_xlsx_extension(typed), saved);
}

void TestWorkflowRules::step_titles_and_folder_rows() {
    QCOMPARE(step_title_text(QStringLiteral("1 · Sources")), QStringLiteral("Sources"));
    QCOMPARE(step_title_text(QStringLiteral(" Quellen ")), QStringLiteral("Quellen"));
    QCOMPARE(source_row_text(QStringLiteral("/photos/2024/")).name, QStringLiteral("2024"));
    QCOMPARE(source_row_text(QStringLiteral("/photos/2024")).parent, QStringLiteral("/photos"));
    QCOMPARE(source_row_text(QStringLiteral("/")).name, QStringLiteral("/"));
}

void TestWorkflowRules::save_failures_told_apart() {
    QCOMPARE(classify_save_failure(QStringLiteral("Template and extracted metadata have no "
                                                  "matching columns."),
                                   SaveFailureKind::other),
             SaveFailureKind::no_common_columns);
    QCOMPARE(classify_save_failure(QStringLiteral("NoCommonColumnsError"), SaveFailureKind::other),
             SaveFailureKind::no_common_columns);
    QCOMPARE(classify_save_failure(QStringLiteral("disk full"), SaveFailureKind::other),
             SaveFailureKind::other);
    QCOMPARE(classify_save_failure(QString(), SaveFailureKind::settings_sheet_conflict),
             SaveFailureKind::settings_sheet_conflict);
}

QTEST_MAIN(TestWorkflowRules)
#include "test_workflow_rules.moc"
