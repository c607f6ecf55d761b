// Reads ExifTool's CSV output in one pass: each field goes into its column's text buffer
// while the column's type is inferred, and numeric and boolean columns are converted last.
#include "table/csv_reader.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune {

namespace {

// A field of a record: a slice of the input text, or of the parser's buffer of unescaped
// fields when `owned` is set. An empty slice is an empty field.
struct FieldSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    bool owned = false;
};

// A spreadsheet cell holds 15 significant digits; longer whole numbers (serial numbers, IDs)
// would be rounded, so they stay text.
constexpr qsizetype MAX_WHOLE_DIGITS = 15;

// The column types a column can still have after the values seen so far.
enum Candidate : unsigned { WHOLE = 1, NUMBER = 2, BOOLEAN = 4 };

enum class NumberKind { none, whole, decimal };

bool is_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool ends_field(char16_t c) {
    return c == u',' || c == u'\n' || c == u'\r';
}

bool is_boolean_text(QStringView value) {
    switch (value.size()) {
    case 4:
        return value == u"True" || value == u"TRUE" || value == u"true";
    case 5:
        return value == u"False" || value == u"FALSE" || value == u"false";
    default:
        return false;
    }
}

bool boolean_value(QStringView value) {
    return value.front() == u'T' || value.front() == u't';
}

// Sign, digits with an optional point and fraction, optional exponent; nothing around it.
// An integer part with a leading zero ("0230", "07") marks a code such as ExifVersion or
// SubSecTime, not a quantity: reading it as a number would lose the zeros for good.
NumberKind number_kind(QStringView value) {
    const char16_t* p = value.utf16();
    const char16_t* const end = p + value.size();
    if (p != end && (*p == u'+' || *p == u'-')) {
        ++p;
    }
    const char16_t* const integer_start = p;
    while (p != end && is_digit(*p)) {
        ++p;
    }
    const qsizetype integer_digits = p - integer_start;
    if (integer_digits > 1 && *integer_start == u'0') {
        return NumberKind::none;
    }
    bool decimal = false;
    qsizetype fraction_digits = 0;
    if (p != end && *p == u'.') {
        decimal = true;
        const char16_t* const fraction_start = ++p;
        while (p != end && is_digit(*p)) {
            ++p;
        }
        fraction_digits = p - fraction_start;
    }
    if (integer_digits + fraction_digits == 0) {
        return NumberKind::none;
    }
    if (p != end && (*p == u'e' || *p == u'E')) {
        decimal = true;
        ++p;
        if (p != end && (*p == u'+' || *p == u'-')) {
            ++p;
        }
        const char16_t* const exponent_start = p;
        while (p != end && is_digit(*p)) {
            ++p;
        }
        if (p == exponent_start) {
            return NumberKind::none;
        }
    }
    if (p != end) {
        return NumberKind::none;
    }
    if (decimal) {
        return NumberKind::decimal;
    }
    return integer_digits > MAX_WHOLE_DIGITS ? NumberKind::none : NumberKind::whole;
}

// Only for values number_kind() called whole: at most 15 digits, so no overflow.
qint64 whole_value(QStringView value) {
    const bool negative = value.front() == u'-';
    qint64 result = 0;
    for (const QChar c : value) {
        if (is_digit(c.unicode())) {
            result = result * 10 + (c.unicode() - u'0');
        }
    }
    return negative ? -result : result;
}

// Only for values number_kind() accepted; always the C locale, whatever the user's is.
std::optional<double> fraction_value(QStringView value) {
    if (value.front() == u'+') {
        value = value.sliced(1);
    }
    std::string ascii(static_cast<size_t>(value.size()), '\0');
    for (qsizetype i = 0; i < value.size(); ++i) {
        ascii[static_cast<size_t>(i)] = static_cast<char>(value[i].unicode());
    }
    double result = 0.0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), result);
    if (error != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(result)) {
        return std::nullopt;
    }
    return result;
}

// The candidates that are left once `value` is seen.
unsigned narrowed(unsigned candidates, QStringView value) {
    if (candidates & (WHOLE | NUMBER)) {
        switch (number_kind(value)) {
        case NumberKind::none:
            candidates &= ~(WHOLE | NUMBER);
            break;
        case NumberKind::decimal:
            candidates &= ~WHOLE;
            break;
        case NumberKind::whole:
            break;
        }
    }
    if ((candidates & BOOLEAN) && !is_boolean_text(value)) {
        candidates &= ~BOOLEAN;
    }
    return candidates;
}

