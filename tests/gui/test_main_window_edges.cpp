// The main window at its edges: an install that outlasts its deadline (and what it finds then), a
// built-in template missing from the resource directory, and the call stack of a failure that
// escapes a handler.
#include "app/unhandled_failure.h"
#include "window_fixture.h"
#include "workflow/photographer_templates.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTimer>
#include <stdexcept>
#include <vector>

using namespace kestrune;
using namespace kestrune::test;

// Named so that no other frame can carry these names, and kept out of any unnamed namespace and
// out of line so that each has an exported frame of its own.
Q_NEVER_INLINE void edges_test_throws_in_a_slot() {
    throw std::runtime_error("thrown in a slot on purpose");
}

Q_NEVER_INLINE void edges_test_throws_and_catches_earlier() {
    throw std::out_of_range("caught long before");
}

namespace {

// Generous: ExifTool and the sanitizers are slow on a shared machine; a hang still ends.
constexpr int RUN_TIMEOUT_MS = 60'000;

}  // namespace

class TestMainWindowEdges : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void install_held_up_past_its_deadline();
    void workbook_changed_while_a_late_install_waits();
    void missing_built_in_template_data();
    void missing_built_in_template();
    void failure_log_shows_where_it_was_thrown_data();
    void failure_log_shows_where_it_was_thrown();

private:
    QString path(const QString& name) const { return _work.filePath(name); }
    // Runs one row of this program again from a copy of its resource directory that lacks the
    // built-in templates; the shared one stays as it is for the tests running beside us.
    void run_without_templates(const QString& function, const QString& row);

    QTemporaryDir _work;
    QString _shoot;              // 3 photos
    QString _without_templates;  // this program beside its resources, without templates/
};

void TestMainWindowEdges::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(_work.isValid());
    // A temporary folder of our own, so that what the save sequence leaves there can be seen.
    QVERIFY(QDir().mkpath(path("tmp")));
    qputenv("TMPDIR", path("tmp").toLocal8Bit());
    _shoot = path("shoot");
    QCOMPARE(make_photos(_shoot, 3).size(), 3);
}

void TestMainWindowEdges::init() {
    reset_settings();
}

void TestMainWindowEdges::cleanup() {
    QTRY_COMPARE_WITH_TIMEOUT(leftover_temporaries(), QStringList(), RUN_TIMEOUT_MS);
}

void TestMainWindowEdges::run_without_templates(const QString& function, const QString& row) {
#ifndef Q_OS_LINUX
    // Elsewhere the copy would need real links (Windows makes shortcuts) or an application bundle.
    QSKIP("The resource directory is copied on Linux only.");
#endif
    if (_without_templates.isEmpty()) {
        // A copy, not a link: the resource directory is where the running program lies.
        const QDir shared(QCoreApplication::applicationDirPath());
        const QDir copy(path("resources_without_templates"));
        QVERIFY(copy.mkpath(QStringLiteral(".")));
        const QString program =
            copy.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        for (const QFileInfo& entry :
             shared.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            const bool resource = entry.isDir() || !entry.isExecutable();
            if (resource && entry.fileName() != u"templates") {
                QVERIFY(QFile::link(entry.absoluteFilePath(), copy.filePath(entry.fileName())));
            }
        }
        _without_templates = program;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(_without_templates, {function + u':' + row});
    QVERIFY(child.waitForFinished(4 * RUN_TIMEOUT_MS));
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output));
    QVERIFY2(
        output.contains(QStringLiteral("PASS   : TestMainWindowEdges::%1(%2)").arg(function, row)),
        qPrintable(output));
}

