// The file dialogs (start folders, forced .xlsx names, owner window) and the dialog seam, both
// the real Qt one and the scripted double the window tests use.
#include "widgets/dialog_seam.h"
#include "base/settings_store.h"
#include "support/scripted_dialogs.h"
#include "translations/translations.h"
#include "widgets/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace kestrune;

namespace {

// Calls `handler` once with the first modal widget of type T that opens, as a user would meet
// it; gives up after a few seconds so a test never hangs on a missing dialog.
template <typename T> void when_modal_opens(std::function<void(T*)> handler) {
    // The timer has no parent because it must outlive this call: the awaited dialog opens later,
    // inside a blocking call of the test, whose nested event loop delivers the timeouts. It
    // deletes itself in the handler below.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // The lambda is not mutable and holds its captures by copy, so the count sits behind a shared
    // pointer.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, handler, ticks] {
        // The cast gives null for a modal widget of another type, so a waiter for a message box
        // keeps polling while a file dialog is on top. Two waiters for different types can
        // therefore run side by side.
        T* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        // 500 ticks of 10 ms make about 5 seconds. The 500th miss fails the comparison and falls
        // through, which stops the timer without calling the handler.
        if (widget == nullptr && ++*ticks < 500) {
            return;
        }
        // Stopped before the handler runs, since a handler may enter a nested event loop and
        // further ticks would call it again. The deletion is deferred because the timer's own
        // signal is still being delivered.
        timer->stop();
        timer->deleteLater();
        if (widget != nullptr) {
            handler(widget);
        }
    });
    timer->start();
}

// What a file dialog showed when it opened.
struct SeenDialog {
    // The initial values differ from those the tests expect, for instance NonModal against
    // ApplicationModal and AnyFile against ExistingFile, so a dialog that did not open cannot pass
    // for a correct one.
    QString title;
    QString directory;
    // The first selected path as an absolute file path, or empty when the dialog reports no
    // selection.
    QString selected;
    QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode file_mode = QFileDialog::AnyFile;
    Qt::WindowModality modality = Qt::NonModal;
    // The inverse of Qt's DontConfirmOverwrite option: true means the dialog still asks.
    bool confirms_overwrite = false;
    bool dirs_only = false;
    QString default_suffix;
};

// Records the next file dialog, then types `name` (empty: cancels).
void answer_file_dialog(SeenDialog* seen, const QString& name) {
    // Only arms the waiter and returns, so it has to be called before the blocking call that opens
    // the dialog. The pointer is kept in the lambda, so the record must live until that dialog has
    // closed.
    when_modal_opens<QFileDialog>([seen, name](QFileDialog* dialog) {
        seen->title = dialog->windowTitle();
        seen->directory = dialog->directory().absolutePath();
        // value(0) yields an empty string for an empty list, where at(0) would assert.
        seen->selected = dialog->selectedFiles().value(0);
        seen->accept_mode = dialog->acceptMode();
        seen->file_mode = dialog->fileMode();
        seen->modality = dialog->windowModality();
        seen->confirms_overwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        seen->dirs_only = dialog->testOption(QFileDialog::ShowDirsOnly);
        seen->default_suffix = dialog->defaultSuffix();
        // The cancel comes after the recording, so a test can check where a dialog opened without
        // choosing anything.
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        // Typed into the name field: selectFile() leaves a focused field alone, so whether
        // it took effect would depend on where the focus happens to be.
        if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit")) {
            field->setText(name);
        } else {
            dialog->selectFile(name);
        }
        // Through the base: the file dialog hides its override, which checks the typed name.
        static_cast<QDialog*>(dialog)->accept();
    });
}

}  // namespace