// Absent when a value does not fit a finite double (such as 1e999): the column is text.
std::optional<MetadataColumn> fractions(const MetadataColumn& text) {
    std::vector<std::optional<double>> values;
    values.reserve(static_cast<size_t>(text.size()));
    for (qsizetype row = 0; row < text.size(); ++row) {
        if (text.is_missing(row)) {
            values.emplace_back();
            continue;
        }
        const QStringView value = text.text_view(row);
        const auto number = number_kind(value) == NumberKind::whole
                                ? std::optional(static_cast<double>(whole_value(value)))
                                : fraction_value(value);
        if (!number) {
            return std::nullopt;
        }
        values.push_back(number);
    }
    return MetadataColumn::fractions(values);
}

// The text column converted to the type its values allow; the text column itself when no
// value is present or no conversion fits.
MetadataColumn typed_column(MetadataColumn text, unsigned candidates, qsizetype present,
                            qsizetype missing) {
    if (present == 0) {
        return text;
    }
    if ((candidates & WHOLE) && missing == 0) {
        std::vector<std::optional<qint64>> values;
        values.reserve(static_cast<size_t>(text.size()));
        for (qsizetype row = 0; row < text.size(); ++row) {
            values.emplace_back(whole_value(text.text_view(row)));
        }
        return MetadataColumn::whole_numbers(values);
    }
    if (candidates & (WHOLE | NUMBER)) {
        if (auto column = fractions(text)) {
            return std::move(*column);
        }
    } else if (candidates & BOOLEAN) {
        std::vector<std::optional<bool>> values;
        values.reserve(static_cast<size_t>(text.size()));
        for (qsizetype row = 0; row < text.size(); ++row) {
            values.push_back(text.is_missing(row)
                                 ? std::nullopt
                                 : std::optional(boolean_value(text.text_view(row))));
        }
        return MetadataColumn::booleans(values);
    }
    return text;
}

class CsvParser {
public:
    explicit CsvParser(QStringView text) : _data(text.utf16()), _size(text.size()) {}

    // Reads the next record that is not blank, keeping at most `max_fields` of its fields
    // (all when negative); returns how many fields it has, or -1 at the end of the text.
    // The fields stay valid until release_fields().
    qsizetype read_record(std::vector<FieldSpan>& fields, qsizetype max_fields) {
        fields.clear();
        if (!skip_blank_lines()) {
            return -1;
        }
        qsizetype count = 0;
        for (;;) {
            const FieldSpan field = read_field();
            if (max_fields < 0 || count < max_fields) {
                fields.push_back(field);
            }
            ++count;
            if (_pos >= _size) {
                return count;
            }
            const char16_t c = _data[_pos++];
            if (c == u',') {
                continue;
            }
            if (c == u'\r' && _pos < _size && _data[_pos] == u'\n') {
                ++_pos;
            }
            return count;
        }
    }

    void release_fields() { _owned.truncate(0); }

    qsizetype position() const { return _pos; }
    qsizetype size() const { return _size; }
    void rewind(qsizetype position) { _pos = position; }

    QStringView view(FieldSpan field) const {
        if (field.owned) {
            return QStringView(_owned).sliced(field.start, field.length);
        }
        return QStringView(_data + field.start, field.length);
    }

private:
    // Skips empty lines and lines of blanks only; false when nothing but those is left.
    bool skip_blank_lines() {
        while (_pos < _size) {
            qsizetype p = _pos;
            while (p < _size && (_data[p] == u' ' || _data[p] == u'\t')) {
                ++p;
            }
            if (p == _size) {
                _pos = p;
                return false;
            }
            if (_data[p] == u'\n') {
                _pos = p + 1;
            } else if (_data[p] == u'\r') {
                _pos = p + 1;
                if (_pos < _size && _data[_pos] == u'\n') {
                    ++_pos;
                }
            } else {
                return true;
            }
        }
        return false;
    }

    FieldSpan read_field() {
        if (_pos < _size && _data[_pos] == u'"') {
            return read_quoted_field();
        }
        const qsizetype start = _pos;
        while (_pos < _size && !ends_field(_data[_pos])) {
            ++_pos;
        }
        return FieldSpan{start, _pos - start, false};
    }

