// kestrune-cli over real camera files (ExifTool's own sample images, fetched by
// scripts/fetch-exiftool-samples): a list made and reviewed without an edit plans nothing and
// writes nothing, and one edited cell changes exactly one tag of one file.
#include "extraction/exiftool_runtime.h"
#include "support/test_support.h"
#include "support/xlsx_oracles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <optional>

using namespace kestrune;

namespace {

constexpr int CLI_TIMEOUT_MS = 180'000;
constexpr int EXIT_DONE = 0;
constexpr int EXIT_NOTHING_TO_DO = 3;
const QString PYTHON = QStringLiteral("/usr/bin/python3");
const QString SAMPLES_DIR = QStringLiteral(KESTRUNE_EXIFTOOL_SAMPLES);

// Still images ExifTool can write, chosen for breadth: the maker notes of many makers, an
// Adobe-saved JPEG with an ICC profile, IPTC with XMP, GPS, TIFF, PNG, HEIF, PSD and raw formats.
const QStringList SAMPLES{
    "Apple.jpg",     "Canon1DmkIII.jpg", "Casio2.jpg",     "FujiFilm.jpg",      "GE.jpg",
    "JVC.jpg",       "Kodak.jpg",        "Minolta.jpg",    "Motorola.jpg",      "NikonD2Hs.jpg",
    "OlympusE1.jpg", "Panasonic.jpg",    "Pentax.jpg",     "Ricoh2.jpg",        "Sanyo.jpg",
    "Sigma.jpg",     "Sony.jpg",         "GoPro.jpg",      "FLIR.jpg",          "GPS.jpg",
    "IPTC.jpg",      "XMP.jpg",          "MWG.jpg",        "PhotoMechanic.jpg", "ExifTool.jpg",
    "ExifTool.tif",  "PNG.png",          "QuickTime.heic", "Photoshop.psd",     "CanonRaw.cr2",
    "DNG.dng",       "Panasonic.rw2",    "FujiFilm.raf",
};

// Tags ExifTool itself sets whenever it writes a block: the XMP toolkit that last wrote the
// XMP, and the record version it puts into IPTC it creates.
const QStringList EXIFTOOL_BOOKKEEPING{"XMP-x:XMPToolkit", "IPTC:ApplicationRecordVersion"};

// Positions of image data inside the file (ThumbnailOffset, StripOffsets, PreviewImageStart,
// MediaDataOffset...): they move whenever a metadata block before the data grows or shrinks.
bool moves_with_the_data(const QString& key) {
    static const QRegularExpression position(QStringLiteral("(Offsets?|Start)$"));
    return position.match(key).hasMatch();
}

using test::CliResult;

// SHA-256 of every file in the folder, by name; extra files (backups, temporaries) show up as
// names of their own.
QMap<QString, QByteArray> folder_hashes(const QString& folder) {
    QMap<QString, QByteArray> hashes;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(dir.filePath(name));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (file.open(QIODevice::ReadOnly)) {
            hash.addData(&file);
        }
        hashes.insert(name, hash.result().toHex());
    }
    return hashes;
}

// Every tag ExifTool reads from the file, as "Group1:Tag" → value, without those that change
// when a file is merely rewritten or read: the file system's facts and ExifTool's own group.
QJsonObject read_tags(const QString& path) {
    QString out;
    if (test::run_exiftool({"-j", "-G1", "-a", path}, &out) != 0) {
        return {};
    }
    QJsonObject tags = QJsonDocument::fromJson(out.toUtf8()).array().first().toObject();
    for (const QString& key : tags.keys()) {
        if (key.startsWith(u"System:") || key.startsWith(u"File:") ||
            key.startsWith(u"ExifTool:")) {
            tags.remove(key);
        }
    }
    return tags;
}

