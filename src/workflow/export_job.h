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

// The step of the job a failure ended.
enum class ExportStep { copy, save, install };

struct ExportFailure {
    ExportStep step = ExportStep::copy;
    std::exception_ptr cause;
};

// What a front provides for the parts that differ between a window and a terminal.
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

struct ExportRequest {
    SaveMode mode = SaveMode::new_list;
    QString destination;  // absolute
    QString workbook;     // the template or the workbook appended to; empty for a new list
};

struct ExportOutcome {
    std::optional<ExportFailure> failure;
    RunPrefs prefs;
    QStringList failed_files;
    SaveResult result;  // installed unless there is a failure; no file when nothing was new
};

// An update that found no file to add: nothing was written, and the user is told so.
bool found_nothing_new(const SaveResult& result);

// Copy → preferences → extraction → staged merge → install. An update in place is installed
// only if the workbook did not change since the run copied it. The copy and a staged file
// that was not installed are removed on every path.
ExportOutcome run_export_job(const ExportRequest& request, const ExportPorts& ports);

}  // namespace kestrune
