// kestrune-cli run as a process over pictures made here, with the real ExifTool, its workbooks
// read back with openpyxl.
#include "base/app_constants.h"
#include "extraction/exiftool_runtime.h"
#include "support/test_support.h"
#include "support/xlsx_oracles.h"
#include "translations/translations.h"
#include "workbook/excel_workbook.h"
#include "workflow/photographer_templates.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

using namespace kestrune;
using test::dumped_sheet;
using test::openpyxl_dump;

namespace {

// Starts kestrune-cli as a child process in a throwaway folder and judges it by its exit code, its
// output and the files it leaves. init makes the folder with two seeded photos for each test row,
// start_cli points the child's settings, temporary files and working directory into it, and finish
// collects the result. Workbooks are dumped through openpyxl, and cell, header_row and data_rows
// turn the dump into header-to-value rows. The exit codes expected are 0 for done, 1 for failed, 2
// for wrong usage, 3 for nothing to write and 130 for interrupted.
constexpr int CLI_TIMEOUT_MS = 180'000;
const QString PYTHON = QStringLiteral("/usr/bin/python3");

using test::CliResult;

// A file that cannot be opened gives the same empty array as an empty file, so take the bytes to
// compare with from a file known to exist.
QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed QVERIFY returns from this helper only: the test is marked as failed, but its caller
// runs on. The file is closed on leaving, so a CLI started afterwards sees the whole content.
void write_text(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QString column_letters(int column) {
    QString letters;
    // Spreadsheet letters have no zero, hence the minus one in both steps. Column 28 gives B (27 %
    // 26 = 1) and goes on with 27 / 26 = 1, which gives A: "AB". Column 26 gives Z and ends, as 25
    // / 26 is 0.
    for (; column > 0; column = (column - 1) / 26) {
        letters.prepend(QChar(u'A' + (column - 1) % 26));
    }
    return letters;
}

// The dump is keyed by address, so row 2, column 28 is "AB2". A sheet or cell that is not in the
// dump comes out as Undefined rather than as an error, and the loops below use that to find the
// end.
QJsonValue cell(const QJsonObject& sheet, int row, int column) {
    return sheet.value(u"cells")
        .toObject()
        .value(column_letters(column) + QString::number(row))
        .toObject()
        .value(u"value");
}

QStringList header_row(const QJsonObject& sheet) {
    QStringList headers;
    // Ends at the first header that is not text, so columns to the right of a gap are not seen.
    for (int column = 1; cell(sheet, 1, column).isString(); ++column) {
        headers << cell(sheet, 1, column).toString();
    }
    return headers;
}

// The data rows of a dumped sheet, each as header → value.
QList<QJsonObject> data_rows(const QJsonObject& sheet) {
    const QStringList headers = header_row(sheet);
    QList<QJsonObject> rows;
    // A row counts as long as its first column is in the dump; in the lists made here that column
    // is SourceFile.
    for (int row = 2; !cell(sheet, row, 1).isUndefined(); ++row) {
        QJsonObject values;
        for (int column = 1; column <= headers.size(); ++column) {
            // Inserting an Undefined value into a QJsonObject leaves the key out, so a cell
            // missing from the dump is a missing key in the row. Of two columns with the same
            // header the right one wins.
            values.insert(headers.at(column - 1), cell(sheet, row, column));
        }
        rows << values;
    }
    return rows;
}

// The row of one file; ExifTool lists a folder's files in no promised order.
QJsonObject row_of(const QList<QJsonObject>& rows, const QString& source_file) {
    for (const QJsonObject& row : rows) {
        if (row.value("SourceFile").toString() == source_file) {
            return row;
        }
    }
    // No match gives an empty row, whose values read as empty strings, so the caller's comparison
    // fails.
    return {};
}

// Cell A1 of the settings sheet holds a JSON text with the preferences under "prefs". Without that
// sheet the result is an empty object, in which toBool() reads false.
QJsonObject stored_prefs(const QJsonObject& dump) {
    const QJsonObject settings = dumped_sheet(dump, QString::fromLatin1(SETTINGS_SHEET));
    return QJsonDocument::fromJson(cell(settings, 1, 1).toString().toUtf8())
        .object()
        .value(u"prefs")
        .toObject();
}

// Expected messages come from the translation tables and not from literals, so rewording a text
// does not break a test.
QString text_in(const QString& language, const QString& key, const QVariantHash& values = {}) {
    set_language_override(language);
    const QString text = kestrune::tr(key, values);
    // The override holds for the whole process, so it is taken back before any other lookup.
    set_language_override({});
    return text;
}

// Runs a small openpyxl script with the workbook path as its argument.
bool run_openpyxl(const QString& script, const QString& path) {
    QProcess python;
    // With -c, Python puts "-c" into sys.argv[0], so the script finds the path in sys.argv[1].
    python.start(PYTHON, {QStringLiteral("-c"), script, path});
    return python.waitForFinished(60'000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
}

}  // namespace

// Qt Test runs the slots in the order declared. A slot ending in _data supplies the rows for the
// slot of the same name, and init and cleanup run around each row, so no test sees another's
// files.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void export_writes_a_new_list();
    void export_scopes_and_templates_data();
    void export_scopes_and_templates();
    void preferences_from_store_and_flags();
    void append_updates_in_place_or_as_copy();
    void stored_settings_win_over_flags();
    void workbook_without_settings_needs_prefs_answer_data();
    void workbook_without_settings_needs_prefs_answer();
    void csv_made_elsewhere();
    void failed_files_become_error_rows();
    void usage_errors_data();
    void usage_errors();
    void failures_show_the_window_messages_data();
    void failures_show_the_window_messages();
    void interrupt_leaves_no_trace();
    void workbook_changed_during_run_is_not_overwritten();
    void review_then_apply_writes_the_edits();

private:
    CliResult cli(const QStringList& arguments);
    // Separate from finish so that a test can act on the running process, as the interrupt test
    // does. The process must be handed to finish, which frees it.
    QProcess* start_cli(const QStringList& arguments);
    CliResult finish(QProcess* process);
    // Files left in the temporary folder the CLI was given.
    QStringList leftover_temp_files() const;
    // Writes to the child's own settings store, so it has to be called before the CLI starts.
    void set_app_pref(const QString& key, const QVariant& value);
    QString photos() const { return _dir->filePath("photos"); }
    QString path(const QString& name) const { return _dir->filePath(name); }
    QString photo(const QString& name) const { return QDir(photos()).filePath(name); }

    // Filled by init and emptied by cleanup. The _data slots run before init, so path() and
    // photo() cannot be used there and their rows use names relative to the working directory.
    std::optional<QTemporaryDir> _dir;
};

// When initTestCase fails, Qt Test skips the other slots, so a missing program gives one clear
// message instead of a failure in each test.
void TestCli::initTestCase() {
    QVERIFY2(is_available(bundled_exiftool_path()), "the bundled ExifTool link is missing");
    QVERIFY2(QFileInfo(QCoreApplication::applicationDirPath() + "/kestrune-cli").isExecutable(),
             "kestrune-cli was not built beside the tests");
}

void TestCli::init() {
    _dir.emplace();
    QVERIFY(_dir->isValid());
    QVERIFY(QDir(_dir->path()).mkpath("photos"));
    QVERIFY(QDir(_dir->path()).mkpath("tmp"));
    QVERIFY(QDir(_dir->path()).mkpath("config"));
    // The titles differ by file, "Title a.jpg" and "Title b.jpg", so a value in the wrong row
    // shows. The two keywords make a list that has to fit into one cell.
    for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}) {
        QVERIFY(test::make_image(photo(name)));
        // Without -overwrite_original the seeding would leave a.jpg_original and b.jpg_original,
        // and the apply test could not tell which photo the CLI wrote.
        QCOMPARE(test::run_exiftool({"-q", "-overwrite_original", "-XMP-dc:Title=Title " + name,
                                     "-IPTC:Keywords=alpha", "-IPTC:Keywords=beta", photo(name)}),
                 0);
    }
}

