// The export job both fronts run: the workbook a run reads copied first, the run's preferences,
// the extraction, the merge into a staged workbook, and its install over the destination.
#include "workflow/export_job.h"

#include "base/app_constants.h"
#include "translations/translations.h"
#include "workflow/workflow_rules.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace kestrune {

// Both the error rows and failed_files come from result.error_files, so the table and the reported
// list name the same files.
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
    // A new list ignores read_path and user_workbook. Every other mode takes the second call, so
    // its read_path must name the copy by then.
    if (target.mode == SaveMode::new_list) {
        return export_new_workbook(target.destination, table, prefs, version, false);
    }
    return export_existing_workbook(target.read_path, target.destination, table, target.mode, prefs,
                                    version, false, target.user_workbook);
}

void install_export(const QString& staging_path, const QString& destination,
                    const std::optional<WatchedWorkbook>& guard) {
    try {
        // The check sits inside the try so that a refused install also removes the staged file.
        if (guard && !destination_unchanged(guard->seen, guard->path)) {
            throw DestinationChangedError(guard->path);
        }
        replace_destination(staging_path, destination);
    } catch (...) {
        // The staged file never outlives its install.
        QFile::remove(staging_path);
        // Rethrown as it was caught, so a caller can still tell a DestinationChangedError from a
        // failed move.
        throw;
    }
}

// Zero rows alone do not settle it: a save that added no row but did write a file still has a
// result to install.
bool found_nothing_new(const SaveResult& result) {
    return result.rows_written == 0 && !result.wrote_file;
}

namespace {

// An empty path means that nothing is owned. The result of the removal is ignored, so this also
// serves destructors and files that are already gone.
void remove_quietly(const QString& path) {
    if (!path.isEmpty()) {
        QFile::remove(path);
    }
}

// Compares the paths as spelled once they are absolute. Links are not followed, and neither file
// has to exist.
bool same_file_path(const QString& a, const QString& b) {
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

}  // namespace

// A table in the request puts the job where an extraction would have left it, so next() never asks
// for preferences. With a workbook and a destination also given, the steps are copy, save,
// install.
ExportJob::ExportJob(ExportRequest request) : _request(std::move(request)) {
    if (_request.table) {
        _outcome.failed_files = _request.table->failed_files;
        _outcome.prefs = RunPrefs{_request.prefs, RunPrefsSource::app};
    }
}

ExportJob::~ExportJob() {
    remove_quietly(_copy);
    remove_quietly(_staged);
}

// The step is worked out from the job's state on each call, so the order of the tests is the order
// of the job. An append with a destination goes copy, choose_prefs, extract, save, install, done;
// each result handed back makes the next test come true. Calling it again without handing in a
// result gives the same step.
ExportStep ExportJob::next() const {
    if (_outcome.failure || _prefs_declined || _installed) {
        return ExportStep::done;
    }
    if (!_request.table) {
        // The copy precedes the preferences because they are read from it.
        if (_reads_workbook() && _copy.isEmpty()) {
            return ExportStep::copy;
        }
        if (!_outcome.prefs.prefs) {
            return ExportStep::choose_prefs;
        }
        return ExportStep::extract;
    }
    if (_request.destination.isEmpty()) {
        return ExportStep::choose_destination;
    }
    // Reached without a copy when the table came with the request; otherwise the copy was made
    // before the extraction.
    if (_reads_workbook() && _copy.isEmpty()) {
        return ExportStep::copy;
    }
    // A flag of its own is needed: _staged is empty before the save, after a save that wrote no
    // file and after the install work took the file. Testing the path would repeat a save that
    // found nothing new.
    if (!_was_staged) {
        return ExportStep::save;
    }
    // An update that found nothing new wrote nothing: there is nothing to install.
    return _outcome.result.staging_path.isEmpty() ? ExportStep::done : ExportStep::install;
}

bool ExportJob::waits_to_save(SaveMode mode, const QString& workbook) const {
    // At choose_destination the table is there and nothing has failed. The test for an empty
    // workbook keeps two empty paths from counting as the same file.
    return next() == ExportStep::choose_destination && _request.mode == mode &&
           !workbook.isEmpty() && same_file_path(_request.workbook, workbook);
}

// The copy held so far is deleted first, so a second copy must be a different file. Copy and
// snapshot change together, because the install guard compares the workbook with the state this
// copy was made from.
void ExportJob::copied(const WorkbookCopy& copy) {
    remove_quietly(_copy);
    _copy = copy.copy;
    _seen = copy.seen;
}

void ExportJob::prefs_chosen(const RunPrefs& prefs) {
    _outcome.prefs = prefs;
    // Remembered separately because next() takes missing preferences for a question not yet asked
    // and would ask it again.
    _prefs_declined = !prefs.prefs;
}

const ExtractionPreferences& ExportJob::prefs() const {
    // Static, so that the returned reference stays valid after the call.
    static const ExtractionPreferences none;
    return _outcome.prefs.prefs ? *_outcome.prefs.prefs : none;
}

void ExportJob::extracted(ExtractedTable table) {
    // Taken before the table is moved from below.
    _outcome.failed_files = table.failed_files;
    // The request then holds table and preferences together, the form in which the constructor
    // accepts a table to be saved again.
    _request.prefs = _outcome.prefs.prefs;
    _request.table = std::move(table);
}

void ExportJob::destination_chosen(const QString& destination) {
    _request.destination = destination;
}

ExportTarget ExportJob::target() const {
    return {_request.mode, _request.destination, _copy, _request.workbook};
}

const MetadataTable& ExportJob::table() const {
    static const MetadataTable none;
    return _request.table ? _request.table->table : none;
}

void ExportJob::staged(const SaveResult& result) {
    _was_staged = true;
    _outcome.result = result;
    _staged = result.staging_path;
}

namespace {

// A staged file handed to an install: removed when no install ran to its end, for instance
// when the thread meant to run it could not start.
class HandedStagedFile {
public:
    explicit HandedStagedFile(QString path) : _path(std::move(path)) {}
    ~HandedStagedFile() { remove_quietly(_path); }
    // Two owners of one path would each remove the file, one perhaps while the other still
    // installs it.
    HandedStagedFile(const HandedStagedFile&) = delete;
    HandedStagedFile& operator=(const HandedStagedFile&) = delete;

