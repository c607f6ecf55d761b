// The steps the kestrune-cli commands share: checking the folders, finding ExifTool, copying
// the workbook a run reads, choosing the run's preferences, and extracting the metadata table.
#pragma once

#include "cli/cli_arguments.h"
#include "cli/cli_console.h"
#include "cli/cli_session.h"
#include "table/metadata_table.h"
#include "workbook/destination_guard.h"
#include "workbook/run_prefs.h"
#include "workflow/export_job.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

namespace kestrune::cli {

// What one command works with.
struct Run {
    const Arguments& arguments;
    Console& console;
    InterruptWatcher& interrupt;
};

// A user's workbook that a run reads: its path, how it looked just before it was copied,
// and the copy the run reads (deleted with this record).
struct SourceWorkbook {
    QString path;  // absolute
    DestinationSnapshot seen;
    TemporaryFile copy;
};

// The absolute paths of the source folders; a usage error for one that is no folder.
QStringList source_folders(const Run& run);

// The ExifTool to run: --exiftool (a bare name is looked up on PATH) or the bundled one.
QString exiftool_path(const Arguments& arguments);
// The same, stopping the command with error_exiftool_not_found when it is not there.
QString available_exiftool_path(const Arguments& arguments);

// The application's preferences from the settings store with the command line's put over them.
ExtractionPreferences application_preferences(const Arguments& arguments);

// Copies the workbook at `path` to a temporary file, off the event loop, noting first how the
// file looked. A copy that fails stops the command with `failure_message` of the error, by
// default error_read_excel.
void copy_source_workbook(
    const Run& run, const QString& path, SourceWorkbook& into,
    const std::function<QString(const std::exception&)>& failure_message = {});
// error_read_excel with the failure's text.
// `workbook_path`: the user's workbook the failed file is a copy of, named in a refusal.
QString read_excel_message(const std::exception_ptr& failure,
                           const QString& workbook_path = QString());

// The run's preferences for a run that reads `workbook` (its copy), as the window chooses them;
// where the window would ask, --prefs answers, and without it the command stops with a usage
// error saying so. Notes the command-line settings that the workbook's stored ones overrule.
// `workbook_copy` is the copy read, `workbook_path` the user's workbook it was made of.
RunPrefs resolve_workbook_prefs(const Run& run, const QString& workbook_copy,
                                const QString& workbook_path);
RunPrefs application_run_prefs(const Run& run);

// The metadata table of the folders: ExifTool's rows, then one row per file ExifTool reported
// as failed (SourceFile and Error). Stops the command on a missing ExifTool, a failed or
// cancelled run, and a run refused for lack of permission.
ExtractedTable extract_table(const Run& run, const QStringList& folders,
                             const ExtractionPreferences& prefs);
// The table of an ExifTool CSV made elsewhere, read as ExifTool's output with the run's
// date pattern. Stops the command when the file cannot be read.
MetadataTable read_csv_file(const Run& run, const QString& path,
                            const ExtractionPreferences& prefs);

// The preferences record as JSON, keys as in the settings sheet.
QJsonObject preferences_json(const ExtractionPreferences& prefs);

}  // namespace kestrune::cli
