// A plan turned into ExifTool's input (CSV file, argument file, command) and ExifTool's answer
// turned into failures, counts and the Excel lock-file test.
#pragma once

#include "apply/apply_plan.h"
#include "extraction/exiftool_command.h"
#include "preferences/extraction_preferences.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <stdexcept>
#include <vector>

namespace kestrune {

// Given to ExifTool with "-sep", so a list value "a, b, C" is written as three items.
inline constexpr char APPLY_LIST_SEPARATOR[] = ", ";

// A CSV or argument file that could not be written; the message names the path and the cause.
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

// UTF-8 without BOM, CR LF records; a field is quoted only when it holds ",", '"', CR or LF.
// Header: SourceFile, then each changed tag once in order of first appearance; one record per
// planned file with the written values, empty where that file has no change for the tag.
// Throws ApplyFileError.
void write_apply_csv(const ApplyPlan& plan, const QString& path);
// UTF-8 without BOM, one absolute path per line with the platform's line end. Throws
// ApplyFileError, also for a path holding a line break, which the file cannot carry.
void write_arg_file(const QStringList& paths, const QString& path);

// exiftool -charset filename=utf8 -charset exif=utf8 -charset iptc=utf8 -progress
// [extra flags] -sep ", " -csv=CSV -@ ARGFILE. No backup option: ExifTool keeps FILE_original.
QStringList build_apply_command(const QString& exiftool_path, const QString& csv_path,
                                const QString& arg_file, const QStringList& extra_flags = {});
// The value formats of a write for these preferences: "-n"; "-c" "%+.6f"; "-d" and the pattern.
QStringList apply_extra_flags(const ExtractionPreferences& prefs);
// The extraction that reads the written files again (those of the argument file), with the
// preferences of the review, for verify_applied_values.
ExifToolCommand build_apply_verify_command(const QString& exiftool_path, const QString& arg_file,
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

// The ExifTool-style line that reports a value that did not arrive.
QString format_missing_value_line(const MissingValue& missing);

// What a finished write did. A file is failed when an error line names it or a value of it
// did not arrive; an error line that names no planned file counts as one failed file.
struct ApplyOutcome {
    qsizetype written = 0;
    qsizetype skipped = 0;
    qsizetype failed = 0;
    // Error lines, then the missing-value lines of files no error line names.
    QStringList failures;
    // The plan without the failed files: what the report lists as written.
    ApplyPlan written_plan;
};
ApplyOutcome summarize_apply_run(const ApplyPlan& plan, QStringView stderr_text,
                                 const std::vector<MissingValue>& missing = {});

}  // namespace kestrune
