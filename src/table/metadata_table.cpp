// The metadata table: typed columns, the rules that widen them, and the table that shares them.
#include "table/metadata_table.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <stdexcept>

namespace kestrune {

namespace {

// The narrowest type that holds the values of both types without changing one.
ColumnType widened(ColumnType a, ColumnType b) {
    // The shared type comes back unchanged. Whole number with fraction gives fraction, while
    // boolean with a number, or anything with text, falls through to text, the one type the writer
    // can turn the others into.
    if (a == b) {
        return a;
    }
    const bool numbers = (a == ColumnType::whole_number || a == ColumnType::fraction) &&
                         (b == ColumnType::whole_number || b == ColumnType::fraction);
    return numbers ? ColumnType::fraction : ColumnType::text;
}

// False for a column without rows too (0 < 0), so an empty column counts the same as one whose
// rows are all missing.
bool has_present(const MetadataColumn& column) {
    return column.missing_count() < column.size();
}

// Shortest asks for the fewest digits that still read back as the same double, so 0.1 becomes
// "0.1" and not a long tail of digits.
QString fraction_text(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString boolean_text(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// The seed is fixed at 0 because a name must hash the same when it is indexed and when it is
// looked up. Two names may share a hash, so a match still needs the names compared.
size_t name_hash(QStringView name) {
    return qHash(name, 0);
}

}  // namespace

// Builds a column of a type fixed up front, converting each value it is given to that type.
// Callers choose the type by the widening rules, so a value never needs narrowing.
class ColumnWriter {
public:
    // Only the storage that belongs to the type is reserved; the vectors of the other types stay
    // empty for the life of the column. The row count is a hint for reserving, and the real size
    // comes from the appends.
    ColumnWriter(ColumnType type, qsizetype expected_rows) {
        _column._type = type;
        const auto rows = static_cast<size_t>(expected_rows);
        _column._present.reserve(rows);
        switch (type) {
        case ColumnType::whole_number:
            _column._whole_numbers.reserve(rows);
            break;
        case ColumnType::fraction:
            _column._fractions.reserve(rows);
            break;
        case ColumnType::boolean:
            _column._booleans.reserve(rows);
            break;
        case ColumnType::text:
            _column._text_of_row.reserve(rows);
            break;
        }
    }

    // A placeholder goes into the value storage so that one row number fits both it and _present.
    // For text the placeholder index 0 may point at no stored text at all, so is_missing has to be
    // asked before a text is read.
    void append_missing() {
        switch (_column._type) {
        case ColumnType::whole_number:
            _column._whole_numbers.push_back(0);
            break;
        case ColumnType::fraction:
            _column._fractions.push_back(0.0);
            break;
        case ColumnType::boolean:
            _column._booleans.push_back(false);
            break;
        case ColumnType::text:
            _column._text_of_row.push_back(0);
            break;
        }
        _column._present.push_back(false);
        ++_column._size;
    }

    // A number is converted to the column's type: 3 is stored as 3.0 in a fraction column and as
    // "3" in a text column.
    void append_whole_number(qint64 value) {
        switch (_column._type) {
        case ColumnType::whole_number:
            _column._whole_numbers.push_back(value);
            break;
        case ColumnType::fraction:
            _column._fractions.push_back(static_cast<double>(value));
            break;
        case ColumnType::text:
            // append_text records the row itself, so this case returns instead of breaking;
            // falling through to the lines below would count the row twice.
            append_text(QString::number(value));
            return;
        // A boolean column cannot hold a number. Debug builds stop here; release builds store a
        // missing value, which keeps the row count in step with the caller's rows.
        case ColumnType::boolean:
            Q_ASSERT(false);
            append_missing();
            return;
        }
        _column._present.push_back(true);
        ++_column._size;
    }

    void append_fraction(double value) {
        switch (_column._type) {
        case ColumnType::fraction:
            _column._fractions.push_back(value);
            break;
        case ColumnType::text:
            append_text(fraction_text(value));
            return;
        // Fractions are not narrowed to whole numbers; reaching this case means the column type
        // was chosen without widening.
        case ColumnType::whole_number:
        case ColumnType::boolean:
            Q_ASSERT(false);
            append_missing();
            return;
        }
        _column._present.push_back(true);
        ++_column._size;
    }

    void append_boolean(bool value) {
        switch (_column._type) {
        case ColumnType::boolean:
            _column._booleans.push_back(value);
            break;
        case ColumnType::text:
            append_text(boolean_text(value));
            return;
        case ColumnType::whole_number:
        case ColumnType::fraction:
            Q_ASSERT(false);
            append_missing();
            return;
        }
        _column._present.push_back(true);
        ++_column._size;
    }

    void append_text(QStringView value) {
        if (_column._type != ColumnType::text) {
            Q_ASSERT(false);
            append_missing();
            return;
        }
        // The row stores only the index of its text. The interner appends to the buffer when it
        // finds no equal text, or when it has stopped looking for one.
        _column._text_of_row.push_back(
            _interner.intern(_column._text_buffer, _column._text_ends, value));
        _column._present.push_back(true);
        ++_column._size;
    }

    // Sorts a variant to the append for its type. A null QString counts as missing, while an empty
    // one that is not null is a present text; from_values makes the same distinction when it picks
    // the type.
    void append(const CellValue& value) {
        if (const auto* whole = std::get_if<qint64>(&value)) {
            append_whole_number(*whole);
        } else if (const auto* fraction = std::get_if<double>(&value)) {
            append_fraction(*fraction);
        } else if (const auto* boolean = std::get_if<bool>(&value)) {
            append_boolean(*boolean);
        } else if (const auto* text = std::get_if<QString>(&value); text && !text->isNull()) {
            append_text(*text);
        } else {
            append_missing();
        }
    }

    // Reads by the source's type and leaves the conversion to the writer's type, which lets one
    // loop copy between columns of different types. The missing check comes first because the
    // typed getters don't make it.
    void append_cell(const MetadataColumn& source, qsizetype row) {
        if (source.is_missing(row)) {
            append_missing();
            return;
        }
        switch (source.type()) {
        case ColumnType::whole_number:
            append_whole_number(source.whole_number(row));
            break;
        case ColumnType::fraction:
            append_fraction(source.fraction(row));
            break;
        case ColumnType::boolean:
            append_boolean(source.boolean(row));
            break;
        case ColumnType::text:
            append_text(source.text_view(row));
            break;
        }
    }

    // Moves the column out, so a writer is good for one column and must not be appended to
    // afterwards.
    MetadataColumn build() { return std::move(_column); }

private:
    MetadataColumn _column;
    // Holds positions in _column's text buffer and not the texts themselves, so it is only
    // meaningful together with that one column.
    TextInterner _interner;
};

MetadataColumn MetadataColumn::whole_numbers(const std::vector<std::optional<qint64>>& values) {
    ColumnWriter writer(ColumnType::whole_number, static_cast<qsizetype>(values.size()));
    for (const auto& value : values) {
        value ? writer.append_whole_number(*value) : writer.append_missing();
    }
    return writer.build();
}

MetadataColumn MetadataColumn::fractions(const std::vector<std::optional<double>>& values) {
    ColumnWriter writer(ColumnType::fraction, static_cast<qsizetype>(values.size()));
    for (const auto& value : values) {
        value ? writer.append_fraction(*value) : writer.append_missing();
    }
    return writer.build();
}

MetadataColumn MetadataColumn::booleans(const std::vector<std::optional<bool>>& values) {
    ColumnWriter writer(ColumnType::boolean, static_cast<qsizetype>(values.size()));
    for (const auto& value : values) {
        value ? writer.append_boolean(*value) : writer.append_missing();
    }
    return writer.build();
}

// A null QString marks a missing row; an empty string is kept as a present value.
MetadataColumn MetadataColumn::texts(const std::vector<QString>& values) {
    ColumnWriter writer(ColumnType::text, static_cast<qsizetype>(values.size()));
    for (const auto& value : values) {
        value.isNull() ? writer.append_missing() : writer.append_text(value);
    }
    return writer.build();
}

MetadataColumn MetadataColumn::missing(qsizetype rows, ColumnType type) {
    ColumnWriter writer(type, rows);
    for (qsizetype row = 0; row < rows; ++row) {
        writer.append_missing();
    }
    return writer.build();
}

// Takes over texts that are already stored end to end, where ends[i] is the offset just past text
// i. With buffer "JPEGPNG", ends {4, 7} and rows {1, 0, NO_TEXT}, the column reads "PNG", "JPEG",
// missing. Only the row indexes are checked; the offsets must already ascend and stay within the
// buffer.
MetadataColumn MetadataColumn::distinct_texts(QString buffer, std::vector<qsizetype> ends,
                                              const std::vector<quint32>& rows) {
    MetadataColumn column;
    column._type = ColumnType::text;
    column._size = static_cast<qsizetype>(rows.size());
    column._present.reserve(rows.size());
    column._text_of_row.reserve(rows.size());
    for (const quint32 text : rows) {
        // NO_TEXT is a marker and not an index, so it is let through before the range test.
        if (text != NO_TEXT && size_t(text) >= ends.size()) {
            throw std::out_of_range("MetadataColumn::distinct_texts: no such text");
        }
        column._present.push_back(text != NO_TEXT);
        column._text_of_row.push_back(text == NO_TEXT ? 0 : text);
    }
    column._text_buffer = std::move(buffer);
    column._text_ends = std::move(ends);
    return column;
}

// Gathers rows from several columns, each given as a source number and a row in that source. A
// null source, or a number past the end of sources, gives a missing value, and its row number is
// then ignored; for a real source a row outside it throws.
MetadataColumn MetadataColumn::rows_of(ColumnType type,
                                       const std::vector<const MetadataColumn*>& sources,
                                       const std::vector<std::pair<size_t, qsizetype>>& rows) {
    const auto source_of = [&](size_t s, qsizetype row) -> const MetadataColumn* {
        const MetadataColumn* source = s < sources.size() ? sources[s] : nullptr;
        if (source != nullptr && (row < 0 || row >= source->_size)) {
            throw std::out_of_range("MetadataColumn::rows_of: row out of range");
        }
        return source;
    };
    // A null source adds nothing but missing values, so it doesn't stand in the way of the
    // text-only path.
    const bool all_text = std::all_of(sources.begin(), sources.end(), [](const auto* source) {
        return source == nullptr || source->_type == ColumnType::text;
    });
    // Any conversion or non-text source goes cell by cell through the writer, which requires type
    // to be wide enough for every source.
    if (type != ColumnType::text || !all_text) {
        ColumnWriter writer(type, static_cast<qsizetype>(rows.size()));
        for (const auto& [s, row] : rows) {
            const MetadataColumn* source = source_of(s, row);
            if (source == nullptr) {
                writer.append_missing();
            } else {
                writer.append_cell(*source, row);
            }
        }
        return writer.build();
    }

    // With text alone, whole buffers are joined and each row only needs its index shifted, so no
    // text is hashed again. A text found in two sources is stored twice under two indexes, which
    // reads back the same, and texts that no row picks are carried along.
    MetadataColumn column;
    column._type = ColumnType::text;
    // Each source's distinct texts follow those of the sources before it.
    std::vector<quint32> first_text(sources.size(), 0);
    for (size_t s = 0; s < sources.size(); ++s) {
        if (const MetadataColumn* source = sources[s]) {
            // Both the first index and the offset are taken before this source is added. If the
            // first source holds "JPEG" and "PNG" (ends 4, 7) and the second "TIFF" (end 4), the
            // second gets first text 2 and offset 7, and its end becomes 11.
            first_text[s] = static_cast<quint32>(column._text_ends.size());
            const qsizetype offset = column._text_buffer.size();
            column._text_buffer += source->_text_buffer;
            for (const qsizetype end : source->_text_ends) {
                column._text_ends.push_back(offset + end);
            }
        }
    }
    column._size = static_cast<qsizetype>(rows.size());
    column._present.reserve(rows.size());
    column._text_of_row.reserve(rows.size());
    for (const auto& [s, row] : rows) {
        const MetadataColumn* source = source_of(s, row);
        const bool present = source != nullptr && source->_present[size_t(row)];
        column._present.push_back(present);
        // first_text is read only for present rows, which have a real source, so s is within range
        // there.
        column._text_of_row.push_back(present ? first_text[s] + source->_text_of_row[size_t(row)]
                                              : 0);
    }
    return column;
}

// Two passes: the first notes which types occur, the second writes with the narrowest type that
// fits them all. {1, 2.5, missing} becomes a fraction column with 1.0, 2.5, missing; {true, 1}
// becomes the texts "True" and "1".
MetadataColumn MetadataColumn::from_values(const std::vector<CellValue>& values) {
    bool whole_numbers = false;
    bool fractions = false;
    bool booleans = false;
    bool texts = false;
    for (const auto& value : values) {
        if (std::holds_alternative<qint64>(value)) {
            whole_numbers = true;
        } else if (std::holds_alternative<double>(value)) {
            fractions = true;
        } else if (std::holds_alternative<bool>(value)) {
            booleans = true;
        } else if (const auto* text = std::get_if<QString>(&value); text && !text->isNull()) {
            texts = true;
        }
    }
    // Text is also the answer when nothing is present, so a list that is empty or all missing
    // gives a text column. appended lets such a column give way to the type of a side that has
    // values.
    ColumnType type = ColumnType::text;
    if (!texts && !booleans && (whole_numbers || fractions)) {
        type = fractions ? ColumnType::fraction : ColumnType::whole_number;
    } else if (booleans && !texts && !whole_numbers && !fractions) {
        type = ColumnType::boolean;
    }
    ColumnWriter writer(type, static_cast<qsizetype>(values.size()));
    for (const auto& value : values) {
        writer.append(value);
    }
    return writer.build();
}

// Counted afresh over all rows on each call, not kept as a running total.
qsizetype MetadataColumn::missing_count() const {
    return static_cast<qsizetype>(std::count(_present.begin(), _present.end(), false));
}

CellValue MetadataColumn::value(qsizetype row) const {
    if (is_missing(row)) {
        return std::monostate{};
    }
    switch (_type) {
    case ColumnType::whole_number:
        return whole_number(row);
    case ColumnType::fraction:
        return fraction(row);
    case ColumnType::boolean:
        return boolean(row);
    case ColumnType::text:
        break;
    }
    // An empty text is present, so it must not come back as a null (missing) QString.
    QString text = text_view(row).toString();
    if (text.isNull()) {
        text = QString(0, QChar());
    }
    return text;
}

// The typed getters check neither type nor range nor presence. The row must exist and the column
// must be of the getter's type, since the other vectors are empty; a missing row returns its
// placeholder, here 0.
qint64 MetadataColumn::whole_number(qsizetype row) const {
    return _whole_numbers[static_cast<size_t>(row)];
}

double MetadataColumn::fraction(qsizetype row) const {
    return _fractions[static_cast<size_t>(row)];
}

bool MetadataColumn::boolean(qsizetype row) const {
    return _booleans[static_cast<size_t>(row)];
}

// A text starts where the one before it ends: with ends {4, 7}, index 1 covers 3 characters from
// offset 4. The view points into this column's buffer and must not outlive it. The row has to be
// present, because a placeholder index may have no entry in _text_ends.
QStringView MetadataColumn::text_view(qsizetype row) const {
    const quint32 index = _text_of_row[static_cast<size_t>(row)];
    const qsizetype start = index == 0 ? 0 : _text_ends[index - 1];
    return QStringView(_text_buffer).sliced(start, _text_ends[index] - start);
}

// Rows may come in any order and may repeat. The type stays the same even if only missing rows are
// picked, and texts that no picked row uses are left behind, because each text is interned anew.
MetadataColumn MetadataColumn::with_rows(const std::vector<qsizetype>& rows) const {
    ColumnWriter writer(_type, static_cast<qsizetype>(rows.size()));
    for (const qsizetype row : rows) {
        if (row < 0 || row >= _size) {
            throw std::out_of_range("MetadataColumn::with_rows: row out of range");
        }
        writer.append_cell(*this, row);
    }
    return writer.build();
}

// Puts the rows of other below these in a new column; neither side is changed.
MetadataColumn MetadataColumn::appended(const MetadataColumn& other) const {
    // Missing values fit any type, so only a side with values has a say in the result.
    ColumnType type = widened(_type, other._type);
    const bool mine = has_present(*this);
    const bool theirs = has_present(other);
    // Exactly one side has values here, and its type wins outright. An all-missing text column
    // followed by whole numbers thus stays whole_number, where widening alone would have made it
    // text.
    if (mine != theirs) {
        type = mine ? _type : other._type;
    }
    ColumnWriter writer(type, _size + other._size);
    for (qsizetype row = 0; row < _size; ++row) {
        writer.append_cell(*this, row);
    }
    for (qsizetype row = 0; row < other._size; ++row) {
        writer.append_cell(other, row);
    }
    return writer.build();
}

// Returns the index of text in ends, storing it first if needed. The table is open addressed: each
// slot has the hash in its high 32 bits and the index plus one in its low 32, with 0 for an empty
// slot. Since slots refer to positions in buffer and ends, every call must pass the same pair,
// with no one else adding to it.
quint32 TextInterner::intern(QString& buffer, std::vector<qsizetype>& ends, QStringView text) {
    const auto append = [&] {
        buffer.append(text);
        ends.push_back(buffer.size());
        return static_cast<quint32>(ends.size() - 1);
    };
    if (_given_up) {
        return append();
    }
    // Decided once, at the call that completes the sample. If more than three quarters of it were
    // new texts, looking up repeats hardly pays, and from then on texts are appended unseen. For a
    // sample of 1000 calls, 751 distinct texts would tip it and 750 would not. Indexes already
    // handed out stay valid.
    if (++_calls == _sample_size && 4 * _used > 3 * _sample_size) {
        _given_up = true;
        _slots = std::vector<quint64>();
        return append();
    }
    // Keeps at least half of the slots empty, which is what ends the probe loop below. It also
    // creates the first table, as 2 > 0 when there are no slots. With 64 slots, 32 texts fit, and
    // the next call grows the table to 128.
    if (2 * (_used + 1) > _slots.size()) {
        grow();
    }
    // Mixed, so that the low bits that pick the slot depend on every bit of the hash.
    const auto hash = static_cast<quint32>((quint64(qHash(text, 0)) * 0x9E3779B97F4A7C15ULL) >> 32);
    // The slot count is a power of two, so the mask takes the place of a remainder.
    const size_t mask = _slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const quint64 entry = _slots[slot];
        // An empty slot proves the text is new, because entries are never removed and an equal
        // text would have been met earlier in the probe.
        if (entry == 0) {
            const quint32 index = append();
            // The index is stored plus one so that text 0 with hash 0 doesn't look like an empty
            // slot.
            _slots[slot] = (quint64(hash) << 32) | (quint64(index) + 1);
            ++_used;
            return index;
        }
        // The stored hash rules out most other texts cheaply; the comparison of the characters
        // decides, as different texts can share a hash.
        if (quint32(entry >> 32) == hash) {
            const auto index = static_cast<quint32>((entry & 0xffffffffU) - 1);
            const qsizetype start = index == 0 ? 0 : ends[index - 1];
            if (QStringView(buffer).sliced(start, ends[index] - start) == text) {
                return index;
            }
        }
    }
}

// Goes from 0 to 64 slots and then doubles, which keeps the count a power of two. The hash kept in
// each entry gives its new slot, so no text is read again.
void TextInterner::grow() {
    std::vector<quint64> old = std::move(_slots);
    _slots.assign(std::max<size_t>(64, old.size() * 2), 0);
    const size_t mask = _slots.size() - 1;
    for (const quint64 entry : old) {
        if (entry != 0) {
            size_t slot = quint32(entry >> 32) & mask;
            // Entries are known to differ from one another, so the first free slot will do without
            // comparing.
            while (_slots[slot] != 0) {
                slot = (slot + 1) & mask;
            }
            _slots[slot] = entry;
        }
    }
}

// Both sizes are hints for reserving and do not limit what can be appended.
TextColumnBuilder::TextColumnBuilder(qsizetype expected_rows, qsizetype expected_chars) {
    _column._type = ColumnType::text;
    _column._present.reserve(static_cast<size_t>(expected_rows));
    _column._text_of_row.reserve(static_cast<size_t>(expected_rows));
    // Repeated texts are stored once, so the total length is an upper bound; reserving it
    // still beats growing a large buffer step by step, and room never written costs no memory.
    _column._text_buffer.reserve(expected_chars);
}

// Whatever is passed becomes a present value, an empty view included; a missing row has to go
// through append_missing.
void TextColumnBuilder::append(QStringView text) {
    _column._text_of_row.push_back(
        _interner.intern(_column._text_buffer, _column._text_ends, text));
    _column._present.push_back(true);
    ++_column._size;
}

void TextColumnBuilder::append_missing() {
    _column._text_of_row.push_back(0);
    _column._present.push_back(false);
    ++_column._size;
}

MetadataColumn TextColumnBuilder::build() {
    MetadataColumn column = std::move(_column);
    // The column and the interner are reset together: the old slots hold indexes into the buffer
    // that has just been handed out and would match texts the new one doesn't have.
    _column = MetadataColumn();
    _interner = TextInterner();
    return column;
}

MetadataTable::MetadataTable(const QStringList& column_names) {
    for (const QString& name : column_names) {
        add_column(name, MetadataColumn::missing(0));
    }
}

// Gives the leftmost column of that name, or -1. All entries with the hash are looked at because
// their order isn't relied on: for a name at columns 2 and 5 the result is 2 whichever comes
// first.
qsizetype MetadataTable::column_index(QStringView name) const {
    qsizetype found = -1;
    const auto [first, last] = _index.equal_range(name_hash(name));
    for (auto it = first; it != last; ++it) {
        if ((found < 0 || it->second < found) && _names[it->second] == name) {
            found = it->second;
        }
    }
    return found;
}

CellValue MetadataTable::value(qsizetype row, qsizetype column) const {
    return _columns[static_cast<size_t>(column)]->value(row);
}

// An unknown name reads as a missing value, so callers who must tell the two apart need
// column_index.
CellValue MetadataTable::value(qsizetype row, QStringView column_name) const {
    const qsizetype column = column_index(column_name);
    if (column < 0) {
        return std::monostate{};
    }
    return value(row, column);
}

// The first column sets the row count and later ones must match it. Names are not checked for
// repeats; a repeated one can be reached by number, while lookup by name finds the leftmost.
void MetadataTable::add_column(const QString& name, MetadataColumn column) {
    if (_columns.empty()) {
        _rows = column.size();
    } else if (column.size() != _rows) {
        throw std::invalid_argument("MetadataTable::add_column: column length differs from table");
    }
    _names.append(name);
    _columns.push_back(std::make_shared<const MetadataColumn>(std::move(column)));
    // Comes after the name is appended, since _index_column reads it from _names.
    _index_column(column_count() - 1);
}

void MetadataTable::replace_column(qsizetype column, MetadataColumn values) {
    if (column < 0 || column >= column_count()) {
        throw std::out_of_range("MetadataTable::replace_column: no such column");
    }
    if (values.size() != _rows) {
        throw std::invalid_argument(
            "MetadataTable::replace_column: column length differs from table");
    }
    // The pointer is swapped and the old column left untouched, so whoever else shares it keeps
    // the old values. The name stays, so the index needs no update.
    _columns[static_cast<size_t>(column)] =
        std::make_shared<const MetadataColumn>(std::move(values));
}

// Adds one row from named cells. Columns without a cell get a missing value, and if a name occurs
// twice in cells the first one counts.
void MetadataTable::append_row(const std::vector<std::pair<QString, CellValue>>& cells) {
    std::vector<const CellValue*> row_values(_columns.size(), nullptr);
    for (const auto& [name, value] : cells) {
        qsizetype column = column_index(name);
        if (column < 0) {
            // A new name gets a column that is missing for all earlier rows. _rows still has its
            // old value here, so the lengths agree; this row's own value follows in the loop
            // below.
            add_column(name, MetadataColumn::missing(_rows));
            row_values.push_back(nullptr);
            column = column_count() - 1;
        }
        // The reference is taken after the push_back above, which may move the vector's storage.
        auto& slot = row_values[static_cast<size_t>(column)];
        if (slot == nullptr) {
            slot = &value;
        }
    }
    for (size_t column = 0; column < _columns.size(); ++column) {
        const CellValue cell = row_values[column] ? *row_values[column] : CellValue{};
        // The cell becomes a one-row column and appended settles the type: 2.5 after whole numbers
        // 1 and 2 turns the column into fractions 1.0, 2.0, 2.5.
        _columns[column] = std::make_shared<const MetadataColumn>(
            _columns[column]->appended(MetadataColumn::from_values({cell})));
    }
    ++_rows;
}

// Stacks the rows of other under these, matching columns by name and not by position. This table's
// columns come first in their order, then those that only other has.
MetadataTable MetadataTable::concatenated(const MetadataTable& other) const {
    MetadataTable result;
    for (qsizetype column = 0; column < column_count(); ++column) {
        const MetadataColumn& mine = this->column(column);
        const qsizetype match = other.column_index(_names[column]);
        // The missing filler takes this column's type, so an absent match can't widen it to text.
        result.add_column(_names[column],
                          mine.appended(match >= 0
                                            ? other.column(match)
                                            : MetadataColumn::missing(other._rows, mine.type())));
    }
    for (qsizetype column = 0; column < other.column_count(); ++column) {
        if (has_column(other._names[column])) {
            continue;
        }
        const MetadataColumn& theirs = other.column(column);
        // The rows of this table come first, so the missing filler has to precede the values of
        // other.
        result.add_column(other._names[column],
                          MetadataColumn::missing(_rows, theirs.type()).appended(theirs));
    }
    // Set outright because add_column never runs when neither table has columns, and the row count
    // would otherwise be lost.
    result._rows = _rows + other._rows;
    return result;
}

MetadataTable MetadataTable::with_rows(const std::vector<qsizetype>& rows) const {
    MetadataTable result;
    for (qsizetype column = 0; column < column_count(); ++column) {
        result.add_column(_names[column], this->column(column).with_rows(rows));
    }
    // Keeps the count for a table without columns too; in that case the row numbers are not
    // checked, as no column sees them.
    result._rows = static_cast<qsizetype>(rows.size());
    return result;
}

// Stores the hash and the column number, not the name, so column_index must compare against
// _names.
void MetadataTable::_index_column(qsizetype column) {
    _index.emplace(name_hash(_names[column]), column);
}

}  // namespace kestrune
