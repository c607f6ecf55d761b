// Kestrune's workbooks: the data sheet, path keys, the settings sheet, the merge into an
// existing workbook, and the safe save pipeline with its export entry points.
#pragma once

#include "preferences/extraction_preferences.h"
#include "table/metadata_table.h"
#include "workbook/save_mode.h"
#include "workbook/workbook_errors.h"
#include "xlsx/xlsx_types.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrune {

namespace xlsx {
class EditableWorkbook;
class EditableSheet;
}  // namespace xlsx

inline constexpr char SETTINGS_SHEET[] = "_KSTN_Settings";
inline constexpr char SETTINGS_APP[] = "Kestrune";
inline constexpr int SETTINGS_SCHEMA_VERSION = 1;

// ---- The record every export returns ----

struct SaveResult {
    QString path;
    qsizetype rows_written = 0;
    QStringList columns_added;
    qsizetype duplicates_skipped = 0;
    QStringList ignored_columns;
    QString staging_path;
    bool wrote_file = true;
    // Values longer than a cell can hold, left empty rather than shortened: a shortened
    // value could later be written back into a file as if it were the whole one.
    qsizetype oversized_values_skipped = 0;
};

// ---- Cell values ----

// A table value as it goes into a cell: nothing for missing and non-finite values, numbers
// and booleans as themselves, texts without the characters a workbook cannot hold.
struct CleanCell {
    enum class Kind { empty, number, boolean, text, too_long };
    Kind kind = Kind::empty;
    double number = 0;
    bool boolean = false;
    QString text;
};
CleanCell clean_value(const CellValue& value);

// ---- Reading ----

// The comparison form of a SourceFile path: NFC, trimmed, normalised, absolute, and fully
// case-folded where the file system ignores case (Windows, macOS), so that two files whose
// names differ only in case stay two files on Linux. Empty for an empty path; the empty key
// never matches anything.
QString normalize_source_file(const QString& value);

// The data sheet's values as a metadata table (cached results for formulas).
MetadataTable read_data_sheet_dataframe(const QString& path);
// Only the data sheet's headers, in column order; throws DuplicateHeadersError.
QStringList read_data_sheet_headers(const QString& path);

// The header row of a sheet loaded for editing: headers in column order and the column of
// each. Throws DuplicateHeadersError.
struct HeaderRow {
    QStringList headers;
    QHash<QString, int> positions;
};
HeaderRow read_headers(const xlsx::EditableSheet& sheet);
// Index of the data sheet of a workbook loaded for editing; throws NoDataSheetError.
int resolve_data_sheet(const xlsx::EditableWorkbook& workbook);

// The text form of a cell value used for headers ("True", "2024", "2024-03-05 07:08:09").
QString header_text(const xlsx::CellValue& value);

// ---- Settings sheet ----

std::optional<ExtractionPreferences>
validate_preferences(const QJsonObject& preferences,
                     const std::optional<ExtractionPreferences>& defaults = {});
// The exact JSON text stored in A1 of the settings sheet.
QString settings_json_text(const ExtractionPreferences& preferences, const QString& app_version);
// The preferences of a settings sheet's A1 text; nothing when it is not our JSON (a user's
// note, another program's, another schema) or names no valid preference.
std::optional<ExtractionPreferences>
preferences_from_settings_json(const QString& text,
                               const std::optional<ExtractionPreferences>& defaults = {});
std::optional<ExtractionPreferences>
read_workbook_preferences(const QString& path,
                          const std::optional<ExtractionPreferences>& defaults = {});
void write_workbook_preferences(xlsx::EditableWorkbook& workbook,
                                const ExtractionPreferences& preferences,
                                const QString& app_version);

// ---- Merge ----

// Merges the table into the data sheet; `template_` keeps to the workbook's own columns. A new
// list is never merged: `new_list` throws std::invalid_argument "Unsupported workbook mode: new".
SaveResult append_dataframe(xlsx::EditableWorkbook& workbook, const MetadataTable& data,
                            SaveMode mode);
// The same for a mode given by name; any name but "append" and "template" is refused with
// std::invalid_argument "Unsupported workbook mode: <name>".
SaveResult append_dataframe(xlsx::EditableWorkbook& workbook, const MetadataTable& data,
                            const QString& mode);

// ---- Safe save and exports ----

SaveResult export_new_workbook(const QString& target_path, const MetadataTable& data,
                               const ExtractionPreferences& preferences, const QString& app_version,
                               bool install = true);
SaveResult export_header_workbook(const QString& target_path, const QStringList& headers,
                                  const ExtractionPreferences& preferences,
                                  const QString& app_version, bool install = true);
// `user_workbook_path`: the user's workbook that `source_path` is a copy of, when it is one.
SaveResult export_existing_workbook(const QString& source_path, const QString& target_path,
                                    const MetadataTable& data, SaveMode mode,
                                    const ExtractionPreferences& preferences,
                                    const QString& app_version, bool install = true,
                                    const QString& user_workbook_path = QString());

// Records in the user's workbook what the files of `rows` hold now (after a write-back),
// through the same staging and install as an export. False when there was nothing to record
// or the stamps sheet is a sheet of the user's; throws as an export does.
// `columns`: the headers the rows' positions stand for; nothing is recorded when the workbook's
// record names others at those positions (it changed since the review).
struct StampRow;
bool update_workbook_stamps(const QString& workbook_path, const QStringList& columns,
                            const std::vector<StampRow>& rows);

QString copy_user_file_to_temp(const QString& source_path);
void replace_destination(const QString& source_path, const QString& target_path);

// Runs `func` on a background thread and waits for it with a deadline; throws
// WorkbookExportError "Timed out while writing the Excel file." when it passes or
// `should_abort` says so. `pump` is called between short waits.
void run_with_pump(const std::function<void()>& func, double timeout_seconds = 20.0,
                   const std::function<void()>& pump = {},
                   const std::function<bool()>& should_abort = {});

}  // namespace kestrune
