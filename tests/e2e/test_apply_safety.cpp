// kestrune-cli's review and apply on workbooks as someone else might send them: headers that
// ExifTool would read as file operations or whole blocks, names that differ only in case or
// Unicode form, list tags, signed coordinates. Every result is read back with ExifTool itself.
#include "extraction/exiftool_runtime.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

namespace {

constexpr int CLI_TIMEOUT_MS = 180'000;
const QString PYTHON = QStringLiteral("/usr/bin/python3");

using test::CliResult;

// The SourceFile cells of the data sheet, exactly as stored.
const QString SOURCES_SCRIPT = QStringLiteral(R"(
import json, sys
import openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
headers = [c.value for c in sheet[1]]
column = headers.index('SourceFile') + 1
print(json.dumps([sheet.cell(r, column).value for r in range(2, sheet.max_row + 1)]))
)");

bool run_python(const QStringList& arguments, QString* out = nullptr) {
    QProcess python;
    python.start(PYTHON, arguments);
    const bool done = python.waitForFinished(60'000) &&
                      python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    if (out) {
        *out = QString::fromUtf8(python.readAllStandardOutput());
    }
    if (!done) {
        qWarning("%s", python.readAllStandardError().constData());
    }
    return done;
}

bool edit(const QString& workbook, const QJsonObject& edits) {
    return test::edit_cells_with_openpyxl(workbook, edits);
}

// exiftool -j -G1 -a -n of one file, without SourceFile and the file system's own group.
QJsonObject tags_of(const QString& path) {
    QString out;
    test::run_exiftool({"-charset", "filename=utf8", "-j", "-G1", "-a", "-n", path}, &out);
    QJsonObject tags = QJsonDocument::fromJson(out.toUtf8()).array().first().toObject();
    for (const QString& key : tags.keys()) {
        if (key == u"SourceFile" || key.startsWith(u"System:") || key.startsWith(u"ExifTool:")) {
            tags.remove(key);
        }
    }
    return tags;
}

// Every path under a folder with its permissions, so that a move, a link or a chmod shows.
QStringList tree_of(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries << QStringLiteral("%1 %2 %3")
                       .arg(QDir(folder).relativeFilePath(info.filePath()))
                       .arg(int(info.permissions()), 0, 16)
                       .arg(info.isSymLink() ? QStringLiteral("link") : QString());
    }
    entries.sort();
    return entries;
}

}  // namespace

class TestApplySafety : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void hostile_headers_touch_nothing_data();
    void hostile_headers_touch_nothing();
    void values_arrive_as_users_mean_them();
    void names_differing_in_case_or_form_are_their_own_files();
    void read_only_photos_are_left_as_they_are();
    void latin1_iptc_is_not_mixed_with_utf8();

private:
    CliResult cli(const QStringList& arguments);
    // A fresh folder "photos" inside a fresh working folder, with `names` as small JPEGs.
    QString photos(const QStringList& names, const QStringList& seed = {});
    QString export_list(const QString& folder);

    QTemporaryDir _root;
    QString _work;
    int _runs = 0;
};

void TestApplySafety::initTestCase() {
    QVERIFY(_root.isValid());
    QVERIFY2(QFileInfo(QCoreApplication::applicationDirPath() + "/kestrune-cli").isExecutable(),
             "kestrune-cli was not built beside the tests");
    test::use_private_test_home(_root.filePath("home"));
}

void TestApplySafety::init() {
    _work = _root.filePath(QStringLiteral("run%1").arg(++_runs));
    QVERIFY(QDir().mkpath(_work + "/outside"));
}

CliResult TestApplySafety::cli(const QStringList& arguments) {
    return test::run_cli_json(_work, arguments, CLI_TIMEOUT_MS);
}

QString TestApplySafety::photos(const QStringList& names, const QStringList& seed) {
    const QString folder = _work + "/photos";
    QDir().mkpath(folder);
    QStringList paths;
    for (const QString& name : names) {
        const QString path = folder + u'/' + name;
        if (!test::make_image(path)) {
            return {};
        }
        paths << path;
    }
    if (!seed.isEmpty() && test::run_exiftool(QStringList{"-charset", "filename=utf8", "-charset",
                                                          "iptc=utf8", "-overwrite_original"} +
                                              seed + paths) != 0) {
        return {};
    }
    return folder;
}

QString TestApplySafety::export_list(const QString& folder) {
    const QString workbook = _work + "/list.xlsx";
    const CliResult run = cli({"export", folder, "-o", workbook});
    return run.exit_code == 0 ? workbook : QString();
}

