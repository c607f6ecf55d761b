// The write-back plan and its files, command, answers and texts, without running ExifTool.
#include "apply/metadata_apply.h"
#include "translations/translations.h"
#include "workbook/excel_workbook.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

using namespace kestrune;

// Qt Test keeps the values of data rows in QVariant, so types used in addColumn and QFETCH have to
// be known to the meta-type system. The vector form serves the columns of type `Row`, which is an
// alias of it.
Q_DECLARE_METATYPE(kestrune::CellValue)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::vector<kestrune::CellValue>)

namespace {

// The header of the path column. It comes first in nearly all tables here, and the plan finds the
// file of a row through it.
const QString SOURCE = QString::fromLatin1(SOURCE_FILE_COLUMN);

// Windows and macOS see "IMG.JPG" and "img.jpg" as one file; Linux sees two.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
constexpr bool PATHS_FOLD_CASE = true;
#else
// Expected values are computed from this flag, so the same rows run on all platforms and differ in
// what they expect.
constexpr bool PATHS_FOLD_CASE = false;
#endif

using Row = std::vector<CellValue>;

// A table with these columns and rows, each column typed from its values as a reader would.
MetadataTable table_of(const QStringList& columns, const std::vector<Row>& rows) {
    MetadataTable table;
    for (qsizetype c = 0; c < columns.size(); ++c) {
        // The table takes a whole column at a time, so the rows are turned on their side here. A
        // row shorter than the header list is filled up with empty cells, which lets a test write
        // {CellValue(b)} for a file without any values.
        std::vector<CellValue> values;
        for (const Row& row : rows)
            values.push_back(size_t(c) < row.size() ? row[size_t(c)] : CellValue{});
        table.add_column(columns[c], MetadataColumn::from_values(values));
    }
    return table;
}

CellValue text(const char* value) {
    return QString::fromUtf8(value);
}

// A file that cannot be opened gives empty bytes, so a missing output shows up as a failed
// comparison in the calling test.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A lookup that shows the key and its values, and records what each key was given, so the
// texts can be checked against the catalogue's placeholders.
struct RecordingTranslate {
    QHash<QString, QStringList> used;  // key -> names of the values passed

    // The returned function holds a pointer to this object, which must therefore outlive it. A
    // temporary works when the function is used within the same expression. A key with values
    // comes out as "dialog_apply_skip_duplicate[count=2]", one without values as the bare key.
    Translate function() {
        return [this](const QString& key, const QVariantHash& values) {
            QStringList names = values.keys();
            // A hash has no fixed order. Sorting the names makes the produced text repeatable, so
            // the tests can compare whole lines.
            names.sort();
            // A later call with the same key replaces the names of the earlier one, so the
            // catalogue check sees the last use of each key.
            used.insert(key, names);
            QStringList filled;
            for (const QString& name : names)
                filled << name + u'=' + values.value(name).toString();
            return filled.isEmpty() ? key : key + u'[' + filled.join(u';') + u']';
        };
    }
};

// The four values of a change are its tag, the file's old value, the cell in the form used for
// comparison, and the text handed to ExifTool. Here the old value is empty and both others are
// "v".
FilePlan file_plan(const QString& path, const QStringList& tags) {
    FilePlan file{path, {}};
    for (const QString& tag : tags)
        file.changes.push_back({tag, QString(), QStringLiteral("v"), QStringLiteral("v")});
    return file;
}

// Numbered from 1, so tag_names(12) ends with "XMP:Tag12".
QStringList tag_names(int count) {
    QStringList tags;
    for (int i = 1; i <= count; ++i)
        tags << QStringLiteral("XMP:Tag%1").arg(i);
    return tags;
}

}  // namespace

// Checks the way from a workbook table to the files ExifTool reads, and from ExifTool's answer
// back to the report. Tables built in memory play the workbook and the live files;
// build_apply_plan compares them, and later tests feed plans to the writers, the outcome summary
// and the text functions. Qt Test runs the private slots, and a slot with a _data twin runs once
// per row of it. The tests share the temporary folder and the source path under it; the pictures
// named there are not created.
class TestApplyPlan : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _src;  // the source folder of the plans

