// The main window's runs end to end with the real ExifTool on photos made here: new lists in
// every scope, updates and copies of a workbook, the failures a save can meet, cancelling at each
// stage, time-outs, the retry, closing during a run and a failure no handler caught.
#include "app/unhandled_failure.h"
#include "extraction/exiftool_command.h"
#include "support/hostile_workbooks.h"
#include "window/mode_card.h"
#include "window_fixture.h"
#include "workbook/excel_workbook.h"
#include "workflow/photographer_templates.h"
#include "xlsx/new_workbook.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Generous: ExifTool and the sanitizers are slow on a shared machine; a hang still ends.
constexpr int RUN_TIMEOUT_MS = 60'000;

QString first_message_title(const WindowUnderTest& w) {
    const QList<Asked> messages = w.dialogs->messages();
    return messages.isEmpty() ? QString() : messages.first().title;
}

// A header-only template of our own making, with stored settings like every export has.
void write_template(const QString& path, const QStringList& headers) {
    export_header_workbook(path, headers, ExtractionPreferences{}, QStringLiteral("1.2.3"));
}

// A workbook made by hand: no stored settings, headers without group names, and a sheet of the
// user's that carries the name the program reserves for its own.
void write_workbook_with_user_settings_sheet(const QString& path) {
    xlsx::NewWorkbook workbook;
    xlsx::SheetWriter& data = workbook.add_sheet(QStringLiteral("Data"));
    data.begin_row(1);
    data.text(1, QStringLiteral("SourceFile"));
    data.end_row();
    xlsx::SheetWriter& notes = workbook.add_sheet(QStringLiteral("_KSTN_Settings"));
    notes.begin_row(1);
    notes.text(1, QStringLiteral("My own notes, please keep"));
    notes.end_row();
    workbook.save(path);
}

// A file far too big to copy between two polls, named like a workbook.
QString write_big_fake_workbook(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    const QByteArray block(1 << 20, 'x');
    for (int i = 0; i < 16; ++i) {
        file.write(block);
    }
    return path;
}

}  // namespace

class TestMainWindowRuns : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void new_list_in_each_scope_data();
    void new_list_in_each_scope();
    void update_copy_and_nothing_new();
    void template_without_matching_columns();
    void full_sheet_offers_a_new_file();
    void preferences_question_and_settings_sheet_conflict();
    void cancel_at_each_stage_data();
    void cancel_at_each_stage();
    void window_gone_during_the_workbook_copy();
    void read_only_workbook_is_left_alone();
    void workbook_changed_on_disk_during_the_run_data();
    void workbook_changed_on_disk_during_the_run();
    void time_outs_data();
    void time_outs();
    void retry_after_the_save_dialog_was_cancelled();
    void workbook_saved_while_the_save_dialog_waits();
    void close_during_a_run();
    void failure_that_escapes_a_handler();
    void refused_workbook_data();
    void refused_workbook();
    void failures_name_the_users_file_data();
    void failures_name_the_users_file();

private:
    QString path(const QString& name) const { return _work.filePath(name); }
    // A new list of `folder` saved as `destination` through the window, as a start for appends.
    void make_list(const QString& folder, const QString& destination);

    QTemporaryDir _work;
    QString _shoot;  // 3 photos
    QString _more;   // 2 more photos
};

void TestMainWindowRuns::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(_work.isValid());
    // A temporary folder of our own, so that what the save sequence leaves there can be seen.
    QVERIFY(QDir().mkpath(path("tmp")));
    qputenv("TMPDIR", path("tmp").toLocal8Bit());
    _shoot = path("shoot");
    _more = path("more");
    QCOMPARE(make_photos(_shoot, 3).size(), 3);
    QCOMPARE(make_photos(_more, 2, QStringLiteral("more")).size(), 2);
}

void TestMainWindowRuns::init() {
    reset_settings();
}

void TestMainWindowRuns::cleanup() {
    // Every run clears up after itself, also the ones given up; late threads get their time.
    QTRY_COMPARE_WITH_TIMEOUT(leftover_temporaries(), QStringList(), RUN_TIMEOUT_MS);
}

void TestMainWindowRuns::make_list(const QString& folder, const QString& destination) {
    WindowUnderTest w;
    w.driver().add_source_folder(folder);
    w.dialogs->answer_save_file(destination);
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(first_message_title(w), text_of("dialog_export_saved_title"));
}