    // Line breaks inside quotes stay in the value as they are. Only a field with doubled
    // quotes (or text after its closing quote) needs a copy; every other one stays a slice.
    FieldSpan read_quoted_field() {
        const qsizetype start = ++_pos;
        qsizetype owned_start = -1;
        qsizetype segment = start;
        for (;;) {
            const qsizetype found = QStringView(_data + _pos, _size - _pos).indexOf(u'"');
            if (found < 0) {
                throw std::runtime_error("CSV text ends inside a quoted field");
            }
            const qsizetype quote = _pos + found;
            if (quote + 1 < _size && _data[quote + 1] == u'"') {
                if (owned_start < 0) {
                    owned_start = _owned.size();
                }
                _owned.append(QStringView(_data + segment, quote + 1 - segment));
                _pos = segment = quote + 2;
                continue;
            }
            _pos = quote + 1;
            if (owned_start >= 0) {
                _owned.append(QStringView(_data + segment, quote - segment));
            }
            // Like other readers, keep text between the closing quote and the delimiter.
            if (_pos < _size && !ends_field(_data[_pos])) {
                if (owned_start < 0) {
                    owned_start = _owned.size();
                    _owned.append(QStringView(_data + start, quote - start));
                }
                const qsizetype tail = _pos;
                while (_pos < _size && !ends_field(_data[_pos])) {
                    ++_pos;
                }
                _owned.append(QStringView(_data + tail, _pos - tail));
            }
            if (owned_start < 0) {
                return FieldSpan{start, quote - start, false};
            }
            return FieldSpan{owned_start, _owned.size() - owned_start, true};
        }
    }

    const char16_t* _data;
    qsizetype _size;
    qsizetype _pos = 0;
    QString _owned;  // the unescaped fields of the records read since release_fields()
};

// One column while reading. Each value is copied into the column's text buffer while its
// record is still in the cache, and the types it still allows are narrowed on the way; a
// column that ends up numeric or boolean is converted from that compact buffer at the end.
class ColumnState {
public:
    ColumnState(qsizetype expected_rows, qsizetype expected_chars)
        : _text(expected_rows, expected_chars) {}

    void add(QStringView value) {
        // ExifTool marks a missing value by an empty field only: "NA" (Namibia), "N/A" and
        // "NULL" are what the file holds.
        if (value.isEmpty()) {
            _text.append_missing();
            ++_missing;
            return;
        }
        _text.append(value);
        ++_present;
        if (_candidates != 0) {
            _candidates = narrowed(_candidates, value);
        }
    }

    // The text buffer goes to the table, or is freed here once converted.
    MetadataColumn build() { return typed_column(_text.build(), _candidates, _present, _missing); }

    // A text column of the values seen so far, without any conversion.
    MetadataColumn build_text() { return _text.build(); }

private:
    TextColumnBuilder _text;
    qsizetype _present = 0;
    qsizetype _missing = 0;
    unsigned _candidates = WHOLE | NUMBER | BOOLEAN;
};

// Header names, with an unnamed column called after its position and every repeated name
// made unique with the next free ".N" suffix.
QStringList column_names(const std::vector<FieldSpan>& fields, const CsvParser& parser) {
    QStringList names;
    names.reserve(static_cast<qsizetype>(fields.size()));
    QSet<QString> used;
    QHash<QString, qsizetype> next_suffix;
    for (const FieldSpan field : fields) {
        QString name = parser.view(field).toString();
        if (name.isEmpty()) {
            name = QStringLiteral("Unnamed: %1").arg(names.size());
        }
        if (used.contains(name)) {
            qsizetype suffix = next_suffix.value(name, 1);
            QString candidate;
            do {
                candidate = name + u'.' + QString::number(suffix++);
            } while (used.contains(candidate));
            next_suffix.insert(name, suffix);
            name = candidate;
        }
        used.insert(name);
        names.append(name);
    }
    return names;
}

