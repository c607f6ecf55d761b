// A plan turned into ExifTool's input (JSON file, argument file, command) and ExifTool's answer,
// with the files read back, turned into what arrived, what failed, counts and the permission
// verdict; and the Excel lock-file test.
#pragma once

#include "apply/apply_plan.h"
#include "apply/apply_verify.h"
#include "preferences/extraction_preferences.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <stdexcept>
#include <vector>

namespace kestrune {

// A JSON or argument file that could not be written; the message names the path and the cause.
class ApplyFileError : public std::runtime_error {
public:
    explicit ApplyFileError(const QString& message);
    QString message() const { return QString::fromStdString(what()); }
};

// The path as it goes into both ExifTool files: absolute, so that no line of the argument file
// starts with "-" (an option) or "#" (a comment), and the CSV names the file the same way.
QString apply_file_path(const QString& path);
// The plan's file paths, in plan order, as the argument file lists them.
QStringList apply_file_paths(const ApplyPlan& plan);

// ExifTool's JSON import, which reads every value exactly as given: one object per planned
// file with its absolute "SourceFile", a list change as an array of its items in the user's
// order, every other change as one string, commas and all. A text that begins with "base64:"
// is sent base64-encoded, since ExifTool would otherwise decode it. UTF-8 without BOM.
// Throws ApplyFileError.
void write_apply_json(const ApplyPlan& plan, const QString& path);
// UTF-8 without BOM, one absolute path per line with the platform's line end. Throws
// ApplyFileError, also for a path holding a line break, which the file cannot carry.
void write_arg_file(const QStringList& paths, const QString& path);

// exiftool -charset filename=utf8 -charset exif=utf8 -charset iptc=utf8 -progress
// [extra flags] -json=JSON -@ ARGFILE. No backup option: ExifTool keeps FILE_original.
QStringList build_apply_command(const QString& exiftool_path, const QString& json_path,
                                const QString& arg_file, const QStringList& extra_flags = {});
// The value formats of a write for these preferences: "-n"; "-c" "%+.6f"; "-d" and the pattern.
QStringList apply_extra_flags(const ExtractionPreferences& prefs);
// Reads the written files (those of the argument file) back as JSON with family 0 and 1 group
// names, so lists come as arrays and numbers as numbers, with the write's value formats but no
// date pattern, so dates come back in the form they were written in.
QStringList build_apply_verify_command(const QString& exiftool_path, const QString& arg_file,
                                       const ExtractionPreferences& prefs);

// Lines of ExifTool's error stream that begin with "error:" in any case, trimmed, in order.
QStringList parse_apply_stderr(QStringView stderr_text);
// True when the run as a whole lacked rights (exit code 13 or 126, or a permission message
// without any per-file error line).
bool is_global_apply_permission_failure(int returncode, QStringView stderr_text);

// Excel marks an open workbook with "~$" + its file name in the same folder.
QString excel_lock_sidecar(const QString& path);
// Never fails: a refusal of the file system counts as "not open"; a dangling link counts.
bool workbook_looks_open_in_excel(const QString& path);

// Whether the run as a whole was refused for lack of rights.
enum class ApplyPermission { granted, denied };
ApplyPermission apply_permission_verdict(int returncode, QStringView stderr_text);

// A planned change that did not arrive, as an ExifTool-style line naming tag, value and file.
QString format_missing_value_line(const QString& source_file, const TagChange& change);

// A file's size and modification time: ExifTool replaces a file it writes, so a file whose
// stamp is the same afterwards was not written.
struct FileStamp {
    qint64 size = -1;
    qint64 modified_ms = -1;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp file_stamp(const QString& path);
// The stamps of the plan's files, in plan order.
std::vector<FileStamp> file_stamps(const ApplyPlan& plan);

// What became of one planned file.
struct FileOutcome {
    QString source_file;                 // as in the plan
    bool changed = false;                // its bytes changed (or, unmeasured, a change arrived)
    bool partly = false;                 // it changed, but not every change arrived
    bool failed = false;                 // it did not change: no planned value arrived
    std::vector<TagChange> arrived;      // in plan order
    std::vector<TagChange> not_arrived;  // in plan order
    QStringList errors;                  // ExifTool's error lines that name this file
};

// What a finished write did. Each file counts once: written when all its changes arrived,
// partly written when it changed but some did not, failed when it did not change; an error
// line that names no planned file counts as one failed file.
struct ApplyOutcome {
    qsizetype written = 0;
    qsizetype partly_written = 0;
    qsizetype skipped = 0;
    qsizetype failed = 0;
    // ExifTool's error lines, then a line per change that did not arrive in a file that no
    // error line names.
    QStringList failures;
    std::vector<FileOutcome> files;  // in plan order
    // The plan with only the changes that arrived (also those of failed files): what the
    // report lists as written.
    ApplyPlan written_plan;
    bool verified = false;  // the files were read back
};
// `read_back`: the files as read after the write; without it (the read failed) every change of
// a file that no error line names counts as arrived, and `verified` is false.
// `before`/`after`: the files' stamps around the write, in plan order (empty when not taken).
ApplyOutcome summarize_apply_run(const ApplyPlan& plan, QStringView stderr_text,
                                 const std::optional<ReadBack>& read_back,
                                 const std::vector<FileStamp>& before = {},
                                 const std::vector<FileStamp>& after = {});

}  // namespace kestrune
