// The window's write-back end to end: photos made here, a workbook exported from them and edited
// with openpyxl, the real ExifTool reviewing and writing, and the files read back by ExifTool.
#include "dialogs/apply_report_dialog.h"
#include "extraction/exiftool_command.h"
#include "extraction/exiftool_runtime.h"
#include "window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/stat.h>
#endif

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Generous: ExifTool runs several times per test on a shared machine; a hang still ends.
constexpr int RUN_TIMEOUT_MS = 60'000;

// Appends the extra headers to row 1 as new columns, then sets cells of the first sheet by the
// file name of SourceFile and by header (the last column of that name), as a user would in a
// spreadsheet program.
const QString EDIT_SCRIPT = QStringLiteral(R"(
import json, os, sys
import openpyxl
path, edits, extra = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
book = openpyxl.load_workbook(path)
sheet = book.worksheets[0]
headers = [c.value for c in sheet[1]]
source = headers.index('SourceFile') + 1
rows = {os.path.basename(sheet.cell(r, source).value): r for r in range(2, sheet.max_row + 1)}
for header in extra:
    headers.append(header)
    sheet.cell(1, len(headers)).value = header
for name, cells in edits.items():
    for header, value in cells.items():
        sheet.cell(rows[name], len(headers) - headers[::-1].index(header)).value = value
book.save(path)
)");

// The file's tags as ExifTool reads them (-j -G1), without SourceFile.
QJsonObject read_back(const QString& path) {
    QString out;
    run_exiftool({QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-XMP-dc:Title"),
                  QStringLiteral("-IPTC:City"), QStringLiteral("-XMP-xmp:Rating"), path},
                 &out);
    QJsonObject tags = QJsonDocument::fromJson(out.toUtf8()).array().first().toObject();
    tags.remove(QStringLiteral("SourceFile"));
    return tags;
}

// A stand-in for ExifTool: reading goes to the real one; a write (the "-json=" import) runs
// `on_write` instead.
QString exiftool_stand_in(const QString& folder, const QString& name, const QString& on_write) {
    return write_script(folder, name,
                        QStringLiteral("for a in \"$@\"; do case \"$a\" in -json=*)\n%1\n;; esac; "
                                       "done\nexec '%2' \"$@\"\n")
                            .arg(on_write, bundled_exiftool_path()));
}

}  // namespace

class TestApplyFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void review_ends_without_a_plan_data();
    void review_ends_without_a_plan();
    void no_at_the_confirmation_and_a_later_folder();
    void write_with_a_refused_value_reports_what_arrived();
    void permission_failure_shows_no_report_data();
    void permission_failure_shows_no_report();
    void cancel_or_close_during_the_write_data();
    void cancel_or_close_during_the_write();
    void cancel_during_the_workbook_copy();
    void newer_file_values_are_a_choice_data();
    void newer_file_values_are_a_choice();

private:
    QString path(const QString& name) const { return _work.filePath(name); }
    // Photos in a folder of their own, since a write changes them.
    QString shoot(const QString& name, int count);
    // A list of `folder` exported with the default preferences, edited with openpyxl.
    QString workbook(const QString& folder, const QString& name, const QJsonObject& edits,
                     const QStringList& extra_headers = {});
    // The window in the mode apply with the folder and the workbook chosen.
    void choose(WindowUnderTest& w, const QString& folder, const QString& book);
    // Clicks Review and waits for the window to return to idle with its box shown.
    void review(WindowUnderTest& w);
    QStringList temporary_files() const;

    QTemporaryDir _work;
};

void TestApplyFlow::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(_work.isValid());
    // The review's copy and the write's files land here, where nothing else puts its own.
    QVERIFY(QDir().mkpath(path("tmp")));
    qputenv("TMPDIR", path("tmp").toLocal8Bit());
    QVERIFY(is_available(bundled_exiftool_path()));
}

void TestApplyFlow::init() {
    reset_settings();
}

void TestApplyFlow::cleanup() {
    // The store is shared with the other window tests: no language is left behind for them.
    reset_settings();
    QTRY_COMPARE_WITH_TIMEOUT(temporary_files(), QStringList(), RUN_TIMEOUT_MS);
}

void TestApplyFlow::newer_file_values_are_a_choice_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("Arabic") << "ar";
}