void TestMainWindowRuns::new_list_in_each_scope_data() {
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QStringList>("headers");  // empty: every field ExifTool finds
    QTest::addColumn<bool>("validate");
    QTest::newRow("all fields") << "all" << QStringList{} << true;
    // A template fill is written like an update: the validator sees that kind in the update.
    QTest::newRow("photo standard") << "photo_basic" << PHOTO_BASIC_HEADERS << false;
    QTest::newRow("photo extended") << "photo_extended" << PHOTO_EXTENDED_HEADERS << false;
    QTest::newRow("own template") << "custom"
                                  << QStringList{"SourceFile", "XMP-dc:Title", "IPTC:City"}
                                  << false;
}

void TestMainWindowRuns::new_list_in_each_scope() {
    QFETCH(QString, scope);
    QFETCH(QStringList, headers);
    QFETCH(bool, validate);

    WindowUnderTest w;
    w->show();
    w.driver().add_source_folder(_shoot);
    w->field_scope_combo->setCurrentIndex(w->field_scope_combo->findData(scope));
    if (scope == u"custom") {
        const QString template_path = path("own_template.xlsx");
        write_template(template_path, headers);
        w.driver().set_target_workbook(template_path);
    }
    // A name typed without its extension gets one.
    const QString destination = path(QStringLiteral("list_%1.xlsx").arg(scope));
    w.dialogs->answer_save_file(destination.chopped(5));
    w->review_btn->click();

    // Busy: the status shows, the primary button hides, Clear cancels, the selection is frozen.
    QVERIFY(w.driver().is_processing());
    QVERIFY(w->status_frame->isVisibleTo(w.window.get()));
    QCOMPARE(w->status_frame->property("state").toString(), QStringLiteral("busy"));
    QVERIFY(!w->review_btn->isVisibleTo(w.window.get()));
    QVERIFY(!w->back_btn->isVisibleTo(w.window.get()));
    QCOMPARE(w->clear_btn->text(), text_of("button_cancel_export"));
    QVERIFY(!w->source_add_btn->isEnabled());
    QVERIFY(!w->mode_cards.value(QStringLiteral("append"))->isEnabled());
    QCOMPARE(w->status_label->text(), text_of("processing"));
    // The run saves by the scope it started with, whatever the list is asked to show meanwhile.
    QVERIFY(!w->field_scope_combo->isEnabled());
    const QString other_scope = scope == u"photo_extended" ? "all" : "photo_extended";
    w->field_scope_combo->setCurrentIndex(w->field_scope_combo->findData(other_scope));
    QCOMPARE(w->field_scope, scope);
    QCOMPARE(w->field_scope_combo->currentData().toString(), scope);

    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(first_message_title(w), text_of("dialog_export_saved_title"));
    QCOMPARE(w.dialogs->messages().first().text,
             kestrune::tr(QStringLiteral("dialog_export_saved_text"),
                          {{QStringLiteral("name"), QFileInfo(destination).fileName()}}));
    QVERIFY(w.idle());
    QVERIFY(!w->pending_data);
    QVERIFY(!w->retry_save_btn->isVisibleTo(w.window.get()));
    QCOMPARE(w->source_dirs, QStringList{_shoot});  // the folders stay for the next export
    // The next export's dialog starts at this list, also when it opens right after the box.
    w.dialogs->cancel_file_dialog();
    w->save_new_file(empty_source_file_table());
    QCOMPARE(w.dialogs->asked().last().start, destination);
    QTRY_COMPARE(w.revealed, QStringList{destination});
    // The store is written off the interface thread, so the keys may land just after the box.
    QTRY_COMPARE(settings_text(*get_settings(), QStringLiteral("last_export_path")), destination);
    QCOMPARE(settings_text(*get_settings(), QStringLiteral("last_excel_dir")),
             QFileInfo(destination).path());

    const SheetSummary sheet = summarize_first_sheet(destination);
    QCOMPARE(sheet.data_rows, 3);
    if (headers.isEmpty()) {
        QCOMPARE(sheet.headers.first(), QStringLiteral("SourceFile"));
        QVERIFY(sheet.headers.contains(QStringLiteral("IPTC:City")));
    } else {
        QCOMPARE(sheet.headers, headers);
    }
    const QString city = sheet.column_of(QStringLiteral("IPTC:City"));
    QVERIFY(!city.isEmpty());
    for (int row = 2; row <= 4; ++row) {
        QCOMPARE(sheet.cell(city + QString::number(row)), QStringLiteral("Berlin"));
    }
    if (validate) {
        QCOMPARE(validate_ooxml(destination), QString());
    }
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestMainWindowRuns::update_copy_and_nothing_new() {
    const QString list = path("append_list.xlsx");
    make_list(_shoot, list);

    WindowUnderTest w;
    w.driver().select_mode(QStringLiteral("append"));
    w.driver().add_source_folder(_shoot);
    w.driver().add_source_folder(_more);
    w.driver().set_target_workbook(list);
    QCOMPARE(w->review_btn->text(), text_of("save_update_selected"));

    // Update file: the two new photos join the three listed ones, in the same workbook.
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(first_message_title(w), text_of("dialog_export_saved_title"));
    QCOMPARE(summarize_first_sheet(list).data_rows, 5);
    QTRY_COMPARE(w.revealed, QStringList{list});
    QCOMPARE(validate_ooxml(list), QString());

    // Export copy with every file listed: a byte-identical copy, saved all the same.
    w.dialogs->clear();
    const QString copy = path("append_copy.xlsx");
    w.dialogs->answer_save_file(copy);
    w->copy_export_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(first_message_title(w), text_of("dialog_export_saved_title"));
    QCOMPARE(file_digest(copy), file_digest(list));
    QVERIFY(!w->save_same_file);

    // Update again with every file listed: nothing written, not even a byte or a time.
    w.dialogs->clear();
    const QByteArray before = file_digest(list);
    const QDateTime modified = QFileInfo(list).lastModified();
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(w.message_texts(), QStringList{text_of("info_no_new_rows")});
    QCOMPARE(file_digest(list), before);
    QCOMPARE(QFileInfo(list).lastModified(), modified);
    QVERIFY(!w->pending_data);
    QVERIFY(w.idle());
    QVERIFY(!w.dialogs->any_unexpected());
}

// A list at the end of its sheet cannot take the new files: the window says so before writing
// and offers the table it read as a new workbook, without reading the folders again.
void TestMainWindowRuns::full_sheet_offers_a_new_file() {
    const QString list = path("full_list.xlsx");
    {
        xlsx::NewWorkbook workbook;
        xlsx::SheetWriter& sheet = workbook.add_sheet(QStringLiteral("Metadata"));
        sheet.begin_row(1);
        sheet.text(1, u"SourceFile");
        sheet.end_row();
        sheet.begin_row(xlsx::MAX_ROWS - 1);
        sheet.text(1, u"/elsewhere/last.jpg");
        sheet.end_row();
        workbook.save(list);
    }
    const QByteArray before = file_digest(list);

    WindowUnderTest w;
    w.driver().select_mode(QStringLiteral("append"));
    w.driver().add_source_folder(_shoot);
    w.driver().set_target_workbook(list);
    const QString elsewhere = path("full_list_new.xlsx");
    w.dialogs->answer_question(1);  // a list without settings: the current preferences
    w.dialogs->answer_question(0);
    w.dialogs->answer_save_file(elsewhere);
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QVERIFY(w.idle());

    const Asked question = w.dialogs->asked().at(1);
    QCOMPARE(question.kind, AskedKind::question);
    QCOMPARE(question.text,
             kestrune::tr(QStringLiteral("error_sheet_full"),
                          {{QStringLiteral("room"), 1}, {QStringLiteral("count"), 3}}));
    QCOMPARE(question.buttons, QStringList{text_of("button_save_as_new")});
    QCOMPARE(file_digest(list), before);
    QVERIFY2(first_message_title(w) == text_of("dialog_export_saved_title"),
             qPrintable(w.message_texts().join(u'\n')));
    QCOMPARE(summarize_first_sheet(elsewhere).data_rows, 3);
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestMainWindowRuns::template_without_matching_columns() {
    const QString template_path = path("unrelated_template.xlsx");
    write_template(template_path, {QStringLiteral("Budget"), QStringLiteral("Owner")});
    WindowUnderTest w;
    w.driver().add_source_folder(_shoot);
    w->field_scope_combo->setCurrentIndex(w->field_scope_combo->findData(QStringLiteral("custom")));
    w.driver().set_target_workbook(template_path);
    const QString destination = path("unrelated.xlsx");
    w.dialogs->answer_save_file(destination);
    w->review_btn->click();

    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(w.dialogs->messages().first().message_kind, MessageKind::warning);
    QCOMPARE(w.message_texts(), QStringList{text_of("error_no_common_columns")});
    QVERIFY(!QFileInfo::exists(destination));
    QVERIFY(w.idle());
    // The result waits for another try.
    QVERIFY(w->pending_data);
    QVERIFY(w->retry_save_btn->isVisibleTo(w.window.get()));
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestMainWindowRuns::preferences_question_and_settings_sheet_conflict() {
    const QString workbook = path("hand_made.xlsx");
    write_workbook_with_user_settings_sheet(workbook);
    const QByteArray before = file_digest(workbook);

    WindowUnderTest w;
    w.driver().select_mode(QStringLiteral("append"));
    w.driver().add_source_folder(_shoot);
    w.driver().set_target_workbook(workbook);

    // No stored settings and headers without group names: the user is asked, and may stop.
    w.dialogs->cancel_question();
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.idle(), RUN_TIMEOUT_MS);
    QCOMPARE(w.dialogs->asked().size(), 1);
    const Asked question = w.dialogs->asked().first();
    QCOMPARE(question.title, text_of("dialog_prefs_fallback_title"));
    QVERIFY(question.text.contains(text_of("prefs_guess_groups_off")));
    QCOMPARE(question.buttons,
             QStringList({text_of("button_use_template_guess"), text_of("button_use_app_prefs")}));
    QVERIFY(w.dialogs->messages().isEmpty());
    QVERIFY(!w->pending_data);
    QVERIFY(!w->run_prefs);

    // With the guess (group names off) the run goes on, and the save refuses to overwrite the
    // user's own sheet of that name.
    w.dialogs->clear();
    w.dialogs->answer_question(text_of("button_use_template_guess"));
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QVERIFY(w->run_prefs);
    QVERIFY(!w->run_prefs->show_group_names);
    QCOMPARE(w.message_texts(), QStringList{text_of("error_settings_sheet_conflict")});
    QCOMPARE(file_digest(workbook), before);
    QVERIFY(w->pending_data);
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestMainWindowRuns::cancel_at_each_stage_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("while the workbook is copied") << "copy";
    QTest::newRow("while ExifTool reads the folders") << "extraction";
    // The copy of the workbook the run read goes at once, not with the next run.
    QTest::newRow("while ExifTool reads the folders for an update") << "update extraction";
    QTest::newRow("after ExifTool ended, before its result is taken") << "result";
    QTest::newRow("while the update is saved") << "save";
}

void TestMainWindowRuns::cancel_at_each_stage() {
    QFETCH(QString, stage);

    QString workbook;
    if (stage == u"copy") {
        workbook = write_big_fake_workbook(path("big.xlsx"));
    } else if (stage == u"save" || stage == u"update extraction") {
        workbook = path("cancelled_update.xlsx");
        make_list(_shoot, workbook);
    }
    const QByteArray before = workbook.isEmpty() ? QByteArray() : file_digest(workbook);

    WindowUnderTest w;
    w->show();
    if (!workbook.isEmpty()) {
        w.driver().select_mode(QStringLiteral("append"));
        w.driver().set_target_workbook(workbook);
    }
    w.driver().add_source_folder(_shoot);
    w.driver().add_source_folder(_more);

    bool cancelled = false;
    if (stage == u"save") {
        // Cancel as soon as the window shows the saving phase.
        connect(w.window.get(), &FileReadApp::stateRendered, w.window.get(), [&] {
            if (!cancelled && w.driver().save_phase() == SavePhase::saving) {
                cancelled = true;
                QMetaObject::invokeMethod(w->clear_btn, &QPushButton::click, Qt::QueuedConnection);
            }
        });
    }
    w->review_btn->click();
    QVERIFY(w.driver().is_processing());
    if (stage == u"copy") {
        QVERIFY(!w.driver().extract_worker());
        w->clear_btn->click();
        QVERIFY(w.idle());  // at once
    } else if (stage == u"result") {
        // The worker has delivered its whole result, which the window has not taken yet.
        QVERIFY(w.driver().extract_worker());
        QSemaphore delivered;
        connect(w.driver().extract_worker(), &ExifToolWorker::finished,
                [&delivered](const ExifToolRunResult&) { delivered.release(); });
        QVERIFY(delivered.tryAcquire(1, RUN_TIMEOUT_MS));
        w->clear_btn->click();
        QVERIFY(w.driver().cancel_requested());
        QTRY_VERIFY_WITH_TIMEOUT(w.idle(), RUN_TIMEOUT_MS);
        QVERIFY(!w->pending_data);
    } else if (stage.endsWith(u"extraction")) {
        QTRY_VERIFY_WITH_TIMEOUT(w.driver().extract_worker(), RUN_TIMEOUT_MS);
        w->clear_btn->click();
        QVERIFY(w.driver().cancel_requested());
        QCOMPARE(w->status_label->text(), text_of("processing_cancelling"));
        QTRY_VERIFY_WITH_TIMEOUT(w.idle(), RUN_TIMEOUT_MS);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(cancelled, RUN_TIMEOUT_MS);
        QTRY_VERIFY(w.idle());
    }
    // Whatever the run still does in the background changes nothing and says nothing.
    QTRY_COMPARE_WITH_TIMEOUT(leftover_temporaries(), QStringList(), RUN_TIMEOUT_MS);
    QVERIFY(w.idle());
    QVERIFY(w.dialogs->asked().isEmpty());
    if (!workbook.isEmpty()) {
        QCOMPARE(file_digest(workbook), before);
    }
    QCOMPARE(w->review_btn->isEnabled(), true);
    QCOMPARE(w->source_dirs.size(), 2);
}

void TestMainWindowRuns::window_gone_during_the_workbook_copy() {
#ifdef Q_OS_UNIX
    // The window goes before its event loop ever looks at the copy it started: the copy must
    // not be left in the temporary folder with nobody to own it. A pipe holds the copy open
    // until the window is gone.
    const QString workbook = path("held_gone.xlsx");
    QCOMPARE(::mkfifo(QFile::encodeName(workbook).constData(), 0600), 0);
    {
        WindowUnderTest w;
        w.driver().select_mode(QStringLiteral("append"));
        w.driver().set_target_workbook(workbook);
        w.driver().add_source_folder(_shoot);
        w->review_btn->click();
        QVERIFY(w.driver().is_processing());
    }
    {
        // Opening returns once the copy reads, so its file exists until the copy removes it.
        std::signal(SIGPIPE, SIG_IGN);
        QFile pipe(workbook);
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        pipe.write(QByteArray(1 << 16, 'x'));
    }
    QTRY_COMPARE_WITH_TIMEOUT(leftover_temporaries(), QStringList(), RUN_TIMEOUT_MS);
#else
    QSKIP("needs a named pipe to hold the copy open");
#endif
}

void TestMainWindowRuns::read_only_workbook_is_left_alone() {
    const QString workbook = path("read_only.xlsx");
    make_list(_shoot, workbook);
    QVERIFY(QFile::setPermissions(workbook, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QByteArray before = file_digest(workbook);

    WindowUnderTest w;
    w.driver().select_mode(QStringLiteral("append"));
    w.driver().set_target_workbook(workbook);
    w.driver().add_source_folder(_more);
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(w.dialogs->messages().first().message_kind, MessageKind::warning);
    QCOMPARE(w.message_texts(), QStringList{kestrune::tr(
                                    QStringLiteral("error_workbook_read_only"),
                                    {{QStringLiteral("name"), QStringLiteral("read_only.xlsx")}})});
    QCOMPARE(file_digest(workbook), before);
    QVERIFY(w->pending_data);
    QVERIFY(w.idle());
}

void TestMainWindowRuns::workbook_changed_on_disk_during_the_run_data() {
    QTest::addColumn<bool>("copy");
    QTest::newRow("update of the workbook") << false;
    QTest::newRow("copy of the workbook to another file") << true;
}

void TestMainWindowRuns::workbook_changed_on_disk_during_the_run() {
    QFETCH(bool, copy);
    const QString workbook = path("edited_meanwhile.xlsx");
    make_list(_shoot, workbook);

    WindowUnderTest w;
    w.driver().select_mode(QStringLiteral("append"));
    w.driver().set_target_workbook(workbook);
    w.driver().add_source_folder(_more);
    // Someone saves the workbook in Excel while the run merges into its earlier copy.
    const QDateTime edited = QDateTime::currentDateTime().addSecs(-3600);
    bool touched = false;
    connect(w.window.get(), &FileReadApp::stateRendered, w.window.get(), [&] {
        if (!touched && w.driver().save_phase() == SavePhase::saving) {
            touched = true;
            QFile file(workbook);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(edited, QFileDevice::FileModificationTime));
        }
    });
    const QByteArray before = file_digest(workbook);
    const QString copy_path = path("copy_of_edited.xlsx");
    if (copy) {
        w.dialogs->answer_save_file(copy_path);
        w->copy_export_btn->click();
    } else {
        w->review_btn->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(w.dialogs->messages().first().message_kind, MessageKind::warning);
    QCOMPARE(w.message_texts(), QStringList{text_of("error_workbook_changed_on_disk")});
    QCOMPARE(file_digest(workbook), before);
    QCOMPARE(QFileInfo(workbook).lastModified(), edited);
    QVERIFY(!QFileInfo::exists(copy_path));
    QVERIFY(w->pending_data);
    QVERIFY(w->retry_save_btn->isVisibleTo(w.window.get()));
    QVERIFY(w.idle());

    // Saving again starts from the workbook as it is now.
    w.dialogs->clear();
    if (copy) {
        w.dialogs->answer_save_file(copy_path);
    }
    w->retry_save_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(first_message_title(w), text_of("dialog_export_saved_title"));
    QCOMPARE(summarize_first_sheet(copy ? copy_path : workbook).data_rows, 5);
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestMainWindowRuns::time_outs_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("copying the workbook takes too long") << "copy";
    QTest::newRow("the save is held up past the watchdog") << "save";
}

void TestMainWindowRuns::time_outs() {
    QFETCH(QString, stage);
    WindowUnderTest w;
    w.driver().add_source_folder(_shoot);
    const QString destination = path("timed_out.xlsx");
    // Where a pipe can hold the copy open, the copy surely outlasts its time limit; a big file
    // alone may be copied before the window first looks.
    QString held_copy;
    if (stage == u"copy") {
        w->copy_timeout_seconds = 0;
        w.driver().select_mode(QStringLiteral("append"));
#ifdef Q_OS_UNIX
        held_copy = path("held_slow.xlsx");
        QCOMPARE(::mkfifo(QFile::encodeName(held_copy).constData(), 0600), 0);
        w.driver().set_target_workbook(held_copy);
#else
        w.driver().set_target_workbook(write_big_fake_workbook(path("big_slow.xlsx")));
#endif
    } else {
        w->save_watchdog_seconds = 0;
        // The save really is held up: it cannot finish before the watchdog has fired.
        w->before_save_for_testing = [] { QThread::msleep(1500); };
        w.dialogs->answer_save_file(destination);
    }
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    const Asked box = w.dialogs->messages().first();
    QCOMPARE(box.message_kind, MessageKind::critical);
    const QString timed_out = QStringLiteral("Timed out while writing the Excel file.");
    QCOMPARE(box.text, kestrune::tr(stage == u"copy" ? QStringLiteral("error_read_excel")
                                                     : QStringLiteral("error_save_excel"),
                                    {{QStringLiteral("error"), timed_out}}));
    QVERIFY(w.idle());
    QVERIFY(!QFileInfo::exists(destination));
    QCOMPARE(w->pending_data.has_value(), stage == u"save");
    if (!held_copy.isEmpty()) {
        // Opening returns once the copy reads; the given-up copy then ends.
        std::signal(SIGPIPE, SIG_IGN);
        QFile pipe(held_copy);
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        pipe.write(QByteArray(1 << 16, 'x'));
    }
    // The given-up save still ends in the background; its result is thrown away.
    QTRY_VERIFY_WITH_TIMEOUT(w->findChildren<QThread*>().isEmpty(), RUN_TIMEOUT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(leftover_temporaries(), QStringList(), RUN_TIMEOUT_MS);
    QVERIFY(!QFileInfo::exists(destination));
    QCOMPARE(w.dialogs->messages().size(), 1);
}

void TestMainWindowRuns::retry_after_the_save_dialog_was_cancelled() {
    const QString folder = path("retry_photos");
    QCOMPARE(make_photos(folder, 2, QStringLiteral("retry")).size(), 2);
    WindowUnderTest w;
    w.driver().add_source_folder(folder);
    w.dialogs->cancel_file_dialog();
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->pending_data.has_value(), RUN_TIMEOUT_MS);
    QTRY_VERIFY(w.idle());
    QVERIFY(w->retry_save_btn->isVisibleTo(w.window.get()));
    QCOMPARE(w->retry_save_btn->text(), text_of("button_retry_save"));
    QVERIFY(w.dialogs->messages().isEmpty());

    // The photos go away: a retry that ran ExifTool again would find nothing.
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QVERIFY(QFile::remove(QDir(folder).filePath(name)));
    }
    const QString destination = path("retried.xlsx");
    w.dialogs->answer_save_file(destination);
    w->retry_save_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(first_message_title(w), text_of("dialog_export_saved_title"));
    QCOMPARE(summarize_first_sheet(destination).data_rows, 2);
    QCOMPARE(w.dialogs->asked().first().title, text_of("dialog_enter_filename"));
    QVERIFY(!w->retry_save_btn->isVisibleTo(w.window.get()));
}

void TestMainWindowRuns::workbook_saved_while_the_save_dialog_waits() {
    const QString workbook = path("saved_while_waiting.xlsx");
    make_list(_shoot, workbook);

    WindowUnderTest w;
    w.driver().select_mode(QStringLiteral("append"));
    w.driver().set_target_workbook(workbook);
    w.driver().add_source_folder(_more);
    w.dialogs->cancel_file_dialog();
    w->copy_export_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->pending_data.has_value(), RUN_TIMEOUT_MS);
    QTRY_VERIFY(w.idle());

    // The user saves the workbook in Excel before choosing where the copy goes: the run's copy
    // of it is out of date, and a copy made from it would lack that save.
    const QDateTime edited = QDateTime::currentDateTime().addSecs(-3600);
    {
        QFile file(workbook);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(edited, QFileDevice::FileModificationTime));
    }
    const QString copy_path = path("copy_after_waiting.xlsx");
    w.dialogs->answer_save_file(copy_path);
    w->retry_save_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(w.message_texts(), QStringList{text_of("error_workbook_changed_on_disk")});
    QVERIFY(!QFileInfo::exists(copy_path));
    QVERIFY(w->pending_data);

    // The next try reads the workbook as it is now.
    w.dialogs->clear();
    w.dialogs->answer_save_file(copy_path);
    w->retry_save_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(first_message_title(w), text_of("dialog_export_saved_title"));
    QCOMPARE(summarize_first_sheet(copy_path).data_rows, 5);
    QCOMPARE(QFileInfo(workbook).lastModified(), edited);
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestMainWindowRuns::close_during_a_run() {
    WindowUnderTest w;
    w->show();
    w.driver().add_source_folder(_shoot);
    w.driver().add_source_folder(_more);
    w->review_btn->click();
    QVERIFY(w.driver().extract_worker());
    QVERIFY(!w->close());
    QVERIFY(w.driver().closes_when_idle());
    QVERIFY(!w->close());  // a second request while waiting changes nothing
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), RUN_TIMEOUT_MS);
    QVERIFY(!w.driver().closes_when_idle());
    QVERIFY(w.idle());
    QVERIFY(w.dialogs->asked().isEmpty());
}

