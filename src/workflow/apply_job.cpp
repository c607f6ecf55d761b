// The write-back job both fronts run: fresh extraction, plan, one ExifTool write, read back,
// verification and outcome, with progress reports and a cancel flag.
#include "workflow/apply_job.h"

#include "extraction/exiftool_command.h"
#include "translations/translations.h"
#include "workbook/excel_workbook.h"
#include "workbook/refusal_text.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryFile>
#include <QTimer>
#include <vector>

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

// The extraction's rows, then one row per file it could not read (SourceFile and Error), so
// that a workbook row of such a file is planned and its failure reported, not called missing.
MetadataTable with_error_rows(const MetadataTable& data, const QStringList& paths) {
    if (paths.isEmpty()) {
        return data;
    }
    const std::vector<QString> sources(paths.cbegin(), paths.cend());
    MetadataTable errors;
    errors.add_column(QString::fromLatin1(SOURCE_FILE_COLUMN), MetadataColumn::texts(sources));
    errors.add_column(QStringLiteral("Error"),
                      MetadataColumn::texts(std::vector<QString>(
                          sources.size(), kestrune::tr(QStringLiteral("error_exiftool_process")))));
    return data.concatenated(errors);
}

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
    MetadataTable rows;
    try {
        rows = read_data_sheet_dataframe(request.workbook_copy);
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
    review.failed_files = extraction.result.error_files;
    review.plan =
        build_apply_plan(rows, with_error_rows(extraction.result.data, review.failed_files),
                         request.source_dirs, rows.column_names(), command.date_pattern);
    _report(ApplyStage::planning, 100);
    return result;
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
    result.outcome = summarize_apply_run(review.plan, write.result.stderr_text, read_back);
    _report(ApplyStage::verifying, 100);
    return result;
}

}  // namespace kestrune