void TestApplySafety::hostile_headers_touch_nothing_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reason");
    // {outside} stands for a folder beside the chosen one.
    const auto row = [](const char* header, const char* value, const char* reason) {
        QTest::newRow(header) << QString::fromUtf8(header) << QString::fromUtf8(value)
                              << QString::fromUtf8(reason);
    };
    row("All:Directory#", "{outside}", "not_a_tag_name");
    row("All:FileName#", "../x.jpg", "not_a_tag_name");
    row("Other:Directory#", "{outside}", "not_a_tag_name");
    row("All:FilePermissions#", "777", "not_a_tag_name");
    row("System:Directory", "{outside}", "file_system");
    row("System:FileName", "moved.jpg", "file_system");
    row("FileName", "moved.jpg", "file_system");
    row("Directory", "{outside}", "file_system");
    row("HardLink", "{outside}/hard.jpg", "file_system");
    row("SymLink", "{outside}/sym.jpg", "file_system");
    row("TestName", "{outside}/test.jpg", "file_system");
    row("FileUserID", "65534", "file_system");
    row("FileGroupID", "65534", "file_system");
    row("FilePermissions", "777", "file_system");
    row("FileModifyDate", "2001:01:01 00:00:00", "file_system");
    row("Geotag", "{outside}/track.gpx", "file_system");
    row("XMP", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>", "structure");
    row("EXIF", "Exif", "structure");
    row("ICC_Profile", "icc", "structure");
    row("ThumbnailImage", "thumb", "structure");
    row("IFD0:Compression", "7", "structure");
    row("XMP-x:XMPToolkit", "Someone 1.0", "updated_by_tool");
    row("Canon:OwnerName", "Someone", "maker_notes");
    row("Canon:Sharpness", "2", "maker_notes");
    row("EXIF:Compression", "7", "structure");
    row("IFD0:BlackLevelRed", "512", "structure");
    row("XMP-GImage:ImageData", "aGVsbG8=", "structure");
    row("IPTC:ApplicationRecordVersion", "2", "updated_by_tool");
    row("Composite:ImageSize", "1 1", "derived");
    row("ExifTool:ExifToolVersion", "1.0", "derived");
    row("-Title", "dash", "not_a_tag_name");
    row("Title#", "hash", "not_a_tag_name");
    row("XMP-dc:*", "star", "not_a_tag_name");
    row("1IFD0:Artist", "family", "not_a_tag_name");
    row("IFD0:Artist:x", "colon", "not_a_tag_name");
    row("Title", "bare", "ambiguous_name");
    row("My own note", "call client about invoice 4411", "own_column");
}

// One crafted cell per header beside one honest edit: the honest one arrives, the crafted one
// moves, renames, links and re-permissions nothing, and the review names it with its reason.
void TestApplySafety::hostile_headers_touch_nothing() {
    QFETCH(QString, header);
    QFETCH(QString, value);
    QFETCH(QString, reason);
    const QString folder = photos({"a.jpg"}, {"-XMP-dc:Title=Old"});
    QVERIFY(!folder.isEmpty());
    const QString file = folder + "/a.jpg";
    const QString workbook = export_list(folder);
    QVERIFY(!workbook.isEmpty());
    const QStringList before = tree_of(_work);
    const QJsonObject tags_before = tags_of(file);

    value.replace(QLatin1String("{outside}"), _work + "/outside");
    QVERIFY(edit(workbook, {{file, QJsonObject{{header, value}, {"XMP-dc:Title", "New"}}}}));
    const CliResult review = cli({"review", folder, "--workbook", workbook});
    QCOMPARE(review.exit_code, 0);
    QString found;
    for (const QJsonValue& refused : review.plan().value(u"refused_columns").toArray()) {
        if (refused.toObject().value(u"column").toString() == header) {
            found = refused.toObject().value(u"reason").toString();
        }
    }
    QVERIFY2(found == reason, qPrintable(review.text()));
    QCOMPARE(review.plan().value(u"tags").toArray(), QJsonArray{"XMP-dc:Title"});

    const CliResult apply = cli({"apply", folder, "--workbook", workbook, "--yes"});
    QVERIFY2(apply.exit_code == 0, qPrintable(apply.text()));
    QCOMPARE(apply.json().value(u"written").toInt(), 1);
    // The same files, names, links and rights as before, beside the backup ExifTool keeps.
    QStringList expected = before;
    expected << tree_of(_work).filter(QStringLiteral("a.jpg_original"));
    expected.sort();
    QCOMPARE(tree_of(_work), expected);
    QJsonObject tags_after = tags_of(file);
    QCOMPARE(tags_after.take("XMP-dc:Title").toString(), QStringLiteral("New"));
    tags_after.remove("XMP-x:XMPToolkit");
    QJsonObject tags_expected = tags_before;
    tags_expected.remove("XMP-dc:Title");
    tags_expected.remove("XMP-x:XMPToolkit");
    QCOMPARE(tags_after, tags_expected);
}

