// What the screenshot tools share: an offscreen process with a settings store of its own, the
// options every tool takes, and switching the language and appearance for the next picture.
#include "screenshot_session.h"

#include "window/file_read_app.h"
#include "base/settings_store.h"
#include "theme/theme.h"
#include "widgets/theme_widgets.h"

#include <QCommandLineParser>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

namespace kestrune::screenshots {

// Changes only the environment and Qt's path mode, which is why it can and must run before the
// application is built.
bool isolate_process(const QTemporaryDir& home) {
    // A platform already named in the environment wins; an unset or empty variable gets
    // "offscreen".
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (!home.isValid()) {
        std::fprintf(stderr, "Cannot create a temporary folder.\n");
        return false;
    }
    // HOME moves paths derived from the home folder, and test mode moves the QStandardPaths
    // locations.
    qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    return true;
}

// The parser looks values up by option name, so the copies returned here work as keys for
// parser.value() after process().
CommonOptions add_common_options(QCommandLineParser& parser, const QString& description) {
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Where the PNGs go."));
    CommonOptions options{QCommandLineOption(QStringLiteral("languages"),
                                             QStringLiteral("Language codes, comma-separated."),
                                             QStringLiteral("codes"), QStringLiteral("en")),
                          QCommandLineOption(QStringLiteral("themes"),
                                             QStringLiteral("light and/or dark, comma-separated."),
                                             QStringLiteral("themes"),
                                             QStringLiteral("light,dark"))};
    parser.addOptions({options.languages, options.themes});
    return options;
}

// Needs a parser that has already processed the arguments. mkpath(".") creates the folder with its
// missing parents and also succeeds when it exists.
std::optional<QDir> output_folder(const QCommandLineParser& parser) {
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "Name one output folder.\n");
        return std::nullopt;
    }
    const QDir folder(parser.positionalArguments().constFirst());
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "Cannot create the output folder.\n");
        return std::nullopt;
    }
    return folder;
}

// "en,,de" gives two entries and an empty text none, so a loop over it does nothing. Spaces are
// kept as part of an entry.
QStringList split_list(const QString& text) {
    return text.split(u',', Qt::SkipEmptyParts);
}

void use_language_and_theme(const QString& language, const QString& theme_name) {
    {
        const auto settings = get_settings();
        // Wipes the whole store so that nothing saved for an earlier picture carries over. This is
        // why isolate_process() must have succeeded first.
        settings->clear();
        settings->setValue(QStringLiteral("user_language"), language);
        theme::write_preference(*settings, theme_name);
    }
    // Callers build their windows after this returns, so each one starts with the new scheme and
    // language.
    theme::apply_application_scheme(theme_name);
    FileReadApp::apply_qt_language(language);
}

}  // namespace kestrune::screenshots