// Another program retitled photo_1 after the list was made; the user retitled photo_2. The
// review shows the newer title apart and, unless the user chooses otherwise, writes only the
// edit; chosen, the list's title goes over the newer one too.
void TestApplyFlow::newer_file_values_are_a_choice() {
    QFETCH(QString, language);
    get_settings()->setValue("user_language", language);
    const QString folder = shoot(QStringLiteral("newer_") + language, 2);
    QVERIFY(!folder.isEmpty());
    const QString book = workbook(folder, QStringLiteral("newer_%1.xlsx").arg(language),
                                  {{"photo_2.jpg", QJsonObject{{"XMP-dc:Title", "Dunes"}}}});
    QVERIFY(!book.isEmpty());
    const QString one = folder + QStringLiteral("/photo_1.jpg");
    QCOMPARE(run_exiftool({"-q", "-overwrite_original", "-XMP-dc:Title=Pier", one}), 0);

    WindowUnderTest w;
    choose(w, folder, book);
    // The review's question, answered with `button`.
    const auto review_and_answer = [&](int button, Asked& question) {
        const qsizetype asked = w.dialogs->asked().size();
        w.dialogs->answer_question(button);
        w->review_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.dialogs->asked().size() > asked, RUN_TIMEOUT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(w.idle(), RUN_TIMEOUT_MS);
        question = w.dialogs->asked()[asked];
    };
    Asked kept;
    review_and_answer(0, kept);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(kept.kind, AskedKind::question);
    QCOMPARE(kept.buttons,
             QStringList({text_of("button_keep_newer"), text_of("button_overwrite_newer")}));
    QVERIFY2(kept.text.contains(
                 kestrune::tr(QStringLiteral("dialog_apply_newer"),
                              {{QStringLiteral("count"), 1}, {QStringLiteral("files"), 1}})),
             qPrintable(kept.text));
    QVERIFY2(kept.text.contains(u"photo_1.jpg") && kept.text.contains(u"Pier") &&
                 kept.text.contains(u"Harbour"),
             qPrintable(kept.text));
    QCOMPARE(w.driver().apply_plan()->file_count(), 1);
    QCOMPARE(w.driver().apply_plan()->newer_count(), 1);

    // Written, only the edit arrives; the next review plans nothing and calls nothing an edit
    // that the user did not touch, though the write changed the file's size and dates.
    w.dialogs->answer_confirm(true);
    w.dialogs->answer_dialog([](QDialog&) { return int(QDialog::Accepted); });
    const qsizetype before_write = w.dialogs->asked().size();
    w->apply_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.dialogs->asked().size() > before_write + 1, RUN_TIMEOUT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(w.idle(), RUN_TIMEOUT_MS);
    QCOMPARE(read_back(one).value("XMP-dc:Title").toString(), QStringLiteral("Pier"));
    QCOMPARE(read_back(folder + QStringLiteral("/photo_2.jpg")).value("XMP-dc:Title").toString(),
             QStringLiteral("Dunes"));
    Asked again;
    review_and_answer(0, again);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(w.driver().apply_plan()->file_count(), 0);
    QVERIFY2(w.driver().apply_plan()->skipped_edits.empty(), qPrintable(again.text));

    Asked chosen;
    review_and_answer(1, chosen);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(chosen.kind, AskedKind::question);
    // The review shown again says what is now written over the newer value.
    QCOMPARE(w.dialogs->asked().constLast().kind, AskedKind::message);
    QVERIFY(w.dialogs->asked().constLast().text.contains(kestrune::tr(
        QStringLiteral("dialog_apply_newer_overwritten"), {{QStringLiteral("count"), 1}})));
    // photo_2's edit is written already: only photo_1's title is left, now planned.
    QCOMPARE(w.driver().apply_plan()->file_count(), 1);
    QCOMPARE(w.driver().apply_plan()->files.front().changes.front().written,
             QStringLiteral("Harbour"));
    QVERIFY(w.driver().apply_plan()->newer_files.empty());
    QVERIFY(!w.dialogs->any_unexpected());
}

