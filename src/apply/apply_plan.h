// The apply plan: which workbook edits differ from the files' current metadata, and in what
// form each value is written.
#pragma once

#include "apply/tag_database.h"
#include "table/metadata_table.h"
#include "workbook/file_stamps.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

// Modes whose workflow needs a workbook.
inline constexpr std::array<const char*, 3> WORKBOOK_MODES{"apply", "append", "template"};

// Column sets, compared with lower-cased keys (the tag key drops spaces as well).
inline constexpr std::array<const char*, 6> IGNORED_GROUPS{"composite", "file",       "icc_profile",
                                                           "ifd1",      "makernotes", "mpf"};
inline constexpr std::array<const char*, 6> NOTE_COLUMNS{"anmerkung", "bemerkung", "kommentar",
                                                         "notiz",     "notizen",   "preis"};
inline constexpr std::array<const char*, 25> IGNORED_TAGS{
    "codedcharacterset", "directory",
    "encodingprocess",   "error",
    "exifbyteorder",     "exifimageheight",
    "exifimagewidth",    "fileaccessdate",
    "fileattributes",    "fileinodechangedate",
    "filemodifydate",    "filename",
    "filepermissions",   "filesize",
    "filetype",          "filetypeextension",
    "imageheight",       "imagewidth",
    "jpgfromraw",        "mimetype",
    "otherimage",        "padding",
    "previewimage",      "sourcefile",
    "thumbnailimage"};
inline constexpr std::array<const char*, 2> LIST_VALUE_TAG_NAMES{"keywords", "subject"};
inline constexpr std::array<const char*, 3> BOOL_TRUE{"1", "yes", "true"};
inline constexpr std::array<const char*, 3> BOOL_FALSE{"0", "no", "false"};

// Why a workbook row was not used.
enum class SkipReason {
    missing_sourcefile,
    not_under_sources,
    not_found,
    duplicate,
    // ExifTool's argument file holds one path per line, so a path with a line break cannot be
    // named in it; such rows are skipped rather than written to the wrong file names.
    path_with_line_break,
    // A photo nobody may write: ExifTool would replace it all the same, so it is left.
    read_only,
    // The path names two files alike (the same name in NFC and in NFD) and neither exactly.
    ambiguous_path,
    // A symbolic link: ExifTool would replace the link with a file of its own.
    symbolic_link,
};
// "missing_sourcefile", "not_under_sources", "not_found", "duplicate", "path_with_line_break",
// "read_only", "ambiguous_path", "symbolic_link".
QString skip_reason_name(SkipReason reason);

struct SkipReasonText {
    SkipReason reason;
    const char* key;  // catalogue key of the count line, with {count}
};
// The reasons the review lists one by one, in its order; any other reason is counted together.
inline constexpr std::array<SkipReasonText, 5> SKIP_REASON_I18N{{
    {SkipReason::missing_sourcefile, "dialog_apply_skip_sourcefile"},
    {SkipReason::not_under_sources, "dialog_apply_skip_folder"},
    {SkipReason::not_found, "dialog_apply_skip_missing"},
    {SkipReason::duplicate, "dialog_apply_skip_duplicate"},
    {SkipReason::read_only, "dialog_apply_skip_read_only"},
}};

// Shown as the path of a skipped row whose SourceFile cell was empty.
inline constexpr char EMPTY_SOURCE_FILE_TEXT[] = "(empty)";

// One tag value that differs between the workbook and the file.
struct TagChange {
    QString tag;             // the workbook's column header as it stands, e.g. "IPTC:Keywords"
    QString old;             // the file's value in the form `written` has; empty when it has none
    QString new_value;       // the workbook value in canonical form, for comparing; never empty
    QString written;         // the text given to ExifTool (see apply_write_value); never empty
    bool list = false;       // a list tag: `items` holds its items in the user's order
    QStringList items = {};  // a list tag's items as written; `written` shows them ", "-joined
    QString cell = {};  // a list tag's cell text, split again once the file's own items are known
    // Tags written beside this one (a hemisphere beside a signed GPS coordinate), as
    // (tag as given to ExifTool, value).
    std::vector<std::pair<QString, QString>> also_written = {};
    // The file's value is no longer the one the list was made from: another program (or
    // ExifTool) changed it since, so the cell may be the older value.
    bool newer_in_file = false;
    friend bool operator==(const TagChange&, const TagChange&) = default;
};
// The items of a list change (`list` true), or the one value of any other.
QStringList written_items(const TagChange& change);

// Why an edited cell is not written although its column is.
enum class ValueSkipReason {
    not_a_date,
    not_a_number,        // the tag stores numbers and the cell holds none ("12,5")
    altered_by_export,   // the file's value does not fit a cell as it is, so the cell is not it
    gps_views_disagree,  // the columns of one GPS coordinate say different things
    too_long,            // longer than the tag holds: ExifTool would cut it short
    iptc_charset,        // IPTC text beyond ASCII in a file whose IPTC has another character set
};
// "not_a_date", "not_a_number", "altered_by_export", "gps_views_disagree", "too_long",
// "iptc_charset".
QString value_skip_reason_name(ValueSkipReason reason);

