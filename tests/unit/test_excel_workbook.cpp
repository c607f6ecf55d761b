// Pure pieces of the workbook layer: path keys, header texts, the settings JSON, preference
// validation, cell value conversion, error messages and kinds, and the built-in template scopes.
#include "workbook/destination_guard.h"
#include "workbook/excel_workbook.h"
#include "workbook/save_failure.h"
#include "workflow/photographer_templates.h"

#include <QDir>
#include <QJsonDocument>
#include <QTest>
#include <filesystem>
#include <system_error>

using namespace kestrune;

// Each test that needs a table has a slot ending in `_data` that fills it. Qt Test then calls the
// slot of the same name once per row, and QFETCH reads the cells by column name and type, so the
// two halves must agree on both. The four declarations here let the project's types and
// std::exception_ptr travel through those columns. The slots share no state and can run alone.
// Most compare returned values with literals, while template_scopes also opens workbooks from
// disk.
Q_DECLARE_METATYPE(kestrune::xlsx::CellValue)
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(kestrune::WorkbookExportError::Kind)
Q_DECLARE_METATYPE(kestrune::SaveFailureKind)

namespace {

// A cell keeps its type tag apart from its value fields, so both have to be set; the date, flag
// and text rows do the same by hand.
xlsx::CellValue number_cell(double number) {
    xlsx::CellValue value;
    value.type = xlsx::CellValue::Type::number;
    value.number = number;
    return value;
}

}  // namespace

// The class lives in a .cpp file, so the moc output has to be included at the end, after the full
// class definition.
class TestExcelWorkbook : public QObject {
    Q_OBJECT

private slots:
    void path_keys_match_data();
    void path_keys_match();
    void path_keys_keep_case_where_files_do();
    void path_key_of_nothing_is_empty();
    void header_texts_data();
    void header_texts();
    void settings_json_is_exact();
    void settings_json_escapes_only_what_json_must();
    void validate_preferences_data();
    void validate_preferences();
    void clean_values();
    void error_messages();
    void failures_told_apart_by_kind_data();
    void failures_told_apart_by_kind();
    void template_scopes();
};

void TestExcelWorkbook::path_keys_match_data() {
    QTest::addColumn<QString>("tidy");
    QTest::addColumn<QString>("other");

    // Read at run time, so the home folder row holds for whichever account runs the test.
    const QString home = QDir::homePath();
    QTest::newRow("surrounding blanks") << "/photos/a.jpg"
                                        << "  /photos/a.jpg\t";
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // Where the file system ignores case; on Linux these are other files (below).
    QTest::newRow("letter case") << "/photos/a.jpg"
                                 << "/PHOTOS/A.JPG";
    // Lower-casing alone would turn ẞ into ß and miss the match. Full case folding changes the
    // length: "STRAẞE" becomes "strasse".
    QTest::newRow("full folding of sharp s") << "/fotos/strasse.jpg"
                                             << "/Fotos/STRAẞE.jpg";
#endif
    // U+0308 is a combining diaeresis, so one side spells ü as a single character and the other as
    // u plus a mark. The keys meet only if both are brought to one Unicode form, whatever the
    // platform does about case.
    QTest::newRow("decomposed accents")
        << "/fotos/grüße.jpg" << QString("/fotos/gru") + QChar(0x0308) + "ße.jpg";
    // The doubled slash collapses, "2023/.." cancels out and "." drops, which leaves
    // "/photos/2024/a.jpg".
    QTest::newRow("dot segments and doubled slashes") << "/photos/2024/a.jpg"
                                                      << "/photos//2023/../2024/./a.jpg";
    QTest::newRow("home folder") << home + "/pics/a.jpg"
                                 << "~/pics/a.jpg";
    // A bare name is taken from the process's current folder, so the expected side is built from
    // that same folder.
    QTest::newRow("relative to the current folder")
        << QDir::current().absoluteFilePath("a.jpg") << "a.jpg";
#ifdef Q_OS_WIN
    QTest::newRow("slashes") << "C:\\Photos\\a.jpg"
                             << "c:/photos/A.jpg";
#endif
}

// Compares key with key instead of with a fixed spelling, because the spelling may differ by
// platform. The check for a non-empty key comes first: two empty keys would be equal and the row
// would pass without proving anything.
void TestExcelWorkbook::path_keys_match() {
    QFETCH(QString, tidy);
    QFETCH(QString, other);
    QVERIFY(!normalize_source_file(tidy).isEmpty());
    QCOMPARE(normalize_source_file(other), normalize_source_file(tidy));
}

