// A list kept for a long time: kestrune-cli tells the user's edits from values another program
// wrote into the files since the list was made, also after LibreOffice or openpyxl saved the
// workbook, and a list from an older version reviews as before. Files are read back with
// ExifTool itself, workbooks with openpyxl.
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace kestrune;

namespace {

constexpr int CLI_TIMEOUT_MS = 180'000;
const QString PYTHON = QStringLiteral("/usr/bin/python3");

using test::CliResult;

bool run_tool(const QString& program, const QStringList& arguments, QString* out = nullptr) {
    QProcess process;
    process.start(program, arguments);
    const bool done = process.waitForFinished(120'000) &&
                      process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (out) {
        *out = QString::fromUtf8(process.readAllStandardOutput());
    }
    if (!done) {
        qWarning("%s", process.readAllStandardError().constData());
    }
    return done;
}

// The workbook opened and saved again by another program, as a user's save would.
enum class Resave { none, libreoffice, openpyxl };

bool resave(const QString& workbook, Resave how, const QString& scratch) {
    if (how == Resave::openpyxl) {
        return run_tool(PYTHON, {"-c",
                                 "import openpyxl, sys\n"
                                 "book = openpyxl.load_workbook(sys.argv[1])\n"
                                 "book.save(sys.argv[1])\n",
                                 workbook});
    }
    if (how == Resave::libreoffice) {
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty() || !QDir().mkpath(scratch)) {
            return false;
        }
        const QString profile = QUrl::fromLocalFile(scratch + "/profile").toString();
        if (!run_tool(soffice, {"-env:UserInstallation=" + profile, "--headless", "--norestore",
                                "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", scratch,
                                workbook})) {
            return false;
        }
        const QString saved = scratch + u'/' + QFileInfo(workbook).fileName();
        return QFile::remove(workbook) && QFile::rename(saved, workbook);
    }
    return true;
}

// The sheets of the workbook with their states, as openpyxl sees them.
QString sheet_states(const QString& workbook) {
    QString out;
    run_tool(PYTHON,
             {"-c",
              "import openpyxl, sys\n"
              "book = openpyxl.load_workbook(sys.argv[1])\n"
              "print(' '.join(s.title + ':' + s.sheet_state for s in book.worksheets))\n",
              workbook},
             &out);
    return out.trimmed();
}

bool remove_sheet(const QString& workbook, const QString& name) {
    return run_tool(PYTHON, {"-c",
                             "import openpyxl, sys\n"
                             "book = openpyxl.load_workbook(sys.argv[1])\n"
                             "del book[sys.argv[2]]\n"
                             "book.save(sys.argv[1])\n",
                             workbook, name});
}

QString tag_of(const QString& file, const QString& tag) {
    QString out;
    test::run_exiftool({"-s3", "-" + tag, file}, &out);
    return out.trimmed();
}

bool set_tag(const QString& file, const QString& tag, const QString& value) {
    return test::run_exiftool({"-q", "-overwrite_original", "-" + tag + "=" + value, file}) == 0;
}

// The held-back values of a review as "name|column|file value|list value".
QStringList newer_values(const CliResult& review) {
    QStringList values;
    for (const QJsonValue& entry : review.plan().value(u"newer_in_file").toArray()) {
        const QJsonObject value = entry.toObject();
        values << QStringLiteral("%1|%2|%3|%4")
                      .arg(QFileInfo(value.value(u"file").toString()).fileName(),
                           value.value(u"column").toString(), value.value(u"file_value").toString(),
                           value.value(u"list_value").toString());
    }
    return values;
}

}  // namespace

Q_DECLARE_METATYPE(Resave)

class TestKeptWorkbook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void edits_and_newer_file_values_are_told_apart_data();
    void edits_and_newer_file_values_are_told_apart();
    void list_of_an_older_version_reviews_as_before();

private:
    CliResult cli(const QStringList& arguments);
    // Three small JPEGs with a title and a description each, and the list exported from them.
    void make_list();

    QTemporaryDir _root;
    QString _work;
    QString _folder;
    QString _workbook;
    int _runs = 0;
};

void TestKeptWorkbook::initTestCase() {
    QVERIFY(_root.isValid());
    QVERIFY2(QFileInfo(QCoreApplication::applicationDirPath() + "/kestrune-cli").isExecutable(),
             "kestrune-cli was not built beside the tests");
    test::use_private_test_home(_root.filePath("home"));
}

void TestKeptWorkbook::init() {
    _work = _root.filePath(QStringLiteral("run%1").arg(++_runs));
    _folder = _work + "/photos";
    _workbook = _work + "/list.xlsx";
    QVERIFY(QDir().mkpath(_folder));
}

CliResult TestKeptWorkbook::cli(const QStringList& arguments) {
    return test::run_cli_json(_work, arguments, CLI_TIMEOUT_MS);
}

void TestKeptWorkbook::make_list() {
    for (const char* name : {"a", "b", "c"}) {
        const QString file = _folder + u'/' + QLatin1String(name) + ".jpg";
        QVERIFY(test::make_image(file));
        QVERIFY(set_tag(file, "XMP-dc:Title", QStringLiteral("Old %1").arg(name)));
        QVERIFY(set_tag(file, "XMP-dc:Description", QStringLiteral("Desc %1").arg(name)));
    }
    const CliResult exported = cli({"export", _folder, "-o", _workbook});
    QVERIFY2(exported.exit_code == 0, qPrintable(exported.text()));
}

