// Runs one workbook export on its own thread for the main window; it never installs the result.
#include "workbook/workbook_save_worker.h"

#include "workbook/destination_guard.h"
#include "workbook/refusal_text.h"
#include "xlsx/xlsx_types.h"

#include <QDir>
#include <exception>
#include <filesystem>

namespace kestrune {

// Turns a caught exception into a kind and a text by rethrowing it and letting the first matching
// handler answer. Handlers run from specific to general: the workbook errors derive from
// std::runtime_error, so a std::exception handler placed higher would swallow them and lose their
// kind. The pointer must hold an exception, since rethrowing a null one is undefined.
SaveFailure describe_save_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NoCommonColumnsError& error) {
        return {SaveFailureKind::no_common_columns, error.message()};
    } catch (const SettingsSheetConflictError& error) {
        return {SaveFailureKind::settings_sheet_conflict, error.message()};
    } catch (const DestinationChangedError& error) {
        // From here down to the damaged workbook the text is a bare path or folder, not a
        // sentence, so whoever shows it must word it by kind.
        return {SaveFailureKind::destination_changed, error.path()};
    } catch (const ReadOnlyWorkbookError& error) {
        return {SaveFailureKind::read_only, error.path()};
    } catch (const DiskFullError& error) {
        return {SaveFailureKind::disk_full, error.folder()};
    } catch (const DamagedWorkbookError& error) {
        return {SaveFailureKind::damaged_workbook, error.path()};
    } catch (const std::filesystem::filesystem_error& error) {
        // The file it names and the system's reason, without the library's own wording.
        return {SaveFailureKind::other,
                QStringLiteral("%1: %2").arg(
                    QDir::toNativeSeparators(QString::fromStdU16String(error.path1().u16string())),
                    QString::fromLocal8Bit(error.code().message()))};
    } catch (const std::exception& error) {
        // Family members without a handler above, such as SheetFullError or NoDataSheetError, also
        // end here and keep only their message.
        return {SaveFailureKind::other, QString::fromLocal8Bit(error.what())};
    } catch (...) {
        return {SaveFailureKind::other,
                QStringLiteral("Unknown failure while writing the Excel file.")};
    }
}

// Inside each initializer's parentheses the name means the parameter, which hides the member it is
// moved into.
WorkbookSaveWorker::WorkbookSaveWorker(QString source_path, QString save_path, MetadataTable data,
                                       QString mode, ExtractionPreferences prefs, QString version,
                                       QString user_workbook_path, QObject* parent)
    : QObject(parent), source_path(std::move(source_path)), save_path(std::move(save_path)),
      data(std::move(data)), mode(std::move(mode)), prefs(std::move(prefs)),
      version(std::move(version)), user_workbook_path(std::move(user_workbook_path)) {}

void WorkbookSaveWorker::run() {
    try {
        SaveResult result;
        // Any mode but "new" takes the other branch, so "append" and "template" reach the export
        // unchanged; source_path matters only there.
        if (mode == u"new") {
            result = export_new_workbook(save_path, data, prefs, version, false);
        } else {
            result = export_existing_workbook(source_path, save_path, data, mode, prefs, version,
                                              false, user_workbook_path);
        }
        emit finished(result);
    } catch (const xlsx::WorkbookLimitError& error) {
        // Refused before anything was written: named as the user knows the workbook.
        emit failed(workbook_failure_text(error, user_workbook_path.isEmpty() ? source_path
                                                                              : user_workbook_path),
                    SaveFailureKind::other);
    } catch (...) {
        // std::current_exception sees the exception only while this handler is active, so the call
        // has to stay inside it.
        const SaveFailure failure = describe_save_failure(std::current_exception());
        emit failed(failure.text, failure.kind);
    }
}

}  // namespace kestrune
