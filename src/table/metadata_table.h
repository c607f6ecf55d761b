// The metadata table: one row per file, one typed column per tag, shared by every unit.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrune {

inline constexpr char SOURCE_FILE_COLUMN[] = "SourceFile";

enum class ColumnType { whole_number, fraction, boolean, text };

// One cell as a value: missing, a whole number, a fraction, a boolean or a text.
using CellValue = std::variant<std::monostate, qint64, double, bool, QString>;

inline bool is_missing(const CellValue& value) {
    return std::holds_alternative<std::monostate>(value);
}

// A column of one type. Each distinct text is kept once, in one buffer with offsets, and a
// row refers to it by number: metadata repeats itself (cameras, lenses, dates, keywords), so a
// table of thousands of files and hundreds of tags costs a few bytes per cell.
class MetadataColumn {
public:
    MetadataColumn() = default;

    static MetadataColumn whole_numbers(const std::vector<std::optional<qint64>>& values);
    static MetadataColumn fractions(const std::vector<std::optional<double>>& values);
    static MetadataColumn booleans(const std::vector<std::optional<bool>>& values);
    // A null QString is a missing value; an empty but non-null QString is an empty text.
    static MetadataColumn texts(const std::vector<QString>& values);
    static MetadataColumn missing(qsizetype rows, ColumnType type = ColumnType::text);
    // A text column from distinct texts as a TextInterner keeps them, and for each row the
    // number of its text, or NO_TEXT for a missing value.
    static constexpr quint32 NO_TEXT = 0xffffffffU;
    static MetadataColumn distinct_texts(QString buffer, std::vector<qsizetype> ends,
                                         const std::vector<quint32>& rows);
    // A column of `type` whose row i is row rows[i].second of sources[rows[i].first], or
    // missing where that source is null. Whole numbers widen into a fraction column; a text
    // column from text sources takes their texts over as they are stored, without looking
    // each one up again.
    static MetadataColumn rows_of(ColumnType type,
                                  const std::vector<const MetadataColumn*>& sources,
                                  const std::vector<std::pair<size_t, qsizetype>>& rows);
    // Any mix of values; the column takes the narrowest type that holds them all without
    // changing one (whole numbers widen to fractions, anything else mixed becomes text).
    static MetadataColumn from_values(const std::vector<CellValue>& values);

    ColumnType type() const { return _type; }
    qsizetype size() const { return _size; }
    bool is_missing(qsizetype row) const { return !_present[static_cast<size_t>(row)]; }
    qsizetype missing_count() const;

    CellValue value(qsizetype row) const;
    // Typed reads; only valid for a present cell of the column's own type.
    qint64 whole_number(qsizetype row) const;
    double fraction(qsizetype row) const;
    bool boolean(qsizetype row) const;
    QStringView text_view(qsizetype row) const;

    MetadataColumn with_rows(const std::vector<qsizetype>& rows) const;
    MetadataColumn appended(const MetadataColumn& other) const;

private:
    friend class TextColumnBuilder;
    friend class ColumnWriter;
    ColumnType _type = ColumnType::text;
    qsizetype _size = 0;
    std::vector<bool> _present;
    std::vector<qint64> _whole_numbers;
    std::vector<double> _fractions;
    std::vector<bool> _booleans;
    QString _text_buffer;               // each distinct text once
    std::vector<qsizetype> _text_ends;  // end offset of distinct text i in _text_buffer
    std::vector<quint32> _text_of_row;  // the distinct text of each row (0 when missing)
};

// Finds the distinct text of a column being built, so a repeated text is stored once.
class TextInterner {
public:
    // A column whose texts hardly repeat (paths, captions, time stamps) gains little from the
    // lookups, which cost a cache miss or two each, and from their table; the interner stops
    // looking once its first `sample_size` texts prove nearly all distinct. A larger sample
    // keeps looking in columns that repeat a few thousand values in turn.
    explicit TextInterner(size_t sample_size = 512) : _sample_size(sample_size) {}
    // The number of `text` among the distinct texts held in `buffer` (ends in `ends`), added
    // when it is new.
    quint32 intern(QString& buffer, std::vector<qsizetype>& ends, QStringView text);

private:
    void grow();
    // Open addressing, 8 bytes a slot: the text's hash above, its number plus one below
    // (0: free). A node-based map costs five times that, per distinct text of every column.
    std::vector<quint64> _slots;
    size_t _used = 0;
    size_t _sample_size;
    size_t _calls = 0;
    bool _given_up = false;
};

// Builds a text column row by row without a QString per cell.
class TextColumnBuilder {
public:
    explicit TextColumnBuilder(qsizetype expected_rows = 0, qsizetype expected_chars = 0);
    void append(QStringView text);
    void append_missing();
    MetadataColumn build();

private:
    MetadataColumn _column;
    TextInterner _interner;
};

// Columns are shared between copies until one is changed, so copying a table is cheap.
class MetadataTable {
public:
    MetadataTable() = default;
    // A table with these columns (all text, no rows).
    explicit MetadataTable(const QStringList& column_names);

    qsizetype row_count() const { return _rows; }
    qsizetype column_count() const { return static_cast<qsizetype>(_names.size()); }
    bool empty() const { return _rows == 0; }
    const QStringList& column_names() const { return _names; }
    const QString& column_name(qsizetype column) const { return _names[column]; }
    // -1 when there is no column of that name.
    qsizetype column_index(QStringView name) const;
    bool has_column(QStringView name) const { return column_index(name) >= 0; }
    const MetadataColumn& column(qsizetype column) const { return *_columns[size_t(column)]; }

    CellValue value(qsizetype row, qsizetype column) const;
    // Missing when there is no column of that name.
    CellValue value(qsizetype row, QStringView column_name) const;

    // The column must have row_count() rows; the first column added sets the row count.
    void add_column(const QString& name, MetadataColumn column);
    void replace_column(qsizetype column, MetadataColumn values);
    // Appends one row; columns the row names but the table lacks are added at the end,
    // columns it does not name are missing in that row.
    void append_row(const std::vector<std::pair<QString, CellValue>>& cells);
    // The rows of `other` below these, matched by column name; its new columns follow.
    MetadataTable concatenated(const MetadataTable& other) const;
    MetadataTable with_rows(const std::vector<qsizetype>& rows) const;

private:
    void _index_column(qsizetype column);

    QStringList _names;
    std::vector<std::shared_ptr<const MetadataColumn>> _columns;
    qsizetype _rows = 0;
    // Name hash to column positions; a plain value, so every copy keeps its own.
    std::unordered_multimap<size_t, qsizetype> _index;
};

}  // namespace kestrune
