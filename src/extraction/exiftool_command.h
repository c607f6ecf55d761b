// The extraction command line, and ExifTool's output turned into a table, failures and progress.
#pragma once

#include "preferences/extraction_preferences.h"
#include "table/metadata_table.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>

namespace kestrune {

inline constexpr std::array<const char*, 2> EXIFTOOL_EXCLUDED_EXTENSIONS{"xlsx", "xls"};

inline constexpr std::array<const char*, 25> DATETIME_TAG_BASES{"DateTime",
                                                                "CreateDate",
                                                                "ModifyDate",
                                                                "DateCreated",
                                                                "GPSDateTime",
                                                                "TimeCreated",
                                                                "GPSDateStamp",
                                                                "MetadataDate",
                                                                "FileAccessDate",
                                                                "FileCreateDate",
                                                                "FileModifyDate",
                                                                "MediaCreateDate",
                                                                "MediaModifyDate",
                                                                "PreviewDateTime",
                                                                "ProfileDateTime",
                                                                "TrackCreateDate",
                                                                "TrackModifyDate",
                                                                "DateTimeOriginal",
                                                                "SubSecCreateDate",
                                                                "SubSecModifyDate",
                                                                "DateTimeDigitized",
                                                                "FileInodeChangeDate",
                                                                "SubSecDateTimeOriginal",
                                                                "DigitalCreationDateTime",
                                                                "SubSecDateTimeDigitized"};

inline constexpr std::array<const char*, 6> DATETIME_SOURCE_FORMATS{
    "%Y:%m:%d %H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y:%m:%d",
    "%Y-%m-%d",          "%d.%m.%Y %H:%M:%S", "%m/%d/%Y %I:%M:%S %p"};

struct ExifToolCommand {
    QStringList arguments;                // the executable first
    std::optional<QString> date_pattern;  // what dates are re-formatted with, if anything
};

// The folders are walked recursively; one inside another chosen folder, or the same folder
// again (also through a symbolic link), is left out so that each file is read once.
ExifToolCommand build_exiftool_command(const QString& exiftool_path, const QStringList& dir_paths,
                                       const ExtractionPreferences& prefs);

// The existing folders of `paths` that no other chosen folder contains or repeats, in order;
// paths that are no existing folder (such as "-@" and its list) pass through unchanged.
QStringList distinct_walk_folders(const QStringList& paths);

struct ExifToolParseResult {
    bool permission = false;
    MetadataTable data;
    QStringList error_files;
    int returncode = 0;
};

// The table with only the SourceFile column and no rows.
MetadataTable empty_source_file_table();
// ExifTool's output as text. It reads IPTC as UTF-8 (-charset iptc=utf8), which is right for
// IPTC that says so and for the many programs that write UTF-8 without saying so; older IPTC
// in Latin-1 (Windows-1252) without a marker then arrives as bytes that are not UTF-8, and
// those bytes are read as Windows-1252, as ExifTool itself reads such IPTC by default, rather
// than as replacement characters ("Zürich", not "Z\uFFFDrich").
QString exiftool_text(QByteArrayView bytes);
// ExifTool's CSV text as a table (texts only, or typed), every value in Unicode NFC so that a
// caption typed on a Mac equals one typed elsewhere, except the SourceFile column: that keeps
// the path byte for byte as ExifTool reported it, since a name in NFD (copied from a Mac) is
// another name to the file system.
MetadataTable read_exiftool_csv(const QString& stdout_text, bool typed);

ExifToolParseResult parse_exiftool_csv_result(const QString& stdout_text, QStringView stderr_text,
                                              int returncode,
                                              const std::optional<QString>& date_format_str);

bool column_is_datetime_tag(QStringView column_name);
MetadataTable format_datetime_columns(const MetadataTable& data,
                                      const std::optional<QString>& date_format_str);

// Paths of "Error: ... - PATH" lines, and of folders ExifTool could not open.
QStringList parse_exiftool_error_paths(QStringView stderr_text);
bool is_permission_failure(int returncode, QStringView stderr_text);
// Whether a message of ExifTool or of the system says that rights were lacking.
bool mentions_permission(QStringView text);
// current × 100 / total of the first "[current/total]" in the line, at most 100.
std::optional<int> parse_exiftool_progress(QStringView line);
QString format_progress_percent(double percent);

}  // namespace kestrune