QStringList TestApplyFlow::temporary_files() const {
    return QDir(path("tmp")).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QString TestApplyFlow::shoot(const QString& name, int count) {
    const QString folder = path(name);
    return make_photos(folder, count).size() == count ? folder : QString();
}

QString TestApplyFlow::workbook(const QString& folder, const QString& name,
                                const QJsonObject& edits, const QStringList& extra_headers) {
    const ExtractionPreferences prefs;
    const ExifToolCommand command =
        build_exiftool_command(bundled_exiftool_path(), {folder}, prefs);
    QString out;
    QString err;
    const int code = run_exiftool(command.arguments.mid(1), &out, &err);
    const QString book = path(name);
    export_new_workbook(book, parse_exiftool_csv_result(out, err, code, command.date_pattern).data,
                        prefs, QStringLiteral("test"));
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), EDIT_SCRIPT, book, QString::fromUtf8(QJsonDocument(edits).toJson()),
         QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(extra_headers)).toJson())});
    if (!python.waitForFinished(RUN_TIMEOUT_MS) || python.exitCode() != 0) {
        qWarning("%s", python.readAllStandardError().constData());
        return {};
    }
    return book;
}

void TestApplyFlow::choose(WindowUnderTest& w, const QString& folder, const QString& book) {
    w.driver().select_mode(QStringLiteral("apply"));
    w.driver().add_source_folder(folder);
    w.driver().set_target_workbook(book);
}

void TestApplyFlow::review(WindowUnderTest& w) {
    const qsizetype shown = w.dialogs->messages().size();
    QVERIFY(w->review_btn->isEnabled());
    w->review_btn->click();
    QVERIFY(w.driver().is_processing());
    QCOMPARE(w.driver().save_phase(), SavePhase::reviewing);
    QTRY_VERIFY_WITH_TIMEOUT(w.dialogs->messages().size() > shown, RUN_TIMEOUT_MS);
    QVERIFY(w.idle());
}

void TestApplyFlow::review_ends_without_a_plan_data() {
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title_key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("plan_held");

    QTest::newRow("the files already hold the workbook's values")
        << "unchanged" << int(MessageKind::information) << "dialog_apply_preview_title"
        << text_of("dialog_apply_nothing") + u'\n' + text_of("dialog_apply_path_hint") + u'\n' +
               kestrune::tr(QStringLiteral("dialog_apply_unchanged"),
                            {{QStringLiteral("count"), 2}})
        << true;
    QTest::newRow("the workbook is open in Excel")
        << "locked" << int(MessageKind::warning) << "dialog_title_warning"
        << text_of("error_excel_open") << false;
    QTest::newRow("two columns share a heading")
        << "duplicate" << int(MessageKind::warning) << "dialog_title_warning"
        << kestrune::tr(QStringLiteral("error_duplicate_headers"),
                        {{QStringLiteral("names"), QStringLiteral("IPTC:City, XMP-dc:Title")}})
        << false;
}

