// Runs one workbook export on its own thread for the main window; it never installs the result.
#pragma once

#include "preferences/extraction_preferences.h"
#include "table/metadata_table.h"
#include "workbook/excel_workbook.h"
#include "workbook/save_failure.h"
#include "workflow/export_job.h"

#include <QObject>
#include <QString>

namespace kestrune {

class WorkbookSaveWorker : public QObject {
    Q_OBJECT
public:
    // For an update or a template, `target.read_path` is the copy read and
    // `target.user_workbook` the user's workbook it is a copy of.
    WorkbookSaveWorker(ExportTarget target, MetadataTable data, ExtractionPreferences prefs,
                       QObject* parent = nullptr);

    const ExportTarget target;
    const MetadataTable data;
    const ExtractionPreferences prefs;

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