void TestMainWindowEdges::install_held_up_past_its_deadline() {
    WindowUnderTest w;
    w.driver().add_source_folder(_shoot);
    // A template fill, so that the run has a source copy as well as a staging file.
    w->field_scope_combo->setCurrentIndex(
        w->field_scope_combo->findData(QStringLiteral("photo_basic")));
    w->install_timeout_seconds = 0;
    // The rename hangs, as it can in a synchronised folder, until the test lets it go.
    const auto held = std::make_shared<QSemaphore>();
    const auto entered = std::make_shared<QSemaphore>();
    w->before_install_for_testing = [held, entered] {
        entered->release();
        held->acquire();
    };
    const auto let_go = qScopeGuard([held] { held->release(); });
    const QString destination = path("held_install.xlsx");
    w.dialogs->answer_save_file(destination);
    w->review_btn->click();

    // Past its deadline the window is free again, but nothing is reported before the outcome
    // is known: the table waits, the retry stays offered.
    QTRY_VERIFY_WITH_TIMEOUT(entered->available() == 1 && w.idle(), RUN_TIMEOUT_MS);
    QVERIFY(w->pending_data);
    QVERIFY(w->retry_save_btn->isVisibleTo(w.window.get()));
    QVERIFY(w.dialogs->messages().isEmpty());
    QVERIFY(!QFileInfo::exists(destination));
    // The source copy is gone; the staging file is the install's own.
    const QStringList left = leftover_temporaries();
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith(QLatin1String(".kstn.")), qPrintable(left.first()));

    // Once the rename goes on, the save is reported as it happened.
    held->release();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    const Asked box = w.dialogs->messages().first();
    QCOMPARE(box.message_kind, MessageKind::information);
    QCOMPARE(box.title, text_of("dialog_export_saved_title"));
    QCOMPARE(box.text,
             kestrune::tr(QStringLiteral("dialog_export_saved_text"),
                          {{QStringLiteral("name"), QStringLiteral("held_install.xlsx")}}));
    QVERIFY(w.idle());
    QVERIFY(!w->pending_data);
    QTRY_COMPARE(settings_text(*get_settings(), QStringLiteral("last_export_path")), destination);
    QTRY_COMPARE(w.revealed, QStringList{destination});
    QCOMPARE(leftover_temporaries(), QStringList());
    const SheetSummary sheet = summarize_first_sheet(destination);
    QCOMPARE(sheet.headers, PHOTO_BASIC_HEADERS);
    QCOMPARE(sheet.data_rows, 3);
    QCOMPARE(w.dialogs->messages().size(), 1);
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestMainWindowEdges::workbook_changed_while_a_late_install_waits() {
    const QString workbook = path("late_update.xlsx");
    export_header_workbook(workbook, {QStringLiteral("SourceFile")}, ExtractionPreferences{},
                           QStringLiteral("1.2.3"));
    WindowUnderTest w;
    w.driver().select_mode(QStringLiteral("append"));
    w.driver().set_target_workbook(workbook);
    w.driver().add_source_folder(_shoot);
    w->install_timeout_seconds = 0;
    const auto held = std::make_shared<QSemaphore>();
    const auto entered = std::make_shared<QSemaphore>();
    w->before_install_for_testing = [held, entered] {
        entered->release();
        held->acquire();
    };
    const auto let_go = qScopeGuard([held] { held->release(); });
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(entered->available() == 1 && w.idle(), RUN_TIMEOUT_MS);
    QVERIFY(w.dialogs->messages().isEmpty());

    // Someone saves the workbook while the install still waits: it must not be replaced.
    const QDateTime edited = QDateTime::currentDateTime().addSecs(-3600);
    {
        QFile file(workbook);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(edited, QFileDevice::FileModificationTime));
    }
    const QByteArray before = file_digest(workbook);
    held->release();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(w.dialogs->messages().first().message_kind, MessageKind::warning);
    QCOMPARE(w.message_texts(), QStringList{text_of("error_workbook_changed_on_disk")});
    QCOMPARE(file_digest(workbook), before);
    QTRY_COMPARE(leftover_temporaries(), QStringList());
    QVERIFY(w->pending_data);
    QVERIFY(w.idle());

    // The table that waited is saved into the workbook as it is now.
    w->before_install_for_testing = {};
    w.dialogs->clear();
    w->retry_save_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(w.dialogs->messages().first().title, text_of("dialog_export_saved_title"));
    QCOMPARE(summarize_first_sheet(workbook).data_rows, 3);
    QVERIFY(!w->pending_data);
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestMainWindowEdges::missing_built_in_template_data() {
    QTest::addColumn<QString>("scope");
    QTest::newRow("photo_basic") << "photo_basic";
    QTest::newRow("photo_extended") << "photo_extended";
}

