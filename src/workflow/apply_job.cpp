// The write-back job both fronts run: fresh extraction, plan, one ExifTool write, read back,
// verification and outcome, with progress reports and a cancel flag.
#include "workflow/apply_job.h"

#include "extraction/exiftool_command.h"
#include "extraction/exiftool_runtime.h"
#include "translations/translations.h"
#include "workbook/excel_workbook.h"
#include "workbook/file_stamps.h"
#include "workbook/refusal_text.h"
#include "workflow/export_job.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryFile>
#include <QTimer>

namespace kestrune {

namespace {

// How often a running ExifTool looks at the cancel flag.
constexpr int CANCEL_POLL_MS = 50;

// A uniquely named file in the temporary folder, removed when this goes.
class ApplyTempFile {
public:
    explicit ApplyTempFile(const QString& suffix) {
        QTemporaryFile file(QDir::temp().filePath(QStringLiteral("kstn_apply_XXXXXXXX") + suffix));
        file.setAutoRemove(false);
        if (file.open()) {
            _path = file.fileName();
        } else {
            _error = file.errorString();
        }
    }
    ~ApplyTempFile() {
        if (!_path.isEmpty()) {
            QFile::remove(_path);
        }
    }
    ApplyTempFile(const ApplyTempFile&) = delete;
    ApplyTempFile& operator=(const ApplyTempFile&) = delete;