void TestCli::cleanup() {
    // The folder goes when _dir is reset, so keeping it for a failed test has to be settled before
    // that.
    if (QTest::currentTestFailed()) {
        _dir->setAutoRemove(false);
        qWarning("kept for inspection: %s", qPrintable(_dir->path()));
    }
    _dir.reset();
}

QProcess* TestCli::start_cli(const QStringList& arguments) {
    auto* process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Its own settings store, temporary folder and language, so nothing of the machine leaks in.
    environment.insert("XDG_CONFIG_HOME", path("config"));
    environment.insert("TMPDIR", path("tmp"));
    // C.UTF-8 keeps UTF-8 for paths and output but names no language; the tests that pass no
    // --lang expect the English texts.
    environment.insert("LC_ALL", "C.UTF-8");
    environment.insert("LANG", "C.UTF-8");
    process->setProcessEnvironment(environment);
    // Relative names in the arguments, such as "-o list" or "photos", resolve inside the test's
    // folder.
    process->setWorkingDirectory(_dir->path());
    process->start(QCoreApplication::applicationDirPath() + "/kestrune-cli", arguments);
    // With its input closed and no terminal, the CLI cannot sit waiting for an answer. The usage
    // row for apply without --yes relies on this.
    process->closeWriteChannel();
    return process;
}

CliResult TestCli::finish(QProcess* process) {
    CliResult result;
    // waitForFinished also returns false for a process already seen to have ended, so do not let
    // the event loop run past the child's end before calling finish. After a timeout the process
    // is killed and waited for once more, so that its output can still be read.
    if (!process->waitForFinished(CLI_TIMEOUT_MS)) {
        process->kill();
        process->waitForFinished();
    } else if (process->exitStatus() == QProcess::NormalExit) {
        // A process that timed out or died of a signal has no exit code of its own, and the result
        // keeps its default.
        result.exit_code = process->exitCode();
    }
    result.out = QString::fromUtf8(process->readAllStandardOutput());
    result.err = QString::fromUtf8(process->readAllStandardError());
    process->deleteLater();
    return result;
}

CliResult TestCli::cli(const QStringList& arguments) {
    return finish(start_cli(arguments));
}