void TestApplyFlow::review_ends_without_a_plan() {
    QFETCH(QString, case_name);
    QFETCH(int, kind);
    QFETCH(QString, title_key);
    QFETCH(QString, text);
    QFETCH(bool, plan_held);

    const QString folder = shoot(case_name, 2);
    QVERIFY(!folder.isEmpty());
    const QString book = workbook(
        folder, case_name + QStringLiteral(".xlsx"), {},
        case_name == u"duplicate" ? QStringList{"XMP-dc:Title", "IPTC:City"} : QStringList{});
    QVERIFY(!book.isEmpty());
    if (case_name == u"locked") {
        QFile lock(
            QFileInfo(book).dir().filePath(QStringLiteral("~$") + QFileInfo(book).fileName()));
        QVERIFY(lock.open(QIODevice::WriteOnly));
    }
    const QByteArray photo_before = file_digest(folder + QStringLiteral("/photo_1.jpg"));

    WindowUnderTest w;
    choose(w, folder, book);
    w->review_btn->click();
    if (case_name == u"locked") {
        // Refused before anything is copied or run.
        QVERIFY(w.idle());
        QCOMPARE(temporary_files(), QStringList());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QVERIFY(w.idle());
    QVERIFY(!w.dialogs->any_unexpected());
    const Asked box = w.dialogs->messages().constFirst();
    QCOMPARE(int(box.message_kind), kind);
    QCOMPARE(box.title, kestrune::tr(title_key));
    // A review may add "Not applied: System:FileAccessDate": reading a file can change it.
    QVERIFY2(box.text.startsWith(text), qPrintable(box.text));
    QCOMPARE(w.driver().apply_plan().has_value(), plan_held);
    QVERIFY(w->apply_btn->isVisibleTo(w.window.get()));
    QVERIFY(!w->apply_btn->isEnabled());
    QCOMPARE(file_digest(folder + QStringLiteral("/photo_1.jpg")), photo_before);
}

void TestApplyFlow::no_at_the_confirmation_and_a_later_folder() {
    const QString folder = shoot(QStringLiteral("declined"), 2);
    QVERIFY(!folder.isEmpty());
    const QString book = workbook(folder, QStringLiteral("declined.xlsx"),
                                  {{"photo_1.jpg", QJsonObject{{"XMP-dc:Title", "Pier"}}}});
    QVERIFY(!book.isEmpty());
    const QByteArray before = file_digest(folder + QStringLiteral("/photo_1.jpg"));

    WindowUnderTest w;
    choose(w, folder, book);
    review(w);
    const Asked preview = w.dialogs->messages().constLast();
    QCOMPARE(preview.title, text_of("dialog_apply_preview_title"));
    QVERIFY2(preview.text.startsWith(
                 kestrune::tr(QStringLiteral("dialog_apply_preview_text"),
                              {{QStringLiteral("files"), 1},
                               {QStringLiteral("tags"), 1},
                               {QStringLiteral("changes"), 1}}) +
                 u'\n' +
                 kestrune::tr(QStringLiteral("dialog_apply_preview_fields"),
                              {{QStringLiteral("fields"), QStringLiteral("XMP-dc:Title")}})),
             qPrintable(preview.text));
    QVERIFY(w->apply_btn->isEnabled());
    QCOMPARE(w->apply_btn->accessibleName(), text_of("button_apply_to_files"));

    w.dialogs->answer_confirm(false);
    w->apply_btn->click();
    const Asked question = w.dialogs->asked().constLast();
    QCOMPARE(question.kind, AskedKind::confirm);
    QCOMPARE(question.title, text_of("dialog_apply_confirm_title"));
    QCOMPARE(question.text, kestrune::tr(QStringLiteral("dialog_apply_confirm_text"),
                                         {{QStringLiteral("count"), 1}}));
    // Nothing made, nothing run; the plan waits for a second thought.
    QVERIFY(w.idle());
    QCOMPARE(temporary_files(), QStringList());
    QCOMPARE(file_digest(folder + QStringLiteral("/photo_1.jpg")), before);
    QVERIFY(w.driver().apply_plan().has_value());
    QVERIFY(w->apply_btn->isEnabled());

    // Another folder makes the review stale.
    const QString more = shoot(QStringLiteral("declined_more"), 1);
    w.driver().add_source_folder(more);
    QVERIFY(!w.driver().apply_plan().has_value());
    QVERIFY(!w->apply_btn->isEnabled());
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestApplyFlow::write_with_a_refused_value_reports_what_arrived() {
    const QString folder = shoot(QStringLiteral("refused"), 2);
    QVERIFY(!folder.isEmpty());
    const QString one = folder + QStringLiteral("/photo_1.jpg");
    const QString two = folder + QStringLiteral("/photo_2.jpg");
    // A latitude ExifTool drops without a word (the text is no coordinate); the title beside
    // it and the other file are fine.
    const QString book = workbook(
        folder, QStringLiteral("refused.xlsx"),
        {{"photo_1.jpg", QJsonObject{{"XMP-dc:Title", "Pier, North"}, {"IPTC:City", "Kiel"}}},
         {"photo_2.jpg", QJsonObject{{"XMP-dc:Title", "Dunes"}, {"XMP-exif:GPSLatitude", "high"}}}},
        {QStringLiteral("XMP-exif:GPSLatitude")});
    QVERIFY(!book.isEmpty());

    WindowUnderTest w;
    choose(w, folder, book);
    review(w);
    QCOMPARE(w.driver().apply_plan()->file_count(), 2);

    QString summary;
    QString detail;
    QString failures;
    QString copied;
    QStringList accessible;
    w.dialogs->answer_confirm(true);
    w.dialogs->answer_dialog([&](QDialog& dialog) {
        auto* report = qobject_cast<ApplyReportDialog*>(&dialog);
        if (report == nullptr) {
            return int(QDialog::Rejected);
        }
        summary = report->summary_label()->text();
        detail = report->detail_box() ? report->detail_box()->toPlainText() : QString();
        failures = report->failures_box() ? report->failures_box()->toPlainText() : QString();
        for (QWidget* widget :
             std::initializer_list<QWidget*>{report->detail_box(), report->failures_box(),
                                             report->copy_button(), report->ok_button()}) {
            accessible << (widget ? widget->accessibleName() : QStringLiteral("<missing>"));
        }
        QApplication::clipboard()->clear();
        report->copy_button()->click();
        copied = QApplication::clipboard()->text();
        report->ok_button()->click();
        return report->result();
    });
    w->apply_btn->click();
    QCOMPARE(w.driver().save_phase(), SavePhase::applying);
    QVERIFY(!w->apply_btn->isVisible());
    QCOMPARE(w->clear_btn->text(), text_of("button_cancel_export"));
    QTRY_VERIFY_WITH_TIMEOUT(w.dialogs->asked().constLast().kind == AskedKind::dialog,
                             RUN_TIMEOUT_MS);
    QVERIFY(w.idle());
    QVERIFY(!w.dialogs->any_unexpected());
    QCOMPARE(w.dialogs->asked().constLast().title, text_of("dialog_apply_report_title"));

    // What ExifTool holds now: every good value, no latitude.
    QCOMPARE(read_back(one), QJsonObject({{"XMP-dc:Title", "Pier, North"}, {"IPTC:City", "Kiel"}}));
    QCOMPARE(read_back(two), QJsonObject({{"XMP-dc:Title", "Dunes"}, {"IPTC:City", "Berlin"}}));

    // Written 1 (the first file), partly written 1 (the second took its title, not the
    // latitude), nothing failed, and the good values listed.
    QCOMPARE(summary, kestrune::tr(QStringLiteral("dialog_apply_report_text"),
                                   {{QStringLiteral("written"), 1},
                                    {QStringLiteral("skipped"), 0},
                                    {QStringLiteral("failed"), 0}}) +
                          u'\n' +
                          kestrune::tr(QStringLiteral("dialog_apply_report_partial"),
                                       {{QStringLiteral("count"), 1}}));
    for (const QString& line :
         {QStringLiteral("photo_1.jpg"), QStringLiteral("  XMP-dc:Title: Harbour → Pier, North"),
          QStringLiteral("  IPTC:City: Berlin → Kiel"), QStringLiteral("photo_2.jpg"),
          QStringLiteral("  XMP-dc:Title: Harbour → Dunes")}) {
        QVERIFY2(detail.split(u'\n').contains(line), qPrintable(detail));
    }
    QVERIFY2(!detail.contains(QLatin1String("high")), qPrintable(detail));
    QVERIFY2(failures.contains(QLatin1String("XMP-exif:GPSLatitude")) &&
                 failures.contains(QLatin1String("high")) && failures.contains(two),
             qPrintable(failures));
    QVERIFY2(copied.startsWith(summary) && copied.contains(detail) && copied.contains(failures),
             qPrintable(copied));
    QCOMPARE(accessible, QStringList({text_of("dialog_apply_report_detail_title"),
                                      text_of("dialog_apply_report_failures_title"),
                                      text_of("button_copy_to_clipboard"), "OK"}));

    // The plan is spent: a second write needs a new review.
    QVERIFY(!w.driver().apply_plan().has_value());
    QVERIFY(!w->apply_btn->isEnabled());
}

void TestApplyFlow::permission_failure_shows_no_report_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("on_write");
    QTest::newRow("exit code 13") << "denied_13"
                                  << "echo 'cannot write' >&2; exit 13";
    QTest::newRow("refused as a whole, exit code 1")
        << "denied_1"
        << "echo 'Warning: something' >&2; echo 'open: Permission denied' >&2; exit 1";
}

void TestApplyFlow::permission_failure_shows_no_report() {
    QFETCH(QString, name);
    QFETCH(QString, on_write);
    const QString folder = shoot(name, 1);
    QVERIFY(!folder.isEmpty());
    const QString book = workbook(folder, name + QStringLiteral(".xlsx"),
                                  {{"photo_1.jpg", QJsonObject{{"XMP-dc:Title", "Pier"}}}});
    QVERIFY(!book.isEmpty());

    WindowUnderTest w;
    w->apply_exiftool_for_testing =
        exiftool_stand_in(path("."), name + QStringLiteral("_exiftool"), on_write);
    choose(w, folder, book);
    review(w);
    w.dialogs->answer_confirm(true);
    w->apply_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.dialogs->messages().size() == 2, RUN_TIMEOUT_MS);
    QVERIFY(w.idle());
    const Asked box = w.dialogs->messages().constLast();
    QCOMPARE(box.message_kind, MessageKind::critical);
    QCOMPARE(box.title, text_of("dialog_title_permission_error"));
    QCOMPARE(box.text, text_of("error_permission_denied"));
    // No report was asked for (an unexpected dialog would have failed the test).
    QVERIFY(!w.dialogs->any_unexpected());
    for (const Asked& asked : w.dialogs->asked()) {
        QVERIFY(asked.kind != AskedKind::dialog);
    }
    QVERIFY(w.driver().apply_plan().has_value());
    QCOMPARE(read_back(folder + QStringLiteral("/photo_1.jpg")).value("XMP-dc:Title"),
             QJsonValue("Harbour"));
}