void TestExcelWorkbook::path_keys_keep_case_where_files_do() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QSKIP("this file system ignores letter case");
#else
    // "IMG_0001.JPG" and "img_0001.jpg" in one folder are two photos here.
    QVERIFY(normalize_source_file("/photos/IMG_0001.JPG") !=
            normalize_source_file("/photos/img_0001.jpg"));
    QVERIFY(normalize_source_file("/fotos/STRAẞE.jpg") != normalize_source_file("/fotos/strasse.jpg"));
    // Only the leading blank goes. This pins the exact key, where the table above only asks that
    // two keys agree.
    QCOMPARE(normalize_source_file(" /photos/IMG_0001.JPG"), QStringLiteral("/photos/IMG_0001.JPG"));
#endif
}

void TestExcelWorkbook::path_key_of_nothing_is_empty() {
    QCOMPARE(normalize_source_file(QString()), QString());
    // Blanks alone must not be resolved like a relative name, which would give a real-looking key
    // for no file.
    QCOMPARE(normalize_source_file("   "), QString());
    // Guards against keys that match too easily: a function returning one constant path would
    // satisfy every row of path_keys_match.
    QVERIFY(normalize_source_file("/a/b.jpg") != normalize_source_file("/a/c.jpg"));
}

void TestExcelWorkbook::header_texts_data() {
    QTest::addColumn<xlsx::CellValue>("value");
    QTest::addColumn<QString>("text");

    // The number is held as a double, yet the header must read "2024" and not "2024.0".
    QTest::newRow("whole number") << number_cell(2024) << "2024";
    QTest::newRow("fraction") << number_cell(2.5) << "2.5";
    xlsx::CellValue flag;
    flag.type = xlsx::CellValue::Type::boolean;
    flag.boolean = true;
    QTest::newRow("boolean") << flag << "True";
    xlsx::CellValue date;
    date.type = xlsx::CellValue::Type::date_time;
    // A fixed UTC time keeps the local time zone out of the result. Single digits are padded: 7,
    // 8, 9 reads "07:08:09".
    date.date_time = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
    QTest::newRow("date-time") << date << "2024-03-05 07:08:09";
    xlsx::CellValue text;
    text.type = xlsx::CellValue::Type::text;
    text.text = " IPTC:City ";
    QTest::newRow("text is not trimmed") << text << " IPTC:City ";
    // A default-built cell counts as empty and gives empty text.
    QTest::newRow("empty") << xlsx::CellValue() << QString();
}

void TestExcelWorkbook::header_texts() {
    QFETCH(xlsx::CellValue, value);
    QFETCH(QString, text);
    QCOMPARE(header_text(value), text);
}

void TestExcelWorkbook::settings_json_is_exact() {
    // Pins the whole text: keys in alphabetical order at both levels, a blank after each comma and
    // colon, and the built-in default of each preference. QJsonDocument's compact output has no
    // such blanks, so it could not stand in here. Changing a default breaks this test too.
    QCOMPARE(settings_json_text(ExtractionPreferences{}, "1.2.3"),
             QString("{\"app\": \"Kestrune\", \"app_version\": \"1.2.3\", \"prefs\": "
                     "{\"date_format\": \"ISO\", \"gps_decimal_format\": true, "
                     "\"show_duplicate_tags\": false, \"show_group_names\": true, "
                     "\"show_numeric_values\": true, \"show_unknown_tags\": true}, "
                     "\"schema_version\": 1}"));
}

void TestExcelWorkbook::settings_json_escapes_only_what_json_must() {
    ExtractionPreferences prefs;
    prefs.date_format = "Jour \"é\"\n\\";
    const QString text = settings_json_text(prefs, "2.0");
    QVERIFY(text.contains("\"date_format\": \"Jour \\\"é\\\"\\n\\\\\""));
    // And it is real JSON that reads back to the same value.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    QCOMPARE(document["prefs"]["date_format"].toString(), prefs.date_format);
}

void TestExcelWorkbook::validate_preferences_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("group_names");
    QTest::addColumn<QString>("date_format");

    // One usable key is enough for a result; "US" is filled in from the defaults passed by the
    // test.
    QTest::newRow("only group names, others from the defaults")
        << QByteArray(R"({"show_group_names": false})") << true << false << "US";
    // The string "false" and the number 1 are not converted to booleans. With no usable key left
    // there is no result, so the last two columns of this row are never compared.
    QTest::newRow("wrong types only") << QByteArray(R"({"show_group_names": "false", )"
                                                    R"("show_unknown_tags": 1})")
                                      << false << true << "US";
    QTest::newRow("unknown keys dropped, date text kept")
        << QByteArray(R"({"colour": true, "date_format": "Klingon"})") << true << true << "Klingon";
    // An empty object gives no result, not a copy of the defaults.
    QTest::newRow("empty") << QByteArray("{}") << false << true << "US";
}