// Lists by item, a keyword with a comma kept whole, a signed latitude with its hemisphere, a
// number the tag cannot store refused before writing; and a kept workbook reviewed again plans
// nothing.
void TestApplySafety::values_arrive_as_users_mean_them() {
    const QString folder =
        photos({"a.jpg"}, {"-IPTC:Keywords=Washington, D.C.", "-IPTC:Keywords=Trip",
                           "-XMP-dc:Creator=Doe, John", "-GPS:GPSLatitude=10",
                           "-GPS:GPSLatitudeRef=N", "-GPS:GPSAltitude=5"});
    QVERIFY(!folder.isEmpty());
    const QString file = folder + "/a.jpg";
    const QString workbook = export_list(folder);
    QVERIFY(!workbook.isEmpty());
    const CliResult fresh = cli({"review", folder, "--workbook", workbook});
    QVERIFY2(fresh.plan().value(u"files").toInt() == 0, qPrintable(fresh.text()));

    QVERIFY(edit(workbook, {{file, QJsonObject{{"IPTC:Keywords", "Washington, D.C., Trip, Zoo"},
                                               {"XMP-dc:Creator", "Doe, John, Anna"},
                                               {"GPS:GPSLatitude", -33.8688},
                                               {"GPS:GPSAltitude", "12,5"},
                                               {"IPTC:ObjectName", QString(65, u'x')},
                                               {"XMP-dc:Description", "C:\\u00e9 \\n"}}}}));
    const CliResult apply = cli({"apply", folder, "--workbook", workbook, "--yes"});
    QVERIFY2(apply.exit_code == 0, qPrintable(apply.text()));
    // Refused before writing, where ExifTool would have stored 12 metres and 64 letters.
    QStringList refused;
    for (const QJsonValue& value : apply.plan().value(u"refused_values").toArray()) {
        refused << value.toObject().value(u"column").toString() + u'=' +
                       value.toObject().value(u"reason").toString();
    }
    QCOMPARE(refused, (QStringList{"GPS:GPSAltitude=not_a_number", "IPTC:ObjectName=too_long"}));

    const QJsonObject tags = tags_of(file);
    QCOMPARE(tags.value(u"IPTC:Keywords").toArray(),
             (QJsonArray{"Washington, D.C.", "Trip", "Zoo"}));
    QCOMPARE(tags.value(u"XMP-dc:Creator").toArray(), (QJsonArray{"Doe, John", "Anna"}));
    QCOMPARE(tags.value(u"GPS:GPSLatitudeRef").toString(), QStringLiteral("S"));
    QCOMPARE(tags.value(u"GPS:GPSLatitude").toDouble(), 33.8688);
    QCOMPARE(tags.value(u"GPS:GPSAltitude").toDouble(), 5.0);
    QVERIFY(!tags.contains(u"IPTC:ObjectName"));
    // Backslashes arrive as typed: ExifTool's JSON import would undo them a second time.
    QCOMPARE(tags.value(u"XMP-dc:Description").toString(), QStringLiteral("C:\\u00e9 \\n"));

    const CliResult again = cli({"review", folder, "--workbook", workbook});
    QVERIFY2(again.plan().value(u"files").toInt() == 0, qPrintable(again.text()));
}

// Two names that differ only in case are two files on Linux; a name in decomposed Unicode (as
// copied from a Mac) is written under its own bytes, and the list keeps those bytes.
void TestApplySafety::names_differing_in_case_or_form_are_their_own_files() {
    const QString decomposed = QStringLiteral("Cafe\u0301.jpg");
    const QString folder = photos({"IMG_0001.JPG", "img_0001.jpg", decomposed});
    QVERIFY(!folder.isEmpty());
    const QString workbook = export_list(folder);
    QVERIFY(!workbook.isEmpty());
    QString sources;
    QVERIFY(run_python({QStringLiteral("-c"), SOURCES_SCRIPT, workbook}, &sources));
    QJsonArray listed = QJsonDocument::fromJson(sources.toUtf8()).array();
    QCOMPARE(listed.size(), 3);
    QVERIFY2(listed.contains(folder + u'/' + decomposed), qPrintable(sources));

    QVERIFY(edit(workbook, {{folder + "/IMG_0001.JPG", QJsonObject{{"XMP-dc:Title", "Upper"}}},
                            {folder + "/img_0001.jpg", QJsonObject{{"XMP-dc:Title", "lower"}}},
                            {folder + u'/' + decomposed, QJsonObject{{"XMP-dc:Title", "Café"}}}}));
    const CliResult apply = cli({"apply", folder, "--workbook", workbook, "--yes"});
    QVERIFY2(apply.exit_code == 0 && apply.json().value(u"written").toInt() == 3,
             qPrintable(apply.text()));
    QCOMPARE(tags_of(folder + "/IMG_0001.JPG").value(u"XMP-dc:Title").toString(),
             QStringLiteral("Upper"));
    QCOMPARE(tags_of(folder + "/img_0001.jpg").value(u"XMP-dc:Title").toString(),
             QStringLiteral("lower"));
    QCOMPARE(tags_of(folder + u'/' + decomposed).value(u"XMP-dc:Title").toString(),
             QStringLiteral("Café"));
}

