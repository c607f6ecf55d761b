// The export job both fronts run: the workbook a run reads copied first, the run's preferences,
// the extraction, the merge into a staged workbook, and its install over the destination.
#pragma once

#include "extraction/exiftool_worker.h"
#include "table/metadata_table.h"
#include "workbook/destination_guard.h"
#include "workbook/excel_workbook.h"
#include "workbook/run_prefs.h"
#include "workflow/modes.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

namespace kestrune {

// A temporary copy of a user's workbook, and how the workbook looked just before it was made.
struct WorkbookCopy {
    QString copy;
    DestinationSnapshot seen;
};
// Copies `workbook` to a uniquely named temporary file. Blocks; the snapshot is taken first, so
// that a save made while the copy runs also counts as a change.
WorkbookCopy copy_workbook_for_run(const QString& workbook);

// What one save reads and where it goes.
struct ExportTarget {
    SaveMode mode = SaveMode::new_list;
    QString destination;
    QString read_path;      // the workbook read (a copy); unused for a new list
    QString user_workbook;  // the user's workbook `read_path` is a copy of, named in refusals
};
// Builds the workbook of `table` in a staging file and never installs it. Blocks.
SaveResult stage_export(const ExportTarget& target, const MetadataTable& table,
                        const ExtractionPreferences& prefs);
// Moves the staged file over `destination`; with a guard only while that workbook is as it was
// when the run copied it, checked in the same step as the rename so that the outcome reported
// is the one that happened. The staged file is removed when the install fails. Blocks.
void install_export(const QString& staging_path, const QString& destination,
                    const std::optional<WatchedWorkbook>& guard);

// The rows of an extraction and the files ExifTool reported as failed.
struct ExtractedTable {
    MetadataTable table;  // with one error row per failed file
    QStringList failed_files;
};

// The table of a finished extraction: ExifTool's rows (a SourceFile column even when there are
// none), then one row per file it could not read (SourceFile and Error), so that such a file
// is listed, and in a write-back planned and its failure reported, not called missing.
ExtractedTable extracted_table(const ExifToolRunResult& result);

// The steps of the job, in the order they come.
enum class ExportStep {
    copy,                // the workbook read is copied, so that it is read as it was at the start
    choose_prefs,        // the run's preferences are chosen, from the copy when there is one
    extract,             // ExifTool reads the folders
    choose_destination,  // where the result goes, when the request did not say
    save,                // the staged merge
    install,             // the staged file moves over the destination
    done,
};

struct ExportFailure {
    ExportStep step = ExportStep::copy;
    std::exception_ptr cause;
};

struct ExportRequest {
    SaveMode mode = SaveMode::new_list;
    QString destination;  // absolute; empty: chosen once the table is there
    QString workbook;     // the template or the workbook appended to; empty for a new list
    // A table extracted before, saved again: no preferences are chosen and nothing is read.
    std::optional<ExtractedTable> table = std::nullopt;
    std::optional<ExtractionPreferences> prefs = std::nullopt;  // with `table`
};

struct ExportOutcome {
    std::optional<ExportFailure> failure;
    RunPrefs prefs;
    QStringList failed_files;
    SaveResult result;  // installed unless there is a failure; no file when nothing was new
};

// One export as a sequence of steps that a front runs in its own way: `next` says which step is
// due, the front does it (blocking work on a thread, a question, ExifTool) and hands its result
// back, on its own thread. The sequence, which copy is read, which install is held to the
// workbook as it was copied, and which temporary files go, are decided here once for both
// fronts. The job owns the copy and a staged file it was handed until it passes them on, and
// removes them when it goes; a front that gives a run up simply drops its job.
class ExportJob {
public:
    explicit ExportJob(ExportRequest request);
    ~ExportJob();
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    ExportStep next() const;
    const ExportRequest& request() const { return _request; }
    // Whether a save in `mode` that reads `workbook` can go on with this job and its copy: it
    // waits for its destination and has read that workbook the same way. Else the save is a
    // job of its own that copies the workbook as it is now. A new list reads none: never.
    bool waits_to_save(SaveMode mode, const QString& workbook) const;

    // copy: the workbook to copy, then the copy made (the job owns its file from then on).
    const QString& workbook() const { return _request.workbook; }
    void copied(const WorkbookCopy& copy);
    // choose_prefs: the copy to read them from (empty for a new list), then the choice;
    // without preferences the job is done and writes nothing.
    const QString& workbook_copy() const { return _copy; }
    void prefs_chosen(const RunPrefs& prefs);
    // extract: with these preferences.
    const ExtractionPreferences& prefs() const;
    void extracted(ExtractedTable table);
    // choose_destination: an absolute path.
    void destination_chosen(const QString& destination);
    // save: what the staged merge reads and writes, then its result (the job owns a staged
    // file from then on).
    ExportTarget target() const;
    const MetadataTable& table() const;
    void staged(const SaveResult& result);
    // install: the work that moves the staged file into place; when the result replaces the
    // workbook read or adds to it, only while that workbook is as it was when the job copied
    // it, for else the result would lack what was saved meanwhile. From here the work owns
    // the staged file (it removes it when the install fails), so run it exactly once.
    std::function<void()> take_install_work();
    void installed();

    // The step under way failed with what it threw; the job is done.
    void failed(std::exception_ptr cause);

    // When done.
    const ExportOutcome& outcome() const { return _outcome; }

private:
    bool _reads_workbook() const { return !_request.workbook.isEmpty(); }

    ExportRequest _request;
    ExportOutcome _outcome;
    QString _copy;  // owned
    DestinationSnapshot _seen;
    bool _prefs_declined = false;
    QString _staged;  // owned until the install work takes it
    bool _was_staged = false;
    bool _installed = false;
};

// What a front provides for the parts that differ between a window and a terminal, to run the
// job from start to end in one call.
struct ExportPorts {
    // Runs blocking work away from the front's event handling and returns when it is done,
    // passing on what it throws.
    std::function<void(const std::function<void()>&)> run_blocking;
    // The run's preferences for a run that reads the workbook copy at the given path (empty
    // for a new list), asking the user where they must choose. Nothing: the run stops. What
    // it throws (a copy it cannot read) ends the job, as from the other ports.
    std::function<std::optional<RunPrefs>(const QString& workbook_copy)> choose_prefs;
    // The run's table with the chosen preferences.
    std::function<ExtractedTable(const ExtractionPreferences&)> extract;
    // Called after each step that may take long; throws to stop the job.
    std::function<void()> check_stop;
};

// An update that found no file to add: nothing was written, and the user is told so.
bool found_nothing_new(const SaveResult& result);

// Runs the whole job with `ports`; the request names its destination. The copy and a staged
// file that was not installed are removed on every path.
ExportOutcome run_export_job(const ExportRequest& request, const ExportPorts& ports);

}  // namespace kestrune
