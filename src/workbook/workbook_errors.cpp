// The error family of the workbook layer, with its exact messages and kinds.
#include "workbook/workbook_errors.h"

#include "workbook/excel_workbook.h"

#include <QDir>

namespace kestrune {

WorkbookExportError::WorkbookExportError(const QString& message)
    : WorkbookExportError(message, Kind::other) {}

// The base class keeps the message as UTF-8 for what(). The subject is the bare path or folder,
// kept apart so that describe_save_failure can build a translated message from it without parsing
// this English text.
WorkbookExportError::WorkbookExportError(const QString& message, Kind kind, const QString& subject)
    : std::runtime_error(message.toStdString()), _kind(kind), _subject(subject) {}

NoDataSheetError::NoDataSheetError()
    : WorkbookExportError(QStringLiteral("The workbook has no visible data worksheet."),
                          Kind::no_data_sheet) {}

NoCommonColumnsError::NoCommonColumnsError()
    : WorkbookExportError(
          QStringLiteral("Template and extracted metadata have no matching columns."),
          Kind::no_common_columns) {}

namespace {

// Works on its own copy. The names Total, Date, Total become Date, Total, so the message does not
// depend on column order.
QStringList sorted_unique(QStringList names) {
    names.removeDuplicates();
    names.sort();
    return names;
}

}  // namespace

// The base class is initialised before the member, so the message is built while names is still
// whole; only afterwards is it moved into _names.
DuplicateHeadersError::DuplicateHeadersError(QStringList names)
    : WorkbookExportError(QStringLiteral("Duplicate column headers: ") +
                              sorted_unique(names).join(QStringLiteral(", ")),
                          Kind::duplicate_headers),
      _names(sorted_unique(std::move(names))) {}

SettingsSheetConflictError::SettingsSheetConflictError()
    : WorkbookExportError(
          QStringLiteral("The workbook already contains a user worksheet named \"%1\".")
              .arg(QString::fromLatin1(SETTINGS_SHEET)),
          Kind::settings_sheet_conflict) {}

// Only the message gets native separators. The subject keeps the folder as given, and
// save_failure_message converts it when showing it.
DiskFullError::DiskFullError(const QString& folder)
    : WorkbookExportError(
          QStringLiteral("The disk is full: %1").arg(QDir::toNativeSeparators(folder)),
          Kind::disk_full, folder) {}

DamagedWorkbookError::DamagedWorkbookError(const QString& path, const QString& detail)
    : WorkbookExportError(QStringLiteral("The workbook %1 is damaged: %2")
                              .arg(QDir::toNativeSeparators(path), detail),
                          Kind::damaged_workbook, path) {}

DestinationChangedError::DestinationChangedError(const QString& path)
    : WorkbookExportError(
          QStringLiteral("The workbook was changed on disk while it was being updated: %1")
              .arg(path),
          Kind::destination_changed, path) {}

ReadOnlyWorkbookError::ReadOnlyWorkbookError(const QString& path)
    : WorkbookExportError(QStringLiteral("The workbook is read-only: %1").arg(path),
                          Kind::read_only_workbook, path) {}

// The message names the count first, although room comes first in the parameters: room 6 and count
// 10 give "10 new rows do not fit: the sheet has room for 6 more". Kind::sheet_full must stay
// reserved for this class, because describe_workbook_error casts to SheetFullError on the kind
// alone.
SheetFullError::SheetFullError(qsizetype room, qsizetype count)
    : WorkbookExportError(QStringLiteral("%1 new rows do not fit: the sheet has room for %2 more")
                              .arg(count)
                              .arg(room),
                          Kind::sheet_full),
      _room(room), _count(count) {}

}  // namespace kestrune
