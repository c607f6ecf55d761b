// The error family of the workbook layer: each member carries a kind its callers switch on.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kestrune {

class WorkbookExportError : public std::runtime_error {
public:
    // Which member of the family an error is; `other` for a plain WorkbookExportError.
    enum class Kind {
        other,
        no_data_sheet,
        no_common_columns,
        duplicate_headers,
        settings_sheet_conflict,
        disk_full,
        damaged_workbook,
        destination_changed,
        read_only_workbook,
        sheet_full,
    };

    explicit WorkbookExportError(const QString& message);
    QString message() const { return QString::fromStdString(what()); }
    Kind kind() const { return _kind; }
    // The file or folder the failure is about; empty when it names none. Kept here rather than
    // in the member, so that a copy of the error as this base still tells it.
    const QString& subject() const { return _subject; }

protected:
    // Only a member of the family names its own kind, so that a kind always matches the type.
    WorkbookExportError(const QString& message, Kind kind, const QString& subject = QString());

private:
    Kind _kind = Kind::other;
    QString _subject;
};

class NoDataSheetError : public WorkbookExportError {
public:
    NoDataSheetError();
};

class NoCommonColumnsError : public WorkbookExportError {
public:
    NoCommonColumnsError();
};

class DuplicateHeadersError : public WorkbookExportError {
public:
    // `names` are sorted ascending and kept once each.
    explicit DuplicateHeadersError(QStringList names);
    const QStringList& names() const { return _names; }

private:
    QStringList _names;
};

class SettingsSheetConflictError : public WorkbookExportError {
public:
    SettingsSheetConflictError();
};

// The disk that holds `folder` has no room left for the file being written.
class DiskFullError : public WorkbookExportError {
public:
    explicit DiskFullError(const QString& folder);
    const QString& folder() const { return subject(); }
};

// A workbook whose package cannot be read (for example a zip with an entry stored twice);
// `detail` is the reader's own account.
class DamagedWorkbookError : public WorkbookExportError {
public:
    DamagedWorkbookError(const QString& path, const QString& detail);
    const QString& path() const { return subject(); }
};

// Raised by an install that finds the destination no longer as it was when the run copied it.
class DestinationChangedError : public WorkbookExportError {
public:
    explicit DestinationChangedError(const QString& path);
    const QString& path() const { return subject(); }
};

// Raised by an install whose destination is a read-only workbook: it is left as it is.
class ReadOnlyWorkbookError : public WorkbookExportError {
public:
    explicit ReadOnlyWorkbookError(const QString& path);
    const QString& path() const { return subject(); }
};

// More rows than a worksheet holds: `count` new files, room for `room` more below the list.
// Raised before anything is written.
class SheetFullError : public WorkbookExportError {
public:
    SheetFullError(qsizetype room, qsizetype count);
    qsizetype room() const { return _room; }
    qsizetype count() const { return _count; }

private:
    qsizetype _room;
    qsizetype _count;
};

}  // namespace kestrune
