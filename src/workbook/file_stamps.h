// What each listed file held when its row was written, kept on a very hidden sheet, so that a
// later review can tell the user's edits from changes made to the files since the list was
// made. Per row the columns fall into STAMP_BUCKETS groups (column position modulo the count),
// and each group keeps a 12-bit digest of its values: a group whose cells still give the
// digest holds no edit of the user's, a group whose file values still give it holds no change
// of the file's. A few letters a row, whatever the number of columns.
#pragma once

#include "table/metadata_table.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>
#include <vector>

namespace kestrune {

namespace xlsx {
class EditableWorkbook;
class NewWorkbook;
class SheetWriter;
}  // namespace xlsx

struct CleanCell;

inline constexpr char STAMPS_SHEET[] = "_KSTN_Stamps";
inline constexpr int STAMP_BUCKETS = 32;

// A value's fingerprint as a cell holds it: numbers and their texts alike ("12", 12, 12.0,
// ExifTool's "12.50" of 12.5), booleans as "True"/"False", an empty text as no value.
quint64 value_fingerprint(const CellValue& value);
// The fingerprint of the cell the export writes for a table value.
quint64 table_value_fingerprint(const CellValue& value);
quint64 clean_cell_fingerprint(const CleanCell& cell);

// The digests of one row: each column's fingerprint added into the group of its position.
class RowDigest {
public:
    RowDigest() = default;
    // Goes on from sums taken earlier (a row's digests with some columns left out).
    explicit RowDigest(const std::array<quint64, STAMP_BUCKETS>& sums) : _sums(sums) {}
    void add(int position, quint64 fingerprint);
    const std::array<quint64, STAMP_BUCKETS>& sums() const { return _sums; }
    std::array<int, STAMP_BUCKETS> digests() const;  // 12 bits each
    // The groups whose digest differs from `recorded`, as bits.
    quint32 differing(const std::array<int, STAMP_BUCKETS>& recorded) const;

private:
    std::array<quint64, STAMP_BUCKETS> _sums{};
};

// The stored form: two letters per group.
QString encode_digests(const std::array<int, STAMP_BUCKETS>& digests);
std::optional<std::array<int, STAMP_BUCKETS>> decode_digests(QStringView text);

// One file's record.
struct RowStamp {
    std::array<int, STAMP_BUCKETS> digests{};
    int columns = 0;  // how many of FileStamps::columns it covers (those present when written)
};

// The stamps a workbook holds.
struct FileStamps {
    QStringList columns;  // the headers the rows' positions stand for, in order
    // By the SourceFile text exactly as the data sheet holds it; a later row for the same path
    // replaces an earlier one.
    QHash<QString, RowStamp> rows;
};
// Nothing when the workbook holds no stamps of ours (an older list, another program's, or a
// sheet of the user's under that name).
std::optional<FileStamps> read_file_stamps(const QString& workbook_path);

// The stamps sheet of a new list, very hidden, after the sheets already added, written row by
// row beside the data sheet: each cell written is added in column order, then the row ends
// with its path.
class NewStampSheet {
public:
    NewStampSheet(xlsx::NewWorkbook& workbook, const QStringList& headers);
    void add(const CleanCell& cell);
    // A row without a path records nothing (it cannot be found again).
    void end_row(int row, const CleanCell& source_file);

private:
    xlsx::SheetWriter* _sheet;
    int _columns = 0;
    int _position = 0;
    RowDigest _row;
};

// A record to keep: the file's SourceFile text as the data sheet holds it and its stamp.
struct StampRow {
    QString source_file;
    RowStamp stamp;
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
    // Adds the record of a file newly listed.
    void append(const StampRow& row);
    // Replaces the last record of each file, or adds one.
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