QStringList TestCli::leftover_temp_files() const {
    // Hidden entries and folders count as well, since a temporary file may be a dot file or lie in
    // a folder of its own.
    return QDir(path("tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

void TestCli::set_app_pref(const QString& key, const QVariant& value) {
    // The path is where Qt looks for the settings below XDG_CONFIG_HOME, which start_cli sets to
    // this config folder. The store is written out when it goes out of scope, before the CLI can
    // read it.
    QSettings store(path("config/org.kestrune/Kestrune.conf"), QSettings::IniFormat);
    store.setValue(key, value);
}

void TestCli::export_writes_a_new_list() {
    const CliResult run = cli({"export", photos(), "-o", "list", "--json"});
    QCOMPARE(run.exit_code, 0);
    const QJsonObject result = run.json();
    QCOMPARE(result.value(u"status").toString(), QStringLiteral("saved"));
    // "-o list" gets its ending added and is reported as a full path.
    QCOMPARE(result.value(u"path").toString(), path("list.xlsx"));
    QCOMPARE(result.value(u"rows_written").toInt(), 2);
    QCOMPARE(result.value(u"wrote_file").toBool(), true);
    // Neither a template nor a stored workbook setting is involved, so the application's own
    // settings decide.
    QCOMPARE(result.value(u"prefs_source").toString(), QStringLiteral("app"));
    QVERIFY(result.value(u"columns_added").toArray().contains(QStringLiteral("XMP-dc:Title")));

    const QJsonObject dump = openpyxl_dump(path("list.xlsx"));
    QVERIFY2(!dump.contains("error"), qPrintable(dump.value("error").toString()));
    const QJsonObject sheet = dumped_sheet(dump, "Metadata");
    QCOMPARE(header_row(sheet).first(), QStringLiteral("SourceFile"));
    const QList<QJsonObject> rows = data_rows(sheet);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(row_of(rows, photo("a.jpg")).value("XMP-dc:Title").toString(),
             QStringLiteral("Title a.jpg"));
    // The two keywords share one cell, joined by a comma and a space.
    QCOMPARE(row_of(rows, photo("b.jpg")).value("IPTC:Keywords").toString(),
             QStringLiteral("alpha, beta"));
    // Excel does not offer a veryHidden sheet in its Unhide dialog, so users do not come across
    // the settings by accident.
    QCOMPARE(dumped_sheet(dump, SETTINGS_SHEET).value(u"state").toString(),
             QStringLiteral("veryHidden"));
    QCOMPARE(stored_prefs(dump).value(u"show_group_names").toBool(), true);
    QVERIFY(leftover_temp_files().isEmpty());

    // Without --json the result is a line for people, and nothing is JSON.
    const CliResult plain = cli({"export", photos(), "-o", "again.xlsx"});
    QCOMPARE(plain.exit_code, 0);
    QVERIFY2(
        plain.out.contains(text_in("en", "dialog_export_saved_title") + ": " + path("again.xlsx")),
        qPrintable(plain.out));
    QVERIFY(plain.json().isEmpty());
    // --quiet leaves standard output empty, down to the line that names the saved file.
    QCOMPARE(cli({"export", photos(), "-o", "quiet.xlsx", "--quiet"}).out, QString());

    // Two ExifTool processes, one file each, make the same list.
    const CliResult split = cli({"export", photos(), "-o", "split.xlsx", "--jobs", "2", "--json"});
    QCOMPARE(split.exit_code, 0);
    QCOMPARE(split.json().value(u"rows_written").toInt(), 2);
    QList<QJsonObject> split_rows =
        data_rows(dumped_sheet(openpyxl_dump(path("split.xlsx")), "Metadata"));
    // A copy, because the access dates are removed from both lists before they are compared.
    QList<QJsonObject> single_rows = rows;
    // Reading a file moves its access date; everything else must be equal.
    for (QList<QJsonObject>* list : {&split_rows, &single_rows}) {
        for (QJsonObject& row : *list)
            row.remove("System:FileAccessDate");
    }
    // The lists are compared in order, so joining the output of two processes must also keep the
    // row order of a single one.
    QCOMPARE(split_rows, single_rows);
}

void TestCli::export_scopes_and_templates_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("headers");
    QTest::newRow("photo_basic takes the 21 standard fields")
        << QStringList{"--scope", "photo_basic"} << PHOTO_BASIC_HEADERS;
    QTest::newRow("photo_extended takes the 40 extended fields")
        << QStringList{"--scope", "photo_extended"} << PHOTO_EXTENDED_HEADERS;
    QTest::newRow("a template of one's own keeps its columns, notes included")
        << QStringList{"--template", "mine.xlsx"}
        << QStringList{"SourceFile", "XMP-dc:Title", "My note"};
}

void TestCli::export_scopes_and_templates() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, headers);
    // Made for each row although only the last one passes it, so the comparison of its bytes at
    // the end holds for the scopes too.
    export_header_workbook(path("mine.xlsx"), {"SourceFile", "XMP-dc:Title", "My note"},
                           ExtractionPreferences{}, VERSION_NUMBER);
    const QByteArray template_bytes = file_bytes(path("mine.xlsx"));

    const CliResult run =
        cli(QStringList{"export", photos(), "-o", "out.xlsx", "--json"} + options);
    QCOMPARE(run.exit_code, 0);
    // A built-in scope reports the same source as a template file, even though no --template was
    // given.
    QCOMPARE(run.json().value(u"prefs_source").toString(), QStringLiteral("template"));
    // The extraction's other fields are left out, and said to be.
    QVERIFY(
        run.json().value(u"ignored_columns").toArray().contains(QStringLiteral("System:FileSize")));

    const QJsonObject sheet = dumped_sheet(openpyxl_dump(path("out.xlsx")), "Metadata");
    // The whole header row is compared: no column may be added, dropped or moved, and "My note"
    // stays although no tag has that name.
    QCOMPARE(header_row(sheet), headers);
    const QList<QJsonObject> rows = data_rows(sheet);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(row_of(rows, photo("b.jpg")).value("XMP-dc:Title").toString(),
             QStringLiteral("Title b.jpg"));
    // The template is only read; the result goes to out.xlsx.
    QCOMPARE(file_bytes(path("mine.xlsx")), template_bytes);
    QVERIFY(leftover_temp_files().isEmpty());
}

