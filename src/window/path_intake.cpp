// How folders and workbooks reach the main window: drags over it, drops and the two dialogs.
#include "base/settings_store.h"
#include "translations/translations.h"
#include "window/file_drag.h"
#include "window/file_read_app.h"
#include "workflow/path_resolve.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QTimer>

namespace kestrune {

namespace {

// Turns drags, drops and dialog choices into calls to _add_source_dir for folders and
// _set_target_excel for a workbook. Drags, drops and dialogs are refused while a run is
// processing. A drop is handled in two stages: dropEvent takes the paths, and
// _ingest_dropped_paths sorts them on a later turn of the event loop. Each dialog opens at a
// folder remembered in the settings and updates it only after a choice.
QString t(const char* key) {
    return kestrune::tr(QString::fromLatin1(key));
}

}  // namespace

// Entering and moving over the window are answered alike.
void FileReadApp::dragEnterEvent(QDragEnterEvent* event) {
    // QDragEnterEvent derives from QDragMoveEvent, so it can be passed on unchanged.
    dragMoveEvent(event);
}

void FileReadApp::dragMoveEvent(QDragMoveEvent* event) {
    if (_is_processing) {
        event->ignore();
        return;
    }
    const QStringList paths = accept_file_drag(event);
    if (!paths.isEmpty()) {
        drag_active = true;
        _show_drop_targets_for_paths(paths);
    }
}

void FileReadApp::dragLeaveEvent(QDragLeaveEvent* event) {
    drag_active = false;
    set_drop_active(false);
    QMainWindow::dragLeaveEvent(event);
}

void FileReadApp::dropEvent(QDropEvent* event) {
    if (_is_processing) {
        event->ignore();
        return;
    }
    // Qt sends no leave event after a drop, so the highlight is cleared here as well.
    drag_active = false;
    set_drop_active(false);
    const QStringList paths = accept_file_drag(event);
    if (!paths.isEmpty()) {
        // After the drop event has returned, so the drag source is released first.
        QTimer::singleShot(0, this, [this, paths] { _ingest_dropped_paths(paths); });
    }
}

void FileReadApp::_ingest_dropped_paths(const QStringList& paths) {
    // Tested again because a run may have started between the drop and this deferred call.
    if (_is_processing) {
        return;
    }
    const DroppedPaths dropped = sort_dropped_paths(paths);
    for (const QString& folder : dropped.folders) {
        _add_source_dir(folder);
    }
    if (!dropped.workbooks.isEmpty()) {
        // Only one workbook can be the target: dropping two folders and two workbooks adds both
        // folders but sets just the first workbook.
        _set_target_excel(dropped.workbooks.first());
    }
    if (dropped.only_unsupported()) {
        dialogs().show_message(this, MessageKind::warning, t("dialog_title_warning"),
                               t("error_drop_unsupported"));
    }
}

void FileReadApp::open_folder_dialog() {
    if (_is_processing) {
        return;
    }
    const QString start = settings_text(*get_settings(), QStringLiteral("last_source_dir"));
    const QString folder = dialogs().choose_directory(this, t("dialog_select_folder"), start);
    // An empty path means nothing was chosen, and the remembered folder stays as it was.
    if (folder.isEmpty()) {
        return;
    }
    get_settings()->setValue(QStringLiteral("last_source_dir"), folder);
    _add_source_dir(folder);
}

void FileReadApp::open_excel_dialog() {
    if (_is_processing) {
        return;
    }
    // The folder of the last export may still be on its way into the store.
    if (_export_destination_write.valid()) {
        // The wait must come before the read of last_excel_dir below, or the dialog could open in
        // an outdated folder.
        _export_destination_write.wait();
    }
    const QString start = settings_text(*get_settings(), QStringLiteral("last_excel_dir"));
    const ChosenFile chosen = dialogs().choose_open_file(
        this, kestrune::tr(excel_dialog_title_key(workflow_mode_from_name(mode), field_scope)),
        start, t("dialog_excel_files"));
    if (chosen.path.isEmpty()) {
        return;
    }
    // The parent folder is stored, not the file: choosing C:/lists/a.xlsx stores C:/lists.
    get_settings()->setValue(QStringLiteral("last_excel_dir"), QFileInfo(chosen.path).path());
    _set_target_excel(chosen.path);
}

}  // namespace kestrune
