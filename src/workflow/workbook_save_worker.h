// Runs one workbook export on its own thread for the main window; it never installs the result.
#pragma once

#include "preferences/extraction_preferences.h"
#include "table/metadata_table.h"
#include "workbook/save_failure.h"
#include "workbook/excel_workbook.h"

#include <QObject>
#include <QString>
#include <exception>

namespace kestrune {

// A save failure as the window tells it apart: its kind, and the text it reports. For a kind
// about one file or folder (read-only, disk full, damaged, changed on disk) the text is that
// path; otherwise it is the failure's own message.
struct SaveFailure {
    SaveFailureKind kind = SaveFailureKind::other;
    QString text;
};
SaveFailure describe_save_failure(const std::exception_ptr& failure);

class WorkbookSaveWorker : public QObject {
    Q_OBJECT
public:
    // `source_path` is the workbook read (a source copy, or for a new list the destination);
    // `user_workbook_path` the user's workbook it is a copy of, against which an update is
    // told from a copy.
    WorkbookSaveWorker(QString source_path, QString save_path, MetadataTable data, QString mode,
                       ExtractionPreferences prefs, QString version,
                       QString user_workbook_path = QString(), QObject* parent = nullptr);

    const QString source_path;
    const QString save_path;
    const MetadataTable data;
    const QString mode;
    const ExtractionPreferences prefs;
    const QString version;
    const QString user_workbook_path;

public slots:
    // Emits exactly one of finished and failed.
    void run();

signals:
    void finished(const kestrune::SaveResult& result);
    // `message` as SaveFailure::text.
    void failed(const QString& message, kestrune::SaveFailureKind kind);
};

}  // namespace kestrune

Q_DECLARE_METATYPE(kestrune::SaveResult)
Q_DECLARE_METATYPE(kestrune::SaveFailureKind)