void TestCli::preferences_from_store_and_flags() {
    // The window's settings decide when no flag is given...
    set_app_pref("show_group_names", false);
    set_app_pref("date_format", "European");
    QCOMPARE(cli({"export", photos(), "-o", "store.xlsx"}).exit_code, 0);
    QJsonObject dump = openpyxl_dump(path("store.xlsx"));
    // With group names off the header is the bare "Title" instead of "XMP-dc:Title".
    QVERIFY(header_row(dumped_sheet(dump, "Metadata")).contains("Title"));
    // The list stores the preferences it was made with, which later runs of append go by.
    QCOMPARE(stored_prefs(dump).value(u"show_group_names").toBool(), false);
    QCOMPARE(stored_prefs(dump).value(u"date_format").toString(), QStringLiteral("European"));

    // ...and each flag is put over them for this run only.
    QCOMPARE(cli({"export", photos(), "-o", "flags.xlsx", "--group-names", "on", "--date-format",
                  "us", "--numeric=off", "--duplicates", "on"})
                 .exit_code,
             0);
    dump = openpyxl_dump(path("flags.xlsx"));
    QVERIFY(header_row(dumped_sheet(dump, "Metadata")).contains("XMP-dc:Title"));
    const QJsonObject prefs = stored_prefs(dump);
    QCOMPARE(prefs.value(u"show_group_names").toBool(), true);
    // Typed as "us" but stored as "US": the flag's value is matched without regard to case and
    // saved in the one spelling.
    QCOMPARE(prefs.value(u"date_format").toString(), QStringLiteral("US"));
    // Given as --numeric=off, while the other flags put the value in an argument of its own; both
    // forms have to work.
    QCOMPARE(prefs.value(u"show_numeric_values").toBool(), false);
    QCOMPARE(prefs.value(u"show_duplicate_tags").toBool(), true);
    // Opened afresh after the run, to see what is on disk: the --date-format flag must not have
    // replaced the stored choice.
    QSettings store(path("config/org.kestrune/Kestrune.conf"), QSettings::IniFormat);
    QCOMPARE(store.value("date_format").toString(), QStringLiteral("European"));
}

void TestCli::append_updates_in_place_or_as_copy() {
    QCOMPARE(cli({"export", photos(), "-o", "book.xlsx"}).exit_code, 0);
    QVERIFY(test::make_image(photo("c.jpg")));

    const CliResult update = cli({"append", photos(), "--workbook", "book.xlsx", "--json"});
    QCOMPARE(update.exit_code, 0);
    QCOMPARE(update.json().value(u"rows_written").toInt(), 1);
    // a.jpg and b.jpg are listed already, so only the new c.jpg makes a row.
    QCOMPARE(update.json().value(u"duplicates_skipped").toInt(), 2);
    QCOMPARE(update.json().value(u"path").toString(), path("book.xlsx"));
    QList<QJsonObject> rows = data_rows(dumped_sheet(openpyxl_dump(path("book.xlsx")), "Metadata"));
    QCOMPARE(rows.size(), 3);
    // Index 2 is the third row: new files go below the existing ones.
    QCOMPARE(rows.at(2).value("SourceFile").toString(), photo("c.jpg"));

    // Every file listed: "Update file" writes nothing at all and says so.
    const QByteArray before = file_bytes(path("book.xlsx"));
    const QDateTime modified = QFileInfo(path("book.xlsx")).lastModified();
    // Lets the clock move on, so that a rewrite with the same bytes would still show in the
    // modification time.
    QTest::qWait(20);
    const CliResult again = cli({"append", photos(), "--workbook", "book.xlsx"});
    // Exit code 3 lets a script tell "nothing new" from both a saved file and a failure.
    QCOMPARE(again.exit_code, 3);
    QVERIFY2(again.out.contains(text_in("en", "info_no_new_rows")), qPrintable(again.out));
    QCOMPARE(file_bytes(path("book.xlsx")), before);
    QCOMPARE(QFileInfo(path("book.xlsx")).lastModified(), modified);

    // "Export copy…" always writes: with nothing new, a byte-identical copy.
    const CliResult copy =
        cli({"append", photos(), "--workbook", "book.xlsx", "-o", "copy", "--json"});
    QCOMPARE(copy.exit_code, 0);
    // The same append that wrote nothing in place counts as a written file here, since the caller
    // asked for a new one.
    QCOMPARE(copy.json().value(u"wrote_file").toBool(), true);
    QCOMPARE(file_bytes(path("copy.xlsx")), before);
    QVERIFY(leftover_temp_files().isEmpty());
}

void TestCli::stored_settings_win_over_flags() {
    // Makes a list whose stored settings say no group names, against which the flag below is
    // tried.
    QCOMPARE(cli({"export", photos(), "-o", "plain.xlsx", "--group-names", "off"}).exit_code, 0);
    QVERIFY(test::make_image(photo("c.jpg")));
    QCOMPARE(
        test::run_exiftool({"-q", "-overwrite_original", "-XMP-dc:Title=Third", photo("c.jpg")}),
        0);

    const CliResult run =
        cli({"append", photos(), "--workbook", "plain.xlsx", "--group-names", "on", "--json"});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.json().value(u"prefs_source").toString(), QStringLiteral("template"));
    // The flag has no effect on a list with settings of its own, and the CLI names it on the error
    // output instead of dropping it silently.
    QVERIFY2(run.err.contains("--group-names"), qPrintable(run.err));
    for (const QJsonValue& column : run.json().value(u"columns_added").toArray()) {
        // A colon would mean a group name had got into a list kept without them, as in
        // "XMP-dc:Title" beside "Title".
        QVERIFY2(!column.toString().contains(u':'), qPrintable(column.toString()));
    }
    const QList<QJsonObject> rows =
        data_rows(dumped_sheet(openpyxl_dump(path("plain.xlsx")), "Metadata"));
    // The title of c.jpg, the only new file, has to land in the existing Title column.
    QCOMPARE(rows.last().value("Title").toString(), QStringLiteral("Third"));
}

void TestCli::workbook_without_settings_needs_prefs_answer_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("title_column");  // where the new file's title lands
    // Exit code 2 ranks the missing answer with wrong usage, since the same command succeeds once
    // --prefs is added.
    QTest::newRow("no answer: stops and says how to give one") << "" << 2 << "";
    QTest::newRow("guess from the headers: no group names") << "guess" << 0 << "Title";
    QTest::newRow("the application's settings: group names") << "app" << 0 << "XMP-dc:Title";
}