// The dialog tests share one pattern: arm an answer with answer_file_dialog() or
// when_modal_opens(), make the blocking call, then compare its result and the recorded state. The
// path helpers are tested as plain table rows without opening a dialog. The last two tests drive
// the scripted double instead of real widgets.
class TestFileDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void split_suggested_path_data();
    void split_suggested_path();
    void panel_start_directory_data();
    void panel_start_directory();
    void ensure_xlsx_save_path_data();
    void ensure_xlsx_save_path();
    void save_dialog_forces_xlsx_data();
    void save_dialog_forces_xlsx();
    void fixed_name_of_an_existing_file_is_asked_about_data();
    void fixed_name_of_an_existing_file_is_asked_about();
    void dialogs_start_where_the_store_says();
    void cancelled_dialogs_give_nothing();
    void owner_is_restored_and_raised();
    void real_question_boxes();
    void scripted_double_answers_in_order();
    void scripted_double_fails_on_unexpected_questions();

private:
    // Stands in for the user's home in the whole class; its destructor removes the folder tree, so
    // it has to be a member and not a local of initTestCase().
    QTemporaryDir _home;
    QString home() const { return _home.path(); }
};

void TestFileDialogs::initTestCase() {
    // Points QStandardPaths at Qt's test locations, away from the user's own settings and data
    // folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(_home.isValid());
    // Every dialog keeps to the home folder tree: make it one the test owns.
    qputenv("HOME", QFile::encodeName(_home.path()));
    // Checks that Qt took up the variable. A failure here ends the run before a test can work in
    // the real home folder.
    QCOMPARE(QDir::homePath(), _home.path());
    // The tests expect dialogs to open in these folders, and a file dialog can only show a
    // directory that exists.
    for (const QString folder : {"Desktop", "Downloads", "exports", "Photos"}) {
        QVERIFY(QDir(home()).mkpath(folder));
    }
}

void TestFileDialogs::init() {
    // Runs before each test and each data row, so a place remembered by one cannot become the
    // start folder of the next.
    get_settings()->clear();
}

void TestFileDialogs::split_suggested_path_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");

    // Data functions run after initTestCase(), so this is already the temporary home.
    const QString h = QDir::homePath();
    QTest::newRow("file on the desktop") << "~/Desktop/Exiftool_export.xlsx" << h + "/Desktop"
                                         << "Exiftool_export.xlsx";
    // This row and the next two name no usable place, so they give home and the default name. A
    // lone "/" leads to home too, not to the root folder.
    QTest::newRow("empty") << "" << h << "Exiftool_export.xlsx";
    QTest::newRow("dot") << "." << h << "Exiftool_export.xlsx";
    QTest::newRow("lone separator") << "/" << h << "Exiftool_export.xlsx";
    QTest::newRow("folder") << "/data/photos"
                            << "/data/photos"
                            << "Exiftool_export.xlsx";
    // A dot inside the last part decides: "/data/photos.2024" splits into "/data" and
    // "photos.2024", although it may have been meant as a folder.
    QTest::newRow("folder with a dot is taken as a file") << "/data/photos.2024"
                                                          << "/data"
                                                          << "photos.2024";
    QTest::newRow("bare file name") << "report.xlsx" << h << "report.xlsx";
    // A leading dot does not count as the start of an extension, so the whole path stays the
    // folder and the default name is used.
    QTest::newRow("hidden folder has no extension") << "~/.config" << h + "/.config"
                                                    << "Exiftool_export.xlsx";
    // Nothing follows the dot, yet the last part is still taken as a file name, with its dot kept.
    QTest::newRow("name ending in a dot") << "/data/report."
                                          << "/data"
                                          << "report.";
    // The path is cleaned before it is split: "//" collapses and "x/.." cancels out, which leaves
    // "/data/List.xlsx".
    QTest::newRow("redundant parts") << "/data//x/../List.xlsx"
                                     << "/data"
                                     << "List.xlsx";
}

void TestFileDialogs::split_suggested_path() {
    QFETCH(QString, start);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    // The namespace is needed: inside this class the bare name finds the test method itself, which
    // takes no arguments.
    const auto [got_folder, got_name] = kestrune::split_suggested_path(start);
    QCOMPARE(got_folder, folder);
    QCOMPARE(got_name, name);
}