void TestMainWindowEdges::missing_built_in_template() {
    QFETCH(QString, scope);
    if (bundled_template_path(scope)) {
        run_without_templates(QStringLiteral("missing_built_in_template"),
                              QString::fromLatin1(QTest::currentDataTag()));
        return;
    }

    // From here on this program runs from the copy whose resource directory lacks the template.
    WindowUnderTest w;
    w.driver().add_source_folder(_shoot);
    // A list of every field whose save dialog was cancelled leaves its table waiting.
    w.dialogs->cancel_file_dialog();
    w->review_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->pending_data.has_value(), RUN_TIMEOUT_MS);
    QTRY_VERIFY(w.idle());

    w->field_scope_combo->setCurrentIndex(w->field_scope_combo->findData(scope));
    QCOMPARE(w->field_scope, scope);
    QCOMPARE(w.driver().workflow_blocker(), WorkflowBlocker::excel);
    QCOMPARE(w->review_btn->text(), text_of("button_need_excel"));
    QVERIFY(!w->review_btn->isEnabled());
    QCOMPARE(w->target_step_badge->property("stepState").toString(), QStringLiteral("current"));
    QCOMPARE(w->target_step_badge->text(), QStringLiteral("3"));
    // The scope asks for no workbook of the user's, so there is no card to drop one on.
    QVERIFY(!w->excel_card->isVisibleTo(w.window.get()));

    // Saving the waiting table is refused before any save dialog opens; the table stays.
    QVERIFY(w->retry_save_btn->isVisibleTo(w.window.get()));
    w->retry_save_btn->click();
    QCOMPARE(w.dialogs->messages().size(), 1);
    const Asked box = w.dialogs->messages().first();
    QCOMPARE(box.message_kind, MessageKind::warning);
    QCOMPARE(box.title, text_of("dialog_title_warning"));
    QCOMPARE(box.text, text_of("error_bundled_template_missing"));
    QCOMPARE(w.dialogs->asked().size(), 2);  // the cancelled save dialog, then the box
    QVERIFY(w.idle());
    QVERIFY(w->pending_data);
    QVERIFY(!w.dialogs->any_unexpected());
}

void TestMainWindowEdges::failure_log_shows_where_it_was_thrown_data() {
    QTest::addColumn<QString>("thrown");
    QTest::newRow("thrown by our code: the stack starts at the throw") << "own";
    // As our clean-up handlers do: catch everything, tidy up, throw on.
    QTest::newRow("rethrown after a clean-up: the stack still starts at the throw") << "rethrown";
    // The C++ library throws where our wrapper cannot see it; an earlier throw of the same type
    // on this thread must not lend it its stack.
    QTest::newRow("thrown inside the C++ library: the stack where it was caught") << "library";
}

void TestMainWindowEdges::failure_log_shows_where_it_was_thrown() {
    QFETCH(QString, thrown);
#ifndef Q_OS_LINUX
    if (thrown != u"library") {
        QSKIP("Throws are followed on Linux only; elsewhere the log has the stack of the catch.");
    }
#endif
    QVERIFY(unhandled_exception_handler_installed());
    const QString log = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                            .filePath(QString::fromLatin1(UNHANDLED_LOG_NAME));
    QFile::remove(log);

    WindowUnderTest w;
    QTimer::singleShot(0, w.window.get(), [thrown] {
        // Handled on the spot, as our code does with its typed errors; its memory is free for
        // the next exception of its size.
        try {
            edges_test_throws_and_catches_earlier();
        } catch (const std::out_of_range&) {
        }
        if (thrown == u"own") {
            edges_test_throws_in_a_slot();
        } else if (thrown == u"rethrown") {
            try {
                edges_test_throws_in_a_slot();
            } catch (...) {
                throw;
            }
        }
        const std::vector<int> empty;
        (void)empty.at(1);
    });
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->messages().isEmpty(), RUN_TIMEOUT_MS);
    QCOMPARE(w.dialogs->messages().first().title, text_of("dialog_title_unexpected_error"));

    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(written.readAll());
    const qsizetype stack_at = report.indexOf(QLatin1String("Call stack:\n"));
    QVERIFY2(stack_at >= 0, qPrintable(report));
    const QStringList frames = report.mid(stack_at).split(u'\n', Qt::SkipEmptyParts).mid(1);
    QVERIFY2(!frames.isEmpty(), qPrintable(report));
    // Either way the stack reaches down to the event dispatch that delivered the failing call
    // (Qt's, as the optimiser moves our catch block into a part of notify() with no name).
    QVERIFY2(report.contains(QLatin1String("QCoreApplication::notifyInternal2")),
             qPrintable(report));
    QVERIFY2(!report.contains(QLatin1String("edges_test_throws_and_catches_earlier")),
             qPrintable(report));
    if (thrown == u"library") {
        QVERIFY(report.contains(QLatin1String("Unhandled exception: std::out_of_range")));
        QVERIFY2(!report.contains(QLatin1String("edges_test_throws_in_a_slot")),
                 qPrintable(report));
    } else {
        QVERIFY(report.contains(QLatin1String("Unhandled exception: std::runtime_error")));
        QVERIFY2(frames.first().contains(QLatin1String("edges_test_throws_in_a_slot")),
                 qPrintable(report));
    }
}

int main(int argc, char* argv[]) {
    KestruneApplication application(argc, argv);
    install_unhandled_exception_handler();
    TestMainWindowEdges test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window_edges.moc"
