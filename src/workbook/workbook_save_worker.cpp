// Runs one workbook export on its own thread for the main window; it never installs the result.
#include "workbook/workbook_save_worker.h"

#include "workbook/refusal_text.h"

#include <exception>

namespace kestrune {

WorkbookSaveWorker::WorkbookSaveWorker(QString source_path, QString save_path, MetadataTable data,
                                       QString mode, ExtractionPreferences prefs, QString version,
                                       QString user_workbook_path, QObject* parent)
    : QObject(parent), source_path(std::move(source_path)), save_path(std::move(save_path)),
      data(std::move(data)), mode(std::move(mode)), prefs(std::move(prefs)),
      version(std::move(version)), user_workbook_path(std::move(user_workbook_path)) {}

void WorkbookSaveWorker::run() {
    try {
        SaveResult result;
        if (mode == u"new") {
            result = export_new_workbook(save_path, data, prefs, version, false);
        } else {
            result = export_existing_workbook(source_path, save_path, data, mode, prefs, version,
                                              false, user_workbook_path);
        }
        emit finished(result);
    } catch (const NoCommonColumnsError& error) {
        emit failed(error.message(), SaveFailureKind::no_common_columns);
    } catch (const SettingsSheetConflictError& error) {
        emit failed(error.message(), SaveFailureKind::settings_sheet_conflict);
    } catch (const std::exception& error) {
        emit failed(workbook_failure_text(error, user_workbook_path.isEmpty() ? source_path
                                                                              : user_workbook_path),
                    SaveFailureKind::other);
    } catch (...) {
        emit failed(QStringLiteral("Unknown failure while writing the Excel file."),
                    SaveFailureKind::other);
    }
}

}  // namespace kestrune