void TestExcelWorkbook::validate_preferences() {
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QFETCH(bool, group_names);
    QFETCH(QString, date_format);

    // Both values differ from the built-in ones ("ISO" and false), so a result filled from a fresh
    // struct instead of from this argument would show up.
    ExtractionPreferences defaults;
    defaults.date_format = "US";
    defaults.show_duplicate_tags = true;
    const auto result =
        kestrune::validate_preferences(QJsonDocument::fromJson(json).object(), defaults);
    QCOMPARE(result.has_value(), valid);
    if (result) {
        QCOMPARE(result->show_group_names, group_names);
        QCOMPARE(result->date_format, date_format);
        QCOMPARE(result->show_duplicate_tags, true);
    }
}

void TestExcelWorkbook::clean_values() {
    QCOMPARE(clean_value(std::monostate{}).kind, CleanCell::Kind::empty);
    // NaN and infinity (HUGE_VAL) have no number form in a worksheet cell, so they become empty
    // cells.
    QCOMPARE(clean_value(std::nan("")).kind, CleanCell::Kind::empty);
    QCOMPARE(clean_value(HUGE_VAL).kind, CleanCell::Kind::empty);
    QCOMPARE(clean_value(qint64(7)).number, 7.0);
    QCOMPARE(clean_value(true).kind, CleanCell::Kind::boolean);

    // Text starting with "=" must stay text, unchanged, and not turn into a formula.
    const CleanCell formula_like = clean_value(QString("=SUM(A1:A2)"));
    QCOMPARE(formula_like.kind, CleanCell::Kind::text);
    QCOMPARE(formula_like.text, QString("=SUM(A1:A2)"));
    QCOMPARE(clean_value(QString("a\u0007b\tc\nd\re")).text, QString("ab\tc\nd\re"));

    // Excel allows 32767 characters in a cell. That length still passes as text; one more is
    // reported as too_long.
    QCOMPARE(clean_value(QString(32767, u'x')).kind, CleanCell::Kind::text);
    QCOMPARE(clean_value(QString(32768, u'x')).kind, CleanCell::Kind::too_long);
}

void TestExcelWorkbook::error_messages() {
    QCOMPARE(NoDataSheetError().message(), QString("The workbook has no visible data worksheet."));
    QCOMPARE(NoCommonColumnsError().message(),
             QString("Template and extracted metadata have no matching columns."));
    // The error sorts the names and lists each once. "Artist" is given a single time and still
    // appears, so the constructor takes the names as they come and does not count repeats.
    const DuplicateHeadersError duplicates({"IPTC:City", "Artist", "IPTC:City"});
    QCOMPARE(duplicates.names(), (QStringList{"Artist", "IPTC:City"}));
    QCOMPARE(duplicates.message(), QString("Duplicate column headers: Artist, IPTC:City"));
    QCOMPARE(SettingsSheetConflictError().message(),
             QString("The workbook already contains a user worksheet named \"_KSTN_Settings\"."));
}