private slots:
    // Qt Test calls this before the other slots. The plans need `_src`, and without a valid
    // temporary folder the paths built from it would mean nothing.
    void initTestCase() {
        QVERIFY(_dir.isValid());
        _src = _dir.filePath(QStringLiteral("src"));
    }

    // ---- Columns ----

    void classify_column_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("expected");
        // The enum is carried as int, so the data column needs no meta type of its own and a
        // failed comparison prints a number.
        const int source = int(ColumnClass::source);
        const int ignored = int(ColumnClass::ignored);
        const int candidate = int(ColumnClass::candidate);
        QTest::newRow("source file") << "SourceFile" << source;
        // The source column is recognised by its name after the group and in any letter case.
        // Taking "Any:sourcefile" for a tag would offer the path itself as a value to write.
        QTest::newRow("grouped source file any case") << "Any:sourcefile" << source;
        QTest::newRow("system file size") << "System:FileSize" << ignored;
        QTest::newRow("note column") << "Notiz" << ignored;
        QTest::newRow("note column in a group") << "EXIF:Notiz" << ignored;
        QTest::newRow("composite") << "Composite:ImageSize" << ignored;
        // The signed coordinates users see write the GPS tags they come from.
        QTest::newRow("composite coordinate") << "Composite:GPSLatitude" << candidate;
        // Unlike the single coordinates, the combined position stays ignored, so the exception for
        // the Composite group covers certain names and not the whole group.
        QTest::newRow("composite position") << "Composite:GPSPosition" << ignored;
        QTest::newRow("icc profile") << "ICC_Profile:ProfileDescription" << ignored;
        QTest::newRow("file group") << "File:Comment" << ignored;
        QTest::newRow("free text header") << "My note" << ignored;
        QTest::newRow("non-ascii header") << "Größe" << ignored;
        QTest::newRow("ignored tag spelled with spaces") << "IFD0:Image Width" << ignored;
        // The System group is refused for the file size above, yet this Finder comment in the same
        // group may be written.
        QTest::newRow("spotlight comment") << "System:MDItemFinderComment" << candidate;
        QTest::newRow("rating") << "XMP:Rating" << candidate;
        // A hyphen is accepted within an identifier, while the space in "My note" above makes that
        // header a column of the user's own.
        QTest::newRow("hyphenated identifier") << "Caption-Abstract" << candidate;
        QTest::newRow("plain identifier") << "Artist" << candidate;
    }
    void classify_column() {
        QFETCH(QString, header);
        QFETCH(int, expected);
        // The slot has the same name as the function under test and hides it inside the class, so
        // the namespace has to be written out here.
        QCOMPARE(int(kestrune::classify_column(header)), expected);
    }

    // The header is split at its first colon and both parts are trimmed: "  XMP : Title : x "
    // gives the group "XMP" and the name "Title : x". Without a colon the group is empty and the
    // whole text is the name.
    void header_helpers() {
        QCOMPARE(split_header(QStringLiteral("  XMP : Title : x ")).group, QStringLiteral("XMP"));
        QCOMPARE(split_header(QStringLiteral("  XMP : Title : x ")).name,
                 QStringLiteral("Title : x"));
        QCOMPARE(split_header(QStringLiteral(" Title ")).group, QString());
        // An identifier may hold a hyphen, but neither a space nor a digit at its start.
        QVERIFY(is_tag_identifier(u"By-line"));
        QVERIFY(!is_tag_identifier(u"Notes 2"));
        QVERIFY(!is_tag_identifier(u"2Notes"));
        // Spaces inside the name do not matter here: "MD Item Comment" is recognised like the
        // spelling without them.
        QVERIFY(is_apple_spotlight_tag(u"MD Item Comment"));
        QVERIFY(needs_workbook(QStringLiteral("template")));
        QVERIFY(!needs_workbook(QStringLiteral("new")));
    }

    // ---- Values ----

    void normalize_cell_data() {
        QTest::addColumn<CellValue>("value");
        QTest::addColumn<std::optional<QString>>("expected");
        // An absent value is an empty optional, not an empty string. The plan relies on the
        // difference: an absent cell says nothing about a tag and must not clear it.
        const std::optional<QString> absent;
        const auto is = [](const char* t) { return std::optional<QString>(QString::fromUtf8(t)); };
        QTest::newRow("missing") << CellValue{} << absent;
        QTest::newRow("not a number") << CellValue(std::nan("")) << absent;
        QTest::newRow("blank text") << text("  \t ") << absent;
        // Tables that went through other programs carry their missing values as words. These count
        // as no value, whatever spaces surround them, so "nan" is not written into a file as a
        // title.
        QTest::newRow("nan text") << text(" NaN ") << absent;
        QTest::newRow("none text") << text("None") << absent;
        QTest::newRow("na marker") << text("<NA>") << absent;
        // Boolean cells become digits in this form; the words "true" and "false" appear in the
        // comparison form, which is tested further down.
        QTest::newRow("true") << CellValue(true) << is("1");
        QTest::newRow("false") << CellValue(false) << is("0");
        QTest::newRow("whole number") << CellValue(qint64(-42)) << is("-42");
        QTest::newRow("fraction") << CellValue(2.5) << is("2.5");
        QTest::newRow("whole fraction") << CellValue(12.0) << is("12");
        // A negative whole fraction keeps its ".0" while 12.0 above loses it. The integer -3
        // normalizes to "-3", so texts alone would make the two differ;
        // plan_compares_with_the_exported_cell checks that they still count as equal.
        QTest::newRow("negative whole fraction keeps point") << CellValue(-3.0) << is("-3.0");
        QTest::newRow("small fraction") << CellValue(0.0001) << is("0.0001");
        // The change to exponent form lies between this row and the one before: 0.0001 is still
        // written out, 0.000025 becomes "2.5e-05" with two exponent digits.
        QTest::newRow("tiny fraction") << CellValue(2.5e-5) << is("2.5e-05");
        QTest::newRow("large fraction") << CellValue(1e20) << is("1e+20");
        QTest::newRow("fifteen digits") << CellValue(123456789012345.0) << is("123456789012345");
        QTest::newRow("text trimmed") << text("  Grüße \n") << is("Grüße");
        // The ".0" is removed from text as well, provided the whole text is a number. "Version
        // 12.0" below stays, and so does "1.50", whose last zero does not follow the point.
        QTest::newRow("text 12.0") << text("12.0") << is("12");
        QTest::newRow("text 1.50") << text("1.50") << is("1.50");
        QTest::newRow("text exponent") << text("1e+20") << is("1e+20");
        QTest::newRow("version text") << text("Version 12.0") << is("Version 12.0");
    }
    void normalize_cell() {
        QFETCH(CellValue, value);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(kestrune::normalize_cell(value), expected);
    }

    // Each cell has two forms. The canonical one is for comparing and may reorder or rename; the
    // written one is what ExifTool receives. Mixing them up would store "true" as a rating of 1,
    // or sort the user's keywords.
    void canonical_and_written_data() {
        QTest::addColumn<CellValue>("value");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QString>("written");
        QTest::newRow("one in a numeric column") << CellValue(qint64(1)) << "XMP:Rating"
                                                 << "true"
                                                 << "1";
        QTest::newRow("zero as fraction") << CellValue(0.0) << "XMP:Rating"
                                          << "false"
                                          << "0";
        // The caption "No" compares as "false", but the word the user typed is written, not the
        // digit 0.
        QTest::newRow("caption no") << text("No") << "IPTC:Caption-Abstract"
                                    << "false"
                                    << "No";
        QTest::newRow("boolean cell") << CellValue(true) << "XMP:Marked"
                                      << "true"
                                      << "1";
        // In a column that is not for dates, a text in EXIF's colon form is still compared with
        // dashes. The written text stays as typed, since a title is free text.
        QTest::newRow("exif date in a text column")
            << text("2024:05:06 07:08:09+02:00") << "XMP:Title"
            << "2024-05-06 07:08:09+02:00"
            << "2024:05:06 07:08:09+02:00";
        // Semicolon, comma and bar all separate the items here. The sorted form "a, b, C" ignores
        // letter case; a plain character sort would put the capital C first.
        QTest::newRow("keywords compare sorted, are written in the user's order")
            << text("b; a|C") << "IPTC:Keywords"
            << "a, b, C"
            << "b, a, C";
        // Spaces inside the tag name and a group with a suffix do not hide that this is a subject
        // column, so its text is treated as a list.
        QTest::newRow("subject with spaces in the header") << text("z,y") << "XMP-dc: Sub ject"
                                                           << "y, z"
                                                           << "z, y";
        // Items equal apart from letter case keep their given order, so "b, B" does not turn into
        // "B, b". The sort has to be stable for that.
        QTest::newRow("keywords equal under case keep order") << text("b, B, a") << "Keywords"
                                                              << "a, b, B"
                                                              << "b, B, a";
        // After the empty part is dropped one item remains. The comparison form keeps the cell's
        // text with its comma, the written form does not.
        QTest::newRow("single keyword with separator") << text("a,") << "Keywords"
                                                       << "a,"
                                                       << "a";
        // The yes and no reading applies to the comparison even in a list column; the written
        // keyword is still the word "Yes".
        QTest::newRow("keyword yes is written as written") << text("Yes") << "IPTC:Keywords"
                                                           << "true"
                                                           << "Yes";
        QTest::newRow("list in another column") << text("b; a|C") << "XMP:Title"
                                                << "b; a|C"
                                                << "b; a|C";
        QTest::newRow("iso date in a date column")
            << text("2024-05-06 07:08:09") << "ExifIFD:DateTimeOriginal"
            << "2024-05-06 07:08:09"
            << "2024:05:06 07:08:09";
        // With dots the day comes first: 07.05.2024 is 7 May. The canonical form leaves the cell's
        // text alone; the written form is EXIF's colon form.
        QTest::newRow("european date in a date column")
            << text("07.05.2024 10:11:12") << "ExifIFD:DateTimeOriginal"
            << "07.05.2024 10:11:12"
            << "2024:05:07 10:11:12";
        // With slashes and PM the month comes first, so 05/07/2024 is 7 May too, and 01:11:12 PM
        // becomes 13:11:12.
        QTest::newRow("us date in a date column") << text("05/07/2024 01:11:12 PM") << "CreateDate"
                                                  << "05/07/2024 01:11:12 PM"
                                                  << "2024:05:07 13:11:12";
        QTest::newRow("date with zone and fraction")
            << text("2024-05-06 07:08:09.25+02:00") << "XMP:DateCreated"
            << "2024-05-06 07:08:09.25+02:00"
            << "2024:05:06 07:08:09.25+02:00";
        QTest::newRow("utc date") << text("2024-05-06T07:08:09Z") << "XMP:MetadataDate"
                                  << "2024-05-06T07:08:09Z"
                                  << "2024:05:06 07:08:09Z";
        QTest::newRow("date without time") << text("2024-05-06") << "IPTC:DateCreated"
                                           << "2024-05-06"
                                           << "2024:05:06";
        // Missing seconds are filled with 00, because the written form of a date and time has all
        // three parts.
        QTest::newRow("date without seconds") << text("2024-05-06 07:08") << "DateTimeOriginal"
                                              << "2024-05-06 07:08"
                                              << "2024:05:06 07:08:00";
        // The EXIF tag holds a date and a time, so a bare date gets midnight. The XMP tag in the
        // next row accepts a date alone and receives no invented time.
        QTest::newRow("european date alone in a date and time tag")
            << text("06.05.2024") << "ExifIFD:DateTimeOriginal"
            << "06.05.2024"
            << "2024:05:06 00:00:00";
        QTest::newRow("date alone in an xmp date") << text("06.05.2024") << "XMP-xmp:CreateDate"
                                                   << "06.05.2024"
                                                   << "2024:05:06";
        // The opposite case: the tag holds a date alone, so the time is cut off for writing while
        // the comparison form still shows it.
        QTest::newRow("date and time into a date-only tag")
            << text("2024-05-06 07:08:09") << "GPS:GPSDateStamp"
            << "2024-05-06 07:08:09"
            << "2024:05:06";
        QTest::newRow("time without seconds") << text("07:08") << "IPTC:TimeCreated"
                                              << "07:08"
                                              << "07:08:00";
        QTest::newRow("time with zone") << text("07:08:09+02:00") << "IPTC:TimeCreated"
                                        << "07:08:09+02:00"
                                        << "07:08:09+02:00";
        // A null QString in the last column stands for "not written". The comparison below turns
        // it into an empty optional, so it must not be replaced by "".
        QTest::newRow("date alone is no time") << text("2024-05-06") << "IPTC:TimeCreated"
                                               << "2024-05-06" << QString();
        QTest::newRow("no date in a date column is not written")
            << text("last summer") << "ExifIFD:DateTimeOriginal"
            << "last summer" << QString();
        // The shape of this text is right but 30 February does not exist. Reading checks the
        // calendar and does not shift the date to 1 March.
        QTest::newRow("impossible date is not written")
            << text("2024-02-30 07:08:09") << "ExifIFD:DateTimeOriginal"
            << "2024-02-30 07:08:09" << QString();
        QTest::newRow("iso date in another column") << text("2024-05-06 07:08:09") << "XMP:Title"
                                                    << "2024-05-06 07:08:09"
                                                    << "2024-05-06 07:08:09";
    }
    void canonical_and_written() {
        QFETCH(CellValue, value);
        QFETCH(QString, header);
        QFETCH(QString, canonical);
        QFETCH(QString, written);
        QCOMPARE(canonicalize_apply_value(value, header), std::optional<QString>(canonical));
        // isNull() and not isEmpty(): just the null marker from the data rows means that no value
        // may be written.
        QCOMPARE(apply_write_value(value, header),
                 written.isNull() ? std::nullopt : std::optional<QString>(written));
    }

    // 06/05/2024 is read as 6 May because the run's own pattern puts the day first. The second
    // call shows that the pattern's seconds may be missing from the cell and are filled with 00.
    // The third passes no pattern, and the same text is refused.
    void run_pattern_reads_dates_to_write() {
        const QString pattern = QStringLiteral("%d/%m/%Y %H:%M:%S");
        QCOMPARE(exiftool_date_text(u"06/05/2024 07:08:09", DateKind::date_time, pattern),
                 std::optional<QString>(QStringLiteral("2024:05:06 07:08:09")));
        QCOMPARE(exiftool_date_text(u"06/05/2024 07:08", DateKind::date_time, pattern),
                 std::optional<QString>(QStringLiteral("2024:05:06 07:08:00")));
        QCOMPARE(exiftool_date_text(u"06/05/2024 07:08:09", DateKind::date_time), std::nullopt);
    }

    void values_equal_data() {
        QTest::addColumn<CellValue>("excel");
        QTest::addColumn<CellValue>("live");
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("equal");
        // Both cells reduce to "a, b, C" in a list column. The next row has the same texts under a
        // title, where order and separators belong to the value.
        QTest::newRow("keywords in another order")
            << text("b; a|C") << text("a, b, C") << "IPTC:Keywords" << true;
        QTest::newRow("same text not a list column")
            << text("b; a|C") << text("a, b, C") << "XMP:Title" << false;
        QTest::newRow("date cell and exif date")
            << text("2024-05-06 07:08:09") << text("2024:05:06 07:08:09") << "XMP:Title" << true;
        QTest::newRow("fraction and whole number")
            << CellValue(12.0) << CellValue(qint64(12)) << "XMP:Rating" << true;
        // The number 1 and the word "yes" both have the canonical form "true".
        QTest::newRow("one and yes") << CellValue(qint64(1)) << text("yes") << "XMP:Flag" << true;
        // In a date column both texts are read as 7 May 2024 10:11:12, so the pattern does not
        // matter. Under a title, in the next row, they are two different texts.
        QTest::newRow("same date in another pattern in a date column")
            << text("07.05.2024 10:11:12") << text("2024-05-07 10:11:12") << "DateTimeOriginal"
            << true;
        QTest::newRow("same date in another pattern elsewhere")
            << text("07.05.2024 10:11:12") << text("2024-05-07 10:11:12") << "XMP:Title" << false;
        QTest::newRow("case matters") << text("Canon") << text("canon") << "Make" << false;
        // An empty cell and the word "nan" both normalize to no value, and two absent values are
        // equal.
        QTest::newRow("both absent") << CellValue{} << text("nan") << "Make" << true;
    }
    void values_equal() {
        QFETCH(CellValue, excel);
        QFETCH(CellValue, live);
        QFETCH(QString, header);
        QFETCH(bool, equal);
        QCOMPARE(values_equal_for_apply(excel, live, header), equal);
    }

    // ---- Paths ----

    void path_is_under_sources_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<bool>("under");
        // The list deliberately starts with an empty folder name. If that matched as a prefix, the
        // sibling, the path outside and the empty path below would all count as inside.
        const QStringList dirs{QString(), QStringLiteral("/data/Fotos")};
        QTest::newRow("inside") << "/data/Fotos/a/b.jpg" << dirs << true;
        QTest::newRow("the folder itself") << "/data/Fotos" << dirs << true;
        QTest::newRow("other letter case") << "/DATA/fotos/b.jpg" << dirs << PATHS_FOLD_CASE;
        // A plain prefix test would accept "/data/Fotos2" for "/data/Fotos"; the match has to end
        // at a folder boundary.
        QTest::newRow("sibling with the folder's name as prefix")
            << "/data/Fotos2/b.jpg" << dirs << false;
        // The dots are resolved before comparing: this path is /data/x.jpg, although its text
        // starts with the folder's name.
        QTest::newRow("dot segments leave the folder") << "/data/Fotos/../x.jpg" << dirs << false;
        QTest::newRow("empty path") << "" << dirs << false;
        // The root already ends in a slash. Adding another one to mark the folder boundary would
        // make it match nothing.
        QTest::newRow("root folder") << "/x.jpg" << QStringList{QStringLiteral("/")} << true;
    }
    void path_is_under_sources() {
        QFETCH(QString, path);
        QFETCH(QStringList, dirs);
        QFETCH(bool, under);
        QCOMPARE(kestrune::path_is_under_sources(path, dirs), under);
    }

    void path_key_is_the_workbook_key_data() {
        // The paths gather what a quick route might miss: dot segments, double and trailing
        // slashes, spaces at either end, a no-break space, relative and home paths, hidden
        // folders, combining marks and letters with unusual case forms. Each path is also the name
        // of its row.
        QTest::addColumn<QString>("path");
        for (const char* path : {"/data/Fotos/IMG_1.JPG", "/", "/a//b", "/a/./b", "/a/../b",
                                 "/a/b/", "/a/b/.", "/a/b/..", " /a/b", "/a/b ", "/a/b\u00a0",
                                 "rel/x.jpg", "~/x.jpg", "", "/A/.hidden/..x/x../...",
                                 "/Grüße/STRASSE ẞ.jpg", "/Gru\u0308sse/İ.jpg", "/东京/ǅ.JPG"})
            QTest::newRow(path) << QString::fromUtf8(path);
    }
    void path_key_is_the_workbook_key() {
        // A leading tab sends every path down the general route; the quick route for clean
        // absolute paths must give the same key.
        QFETCH(QString, path);
        // Both sides come from the same function, so the test fixes that the two routes agree and
        // not which key comes out. The tab has to be trimmed away as part of the key, or the two
        // calls would name different files.
        QCOMPARE(normalize_source_file(path), normalize_source_file(u'\t' + path));
    }

    // A relative path is resolved against the current folder, and "u" followed by a combining
    // diaeresis becomes the single letter. A leading "~" stands for the home folder and is not
    // taken as a folder name.
    void nfc_path_is_absolute_and_composed() {
        const QString decomposed = QStringLiteral("rel/Gru\u0308sse.jpg");
        QCOMPARE(nfc_path(decomposed),
                 QDir::current().absoluteFilePath(QStringLiteral("rel/Gr\u00fcsse.jpg")));
        QCOMPARE(nfc_path(QStringLiteral("~/x.jpg")), QDir::homePath() + QStringLiteral("/x.jpg"));
    }

    // ---- ExifTool's tag database ----

    void tag_database_decides_columns_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("list");
        // The header doubles as the name of its row, so a failure shows which column it concerns.
        // `list` defaults to false because few of the tags are lists.
        const auto row = [](const char* header, const char* refusal, bool list = false) {
            QTest::newRow(header) << QString::fromUtf8(header) << QString::fromUtf8(refusal)
                                  << list;
        };
        row("IFD0:Artist", "none");
        row("EXIF:Artist", "none");
        row("Artist", "none");
        row("ExifIFD:ExposureTime", "none");
        // The listing gives ExposureTime the group ExifIFD on the tag itself, which replaces the
        // table's IFD0. Asked for under IFD0, the tag is not found as a writable one.
        row("IFD0:ExposureTime", "not_writable");
        row("IFD0:Compression", "structure");
        row("ExifIFD:StripOffsets", "not_writable");
        row("IPTC:Keywords", "none", true);
        row("XMP-dc:Creator", "none", true);
        row("XMP:Title", "none");
        // Without a group the name fits both the XMP tag and Panasonic's, so the target is unclear
        // and the column is refused. "Artist" above stands in one table of the listing and may go
        // without a group.
        row("Title", "ambiguous_name");
        row("Panasonic:Title", "maker_notes");
        row("XMP-x:XMPToolkit", "updated_by_tool");
        // Writing this tag would rename the file. The tag's own group System replaces the table's
        // File, and the refusal is the same with or without the group.
        row("System:FileName", "file_system");
        row("FileName", "file_system");
        row("HardLink", "file_system");
        row("Geotag", "file_system");
        row("XMP", "structure");
        row("Composite:ImageSize", "derived");
        // The listing holds no such tag, yet the column is accepted: the signed coordinates are an
        // exception to the refusal of derived values shown one row earlier.
        row("Composite:GPSLatitude", "none");
        row("ExifTool:Warning", "derived");
        row("Unknown:Thing", "not_writable");
        // "All" is no group of a single tag, and the "#" and the leading space of the next two
        // rows are not part of a tag name. They are refused as spelled instead of being cleaned
        // up.
        row("All:Artist", "not_a_tag_name");
        row("IFD0:Artist#", "not_a_tag_name");
        row(" IFD0:Artist", "not_a_tag_name");
        row("My note", "own_column");
        // A maker's group name on another table is still the maker's notes.
        row("Canon:Sharpness", "maker_notes");
        row("Canon:OwnerName", "maker_notes");
        // A group reaches every tag of the name in it: one of them unsafe refuses the column.
        row("EXIF:Compression", "structure");
        // A raw format's decoding data.
        row("IFD0:BlackLevelRed", "structure");
        // The listing names the group "Track#", where "#" takes the place of a number, so "Track1"
        // has to match it.
        row("Track1:TrackCreateDate", "none");
    }
    void tag_database_decides_columns() {
        QFETCH(QString, header);
        QFETCH(QString, refusal);
        QFETCH(bool, list);
        // A cut-down listing with just the tags the rows ask for. A table's g0 and g1 apply to its
        // tags unless a tag carries its own. The text is static so that it is built once, though
        // it is parsed again for each row.
        static const QByteArray listing = R"(<?xml version='1.0' encoding='UTF-8'?>
<taginfo>
<table name='Exif::Main' g0='EXIF' g1='IFD0' g2='Image'>
 <tag id='315' name='Artist' type='string' writable='true'/>
 <tag id='259' name='Compression' type='int16u' writable='true' flags='Mandatory,Unsafe'/>
 <tag id='33434' name='ExposureTime' type='rational64u' writable='true' g1='ExifIFD'/>
 <tag id='273' name='StripOffsets' type='?' writable='false' g1='ExifIFD'/>
</table>
<table name='IPTC::ApplicationRecord' g0='IPTC' g1='IPTC' g2='Other'>
 <tag id='25' name='Keywords' type='string' count='64' writable='true' flags='List'/>
</table>
<table name='XMP::dc' g0='XMP' g1='XMP-dc' g2='Other'>
 <tag id='creator' name='Creator' type='string' writable='true' flags='List,Seq'/>
 <tag id='title' name='Title' type='lang-alt' writable='true'/>
</table>
<table name='XMP::x' g0='XMP' g1='XMP-x' g2='Document'>
 <tag id='xmptk' name='XMPToolkit' type='string' writable='true' flags='Unsafe'/>
</table>
<table name='Panasonic::Main' g0='MakerNotes' g1='Panasonic' g2='Camera'>
 <tag id='101' name='Title' type='string' writable='true'/>
</table>
<table name='Extra' g0='File' g1='File' g2='Image'>
 <tag id='FileName' name='FileName' type='?' writable='true' g1='System' g2='Other'/>
 <tag id='HardLink' name='HardLink' type='?' writable='true' flags='Unsafe'/>
 <tag id='XMP' name='XMP' type='?' writable='true' flags='Binary,Unsafe' g0='XMP' g1='XMP'/>
 <tag id='Geotag' name='Geotag' type='?' writable='true'/>
</table>
<table name='Composite' g0='Composite' g1='Composite' g2='Other'>
 <tag id='ImageSize' name='ImageSize' type='?' writable='false'/>
</table>
<table name='Canon::Main' g0='MakerNotes' g1='Canon' g2='Camera'>
 <tag id='9' name='OwnerName' type='string' writable='true'/>
</table>
<table name='Canon::LogInfo' g0='Canon' g1='Canon' g2='Image'>
 <tag id='7' name='Sharpness' type='int32s' writable='true'/>
</table>
<table name='PanasonicRaw::Main' g0='EXIF' g1='IFD0' g2='Image'>
 <tag id='28' name='BlackLevelRed' type='int16u' writable='true'/>
</table>
<table name='QuickTime::Track' g0='QuickTime' g1='Track#' g2='Video'>
 <tag id='tkhd' name='TrackCreateDate' type='int32u' writable='true'/>
</table>
</taginfo>
)";
        // An empty optional means that the text was not accepted as a listing. The check has to
        // come before the dereference below.
        const std::optional<TagDatabase> listed = TagDatabase::from_listing(listing);
        QVERIFY(listed);
        // The cached form decides alike.
        const std::optional<TagDatabase> cached =
            TagDatabase::from_cache_text(listed->to_cache_text());
        QVERIFY(cached);
        // The same expectations run on the parsed listing and on the one that went through the
        // cache text. A property lost on that way, such as the list flag or the length limit,
        // fails here for the second database.
        for (const TagDatabase* database : {&*listed, &*cached}) {
            const ColumnVerdict verdict = kestrune::classify_column(header, database);
            QCOMPARE(column_refusal_name(verdict.refusal), refusal);
            // The limit comes from count='64' on the string tag Keywords. The other tags asked for
            // have no such count and report 0, which stands for no known limit.
            QCOMPARE(verdict.tag.max_bytes, header == u"IPTC:Keywords" ? 64 : 0);
            // A refusal and the column class must agree: without a refusal the column is a
            // candidate, with any refusal it is ignored.
            QCOMPARE(verdict.column_class,
                     refusal == u"none" ? ColumnClass::candidate : ColumnClass::ignored);
            QCOMPARE(verdict.tag.list, list);
        }
        // A foreign document and a cache text with another first line are turned down as a whole.
        // Reading them as an empty database would silently refuse columns that can be written.
        QVERIFY(!TagDatabase::from_listing("<html/>"));
        QVERIFY(!TagDatabase::from_cache_text("other 1\nArtist\tEXIF\n"));
    }

    // The file's value as the export puts it into a cell is what a cell is compared with: a
    // list made today plans nothing tomorrow, and a value the cell could not hold is never
    // written back.
    void plan_compares_with_the_exported_cell() {
        const QString a = _src + QStringLiteral("/a.jpg");
        const QString b = _src + QStringLiteral("/b.jpg");
        const QStringList headers{SOURCE, "MakerNotes:Level", "XMP:Notes", "XMP:Label"};
        // The live side holds control characters, which a cell cannot carry. The literal after
        // \x01 is split because a hex escape takes in all hex digits that follow, and "c" is one
        // of them.
        const MetadataTable live =
            table_of(headers, {{CellValue(a), CellValue(-3.0),
                                text("ab\x01"
                                     "c"),
                                text("a\x02")},
                               {CellValue(b), CellValue{}, text("x\x03"), CellValue{}}});
        // These cells are what the export made of the live values: -3.0 became -3, and the texts
        // lost their control characters. The label "new" is the one real edit.
        const MetadataTable excel =
            table_of(headers, {{CellValue(a), CellValue(qint64(-3)), text("abc"), text("new")},
                               {CellValue(b), CellValue{}, text("x"), CellValue{}}});
        const ApplyPlan plan = build_apply_plan(excel, live, {_src}, headers);
        // The label is an edit, but the old text "a\x02" could not be shown whole in its cell. The
        // change is reported as a skipped value and the file gets no entry in the plan.
        QCOMPARE(plan.file_count(), 0);
        QCOMPARE(plan.skipped_values.size(), size_t(1));
        QCOMPARE(plan.skipped_values[0].tag, QStringLiteral("XMP:Label"));
        QCOMPARE(plan.skipped_values[0].reason, ValueSkipReason::altered_by_export);
        // That is b.jpg. a.jpg has no planned change either, but its held-back label keeps it from
        // counting as unchanged.
        QCOMPARE(plan.unchanged_count, 1);

        // Texts that read as the same number are still other texts.
        const QStringList name{SOURCE, "IPTC:ObjectName"};
        const ApplyPlan texts =
            build_apply_plan(table_of(name, {{CellValue(a), text("230")}}),
                             table_of(name, {{CellValue(a), text("0230")}}), {_src}, name);
        QCOMPARE(texts.file_count(), 1);
        // "YES" for "Yes" is an edit of a text; a boolean cell for "yes" is the same value.
        const QStringList flag{SOURCE, "XMP:Label", "XMP:Marked"};
        const ApplyPlan flags = build_apply_plan(
            table_of(flag, {{CellValue(a), text("YES"), CellValue(true)}}),
            table_of(flag, {{CellValue(a), text("Yes"), text("yes")}}), {_src}, flag);
        QCOMPARE(flags.distinct_change_tags(), QStringList{"XMP:Label"});

        // The same negative whole number in a column with gaps, read back as "-3.0".
        const QStringList rating{SOURCE, "XMP:Rating"};
        const ApplyPlan numbers = build_apply_plan(
            table_of(rating, {{CellValue(a), CellValue(qint64(-3))}, {CellValue(b)}}),
            table_of(rating, {{CellValue(a), CellValue(-3.0)}, {CellValue(b)}}), {_src}, rating);
        QCOMPARE(numbers.file_count(), 0);
    }

    void gps_coordinates_keep_their_hemisphere_data() {
        // The live file holds 10.5 and the hemisphere named in the second column. A cell without a
        // sign says nothing about the hemisphere; a sign states it, minus for the south and plus
        // for the north.
        QTest::addColumn<CellValue>("cell");
        QTest::addColumn<QString>("live_reference");
        QTest::addColumn<QString>("written");  // empty: no change
        QTest::addColumn<QString>("reference");
        QTest::newRow("unsigned as exported") << CellValue(10.5) << "N"
                                              << ""
                                              << "";
        QTest::newRow("unsigned of the south") << CellValue(10.5) << "S"
                                               << ""
                                               << "";
        // The sign repeats what the reference already says: -10.5 and "10.5 S" are the same place,
        // so nothing is planned.
        QTest::newRow("signed of the same half") << CellValue(-10.5) << "S"
                                                 << ""
                                                 << "";
        // The number is the same but the sign contradicts "N". The value is written without its
        // sign and the reference goes along as "S".
        QTest::newRow("signed moves to the south") << CellValue(-10.5) << "N"
                                                   << "10.5"
                                                   << "S";
        // Without a sign just the value changes. Writing a reference here could move a southern
        // picture to the north.
        QTest::newRow("other value keeps the half") << CellValue(11.0) << "S"
                                                    << "11"
                                                    << "";
        QTest::newRow("signed new value") << CellValue(-33.8688) << "N"
                                          << "33.8688"
                                          << "S";
        // Given as text because a number cell cannot keep a plus sign.
        QTest::newRow("plus sign moves to the north") << text("+11") << "S"
                                                      << "11"
                                                      << "N";
    }
    void gps_coordinates_keep_their_hemisphere() {
        QFETCH(CellValue, cell);
        QFETCH(QString, live_reference);
        QFETCH(QString, written);
        QFETCH(QString, reference);
        const QString a = _src + QStringLiteral("/a.jpg");
        const QStringList headers{SOURCE, "GPS:GPSLatitude"};
        // The live table has the reference column and the workbook does not, so the hemisphere has
        // to be found in the file's values.
        const MetadataTable live =
            table_of({SOURCE, "GPS:GPSLatitude", "GPS:GPSLatitudeRef"},
                     {{CellValue(a), CellValue(10.5), CellValue(live_reference)}});
        const ApplyPlan plan =
            build_apply_plan(table_of(headers, {{CellValue(a), cell}}), live, {_src}, headers);
        // An empty expected value means that the file needs no change, so there is no entry to
        // look into and the checks below must not run.
        if (written.isEmpty()) {
            QCOMPARE(plan.file_count(), 0);
            return;
        }
        QCOMPARE(plan.file_count(), 1);
        const TagChange& change = plan.files[0].changes.at(0);
        QCOMPARE(change.written, written);
        // The reference is written in the same change as its value, so the two cannot end up in
        // different states. ExifTool takes a tag name ending in "#" as the raw value, here "S"
        // instead of the word for it.
        const std::vector<std::pair<QString, QString>> also =
            reference.isEmpty() ? std::vector<std::pair<QString, QString>>{}
                                : std::vector<std::pair<QString, QString>>{
                                      {QStringLiteral("GPS:GPSLatitudeRef#"), reference}};
        QCOMPARE(change.also_written, also);
    }

    // A coordinate shows in three columns; after one is edited and written the other two are
    // stale, and must neither put the old coordinate back nor hide a new edit silently.
    void gps_columns_of_one_coordinate_data() {
        QTest::addColumn<Row>("excel");  // GPS value, hemisphere, Composite
        QTest::addColumn<Row>("live");
        QTest::addColumn<QStringList>("planned");
        QTest::addColumn<int>("refused");
        const CellValue north = text("N");
        const CellValue south = text("S");
        // The file and the other two columns still say 10.0 north, so the Composite column is the
        // one that changed, and it is planned alone.
        QTest::newRow("composite edited") << Row{CellValue(10.0), north, CellValue(-33.8688)}
                                          << Row{CellValue(10.0), north, CellValue(10.0)}
                                          << QStringList{"Composite:GPSLatitude"} << 0;
        // The same workbook after the write: the file now holds 33.8688 south. The Composite cell
        // matches, while 10.0 and "N" are left over from before. Planning them would undo the
        // edit, so both are refused and counted.
        QTest::newRow("composite edit written, the others stale")
            << Row{CellValue(10.0), north, CellValue(-33.8688)}
            << Row{CellValue(33.8688), south, CellValue(-33.8688)} << QStringList{} << 2;
        // The minus typed into the GPS column stands against the "N" beside it. As the other two
        // cells equal the file, the typed value is taken as the edit.
        QTest::newRow("signed value typed")
            << Row{text("-33.8688"), north, CellValue(10.0)}
            << Row{CellValue(10.0), north, CellValue(10.0)} << QStringList{"GPS:GPSLatitude"} << 0;
        // The typed sign is in the file; the other two columns are stale or new edits, which
        // the workbook cannot tell: not written, and said so.
        QTest::newRow("signed value typed and written")
            << Row{text("-33.8688"), north, CellValue(10.0)}
            << Row{CellValue(33.8688), south, CellValue(-33.8688)} << QStringList{} << 2;
        // The cell was changed from 10.0 to 11.0 without a sign, and the Composite column still
        // says 10.0. The views disagree, so the value is refused and listed instead of written.
        QTest::newRow("unsigned edit beside the composite")
            << Row{CellValue(11.0), north, CellValue(10.0)}
            << Row{CellValue(10.0), north, CellValue(10.0)} << QStringList{} << 1;
    }
    void gps_columns_of_one_coordinate() {
        QFETCH(Row, excel);
        QFETCH(Row, live);
        QFETCH(QStringList, planned);
        QFETCH(int, refused);
        const QString a = _src + QStringLiteral("/a.jpg");
        const QStringList headers{SOURCE, "GPS:GPSLatitude", "GPS:GPSLatitudeRef",
                                  "Composite:GPSLatitude"};
        // The data rows leave the path out to stay readable; it is put in front here, where the
        // header list expects it.
        excel.insert(excel.begin(), CellValue(a));
        live.insert(live.begin(), CellValue(a));
        const ApplyPlan plan = build_apply_plan(table_of(headers, {excel}),
                                                table_of(headers, {live}), {_src}, headers);
        QCOMPARE(plan.distinct_change_tags(), planned);
        QCOMPARE(int(plan.skipped_values.size()), refused);
        for (const SkippedValue& value : plan.skipped_values) {
            // All held-back values must give this reason, so that the user learns that the
            // coordinate's columns contradict each other.
            QCOMPARE(value.reason, ValueSkipReason::gps_views_disagree);
        }
    }

    // The check of the files is passed in as a function, so no real file permissions are needed. A
    // reason moves the file from the plan to the skipped list; an empty optional leaves it where
    // it was.
    void read_only_files_are_skipped() {
        ApplyPlan plan;
        plan.files = {file_plan("/p/a.jpg", {"XMP:Title"}), file_plan("/p/b.jpg", {"XMP:Title"})};
        skip_unwritable_files(plan, [](const QString& path) -> std::optional<SkipReason> {
            if (path.endsWith(u"a.jpg")) {
                return SkipReason::read_only;
            }
            return std::nullopt;
        });
        QCOMPARE(plan.file_count(), 1);
        QCOMPARE(plan.files[0].source_file, QStringLiteral("/p/b.jpg"));
        QCOMPARE(plan.skipped, std::vector<SkipRow>({{"/p/a.jpg", SkipReason::read_only}}));
        // The temporary object lives until the end of this full expression, long enough for the
        // function that points to it. Read-only files have a line of their own in the preview and
        // are not counted under "other".
        const QStringList lines = format_apply_preview_lines(plan, RecordingTranslate().function());
        QVERIFY2(lines.contains(QStringLiteral("dialog_apply_skip_read_only[count=1]")),
                 qPrintable(lines.join(u'\n')));
    }

    // "café" in NFC and in NFD are two files on Linux: each row writes the file it names.
    void names_in_two_unicode_forms_stay_apart() {
        const QString composed = _src + QStringLiteral("/caf\u00e9.jpg");
        const QString decomposed = _src + QStringLiteral("/cafe\u0301.jpg");
        const QStringList headers{SOURCE, "XMP:Title"};
        // The two files stand here in the opposite order to the workbook, so a match by position
        // instead of by name would swap their titles.
        const MetadataTable live = table_of(
            headers, {{CellValue(decomposed), text("d")}, {CellValue(composed), text("c")}});
        const ApplyPlan plan = build_apply_plan(
            table_of(headers, {{CellValue(composed), text("new c")},
                               {CellValue(decomposed), text("new d")},
                               {CellValue(QStringLiteral("  ") + composed), text("again")}}),
            live, {_src}, headers);
        // The plan follows the rows of the workbook: the composed name first, then the decomposed
        // one. The third row equals the first once its leading spaces are trimmed and is skipped
        // as a duplicate.
        QCOMPARE(plan.file_count(), 2);
        QCOMPARE(plan.files[0].source_file, composed);
        QCOMPARE(plan.files[0].changes[0].written, QStringLiteral("new c"));
        QCOMPARE(plan.files[1].source_file, decomposed);
        QCOMPARE(plan.skipped, std::vector<SkipRow>({{composed, SkipReason::duplicate}}));
        if (!PATHS_FOLD_CASE) {
            // A spelling that names neither exactly finds two files: it is not written.
            const ApplyPlan other = build_apply_plan(
                table_of(headers,
                         {{CellValue(_src + QStringLiteral("//caf\u00e9.jpg")), text("x")}}),
                live, {_src}, headers);
            // The double slash rules out an exact match, and the normalized key fits both files.
            // Picking one of them could write into the wrong picture, so the row is skipped.
            QCOMPARE(other.file_count(), 0);
            QCOMPARE(other.skipped.at(0).reason, SkipReason::ambiguous_path);
        }
    }

    void list_cells_keep_the_files_items_data() {
        // `existing` holds the items the file has now. They are recognised in the cell first, so
        // separators inside them do not cut them apart; the remaining text is split at semicolons
        // if it has any, otherwise at commas.
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("items apart by commas")
            << "a, b,c" << QStringList{} << QStringList{"a", "b", "c"};
        // A semicolon in the cell takes over as the separator, so the commas between surname and
        // first name stay inside the items.
        QTest::newRow("semicolons keep commas inside")
            << "Doe, John; Smith, Anna" << QStringList{} << QStringList{"Doe, John", "Smith, Anna"};
        // The new item "Animals|Cat" keeps its bar just like the two the file already has.
        QTest::newRow("hierarchical keywords keep their bars")
            << "Places|Europe|Paris, People|John, Animals|Cat"
            << QStringList{"Places|Europe|Paris", "People|John"}
            << QStringList{"Places|Europe|Paris", "People|John", "Animals|Cat"};
        // The semicolon belongs to the known item "x;y". It must not turn the cell into a
        // semicolon list, or "z, w" would stay together as one item.
        QTest::newRow("an item of the file holding a semicolon")
            << "x;y, z, w" << QStringList{"x;y", "z"} << QStringList{"x;y", "z", "w"};
        // "Washington, D.C." is found whole, then "USA" and "Trip" are taken as separate items,
        // although the cell uses the same comma throughout.
        QTest::newRow("item with a comma kept whole")
            << "Washington, D.C., USA, Trip" << QStringList{"Washington, D.C.", "Trip"}
            << QStringList{"Washington, D.C.", "USA", "Trip"};
        QTest::newRow("a name kept whole")
            << "Doe, John, Anna" << QStringList{"Doe, John"} << QStringList{"Doe, John", "Anna"};
        // "Doe, John" is the beginning of this cell, but the text goes on with "ny". A known item
        // counts when a separator or the end of the cell follows it.
        QTest::newRow("a prefix is no item")
            << "Doe, Johnny" << QStringList{"Doe, John"} << QStringList{"Doe", "Johnny"};
        QTest::newRow("empty parts dropped") << " , a,, ;" << QStringList{} << QStringList{"a"};
    }
    void list_cells_keep_the_files_items() {
        QFETCH(QString, cell);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, items);
        QCOMPARE(split_list_cell(cell, existing), items);
    }

    // ---- Plan ----

    void plan_compares_rows_with_live_files() {
        const QString a = _src + QStringLiteral("/a.jpg");
        const QString b = _src + QStringLiteral("/b.jpg");
        const QString c = _src + QStringLiteral("/Grüße.jpg");
        const QString d = _src + QStringLiteral("/d.jpg");
        const QString e = _src + QStringLiteral("/e.jpg");
        const QString outside = _dir.filePath(QStringLiteral("elsewhere/o.jpg"));
        // The first four tags may be written; the file size and the user's own note are there to
        // show that ignored columns do not reach the files.
        const QStringList headers{SOURCE,
                                  QStringLiteral("XMP:Title"),
                                  QStringLiteral("XMP-xmp:Rating"),
                                  QStringLiteral("IPTC:Keywords"),
                                  QStringLiteral("ExifIFD:DateTimeOriginal"),
                                  QStringLiteral("System:FileSize"),
                                  QStringLiteral("My note")};
        const MetadataTable excel = table_of(
            headers,
            {
                // Title added, rating 0 -> 1, keywords equal in another order, same date.
                {CellValue(a), text("New title"), CellValue(qint64(1)), text("b; a|C"),
                 text("2024-05-06 07:08:09"), CellValue(qint64(999)), text("my own words")},
                // Empty and "nan" cells never clear a value; only ignored columns differ.
                {CellValue(b), CellValue{}, text("nan"), text("  "), CellValue{},
                 CellValue(qint64(5)), CellValue{}},
                {CellValue{}, text("x")},
                {CellValue(outside), text("outside")},
                {CellValue(outside.toUpper()), text("outside again")},
                // The same file as the third named file, in decomposed form and other case.
                {CellValue(c), text("Neu"), CellValue(qint64(5))},
                {CellValue(_src + QStringLiteral("/GRU\u0308SSE.jpg")), text("Twice")},
                {CellValue(d), text("not there")},
                {CellValue(e), CellValue{}, CellValue(qint64(2)), CellValue{},
                 text("07.05.2024 10:11:12")},
            });
        // The live title column is named "Title" while the workbook says "XMP:Title", so the
        // values have to be found across this difference. There is no row for d.jpg, which makes
        // it a file that was not found.
        const MetadataTable live =
            table_of({SOURCE, QStringLiteral("Title"), QStringLiteral("XMP-xmp:Rating"),
                      QStringLiteral("IPTC:Keywords"), QStringLiteral("ExifIFD:DateTimeOriginal"),
                      QStringLiteral("System:FileSize")},
                     {
                         {CellValue(a), CellValue{}, CellValue(qint64(0)), text("a, b, C"),
                          text("2024-05-06 07:08:09"), CellValue(qint64(1000))},
                         {CellValue(b), text("Kept"), CellValue(qint64(3)), text("k"),
                          text("2020-01-01 00:00:00"), CellValue(qint64(1000))},
                         {CellValue(c), text("Alt"), CellValue(qint64(5))},
                         {CellValue(outside), text("x")},
                         {CellValue(e), CellValue{}, CellValue(qint64(2)), CellValue{},
                          text("2020-01-01 00:00:00")},
                     });

        const ApplyPlan plan = build_apply_plan(excel, live, {_src}, headers);

        // A column is a candidate because of its header. The keywords are listed although no row
        // changes them.
        QCOMPARE(plan.candidate_columns,
                 QStringList(
                     {"XMP:Title", "XMP-xmp:Rating", "IPTC:Keywords", "ExifIFD:DateTimeOriginal"}));
        QCOMPARE(plan.ignored_columns, QStringList({"System:FileSize", "My note"}));

        // a, c and e have changes. b.jpg differs in the ignored file size and in cells that are
        // empty, and neither makes a plan entry.
        QCOMPARE(plan.file_count(), 3);
        // The file is named as ExifTool reported it, not as the workbook spells it.
        QCOMPARE(plan.files[0].source_file, a);
        // The old rating is shown as it would be written, "0". The new one carries both forms:
        // "true" for the comparison and "1" for ExifTool.
        const std::vector<TagChange> a_changes{
            {"XMP:Title", "", "New title", "New title"},
            {"XMP-xmp:Rating", "0", "true", "1"},
        };
        QCOMPARE(plan.files[0].changes, a_changes);
        QCOMPARE(plan.files[1].source_file, c);
        // The rating is 5 on both sides, so the title is the one change of this file.
        QCOMPARE(plan.files[1].changes,
                 std::vector<TagChange>({{"XMP:Title", "Alt", "Neu", "Neu"}}));
        QCOMPARE(plan.files[2].source_file, e);
        // The live date was given with dashes. The old value appears in EXIF's colon form, so that
        // it lines up with the written one.
        QCOMPARE(plan.files[2].changes,
                 std::vector<TagChange>({{"ExifIFD:DateTimeOriginal", "2020:01:01 00:00:00",
                                          "07.05.2024 10:11:12", "2024:05:07 10:11:12"}}));

        // Where the file system ignores case, other spellings of a listed file are the same
        // file; on Linux they are other files.
        const std::vector<SkipRow> skipped{
            {"(empty)", SkipReason::missing_sourcefile},
            {outside, SkipReason::not_under_sources},
            {outside.toUpper(),
             PATHS_FOLD_CASE ? SkipReason::duplicate : SkipReason::not_under_sources},
            {_src + QStringLiteral("/GRU\u0308SSE.jpg"),
             PATHS_FOLD_CASE ? SkipReason::duplicate : SkipReason::not_found},
            {d, SkipReason::not_found},
        };
        QCOMPARE(plan.skipped, skipped);
        // This is b.jpg. Skipped rows are not counted as unchanged, because nothing was compared
        // for them.
        QCOMPARE(plan.unchanged_count, 1);
        // Differences in ignored columns are kept apart, so that the preview can say which edits
        // will not reach the files. a.jpg gives two entries and b.jpg one; empty cells give none.
        QCOMPARE(plan.skipped_edits,
                 std::vector<TagChange>({{"System:FileSize", "1000", "999", "999"},
                                         {"My note", "", "my own words", "my own words"},
                                         {"System:FileSize", "1000", "5", "5"}}));
        QCOMPARE(plan.skipped_edit_tags(), QStringList({"System:FileSize", "My note"}));
        // Two changes for a.jpg, one for c.jpg and one for e.jpg. The distinct tags are three,
        // because the title occurs twice.
        QCOMPARE(plan.change_count(), 4);
        QCOMPARE(plan.distinct_change_tags(),
                 QStringList({"XMP:Title", "XMP-xmp:Rating", "ExifIFD:DateTimeOriginal"}));
        // Both variants add up to the five skipped rows. The two other spellings move between the
        // reasons: duplicates where letter case is ignored, otherwise one lies outside the sources
        // and one is not found.
        const std::vector<std::pair<SkipReason, qsizetype>> counts =
            PATHS_FOLD_CASE
                ? std::vector<std::pair<SkipReason, qsizetype>>{{SkipReason::missing_sourcefile, 1},
                                                                {SkipReason::not_under_sources, 1},
                                                                {SkipReason::duplicate, 2},
                                                                {SkipReason::not_found, 1}}
                : std::vector<std::pair<SkipReason, qsizetype>>{{SkipReason::missing_sourcefile, 1},
                                                                {SkipReason::not_under_sources, 2},
                                                                {SkipReason::not_found, 2}};
        QCOMPARE(count_skip_reasons(plan), counts);
    }

    // The pattern is needed for both sides. 06/05/2024 07:08 becomes 6 May with 00 seconds, and
    // the live value, printed with the same pattern, is read back into the colon form for display.
    // The headers argument is left empty, so the table's own columns are used.
    void plan_reads_dates_with_the_run_pattern() {
        const QString a = _src + QStringLiteral("/a.jpg");
        const QStringList headers{SOURCE, QStringLiteral("DateTimeOriginal")};
        const MetadataTable excel = table_of(headers, {{CellValue(a), text("06/05/2024 07:08")}});
        const MetadataTable live = table_of(headers, {{CellValue(a), text("01/01/2020 00:00")}});
        const ApplyPlan plan =
            build_apply_plan(excel, live, {_src}, std::nullopt, QStringLiteral("%d/%m/%Y %H:%M"));
        QCOMPARE(plan.files.at(0).changes.at(0).written, QStringLiteral("2024:05:06 07:08:00"));
        QCOMPARE(plan.files.at(0).changes.at(0).old, QStringLiteral("2020:01:01 00:00:00"));
    }

    // Rows without a path cannot be matched to a file. Each one is reported with "(empty)" in
    // place of the path instead of being dropped silently.
    void plan_without_source_file_column_skips_every_row() {
        const MetadataTable excel =
            table_of({QStringLiteral("XMP:Title")}, {{text("a")}, {text("b")}});
        const ApplyPlan plan = build_apply_plan(excel, MetadataTable(), {_src});
        QCOMPARE(plan.skipped.size(), size_t(2));
        for (const SkipRow& row : plan.skipped)
            QCOMPARE(row, SkipRow({"(empty)", SkipReason::missing_sourcefile}));
        QVERIFY(!plan.has_writes());
    }

    void plan_of_no_rows_is_empty() {
        // Built from headers alone, so the table has columns but no rows.
        const MetadataTable excel(QStringList{SOURCE, QStringLiteral("XMP:Title")});
        const ApplyPlan plan = build_apply_plan(excel, excel, {_src});
        QVERIFY(!plan.has_writes());
        QVERIFY(plan.candidate_columns.isEmpty());  // no rows: no headers from the table
        QCOMPARE(plan.unchanged_count, 0);
        QVERIFY(plan.skipped.empty());
    }

    // The argument file holds one path per line, so a path with a line break would be read as two.
    // The row is skipped while planning, before anything is written, and the preview counts it
    // under "other".
    void path_with_line_break_is_skipped_not_written() {
        const QString path = _src + QStringLiteral("/two\nlines.jpg");
        const QStringList headers{SOURCE, QStringLiteral("XMP:Title")};
        const ApplyPlan plan =
            build_apply_plan(table_of(headers, {{CellValue(path), text("t")}}),
                             table_of(headers, {{CellValue(path), text("u")}}), {_src});
        QVERIFY(!plan.has_writes());
        QCOMPARE(plan.skipped, std::vector<SkipRow>({{path, SkipReason::path_with_line_break}}));
        RecordingTranslate translate;
        QVERIFY(format_apply_preview_lines(plan, translate.function())
                    .contains(QStringLiteral("dialog_apply_skip_other[count=1]")));
    }

    void plan_of_ten_thousand_files() {
        // Large enough for a lookup that searches all live rows for each workbook row to become
        // noticeable.
        const int count = 10'000;
        std::vector<Row> excel_rows;
        std::vector<Row> live_rows;
        for (int i = 0; i < count; ++i) {
            const QString path = _src + QStringLiteral("/f%1.jpg").arg(i);
            // The rating is the same on both sides, so each file has one change, its title, and
            // the number of changes equals the number of files.
            excel_rows.push_back({CellValue(path), CellValue(QStringLiteral("t%1").arg(i)),
                                  CellValue(qint64(i % 6))});
            live_rows.push_back(
                {CellValue(path), CellValue(QStringLiteral("old")), CellValue(qint64(i % 6))});
        }
        const QStringList headers{SOURCE, QStringLiteral("XMP:Title"), QStringLiteral("Rating")};
        const ApplyPlan plan =
            build_apply_plan(table_of(headers, excel_rows), table_of(headers, live_rows), {_src});
        QCOMPARE(plan.file_count(), count);
        QCOMPARE(plan.change_count(), count);
        QCOMPARE(plan.files.back().changes.front().written, QStringLiteral("t9999"));

        const QString json = _dir.filePath(QStringLiteral("big.json"));
        const QString args = _dir.filePath(QStringLiteral("big.txt"));
        write_apply_json(plan, json);
        write_arg_file(apply_file_paths(plan), args);
        const QJsonArray files = QJsonDocument::fromJson(read_bytes(json)).array();
        QCOMPARE(files.size(), count);
        // The last entry shows that the order is kept and that the object holds the path and the
        // changed tag, without the unchanged rating.
        QCOMPARE(files.last().toObject(),
                 QJsonObject({{"SourceFile", _src + QStringLiteral("/f9999.jpg")},
                              {"XMP:Title", "t9999"}}));
        // One line break per path, the last path included.
        QCOMPARE(read_bytes(args).count('\n'), count);
    }

    void plan_skips_dates_no_pattern_reads() {
        const QString a = _src + QStringLiteral("/a.jpg");
        const QString b = _src + QStringLiteral("/b.jpg");
        const QStringList headers{SOURCE, QStringLiteral("XMP:Title"),
                                  QStringLiteral("ExifIFD:DateTimeOriginal")};
        // a.jpg combines a good edit with a date that is no date; b.jpg has month 13 and no other
        // edit. One refused value must not hold back the other change of the same file.
        const MetadataTable excel =
            table_of(headers, {{CellValue(a), text("New"), text("last summer")},
                               {CellValue(b), CellValue{}, text("2024-13-01 00:00:00")}});
        const MetadataTable live =
            table_of(headers, {{CellValue(a), text("Old"), text("2020:01:01 00:00:00")},
                               {CellValue(b), text("Old"), text("2020:01:01 00:00:00")}});
        const ApplyPlan plan = build_apply_plan(excel, live, {_src}, headers);
        QCOMPARE(plan.file_count(), 1);
        QCOMPARE(plan.files[0].changes,
                 std::vector<TagChange>({{"XMP:Title", "Old", "New", "New"}}));
        // The refused values are listed with the text the user typed, since there is no written
        // form to show.
        QCOMPARE(plan.skipped_values,
                 std::vector<SkippedValue>(
                     {{a, "ExifIFD:DateTimeOriginal", "last summer", ValueSkipReason::not_a_date},
                      {b, "ExifIFD:DateTimeOriginal", "2024-13-01 00:00:00",
                       ValueSkipReason::not_a_date}}));
        QCOMPARE(plan.unchanged_count, 0);  // an edit that cannot be stored is no match
        RecordingTranslate translate;
        // Two cells in the same column: the count names the values, and the field is listed once.
        QVERIFY(format_apply_preview_lines(plan, translate.function())
                    .contains(QStringLiteral(
                        "dialog_apply_skip_date[count=2;fields=ExifIFD:DateTimeOriginal]")));
    }

    // ---- Verification ----

    void change_arrived_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("list");
        QTest::addColumn<QByteArray>("stored");  // the file's tags as ExifTool's JSON
        QTest::addColumn<bool>("arrived");
        // For a list the items are compared one by one and in order; the next row has the same
        // items in another order and does not count as arrived.
        QTest::newRow("list items in the user's order")
            << "IPTC:Keywords"
            << "b, a, C" << true << QByteArray(R"({"IPTC:Keywords":["b","a","C"]})") << true;
        QTest::newRow("list items in another order")
            << "IPTC:Keywords"
            << "b, a, C" << true << QByteArray(R"({"IPTC:Keywords":["a","b","C"]})") << false;
        // ExifTool gives a list with one item as a plain string, so the missing array must not be
        // taken for a failed write.
        QTest::newRow("one item reads back as a plain value")
            << "Keywords"
            << "solo" << true << QByteArray(R"({"IPTC:Keywords":"solo"})") << true;
        // The change is not marked as a list, so "Doe, John" is one name. An array with two items
        // means it was cut at the comma, which is not what was asked for.
        QTest::newRow("one name split into two")
            << "IPTC:By-line"
            << "Doe, John" << false << QByteArray(R"({"IPTC:By-line":["Doe","John"]})") << false;
        // The answer names its tags with two groups, here XMP and XMP-dc. The header carries the
        // second one and must still find its tag.
        QTest::newRow("one name kept whole")
            << "XMP-dc:Creator"
            << "Doe, John" << false << QByteArray(R"({"XMP:XMP-dc:Creator":"Doe, John"})") << true;
        QTest::newRow("ungrouped header in the group ExifTool chose")
            << "Artist"
            << "Me" << false << QByteArray(R"({"EXIF:IFD0:Artist":"Me"})") << true;
        // The header names the broader group EXIF, the answer "EXIF:IFD0". Either of the two
        // groups may match, but in the row after this XMP matches neither.
        QTest::newRow("family 0 group")
            << "EXIF:Artist"
            << "Me" << false << QByteArray(R"({"EXIF:IFD0:Artist":"Me"})") << true;
        QTest::newRow("another group holds it")
            << "XMP:Artist"
            << "Me" << false << QByteArray(R"({"EXIF:IFD0:Artist":"Me"})") << false;
        // The file stores the time with a zone the user did not give. The added "+00:00" is
        // accepted as long as the time itself is the same.
        QTest::newRow("zone added to a time")
            << "IPTC:TimeCreated"
            << "08:00:00" << false << QByteArray(R"({"IPTC:TimeCreated":"08:00:00+00:00"})")
            << true;
        QTest::newRow("other time")
            << "IPTC:TimeCreated"
            << "08:00:00" << false << QByteArray(R"({"IPTC:TimeCreated":"09:00:00+00:00"})")
            << false;
        QTest::newRow("number as number")
            << "XMP:Rating"
            << "1" << false << QByteArray(R"({"XMP:XMP-xmp:Rating":1})") << true;
        // The JSON number 1.50 loses its zero when parsed, so a comparison of texts would see
        // "1.5" against "1.50" and report a failure.
        QTest::newRow("number with trailing zero")
            << "XMP:Title"
            << "1.50" << false << QByteArray(R"({"XMP:XMP-dc:Title":1.50})") << true;
        QTest::newRow("refused value kept the old one")
            << "XMP:Rating"
            << "high" << false << QByteArray(R"({"XMP:XMP-xmp:Rating":3})") << false;
        // The answer marks encoded values with the prefix "base64:". The value has to be decoded
        // before it is compared with the "Hello" that was written.
        QTest::newRow("binary value read back encoded")
            << "IPTC:Caption-Abstract"
            << "Hello" << false << QByteArray(R"({"IPTC:Caption-Abstract":"base64:SGVsbG8="})")
            << true;
        // Here the prefix is part of the text itself. The stored value equals the written one as
        // it stands, and that is checked as well as the decoded reading.
        QTest::newRow("text beginning with base64: read back as written")
            << "IPTC:By-line"
            << "base64:SGVsbG8=" << false << QByteArray(R"({"IPTC:By-line":"base64:SGVsbG8="})")
            << true;
        QTest::newRow("text beginning with base64: decoded by the writer")
            << "IPTC:By-line"
            << "base64:SGVsbG8=" << false << QByteArray(R"({"IPTC:By-line":"Hello"})") << false;
        QTest::newRow("decimal coordinate read back in degrees")
            << "Composite:GPSLatitude"
            << "-33.8688" << false
            << QByteArray("{\"Composite:GPSLatitude\":\"33 deg 52\\u0027 7.68\\\" S\"}") << true;
        // The GPS tag holds no hemisphere, so neither side has a sign and just the size is
        // compared.
        QTest::newRow("unsigned coordinate read back in degrees")
            << "GPS:GPSLatitude"
            << "33.8688" << false
            << QByteArray("{\"GPS:GPSLatitude\":\"33 deg 52\\u0027 7.68\\\"\"}") << true;
        QTest::newRow("other coordinate") << "GPS:GPSLatitude"
                                          << "34" << false
                                          << QByteArray("{\"GPS:GPSLatitude\":\"33 deg "
                                                        "52\\u0027 7.68\\\"\"}")
                                          << false;
        QTest::newRow("tag absent") << "XMP:Title"
                                    << "t" << false << QByteArray("{}") << false;
    }
    void change_arrived() {
        QFETCH(QString, tag);
        QFETCH(QString, written);
        QFETCH(bool, list);
        QFETCH(QByteArray, stored);
        QFETCH(bool, arrived);
        // The old value stays empty because it plays no part in this question; the comparison form
        // and the written form are the same text.
        const TagChange change{tag, QString(), written, written, list};
        QCOMPARE(kestrune::change_arrived(change, QJsonDocument::fromJson(stored).object()),
                 arrived);
    }

    void outcome_counts_each_file_once_and_lists_what_arrived() {
        ApplyPlan plan;
        // The name "b - c.jpg" holds the same " - " that separates message and path in an error
        // line, so the file cannot be found by cutting at the first one.
        for (const char* name : {"a.jpg", "b - c.jpg", "d.jpg", "e.jpg"})
            plan.files.push_back(file_plan(_src + u'/' + QLatin1String(name), {"XMP:Title"}));
        // d.jpg: one refused and two good changes.
        plan.files[2].changes = {{"XMP:Rating", "", "high", "high"},
                                 {"XMP:Title", "", "t", "t"},
                                 {"IPTC:Keywords", "", "x, y", "x, y", true}};
        plan.skipped = {{"x", SkipReason::not_found}};
        // Three kinds of line: a warning, which is no failure even though it names a file; an
        // error with a path and a Windows line end; and an indented error in small letters that
        // names no file.
        const QString stderr_text = QStringLiteral("Warning: something - %1/a.jpg\n"
                                                   "Error: Not a valid JPG - %1/b - c.jpg\r\n"
                                                   "  error: something without a file\n")
                                        .arg(_src);
        // b - c.jpg has no title in the answer, which fits its error line. d.jpg has its title and
        // keywords but lacks the rating that was refused.
        const QString read_back_json =
            QStringLiteral(R"([{"SourceFile":"%1/a.jpg","XMP:XMP-dc:Title":"v"},
                {"SourceFile":"%1/b - c.jpg"},
                {"SourceFile":"%1/d.jpg","XMP:XMP-dc:Title":"t","IPTC:Keywords":["x","y"]},
                {"SourceFile":"%1/e.jpg","XMP:XMP-dc:Title":"v"}])")
                .arg(_src);
        const std::optional<ReadBack> read_back = parse_read_back(read_back_json.toUtf8());
        QVERIFY(read_back);
        const ApplyOutcome outcome = summarize_apply_run(plan, stderr_text, read_back);
        QVERIFY(outcome.verified);
        // d.jpg took two of its three values: partly written, never "failed".
        QCOMPARE(outcome.failed, 2);
        // The four files split into one failed, one partly written and two written. The second
        // failure is the error line without a file, which is counted although no file can be
        // blamed for it.
        QCOMPARE(outcome.partly_written, 1);
        QCOMPARE(outcome.written, 2);
        QCOMPARE(outcome.skipped, 1);
        // ExifTool's error lines come first, trimmed. The last line is made from the read-back for
        // a value that did not arrive, although ExifTool reported nothing about it.
        QCOMPARE(outcome.failures,
                 QStringList({QStringLiteral("Error: Not a valid JPG - %1/b - c.jpg").arg(_src),
                              QStringLiteral("error: something without a file"),
                              QStringLiteral("Error: XMP:Rating did not take the value \"high\" - "
                                             "%1/d.jpg")
                                  .arg(_src)}));
        // The outcome keeps the files in plan order, so index 2 is d.jpg and index 1 is b - c.jpg.
        QCOMPARE(outcome.files[2].failed, false);
        QCOMPARE(outcome.files[2].partly, true);
        QCOMPARE(outcome.files[2].not_arrived.size(), size_t(1));
        QCOMPARE(outcome.files[1].errors.size(), qsizetype(1));
        // The report lists what arrived, also in the file that failed for another change.
        QCOMPARE(outcome.written_plan.file_count(), 3);
        // The failed file is left out of this plan, so d.jpg moves up from index 2 to index 1. It
        // keeps two of its three changes.
        QCOMPARE(outcome.written_plan.files[1].source_file, _src + QStringLiteral("/d.jpg"));
        QCOMPARE(outcome.written_plan.files[1].changes.size(), size_t(2));
        QCOMPARE(outcome.written_plan.skipped.size(), size_t(1));
        const QString report = format_apply_outcome_text(outcome, RecordingTranslate().function());
        QVERIFY2(report.contains(QStringLiteral("d.jpg")), qPrintable(report));

        // Not read back: trust every file no error line names, and say so.
        const ApplyOutcome unverified = summarize_apply_run(plan, stderr_text, std::nullopt);
        QVERIFY(!unverified.verified);
        // Without the read-back the refused rating of d.jpg goes unnoticed, so that file counts as
        // written: three instead of two. The failures are the two error lines.
        QCOMPARE(unverified.failed, 2);
        QCOMPARE(unverified.written, 3);
    }

    // ---- ExifTool's input ----

    void apply_json_layout() {
        // Comma, quotes and umlauts in one path: the JSON needs escaping for the quotes, the
        // argument file takes the path as it is.
        const QString tricky = _src + QStringLiteral("/co,ma \"q\" Grüße.jpg");
        ApplyPlan plan;
        // The values differ between the comparison form and the written form on purpose: "x"
        // against a quoted text, and "a, b" against "b, a". Output made from the wrong one would
        // not match below.
        plan.files = {
            {_src + QStringLiteral("/a.jpg"),
             {{"XMP:Title", "", "t", "t"}, {"IPTC:By-line", "", "Doe, John", "Doe, John"}}},
            {tricky,
             {{"XMP:Title", "", "x", "say \"hi\""},
              {"IPTC:Keywords", "", "a, b", "b, a", true},
              {"IPTC:Caption-Abstract", "", "base64:abc", "base64:abc"}}},
            {QStringLiteral("-rel/#x.jpg"), {{"IPTC:Keywords", "", "k", "k", true}}},
        };
        const QString json = _dir.filePath(QStringLiteral("kstn_apply_1.json"));
        write_apply_json(plan, json);
        // Paths are made absolute. A relative one that starts with "-" could be read as an option
        // in the argument file.
        const QString absolute = QDir::current().absoluteFilePath(QStringLiteral("-rel/#x.jpg"));
        // A change marked as a list becomes an array, even with one item, while "Doe, John" stays
        // a string. A text that itself begins with "base64:" is encoded whole, so that decoding it
        // gives back the original text.
        const QJsonArray expected{
            QJsonObject{{"SourceFile", _src + QStringLiteral("/a.jpg")},
                        {"XMP:Title", "t"},
                        {"IPTC:By-line", "Doe, John"}},
            QJsonObject{{"SourceFile", tricky},
                        {"XMP:Title", "say \"hi\""},
                        {"IPTC:Keywords", QJsonArray{"b", "a"}},
                        {"IPTC:Caption-Abstract",
                         "base64:" + QString::fromLatin1(QByteArray("base64:abc").toBase64())}},
            QJsonObject{{"SourceFile", absolute}, {"IPTC:Keywords", QJsonArray{"k"}}},
        };
        // The parsed arrays are compared, so spacing and key order in the file do not matter.
        QCOMPARE(QJsonDocument::fromJson(read_bytes(json)).array(), expected);

        const QString args = _dir.filePath(QStringLiteral("apply.txt"));
        write_arg_file(apply_file_paths(plan), args);
        // The argument file must name the files exactly as "SourceFile" does in the JSON, because
        // ExifTool matches its entries by that path.
        QCOMPARE(read_bytes(args),
                 (_src + QStringLiteral("/a.jpg\n") + tricky + u'\n' + absolute + u'\n').toUtf8());
    }

    // Failures are thrown as ApplyFileError and not returned, so a caller cannot go on to start
    // ExifTool with a missing file. A carriage return in a path is refused like a line feed, since
    // it would break the one path per line.
    void file_errors_reach_the_caller() {
        ApplyPlan plan;
        plan.files = {file_plan(_src + QStringLiteral("/a.jpg"), {"XMP:Title"})};
        const QString no_folder = _dir.filePath(QStringLiteral("missing/folder/apply.json"));
        QVERIFY_THROWS_EXCEPTION(ApplyFileError, write_apply_json(plan, no_folder));
        QVERIFY_THROWS_EXCEPTION(ApplyFileError, write_arg_file({}, no_folder));
        QVERIFY_THROWS_EXCEPTION(ApplyFileError,
                                 write_arg_file({_src + QStringLiteral("/a\r.jpg")},
                                                _dir.filePath(QStringLiteral("lines.txt"))));
    }

    void apply_command() {
        // The whole command is compared because the order counts: the character sets come before
        // the files they apply to, and the argument file comes last.
        QCOMPARE(build_apply_command("/x/exiftool", "/t/a.json", "/t/a.txt"),
                 QStringList({"/x/exiftool", "-charset", "filename=utf8", "-charset", "exif=utf8",
                              "-charset", "iptc=utf8", "-progress", "-json=/t/a.json", "-@",
                              "/t/a.txt"}));
        ExtractionPreferences prefs;
        prefs.date_format = QStringLiteral("European");
        // The flags repeat the settings of the export: numeric values, coordinates with sign and
        // six decimals, and the date pattern. The values to write have to be read in the form the
        // workbook shows them.
        const QStringList flags = apply_extra_flags(prefs);
        QCOMPARE(flags, QStringList({"-n", "-c", "%+.6f", "-d", "%d.%m.%Y %H:%M:%S"}));
        const QStringList with_flags = build_apply_command("e", "c", "a", flags);
        // The program, three pairs of character set options and -progress take positions 0 to 7,
        // so the extra flags stand at 8 to 12 and the import starts at 13.
        QCOMPARE(with_flags.mid(8, 5), flags);
        QCOMPARE(with_flags.mid(13), QStringList({"-json=c", "-@", "a"}));
        // Read back without the date pattern, so dates come back as they were written.
        QCOMPARE(build_apply_verify_command("e", "a", prefs).mid(7),
                 QStringList({"-json", "-G0:1", "-a", "-n", "-c", "%+.6f", "-@", "a"}));

        // With numeric values, decimal coordinates and date formatting all turned off, no flag is
        // left.
        prefs = ExtractionPreferences{};
        prefs.show_numeric_values = false;
        prefs.gps_decimal_format = false;
        prefs.date_format = QStringLiteral("keep");
        QVERIFY(apply_extra_flags(prefs).isEmpty());

        const QStringList verify = build_apply_verify_command("e", "/t/a.txt", prefs);
        QCOMPARE(verify.mid(verify.size() - 2), QStringList({"-@", "/t/a.txt"}));
    }

    // ---- ExifTool's answer ----

    void permission_verdict_data() {
        QTest::addColumn<int>("returncode");
        QTest::addColumn<QString>("stderr_text");
        QTest::addColumn<bool>("global");
        QTest::addColumn<int>("failures");
        // The words appear without any line that starts with "Error:", which is read as ExifTool
        // being kept out as a whole.
        const QString warnings = QStringLiteral("Warning: [minor] odd - /a.jpg\n"
                                                "open /b.jpg: Permission denied\n");
        QTest::newRow("permission words without error lines") << 1 << warnings << true << 0;
        // One real error line shows that ExifTool got as far as judging files, so the same words
        // now count as a problem of single files.
        QTest::newRow("plus one error line")
            << 1 << warnings + QStringLiteral("Error: Not a valid JPG - /c.jpg") << false << 1;
        // Exit codes 126 and 13 decide on their own: here in spite of an error line, in the next
        // row without any text at all.
        QTest::newRow("exit code 126") << 126 << QStringLiteral("Error: x - /c.jpg") << true << 1;
        QTest::newRow("exit code 13") << 13 << QString() << true << 0;
        // The words are searched with their exact letter case, unlike the "Error:" prefix, which
        // is found in any case in the last row.
        QTest::newRow("wrong case of the words")
            << 1 << QStringLiteral("permission denied") << false << 0;
        QTest::newRow("operation not permitted")
            << 0 << QStringLiteral("Operation not permitted") << true << 0;
        // Three error lines, separated by a carriage return and the Unicode line separator.
        // Leading spaces, capitals and a missing space after the colon do not hide them.
        QTest::newRow("error lines after any break")
            << 1 << QStringLiteral(" ERROR: one\rError: two\u2028error:three\n") << false << 3;
    }
    void permission_verdict() {
        QFETCH(int, returncode);
        QFETCH(QString, stderr_text);
        QFETCH(bool, global);
        QFETCH(int, failures);
        QCOMPARE(is_global_apply_permission_failure(returncode, stderr_text), global);
        QCOMPARE(parse_apply_stderr(stderr_text).size(), failures);
    }

    // Excel places a file named "~$" plus the workbook's name beside an open workbook. The test
    // creates that file and not the workbook itself, so the answer has to come from the lock file
    // alone.
    void excel_lock_file() {
        const QString folder = _dir.filePath(QStringLiteral("locks"));
        QVERIFY(QDir().mkpath(folder));
        const QString workbook = folder + QStringLiteral("/List.xlsx");
        QCOMPARE(excel_lock_sidecar(workbook), folder + QStringLiteral("/~$List.xlsx"));
        // A bare name has no folder, and none may be added to the result.
        QCOMPARE(excel_lock_sidecar(QStringLiteral("List.xlsx")), QStringLiteral("~$List.xlsx"));
        QVERIFY(!workbook_looks_open_in_excel(workbook));
        // An empty path must not end up as a search for a lock file in the current folder.
        QVERIFY(!workbook_looks_open_in_excel(QString()));
        QFile lock(excel_lock_sidecar(workbook));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.close();
        QVERIFY(workbook_looks_open_in_excel(workbook));

        const QString other = folder + QStringLiteral("/Other.xlsx");
        QVERIFY(QFile::link(folder + QStringLiteral("/nothing"), excel_lock_sidecar(other)));
        QVERIFY(workbook_looks_open_in_excel(other));  // a dangling link still counts
    }

    // ---- Texts ----

    void preview_lines() {
        ApplyPlan plan;
        // 12 + 2 = 14 changes in two files, but 13 tags, because "XMP:Tag1" occurs in both.
        plan.files = {file_plan("/s/a.jpg", tag_names(12)),
                      file_plan("/s/b.jpg", {"XMP:Tag1", "XMP:Tag13"})};
        plan.unchanged_count = 2;
        plan.skipped_edits = {{"System:FileSize", "1", "2", "2"}, {"My note", "", "x", "x"}};
        // The reasons are given out of order and one of them twice. The preview has a line per
        // reason with its count, in an order of its own.
        plan.skipped = {{"/s/d", SkipReason::duplicate},
                        {"/s/x", SkipReason::path_with_line_break},
                        {"(empty)", SkipReason::missing_sourcefile},
                        {"/s/e", SkipReason::duplicate}};
        RecordingTranslate translate;
        // The preview names twelve tags at most; the thirteenth is replaced by an ellipsis.
        const QString first_twelve = tag_names(12).join(QLatin1String(", "));
        QCOMPARE(format_apply_preview_lines(plan, translate.function()),
                 QStringList({"dialog_apply_preview_text[changes=14;files=2;tags=13]",
                              "dialog_apply_preview_fields[fields=" + first_twelve + ", \u2026]",
                              "dialog_apply_unchanged[count=2]",
                              // A plan made without the list's record of the files says so.
                              "dialog_apply_no_stamps",
                              "dialog_apply_ignored[columns=System:FileSize, My note]",
                              "dialog_apply_skip_sourcefile[count=1]",
                              "dialog_apply_skip_duplicate[count=2]",
                              "dialog_apply_skip_other[count=1]"}));

        // Exactly twelve tags fill the limit without passing it, so the line ends without the
        // ellipsis.
        plan.files = {file_plan("/s/a.jpg", tag_names(12))};
        QCOMPARE(format_apply_preview_lines(plan, translate.function()).at(1),
                 "dialog_apply_preview_fields[fields=" + first_twelve + "]");

        // An empty plan that was made with the record gets neither the line about the missing
        // record nor any counts, just the two lines about there being nothing to write.
        ApplyPlan recorded;
        recorded.stamps_recorded = true;
        const QStringList nothing = format_apply_preview_lines(recorded, translate.function());
        QCOMPARE(nothing, QStringList({"dialog_apply_nothing", "dialog_apply_path_hint"}));

        // What the list's record of the files found: rows without it, values held back and
        // values written over newer ones.
        recorded.unstamped_rows = 3;
        FilePlan newer = file_plan("/s/a.jpg", {"XMP:Title"});
        // A line break in a value is shown as the two characters \n, so that the value stays on
        // one line of the text.
        newer.changes.front().old = QStringLiteral("Line 1\nLine 2");
        recorded.newer_files = {newer, file_plan("/s/b.jpg", {"XMP:Title", "XMP:Label"})};
        FilePlan over = file_plan("/s/c.jpg", {"XMP:Title"});
        over.changes.front().newer_in_file = true;
        recorded.files = {over};
        // The limit of 2 applies to the values and not to the files. Three values are held back in
        // two files: a.jpg's title and b.jpg's title are shown, and b.jpg's label is counted in
        // the last line.
        QCOMPARE(format_newer_value_lines(recorded, translate.function(), 2),
                 QStringList({"dialog_apply_unstamped[count=3]",
                              "dialog_apply_newer_overwritten[count=1]",
                              "dialog_apply_newer[count=3;files=2]",
                              "dialog_apply_newer_value[file=Line 1\\nLine 2;list=v;name=a.jpg;"
                              "tag=XMP:Title]",
                              "dialog_apply_newer_value[file=dialog_apply_report_empty_value;"
                              "list=v;name=b.jpg;tag=XMP:Title]",
                              "dialog_apply_newer_more[count=1]"}));
        check_catalogue(translate);
    }

    void report_detail_and_text() {
        ApplyPlan plan;
        // One file more than the 50 the detail shows by default, so that the cut is reached.
        for (int i = 1; i <= 51; ++i)
            plan.files.push_back(file_plan(QStringLiteral("/s/f%1.jpg").arg(i), {"XMP:Title"}));
        // The first change would show "true" and the second "x" if the report used the comparison
        // form. It shows the written form: "1", and the word for an empty value.
        plan.files[0].changes = {{"XMP:Rating", "0", "true", "1"}, {"XMP:Title", "Old", "x", ""}};
        RecordingTranslate translate;

        const ApplyReportDetail detail = format_apply_report_detail(plan, translate.function());
        QVERIFY(detail.truncated);
        const QStringList lines = detail.text.split(u'\n');
        QCOMPARE(lines.mid(0, 4),
                 QStringList({"dialog_apply_report_file_header[name=f1.jpg]",
                              "dialog_apply_report_change[new=1;old=0;tag=XMP:Rating]",
                              "dialog_apply_report_change[new=dialog_apply_report_empty_value;"
                              "old=Old;tag=XMP:Title]",
                              ""}));
        // The cut is made at whole files, so the last shown entry is complete and the closing line
        // names the one file left.
        QCOMPARE(detail.text.count(QStringLiteral("dialog_apply_report_file_header")), 50);
        QVERIFY(detail.text.endsWith(QStringLiteral(
            "f50.jpg]\ndialog_apply_report_change[new=v;old=dialog_apply_report_"
            "empty_value;tag=XMP:Title]\n\ndialog_apply_report_truncated[remaining=1]")));

        // Passing the number of files as the limit lifts the cut, which gives the full text for
        // all 51 files.
        const QString full =
            format_apply_report_text(&plan, translate.function(), 51, 3, 0, {}, plan.file_count());
        QVERIFY(full.startsWith(QStringLiteral("dialog_apply_report_text[failed=0;skipped=3;"
                                               "written=51]\n\ndialog_apply_report_detail_title\n"
                                               "dialog_apply_report_file_header[name=f1.jpg]")));
        QCOMPARE(full.count(QStringLiteral("dialog_apply_report_file_header")), 51);
        QVERIFY(!full.contains(QStringLiteral("truncated")));

        QStringList failures;
        // An empty line follows each failure. Empty entries must not use up the room for real
        // ones.
        for (int i = 1; i <= 25; ++i)
            failures << QStringLiteral("Error: %1").arg(i) << QString();
        const QString nothing_written =
            format_apply_report_text(&plan, translate.function(), 0, 0, 25, failures);
        QCOMPARE(nothing_written.split(u'\n').mid(0, 2),
                 QStringList({"dialog_apply_report_text[failed=25;skipped=0;written=0]", ""}));
        // One line of counts, one empty line and 20 of the 25 failures make 22 lines. With nothing
        // written, the detail of the plan is left out even though a plan was passed.
        QCOMPARE(nothing_written.split(u'\n').size(), 22);
        QVERIFY(nothing_written.endsWith(QStringLiteral("\nError: 20")));
        // A null plan is allowed and leaves just the line of counts.
        QCOMPARE(format_apply_report_text(nullptr, translate.function(), 2, 0, 0),
                 QStringLiteral("dialog_apply_report_text[failed=0;skipped=0;written=2]"));
        QCOMPARE(format_apply_report_detail(ApplyPlan{}, translate.function()).text, QString());
        check_catalogue(translate);
    }

    // A path that ends in a slash has no last part, so the whole path is shown instead of an empty
    // name.
    void report_filename() {
        QCOMPARE(apply_report_filename(QStringLiteral("/a/b/c.jpg")), QStringLiteral("c.jpg"));
        QCOMPARE(apply_report_filename(QStringLiteral("/a/b/")), QStringLiteral("/a/b/"));
        QCOMPARE(apply_report_filename(QStringLiteral("c.jpg")), QStringLiteral("c.jpg"));
    }

    void english_report_text() {
        ApplyPlan plan;
        plan.files = {{"/s/a.jpg", {{"XMP:Title", "", "x", "x"}}}};
        const Translate english = [](const QString& key, const QVariantHash& values) {
            const TextTable& table = TRANSLATIONS().value(QStringLiteral("en"));
            QString text = table.texts.value(key, key);
            for (auto it = values.begin(); it != values.end(); ++it)
                text.replace(u'{' + it.key() + u'}', it.value().toString());
            return text;
        };
        // Checks the finished text a user sees, while the other tests look at keys. It fixes the
        // spacing, the "(empty)" for a missing old value, and that failures come last.
        QCOMPARE(format_apply_report_text(&plan, english, 1, 0, 1, {"Error: x - /s/b.jpg"}),
                 QStringLiteral("Written: 1\nSkipped: 0\nFailed: 1\n\nChanges written:\na.jpg\n"
                                "  XMP:Title: (empty) → x\n\nError: x - /s/b.jpg"));
    }

