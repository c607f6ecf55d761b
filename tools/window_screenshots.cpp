// Renders the main window offscreen in chosen languages, appearances and sizes into PNG files,
// and on request the write-back report the window shows, so translations and themes can be
// looked at without a display or a real settings store.
#include "app/file_read_app.h"
#include "app/settings_store.h"
#include "app/unhandled_failure.h"
#include "dialogs/preferences_dialog.h"
#include "theme/theme.h"
#include "theme/theme_widgets.h"

#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

namespace {

QStringList split_list(const QString& text) {
    return text.split(u',', Qt::SkipEmptyParts);
}

// Answers nothing and grabs the first dialog of our own that the window runs.
class GrabbingDialogs : public kestrune::DialogSeam {
public:
    QImage grabbed;
    void show_message(QWidget*, kestrune::MessageKind, const QString&, const QString&) override {}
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
    int run_dialog(QDialog& dialog) override {
        dialog.show();
        QApplication::processEvents();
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
    outcome.written = 2;
    outcome.skipped = 1;
    outcome.failed = 1;
    outcome.verified = true;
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
    outcome.failures = {QStringLiteral("Error: XMP-xmp:Rating did not take the value \"high\" - ") +
                        folder + QStringLiteral("IMG_0414.jpg")};
    return outcome;
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace kestrune;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The tool chooses languages and themes through the store: keep the user's own store, and
    // the one tests share, apart, so that a test running meanwhile cannot change the language.
    const QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "Cannot create a temporary folder.\n");
        return 1;
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    KestruneApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the main window into PNG files."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Where the PNGs go."));
    const QCommandLineOption languages(QStringLiteral("languages"),
                                       QStringLiteral("Language codes, comma-separated."),
                                       QStringLiteral("codes"), QStringLiteral("en"));
    const QCommandLineOption themes(QStringLiteral("themes"),
                                    QStringLiteral("light and/or dark, comma-separated."),
                                    QStringLiteral("themes"), QStringLiteral("light,dark"));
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
    parser.addOptions({languages, themes, sizes, sheet, apply_report, preferences});
    parser.process(application);
    if (parser.positionalArguments().size() != 1) {
        parser.showHelp(2);
    }
    const QDir folder(parser.positionalArguments().constFirst());
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "Cannot create the output folder.\n");
        return 1;
    }

    QTextStream out(stdout);
    QList<QImage> pictures;
    const auto keep = [&](const QString& name, const QImage& picture) {
        if (!picture.save(folder.filePath(name))) {
            std::fprintf(stderr, "Cannot write %s.\n", qPrintable(name));
            return false;
        }
        out << folder.filePath(name) << '\n';
        pictures.append(picture);
        return true;
    };
    for (const QString& language : split_list(parser.value(languages))) {
        for (const QString& theme_name : split_list(parser.value(themes))) {
            {
                const auto settings = get_settings();
                settings->clear();
                settings->setValue(QStringLiteral("user_language"), language);
                theme::write_preference(*settings, theme_name);
            }
            theme::apply_application_scheme(theme_name);
            QApplication::setLayoutDirection(language == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
            for (const QString& size_text : split_list(parser.value(sizes))) {
                FileReadApp window;
                const QStringList parts = size_text.split(u'x');
                QSize size(parts.value(0).toInt(), parts.value(1).toInt());
                window.show();
                QApplication::processEvents();
                if (size.isEmpty()) {
                    size = window.minimumSizeHint().expandedTo(window.minimumSize());
                }
                window.resize(size);
                QApplication::processEvents();
                const QString name = QStringLiteral("%1-%2-%3x%4.png")
                                         .arg(language, theme_name)
                                         .arg(window.width())
                                         .arg(window.height());
                if (!keep(name, window.grab().toImage())) {
                    return 1;
                }
            }
            if (parser.isSet(apply_report)) {
                FileReadApp window;
                auto seam = std::make_unique<GrabbingDialogs>();
                GrabbingDialogs& dialogs = *seam;
                window.set_dialog_seam(std::move(seam));
                window._show_apply_report(sample_outcome(), 3);
                const QString name =
                    QStringLiteral("%1-%2-apply-report.png").arg(language, theme_name);
                if (!keep(name, dialogs.grabbed)) {
                    return 1;
                }
            }
            if (parser.isSet(preferences)) {
                PreferencesDialog dialog;
                dialog.show();
                QApplication::processEvents();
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
    if (parser.isSet(sheet) && !pictures.isEmpty()) {
        const int columns = 4;
        QSize cell;
        for (const QImage& picture : pictures) {
            cell = cell.expandedTo(picture.size() / 2);
        }
        const int rows = (int(pictures.size()) + columns - 1) / columns;
        QImage contact(cell.width() * columns, cell.height() * rows, QImage::Format_RGB32);
        contact.fill(Qt::gray);
        QPainter painter(&contact);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (int i = 0; i < pictures.size(); ++i) {
            const QPoint corner((i % columns) * cell.width(), (i / columns) * cell.height());
            painter.drawImage(QRect(corner, pictures.at(i).size() / 2), pictures.at(i));
        }
        painter.end();
        if (!contact.save(folder.filePath(parser.value(sheet)))) {
            std::fprintf(stderr, "Cannot write the contact sheet.\n");
            return 1;
        }
    }
    return 0;
}