void TestExcelWorkbook::failures_told_apart_by_kind_data() {
    using Kind = WorkbookExportError::Kind;
    QTest::addColumn<std::exception_ptr>("failure");
    QTest::addColumn<bool>("in_family");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<SaveFailureKind>("save_kind");
    QTest::addColumn<QString>("text");

    // `auto` keeps each error's concrete type, so the exception pointer holds the derived object.
    // A parameter of the base type would slice it before it was stored.
    const auto row = [](const char* name, auto error, Kind kind, SaveFailureKind save_kind,
                        const QString& text) {
        QTest::newRow(name) << std::make_exception_ptr(error) << true << kind << save_kind << text;
    };
    // The fronts single these out, and a kind about one file or folder reports that path.
    row("no common columns", NoCommonColumnsError(), Kind::no_common_columns,
        SaveFailureKind::no_common_columns,
        "Template and extracted metadata have no matching columns.");
    row("settings sheet conflict", SettingsSheetConflictError(), Kind::settings_sheet_conflict,
        SaveFailureKind::settings_sheet_conflict,
        "The workbook already contains a user worksheet named \"_KSTN_Settings\".");
    row("changed on disk", DestinationChangedError("/books/list.xlsx"), Kind::destination_changed,
        SaveFailureKind::destination_changed, "/books/list.xlsx");
    row("read-only", ReadOnlyWorkbookError("/books/list.xlsx"), Kind::read_only_workbook,
        SaveFailureKind::read_only, "/books/list.xlsx");
    row("disk full", DiskFullError("/books"), Kind::disk_full, SaveFailureKind::disk_full,
        "/books");
    // The reason "entry stored twice" is not part of the expected text; for this kind only the
    // path is reported.
    row("damaged", DamagedWorkbookError("/books/list.xlsx", "entry stored twice"),
        Kind::damaged_workbook, SaveFailureKind::damaged_workbook, "/books/list.xlsx");
    // Caught and copied as the base, an error still tells its kind and its path.
    row("disk full copied as its base", WorkbookExportError(DiskFullError("/books")),
        Kind::disk_full, SaveFailureKind::disk_full, "/books");
    // The rest of the family reads like any other failure, with its own message.
    row("no data sheet", NoDataSheetError(), Kind::no_data_sheet, SaveFailureKind::other,
        "The workbook has no visible data worksheet.");
    row("duplicate headers", DuplicateHeadersError({"B", "A"}), Kind::duplicate_headers,
        SaveFailureKind::other, "Duplicate column headers: A, B");
    row("plain workbook error", WorkbookExportError("Unknown save mode: mixed"), Kind::other,
        SaveFailureKind::other, "Unknown save mode: mixed");

    // Failures from outside the family keep their own readings.
    const std::error_code no_space = std::make_error_code(std::errc::no_space_on_device);
    // The wording of what() differs between standard libraries, so the expected text is joined
    // from the native path and the system's message. The kind stays `other` even for a no-space
    // code: the reading here goes by exception type.
    QTest::newRow("file system error names its file and the system's reason")
        << std::make_exception_ptr(
               std::filesystem::filesystem_error("copy", "/books/list.xlsx", no_space))
        << false << Kind::other << SaveFailureKind::other
        << QDir::toNativeSeparators("/books/list.xlsx") + ": " +
               QString::fromLocal8Bit(no_space.message());
    QTest::newRow("other exception gives its message")
        << std::make_exception_ptr(std::runtime_error("ExifTool stopped")) << false << Kind::other
        << SaveFailureKind::other << QString("ExifTool stopped");
    // The pointer is not null; it holds an int, which has no message to show, so a fixed text is
    // expected.
    QTest::newRow("no exception at all")
        << std::make_exception_ptr(42) << false << Kind::other << SaveFailureKind::other
        << QString("Unknown failure while writing the Excel file.");
}

void TestExcelWorkbook::failures_told_apart_by_kind() {
    QFETCH(std::exception_ptr, failure);
    QFETCH(bool, in_family);
    QFETCH(WorkbookExportError::Kind, kind);
    QFETCH(SaveFailureKind, save_kind);
    QFETCH(QString, text);

    bool caught_in_family = false;
    try {
        std::rethrow_exception(failure);
    } catch (const WorkbookExportError& error) {
        // Reached only for the family, so the `kind` column of the outside rows is never compared.
        // The flag is checked after the try block, which also catches a family error that slipped
        // into the catch-all.
        caught_in_family = true;
        QCOMPARE(error.kind(), kind);
    } catch (...) {
    }
    QCOMPARE(caught_in_family, in_family);

    // The same path is passed for every row, yet the disk-full rows expect "/books": the path
    // stored in the error wins over this argument.
    const SaveFailure described = describe_save_failure(failure, "/books/list.xlsx");
    QCOMPARE(described.kind, save_kind);
    QCOMPARE(described.text, text);
}

void TestExcelWorkbook::template_scopes() {
    QCOMPARE(headers_for_scope("photo_basic")->size(), 21);
    QCOMPARE(headers_for_scope("photo_basic")->first(), QString("SourceFile"));
    QCOMPARE(headers_for_scope("photo_extended")->size(), 40);
    // "all" and "custom" have no fixed header list, so the result is empty and must be tested
    // before it is dereferenced.
    QVERIFY(!headers_for_scope("all"));
    QVERIFY(!headers_for_scope("custom"));
    QVERIFY(is_bundled_scope("photo_extended"));
    QVERIFY(!is_bundled_scope("custom"));
    // The default scope is one without a bundled template, so code that starts from it has to cope
    // with a missing path.
    QCOMPARE(default_field_scope(), QString("all"));
    QVERIFY(!bundled_template_path("all"));
    QVERIFY(!bundled_template_path("custom"));
    // The build writes both templates into the resource directory.
    for (const QString scope : {"photo_basic", "photo_extended"}) {
        const auto path = bundled_template_path(scope);
        QVERIFY2(path.has_value(), qPrintable(scope));
        const MetadataTable headers = read_data_sheet_dataframe(*path);
        // The header list in the code and the one in the template file must agree in names and
        // order; changing one without the other fails here.
        QCOMPARE(headers.column_names(), *headers_for_scope(scope));
        // A template holds headers only, with no photo rows.
        QCOMPARE(headers.row_count(), 0);
        const auto prefs = read_workbook_preferences(*path);
        QVERIFY(prefs.has_value());
        QVERIFY(prefs->show_group_names);
    }
}

// Runs the slots under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestExcelWorkbook)
#include "test_excel_workbook.moc"