void TestFileDialogs::panel_start_directory_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("expected");

    const QString h = QDir::homePath();
    QTest::newRow("inside home") << h + "/Photos" << h + "/Photos";
    QTest::newRow("home itself") << h << h;
    QTest::newRow("tilde") << "~/exports" << h + "/exports";
    QTest::newRow("empty") << "" << h;
    QTest::newRow("outside home") << "/usr/share" << h;
    // Starts with the home path as text, but the two ".." lead to the parent of home. The path has
    // to be resolved before it is compared.
    QTest::newRow("climbing out of home") << h + "/Photos/../.." << h;
    // For a home of "/tmp/a" this is "/tmp/a-other/Photos". A bare prefix comparison would accept
    // it, so the match has to end at a folder boundary.
    QTest::newRow("sibling sharing the name's prefix") << h + "-other/Photos" << h;
}

void TestFileDialogs::panel_start_directory() {
    QFETCH(QString, start);
    QFETCH(QString, expected);
    QCOMPARE(kestrune::panel_start_directory(start), expected);
}

void TestFileDialogs::ensure_xlsx_save_path_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no extension") << "/d/summary"
                                  << "/d/summary.xlsx";
    QTest::newRow("other extension replaced") << "/d/summary.csv"
                                              << "/d/summary.xlsx";
    // The extension is compared without regard to case, and the user's spelling is kept.
    QTest::newRow("capital XLSX kept") << "/d/Summary.XLSX"
                                       << "/d/Summary.XLSX";
    QTest::newRow("blanks trimmed") << "  /d/a.xlsx "
                                    << "/d/a.xlsx";
    // Empty has to stay empty: as ".xlsx" it would no longer read as "nothing chosen".
    QTest::newRow("empty") << ""
                           << "";
    // Only the last part is searched for an extension; the dot in "v1.2" must not cut the path
    // there.
    QTest::newRow("dot in a folder name only") << "/d/v1.2/report"
                                               << "/d/v1.2/report.xlsx";
    QTest::newRow("hidden name") << "/d/.report"
                                 << "/d/.report.xlsx";
    // The lone dot is replaced and not doubled, so the result is "report.xlsx" and not
    // "report..xlsx".
    QTest::newRow("trailing dot") << "/d/report."
                                  << "/d/report.xlsx";
    // "05" consists of digits only, so it is not an extension and the suffix is added behind it.
    // Replacing it would lose part of the name.
    QTest::newRow("a number after the dot is part of the name") << "/d/Trip 2024.05"
                                                                << "/d/Trip 2024.05.xlsx";
    // The blank in "final notes" keeps it from being read as an extension.
    QTest::newRow("a dot inside the name") << "/d/draft.final notes"
                                           << "/d/draft.final notes.xlsx";
    // "mp4" contains letters as well as a digit, so unlike "05" it is replaced.
    QTest::newRow("letters and digits make an extension") << "/d/clip.mp4"
                                                          << "/d/clip.xlsx";
}

void TestFileDialogs::ensure_xlsx_save_path() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(kestrune::ensure_xlsx_save_path(path), expected);
}

void TestFileDialogs::save_dialog_forces_xlsx_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no extension") << "summary"
                                  << "exports/summary.xlsx";
    QTest::newRow("csv") << "summary.csv"
                         << "exports/summary.xlsx";
    QTest::newRow("capital XLSX") << "Summary.XLSX"
                                  << "exports/Summary.XLSX";
}

void TestFileDialogs::save_dialog_forces_xlsx() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    SeenDialog seen;
    // Armed first, because choose_save_file() does not return until the dialog has closed.
    answer_file_dialog(&seen, typed);
    const ChosenFile chosen =
        choose_save_file(nullptr, "Save", "~/exports/Exiftool_export.xlsx", "Excel (*.xlsx)");
    // The typed name has no folder, so it lands in the one the dialog opened in, "exports".
    QCOMPARE(chosen.path, QDir(home()).filePath(expected));
    QCOMPARE(chosen.filter, QString("Excel (*.xlsx)"));
    QCOMPARE(seen.title, QString("Save"));
    QCOMPARE(seen.selected, QDir(home()).filePath("exports/Exiftool_export.xlsx"));
    QCOMPARE(seen.accept_mode, QFileDialog::AcceptSave);
    // Qt adds its default suffix only to a name without one, so the "csv" row depends on the
    // replacement made by choose_save_file().
    QCOMPARE(seen.default_suffix, QString("xlsx"));
    QVERIFY(seen.confirms_overwrite);
    QCOMPARE(seen.modality, Qt::ApplicationModal);
}

