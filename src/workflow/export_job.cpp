// The export job both fronts run: the workbook a run reads copied first, the run's preferences,
// the extraction, the merge into a staged workbook, and its install over the destination.
#include "workflow/export_job.h"

#include "base/app_constants.h"
#include "translations/translations.h"
#include "workflow/workflow_rules.h"

#include <QFile>

namespace kestrune {

namespace {

// A temporary file of the job, removed when this goes unless it was handed on.
class JobTempFile {
public:
    JobTempFile() = default;
    ~JobTempFile() {
        if (!_path.isEmpty()) {
            QFile::remove(_path);
        }
    }
    JobTempFile(const JobTempFile&) = delete;
    JobTempFile& operator=(const JobTempFile&) = delete;

    void hold(const QString& path) { _path = path; }
    void release() { _path.clear(); }
    const QString& path() const { return _path; }

private:
    QString _path;
};

}  // namespace

ExtractedTable extracted_table(const ExifToolRunResult& result) {
    return {with_error_rows(result.data, result.error_files,
                            kestrune::tr(QStringLiteral("error_exiftool_process"))),
            result.error_files};
}

WorkbookCopy copy_workbook_for_run(const QString& workbook) {
    WorkbookCopy copy;
    copy.seen = take_destination_snapshot(workbook);
    copy.copy = copy_user_file_to_temp(workbook);
    return copy;
}

SaveResult stage_export(const ExportTarget& target, const MetadataTable& table,
                        const ExtractionPreferences& prefs) {
    const QString version = QString::fromLatin1(VERSION_NUMBER);
    if (target.mode == SaveMode::new_list) {
        return export_new_workbook(target.destination, table, prefs, version, false);
    }
    return export_existing_workbook(target.read_path, target.destination, table, target.mode, prefs,
                                    version, false, target.user_workbook);
}

void install_export(const QString& staging_path, const QString& destination,
                    const std::optional<WatchedWorkbook>& guard) {
    try {
        if (guard && !destination_unchanged(guard->seen, guard->path)) {
            throw DestinationChangedError(guard->path);
        }
        replace_destination(staging_path, destination);
    } catch (...) {
        // The staged file never outlives its install.
        QFile::remove(staging_path);
        throw;
    }
}

bool found_nothing_new(const SaveResult& result) {
    return result.rows_written == 0 && !result.wrote_file;
}

ExportOutcome run_export_job(const ExportRequest& request, const ExportPorts& ports) {
    ExportOutcome outcome;
    const auto failed = [&outcome](ExportStep step) {
        outcome.failure = ExportFailure{step, std::current_exception()};
        return outcome;
    };

    JobTempFile copy;
    DestinationSnapshot seen;
    if (!request.workbook.isEmpty()) {
        try {
            ports.run_blocking([&] {
                const WorkbookCopy made = copy_workbook_for_run(request.workbook);
                copy.hold(made.copy);
                seen = made.seen;
            });
        } catch (...) {
            return failed(ExportStep::copy);
        }
        ports.check_stop();
    }

    const std::optional<RunPrefs> prefs = ports.choose_prefs(copy.path());
    if (!prefs || !prefs->prefs) {
        outcome.prefs = prefs.value_or(RunPrefs{});
        return outcome;
    }
    outcome.prefs = *prefs;

    const ExtractedTable extracted = ports.extract(*prefs->prefs);
    outcome.failed_files = extracted.failed_files;
    ports.check_stop();

    const ExportTarget target{request.mode, request.destination, copy.path(), request.workbook};
    try {
        ports.run_blocking(
            [&] { outcome.result = stage_export(target, extracted.table, *prefs->prefs); });
    } catch (...) {
        return failed(ExportStep::save);
    }
    JobTempFile staged;
    staged.hold(outcome.result.staging_path);
    ports.check_stop();
    if (staged.path().isEmpty()) {
        return outcome;  // an update that found nothing new: nothing was written
    }

    // Only an update in place is held to the workbook as it was copied.
    std::optional<WatchedWorkbook> guard;
    if (!request.workbook.isEmpty() && request.destination == request.workbook) {
        guard = WatchedWorkbook{request.workbook, seen};
    }
    try {
        ports.run_blocking([&] { install_export(staged.path(), request.destination, guard); });
    } catch (...) {
        staged.release();
        return failed(ExportStep::install);
    }
    staged.release();
    outcome.result.staging_path.clear();
    return outcome;
}

}  // namespace kestrune
