// Entry point of the Kestrune desktop application: prepares the process and shows the window.
#include "window/file_read_app.h"
#include "base/resource_directory.h"
#include "base/settings_store.h"
#include "app/unhandled_failure.h"
#include "theme/theme.h"
#include "widgets/theme_widgets.h"
#include "translations/translations.h"
#include "workbook/temp_cleanup.h"

#include <QDir>

int main(int argc, char* argv[]) {
    using namespace kestrune;
    KestruneApplication application(argc, argv);
    // Child processes (ExifTool) inherit the resource directory as their working folder; the
    // program's own folder is known once the application object exists.
    QDir::setCurrent(resource_directory());
    install_unhandled_exception_handler();

    theme::install_qt_scheme_probe();
    theme::apply_application_scheme(theme::read_preference(*get_settings()));

    // Qt's own texts (standard buttons, text field menus) follow the interface language from
    // the start, as they do after a switch.
    FileReadApp::apply_qt_language(get_system_language());

    // What a killed or crashed earlier run left in the temporary folder.
    const std::future<void> stale_files_removed = remove_stale_temp_files_in_background(
        settings_text(*get_settings(), QStringLiteral("last_excel_dir")));

    FileReadApp window;
    window.show();
    // Here rather than in the window's constructor, so that only a started program shows them.
    window.check_and_show_release_notes();
    return QApplication::exec();
}