void TestCli::workbook_without_settings_needs_prefs_answer() {
    QFETCH(QString, answer);
    QFETCH(int, exit_code);
    QFETCH(QString, title_column);
    // A list made by hand: headers without groups, while the application shows them.
    QVERIFY(run_openpyxl("import sys, openpyxl\n"
                         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Liste'\n"
                         "ws.append(['SourceFile', 'Title', 'Notiz'])\n"
                         "ws.append(['/elsewhere/x.jpg', 'Old', 'keep'])\n"
                         "wb.save(sys.argv[1])\n",
                         path("hand.xlsx")));
    const QByteArray before = file_bytes(path("hand.xlsx"));
    QStringList arguments{"append", photos(), "--workbook", "hand.xlsx"};
    // An empty answer stands for leaving --prefs out altogether, not for passing an empty value.
    if (!answer.isEmpty()) {
        arguments << "--prefs" << answer;
    }
    const CliResult run = cli(arguments);
    QCOMPARE(run.exit_code, exit_code);
    if (answer.isEmpty()) {
        const QString guess = text_in("en", "prefs_guess_groups_off");
        // The message has to show the guess as well as both ways to answer, so that the user can
        // choose without looking anything up.
        QVERIFY2(run.err.contains(guess) && run.err.contains("--prefs app") &&
                     run.err.contains("--prefs guess"),
                 qPrintable(run.err));
        QCOMPARE(file_bytes(path("hand.xlsx")), before);
        QVERIFY(leftover_temp_files().isEmpty());
        // The run stopped before writing, so there are no new rows to look at.
        return;
    }
    const QJsonObject dump = openpyxl_dump(path("hand.xlsx"));
    // The sheet keeps the user's own name; "Metadata" is used only for lists the CLI creates here.
    const QList<QJsonObject> rows = data_rows(dumped_sheet(dump, "Liste"));
    // The row typed by hand plus the two photos.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.first().value("Notiz").toString(), QStringLiteral("keep"));
    QCOMPARE(row_of(rows, photo("a.jpg")).value(title_column).toString(),
             QStringLiteral("Title a.jpg"));
    // The answer is stored in the workbook: group names on for "app", off for "guess", because the
    // headers have no groups.
    QCOMPARE(stored_prefs(dump).value(u"show_group_names").toBool(), answer == u"app");
}

void TestCli::csv_made_elsewhere() {
    write_text(path("list.csv"), "SourceFile,XMP-dc:Title,EXIF:DateTimeOriginal,XMP:Rating\n"
                                 "/archive/one.jpg,\"First, with comma\",2024:03:05 07:08:09,3\n"
                                 "/archive/two.jpg,Second,,5\n");
    const CliResult run = cli({"export", "--from-csv", "list.csv", "-o", "csv.xlsx", "--json"});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.json().value(u"rows_written").toInt(), 2);
    QJsonObject sheet = dumped_sheet(openpyxl_dump(path("csv.xlsx")), "Metadata");
    QList<QJsonObject> rows = data_rows(sheet);
    // The comma stands inside quotes, so it belongs to the value and does not start a new column.
    QCOMPARE(rows.at(0).value("XMP-dc:Title").toString(), QStringLiteral("First, with comma"));
    QCOMPARE(rows.at(0).value("EXIF:DateTimeOriginal").toString(),
             QStringLiteral("2024-03-05 07:08:09"));
    // toInt() gives 0 for a text value, so this holds only if the rating was stored as a number.
    QCOMPARE(rows.at(1).value("XMP:Rating").toInt(), 5);

    // The same CSV into the same list: every file already listed.
    QCOMPARE(cli({"append", "--from-csv", "list.csv", "--workbook", "csv.xlsx"}).exit_code, 3);
    // One file that is already listed and one new one, with a column the list does not have yet.
    write_text(path("more.csv"), "SourceFile,XMP-dc:Title,XMP-dc:Creator\n"
                                 "/archive/two.jpg,Second,\n"
                                 "/archive/three.jpg,Third,Ann\n");
    const CliResult append =
        cli({"append", "--from-csv", "more.csv", "--workbook", "csv.xlsx", "--json"});
    QCOMPARE(append.exit_code, 0);
    // SourceFile and XMP-dc:Title are found in the list, so only the creator is new.
    QCOMPARE(append.json().value(u"columns_added").toArray(), QJsonArray{"XMP-dc:Creator"});
    rows = data_rows(dumped_sheet(openpyxl_dump(path("csv.xlsx")), "Metadata"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(2).value("XMP-dc:Creator").toString(), QStringLiteral("Ann"));

    // The quote opened before /archive/cut.jpg is not closed, as in a file that was cut off.
    write_text(path("broken.csv"), "SourceFile,Title\n\"/archive/cut.jpg,never closed\n");
    const CliResult broken = cli({"export", "--from-csv", "broken.csv", "-o", "broken.xlsx"});
    QCOMPARE(broken.exit_code, 1);
    // The whole CSV is refused; no list with part of the data is left behind.
    QVERIFY(!QFile::exists(path("broken.xlsx")));
    QVERIFY(leftover_temp_files().isEmpty());
}