// An edit that is not written, with its file and the cell's text.
struct SkippedValue {
    QString source_file;  // as ExifTool reported it
    QString tag;
    QString value;
    ValueSkipReason reason = ValueSkipReason::not_a_date;
    friend bool operator==(const SkippedValue&, const SkippedValue&) = default;
};

struct FilePlan {
    QString source_file;             // the path as ExifTool reported it for this file
    std::vector<TagChange> changes;  // in column order; never empty inside a plan
    // IPTC text beyond ASCII is written with the marker that declares IPTC as UTF-8; not when
    // the file already holds such text without it, which the marker would misdeclare.
    bool mark_iptc_utf8 = false;
    // The row's SourceFile cell as the workbook holds it: the key of its record.
    QString row_source_file = {};
    // The groups of columns (as bits) in which the file still held what the list was made
    // from at the review, all for a row without a record; after a write these take the file's
    // new values as the list's record, the others keep theirs.
    quint32 file_unchanged_groups = ~0U;
    RowStamp recorded = {};  // the row's record; no columns when it has none
    // The positions (among ApplyPlan::stamp_columns) of the columns a write may change, and
    // the sums of the file's other values at the review: with the written values added they
    // make the row's new record.
    std::vector<int> written_positions = {};
    std::array<quint64, STAMP_BUCKETS> kept_sums = {};
};

struct SkipRow {
    QString source_file;  // the workbook's path text, or EMPTY_SOURCE_FILE_TEXT
    SkipReason reason = SkipReason::not_found;
    friend bool operator==(const SkipRow&, const SkipRow&) = default;
};

struct ApplyPlan {
    std::vector<FilePlan> files;               // one per file to change, in workbook row order
    std::vector<SkipRow> skipped;              // in workbook row order
    std::vector<TagChange> skipped_edits;      // differences in ignored columns, by row then column
    std::vector<SkippedValue> skipped_values;  // edits of written columns that cannot be stored
    QStringList ignored_columns;               // in header order
    QStringList candidate_columns;             // in header order
    // Every ignored column with the reason it is never written, in header order.
    std::vector<std::pair<QString, ColumnRefusal>> refused_columns;
    qsizetype unchanged_count = 0;  // usable rows without a change in a candidate column
    // Edits held back because the file's value changed since the list was made (written only
    // when the user asks for it), in workbook row order.
    std::vector<FilePlan> newer_files;
    // Whether the workbook records what the files held when their rows were written; without
    // it every difference counts as an edit. Usable rows with no record are counted.
    bool stamps_recorded = false;
    qsizetype unstamped_rows = 0;
    QStringList stamp_columns;  // the headers the records' positions stand for, in order

    qsizetype file_count() const { return static_cast<qsizetype>(files.size()); }
    // Changes held back, and planned changes that replace a value changed in the file.
    qsizetype newer_count() const;
    qsizetype overwritten_newer_count() const;
    qsizetype change_count() const;
    // Each tag once, in order of first appearance (files in order, changes within a file).
    QStringList distinct_change_tags() const;
    bool has_writes() const { return !files.empty(); }
    QStringList skipped_edit_tags() const;
    // Why an ignored column is never written (own_column for a header the plan does not know).
    ColumnRefusal refusal_of(const QString& header) const;
};

enum class ColumnClass { source, ignored, candidate };

bool needs_workbook(const QString& mode);

struct HeaderParts {
    QString group;  // empty when the header has no ":"
    QString name;
};
// Trimmed, split at the first ":", each part trimmed.
HeaderParts split_header(const QString& header);
// Non-empty ASCII, a letter first, then only letters, digits, "-" and "_".
bool is_tag_identifier(QStringView name);
// Spotlight's own attributes (mdItem…, Finder comments) that the System group still writes.
bool is_apple_spotlight_tag(QStringView name);
ColumnClass classify_column(const QString& header);

// The columns of one GPS coordinate: EXIF's unsigned value and its hemisphere, and the signed
// value ExifTool works out of them (which it also writes back into both).
enum class GpsRule { none, latitude, longitude, altitude, reference, composite };

struct ColumnVerdict {
    ColumnClass column_class = ColumnClass::ignored;
    ColumnRefusal refusal = ColumnRefusal::own_column;  // none for source and candidate columns
    WritableTag tag;                                    // for candidate columns
    GpsRule gps = GpsRule::none;
};
// With ExifTool's tag database: a column is written only when its header is exactly a plain
// "Group:Tag" or tag name that the database calls writable metadata (see TagDatabase). Without
// one, the fixed column sets decide, and still nothing that ExifTool reads as syntax is written.
ColumnVerdict classify_column(const QString& header, const TagDatabase* tags);