void TestApplyFlow::cancel_or_close_during_the_write_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("Cancel clicked") << false;
    QTest::newRow("window closed") << true;
}

void TestApplyFlow::cancel_or_close_during_the_write() {
    QFETCH(bool, close);
    const QString name = close ? QStringLiteral("closed") : QStringLiteral("cancelled");
    const QString folder = shoot(name, 1);
    QVERIFY(!folder.isEmpty());
    const QString photo = folder + QStringLiteral("/photo_1.jpg");
    const QString book = workbook(folder, name + QStringLiteral(".xlsx"),
                                  {{"photo_1.jpg", QJsonObject{{"XMP-dc:Title", "Pier"}}}});
    QVERIFY(!book.isEmpty());
    const QByteArray before = file_digest(photo);
    // The write says it started, then takes its time before ExifTool would run.
    const QString marker = path(name + QStringLiteral("_writing"));
    WindowUnderTest w;
    w->show();
    w->apply_exiftool_for_testing =
        exiftool_stand_in(path("."), name + QStringLiteral("_exiftool"),
                          QStringLiteral("touch '%1'; sleep 60").arg(marker));
    choose(w, folder, book);
    review(w);
    w.dialogs->answer_confirm(true);
    w->apply_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), RUN_TIMEOUT_MS);
    QCOMPARE(w->status_label->text(), text_of("status_applying"));
    QVERIFY(!temporary_files().isEmpty());  // the write's JSON and argument files

    if (close) {
        QVERIFY(!w->close());
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), RUN_TIMEOUT_MS);
    } else {
        w->clear_btn->click();
        QCOMPARE(w->status_label->text(), text_of("processing_cancelling"));
        QTRY_VERIFY_WITH_TIMEOUT(w.idle(), RUN_TIMEOUT_MS);
        // The plan stays for another try.
        QVERIFY(w.driver().apply_plan().has_value());
        QVERIFY(w->apply_btn->isEnabled());
    }
    QCOMPARE(temporary_files(), QStringList());
    QCOMPARE(w.dialogs->messages().size(), 1);  // the review's box only; no report
    QVERIFY(!w.dialogs->any_unexpected());
    QCOMPARE(file_digest(photo), before);
}