// In both rows the typed name does not exist but the corrected one does. Qt's own overwrite check
// can look only at the typed name, so the question has to be asked after the correction.
void TestFileDialogs::fixed_name_of_an_existing_file_is_asked_about_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("existing");
    QTest::newRow("another extension replaced") << "report.csv"
                                                << "report.xlsx";
    QTest::newRow("xlsx added after a number") << "Trip 2024.05"
                                               << "Trip 2024.05.xlsx";
}

void TestFileDialogs::fixed_name_of_an_existing_file_is_asked_about() {
    QFETCH(QString, typed);
    QFETCH(QString, existing);
    const QString folder = QDir(home()).filePath("exports");
    const QString kept = QDir(folder).filePath(existing);
    {
        // The inner scope closes the file, so its content is on disk before a dialog looks at the
        // folder.
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's workbook");
    }
    // A failed check returns from the test early; the guard still removes the file, which later
    // rows and tests must not find.
    const auto cleanup = qScopeGuard([kept] { QFile::remove(kept); });
    const QString start = QDir(folder).filePath("Exiftool_export.xlsx");
    // Qualified because QObject::tr would be found first in this class. The question has to name
    // the file that would be replaced, not the name that was typed.
    const QString expected_question = kestrune::tr(QStringLiteral("dialog_replace_existing"),
                                                   {{QStringLiteral("name"), existing}});

    // "No" goes back to the dialog, which now offers the name as it would be saved.
    SeenDialog first;
    SeenDialog second;
    QString question;
    answer_file_dialog(&first, typed);
    // Both waiters run from here on. This one passes over the file dialog, since its cast fails
    // until the message box is on top.
    when_modal_opens<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        // Armed before the click, because "No" makes the same choose_save_file() call show the
        // file dialog again. The empty name cancels that second dialog and so lets the call
        // return.
        answer_file_dialog(&second, QString());
        box->button(QMessageBox::No)->click();
    });
    ChosenFile chosen = choose_save_file(nullptr, "Save", start, "Excel (*.xlsx)");
    QCOMPARE(question, expected_question);
    QCOMPARE(second.selected, kept);
    QVERIFY(chosen.path.isEmpty());

    // "Yes" replaces it.
    question.clear();
    answer_file_dialog(&first, typed);
    when_modal_opens<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    chosen = choose_save_file(nullptr, "Save", start, "Excel (*.xlsx)");
    QCOMPARE(question, expected_question);
    QCOMPARE(chosen.path, kept);
}