void TestMainWindowRuns::failure_that_escapes_a_handler() {
    QVERIFY(unhandled_exception_handler_installed());
    const QString log = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                            .filePath(QString::fromLatin1(UNHANDLED_LOG_NAME));
    QFile::remove(log);

    WindowUnderTest w;
    w.driver().add_source_folder(_shoot);
    w.dialogs->answer_save_file(path("escape.xlsx"));
    // Showing the saved list fails from a timer, after the run.
    w->reveal_file = [](const QString&) { throw std::runtime_error("reveal failed"); };
    w->review_btn->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.dialogs->messages().size(), 2, RUN_TIMEOUT_MS);

    const Asked box = w.dialogs->messages().last();
    QCOMPARE(box.message_kind, MessageKind::critical);
    QCOMPARE(box.title, text_of("dialog_title_unexpected_error"));
    QVERIFY2(box.text.contains(QStringLiteral("Log: ") + QDir::toNativeSeparators(log)),
             qPrintable(box.text));
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(written.readAll());
    QVERIFY(report.contains(QLatin1String("Unhandled exception")));
    QVERIFY(report.contains(QLatin1String("Call stack")));

    // The window is idle and usable again, the selection kept.
    QVERIFY(w.idle());
    QVERIFY(!w->status_frame->isVisibleTo(w.window.get()));
    QVERIFY(w->review_btn->isEnabled());
    QCOMPARE(w->source_dirs, QStringList{_shoot});
}

