// Runs one workbook export on its own thread for the main window; it never installs the result.
#include "workflow/workbook_save_worker.h"

namespace kestrune {

WorkbookSaveWorker::WorkbookSaveWorker(ExportTarget target, MetadataTable data,
                                       ExtractionPreferences prefs, QObject* parent)
    : QObject(parent), target(std::move(target)), data(std::move(data)), prefs(std::move(prefs)) {}

void WorkbookSaveWorker::run() {
    try {
        emit finished(stage_export(target, data, prefs));
    } catch (...) {
        // A refused workbook is named as the user knows it, not as the copy that was read.
        const SaveFailure failure = describe_save_failure(
            std::current_exception(),
            target.user_workbook.isEmpty() ? target.read_path : target.user_workbook);
        emit failed(failure.text, failure.kind);
    }
}

}  // namespace kestrune