void TestKeptWorkbook::edits_and_newer_file_values_are_told_apart_data() {
    QTest::addColumn<Resave>("how");
    QTest::newRow("as written") << Resave::none;
    QTest::newRow("saved again by LibreOffice") << Resave::libreoffice;
    QTest::newRow("saved again by openpyxl") << Resave::openpyxl;
}

// Another program changes a's title; the user edits b's title and a's description. Only the
// two edits are written, a's newer title stays, and nothing is planned afterwards.
void TestKeptWorkbook::edits_and_newer_file_values_are_told_apart() {
    QFETCH(Resave, how);
    make_list();
    QVERIFY(resave(_workbook, how, _work + "/resaved"));
    // LibreOffice knows no "very hidden" and keeps the sheets hidden.
    const QString hidden = how == Resave::libreoffice ? "hidden" : "veryHidden";
    QCOMPARE(sheet_states(_workbook), QStringLiteral("Metadata:visible _KSTN_Settings:%1 "
                                                     "_KSTN_Stamps:%1")
                                          .arg(hidden));

    const QString a = _folder + "/a.jpg";
    const QString b = _folder + "/b.jpg";
    QVERIFY(set_tag(a, "XMP-dc:Title", "Newer a"));
    QVERIFY(test::edit_cells_with_openpyxl(_workbook,
                                           {{b, QJsonObject{{"XMP-dc:Title", "Edit b"}}},
                                            {a, QJsonObject{{"XMP-dc:Description", "Edit a"}}}}));

    const CliResult review = cli({"review", _folder, "--workbook", _workbook});
    QVERIFY2(review.exit_code == 0, qPrintable(review.text()));
    QCOMPARE(review.plan().value(u"files").toInt(), 2);
    QCOMPARE(review.plan().value(u"changes").toInt(), 2);
    QCOMPARE(newer_values(review), QStringList{"a.jpg|XMP-dc:Title|Newer a|Old a"});
    QVERIFY(review.plan().value(u"stamps_recorded").toBool());
    // Columns the user did not touch are no edits, however much the files changed.
    QCOMPARE(review.plan().value(u"skipped_edit_tags").toArray(), QJsonArray());

    const CliResult apply = cli({"apply", _folder, "--workbook", _workbook, "--yes"});
    QVERIFY2(apply.exit_code == 0, qPrintable(apply.text()));
    QCOMPARE(apply.json().value(u"list_state").toString(), QStringLiteral("recorded"));
    QCOMPARE(tag_of(a, "XMP-dc:Title"), QStringLiteral("Newer a"));
    QCOMPARE(tag_of(a, "XMP-dc:Description"), QStringLiteral("Edit a"));
    QCOMPARE(tag_of(b, "XMP-dc:Title"), QStringLiteral("Edit b"));

    const CliResult again = cli({"review", _folder, "--workbook", _workbook});
    QVERIFY2(again.exit_code == 0, qPrintable(again.text()));
    QCOMPARE(again.plan().value(u"files").toInt(), 0);
    QCOMPARE(again.plan().value(u"skipped_edit_tags").toArray(), QJsonArray());
    QCOMPARE(newer_values(again), QStringList{"a.jpg|XMP-dc:Title|Newer a|Old a"});

    // Asked for, the list's value goes over the newer one, and then the two agree.
    const CliResult over =
        cli({"apply", _folder, "--workbook", _workbook, "--yes", "--overwrite-newer"});
    QVERIFY2(over.exit_code == 0, qPrintable(over.text()));
    QCOMPARE(over.plan().value(u"overwritten_newer").toInt(), 1);
    QCOMPARE(tag_of(a, "XMP-dc:Title"), QStringLiteral("Old a"));
    const CliResult last = cli({"review", _folder, "--workbook", _workbook});
    QCOMPARE(last.plan().value(u"files").toInt(), 0);
    QCOMPARE(newer_values(last), QStringList());
}

// Without the record every difference is planned, as it always was, and the review says it
// cannot tell; the first write starts the record.
void TestKeptWorkbook::list_of_an_older_version_reviews_as_before() {
    make_list();
    QVERIFY(remove_sheet(_workbook, "_KSTN_Stamps"));
    const QString a = _folder + "/a.jpg";
    QVERIFY(set_tag(a, "XMP-dc:Title", "Newer a"));

    const CliResult review = cli({"review", _folder, "--workbook", _workbook});
    QVERIFY2(review.exit_code == 0, qPrintable(review.text()));
    QVERIFY(!review.plan().value(u"stamps_recorded").toBool());
    QCOMPARE(review.plan().value(u"tags").toArray(), QJsonArray{"XMP-dc:Title"});
    QCOMPARE(newer_values(review), QStringList());
    QVERIFY2(review.out.contains(u"cannot be told apart"), qPrintable(review.text()));

    const CliResult apply = cli({"apply", _folder, "--workbook", _workbook, "--yes"});
    QVERIFY2(apply.exit_code == 0, qPrintable(apply.text()));
    QCOMPARE(tag_of(a, "XMP-dc:Title"), QStringLiteral("Old a"));
    QCOMPARE(apply.json().value(u"list_state").toString(), QStringLiteral("recorded"));

    QVERIFY(set_tag(a, "XMP-dc:Title", "Newest a"));
    const CliResult after = cli({"review", _folder, "--workbook", _workbook});
    QCOMPARE(after.plan().value(u"unstamped_rows").toInt(), 2);
    QCOMPARE(after.plan().value(u"files").toInt(), 0);
    QCOMPARE(newer_values(after), QStringList{"a.jpg|XMP-dc:Title|Newest a|Old a"});
}

QTEST_GUILESS_MAIN(TestKeptWorkbook)
#include "test_kept_workbook.moc"