void TestMainWindowRuns::refused_workbook_data() {
    QTest::addColumn<QByteArray>("sheet_name");
    QTest::addColumn<QString>("message_key");
    // Choosing the run's preferences reads the settings sheet; the append reads the data.
    QTest::newRow("settings sheet refused while choosing the preferences")
        << QByteArray(SETTINGS_SHEET) << "error_read_excel";
    QTest::newRow("data sheet refused while appending") << QByteArray("Data") << "error_save_excel";
}

void TestMainWindowRuns::refused_workbook() {
    QFETCH(QByteArray, sheet_name);
    QFETCH(QString, message_key);
    const QString workbook = path("refused.xlsx");
    test::HostileWorkbook hostile = test::hostile_workbook(test::HostileCase::row_padded_128_mb);
    hostile.sheet_name = sheet_name;
    hostile.save(workbook);
    const QByteArray before = file_digest(workbook);

    WindowUnderTest w;
    w.driver().select_mode(QStringLiteral("append"));
    w.driver().add_source_folder(_shoot);
    w.driver().set_target_workbook(workbook);
    if (message_key == u"error_save_excel") {
        w.dialogs->answer_question(text_of("button_use_app_prefs"));
    }
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    // The box names the user's workbook, not the copy the run read, and why it was refused.
    const QString reason =
        kestrune::tr(QStringLiteral("error_refused_part_size"),
                     {{QStringLiteral("part"), QStringLiteral("xl/worksheets/sheet1.xml")},
                      {QStringLiteral("limit"), QStringLiteral("64")}});
    const QString refusal =
        kestrune::tr(QStringLiteral("error_workbook_refused"),
                     {{QStringLiteral("path"), QDir::toNativeSeparators(workbook)},
                      {QStringLiteral("reason"), reason}});
    QCOMPARE(w.dialogs->messages().first().message_kind, MessageKind::critical);
    QCOMPARE(w.message_texts(),
             QStringList{kestrune::tr(message_key, {{QStringLiteral("error"), refusal}})});
    QVERIFY(w.idle());
    QCOMPARE(file_digest(workbook), before);
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestMainWindowRuns::failures_name_the_users_file_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");  // a piece of the system's reason
    QTest::newRow("a template that is not a workbook") << "template"
                                                       << "zip";
    QTest::newRow("a new list saved into a read-only folder") << "read_only"
                                                              << "ermission";
    QTest::newRow("a new list saved below a file") << "below_file"
                                                   << "directory";
}