void TestCli::failed_files_become_error_rows() {
    // A wrapper that names one missing file after the folders makes ExifTool report it failed.
    const QString missing = photo("gone.jpg");
    // The wrapper passes on the CLI's arguments through "$@" and adds the missing path at the end.
    // exec puts ExifTool in the shell's place, so its exit code reaches the CLI unchanged.
    const QString wrapper = test::write_script(
        _dir->path(), "exiftool-plus",
        QStringLiteral("exec '%1' \"$@\" '%2'\n").arg(bundled_exiftool_path(), missing));
    const CliResult run =
        cli({"export", photos(), "-o", "errors.xlsx", "--exiftool", wrapper, "--json"});
    // A file that cannot be read does not fail the export: it is reported by name and gets a row
    // of its own.
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.json().value(u"failed_files").toArray(), QJsonArray{missing});
    QVERIFY2(run.err.contains(missing), qPrintable(run.err));
    const QList<QJsonObject> rows =
        data_rows(dumped_sheet(openpyxl_dump(path("errors.xlsx")), "Metadata"));
    // Two photos and one error row, which comes last.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.last().value("SourceFile").toString(), missing);
    QCOMPARE(rows.last().value("Error").toString(), text_in("en", "error_exiftool_process"));
    // A cell without content is a missing key, so this also holds when the Error column exists for
    // the other row.
    QVERIFY(!row_of(rows, photo("a.jpg")).value("Error").isString());
}

// Each message is a fragment looked for in the error output. Names are relative to the test's
// folder, where photos exists and the workbooks named here do not, so these mistakes must be found
// before a workbook is opened.
void TestCli::usage_errors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"exprt"} << "unknown command \"exprt\"";
    QTest::newRow("unknown option")
        << QStringList{"export", "photos", "-o", "x.xlsx", "--fast"} << "unknown option \"--fast\"";
    QTest::newRow("export without -o") << QStringList{"export", "photos"} << "export needs -o";
    QTest::newRow("append without workbook")
        << QStringList{"append", "photos"} << "append needs --workbook";
    QTest::newRow("no folder") << QStringList{"export", "-o", "x.xlsx"} << "no source folder";
    QTest::newRow("folders and a CSV")
        << QStringList{"export", "photos", "--from-csv", "x.csv", "-o", "x.xlsx"}
        << "--from-csv replaces the folders";
    QTest::newRow("scope unknown")
        << QStringList{"export", "photos", "-o", "x.xlsx", "--scope", "custom"}
        << "--scope takes all, photo_basic or photo_extended";
    QTest::newRow("scope and template")
        << QStringList{"export",  "photos",      "-o",         "x.xlsx",
                       "--scope", "photo_basic", "--template", "t.xlsx"}
        << "--template and --scope photo_basic cannot be combined";
    QTest::newRow("flag value") << QStringList{"export", "photos",    "-o",
                                               "x.xlsx", "--numeric", "yes"}
                                << "--numeric takes on or off";
    QTest::newRow("date format") << QStringList{"export", "photos",        "-o",
                                                "x.xlsx", "--date-format", "German"}
                                 << "--date-format takes ISO, European or US";
    // The range is 1 to 8; this row and the next try the first number outside it on either side, 0
    // and 9.
    QTest::newRow("no processes") << QStringList{"export", "photos", "-o", "x.xlsx", "--jobs", "0"}
                                  << "--jobs takes a number from 1 to 8, not \"0\"";
    QTest::newRow("more processes than are useful")
        << QStringList{"export", "photos", "-o", "x.xlsx", "-j", "9"} << "--jobs takes a number";
    QTest::newRow("processes not a number")
        << QStringList{"review", "photos", "--workbook", "b.xlsx", "--jobs", "all"}
        << "--jobs takes a number";
    QTest::newRow("option of another command")
        << QStringList{"export", "photos", "-o", "x.xlsx", "--yes"}
        << "--yes is not an option of export";
    QTest::newRow("missing value")
        << QStringList{"append", "photos", "--workbook"} << "--workbook needs a value";
    QTest::newRow("given twice") << QStringList{"export", "photos", "-o", "a.xlsx", "-o", "b.xlsx"}
                                 << "-o is given twice";
    QTest::newRow("prefs answer") << QStringList{"review", "photos",  "--workbook",
                                                 "b.xlsx", "--prefs", "maybe"}
                                  << "--prefs takes app or guess";
    QTest::newRow("no such folder")
        << QStringList{"export", "nowhere", "-o", "x.xlsx"} << "no such folder: nowhere";
    QTest::newRow("a file is no folder") << QStringList{"export", "photos/a.jpg", "-o", "x.xlsx"}
                                         << text_in("en", "error_only_folders_info");
    QTest::newRow("no such language")
        << QStringList{"export", "photos", "-o", "x.xlsx", "--lang", "xx"} << "no language \"xx\"";
    QTest::newRow("apply without terminal or --yes")
        << QStringList{"apply", "photos", "--workbook", "b.xlsx"} << "pass --yes";
}

void TestCli::usage_errors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const CliResult run = cli(arguments);
    QCOMPARE(run.exit_code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.contains("kestrune-cli help"), qPrintable(run.err));
    // The message goes to the error output only, so a script reading the result gets nothing to
    // misread.
    QCOMPARE(run.out, QString());
    QVERIFY(!QFile::exists(path("x.xlsx")));

    // Without a command there is no place for --json to go.
    if (arguments.isEmpty()) {
        return;
    }
    // Goes right behind the command. At the end it would follow --workbook in the "missing value"
    // row and could be taken for its value.
    arguments.insert(1, "--json");
    const CliResult json = cli(arguments);
    QCOMPARE(json.exit_code, 2);
    QCOMPARE(json.json().value(u"status").toString(), QStringLiteral("usage_error"));
    QVERIFY(json.json().value(u"error").toString().contains(message));
}

void TestCli::failures_show_the_window_messages_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("German, chosen with --lang") << "de";
}