    const QString& path() const { return _path; }
    const QString& error() const { return _error; }

private:
    QString _path;
    QString _error;
};

ApplyJobError error_of(ApplyJobFailure kind, const QString& detail = QString()) {
    return ApplyJobError{kind, detail, {}};
}

}  // namespace

ApplyJob::ApplyJob(Progress progress) : _progress(std::move(progress)) {}

void ApplyJob::_report(ApplyStage stage, int percent) const {
    if (_progress && !_cancelled.load()) {
        _progress(stage, percent);
    }
}

ApplyJob::ToolRun ApplyJob::_run_exiftool(const QStringList& command,
                                          const std::optional<QString>& date_pattern,
                                          bool parse_csv, ApplyStage stage) {
    ToolRun run;
    ExifToolWorker worker(command, date_pattern, parse_csv);
    QObject::connect(&worker, &ExifToolWorker::progress,
                     [this, stage](int percent) { _report(stage, percent); });
    QObject::connect(&worker, &ExifToolWorker::finished,
                     [&run](const ExifToolRunResult& result) { run.result = result; });
    QObject::connect(&worker, &ExifToolWorker::failed,
                     [&run](const QString& message) { run.failure = message; });
    // The worker runs its own event loop on this thread; a loop made first gives a thread
    // that Qt did not start the event dispatcher the timer needs.
    const QEventLoop dispatcher;
    QTimer watch;
    watch.setInterval(CANCEL_POLL_MS);
    QObject::connect(&watch, &QTimer::timeout, [this, &worker] {
        if (_cancelled.load()) {
            worker.cancel();
        }
    });
    watch.start();
    if (_cancelled.load()) {
        worker.cancel();
    }
    worker.run();
    return run;
}

ApplyReviewResult ApplyJob::review(const ApplyReviewRequest& request) {
    ApplyReviewResult result;
    if (_cancelled.load()) {
        result.error = error_of(ApplyJobFailure::cancelled);
        return result;
    }
    _report(ApplyStage::extracting, 0);
    const ExifToolCommand command =
        build_exiftool_command(request.exiftool_path, request.source_dirs, request.prefs);
    const ToolRun extraction =
        _run_exiftool(command.arguments, command.date_pattern, true, ApplyStage::extracting);
    if (_cancelled.load() || (!extraction.failure && extraction.result.cancelled)) {
        result.error = error_of(ApplyJobFailure::cancelled);
        return result;
    }
    if (extraction.failure) {
        result.error = error_of(ApplyJobFailure::exiftool_failed, *extraction.failure);
        return result;
    }
    if (extraction.result.permission) {
        result.error =
            error_of(ApplyJobFailure::permission_denied, extraction.result.stderr_text.trimmed());
        return result;
    }

    _report(ApplyStage::planning, 0);
    // Only what ExifTool's own database calls writable metadata is ever written, so the plan
    // is not made without it.
    const std::optional<TagDatabase> tags =
        load_tag_database(request.exiftool_path, get_exiftool_version(request.exiftool_path));
    if (!tags) {
        result.error = error_of(ApplyJobFailure::exiftool_failed,
                                QStringLiteral("ExifTool did not list the tags it can write."));
        return result;
    }
    MetadataTable rows;
    std::optional<FileStamps> stamps;
    try {
        rows = read_data_sheet_dataframe(request.workbook_copy);
        stamps = read_file_stamps(request.workbook_copy);
    } catch (const DuplicateHeadersError& error) {
        result.error =
            ApplyJobError{ApplyJobFailure::duplicate_headers, error.message(), error.names()};
        return result;
    } catch (const std::exception& error) {
        result.error =
            error_of(ApplyJobFailure::workbook_unreadable,
                     workbook_failure_text(error, request.workbook_path, request.workbook_copy));
        return result;
    }
    if (_cancelled.load()) {
        result.error = error_of(ApplyJobFailure::cancelled);
        return result;
    }

    ApplyReview& review = result.review;
    review.exiftool_path = request.exiftool_path;
    review.source_dirs = request.source_dirs;
    review.prefs = request.prefs;
    review.workbook_path = request.workbook_path;
    const ExtractedTable live = extracted_table(extraction.result);
    review.failed_files = live.failed_files;
    PlanRules rules;
    rules.tags = &*tags;
    rules.numeric_values = request.prefs.show_numeric_values;
    rules.stamps = stamps ? &*stamps : nullptr;
    rules.overwrite_newer = request.overwrite_newer;
    review.plan = build_apply_plan(rows, live.table, request.source_dirs, rows.column_names(),
                                   command.date_pattern, rules);
    // ExifTool replaces a file it writes: a photo made read-only would be written anyway, and
    // a link would become a file of its own.
    skip_unwritable_files(review.plan, unwritable_file);
    if (std::optional<ApplyJobError> error = _read_list_items(review)) {
        result.error = error;
        return result;
    }
    _report(ApplyStage::planning, 100);
    return result;
}

std::optional<ApplyJobError> ApplyJob::_read_list_items(ApplyReview& review) {
    // The extraction joins a list's items with ", ", so an item that holds a comma cannot be
    // told from two; the files with a list change are read once more with their items apart.
    QStringList paths;
    for (const std::vector<FilePlan>* files : {&review.plan.files, &review.plan.newer_files}) {
        for (const FilePlan& file : *files) {
            if (std::any_of(file.changes.begin(), file.changes.end(),
                            [](const TagChange& change) { return change.list; }) &&
                !paths.contains(apply_file_path(file.source_file))) {
                paths << apply_file_path(file.source_file);
            }
        }
    }
    if (paths.isEmpty()) {
        return std::nullopt;
    }
    const ApplyTempFile arg_file(QStringLiteral(".txt"));
    if (arg_file.path().isEmpty()) {
        return error_of(ApplyJobFailure::temporary_files, arg_file.error());
    }
    try {
        write_arg_file(paths, arg_file.path());
    } catch (const ApplyFileError& error) {
        return error_of(ApplyJobFailure::temporary_files, error.message());
    }
    const ToolRun read = _run_exiftool(
        build_apply_verify_command(review.exiftool_path, arg_file.path(), review.prefs),
        std::nullopt, false, ApplyStage::planning);
    if (_cancelled.load() || (!read.failure && read.result.cancelled)) {
        return error_of(ApplyJobFailure::cancelled);
    }
    const std::optional<ReadBack> items =
        read.failure ? std::nullopt : parse_read_back(read.result.output);
    if (!items) {
        return error_of(ApplyJobFailure::exiftool_failed,
                        read.failure.value_or(read.result.stderr_text.trimmed()));
    }
    keep_existing_list_items(review.plan, *items);
    // Held-back changes are split the same way, for a user who chooses to write them.
    ApplyPlan held;
    held.files = std::move(review.plan.newer_files);
    keep_existing_list_items(held, *items);
    review.plan.newer_files = std::move(held.files);
    return std::nullopt;
}

void ApplyJob::_record_list_state(const ApplyReview& review, ApplyWriteResult& result) {
    const ApplyPlan& plan = review.plan;
    if (review.workbook_path.isEmpty() || plan.stamp_columns.isEmpty()) {
        return;
    }
    QStringList paths;
    std::vector<const FilePlan*> changed;
    for (size_t i = 0; i < result.outcome.files.size() && i < plan.files.size(); ++i) {
        if (result.outcome.files[i].changed && !plan.files[i].row_source_file.isEmpty()) {
            changed.push_back(&plan.files[i]);
            paths << apply_file_path(plan.files[i].source_file);
        }
    }
    if (changed.empty()) {
        return;
    }
    if (workbook_looks_open_in_excel(review.workbook_path)) {
        // Excel would save its own copy over ours: the record waits for the next write.
        result.list_state = ListStateRecord::workbook_open;
        return;
    }
    const auto failed = [&result](const QString& detail) {
        result.list_state = ListStateRecord::failed;
        result.list_state_detail = detail;
    };
    const ApplyTempFile arg_file(QStringLiteral(".txt"));
    if (arg_file.path().isEmpty()) {
        failed(arg_file.error());
        return;
    }
    try {
        write_arg_file(paths, arg_file.path());
    } catch (const ApplyFileError& error) {
        failed(error.message());
        return;
    }
    // Read as the review read them, so that the values compare with the review's.
    const ExifToolCommand command = build_exiftool_command(
        review.exiftool_path, {QStringLiteral("-@"), arg_file.path()}, review.prefs);
    const ToolRun read =
        _run_exiftool(command.arguments, command.date_pattern, true, ApplyStage::verifying);
    if (_cancelled.load() || read.failure || read.result.cancelled || read.result.permission) {
        failed(read.failure.value_or(read.result.stderr_text.trimmed()));
        return;
    }
    const ExtractedTable now = extracted_table(read.result);
    QHash<QString, qsizetype> row_of;
    const qsizetype source = now.table.column_index(u"SourceFile");
    for (qsizetype row = 0; source >= 0 && row < now.table.row_count(); ++row) {
        const CellValue path = now.table.value(row, source);
        if (const auto* text = std::get_if<QString>(&path)) {
            row_of.insert(*text, row);
        }
    }
    // The record of each group of columns in which the file held, at the review, what the
    // list was made from, becomes the file's values then with the written ones as they are
    // now: the cells the write did not touch still hold the values of then. Any other group
    // keeps its record, so a value another program changed is still told apart next time.
    std::vector<StampRow> rows;
    const int all_columns = int(plan.stamp_columns.size());
    for (const FilePlan* file : changed) {
        const auto found = row_of.constFind(file->source_file);
        if (found == row_of.constEnd()) {
            continue;
        }
        const bool recorded = file->recorded.columns > 0;
        RowDigest now_digest(file->kept_sums);
        for (const int position : file->written_positions) {
            const qsizetype column = now.table.column_index(plan.stamp_columns[position]);
            now_digest.add(position,
                           table_value_fingerprint(column >= 0 ? now.table.value(*found, column)
                                                               : CellValue()));
        }
        std::array<int, STAMP_BUCKETS> digests = now_digest.digests();
        for (int group = 0; recorded && group < STAMP_BUCKETS; ++group) {
            if ((file->file_unchanged_groups & (1U << group)) == 0) {
                digests[size_t(group)] = file->recorded.digests[size_t(group)];
            }
        }
        rows.push_back(
            StampRow{file->row_source_file,
                     RowStamp{digests, recorded ? file->recorded.columns : all_columns}});
    }
    try {
        if (update_workbook_stamps(review.workbook_path, plan.stamp_columns, rows)) {
            result.list_state = ListStateRecord::recorded;
        }
    } catch (const std::exception& error) {
        failed(workbook_failure_text(error, review.workbook_path, review.workbook_path));
    }
}

ApplyWriteResult ApplyJob::write(const ApplyReview& review) {
    ApplyWriteResult result;
    if (_cancelled.load()) {
        result.error = error_of(ApplyJobFailure::cancelled);
        return result;
    }
    const ApplyTempFile json_file(QStringLiteral(".json"));
    const ApplyTempFile arg_file(QStringLiteral(".txt"));
    for (const ApplyTempFile* file : {&json_file, &arg_file}) {
        if (file->path().isEmpty()) {
            result.error = error_of(ApplyJobFailure::temporary_files, file->error());
            return result;
        }
    }
    try {
        write_apply_json(review.plan, json_file.path());
        write_arg_file(apply_file_paths(review.plan), arg_file.path());
    } catch (const ApplyFileError& error) {
        result.error = error_of(ApplyJobFailure::temporary_files, error.message());
        return result;
    }

    _report(ApplyStage::writing, 0);
    const std::vector<FileStamp> before = file_stamps(review.plan);
    const ToolRun write =
        _run_exiftool(build_apply_command(review.exiftool_path, json_file.path(), arg_file.path(),
                                          apply_extra_flags(review.prefs)),
                      std::nullopt, false, ApplyStage::writing);
    if (_cancelled.load() || (!write.failure && write.result.cancelled)) {
        result.error = error_of(ApplyJobFailure::cancelled);
        return result;
    }
    if (write.failure) {
        result.error = error_of(ApplyJobFailure::exiftool_failed, *write.failure);
        return result;
    }
    result.permission = apply_permission_verdict(write.result.returncode, write.result.stderr_text);
    if (result.permission == ApplyPermission::denied) {
        result.error =
            error_of(ApplyJobFailure::permission_denied, write.result.stderr_text.trimmed());
        return result;
    }

    // ExifTool drops a value a tag cannot take and still counts the file as updated, so
    // every written file is read back and each change compared with what it holds now.
    _report(ApplyStage::verifying, 0);
    const ToolRun reread = _run_exiftool(
        build_apply_verify_command(review.exiftool_path, arg_file.path(), review.prefs),
        std::nullopt, false, ApplyStage::verifying);
    if (_cancelled.load()) {
        result.error = error_of(ApplyJobFailure::cancelled);
        return result;
    }
    std::optional<ReadBack> read_back;
    if (!reread.failure && !reread.result.cancelled && !reread.result.permission) {
        read_back = parse_read_back(reread.result.output);
    }
    result.outcome = summarize_apply_run(review.plan, write.result.stderr_text, read_back, before,
                                         file_stamps(review.plan));
    _record_list_state(review, result);
    _report(ApplyStage::verifying, 100);
    return result;
}

}  // namespace kestrune