void TestApplyFlow::cancel_during_the_workbook_copy() {
#ifdef Q_OS_UNIX
    const QString folder = shoot(QStringLiteral("copy_cancelled"), 1);
    QVERIFY(!folder.isEmpty());
    // A pipe holds the copy open until the test writes to it: cancelled while it surely runs,
    // and it surely ends after the window gave it up.
    const QString book = path("held.xlsx");
    QCOMPARE(::mkfifo(QFile::encodeName(book).constData(), 0600), 0);
    WindowUnderTest w;
    choose(w, folder, book);
    w->review_btn->click();
    QVERIFY(w.driver().is_processing());
    QCOMPARE(w->status_label->text(), text_of("status_reviewing"));
    QTRY_COMPARE_WITH_TIMEOUT(temporary_files().size(), qsizetype(1), RUN_TIMEOUT_MS);
    w->clear_btn->click();
    QVERIFY(w.idle());  // at once
    {
        // The copy may stop reading before the bytes end; only its ending matters here.
        std::signal(SIGPIPE, SIG_IGN);
        QFile pipe(book);
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        pipe.write(QByteArray(1 << 16, 'x'));
    }
    // The late copy is removed by the run that gave it up.
    QTRY_COMPARE_WITH_TIMEOUT(temporary_files(), QStringList(), RUN_TIMEOUT_MS);
    QVERIFY(w.dialogs->asked().isEmpty());
    QVERIFY(!w.driver().apply_plan().has_value());
    QCOMPARE(w->source_dirs, QStringList{folder});
#else
    QSKIP("needs a named pipe to hold the copy open");
#endif
}

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TestApplyFlow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_apply_flow.moc"
