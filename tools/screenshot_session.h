// What the screenshot tools share: an offscreen process with a settings store of its own, the
// options every tool takes, and switching the language and appearance for the next picture.
#pragma once

#include <QCommandLineOption>
#include <QDir>
#include <QStringList>
#include <optional>

class QCommandLineParser;
class QTemporaryDir;

namespace kestrune::screenshots {

// Called first in main(): offscreen unless a platform is chosen, and a home of its own, so the
// user's store and the one tests share keep their language while the tool changes it.
bool isolate_process(const QTemporaryDir& home);

// The output folder argument and the --languages and --themes options.
struct CommonOptions {
    QCommandLineOption languages;
    QCommandLineOption themes;
};
CommonOptions add_common_options(QCommandLineParser& parser, const QString& description);

// The output folder, created; absent (with a message) when it cannot be.
std::optional<QDir> output_folder(const QCommandLineParser& parser);

QStringList split_list(const QString& text);

// Stores the language and appearance and applies both as the running program would.
void use_language_and_theme(const QString& language, const QString& theme_name);

}  // namespace kestrune::screenshots
