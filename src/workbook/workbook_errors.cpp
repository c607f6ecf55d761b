// The error family of the workbook layer, with its exact messages.
#include "workbook/excel_workbook.h"

#include <QDir>

namespace kestrune {

WorkbookExportError::WorkbookExportError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

NoDataSheetError::NoDataSheetError()
    : WorkbookExportError(QStringLiteral("The workbook has no visible data worksheet.")) {}

NoCommonColumnsError::NoCommonColumnsError()
    : WorkbookExportError(
          QStringLiteral("Template and extracted metadata have no matching columns.")) {}

namespace {

QStringList sorted_unique(QStringList names) {
    names.removeDuplicates();
    names.sort();
    return names;
}

}  // namespace

DuplicateHeadersError::DuplicateHeadersError(QStringList names)
    : WorkbookExportError(QStringLiteral("Duplicate column headers: ") +
                          sorted_unique(names).join(QStringLiteral(", "))),
      _names(sorted_unique(std::move(names))) {}

SettingsSheetConflictError::SettingsSheetConflictError()
    : WorkbookExportError(
          QStringLiteral("The workbook already contains a user worksheet named \"%1\".")
              .arg(QString::fromLatin1(SETTINGS_SHEET))) {}

DiskFullError::DiskFullError(const QString& folder)
    : WorkbookExportError(
          QStringLiteral("The disk is full: %1").arg(QDir::toNativeSeparators(folder))),
      _folder(folder) {}

DamagedWorkbookError::DamagedWorkbookError(const QString& path, const QString& detail)
    : WorkbookExportError(QStringLiteral("The workbook %1 is damaged: %2")
                              .arg(QDir::toNativeSeparators(path), detail)),
      _path(path) {}

}  // namespace kestrune