// "Tag: before → after" for each tag whose value differs.
QStringList tag_differences(const QJsonObject& before, const QJsonObject& after) {
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    keys.sort();
    QStringList differences;
    for (const QString& key : keys) {
        if (before.value(key) != after.value(key)) {
            differences << QStringLiteral("%1: %2 → %3")
                               .arg(key,
                                    QJsonDocument(QJsonArray{before.value(key)})
                                        .toJson(QJsonDocument::Compact),
                                    QJsonDocument(QJsonArray{after.value(key)})
                                        .toJson(QJsonDocument::Compact));
        }
    }
    return differences;
}

// Runs an openpyxl script with the given arguments; its standard error when it fails.
QString run_openpyxl(const QString& script, const QStringList& arguments) {
    QProcess python;
    python.start(PYTHON, QStringList{"-c", script} + arguments);
    if (!python.waitForFinished(60'000) || python.exitStatus() != QProcess::NormalExit) {
        return QStringLiteral("openpyxl did not finish");
    }
    return python.exitCode() == 0 ? QString() : QString::fromUtf8(python.readAllStandardError());
}

// The workbook's cells of the planned columns, file by file: what a developer needs to see
// which values the review took for edits.
QString planned_cells(const QString& workbook, const QJsonObject& review) {
    QStringList tags;
    for (const QJsonValue& tag : review.value(u"plan").toObject().value(u"tags").toArray()) {
        tags << tag.toString();
    }
    QProcess python;
    python.start(PYTHON, QStringList{"-c",
                                     "import sys, openpyxl\n"
                                     "ws = openpyxl.load_workbook(sys.argv[1])['Metadata']\n"
                                     "head = [c.value for c in ws[1]]\n"
                                     "for tag in sys.argv[2:]:\n"
                                     "    if tag not in head: continue\n"
                                     "    col = head.index(tag) + 1\n"
                                     "    for row in range(2, ws.max_row + 1):\n"
                                     "        value = ws.cell(row, col).value\n"
                                     "        if value is not None:\n"
                                     "            print('  %s | %s | %r' % (tag, "
                                     "ws.cell(row, 1).value.rsplit('/', 1)[-1], value))\n",
                                     workbook} +
                             tags);
    python.waitForFinished(60'000);
    return QStringLiteral("planned: %1\n%2\nworkbook cells of the planned columns:\n%3")
        .arg(QString::fromUtf8(QJsonDocument(review.value(u"plan").toObject()).toJson()),
             QString::fromUtf8(QJsonDocument(review.value(u"summary").toArray()).toJson()),
             QString::fromUtf8(python.readAllStandardOutput()));
}

}  // namespace

class TestRealCameraFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unedited_list_plans_and_writes_nothing_data();
    void unedited_list_plans_and_writes_nothing();
    void one_edited_cell_changes_one_tag_data();
    void one_edited_cell_changes_one_tag();
    void every_value_is_in_its_cell_data();
    void every_value_is_in_its_cell();

private:
    CliResult cli(const QStringList& arguments);
    // The new list of the photos folder, checked as openpyxl reads it.
    void export_list(const QStringList& options);
    // A review of the list against the photos folder, with its JSON result.
    QJsonObject review();
    QString photos() const { return _dir->filePath("photos"); }
    QString path(const QString& name) const { return _dir->filePath(name); }

    std::optional<QTemporaryDir> _dir;
};

void TestRealCameraFiles::initTestCase() {
    QVERIFY2(is_available(bundled_exiftool_path()), "the bundled ExifTool link is missing");
    QVERIFY2(QFileInfo(QCoreApplication::applicationDirPath() + "/kestrune-cli").isExecutable(),
             "kestrune-cli was not built beside the tests");
    if (!QFileInfo(SAMPLES_DIR).isDir()) {
        QSKIP(qPrintable("ExifTool's sample images are not in " + SAMPLES_DIR +
                         "; scripts/fetch-exiftool-samples fetches them"));
    }
}

