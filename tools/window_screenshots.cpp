// Renders the main window offscreen in chosen languages, appearances and sizes into PNG files,
// and on request the write-back report the window shows, so translations and themes can be
// looked at without a display or a real settings store.
#include "app/unhandled_failure.h"
#include "dialogs/preferences_dialog.h"
#include "screenshot_session.h"
#include "window/file_read_app.h"
#include "window/file_read_app_driver.h"

#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

namespace {

// Answers nothing and grabs the first dialog of our own that the window runs.
class GrabbingDialogs : public kestrune::DialogSeam {
public:
    // Null until run_dialog() is called, and overwritten by each further call. Saving a null image
    // fails, so main() stops with an error if no dialog was run.
    QImage grabbed;
    void show_message(QWidget*, kestrune::MessageKind, const QString&, const QString&) override {}
    // Questions, confirmations and file choosers return at once with a refusal or an empty result,
    // so no call waits for a user who is not there.
    int ask(QWidget*, const kestrune::Question&) override { return kestrune::QUESTION_CANCELLED; }
    bool confirm(QWidget*, const QString&, const QString&) override { return false; }
    kestrune::ChosenFile choose_save_file(QWidget*, const QString&, const QString&,
                                          const QString&) override {
        return {};
    }
    kestrune::ChosenFile choose_open_file(QWidget*, const QString&, const QString&,
                                          const QString&) override {
        return {};
    }
    QString choose_directory(QWidget*, const QString&, const QString&) override { return {}; }
    // Stands in for a modal run: the dialog is shown and grabbed without an event loop of its own,
    // then reported as accepted so that the caller carries on.
    int run_dialog(QDialog& dialog) override {
        dialog.show();
        QApplication::processEvents();
        // Sized after the first round of events, when the shown dialog has been laid out. The
        // larger value counts in each direction: a hint of 500x300 with a minimum of 400x350 gives
        // 500x350. The second round delivers the resize before the grab.
        dialog.resize(dialog.sizeHint().expandedTo(dialog.minimumSize()));
        QApplication::processEvents();
        grabbed = dialog.grab().toImage();
        return QDialog::Accepted;
    }
};

// A write of three files in which one value was refused: what the report window shows.
kestrune::ApplyOutcome sample_outcome() {
    using namespace kestrune;
    const QString folder = QStringLiteral("/Users/ana/Pictures/2024 Ostsee/");
    ApplyOutcome outcome;
    // Two written and one failed account for the three files listed below, and main() passes 3
    // along with this outcome; change these numbers together.
    outcome.written = 2;
    outcome.skipped = 1;
    outcome.failed = 1;
    outcome.verified = true;
    // The entries are filled by position, so a change to the order of fields in the plan's types
    // has to be followed here.
    outcome.written_plan.files = {
        {folder + QStringLiteral("IMG_0412.jpg"),
         {{QStringLiteral("XMP-dc:Title"), QStringLiteral("Harbour"), QStringLiteral("Pier, North"),
           QStringLiteral("Pier, North"), false},
          {QStringLiteral("IPTC:Keywords"), QString(), QStringLiteral("sea, boats"),
           QStringLiteral("sea, boats"), true}}},
        {folder + QStringLiteral("IMG_0413.jpg"),
         {{QStringLiteral("IPTC:City"), QStringLiteral("Berlin"), QStringLiteral("Kiel"),
           QStringLiteral("Kiel"), false}}},
        {folder + QStringLiteral("IMG_0414.jpg"),
         {{QStringLiteral("XMP-dc:Title"), QStringLiteral("Harbour"), QStringLiteral("Dunes"),
           QStringLiteral("Dunes"), false}}},
    };
    // Built from the same folder text as the plan, so the path in the message matches that of the
    // third file exactly.
    outcome.failures = {QStringLiteral("Error: XMP-xmp:Rating did not take the value \"high\" - ") +
                        folder + QStringLiteral("IMG_0414.jpg")};
    return outcome;
}

// Two folders, one with a name too long for a row, and a workbook with a long name to append
// to: what narrow windows must shorten rather than cut.
void show_folders(kestrune::FileReadApp& window, const QTemporaryDir& home) {
    // The folders are really created below the temporary home, which all pictures of a run share.
    // Later calls find them there, and mkpath() succeeds for an existing folder.
    const QDir root(home.path());
    const QStringList names{
        QStringLiteral("Ostsee 2024"),
        QStringLiteral("Hochzeit_Mueller_Schmidt_Schloss_Elmau_2024_Auswahl_fuer_das_Album_"
                       "und_die_Eltern_final_v3_Bearbeitung_Farbkorrektur")};
    kestrune::FileReadAppDriver driver(window);
    for (const QString& name : names) {
        root.mkpath(name);
        driver.add_source_folder(root.filePath(name));
    }
    // The workbook is only named here; no such file is created.
    driver.select_mode(QStringLiteral("append"));
    driver.set_target_workbook(
        root.filePath(QStringLiteral("Archiv_Gesamtliste_aller_Aufnahmen_seit_2009_mit_"
                                     "Stichwoertern_und_Orten_und_Personen.xlsx")));
}

}  // namespace