// Columns whose buffers are reserved for the sizes that the first records suggest: growing
// them one copy at a time would touch fresh memory several times over, and on a virtual
// machine those page faults are much of the reading time. Reserved space that stays unused
// costs no memory until written, and the estimates cannot run away: all columns together
// reserve at most MARGIN times the characters left, and no more rows than full records
// (at least one character per column: the commas and the line end) could fill.
std::vector<ColumnState> reserved_columns(CsvParser& parser, qsizetype column_count) {
    constexpr qsizetype SAMPLE_RECORDS = 64;
    constexpr double MARGIN = 1.15;
    const qsizetype start = parser.position();
    std::vector<qsizetype> chars(static_cast<size_t>(column_count), 0);
    std::vector<FieldSpan> fields;
    qsizetype records = 0;
    for (qsizetype count;
         records < SAMPLE_RECORDS && (count = parser.read_record(fields, column_count)) >= 0;) {
        if (count <= column_count) {
            ++records;
            for (size_t column = 0; column < fields.size(); ++column) {
                chars[column] += fields[column].length;
            }
        }
    }
    const qsizetype sampled = parser.position() - start;
    parser.rewind(start);
    parser.release_fields();

    const auto left = static_cast<double>(parser.size() - start);
    const double scale = sampled > 0 ? MARGIN * left / static_cast<double>(sampled) : 0.0;
    const double rows = std::min(scale * static_cast<double>(records),
                                 MARGIN * left / static_cast<double>(column_count));
    std::vector<ColumnState> columns;
    columns.reserve(static_cast<size_t>(column_count));
    for (const qsizetype column_chars : chars) {
        columns.emplace_back(static_cast<qsizetype>(rows),
                             static_cast<qsizetype>(scale * static_cast<double>(column_chars)));
    }
    return columns;
}

enum class Conversion { typed, text_only };

MetadataTable read_table(QStringView text, Conversion conversion) {
    // A byte order mark would otherwise become part of the first column's name.
    if (text.startsWith(QChar(0xFEFF))) {
        text = text.sliced(1);
    }
    CsvParser parser(text);
    std::vector<FieldSpan> fields;
    if (parser.read_record(fields, -1) < 0) {
        return MetadataTable();
    }
    const QStringList names = column_names(fields, parser);
    parser.release_fields();
    const auto column_count = static_cast<size_t>(names.size());
    std::vector<ColumnState> columns =
        reserved_columns(parser, static_cast<qsizetype>(column_count));

    // Records are read a block at a time and then handed over column by column: the block is
    // still in the cache, and each column's buffer is written in one run instead of a few
    // bytes per record spread over hundreds of buffers.
    constexpr size_t BLOCK_RECORDS = 64;
    std::vector<FieldSpan> block(BLOCK_RECORDS * column_count);
    size_t block_records = 0;
    const auto flush = [&] {
        for (size_t column = 0; column < column_count; ++column) {
            for (size_t record = 0; record < block_records; ++record) {
                columns[column].add(parser.view(block[record * column_count + column]));
            }
        }
        parser.release_fields();
        block_records = 0;
    };
    for (qsizetype count; (count = parser.read_record(fields, names.size())) >= 0;) {
        if (count > names.size()) {
            continue;
        }
        const auto row = block.begin() + static_cast<std::ptrdiff_t>(block_records * column_count);
        std::fill(std::copy(fields.begin(), fields.end(), row), row + column_count, FieldSpan{});
        if (++block_records == BLOCK_RECORDS) {
            flush();
        }
    }
    flush();

    MetadataTable table;
    for (size_t column = 0; column < column_count; ++column) {
        table.add_column(names[static_cast<qsizetype>(column)], conversion == Conversion::typed
                                                                    ? columns[column].build()
                                                                    : columns[column].build_text());
    }
    return table;
}

}  // namespace

MetadataTable read_csv_table(QStringView text) {
    return read_table(text, Conversion::typed);
}

MetadataTable read_csv_text_table(QStringView text) {
    return read_table(text, Conversion::text_only);
}

MetadataColumn with_inferred_type(MetadataColumn text) {
    if (text.type() != ColumnType::text) {
        return text;
    }
    unsigned candidates = WHOLE | NUMBER | BOOLEAN;
    qsizetype present = 0;
    for (qsizetype row = 0; row < text.size(); ++row) {
        if (text.is_missing(row)) {
            continue;
        }
        ++present;
        // Once no conversion is left the column stays text; only the count still matters.
        if (candidates != 0) {
            candidates = narrowed(candidates, text.text_view(row));
        }
    }
    const qsizetype missing = text.size() - present;
    return typed_column(std::move(text), candidates, present, missing);
}

}  // namespace kestrune