void TestRealCameraFiles::init() {
    _dir.emplace();
    QVERIFY(_dir->isValid());
    for (const char* folder : {"photos", "tmp", "config"}) {
        QVERIFY(QDir(_dir->path()).mkpath(folder));
    }
    for (const QString& name : SAMPLES) {
        QVERIFY2(QFile::copy(QDir(SAMPLES_DIR).filePath(name), QDir(photos()).filePath(name)),
                 qPrintable(name));
        // Copies keep the archive's read-only bits on some systems; ExifTool must be able to write.
        QFile::setPermissions(QDir(photos()).filePath(name),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

void TestRealCameraFiles::cleanup() {
    if (QTest::currentTestFailed()) {
        _dir->setAutoRemove(false);
        qWarning("kept for inspection: %s", qPrintable(_dir->path()));
    }
    _dir.reset();
}

CliResult TestRealCameraFiles::cli(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Its own settings store, temporary folder and language, so nothing of the machine leaks in.
    environment.insert("XDG_CONFIG_HOME", path("config"));
    environment.insert("TMPDIR", path("tmp"));
    environment.insert("LC_ALL", "C.UTF-8");
    environment.insert("LANG", "C.UTF-8");
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(_dir->path());
    process.start(QCoreApplication::applicationDirPath() + "/kestrune-cli", arguments);
    process.closeWriteChannel();
    CliResult result;
    if (!process.waitForFinished(CLI_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exit_code = process.exitCode();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void TestRealCameraFiles::every_value_is_in_its_cell_data() {
    QTest::addColumn<QString>("group_names");
    QTest::newRow("group names on") << "on";
    QTest::newRow("group names off") << "off";
}

// Every sample file, read by ExifTool itself as JSON with the list's options, against the list
// as openpyxl reads it: each value in its cell, nothing in a cell that the file lacks. The
// differences allowed (and why) are printed; any other fails.
void TestRealCameraFiles::every_value_is_in_its_cell() {
    QFETCH(QString, group_names);
    const CliResult run =
        cli({"export", SAMPLES_DIR, "-o", "all.xlsx", "--group-names", group_names, "--json"});
    QVERIFY2(run.exit_code == EXIT_DONE, qPrintable(run.text()));
    QProcess check;
    check.start(PYTHON, {QStringLiteral(KESTRUNE_TESTS_DIR) + "/e2e/fidelity_check.py",
                         bundled_exiftool_path(), path("all.xlsx"), SAMPLES_DIR, group_names});
    QVERIFY(check.waitForFinished(300'000));
    const QByteArray out = check.readAllStandardOutput();
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    const QJsonObject result = QJsonDocument::fromJson(out).object();
    QVERIFY2(result.value(u"files").toInt() > 150, out.constData());
    const QJsonObject allowed = result.value(u"allowed").toObject();
    for (auto it = allowed.begin(); it != allowed.end(); ++it) {
        qInfo("allowed %4d: %s", it.value().toInt(), qPrintable(it.key()));
    }
    const QJsonArray unexpected = result.value(u"unexpected").toArray();
    QVERIFY2(unexpected.isEmpty(),
             QJsonDocument(unexpected).toJson(QJsonDocument::Indented).left(4000).constData());
}

void TestRealCameraFiles::export_list(const QStringList& options) {
    const CliResult run =
        cli(QStringList{"export", photos(), "-o", "list.xlsx", "--json"} + options);
    QVERIFY2(run.exit_code == EXIT_DONE, qPrintable(run.text()));
    QCOMPARE(run.json().value(u"rows_written").toInt(), SAMPLES.size());
    QCOMPARE(run.json().value(u"failed_files").toArray(), QJsonArray());
    const QJsonObject dump = test::openpyxl_dump(path("list.xlsx"));
    QVERIFY2(!dump.contains("error"), qPrintable(dump.value("error").toString()));
}

QJsonObject TestRealCameraFiles::review() {
    const CliResult run = cli({"review", photos(), "--workbook", "list.xlsx", "--json"});
    if (run.exit_code != EXIT_DONE) {
        qWarning("%s", qPrintable(run.text()));
        return {};
    }
    return run.json();
}

void TestRealCameraFiles::unedited_list_plans_and_writes_nothing_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("all fields, group names")
        << QStringList{"--scope", "all", "--group-names", "on"};
    QTest::newRow("all fields, bare tag names")
        << QStringList{"--scope", "all", "--group-names", "off"};
    QTest::newRow("all fields, printed values")
        << QStringList{"--scope", "all", "--numeric", "off"};
    // The built-in templates carry their own settings, group names included.
    QTest::newRow("photo_basic template") << QStringList{"--scope", "photo_basic"};
    QTest::newRow("photo_extended template") << QStringList{"--scope", "photo_extended"};
}

void TestRealCameraFiles::unedited_list_plans_and_writes_nothing() {
    QFETCH(QStringList, options);
    export_list(options);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QMap<QString, QByteArray> before = folder_hashes(photos());

    const QJsonObject reviewed = review();
    const QJsonObject plan = reviewed.value(u"plan").toObject();
    QVERIFY2(!reviewed.isEmpty(), "the review failed");
    QCOMPARE(reviewed.value(u"failed_files").toArray(), QJsonArray());
    QVERIFY2(plan.value(u"files").toInt() == 0 && plan.value(u"changes").toInt() == 0,
             qPrintable(planned_cells(path("list.xlsx"), reviewed)));

    const CliResult apply = cli({"apply", photos(), "--workbook", "list.xlsx", "--yes", "--json"});
    QVERIFY2(apply.exit_code == EXIT_NOTHING_TO_DO, qPrintable(apply.text()));
    // Not a byte of any file changed, and no backup or temporary file was left beside them.
    QCOMPARE(folder_hashes(photos()), before);
}

void TestRealCameraFiles::one_edited_cell_changes_one_tag_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("tag");  // where ExifTool stores the edit
    QTest::addColumn<QString>("value");
    QTest::newRow("XMP title of an Adobe-saved JPEG") << QStringList{"--scope", "all"} << "XMP.jpg"
                                                      << "XMP-dc:Title"
                                                      << "XMP-dc:Title"
                                                      << "Harbour at dawn, Ålesund";
    QTest::newRow("bare ObjectName creates IPTC in a camera JPEG")
        << QStringList{"--scope", "all", "--group-names", "off"} << "Canon1DmkIII.jpg"
        << "ObjectName"
        << "IPTC:ObjectName"
        << "Harbour at dawn";
    QTest::newRow("IPTC object name of a Photoshop file, basic template")
        << QStringList{"--scope", "photo_basic"} << "Photoshop.psd"
        << "IPTC:ObjectName"
        << "IPTC:ObjectName"
        << "Harbour at dawn";
    QTest::newRow("XMP title of a HEIF image, extended template")
        << QStringList{"--scope", "photo_extended"} << "QuickTime.heic"
        << "XMP-dc:Title"
        << "XMP-dc:Title"
        << "Harbour at dawn, Ålesund";
    // Without IPTC:CodedCharacterSet, readers take IPTC text as Latin-1: UTF-8 bytes written
    // without it read back as "Ã…lesund" everywhere but in a reader told otherwise.
    QTest::newRow("non-ASCII IPTC text reads back as typed")
        << QStringList{"--scope", "photo_basic"} << "GPS.jpg"
        << "IPTC:ObjectName"
        << "IPTC:ObjectName"
        << "Harbour at dawn, Ålesund";
}

void TestRealCameraFiles::one_edited_cell_changes_one_tag() {
    QFETCH(QStringList, options);
    QFETCH(QString, file);
    QFETCH(QString, header);
    QFETCH(QString, tag);
    QFETCH(QString, value);
    const QString edited_path = QDir(photos()).filePath(file);
    export_list(options);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QMap<QString, QByteArray> hashes_before = folder_hashes(photos());
    const QJsonObject tags_before = read_tags(edited_path);
    QVERIFY(!tags_before.isEmpty());

    const QString edit_error =
        run_openpyxl("import sys, openpyxl\n"
                     "book, name, header, value = sys.argv[1:]\n"
                     "wb = openpyxl.load_workbook(book); ws = wb['Metadata']\n"
                     "col = [c.value for c in ws[1]].index(header) + 1\n"
                     "row = next(r for r in range(2, ws.max_row + 1)\n"
                     "           if ws.cell(r, 1).value.endswith('/' + name))\n"
                     "ws.cell(row, col).value = value\n"
                     "wb.save(book)\n",
                     {path("list.xlsx"), file, header, value});
    QVERIFY2(edit_error.isEmpty(), qPrintable(edit_error));

    const QJsonObject reviewed = review();
    const QJsonObject plan = reviewed.value(u"plan").toObject();
    QVERIFY2(plan.value(u"files").toInt() == 1 && plan.value(u"changes").toInt() == 1,
             qPrintable(planned_cells(path("list.xlsx"), reviewed)));

    const CliResult apply = cli({"apply", photos(), "--workbook", "list.xlsx", "--yes", "--json"});
    QVERIFY2(apply.exit_code == EXIT_DONE, qPrintable(apply.text()));
    QCOMPARE(apply.json().value(u"written").toInt(), 1);
    QCOMPARE(apply.json().value(u"verified").toBool(), true);

    // Only the edited file changed (its backup sits beside it), and in it only the edited tag
    // and what ExifTool keeps in step by itself.
    QMap<QString, QByteArray> hashes_after = folder_hashes(photos());
    const qsizetype backups = hashes_after.remove(file + "_original");
    QCOMPARE(backups, 1);
    QVERIFY(hashes_after.value(file) != hashes_before.value(file));
    hashes_after.remove(file);
    QMap<QString, QByteArray> others_before = hashes_before;
    others_before.remove(file);
    QCOMPARE(hashes_after, others_before);

    QJsonObject tags_after = read_tags(edited_path);
    QCOMPARE(tags_after.value(tag).toString(), value);
    QJsonObject tags_expected = tags_before;
    tags_expected.insert(tag, value);
    // IPTC text beyond ASCII carries the UTF-8 marker (and the envelope that holds it), which
    // is why the plain read above shows it as typed.
    const bool beyond_ascii =
        std::any_of(value.begin(), value.end(), [](QChar c) { return c.unicode() > 0x7f; });
    if (tag.startsWith(u"IPTC:") && beyond_ascii) {
        QCOMPARE(tags_after.value(u"IPTC:CodedCharacterSet").toString(), QStringLiteral("UTF8"));
        tags_expected.insert(QStringLiteral("IPTC:CodedCharacterSet"), QStringLiteral("UTF8"));
        if (!tags_expected.contains(u"IPTC:EnvelopeRecordVersion")) {
            tags_expected.insert(QStringLiteral("IPTC:EnvelopeRecordVersion"),
                                 tags_after.value(u"IPTC:EnvelopeRecordVersion"));
        }
    }
    for (QJsonObject* tags : {&tags_after, &tags_expected}) {
        for (const QString& key : tags->keys()) {
            if (EXIFTOOL_BOOKKEEPING.contains(key) || moves_with_the_data(key)) {
                tags->remove(key);
            }
        }
    }
    const QStringList unexpected = tag_differences(tags_expected, tags_after);
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(u'\n')));

    // The workbook now says what the file holds: nothing left to write.
    const QJsonObject again = review().value(u"plan").toObject();
    QVERIFY2(again.value(u"files").toInt() == 0 && again.value(u"changes").toInt() == 0,
             qPrintable(QJsonDocument(again).toJson()));
}

QTEST_GUILESS_MAIN(TestRealCameraFiles)
#include "test_real_camera_files.moc"