// What decides how columns are written.
struct PlanRules {
    const TagDatabase* tags = nullptr;  // ExifTool's tag database; the review always has one
    bool numeric_values = false;        // values are ExifTool's numbers (-n)
    // What the files held when their rows were written; a cell whose file value changed since
    // is held back unless `overwrite_newer`.
    const FileStamps* stamps = nullptr;
    bool overwrite_newer = false;
};
// Moves the held-back changes into the plan, for a user who chose to write them.
void adopt_newer_values(ApplyPlan& plan);

// A cell as text: nothing for missing, not-a-number, blank and "nan"/"none"/"<na>" cells;
// booleans as "1"/"0"; fractions in their shortest form, "12.0" shortened to "12".
std::optional<QString> normalize_cell(const CellValue& value);
// The comparison form: the normalised text with "1"/"yes"/"true" and "0"/"no"/"false" as
// "true"/"false", a leading date with "-" separators, and list tags (Keywords, Subject) as
// their items sorted without regard to case and joined by ", ".
std::optional<QString> canonicalize_apply_value(const CellValue& value,
                                                const QString& header = QString());
// How a date column's tag stores its value: a date with a time (EXIF, QuickTime), a date
// alone (IPTC:DateCreated, GPSDateStamp), a time alone (TimeCreated), or either (XMP).
enum class DateKind { none, date_time, date_only, time_only, date_or_date_time };
DateKind date_kind_of(const QString& header);

// Equal canonical forms; in a date column also two dates that ExifTool would store alike
// ("07.05.2024 10:11:12" and "2024:05:07 10:11:12"), so a date typed in another pattern is
// written once, not at every review.
bool values_equal_for_apply(const CellValue& excel_value, const CellValue& live_value,
                            const QString& header,
                            const std::optional<QString>& date_pattern = std::nullopt);
// The text given to ExifTool for a cell: the cell's own normalised text (a "1" stays "1", so
// numeric tags take it and a caption "No" stays "No"); list tags as their items in the user's
// order joined by ", "; dates in date columns in the form their tag stores (see
// exiftool_date_text). Nothing for an empty cell or a text no date pattern reads.
std::optional<QString> apply_write_value(const CellValue& value, const QString& header,
                                         const std::optional<QString>& date_pattern = std::nullopt);
// A date text in ExifTool's form for a tag of `kind` when `date_pattern` or a known pattern
// (also without seconds, or a date alone) reads it: "YYYY:MM:DD HH:MM:SS" with any zone or
// fraction of a second (a date alone at midnight), "YYYY:MM:DD" for dates alone, "HH:MM:SS"
// with any zone for times. Nothing when no pattern reads it.
std::optional<QString>
exiftool_date_text(QStringView text, DateKind kind,
                   const std::optional<QString>& date_pattern = std::nullopt);
// `stored` is the date `written` as the file keeps it: the same text, or with a zone added.
bool same_stored_date(const QString& stored, const QString& written);

// The absolute form of a path (a leading "~" expanded) in Unicode NFC.
QString nfc_path(const QString& path);
// The path key of normalize_source_file (NFC, trimmed, clean, absolute, fully case-folded),
// made without its costly steps for the absolute, clean paths that ExifTool reports.

bool path_is_under_sources(const QString& file_path, const QStringList& source_dirs);
// The number of skipped rows per reason, in order of first appearance.
std::vector<std::pair<SkipReason, qsizetype>> count_skip_reasons(const ApplyPlan& plan);

// Compares the workbook's rows with freshly extracted ones (error rows included), in one pass
// over the rows with hash lookups. `headers`: the data sheet's headers in column order (when
// absent, the workbook table's columns, none when it has no rows). `date_pattern`: the run's
// date pattern, which also reads dates to be written. Empty cells never change a file; a
// date no pattern reads is listed in `skipped_values`, never written.
// A cell equals the file's value when the value, put into a cell as the export does, reads back
// as the same cell: numbers compare as numbers (-3.0 and -3), and a value the export had to
// alter (control characters, too long for a cell) is never written.
ApplyPlan build_apply_plan(const MetadataTable& excel_rows, const MetadataTable& current_rows,
                           const QStringList& source_dirs,
                           const std::optional<QStringList>& headers = std::nullopt,
                           const std::optional<QString>& date_pattern = std::nullopt,
                           const PlanRules& rules = {});

// Moves the planned files for which `unwritable` gives a reason to the skipped rows.
void skip_unwritable_files(
    ApplyPlan& plan,
    const std::function<std::optional<SkipReason>(const QString& path)>& unwritable);
// Why ExifTool must not write the file: read_only for a file without any write permission bit
// or one this user may not write, symbolic_link for a link (ExifTool would put a file of its own
// in the link's place and leave the photo it points at as it was); nothing otherwise.
std::optional<SkipReason> unwritable_file(const QString& path);

// The items of a list cell: split at ",", ";" and "|", but an item the file already holds is
// kept whole even when it contains a separator ("Washington, D.C.").
QStringList split_list_cell(QStringView text, const QStringList& existing_items);

}  // namespace kestrune