// The CLI must use the same texts as the window, in the language asked for, so the expected ones
// are looked up by key in that language.
void TestCli::failures_show_the_window_messages() {
    QFETCH(QString, language);
    const QStringList lang{"--lang", language, "--json"};

    const CliResult no_exiftool =
        cli(QStringList{"export", photos(), "-o", "x.xlsx", "--exiftool", "/no/exiftool"} + lang);
    QCOMPARE(no_exiftool.exit_code, 1);
    const QString expected =
        text_in(language, "error_exiftool_not_found", {{"path", "/no/exiftool"}});
    QVERIFY2(no_exiftool.err.contains(expected), qPrintable(no_exiftool.err));
    QCOMPARE(no_exiftool.json().value(u"status").toString(), QStringLiteral("failed"));
    // The JSON error is the message alone, while the error output may have more around it.
    QCOMPARE(no_exiftool.json().value(u"error").toString(), expected);

    // A user's own sheet under the reserved name: the save refuses and the file stays.
    QVERIFY(run_openpyxl("import sys, openpyxl\n"
                         "wb = openpyxl.Workbook(); wb.active.append(['SourceFile', 'Title'])\n"
                         "wb.create_sheet('_KSTN_Settings')['A1'] = 'my own notes'\n"
                         "wb.save(sys.argv[1])\n",
                         path("conflict.xlsx")));
    const QByteArray before = file_bytes(path("conflict.xlsx"));
    // --prefs app is needed to get this far: the sheet holds no settings, and without an answer
    // the run could stop with that question instead of the conflict.
    const CliResult conflict = cli(
        QStringList{"append", photos(), "--workbook", "conflict.xlsx", "--prefs", "app"} + lang);
    QCOMPARE(conflict.exit_code, 1);
    QVERIFY2(conflict.err.contains(text_in(language, "error_settings_sheet_conflict")),
             qPrintable(conflict.err));
    QCOMPARE(file_bytes(path("conflict.xlsx")), before);

    const CliResult unreadable =
        cli(QStringList{"append", photos(), "--workbook", "missing.xlsx"} + lang);
    QCOMPARE(unreadable.exit_code, 1);
    // The detail filled in for the error is not known here, so "@" marks its place and only the
    // text before it is compared.
    const QString read_error = text_in(language, "error_read_excel", {{"error", "@"}});
    QVERIFY2(unreadable.err.contains(read_error.left(read_error.indexOf(u'@'))),
             qPrintable(unreadable.err));
    QVERIFY(leftover_temp_files().isEmpty());

    // A FIFO given as the workbook would hold the terminal for good: refused at once.
    const QString fifo = path("pipe_" + language + ".xlsx");
    // Opening a FIFO to read blocks until someone writes to it, and nobody does here. A CLI that
    // tried would be killed at the timeout and fail the check of its exit code.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const char* command : {"append", "review"}) {
        const CliResult piped = cli(QStringList{command, photos(), "--workbook", fifo} + lang);
        QCOMPARE(piped.exit_code, 1);
        QVERIFY2(piped.err.contains(read_error.left(read_error.indexOf(u'@'))),
                 qPrintable(piped.err));
    }
}

