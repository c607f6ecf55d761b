// What each listed file held when its row was written: per cell a short fingerprint of the
// value, kept on a very hidden sheet, so that a later review can tell the user's edits from
// changes made to the files since the list was made.
#pragma once

#include "table/metadata_table.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <vector>

namespace kestrune {

namespace xlsx {
class EditableWorkbook;
class NewWorkbook;
}  // namespace xlsx

inline constexpr char STAMPS_SHEET[] = "_KSTN_Stamps";

// A cell's fingerprint: 12 bits of a hash of its value, or one of these.
inline constexpr int STAMP_EMPTY = 4096;  // the cell held nothing
inline constexpr int STAMP_UNKNOWN = -1;  // nothing was recorded for the cell

// The fingerprint of a value as a cell holds it: numbers and their texts alike ("12", 12,
// 12.0), booleans as "True"/"False", an empty text as no value. A table value must first be
// put in the form a cell gets (cell_stamp_of_table_value does that).
int cell_stamp(const CellValue& value);
// The fingerprint of the cell the export writes for a table value.
int cell_stamp_of_table_value(const CellValue& value);

// A row's fingerprints as stored: two characters for a value, "." for no value, "?" for no
// record; a row shorter than the column list knows nothing of the columns after its end.
QString encode_stamps(const std::vector<int>& stamps);
std::vector<int> decode_stamps(QStringView text);

// The stamps a workbook holds.
struct FileStamps {
    QStringList columns;  // the headers the fingerprints of a row stand for, in order
    // By the SourceFile text exactly as the data sheet holds it; a later row for the same path
    // replaces an earlier one.
    QHash<QString, QByteArray> rows;

    // The recorded fingerprint of a cell, STAMP_UNKNOWN when there is none.
    int stamp_of(const QString& source_file, const QString& header) const;
    bool has_row(const QString& source_file) const { return rows.contains(source_file); }
};
// Nothing when the workbook holds no stamps of ours (an older list, another program's, or a
// sheet of the user's under that name).
std::optional<FileStamps> read_file_stamps(const QString& workbook_path);

// Adds the stamps sheet of a new list, very hidden, after the sheets already added: one row
// per table row, fingerprints of every column.
void add_stamps_sheet(xlsx::NewWorkbook& workbook, const MetadataTable& data);

// A row to record: the file's SourceFile text as the data sheet holds it, and per header the
// fingerprint to record (headers left out keep what was recorded).
struct StampRow {
    QString source_file;
    QHash<QString, int> stamps;
};

// The stamps sheet of a workbook opened for editing, made when missing. A sheet of that name
// that is not ours is left untouched: `usable` is false and nothing is recorded.
class StampSheetEditor {
public:
    explicit StampSheetEditor(xlsx::EditableWorkbook& workbook);
    bool usable() const { return _index >= 0; }
    // The position of a header among the columns, added at the end when new.
    int column(const QString& header);
    int column_count() const { return int(_columns.size()); }
    // Adds the row of a file newly listed; `stamps` by column position.
    void append(const QString& source_file, const std::vector<int>& stamps);
    // Updates the last row recorded for each file where it gives a fingerprint; a file without
    // a row gets one.
    void update(const std::vector<StampRow>& rows);
    // Writes the column list and keeps the sheet very hidden.
    void finish();

private:
    xlsx::EditableWorkbook& _workbook;
    int _index = -1;
    QStringList _columns;
    QHash<QString, int> _positions;
    int _recorded_columns = 0;  // columns already in the header row
    int _next_row = 2;
};

}  // namespace kestrune