    const QString& path() const { return _path; }
    void installed() { _path.clear(); }

private:
    QString _path;
};

}  // namespace

std::function<void()> ExportJob::take_install_work() {
    std::optional<WatchedWorkbook> guard;
    // An append is guarded even when its destination is another file. A template saved to a
    // different file is not: the template may change meanwhile without anything being lost from
    // it.
    if (_reads_workbook() && (_request.mode == SaveMode::append ||
                              same_file_path(_request.destination, _request.workbook))) {
        guard = WatchedWorkbook{_request.workbook, _seen};
    }
    // Shared because std::function needs a copyable callable and the owner cannot be copied. The
    // file goes with the last copy of the work, whether or not it ran.
    auto staged = std::make_shared<HandedStagedFile>(_staged);
    // From here the job's destructor must not delete the file, which the work may be installing.
    _staged.clear();
    // Everything is captured by value, so the work never touches the job and may outlive it.
    return [staged, destination = _request.destination, guard] {
        install_export(staged->path(), destination, guard);
        staged->installed();
    };
}

void ExportJob::installed() {
    _installed = true;
    // The staged file has moved to the destination, so the outcome must not go on naming its old
    // path.
    _outcome.result.staging_path.clear();
}

void ExportJob::failed(std::exception_ptr cause) {
    // next() runs before the failure is stored and so still names the step under way; afterwards
    // it would say done. A failed install is named correctly because next() looks at the result's
    // staging_path, which take_install_work leaves in place.
    _outcome.failure = ExportFailure{next(), std::move(cause)};
}

ExportOutcome run_export_job(const ExportRequest& request, const ExportPorts& ports) {
    ExportJob job(request);
    // What the work throws becomes the outcome's failure. Exceptions from choose_prefs, extract
    // and check_stop leave the function instead, and the job's destructor then removes its files.
    const auto blocking = [&](const std::function<void()>& work) {
        try {
            ports.run_blocking(work);
            return true;
        } catch (...) {
            job.failed(std::current_exception());
            return false;
        }
    };
    for (ExportStep step = job.next(); step != ExportStep::done; step = job.next()) {
        switch (step) {
        case ExportStep::copy: {
            WorkbookCopy made;
            // The work writes into a local by reference, which relies on run_blocking returning
            // only once the work has ended.
            if (blocking([&] { made = copy_workbook_for_run(job.workbook()); })) {
                job.copied(made);
            }
            break;
        }
        case ExportStep::choose_prefs:
            // No answer becomes empty preferences, which prefs_chosen takes as declined, so the
            // loop ends.
            job.prefs_chosen(ports.choose_prefs(job.workbook_copy()).value_or(RunPrefs{}));
            continue;  // a question: nothing long to stop after
        case ExportStep::extract:
            job.extracted(ports.extract(job.prefs()));
            break;
        case ExportStep::choose_destination:
            // A job run in one call names its destination.
            job.failed(std::make_exception_ptr(
                std::invalid_argument("An export run in one call needs a destination.")));
            continue;
        case ExportStep::save: {
            SaveResult result;
            if (blocking([&] { result = stage_export(job.target(), job.table(), job.prefs()); })) {
                job.staged(result);
            }
            break;
        }
        case ExportStep::install:
            if (blocking(job.take_install_work())) {
                job.installed();
            }
            continue;  // the last step: what it did is what is reported
        case ExportStep::done:
            continue;
        }
        // After a failure check_stop is not asked, since its exception would replace the outcome
        // that holds the cause.
        if (!job.outcome().failure) {
            ports.check_stop();
        }
    }
    return job.outcome();
}

}  // namespace kestrune