void TestMainWindowRuns::failures_name_the_users_file() {
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    if (failure == u"read_only" && geteuid() == 0) {
        QSKIP("permissions do not hold for root");
    }
    const QString locked = path("locked");
    QVERIFY(QDir().mkpath(locked));
    QString user_file = QDir(locked).filePath("list.xlsx");
    if (failure == u"template") {
        user_file = path("not_a_template.xlsx");
        QVERIFY(test::write_file(user_file, "just some text"));
    } else if (failure == u"below_file") {
        QVERIFY(test::write_file(path("plain_file"), "text"));
        user_file = path("plain_file/list.xlsx");
    }
    QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const auto unlock = qScopeGuard([&] {
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    });

    WindowUnderTest w;
    w.driver().add_source_folder(_shoot);
    if (failure == u"template") {
        w->field_scope_combo->setCurrentIndex(
            w->field_scope_combo->findData(QStringLiteral("custom")));
        w.driver().set_target_workbook(user_file);
    } else {
        w.dialogs->answer_save_file(user_file);
    }
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QVERIFY(w.idle());
    const Asked box = w.dialogs->messages().first();
    QCOMPARE(box.message_kind, MessageKind::critical);
    QCOMPARE(box.title, text_of("dialog_title_error"));
    // The user's own file and the system's reason, never the temporary file of the run.
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(user_file)), qPrintable(box.text));
    QVERIFY2(!box.text.contains(QLatin1String(".kstn")), qPrintable(box.text));
    QVERIFY2(box.text.contains(reason, Qt::CaseInsensitive), qPrintable(box.text));
    QVERIFY(!w.dialogs->any_unexpected());
}

int main(int argc, char* argv[]) {
    KestruneApplication application(argc, argv);
    install_unhandled_exception_handler();
    TestMainWindowRuns test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window_runs.moc"
