// Renders the help, inline help and release notes windows offscreen in chosen languages and
// appearances into PNG files, scrolled from the top to the end of their pages in five steps.
#include "base/app_constants.h"
#include "window/file_read_app.h"
#include "app/unhandled_failure.h"
#include "dialogs/help_dialog.h"
#include "dialogs/inline_help_dialog.h"
#include "dialogs/release_notes_dialog.h"
#include "screenshot_session.h"
#include "translations/translations.h"

#include <QCommandLineParser>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextStream>
#include <cstdio>

// Each language and theme pair stores its settings, builds a main window as parent, opens three
// dialogs on it in turn and yields eleven pictures: five of help, five of the release notes and
// one of the inline help. The first picture that cannot be written ends the run with status 1,
// while a missing or unusable output folder gives 2.
int main(int argc, char* argv[]) {
    using namespace kestrune;
    using namespace kestrune::screenshots;
    const QTemporaryDir home;
    // This has to run before the application object exists, because Qt reads the platform choice
    // while that object is constructed. As home is declared first it is destroyed last, so the
    // temporary folder outlasts everything that uses it.
    if (!isolate_process(home)) {
        return 1;
    }
    KestruneApplication application(argc, argv);

    QCommandLineParser parser;
    const CommonOptions common = add_common_options(
        parser, QStringLiteral("Renders the help and release notes windows into PNG files."));
    parser.process(application);
    const std::optional<QDir> output = output_folder(parser);
    if (!output) {
        return 2;
    }
    const QDir& folder = *output;

    QTextStream out(stdout);
    const auto save = [&](QWidget& widget, const QString& name) {
        // Lets queued show, resize and scroll events take effect before the picture is taken.
        QApplication::processEvents();
        if (!widget.grab().save(folder.filePath(name))) {
            std::fprintf(stderr, "Cannot write %s.\n", qPrintable(name));
            return false;
        }
        out << folder.filePath(name) << '\n';
        return true;
    };
    // The top, the middle and the end of a scrolled page.
    const auto save_scrolled = [&](QWidget& window, QScrollBar* bar, const QString& stem) {
        // Integer fractions of the scroll range: a maximum of 1000 gives 0, 250, 500, 750 and
        // 1000. A page that fits has a maximum of 0 and gives five equal pictures.
        const int stops[] = {0, bar->maximum() / 4, bar->maximum() / 2, bar->maximum() * 3 / 4,
                             bar->maximum()};
        const char* names[] = {"1-top", "2-quarter", "3-middle", "4-three-quarters", "5-end"};
        for (int i = 0; i < 5; ++i) {
            bar->setValue(stops[i]);
            if (!save(window, stem + QStringLiteral("-%1.png").arg(QLatin1String(names[i])))) {
                return false;
            }
        }
        return true;
    };

    for (const QString& language : split_list(parser.value(common.languages))) {
        for (const QString& theme_name : split_list(parser.value(common.themes))) {
            use_language_and_theme(language, theme_name);
            // The main window applies the appearance to the whole application.
            FileReadApp window;
            // With "en" and "dark" the first help picture becomes help-en-dark-1-top.png; the
            // digit keeps the five stops in reading order when sorted by name.
            const QString stem = language + u'-' + theme_name;

            HelpDialog help(&window, QStringLiteral("12.57"));
            help.resize(help.minimumSize());
            help.show();
            if (!save_scrolled(help, help.browser->verticalScrollBar(),
                               QStringLiteral("help-") + stem)) {
                return 1;
            }

            ReleaseNotesDialog notes(&window, QString::fromLatin1(VERSION_NUMBER));
            notes.resize(notes.minimumSize());
            notes.show();
            // The scroll area is looked up by type, so the dialog must contain one: the pointer is
            // used right away.
            auto* scroll = notes.findChild<QScrollArea*>();
            if (!save_scrolled(notes, scroll->verticalScrollBar(),
                               QStringLiteral("notes-") + stem)) {
                return 1;
            }

            InlineHelpDialog inline_help(&window, kestrune::tr(QStringLiteral("inline_help_mode")));
            inline_help.show();
            if (!save(inline_help, QStringLiteral("inline-%1.png").arg(stem))) {
                return 1;
            }
        }
    }
    return 0;
}