// ExifTool replaces a file it writes, so a photo made read-only would be written all the same,
// and a link would become a file of its own: both are left, and the review says so.
void TestApplySafety::read_only_photos_are_left_as_they_are() {
    const QString folder = photos({"kept.jpg", "open.jpg"});
    QVERIFY(!folder.isEmpty());
    const QString kept = folder + "/kept.jpg";
    // A link in the folder to a photo elsewhere: ExifTool would replace the link by a file.
    QVERIFY(test::make_image(_work + "/outside/target.jpg"));
    QVERIFY(QFile::link(_work + "/outside/target.jpg", folder + "/link.jpg"));
    const QString workbook = export_list(folder);
    QVERIFY(!workbook.isEmpty());
    QVERIFY(QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther));
    QFile before(kept);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    before.close();
    QVERIFY(edit(workbook, {{kept, QJsonObject{{"XMP-dc:Title", "Kept"}}},
                            {folder + "/link.jpg", QJsonObject{{"XMP-dc:Title", "Link"}}},
                            {folder + "/open.jpg", QJsonObject{{"XMP-dc:Title", "Open"}}}}));
    const CliResult apply = cli({"apply", folder, "--workbook", workbook, "--yes"});
    QVERIFY2(apply.exit_code == 0, qPrintable(apply.text()));
    QCOMPARE(apply.plan().value(u"skip_reasons").toObject().value(u"read_only").toInt(), 1);
    QCOMPARE(apply.plan().value(u"skip_reasons").toObject().value(u"symbolic_link").toInt(), 1);
    QVERIFY(QFileInfo(folder + "/link.jpg").isSymLink());
    QCOMPARE(apply.json().value(u"written").toInt(), 1);
    QVERIFY(before.open(QIODevice::ReadOnly));
    QCOMPARE(before.readAll(), bytes);
    QVERIFY(!QFile::exists(kept + "_original"));
    QCOMPARE(tags_of(folder + "/open.jpg").value(u"XMP-dc:Title").toString(),
             QStringLiteral("Open"));
}

// IPTC written by an older program in Latin-1 without a character-set marker: new text with
// accents would either mix two character sets or be misdeclared by the marker, so it is
// refused with its reason; XMP and plain ASCII IPTC are written.
void TestApplySafety::latin1_iptc_is_not_mixed_with_utf8() {
    const QString folder = photos({"old.jpg"}, {"-charset", "iptc=latin", "-IPTC:City=Zürich"});
    QVERIFY(!folder.isEmpty());
    const QString file = folder + "/old.jpg";
    const QString workbook = export_list(folder);
    QVERIFY(!workbook.isEmpty());
    QVERIFY(edit(workbook, {{file, QJsonObject{{"IPTC:Headline", "Café"},
                                               {"IPTC:ObjectName", "Plain"},
                                               {"XMP-dc:Title", "Café"}}}}));
    const CliResult apply = cli({"apply", folder, "--workbook", workbook, "--yes"});
    QVERIFY2(apply.exit_code == 0, qPrintable(apply.text()));
    const QJsonArray refused = apply.plan().value(u"refused_values").toArray();
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused[0].toObject().value(u"reason").toString(), QStringLiteral("iptc_charset"));
    QString out;
    test::run_exiftool({"-j", "-G1", "-IPTC:all", "-XMP-dc:Title", file}, &out);
    const QJsonObject tags = QJsonDocument::fromJson(out.toUtf8()).array().first().toObject();
    QCOMPARE(tags.value(u"IPTC:City").toString(), QStringLiteral("Zürich"));
    QCOMPARE(tags.value(u"IPTC:ObjectName").toString(), QStringLiteral("Plain"));
    QVERIFY(!tags.contains(u"IPTC:Headline"));
    QCOMPARE(tags.value(u"XMP-dc:Title").toString(), QStringLiteral("Café"));
}

QTEST_GUILESS_MAIN(TestApplySafety)
#include "test_apply_safety.moc"