private:
    // Every key the texts used exists in the English catalogue and is given exactly the
    // placeholders its text has.
    static void check_catalogue(const RecordingTranslate& translate) {
        const TextTable english = TRANSLATIONS().value(QStringLiteral("en"));
        // Without this check an empty catalogue would show up below as a failure of whichever key
        // comes first.
        QVERIFY(!english.keys.isEmpty());
        for (auto it = translate.used.begin(); it != translate.used.end(); ++it) {
            QVERIFY2(english.texts.contains(it.key()), qPrintable(it.key()));
            // Sorted because the recorded names are sorted too; the order of the placeholders in
            // the sentence does not matter. A missing name would leave "{name}" in the text, and
            // an extra one would be lost.
            QStringList names = placeholder_names(english.texts.value(it.key()));
            names.sort();
            QCOMPARE(it.value(), names);
        }
    }

    // The workbook records what "a.jpg" held when its row was written: the title "Old" and the
    // description "D"; the user changes the description to "D2".
    void edits_are_told_from_newer_file_values_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<bool>("one_group");   // title and description share a group of columns
        QTest::addColumn<QString>("planned");  // the title written, empty for none
        QTest::addColumn<QString>("held");     // the title held back, empty for none
        // The title was recorded as "Old", so the first two columns show who changed it: the cell
        // if it is not "Old", the file if it is not "Old".
        QTest::newRow("nothing changed") << "Old"
                                         << "Old" << true << false << false << ""
                                         << "";
        QTest::newRow("the user's edit") << "Edit"
                                         << "Old" << true << false << false << "Edit"
                                         << "";
        // A comparison of cell and file alone would plan to put "Old" back over the newer title.
        // The record shows that the user did not touch the cell, so the value is held back.
        QTest::newRow("only the file changed") << "Old"
                                               << "New" << true << false << false << ""
                                               << "Old";
        // Both sides moved away from "Old" and differ. The user's edit is held back too, because
        // writing it would destroy a value the user has not seen.
        QTest::newRow("both changed") << "Edit"
                                      << "New" << true << false << false << ""
                                      << "Edit";
        QTest::newRow("both to the same") << "New"
                                          << "New" << true << false << false << ""
                                          << "";
        // The rule asks for the workbook's value in any case, so "Old" is planned over "New" and
        // counted as an overwritten newer value.
        QTest::newRow("overwrite asked for") << "Old"
                                             << "New" << true << true << false << "Old"
                                             << "";
        // Without a recorded row an old cell cannot be told from an edit. The difference is
        // planned as an edit, and the row is counted as unstamped.
        QTest::newRow("no record of the row") << "Old"
                                              << "New" << false << false << false << "Old"
                                              << "";
        // The record keeps a digest per group of columns, not per column. A change seen in the
        // group could come from the title or the description, so neither is written.
        QTest::newRow("newer value beside the edit in its group")
            << "Old"
            << "New" << true << false << true << ""
            << "Old";
    }

    void edits_are_told_from_newer_file_values() {
        QFETCH(QString, cell);
        QFETCH(QString, file);
        QFETCH(bool, recorded);
        QFETCH(bool, overwrite);
        QFETCH(bool, one_group);
        QFETCH(QString, planned);
        QFETCH(QString, held);
        const QString a = _src + QStringLiteral("/a.jpg");
        const QString title = QStringLiteral("XMP-dc:Title");
        const QString description = QStringLiteral("XMP-dc:Description");
        const QStringList headers{SOURCE, title, description};
        FileStamps stamps;
        // The title stands at position 1. The description follows at 2, or at 33 behind the 31
        // fillers for positions 2 to 32.
        stamps.columns = QStringList{SOURCE, title};
        // Position 33 falls in the title's group, 2 in a group of its own.
        for (int filler = 2; one_group && filler < 33; ++filler)
            stamps.columns << QStringLiteral("Other%1").arg(filler);
        stamps.columns << description;
        if (recorded) {
            RowDigest row;
            for (int position = 0; position < stamps.columns.size(); ++position) {
                const QString& header = stamps.columns[position];
                // The digest is built from the values at the time of the export, not from the
                // cells or the file of this row. The fillers are recorded as empty.
                const CellValue value = header == SOURCE        ? CellValue(a)
                                        : header == title       ? text("Old")
                                        : header == description ? text("D")
                                                                : CellValue();
                row.add(position, table_value_fingerprint(value));
            }
            // The number of columns is stored with the digests, so that the record says how many
            // positions they cover.
            stamps.rows.insert(a, RowStamp{row.digests(), int(stamps.columns.size())});
        }
        PlanRules rules;
        // The rules hold just a pointer, so `stamps` has to stay alive until the plan is built.
        rules.stamps = &stamps;
        rules.overwrite_newer = overwrite;
        // The description is "D2" in the workbook and "D" in the file in all rows, so there is a
        // genuine edit beside the title under test.
        const ApplyPlan plan =
            build_apply_plan(table_of(headers, {{CellValue(a), CellValue(cell), text("D2")}}),
                             table_of(headers, {{CellValue(a), CellValue(file), text("D")}}),
                             {_src}, headers, std::nullopt, rules);

        QCOMPARE(plan.stamps_recorded, true);
        QCOMPARE(plan.unstamped_rows, recorded ? 0 : 1);
        QStringList written;
        for (const FilePlan& planned_file : plan.files)
            for (const TagChange& change : planned_file.changes)
                written << change.tag + u'=' + change.written;
        QStringList expected;
        if (!planned.isEmpty())
            expected << title + u'=' + planned;
        // The description is the user's edit, unless the title's newer value shares its group.
        if (!one_group || file == u"Old")
            expected << description + QStringLiteral("=D2");
        // Both lists are sorted, because this check is about which values are written and not
        // about their order.
        expected.sort();
        written.sort();
        QCOMPARE(written, expected);
        QCOMPARE(plan.overwritten_newer_count(), overwrite ? 1 : 0);
        if (held.isEmpty()) {
            QVERIFY(plan.newer_files.empty());
            return;
        }
        QCOMPARE(plan.newer_files.size(), size_t(1));
        // In a held-back change `old` is the file's newer value and `written` the workbook's, the
        // same direction as in a planned change. It can therefore be moved into the plan as it is.
        const TagChange& newer = plan.newer_files.front().changes.front();
        QCOMPARE(newer.tag, title);
        QCOMPARE(newer.old, file);
        QCOMPARE(newer.written, held);
        // When the title and the description share a group nothing was planned for the file, so
        // the checks below would have no planned change to join.
        if (one_group)
            return;

        // Chosen in the review after all, it joins the file's other change in column order.
        ApplyPlan adopted = plan;
        adopt_newer_values(adopted);
        QVERIFY(adopted.newer_files.empty());
        QCOMPARE(adopted.files.front().changes.size(), size_t(2));
        QCOMPARE(adopted.files.front().changes.front().tag, title);
    }

    // A column the user never touched is no edit, however the file changed: after a write, the
    // file's size and dates differ from the list, and the review does not call that an edit.
    void untouched_refused_columns_are_no_edits() {
        const QString a = _src + QStringLiteral("/a.jpg");
        const QStringList headers{SOURCE, QStringLiteral("System:FileSize"),
                                  QStringLiteral("My notes")};
        FileStamps stamps;
        stamps.columns = headers;
        // The record of the export: the path, a size of 100 and an empty note. It holds the same
        // three positions as the headers.
        RowDigest row;
        row.add(0, table_value_fingerprint(CellValue(a)));
        row.add(1, table_value_fingerprint(CellValue(qint64(100))));
        row.add(2, table_value_fingerprint(CellValue()));
        stamps.rows.insert(a, RowStamp{row.digests(), 3});
        PlanRules rules;
        rules.stamps = &stamps;
        // The size is 100 in the record and in the cell but 250 in the file, so the file changed
        // and not the user. The note was recorded empty and now has text, which makes it the one
        // edit to report.
        const ApplyPlan plan = build_apply_plan(
            table_of(headers, {{CellValue(a), CellValue(qint64(100)), text("call the client")}}),
            table_of({SOURCE, QStringLiteral("System:FileSize")},
                     {{CellValue(a), CellValue(qint64(250))}}),
            {_src}, headers, std::nullopt, rules);
        QCOMPARE(plan.skipped_edit_tags(), QStringList{QStringLiteral("My notes")});
    }
};

// Starts the tests with a core application, so they run on machines without a display.
QTEST_GUILESS_MAIN(TestApplyPlan)
#include "test_apply_plan.moc"
