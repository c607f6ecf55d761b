// The write-back job both fronts run: fresh extraction, plan, one ExifTool write, read back,
// verification and outcome, with progress reports and a cancel flag.
#pragma once

#include "apply/metadata_apply.h"
#include "extraction/exiftool_worker.h"
#include "preferences/extraction_preferences.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

namespace kestrune {

// The step a progress report belongs to.
enum class ApplyStage { extracting, planning, writing, verifying };

// Why a step of the job stopped without its result.
enum class ApplyJobFailure {
    cancelled,
    exiftool_failed,      // ExifTool could not be started or ended abnormally
    permission_denied,    // the run as a whole lacked rights
    workbook_unreadable,  // the workbook copy is no readable workbook
    duplicate_headers,    // the data sheet names a column twice
    temporary_files,      // the JSON or argument file could not be written
};

struct ApplyJobError {
    ApplyJobFailure kind = ApplyJobFailure::cancelled;
    QString detail;     // the cause as ExifTool, the system or the workbook layer gave it
    QStringList names;  // duplicate_headers: the repeated headers, ascending
};

struct ApplyReviewRequest {
    QString exiftool_path;
    QStringList source_dirs;      // absolute
    QString workbook_copy;        // a copy of the user's workbook, read for its data sheet
    ExtractionPreferences prefs;  // the run's preferences (chosen from the workbook)
    QString workbook_path = {};   // the user's workbook, named in a refusal (empty: the copy)
    // Also write edits whose file value changed since the list was made.
    bool overwrite_newer = false;
};

// What a review found: the plan and what a write needs of it.
struct ApplyReview {
    QString exiftool_path;
    QStringList source_dirs;
    ExtractionPreferences prefs;
    ApplyPlan plan;
    QStringList failed_files;  // files the fresh extraction could not read
    // The user's workbook, in which a write records what the files hold afterwards (empty:
    // nothing is recorded).
    QString workbook_path = {};
};

struct ApplyReviewResult {
    std::optional<ApplyJobError> error;
    ApplyReview review;  // when there is no error
};

// Whether the workbook now records what the written files hold.
enum class ListStateRecord {
    not_needed,     // nothing changed, or no workbook was named
    recorded,       // saved into the workbook
    workbook_open,  // the workbook is open in Excel: left as it was
    failed,         // the workbook could not be read back or saved (see the detail)
};

struct ApplyWriteResult {
    std::optional<ApplyJobError> error;  // the write did not run to its end
    ApplyPermission permission = ApplyPermission::granted;
    ApplyOutcome outcome;  // when there is no error
    ListStateRecord list_state = ListStateRecord::not_needed;
    QString list_state_detail = {};  // why it failed, as the workbook layer said
};

class ApplyJob {
public:
    using Progress = std::function<void(ApplyStage stage, int percent)>;

    // `progress` is called on the thread that runs the steps.
    explicit ApplyJob(Progress progress = {});

    // Safe from any thread, at any time: the running step stops its ExifTool (and all it
    // started) and reports `cancelled`; so does every later step.
    void cancel() { _cancelled.store(true); }
    bool cancel_requested() const { return _cancelled.load(); }

    // Reads the source folders afresh with the run's preferences (files ExifTool could not
    // read stay in as error rows), reads the workbook copy and builds the plan. Blocks; run it
    // away from the interface thread.
    ApplyReviewResult review(const ApplyReviewRequest& request);
    // Writes the reviewed plan with one ExifTool run through its JSON import, reads the
    // written files back and tells, change by change, what arrived. The temporary files
    // ("kstn_apply_…") are removed on every path. Blocks.
    ApplyWriteResult write(const ApplyReview& review);

private:
    struct ToolRun {
        ExifToolRunResult result;
        std::optional<QString> failure;  // the worker's message when it could not run
    };
    ToolRun _run_exiftool(const QStringList& command, const std::optional<QString>& date_pattern,
                          bool parse_csv, ApplyStage stage);
    void _report(ApplyStage stage, int percent) const;
    // Splits the plan's list changes again with the items the files hold now.
    std::optional<ApplyJobError> _read_list_items(ApplyReview& review);
    // Reads the files that changed once more and records their new state in the workbook.
    void _record_list_state(const ApplyReview& review, ApplyWriteResult& result);

    Progress _progress;
    std::atomic<bool> _cancelled{false};
};

}  // namespace kestrune