void TestCli::interrupt_leaves_no_trace() {
    QCOMPARE(cli({"export", photos(), "-o", "book.xlsx"}).exit_code, 0);
    QVERIFY(test::make_image(photo("c.jpg")));
    const QByteArray before = file_bytes(path("book.xlsx"));
    // ExifTool behind a wrapper that says it started, then takes its time: the interrupt
    // lands while the run holds its copy of the workbook and ExifTool's group is alive.
    const QString marker = path("started");
    const QString wrapper =
        test::write_script(_dir->path(), "slow-exiftool",
                           QStringLiteral("echo $$ > '%1'\nsleep 60\nexec '%2' \"$@\"\n")
                               .arg(marker, bundled_exiftool_path()));

    QProcess* process =
        start_cli({"append", photos(), "--workbook", "book.xlsx", "--exiftool", wrapper, "--json"});
    // The shell creates the marker before it writes to it, so existence is not enough. A process
    // id has at least one digit and is followed by a newline, which makes more than one byte.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(marker) && file_bytes(marker).size() > 1; },
                            60'000));
    QVERIFY(!leftover_temp_files().isEmpty());  // the run's copy of the workbook
    ::kill(static_cast<pid_t>(process->processId()), SIGINT);
    // The signal went to the CLI alone, unlike Ctrl+C in a terminal, which reaches the whole
    // foreground group. Ending ExifTool is therefore up to the CLI.
    const CliResult run = finish(process);

    // The shell convention for a process ended by a signal: 128 plus 2, the number of SIGINT.
    QCOMPARE(run.exit_code, 130);
    QCOMPARE(run.json().value(u"status").toString(), QStringLiteral("cancelled"));
    QVERIFY2(run.err.contains(text_in("en", "processing_cancelling")), qPrintable(run.err));
    QCOMPARE(leftover_temp_files(), QStringList());
    QCOMPARE(file_bytes(path("book.xlsx")), before);
    // The whole process group went: the wrapper's shell is gone.
    const auto wrapper_pid = static_cast<pid_t>(file_bytes(marker).trimmed().toInt());
    // Signal 0 sends nothing and only asks whether the process exists. A process that has ended
    // still counts until its parent collects it, hence the wait.
    QVERIFY(QTest::qWaitFor([&] { return ::kill(wrapper_pid, 0) != 0; }, 10'000));
}

void TestCli::workbook_changed_during_run_is_not_overwritten() {
    QCOMPARE(cli({"export", photos(), "-o", "book.xlsx"}).exit_code, 0);
    QVERIFY(test::make_image(photo("c.jpg")));
    const QByteArray before = file_bytes(path("book.xlsx"));
    // While ExifTool reads, someone saves the workbook in a spreadsheet program (here only its
    // time changes, so that its bytes show whether the install happened).
    const QString wrapper =
        test::write_script(_dir->path(), "exiftool-while-saving",
                           QStringLiteral("touch -d @1000000000 '%1'\nexec '%2' \"$@\"\n")
                               .arg(path("book.xlsx"), bundled_exiftool_path()));
    const CliResult run =
        cli({"append", photos(), "--workbook", "book.xlsx", "--exiftool", wrapper, "--json"});
    QCOMPARE(run.exit_code, 1);
    const QString message = text_in("en", "error_workbook_changed_on_disk");
    // Rules out a lookup that merely hands back the key, with which the next checks would compare
    // no real message.
    QVERIFY(message != "error_workbook_changed_on_disk");
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.json().value(u"error").toString(), message);
    // touch leaves the content alone, so equal bytes mean that the appended version was not
    // installed.
    QCOMPARE(file_bytes(path("book.xlsx")), before);
    QVERIFY(leftover_temp_files().isEmpty());

    // A copy to another path does not replace that workbook, so it goes through.
    const CliResult copy = cli({"append", photos(), "--workbook", "book.xlsx", "-o", "copy.xlsx",
                                "--exiftool", wrapper, "--json"});
    QCOMPARE(copy.exit_code, 0);
    // c.jpg is still new to the list, because the refused run added nothing.
    QCOMPARE(copy.json().value(u"rows_written").toInt(), 1);
}

void TestCli::review_then_apply_writes_the_edits() {
    QCOMPARE(cli({"export", photos(), "-o", "book.xlsx"}).exit_code, 0);
    // The user edits one title and adds keywords in the spreadsheet program.
    QVERIFY(
        run_openpyxl("import sys, openpyxl\n"
                     "wb = openpyxl.load_workbook(sys.argv[1]); ws = wb['Metadata']\n"
                     "head = [c.value for c in ws[1]]\n"
                     "row = 2 if ws.cell(2, 1).value.endswith('a.jpg') else 3\n"
                     "ws.cell(row, head.index('XMP-dc:Title') + 1).value = 'Harbour at dawn'\n"
                     "ws.cell(row, head.index('IPTC:Keywords') + 1).value = 'beta; alpha|gamma'\n"
                     "wb.save(sys.argv[1])\n",
                     path("book.xlsx")));
    // Taken after the edits, to show that the review does not write to the workbook.
    const QByteArray edited = file_bytes(path("book.xlsx"));

    const CliResult review = cli({"review", photos(), "--workbook", "book.xlsx", "--json"});
    QCOMPARE(review.exit_code, 0);
    const QJsonObject plan = review.json().value(u"plan").toObject();
    QCOMPARE(plan.value(u"files").toInt(), 1);
    // The title and the keywords of a.jpg; b.jpg is the one unchanged file.
    QCOMPARE(plan.value(u"changes").toInt(), 2);
    QCOMPARE(plan.value(u"unchanged").toInt(), 1);
    QCOMPARE(
        review.json().value(u"summary").toArray().first().toString(),
        text_in("en", "dialog_apply_preview_text", {{"files", 1}, {"tags", 2}, {"changes", 2}}));
    const CliResult printed = cli({"review", photos(), "--workbook", "book.xlsx"});
    QVERIFY2(printed.out.contains(text_in("en", "dialog_apply_preview_fields",
                                          {{"fields", "IPTC:Keywords, XMP-dc:Title"}})),
             qPrintable(printed.out));
    QCOMPARE(file_bytes(path("book.xlsx")), edited);
    QString title;
    // -s3 prints the bare value without a tag name, and trimmed() takes off the newline.
    test::run_exiftool({"-s3", "-XMP-dc:Title", photo("a.jpg")}, &title);
    // A review must leave the photo alone, so the seeded title is still there.
    QCOMPARE(title.trimmed(), QStringLiteral("Title a.jpg"));

    const CliResult apply = cli({"apply", photos(), "--workbook", "book.xlsx", "--yes", "--json"});
    QCOMPARE(apply.exit_code, 0);
    QCOMPARE(apply.json().value(u"written").toInt(), 1);
    QCOMPARE(apply.json().value(u"failed").toInt(), 0);
    // The CLI read the values back after writing; the test does not rely on that and asks ExifTool
    // itself below.
    QCOMPARE(apply.json().value(u"verified").toBool(), true);
    test::run_exiftool({"-s3", "-XMP-dc:Title", photo("a.jpg")}, &title);
    QCOMPARE(title.trimmed(), QStringLiteral("Harbour at dawn"));
    QString keywords;
    // The cell "beta; alpha|gamma" mixes two separators, and both must split it into three items.
    // With -sep the borders between the stored items show in the output.
    test::run_exiftool({"-s3", "-sep", "|", "-IPTC:Keywords", photo("a.jpg")}, &keywords);
    // Written in the order the user typed them.
    QCOMPARE(keywords.trimmed(), QStringLiteral("beta|alpha|gamma"));
    QVERIFY(QFile::exists(photo("a.jpg_original")));
    // Only a file that was written gets a backup, so b.jpg was not touched.
    QVERIFY(!QFile::exists(photo("b.jpg_original")));

    // Written and read back: nothing left to do, for either command.
    const CliResult after = cli({"apply", photos(), "--workbook", "book.xlsx", "--yes"});
    // With nothing to write apply ends with 3, whereas the review below ends with 0, as looking is
    // all it was asked to do.
    QCOMPARE(after.exit_code, 3);
    QVERIFY2(after.out.contains(text_in("en", "dialog_apply_nothing")), qPrintable(after.out));
    const CliResult reviewed = cli({"review", photos(), "--workbook", "book.xlsx", "--json"});
    QCOMPARE(reviewed.exit_code, 0);
    QVERIFY2(reviewed.out.contains("nothing_to_do"), qPrintable(reviewed.out));
    QVERIFY(leftover_temp_files().isEmpty());
}

// Creates the QCoreApplication that applicationDirPath() needs to find kestrune-cli beside the
// test.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