void TestFileDialogs::dialogs_start_where_the_store_says() {
    const auto settings = get_settings();

    // Defaults of an empty store: the desktop for a save, Downloads for a workbook, home for
    // a folder.
    SeenDialog seen;
    // The dialogs are cancelled where only their starting point matters. One record serves them in
    // turn, since each dialog overwrites its fields.
    answer_file_dialog(&seen, QString());
    choose_save_file(nullptr, "Save", settings_text(*settings, "last_export_path"));
    QCOMPARE(seen.selected, QDir(home()).filePath("Desktop/Exiftool_export.xlsx"));

    answer_file_dialog(&seen, QString());
    choose_open_file(nullptr, "Open", settings_text(*settings, "last_excel_dir"));
    QCOMPARE(seen.directory, QDir(home()).filePath("Downloads"));
    QCOMPARE(seen.file_mode, QFileDialog::ExistingFile);

    answer_file_dialog(&seen, QString());
    choose_directory(nullptr, "Folder", settings_text(*settings, "last_source_dir"));
    QCOMPARE(seen.directory, home());
    QCOMPARE(seen.file_mode, QFileDialog::Directory);
    QVERIFY(seen.dirs_only);

    // Remembered places; a remembered folder outside the home tree falls back to home.
    settings->setValue("last_excel_dir", QDir(home()).filePath("exports"));
    settings->setValue("last_source_dir", "/usr/share");
    answer_file_dialog(&seen, QString());
    choose_open_file(nullptr, "Open", settings_text(*settings, "last_excel_dir"));
    QCOMPARE(seen.directory, QDir(home()).filePath("exports"));

    // The folder exists, as one chosen in a real dialog does.
    QVERIFY(QDir(home()).mkpath("Photos"));
    // Typed without a folder, so the result also shows that the dialog was in home and not in the
    // stored "/usr/share".
    answer_file_dialog(&seen, "Photos");
    const QString folder =
        choose_directory(nullptr, "Folder", settings_text(*settings, "last_source_dir"));
    QCOMPARE(seen.directory, home());
    QCOMPARE(folder, QDir(home()).filePath("Photos"));
}

void TestFileDialogs::cancelled_dialogs_give_nothing() {
    SeenDialog seen;
    answer_file_dialog(&seen, QString());
    const ChosenFile saved = choose_save_file(nullptr, "Save", "~/exports/a.xlsx");
    // The filter has to be empty too, even though the dialog had one selected when it was
    // cancelled.
    QVERIFY(saved.path.isEmpty() && saved.filter.isEmpty());
    answer_file_dialog(&seen, QString());
    const ChosenFile opened = choose_open_file(nullptr, "Open", "~/exports");
    QVERIFY(opened.path.isEmpty() && opened.filter.isEmpty());
    answer_file_dialog(&seen, QString());
    QVERIFY(choose_directory(nullptr, "Folder").isEmpty());
}

void TestFileDialogs::owner_is_restored_and_raised() {
    QWidget window;
    // A child widget cannot own a dialog itself; the lookup has to climb to its top-level window.
    auto* child = new QWidget(&window);
    window.showMinimized();
    QVERIFY(window.isMinimized());
    QCOMPARE(dialog_parent(child), &window);
    // Returns the same window as dialog_parent(), but also brings it back from its minimised
    // state, as the next two checks show.
    QCOMPARE(prepare_dialog_parent(child), &window);
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
    // Without a parent the visible top-level window owns the dialog.
    QCOMPARE(dialog_parent(nullptr), &window);
}

void TestFileDialogs::real_question_boxes() {
    QtDialogSeam seam;
    const Question question{"How?", "Pick one", {"Append", "Your own Excel template", "Apply"}};

    QString seen_text;
    when_modal_opens<QMessageBox>([&seen_text](QMessageBox* box) {
        seen_text = box->text();
        // The button is looked up by its text because a message box orders its buttons by platform
        // style. The result is the index in the question's own list, where "Apply" is 2.
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == "Apply") {
                button->click();
            }
        }
    });
    QCOMPARE(seam.ask(nullptr, question), 2);
    QCOMPARE(seen_text, QString("Pick one"));

    // Escape gives a value of its own, so closing the box is not mistaken for one of the button
    // indexes.
    when_modal_opens<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    QCOMPARE(seam.ask(nullptr, question), QUESTION_CANCELLED);

    // No is the default: pressing Enter does not confirm.
    when_modal_opens<QMessageBox>([](QMessageBox* box) { box->defaultButton()->click(); });
    QCOMPARE(seam.confirm(nullptr, "Apply to files?", "3 files"), false);
    when_modal_opens<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    QCOMPARE(seam.confirm(nullptr, "Apply to files?", "3 files"), true);
}

