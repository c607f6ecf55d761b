// Entry point of the Kestrune desktop application: prepares the process and shows the window.
#include "app/file_read_app.h"
#include "app/resource_directory.h"
#include "app/settings_store.h"
#include "app/unhandled_failure.h"
#include "theme/theme.h"
#include "theme/theme_widgets.h"
#include "translations/translations.h"
#include "workbook/temp_cleanup.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Qt's own German texts: from the program's resource directory, else from Qt's own folder.
QTranslator* load_german_qt_translator(QObject* owner) {
    auto* translator = new QTranslator(owner);
    const QString bundled =
        QDir(kestrune::resource_directory()).filePath(QStringLiteral("translations"));
    if (translator->load(QStringLiteral("qtbase_de"), bundled)) {
        return translator;
    }
    const QString bundled_file = QDir(bundled).filePath(QStringLiteral("qtbase_de.qm"));
    if (QFileInfo::exists(bundled_file) && translator->load(bundled_file)) {
        return translator;
    }
    if (translator->load(QStringLiteral("qtbase_de"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return translator;
    }
    delete translator;
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace kestrune;
    KestruneApplication application(argc, argv);
    // Child processes (ExifTool) inherit the resource directory as their working folder; the
    // program's own folder is known once the application object exists.
    QDir::setCurrent(resource_directory());
    install_unhandled_exception_handler();

    theme::install_qt_scheme_probe();
    theme::apply_application_scheme(theme::read_preference(*get_settings()));

    if (get_system_language() == u"de") {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        if (QTranslator* translator = load_german_qt_translator(&application)) {
            QApplication::installTranslator(translator);
            FileReadApp::qt_translator = translator;
        }
    } else {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // What a killed or crashed earlier run left in the temporary folder.
    const std::future<void> stale_files_removed = remove_stale_temp_files_in_background(
        settings_text(*get_settings(), QStringLiteral("last_excel_dir")));

    FileReadApp window;
    window.show();
    return QApplication::exec();
}