// Takes one picture for every combination of language, theme, state and size, then the optional
// report and Preferences pictures once per language and theme. With the default options that makes
// two pictures: one language, two themes, one state, one size. Each goes through keep, which also
// holds it in memory for the contact sheet drawn at the end. A failed write ends the run with
// status 1 before any sheet is made.
int main(int argc, char* argv[]) {
    using namespace kestrune;
    using namespace kestrune::screenshots;
    const QTemporaryDir home;
    if (!isolate_process(home)) {
        return 1;
    }
    KestruneApplication application(argc, argv);

    QCommandLineParser parser;
    const CommonOptions common =
        add_common_options(parser, QStringLiteral("Renders the main window into PNG files."));
    const QCommandLineOption sizes(QStringLiteral("sizes"),
                                   QStringLiteral("WxH sizes, comma-separated; 0x0 is the "
                                                  "window's minimum size."),
                                   QStringLiteral("sizes"), QStringLiteral("0x0"));
    const QCommandLineOption sheet(QStringLiteral("sheet"),
                                   QStringLiteral("Also draws every picture, at half size, "
                                                  "into one contact sheet of this name."),
                                   QStringLiteral("file"));
    const QCommandLineOption apply_report(
        QStringLiteral("apply-report"),
        QStringLiteral("Also renders the report window of a write with a refused value."));
    const QCommandLineOption preferences(
        QStringLiteral("preferences"),
        QStringLiteral("Also renders the Preferences window at its minimum size."));
    const QCommandLineOption states(
        QStringLiteral("states"),
        QStringLiteral("Window states, comma-separated: idle, folders (two folders, one with a "
                       "long name, appending to a workbook with a long name) and running."),
        QStringLiteral("states"), QStringLiteral("idle"));
    parser.addOptions({sizes, sheet, apply_report, preferences, states});
    parser.process(application);
    const std::optional<QDir> output = output_folder(parser);
    if (!output) {
        return 2;
    }
    const QDir& folder = *output;

    QTextStream out(stdout);
    QList<QImage> pictures;
    // Appends a picture only after it was saved, so the contact sheet shows nothing that lacks a
    // file of its own.
    const auto keep = [&](const QString& name, const QImage& picture) {
        if (!picture.save(folder.filePath(name))) {
            std::fprintf(stderr, "Cannot write %s.\n", qPrintable(name));
            return false;
        }
        out << folder.filePath(name) << '\n';
        pictures.append(picture);
        return true;
    };
    for (const QString& language : split_list(parser.value(common.languages))) {
        for (const QString& theme_name : split_list(parser.value(common.themes))) {
            use_language_and_theme(language, theme_name);
            for (const QString& state : split_list(parser.value(states))) {
                for (const QString& size_text : split_list(parser.value(sizes))) {
                    // A new window for every picture keeps folders and progress of one state out
                    // of the next. It must be built after use_language_and_theme().
                    FileReadApp window;
                    // Every state but "idle" gets the folders, so "running" shows them too. An
                    // unknown word is treated like "folders" and still appears in the file name.
                    if (state != u"idle") {
                        show_folders(window, home);
                    }
                    if (state == u"running") {
                        FileReadAppDriver driver(window);
                        // Nothing is extracted: the driver puts the window into the processing
                        // state directly, renders it, and then reports a fixed progress value.
                        driver.set_processing(true);
                        driver.set_save_phase(SavePhase::extracting);
                        driver.render_state();
                        driver.report_extract_progress(65);
                    }
                    const QStringList parts = size_text.split(u'x');
                    // A missing or unreadable number becomes 0: "800x600" gives 800 by 600, while
                    // "800" gives 800 by 0.
                    QSize size(parts.value(0).toInt(), parts.value(1).toInt());
                    window.show();
                    QApplication::processEvents();
                    // QSize counts as empty when either side is 0 or less, so "800x0" also falls
                    // back to the minimum size. The hint is read after the window was shown and
                    // its events handled.
                    if (size.isEmpty()) {
                        size = window.minimumSizeHint().expandedTo(window.minimumSize());
                    }
                    window.resize(size);
                    QApplication::processEvents();
                    // The name carries the size the window really took, which can be larger than
                    // the one asked for when its minimum is larger. The first arg() fills %1 to %3
                    // together, and the next two fill %4 and %5 in turn.
                    const QString name = QStringLiteral("%1-%2-%3-%4x%5.png")
                                             .arg(language, theme_name, state)
                                             .arg(window.width())
                                             .arg(window.height());
                    if (!keep(name, window.grab().toImage())) {
                        return 1;
                    }
                }
            }
            if (parser.isSet(apply_report)) {
                FileReadApp window;
                auto seam = std::make_unique<GrabbingDialogs>();
                // Taken before the pointer is moved away. Moving a unique_ptr leaves the object
                // where it is, so the reference still leads to the picture after the window has
                // been given the seam.
                GrabbingDialogs& dialogs = *seam;
                window.set_dialog_seam(std::move(seam));
                FileReadAppDriver(window).show_apply_report(sample_outcome(), 3);
                const QString name =
                    QStringLiteral("%1-%2-apply-report.png").arg(language, theme_name);
                // The picture was made by run_dialog() while show_apply_report() ran, so it is
                // ready as soon as that call returns.
                if (!keep(name, dialogs.grabbed)) {
                    return 1;
                }
            }
            if (parser.isSet(preferences)) {
                PreferencesDialog dialog;
                dialog.show();
                QApplication::processEvents();
                // Measured after the dialog is shown, as for the main window, and followed by
                // another round of events so that the grab sees the new layout.
                dialog.resize(dialog.minimumSizeHint().expandedTo(dialog.minimumSize()));
                QApplication::processEvents();
                const QString name =
                    QStringLiteral("%1-%2-preferences.png").arg(language, theme_name);
                if (!keep(name, dialog.grab().toImage())) {
                    return 1;
                }
            }
        }
    }
    // Without pictures, as when the language list is empty, there is no cell size to work with and
    // no sheet is written.
    if (parser.isSet(sheet) && !pictures.isEmpty()) {
        const int columns = 4;
        QSize cell;
        for (const QImage& picture : pictures) {
            // Widest and tallest are found separately: pictures of 800x600 and 600x900 give a cell
            // of 400x450, which holds either at half size.
            cell = cell.expandedTo(picture.size() / 2);
        }
        // Rounds up, so a partly filled last row counts: 4 pictures need (4 + 3) / 4 = 1 row, 5
        // need 8 / 4 = 2.
        const int rows = (int(pictures.size()) + columns - 1) / columns;
        QImage contact(cell.width() * columns, cell.height() * rows, QImage::Format_RGB32);
        contact.fill(Qt::gray);
        QPainter painter(&contact);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (int i = 0; i < pictures.size(); ++i) {
            // Fills row by row: index 5 lands in column 1 of row 1, counted from 0. A picture
            // smaller than the cell sits at its top left and leaves grey around it.
            const QPoint corner((i % columns) * cell.width(), (i / columns) * cell.height());
            painter.drawImage(QRect(corner, pictures.at(i).size() / 2), pictures.at(i));
        }
        // Ends painting before the image is saved; the painter itself lives until the end of the
        // block.
        painter.end();
        // The name is taken relative to the output folder, and its suffix decides the image
        // format, so one that Qt cannot write makes the save fail.
        if (!contact.save(folder.filePath(parser.value(sheet)))) {
            std::fprintf(stderr, "Cannot write the contact sheet.\n");
            return 1;
        }
    }
    return 0;
}
