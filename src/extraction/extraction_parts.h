// One extraction split over several ExifTool processes, and their outputs put back together
// into exactly what a single run over the same folders prints.
#pragma once

#include "extraction/exiftool_command.h"
#include "table/metadata_table.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kestrune {

// More processes than this gain nothing on the machines we run on and only multiply
// ExifTool's own walk over the folders.
inline constexpr int MAX_EXTRACTION_PROCESSES = 8;
// Each further process costs about 0.3 s of processor time to start and load its modules, and
// half a millisecond per file of the folders to decide whether a file is its own; a camera
// JPEG takes about 6 ms to read. Below this many files a process costs more than it saves.
inline constexpr int MIN_FILES_PER_PROCESS = 100;

// True for a command that build_exiftool_command made: only those can be split.
bool is_splittable_extraction(const QStringList& command);

// How many processes an extraction is worth: one per MIN_FILES_PER_PROCESS files (so one for
// fewer than twice that) up to the cores there are (never more than
// MAX_EXTRACTION_PROCESSES). Counts files of the command's folders (or of its "-@" list) only
// as far as the decision needs.
int automatic_process_count(const QStringList& command, int cores);

// The command of part `part` of `parts`: ExifTool itself selects every file it finds by a
// hash of the file's absolute path before it reads the file, so each process still walks the
// folders in the same order and the parts are disjoint and together complete.
QStringList part_command(const QStringList& command, int part, int parts);

// "[n/N]" of a progress line "======== PATH [n/N]": the file's place in the whole run and
// the number of files of the run.
struct FileProgress {
    qint64 position = 0;
    qint64 total = 0;
};
std::optional<FileProgress> file_progress(QStringView line);

// What one part printed, read as soon as its process ended. Cells stay texts: a column's
// type depends on the values of every part.
struct ExtractionPart {
    MetadataTable rows;  // SourceFile and tags as texts, dates re-formatted; maybe no columns
    // For each column of `rows`, the column typed from this part's values alone when that is
    // not text; a merged column whose parts all agree on a type takes these values.
    std::vector<std::optional<MetadataColumn>> typed;
    std::vector<qint64> row_order;   // for each row, its position in the single run's order
    std::vector<QString> lines;      // standard error, line by line
    std::vector<qint64> line_order;  // for each line, the file it follows in the single run
    std::vector<bool> progress_line;
    qint64 files_selected = 0;  // files this part read
    qint64 files_left_out = 0;  // files it left to the other parts
    int returncode = 0;
};

// Reads one part's output: NFC, CSV to text columns with dates re-formatted and each column's
// type as far as this part can tell, each row placed by the progress line that ExifTool
// printed for its file. All the reading that can be done before the other parts end.
ExtractionPart read_extraction_part(const QString& stdout_text, const QString& stderr_text,
                                    int returncode, const std::optional<QString>& date_format_str);

struct MergedExtraction {
    ExifToolParseResult result;
    QString stderr_text;
};

// True when every file that some part left out was read by exactly one other part. False
// means ExifTool did not select the files as expected and the merged list could miss files.
bool parts_are_complete(const std::vector<ExtractionPart>& parts);

// The parts as one run: rows in the single run's order, columns in its order (the first
// file's own order until a later file brings a tag it lacks, then sorted by name ignoring
// case), each column typed from all its values, the error stream in the
// single run's order with lines that every part printed taken once, and the exit code of the
// single run (a part that only left files out ends with 2, which one run never does).
MergedExtraction merge_extraction_parts(const std::vector<ExtractionPart>& parts);

}  // namespace kestrune