void TestFileDialogs::scripted_double_answers_in_order() {
    test::ScriptedDialogs dialogs;
    // The calls go through the interface, so the double is used the same way as the real seam.
    DialogSeam& seam = dialogs;
    // Answers name a button by its text, and ask() turns that into an index: "Apply" is 1 in the
    // list of two below.
    dialogs.answer_question("Apply");
    dialogs.answer_confirm(true);
    dialogs.answer_save_file("/x/out.xlsx", "Excel Files (*.xlsx)");
    // Fits whichever file dialog comes next; here that is the folder dialog, which then returns an
    // empty path.
    dialogs.cancel_file_dialog();
    // The function receives the dialog object itself, and what it returns becomes the result of
    // run_dialog().
    dialogs.answer_dialog([](QDialog& dialog) {
        dialog.setProperty("seen", true);
        return int(QDialog::Accepted);
    });

    // A message needs no queued answer, so it does not use up the one waiting for the question.
    seam.show_message(nullptr, MessageKind::warning, "Warning", "No folder");
    QCOMPARE(seam.ask(nullptr, {"How?", "Pick", {"Append", "Apply"}}), 1);
    QCOMPARE(seam.confirm(nullptr, "Sure?", "Really"), true);
    const ChosenFile saved = seam.choose_save_file(nullptr, "Save", "~/a.xlsx", "F");
    QCOMPARE(saved.path, QString("/x/out.xlsx"));
    QCOMPARE(seam.choose_directory(nullptr, "Folder", "~"), QString());
    QDialog dialog;
    dialog.setWindowTitle("Preferences");
    QCOMPARE(seam.run_dialog(dialog), int(QDialog::Accepted));
    QVERIFY(dialog.property("seen").toBool());

    QCOMPARE(dialogs.pending_answers(), 0);
    QVERIFY(!dialogs.any_unexpected());
    const QList<test::Asked>& asked = dialogs.asked();
    // Five answered calls plus the message. The entries are in call order, which the indexes below
    // rely on.
    QCOMPARE(asked.size(), 6);
    QCOMPARE(asked[0].kind, test::AskedKind::message);
    QCOMPARE(asked[0].message_kind, MessageKind::warning);
    QCOMPARE(asked[0].text, QString("No folder"));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(asked[1].buttons, (QStringList{"Append", "Apply"}));
    // Recorded as it was passed in; the "~" is not expanded.
    QCOMPARE(asked[3].start, QString("~/a.xlsx"));
    QCOMPARE(asked[3].name_filter, QString("F"));
    QCOMPARE(asked[4].kind, test::AskedKind::directory);
    QCOMPARE(asked[5].title, QString("Preferences"));
    QCOMPARE(asked[5].dialog_class, QString("QDialog"));
    QCOMPARE(dialogs.messages().size(), 1);
}

void TestFileDialogs::scripted_double_fails_on_unexpected_questions() {
    test::ScriptedDialogs dialogs;
    // The double must fail the running test; here that failure is the expected outcome.
    QEXPECT_FAIL("", "a question nobody queued an answer for", Continue);
    QCOMPARE(dialogs.ask(nullptr, {"How?", "Pick", {"Append"}}), QUESTION_CANCELLED);
    QVERIFY(dialogs.any_unexpected());

    // Also resets the unexpected flag and the recorded questions, so index 0 below is the question
    // asked next.
    dialogs.clear();
    dialogs.answer_directory("/x");
    QEXPECT_FAIL("", "an answer of another kind", Continue);
    QVERIFY(dialogs.choose_open_file(nullptr, "Open", "~", "F").path.isEmpty());
    QVERIFY(dialogs.asked().value(0).unexpected);
    QCOMPARE(dialogs.pending_answers(), 1);  // the folder answer waits for a folder dialog

    dialogs.clear();
    // The kind matches this time but the button does not exist, so there is no index to return and
    // the result is the cancelled value.
    dialogs.answer_question("Delete");
    QEXPECT_FAIL("", "an answer naming a button the question does not have", Continue);
    QCOMPARE(dialogs.ask(nullptr, {"How?", "Pick", {"Append"}}), QUESTION_CANCELLED);
    QVERIFY(dialogs.any_unexpected());
}

QTEST_MAIN(TestFileDialogs)
#include "test_file_dialogs.moc"
