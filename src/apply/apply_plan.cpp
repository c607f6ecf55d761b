// The apply plan: which workbook edits differ from the files' current metadata, and in what
// form each value is written.
#include "apply/apply_plan.h"

#include "extraction/date_time_text.h"
#include "extraction/exiftool_command.h"
#include "preferences/extraction_preferences.h"
#include "workbook/excel_workbook.h"
#include "xlsx/new_workbook.h"
#include "xlsx/xlsx_types.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace kestrune {

namespace {

// A cell read in place: table texts are looked at through a view, so that comparing tens of
// thousands of rows does not copy every text it reads.
struct CellView {
    enum class Kind { missing, whole, fraction, boolean, text };
    Kind kind = Kind::missing;
    qint64 whole = 0;
    double fraction = 0;
    bool boolean = false;
    QStringView text;
};

CellView view_of(const CellValue& value) {
    CellView view;
    if (const auto* whole = std::get_if<qint64>(&value)) {
        view.kind = CellView::Kind::whole;
        view.whole = *whole;
    } else if (const auto* fraction = std::get_if<double>(&value)) {
        view.kind = CellView::Kind::fraction;
        view.fraction = *fraction;
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        view.kind = CellView::Kind::boolean;
        view.boolean = *flag;
    } else if (const auto* text = std::get_if<QString>(&value)) {
        view.kind = CellView::Kind::text;
        view.text = *text;
    }
    return view;
}

CellView view_at(const MetadataTable& table, qsizetype column, qsizetype row) {
    CellView view;
    if (column < 0) {
        return view;
    }
    const MetadataColumn& values = table.column(column);
    if (values.is_missing(row)) {
        return view;
    }
    switch (values.type()) {
    case ColumnType::whole_number:
        view.kind = CellView::Kind::whole;
        view.whole = values.whole_number(row);
        break;
    case ColumnType::fraction:
        view.kind = CellView::Kind::fraction;
        view.fraction = values.fraction(row);
        break;
    case ColumnType::boolean:
        view.kind = CellView::Kind::boolean;
        view.boolean = values.boolean(row);
        break;
    case ColumnType::text:
        view.kind = CellView::Kind::text;
        view.text = values.text_view(row);
        break;
    }
    return view;
}

template <size_t N> bool in_set(QStringView key, const std::array<const char*, N>& set) {
    return std::any_of(set.begin(), set.end(),
                       [key](const char* member) { return key == QLatin1String(member); });
}

// `text` equals the lower-case ASCII `word` when upper-case ASCII letters count as lower case.
// Only ASCII letters fold: no other letter lower-cases into one of these words.
bool equals_ascii_ignoring_case(QStringView text, const char* word) {
    qsizetype i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= text.size()) {
            return false;
        }
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (c != static_cast<unsigned char>(word[i])) {
            return false;
        }
    }
    return i == text.size();
}

// For the short word sets (BOOL_TRUE, BOOL_FALSE), whose longest member is "false".
template <size_t N>
bool in_set_ignoring_case(QStringView text, const std::array<const char*, N>& set) {
    return text.size() <= 5 && std::any_of(set.begin(), set.end(), [text](const char* member) {
               return equals_ascii_ignoring_case(text, member);
           });
}

QString tag_key(const QString& name) {
    QString key = name;
    key.remove(u' ');
    return key.toLower();
}

bool is_list_column(const QString& header) {
    return in_set(tag_key(split_header(header).name), LIST_VALUE_TAG_NAMES);
}

// The shortest text that reads back as the same number: fixed notation with at least one
// decimal ("12.0", "0.0001") for exponents from -4 to 15, otherwise "1e+16", "2.5e-05". A
// fraction always shows its point, so "12.0" can be told from a text "12" before the point
// zero is dropped.
void append_fraction_text(double value, QString& out) {
    if (std::isnan(value)) {
        out += QLatin1String("nan");
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? QLatin1String("-inf") : QLatin1String("inf");
        return;
    }
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const char* p = buffer;
    const char* const end = result.ptr;
    if (*p == '-') {
        out += u'-';
        ++p;
    }
    char digits[32];
    int digit_count = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') {
            digits[digit_count++] = *p;
        }
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    const auto latin1 = [](const char* text, int size) {
        return QLatin1String(text, static_cast<qsizetype>(size));
    };
    if (exponent < -4 || exponent >= 16) {
        out += QLatin1Char(digits[0]);
        if (digit_count > 1) {
            out += u'.';
            out += latin1(digits + 1, digit_count - 1);
        }
        char exponent_text[8];
        const int magnitude = std::abs(exponent);
        const auto written =
            std::to_chars(exponent_text, exponent_text + sizeof exponent_text, magnitude);
        out += u'e';
        out += exponent < 0 ? u'-' : u'+';
        if (magnitude < 10) {
            out += u'0';
        }
        out += latin1(exponent_text, int(written.ptr - exponent_text));
        return;
    }
    if (exponent < 0) {
        out += QLatin1String("0.");
        for (int i = -1; i > exponent; --i) {
            out += u'0';
        }
        out += latin1(digits, digit_count);
        return;
    }
    const int whole_digits = exponent + 1;
    if (digit_count <= whole_digits) {
        out += latin1(digits, digit_count);
        for (int i = digit_count; i < whole_digits; ++i) {
            out += u'0';
        }
        out += QLatin1String(".0");
        return;
    }
    out += latin1(digits, whole_digits);
    out += u'.';
    out += latin1(digits + whole_digits, digit_count - whole_digits);
}

bool is_missing_text(QStringView text) {
    return text.isEmpty() || equals_ascii_ignoring_case(text, "<na>") ||
           equals_ascii_ignoring_case(text, "nan") || equals_ascii_ignoring_case(text, "none");
}

// "12.0" → "12": a workbook program may have turned a whole number into a fraction.
QStringView without_point_zero(QStringView text) {
    if (!text.endsWith(QLatin1String(".0"))) {
        return text;
    }
    const qsizetype point = text.indexOf(u'.');
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i != point && !text[i].isDigit()) {
            return text;
        }
    }
    return text.chopped(2);
}

bool is_list_separator(QChar c) {
    return c == u',' || c == u';' || c == u'|';
}

// "YYYY-MM-DD…" or "YYYY:MM:DD…" with a rest that holds no line break.
bool has_date_prefix(QStringView text) {
    if (text.size() < 10) {
        return false;
    }
    for (const qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!text[i].isDigit()) {
            return false;
        }
    }
    for (const qsizetype i : {4, 7}) {
        if (text[i] != u'-' && text[i] != u':') {
            return false;
        }
    }
    return !text.sliced(10).contains(u'\n');
}

const QStringView TRUE_TEXT = u"true";
const QStringView FALSE_TEXT = u"false";

// The normalised and canonical forms of cells, made in buffers that are kept from cell to
// cell, so that comparing tens of thousands of rows allocates almost nothing. A view handed
// out points into the cell's own text or into these buffers, and holds until the next call.
class CellForms {
public:
    // The cell as text; false when it counts as empty.
    bool normalized(const CellView& cell, QStringView& out) {
        QStringView text;
        switch (cell.kind) {
        case CellView::Kind::missing:
            return false;
        case CellView::Kind::boolean:
            out = cell.boolean ? QStringView(u"1") : QStringView(u"0");
            return true;
        case CellView::Kind::whole: {
            char digits[24];
            const auto written = std::to_chars(digits, digits + sizeof digits, cell.whole);
            _number.resize(0);
            _number += QLatin1String(digits, written.ptr - digits);
            out = _number;
            return true;
        }
        case CellView::Kind::fraction:
            if (std::isnan(cell.fraction)) {
                return false;
            }
            _number.resize(0);
            append_fraction_text(cell.fraction, _number);
            text = _number;
            break;
        case CellView::Kind::text:
            text = cell.text.trimmed();
            if (is_missing_text(text)) {
                return false;
            }
            break;
        }
        out = without_point_zero(text);
        return !out.isEmpty();
    }

    // The comparison form: booleans in any spelling as "true"/"false", a leading date with
    // "-" separators, and in list columns the items sorted.
    // `booleans`: "1", "yes" and "true" read alike; not between two texts, where the export
    // would have written "Yes" as "Yes".
    bool canonical(const CellView& cell, bool list_column, QStringView& out, bool booleans = true) {
        QStringView text;
        if (!normalized(cell, text)) {
            return false;
        }
        if (booleans && in_set_ignoring_case(text, BOOL_TRUE)) {
            out = TRUE_TEXT;
            return true;
        }
        if (booleans && in_set_ignoring_case(text, BOOL_FALSE)) {
            out = FALSE_TEXT;
            return true;
        }
        if (has_date_prefix(text) && (text[4] != u'-' || text[7] != u'-')) {
            _date.resize(0);
            _date += text;
            _date[4] = u'-';
            _date[7] = u'-';
            text = _date;
        }
        out = list_column ? sorted_list(text) : text;
        return true;
    }

    // The items of a list text (split at ",", ";" and "|", trimmed, empty ones dropped) sorted
    // without regard to case, equal ones in their order, and joined by ", "; the text itself
    // when it holds fewer than two items ("a," stays "a,").
    QStringView sorted_list(QStringView text) {
        if (std::none_of(text.begin(), text.end(), is_list_separator)) {
            return text;
        }
        _parts.clear();
        qsizetype start = 0;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i == text.size() || is_list_separator(text[i])) {
                const QStringView part = text.sliced(start, i - start).trimmed();
                if (!part.isEmpty()) {
                    _parts.push_back(part);
                }
                start = i + 1;
            }
        }
        if (_parts.size() < 2) {
            return text;
        }
        // Insertion sort: lists are short, and it keeps equal items in order without the
        // buffer that std::stable_sort would allocate for every cell.
        for (size_t i = 1; i < _parts.size(); ++i) {
            const QStringView part = _parts[i];
            size_t j = i;
            for (; j > 0 && part.compare(_parts[j - 1], Qt::CaseInsensitive) < 0; --j) {
                _parts[j] = _parts[j - 1];
            }
            _parts[j] = part;
        }
        _list.resize(0);
        for (const QStringView part : _parts) {
            if (!_list.isEmpty()) {
                _list += QLatin1String(", ");
            }
            _list += part;
        }
        return _list;
    }

private:
    QString _number;
    QString _date;
    QString _list;
    std::vector<QStringView> _parts;
};

// Two cells that hold the same value of the same kind have the same canonical form, which
// settles most cells of a workbook without making that form.
bool same_cell(const CellView& a, const CellView& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case CellView::Kind::missing:
        return true;
    case CellView::Kind::whole:
        return a.whole == b.whole;
    case CellView::Kind::fraction:
        return a.fraction == b.fraction;
    case CellView::Kind::boolean:
        return a.boolean == b.boolean;
    case CellView::Kind::text:
        return a.text == b.text;
    }
    return false;
}

// How a column's values are written: list tags as their items, dates in the form the tag
// stores.
struct WriteRule {
    bool list = false;
    DateKind date = DateKind::none;
};

WriteRule write_rule_for(const QString& header) {
    return WriteRule{is_list_column(header), date_kind_of(header)};
}

enum class WriteStatus { empty, value, not_a_date };

// The items of a list text in the user's order: split at ",", ";" and "|", trimmed, empty
// ones dropped, joined by ", " (so the text splits back into the same items).
QString list_items_text(QStringView text) {
    QString out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_list_separator(text[i])) {
            const QStringView part = text.sliced(start, i - start).trimmed();
            if (!part.isEmpty()) {
                if (!out.isEmpty()) {
                    out += QLatin1String(", ");
                }
                out += part;
            }
            start = i + 1;
        }
    }
    return out;
}

WriteStatus write_value_into(const CellView& cell, WriteRule rule,
                             const std::optional<QString>& date_pattern, QString& out) {
    CellForms forms;
    QStringView text;
    if (!forms.normalized(cell, text)) {
        return WriteStatus::empty;
    }
    if (rule.list) {
        out = list_items_text(text);
        return out.isEmpty() ? WriteStatus::empty : WriteStatus::value;
    }
    if (rule.date != DateKind::none) {
        std::optional<QString> date = exiftool_date_text(text, rule.date, date_pattern);
        if (!date) {
            return WriteStatus::not_a_date;
        }
        out = *date;
        return WriteStatus::value;
    }
    out = text.toString();
    return WriteStatus::value;
}

// Where the zone or fraction of a second begins at the end of a date text ("Z", "+02:00",
// "-0500", "+02", each optionally after ".123"); -1 when there is none.
qsizetype date_rest_start(QStringView text) {
    qsizetype end = text.size();
    const auto digits_at = [&](qsizetype from, qsizetype count) {
        if (from < 0 || from + count > text.size()) {
            return false;
        }
        for (qsizetype i = from; i < from + count; ++i) {
            if (text[i] < u'0' || text[i] > u'9') {
                return false;
            }
        }
        return true;
    };
    const auto sign_at = [&](qsizetype at) {
        return at >= 0 && (text[at] == u'+' || text[at] == u'-');
    };
    if (end > 0 && (text[end - 1] == u'Z' || text[end - 1] == u'z')) {
        end -= 1;
    } else if (sign_at(end - 6) && digits_at(end - 5, 2) && text[end - 3] == u':' &&
               digits_at(end - 2, 2)) {
        end -= 6;
    } else if (sign_at(end - 5) && digits_at(end - 4, 4)) {
        end -= 5;
    } else if (sign_at(end - 3) && digits_at(end - 2, 2)) {
        end -= 3;
    }
    qsizetype fraction = end;
    while (fraction > 0 && text[fraction - 1] >= u'0' && text[fraction - 1] <= u'9') {
        --fraction;
    }
    if (fraction < end && fraction > 0 && text[fraction - 1] == u'.') {
        end = fraction - 1;
    }
    return end < text.size() ? end : -1;
}

bool pattern_has_time(QStringView pattern) {
    return pattern.contains(QLatin1String("%H")) || pattern.contains(QLatin1String("%I"));
}

// The patterns a typed date is read with: the run's own first, then those ExifTool and the
// three date preferences use, each also without its seconds, and the dates alone.
QStringList make_date_patterns(const std::optional<QString>& date_pattern) {
    static const QStringList known = [] {
        QStringList list;
        for (const char* pattern : DATETIME_SOURCE_FORMATS) {
            list << QString::fromLatin1(pattern);
        }
        for (const DateFormatEntry& entry : DATE_FORMATS) {
            list << QString::fromLatin1(entry.pattern);
        }
        list << QStringLiteral("%Y-%m-%dT%H:%M:%S");
        return list;
    }();
    QStringList patterns;
    if (date_pattern && !date_pattern->isEmpty()) {
        patterns << *date_pattern;
    }
    patterns << known;
    const qsizetype with_seconds = patterns.size();
    for (qsizetype i = 0; i < with_seconds; ++i) {
        QString shorter = patterns[i];
        if (shorter.contains(QLatin1String(":%S"))) {
            patterns << shorter.remove(QLatin1String(":%S"));
        }
    }
    for (qsizetype i = 0; i < with_seconds; ++i) {
        const qsizetype space = patterns[i].indexOf(u' ');
        const qsizetype t = patterns[i].indexOf(u'T');
        const qsizetype cut = space >= 0 ? space : t;
        if (pattern_has_time(patterns[i]) && cut > 0) {
            patterns << patterns[i].left(cut);
        }
    }
    patterns.removeDuplicates();
    return patterns;
}

// The same, made once per thread for the last run pattern asked for: a plan asks for every
// date cell it writes.
const QStringList& date_patterns(const std::optional<QString>& date_pattern) {
    thread_local std::optional<QString> cached_for;
    thread_local QStringList cached = make_date_patterns(std::nullopt);
    if (cached_for != date_pattern) {
        cached = make_date_patterns(date_pattern);
        cached_for = date_pattern;
    }
    return cached;
}

const QStringList& time_patterns() {
    static const QStringList patterns{QStringLiteral("%H:%M:%S"), QStringLiteral("%H:%M"),
                                      QStringLiteral("%I:%M:%S %p"), QStringLiteral("%I:%M %p")};
    return patterns;
}

// A date or time read from a text: its fields, whether it named a time, and any zone or
// fraction of a second that followed.
struct ReadDate {
    DateTimeFields fields;
    bool has_time = false;
    QString rest;
};

std::optional<ReadDate> read_with(QStringView text, const QStringList& patterns) {
    for (const QString& pattern : patterns) {
        if (const std::optional<DateTimeFields> fields = parse_date_time(text, pattern)) {
            return ReadDate{*fields, pattern_has_time(pattern), QString()};
        }
    }
    const qsizetype rest = date_rest_start(text);
    if (rest <= 0) {
        return std::nullopt;
    }
    const QStringView head = text.first(rest);
    for (const QString& pattern : patterns) {
        if (!pattern_has_time(pattern)) {
            continue;  // "2024-05-06" is a date, not a date with the zone "-06"
        }
        if (const std::optional<DateTimeFields> fields = parse_date_time(head, pattern)) {
            return ReadDate{*fields, true, text.sliced(rest).toString()};
        }
    }
    return std::nullopt;
}

// The header's column in a live table: the same name, else the name after the first ":", so
// that a grouped workbook header still finds an ungrouped live column.
qsizetype live_column(const MetadataTable& live, const QString& header) {
    const qsizetype exact = live.column_index(header);
    if (exact >= 0) {
        return exact;
    }
    const qsizetype colon = header.indexOf(u':');
    return colon < 0 ? -1 : live.column_index(QStringView(header).sliced(colon + 1));
}

QString text_of(const CellView& cell) {
    switch (cell.kind) {
    case CellView::Kind::missing:
        return {};
    case CellView::Kind::text:
        return cell.text.trimmed().toString();
    default: {
        CellForms forms;
        QStringView text;
        return forms.normalized(cell, text) ? text.toString() : QString();
    }
    }
}

// A path exactly as ExifTool reported it: a name may begin or end with a blank.
QString raw_text_of(const CellView& cell) {
    return cell.kind == CellView::Kind::text ? cell.text.toString() : text_of(cell);
}

// Path keys of the source folders, computed once for many paths.
QStringList source_keys(const QStringList& source_dirs) {
    QStringList keys;
    for (const QString& dir : source_dirs) {
        QString key = normalize_source_file(dir);
        if (!key.isEmpty()) {
            keys << key;
        }
    }
    return keys;
}

bool key_is_under(const QString& key, const QStringList& dir_keys) {
    if (key.isEmpty()) {
        return false;
    }
    const QString native_separator = QString(QDir::separator()).toCaseFolded();
    for (const QString& dir_key : dir_keys) {
        if (key == dir_key) {
            return true;
        }
        if (!key.startsWith(dir_key)) {
            continue;
        }
        // A root folder's key already ends in its separator.
        if (dir_key.endsWith(u'/') || dir_key.endsWith(native_separator)) {
            return true;
        }
        const QStringView after = QStringView(key).sliced(dir_key.size());
        if (after.startsWith(u'/') || after.startsWith(native_separator)) {
            return true;
        }
    }
    return false;
}

// Live rows by the exact path ExifTool reported, and by path key. Two files whose paths share
// a key (a name in NFC and the same name in NFD are two files on Linux) leave that key
// ambiguous: a row naming neither exactly is not matched to either.
constexpr qsizetype AMBIGUOUS_ROW = -2;

struct LiveIndex {
    QHash<QString, qsizetype> by_path;
    QHash<QString, qsizetype> by_key;
};

LiveIndex current_by_source(const MetadataTable& current) {
    LiveIndex index;
    const qsizetype source_column = current.column_index(QString::fromLatin1(SOURCE_FILE_COLUMN));
    if (source_column < 0) {
        return index;
    }
    index.by_path.reserve(current.row_count());
    index.by_key.reserve(current.row_count());
    for (qsizetype row = 0; row < current.row_count(); ++row) {
        const QString path = raw_text_of(view_at(current, source_column, row));
        if (!path.isEmpty() && !index.by_path.contains(path)) {
            index.by_path.insert(path, row);
        }
        // Keyed as the workbook's cell holds the path: without characters a cell cannot hold.
        const QString key = normalize_source_file(xlsx::xml_safe_text(path));
        if (key.isEmpty()) {
            continue;
        }
        const auto found = index.by_key.find(key);
        if (found == index.by_key.end()) {
            index.by_key.insert(key, row);
        } else if (*found != row && raw_text_of(view_at(current, source_column, *found)) != path) {
            *found = AMBIGUOUS_ROW;
        }
    }
    return index;
}

// A plain decimal number in the C locale ("-3", "12.50", "1e-3"); nothing for anything else,
// so that "0x1A", "inf" and "12,5" are not numbers.
std::optional<double> decimal_value(QStringView text) {
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 64) {
        return std::nullopt;
    }
    bool digit = false;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            digit = true;
        } else if (c != u'+' && c != u'-' && c != u'.' && c != u'e' && c != u'E') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!digit || !ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Two cells that hold numbers (not texts) of the same value: -3 and -3.0 alike. Whole numbers
// compare exactly, beyond what a double holds.
bool same_number(const CellView& a, const CellView& b) {
    const auto is_number = [](const CellView& cell) {
        return cell.kind == CellView::Kind::whole || cell.kind == CellView::Kind::fraction;
    };
    if (!is_number(a) || !is_number(b)) {
        return false;
    }
    if (a.kind == CellView::Kind::whole && b.kind == CellView::Kind::whole) {
        return a.whole == b.whole;
    }
    const double x = a.kind == CellView::Kind::whole ? double(a.whole) : a.fraction;
    const double y = b.kind == CellView::Kind::whole ? double(b.whole) : b.fraction;
    return x == y;
}

std::optional<double> number_of(const CellView& cell) {
    switch (cell.kind) {
    case CellView::Kind::whole:
        return double(cell.whole);
    case CellView::Kind::fraction:
        return std::isfinite(cell.fraction) ? std::optional(cell.fraction) : std::nullopt;
    case CellView::Kind::text:
        return decimal_value(cell.text);
    default:
        return std::nullopt;
    }
}

// What a numeric tag takes: numbers or fractions ("1/125"), several of them apart by blanks.
bool is_number_list(QStringView text) {
    const QList<QStringView> parts = text.trimmed().split(u' ', Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return false;
    }
    return std::all_of(parts.begin(), parts.end(), [](QStringView part) {
        const qsizetype slash = part.indexOf(u'/');
        if (slash < 0) {
            return decimal_value(part).has_value();
        }
        return decimal_value(part.first(slash)).has_value() &&
               decimal_value(part.sliced(slash + 1)).has_value();
    });
}

// Whether a GPS reference names the negative half: south, west, below sea level.
bool is_negative_reference(QStringView reference) {
    reference = reference.trimmed();
    return reference.startsWith(u'S', Qt::CaseInsensitive) ||
           reference.startsWith(u'W', Qt::CaseInsensitive) || reference == u"1" ||
           reference.startsWith(QLatin1String("below"), Qt::CaseInsensitive);
}

// The file's value as the export puts it into a cell: texts lose what XML cannot carry.
// `altered` tells that the cell cannot hold the value as the file has it.
CellView exported_cell(const CellView& live, QString& buffer, bool& altered) {
    altered = false;
    if (live.kind != CellView::Kind::text) {
        return live;
    }
    if (live.text.size() > xlsx::MAX_CELL_TEXT) {
        altered = true;
    }
    const bool clean = std::none_of(live.text.begin(), live.text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF ||
               QChar::isSurrogate(u);
    });
    if (clean) {
        return live;
    }
    // Paired surrogates survive the export; only then is a surrogate not a change.
    buffer = xlsx::xml_safe_text(live.text);
    if (buffer == live.text) {
        return live;
    }
    altered = true;
    CellView cleaned = live;
    cleaned.text = buffer;
    return cleaned;
}

// Tags whose column says what the file system or ExifTool itself holds.
ColumnRefusal refusal_of_ignored_tag(const QString& key) {
    if (key == u"error") {
        return ColumnRefusal::derived;
    }
    if (key.startsWith(u"file") || key == u"directory" || key == u"mimetype" ||
        key == u"sourcefile") {
        return ColumnRefusal::file_system;
    }
    return ColumnRefusal::structure;
}

ColumnRefusal refusal_of_ignored_group(const QString& group_key) {
    if (group_key == u"file") {
        return ColumnRefusal::file_system;
    }
    if (group_key == u"composite") {
        return ColumnRefusal::derived;
    }
    if (group_key == u"makernotes") {
        return ColumnRefusal::maker_notes;
    }
    return ColumnRefusal::structure;
}

GpsRule gps_rule_of(const QString& group_key, const QString& key) {
    if (group_key != u"gps") {
        return GpsRule::none;
    }
    if (key == u"gpslatitude") {
        return GpsRule::latitude;
    }
    if (key == u"gpslongitude") {
        return GpsRule::longitude;
    }
    if (key == u"gpsaltitude") {
        return GpsRule::altitude;
    }
    if (key == u"gpslatituderef" || key == u"gpslongituderef" || key == u"gpsaltituderef") {
        return GpsRule::reference;
    }
    return GpsRule::none;
}

// The columns that show one coordinate, in the workbook and in the live table.
struct CoordinateColumns {
    qsizetype excel_value = -1;  // GPS:GPSLatitude, unsigned as exported
    qsizetype excel_reference = -1;
    qsizetype excel_composite = -1;  // Composite:GPSLatitude, signed
    qsizetype live_value = -1;
    qsizetype live_reference = -1;
    qsizetype live_composite = -1;
};

// The coordinate named by a GPS or Composite header ("GPSLatitude" for "GPS:GPSLatitudeRef"),
// or nothing.
std::optional<QString> coordinate_of(const HeaderParts& parts) {
    const QString group = parts.group.toLower();
    if (group != u"gps" && group != u"composite") {
        return std::nullopt;
    }
    for (const char* name : {"GPSLatitude", "GPSLongitude", "GPSAltitude"}) {
        const QLatin1String coordinate(name);
        if (parts.name == coordinate ||
            (group == u"gps" && parts.name == coordinate + QLatin1String("Ref"))) {
            return QString(coordinate);
        }
    }
    return std::nullopt;
}

CoordinateColumns coordinate_columns(const QString& coordinate, const MetadataTable& excel,
                                     const MetadataTable& live) {
    const QString value = QStringLiteral("GPS:") + coordinate;
    const QString reference = value + QStringLiteral("Ref");
    const QString composite = QStringLiteral("Composite:") + coordinate;
    return {excel.column_index(value), excel.column_index(reference), excel.column_index(composite),
            live.column_index(value),  live.column_index(reference),  live.column_index(composite)};
}

bool near(double a, double b) {
    return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(a));
}

// What a row says about one coordinate: the workbook's signed value from the EXIF columns (a
// sign typed into the value wins over its hemisphere cell), whether a sign was typed, the
// workbook's Composite value, and the file's signed value.
struct CoordinateRow {
    std::optional<double> excel_signed;
    bool typed_sign = false;
    std::optional<double> excel_composite;
    std::optional<double> file;
};

CoordinateRow coordinate_row(const CoordinateColumns& columns, const MetadataTable& excel,
                             qsizetype row, const MetadataTable& live, qsizetype live_row) {
    CoordinateRow read;
    CellForms forms;
    QStringView text;
    const CellView value = view_at(excel, columns.excel_value, row);
    if (forms.normalized(value, text)) {
        read.typed_sign = text.startsWith(u'-') || text.startsWith(u'+');
        if (const std::optional<double> number = decimal_value(text)) {
            QStringView reference;
            CellForms reference_forms;
            const bool south = text.startsWith(u'-') ||
                               (!read.typed_sign &&
                                reference_forms.normalized(
                                    view_at(excel, columns.excel_reference, row), reference) &&
                                is_negative_reference(reference));
            read.excel_signed = south ? -std::abs(*number) : std::abs(*number);
        }
    }
    read.excel_composite = number_of(view_at(excel, columns.excel_composite, row));
    read.file = number_of(view_at(live, columns.live_composite, live_row));
    if (!read.file) {
        if (const std::optional<double> unsigned_value =
                number_of(view_at(live, columns.live_value, live_row))) {
            QStringView reference;
            CellForms reference_forms;
            const bool south = reference_forms.normalized(
                                   view_at(live, columns.live_reference, live_row), reference) &&
                               is_negative_reference(reference);
            read.file = south ? -std::abs(*unsigned_value) : std::abs(*unsigned_value);
        }
    }
    return read;
}

bool beyond_ascii(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7f; });
}

// Whether a change writes IPTC text beyond ASCII.
bool writes_iptc_text(const TagChange& change) {
    return split_header(change.tag).group.startsWith(QLatin1String("IPTC"), Qt::CaseInsensitive) &&
           (beyond_ascii(change.written) ||
            std::any_of(change.items.begin(), change.items.end(),
                        [](const QString& item) { return beyond_ascii(item); }));
}

// The UTF-8 marker may be set when the file declares UTF-8 already, or holds no IPTC text
// beyond ASCII that was written under another character set.
bool iptc_marker_is_safe(const MetadataTable& live, qsizetype row) {
    for (qsizetype column = 0; column < live.column_count(); ++column) {
        const QString& name = live.column_name(column);
        if (!name.startsWith(QLatin1String("IPTC:"), Qt::CaseInsensitive)) {
            continue;
        }
        const CellView cell = view_at(live, column, row);
        if (cell.kind != CellView::Kind::text) {
            continue;
        }
        if (name.endsWith(QLatin1String(":CodedCharacterSet"), Qt::CaseInsensitive)) {
            if (cell.text == u"UTF8" || cell.text == u"\x1b%G") {
                return true;
            }
            continue;
        }
        if (beyond_ascii(cell.text)) {
            return false;
        }
    }
    return true;
}

// One workbook header with everything a row needs about it, worked out once.
struct PlanColumn {
    QString header;
    qsizetype excel = -1;
    qsizetype live = -1;
    WriteRule write;
    bool sorted_list = false;  // Keywords and Subject compare as their items in any order
    bool numeric = false;      // the tag stores numbers: a cell that holds none is refused
    int max_bytes = 0;         // the longest text (or item) the tag holds, in UTF-8 bytes
    GpsRule gps = GpsRule::none;
    qsizetype live_ref = -1;  // the live column of a GPS coordinate's hemisphere
    std::optional<CoordinateColumns> coordinate = {};  // every column of the coordinate it shows
    qsizetype live_exact = -1;  // the live column of exactly this header, as the export wrote it
    int stamp_column = -1;      // its place among the workbook's recorded stamps
};

}  // namespace

// ---- ApplyPlan ----

qsizetype ApplyPlan::change_count() const {
    qsizetype count = 0;
    for (const FilePlan& file : files) {
        count += static_cast<qsizetype>(file.changes.size());
    }
    return count;
}

QStringList ApplyPlan::distinct_change_tags() const {
    QStringList tags;
    QSet<QString> seen;
    for (const FilePlan& file : files) {
        for (const TagChange& change : file.changes) {
            if (!seen.contains(change.tag)) {
                seen.insert(change.tag);
                tags << change.tag;
            }
        }
    }
    return tags;
}

QStringList written_items(const TagChange& change) {
    if (!change.list) {
        return {change.written};
    }
    return change.items.isEmpty() ? change.written.split(QLatin1String(", ")) : change.items;
}

QStringList ApplyPlan::skipped_edit_tags() const {
    QStringList tags;
    QSet<QString> seen;
    for (const TagChange& change : skipped_edits) {
        if (!seen.contains(change.tag)) {
            seen.insert(change.tag);
            tags << change.tag;
        }
    }
    return tags;
}

// ---- Columns ----

bool needs_workbook(const QString& mode) {
    return in_set(QStringView(mode), WORKBOOK_MODES);
}

HeaderParts split_header(const QString& header) {
    const QString text = header.trimmed();
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0) {
        return {QString(), text};
    }
    return {text.left(colon).trimmed(), text.mid(colon + 1).trimmed()};
}

bool is_tag_identifier(QStringView name) {
    if (name.isEmpty()) {
        return false;
    }
    const auto is_ascii_letter = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    if (!is_ascii_letter(name.front())) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [&](QChar c) {
        return is_ascii_letter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    });
}

bool is_apple_spotlight_tag(QStringView name) {
    const QString key = tag_key(name.toString());
    return key.startsWith(QLatin1String("mditem")) || key.contains(QLatin1String("finder"));
}

ColumnClass classify_column(const QString& header) {
    return classify_column(header, nullptr).column_class;
}

ColumnVerdict classify_column(const QString& header, const TagDatabase* tags) {
    ColumnVerdict verdict;
    const HeaderParts parts = split_header(header);
    if (parts.name.toLower() == u"sourcefile" ||
        header.trimmed() == QLatin1String(SOURCE_FILE_COLUMN)) {
        verdict.column_class = ColumnClass::source;
        verdict.refusal = ColumnRefusal::none;
        return verdict;
    }
    const QString key = tag_key(parts.name);
    const QString group_key = parts.group.toLower();
    const auto refused = [&verdict](ColumnRefusal refusal) {
        verdict.refusal = refusal;
        return verdict;
    };
    if (in_set(QStringView(key), NOTE_COLUMNS)) {
        return refused(ColumnRefusal::own_column);
    }
    // ExifTool reads more than tag names in a header ("All:FileName#", "-Title", "*"): only a
    // plain name, exactly as the export writes it, is ever handed over.
    if (const ColumnRefusal syntax = header_syntax_refusal(header); syntax != ColumnRefusal::none) {
        return refused(syntax);
    }
    if (group_key == u"exiftool" || key == u"warning" || key == u"exiftoolversion") {
        return refused(ColumnRefusal::derived);
    }
    if (in_set(QStringView(key), IGNORED_TAGS)) {
        return refused(refusal_of_ignored_tag(key));
    }
    if (group_key == u"system") {
        // Finder comments and tags are the user's words; MDItemFS… are the file system's.
        if (!is_apple_spotlight_tag(parts.name) || key.startsWith(u"mditemfs")) {
            return refused(ColumnRefusal::file_system);
        }
    } else if (group_key == u"composite" && (key == u"gpslatitude" || key == u"gpslongitude")) {
        // ExifTool writes the signed coordinates users see into the GPS tags they come from,
        // hemisphere and all.
        verdict.column_class = ColumnClass::candidate;
        verdict.refusal = ColumnRefusal::none;
        verdict.tag.numeric = true;
        verdict.gps = GpsRule::composite;
        return verdict;
    } else if (in_set(QStringView(group_key), IGNORED_GROUPS)) {
        return refused(refusal_of_ignored_group(group_key));
    }
    if (tags && group_key != u"system") {
        // Without a group ExifTool would write XMP's signed coordinate and EXIF's unsigned one
        // alike.
        if (group_key.isEmpty() && (key == u"gpslatitude" || key == u"gpslongitude")) {
            return refused(ColumnRefusal::ambiguous_name);
        }
        const TagVerdict tag = tags->verdict_for(parts.group, parts.name);
        if (tag.refusal != ColumnRefusal::none) {
            return refused(tag.refusal);
        }
        verdict.tag = tag.tag;
    } else {
        verdict.tag.list = in_set(QStringView(key), LIST_VALUE_TAG_NAMES);
    }
    verdict.column_class = ColumnClass::candidate;
    verdict.refusal = ColumnRefusal::none;
    verdict.gps = gps_rule_of(group_key, key);
    return verdict;
}

// ---- Values ----

std::optional<QString> normalize_cell(const CellValue& value) {
    CellForms forms;
    QStringView text;
    if (!forms.normalized(view_of(value), text)) {
        return std::nullopt;
    }
    return text.toString();
}

std::optional<QString> canonicalize_apply_value(const CellValue& value, const QString& header) {
    CellForms forms;
    QStringView text;
    if (!forms.canonical(view_of(value), is_list_column(header), text)) {
        return std::nullopt;
    }
    return text.toString();
}

bool values_equal_for_apply(const CellValue& excel_value, const CellValue& live_value,
                            const QString& header, const std::optional<QString>& date_pattern) {
    if (canonicalize_apply_value(excel_value, header) ==
        canonicalize_apply_value(live_value, header)) {
        return true;
    }
    const WriteRule rule = write_rule_for(header);
    if (rule.date == DateKind::none) {
        return false;
    }
    QString excel_date;
    QString live_date;
    return write_value_into(view_of(excel_value), rule, date_pattern, excel_date) ==
               WriteStatus::value &&
           write_value_into(view_of(live_value), rule, date_pattern, live_date) ==
               WriteStatus::value &&
           same_stored_date(live_date, excel_date);
}

std::optional<QString> apply_write_value(const CellValue& value, const QString& header,
                                         const std::optional<QString>& date_pattern) {
    QString text;
    if (write_value_into(view_of(value), write_rule_for(header), date_pattern, text) !=
        WriteStatus::value) {
        return std::nullopt;
    }
    return text;
}

DateKind date_kind_of(const QString& header) {
    if (!column_is_datetime_tag(header)) {
        return DateKind::none;
    }
    const HeaderParts parts = split_header(header);
    const QString group = parts.group.toLower();
    if (parts.name == u"TimeCreated") {
        return DateKind::time_only;
    }
    if (parts.name == u"GPSDateStamp" ||
        (parts.name == u"DateCreated" && group.startsWith(u"iptc"))) {
        return DateKind::date_only;
    }
    if (group.startsWith(u"xmp") || (group.isEmpty() && parts.name == u"DateCreated")) {
        return DateKind::date_or_date_time;
    }
    return DateKind::date_time;
}

std::optional<QString> exiftool_date_text(QStringView text, DateKind kind,
                                          const std::optional<QString>& date_pattern) {
    if (kind == DateKind::none) {
        return std::nullopt;
    }
    std::optional<ReadDate> date;
    if (kind == DateKind::time_only) {
        date = read_with(text, time_patterns());
        if (date) {
            date->has_time = true;
        }
    }
    if (!date) {
        date = read_with(text, date_patterns(date_pattern));
    }
    if (!date || (kind == DateKind::time_only && !date->has_time)) {
        return std::nullopt;
    }
    const DateTimeFields& fields = date->fields;
    switch (kind) {
    case DateKind::time_only:
        return format_date_time(fields, u"%H:%M:%S") + date->rest;
    case DateKind::date_only:
        return format_date_time(fields, u"%Y:%m:%d");
    case DateKind::date_or_date_time:
        if (!date->has_time) {
            return format_date_time(fields, u"%Y:%m:%d");
        }
        break;
    case DateKind::date_time:
    case DateKind::none:
        break;
    }
    return format_date_time(fields, u"%Y:%m:%d %H:%M:%S") + date->rest;
}

bool same_stored_date(const QString& stored, const QString& written) {
    if (stored == written) {
        return true;
    }
    // A value written without a zone takes one on the way in (IPTC times); it is the same
    // date as long as the rest is only that zone.
    return date_rest_start(written) < 0 && stored.startsWith(written) &&
           date_rest_start(stored) == written.size();
}

// ---- Paths ----

QString nfc_path(const QString& path) {
    QString expanded = path;
    if (expanded == u"~") {
        expanded = QDir::homePath();
    } else if (expanded.startsWith(u"~/") || expanded.startsWith(u"~\\")) {
        expanded = QDir::homePath() + expanded.mid(1);
    }
    return QDir::cleanPath(QDir::current().absoluteFilePath(expanded))
        .normalized(QString::NormalizationForm_C);
}

bool path_is_under_sources(const QString& file_path, const QStringList& source_dirs) {
    return key_is_under(normalize_source_file(file_path), source_keys(source_dirs));
}

QString skip_reason_name(SkipReason reason) {
    switch (reason) {
    case SkipReason::missing_sourcefile:
        return QStringLiteral("missing_sourcefile");
    case SkipReason::not_under_sources:
        return QStringLiteral("not_under_sources");
    case SkipReason::not_found:
        return QStringLiteral("not_found");
    case SkipReason::duplicate:
        return QStringLiteral("duplicate");
    case SkipReason::path_with_line_break:
        return QStringLiteral("path_with_line_break");
    case SkipReason::ambiguous_path:
        return QStringLiteral("ambiguous_path");
    case SkipReason::symbolic_link:
        return QStringLiteral("symbolic_link");
    case SkipReason::read_only:
        break;
    }
    return QStringLiteral("read_only");
}

std::vector<std::pair<SkipReason, qsizetype>> count_skip_reasons(const ApplyPlan& plan) {
    std::vector<std::pair<SkipReason, qsizetype>> counts;
    for (const SkipRow& row : plan.skipped) {
        auto found = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto& entry) { return entry.first == row.reason; });
        if (found == counts.end()) {
            counts.emplace_back(row.reason, 1);
        } else {
            ++found->second;
        }
    }
    return counts;
}

// ---- Plan ----

ApplyPlan build_apply_plan(const MetadataTable& excel_rows, const MetadataTable& current_rows,
                           const QStringList& source_dirs,
                           const std::optional<QStringList>& headers,
                           const std::optional<QString>& date_pattern, const PlanRules& rules) {
    ApplyPlan plan;
    const QStringList header_list =
        headers ? *headers
                : (excel_rows.row_count() > 0 ? excel_rows.column_names() : QStringList());

    std::vector<PlanColumn> candidates;
    std::vector<PlanColumn> ignored;
    for (const QString& header : header_list) {
        const ColumnVerdict verdict = classify_column(header, rules.tags);
        if (verdict.column_class == ColumnClass::source) {
            continue;
        }
        PlanColumn column{header, excel_rows.column_index(header),
                          live_column(current_rows, header),
                          WriteRule{verdict.tag.list, date_kind_of(header)}};
        column.sorted_list = is_list_column(header);
        // Printed values ("51 deg 30' 0.00\" N", "1/125") are ExifTool's own forms too.
        // Only where ExifTool's own values of the column are numbers: some tags stored as
        // numbers read as text (XPTitle, GPSTimeStamp, a QuickTime date).
        const qsizetype live_index = live_column(current_rows, header);
        const bool live_numbers =
            live_index >= 0 &&
            (current_rows.column(live_index).type() == ColumnType::whole_number ||
             current_rows.column(live_index).type() == ColumnType::fraction);
        column.numeric = verdict.tag.numeric && rules.numeric_values && live_numbers;
        column.max_bytes = verdict.tag.max_bytes;
        column.gps = verdict.gps;
        column.live_exact = current_rows.column_index(header);
        if (rules.stamps) {
            column.stamp_column = int(rules.stamps->columns.indexOf(header));
        }
        if (const std::optional<QString> coordinate = coordinate_of(split_header(header))) {
            column.coordinate = coordinate_columns(*coordinate, excel_rows, current_rows);
        }
        if (column.gps == GpsRule::latitude || column.gps == GpsRule::longitude ||
            column.gps == GpsRule::altitude) {
            column.live_ref = live_column(current_rows, header + QStringLiteral("Ref"));
        }
        if (verdict.column_class == ColumnClass::candidate) {
            plan.candidate_columns << header;
            candidates.push_back(std::move(column));
        } else {
            plan.ignored_columns << header;
            plan.refused_columns.emplace_back(header, verdict.refusal);
            ignored.push_back(std::move(column));
        }
    }

    const LiveIndex live_index = current_by_source(current_rows);
    const QStringList dir_keys = source_keys(source_dirs);
    const qsizetype excel_source = excel_rows.column_index(QString::fromLatin1(SOURCE_FILE_COLUMN));
    const qsizetype live_source =
        current_rows.column_index(QString::fromLatin1(SOURCE_FILE_COLUMN));
    const qsizetype row_count = excel_rows.row_count();

    // First the rows: which live row each one compares with, or why it is skipped.
    std::vector<qsizetype> live_of(static_cast<size_t>(row_count), -1);
    std::vector<SkipRow> skip_of(static_cast<size_t>(row_count));
    QSet<QString> met;
    met.reserve(row_count);
    for (qsizetype row = 0; row < row_count; ++row) {
        const CellView cell = view_at(excel_rows, excel_source, row);
        const QString display = text_of(cell);
        const QString key = normalize_source_file(display);
        SkipRow& skip = skip_of[size_t(row)];
        if (key.isEmpty()) {
            skip = {display.isEmpty() ? QString::fromLatin1(EMPTY_SOURCE_FILE_TEXT) : display,
                    SkipReason::missing_sourcefile};
            continue;
        }
        // The file the row names exactly, else the one its key finds.
        qsizetype live = live_index.by_path.value(raw_text_of(cell), -1);
        if (live < 0) {
            live = live_index.by_path.value(display, -1);
        }
        if (live < 0) {
            live = live_index.by_key.value(key, -1);
        }
        // Two rows are one file when they find the same live row, or share a key otherwise.
        const QString identity = live >= 0 ? QStringLiteral("#%1").arg(live) : key;
        if (met.contains(identity)) {
            skip = {display, SkipReason::duplicate};
            continue;
        }
        met.insert(identity);
        if (!key_is_under(key, dir_keys)) {
            skip = {display, SkipReason::not_under_sources};
        } else if (live == AMBIGUOUS_ROW) {
            skip = {display, SkipReason::ambiguous_path};
        } else if (live < 0) {
            skip = {display, SkipReason::not_found};
        } else {
            live_of[size_t(row)] = live;
            skip.source_file = display;
        }
    }

    // What each usable row's file held when the row was written, where the workbook says: per
    // group of columns, whether the file changed since and whether the user edited a cell,
    // worked out for a row when it first has a difference.
    plan.stamps_recorded = rules.stamps != nullptr;
    const qsizetype stamp_count = rules.stamps ? rules.stamps->columns.size() : 0;
    std::vector<qsizetype> stamp_excel(size_t(stamp_count), -1);
    std::vector<qsizetype> stamp_live(size_t(stamp_count), -1);
    for (qsizetype position = 0; position < stamp_count; ++position) {
        stamp_excel[size_t(position)] = excel_rows.column_index(rules.stamps->columns[position]);
        stamp_live[size_t(position)] = current_rows.column_index(rules.stamps->columns[position]);
    }
    std::vector<const RowStamp*> stamp_of(static_cast<size_t>(row_count), nullptr);
    if (rules.stamps) {
        for (qsizetype row = 0; row < row_count; ++row) {
            if (live_of[size_t(row)] < 0) {
                continue;
            }
            const auto found =
                rules.stamps->rows.constFind(raw_text_of(view_at(excel_rows, excel_source, row)));
            if (found == rules.stamps->rows.constEnd()) {
                ++plan.unstamped_rows;
            } else {
                stamp_of[size_t(row)] = &*found;
            }
        }
    }
    struct RowGroups {
        quint32 file_changed = 0;
        quint32 cells_edited = 0;
    };
    std::vector<std::optional<RowGroups>> groups_of(static_cast<size_t>(row_count));
    const auto groups = [&](qsizetype row) -> const RowGroups& {
        std::optional<RowGroups>& groups = groups_of[size_t(row)];
        if (!groups) {
            const RowStamp& stamp = *stamp_of[size_t(row)];
            const qsizetype live_row = live_of[size_t(row)];
            RowDigest cells;
            RowDigest file;
            for (int position = 0; position < std::min<int>(stamp.columns, int(stamp_count));
                 ++position) {
                const qsizetype excel = stamp_excel[size_t(position)];
                const qsizetype live = stamp_live[size_t(position)];
                cells.add(position, value_fingerprint(excel >= 0 ? excel_rows.value(row, excel)
                                                                 : CellValue()));
                file.add(position,
                         table_value_fingerprint(live >= 0 ? current_rows.value(live_row, live)
                                                           : CellValue()));
            }
            groups = RowGroups{file.differing(stamp.digests), cells.differing(stamp.digests)};
        }
        return *groups;
    };
    // The group of a column's cell in a row with a record, as a bit; 0 when nothing is known.
    const auto group_bit = [&](const PlanColumn& column, qsizetype row) -> quint32 {
        const RowStamp* stamp = stamp_of[size_t(row)];
        if (stamp == nullptr || column.stamp_column < 0 || column.stamp_column >= stamp->columns) {
            return 0;
        }
        return 1U << (column.stamp_column % STAMP_BUCKETS);
    };
    // The file's values of the column's group changed since the row was written: the cell may
    // be the older value. Where the user also edited that group, the two cannot be told apart,
    // and the edit waits as well.
    const auto changed_in_file = [&](const PlanColumn& column, qsizetype row) {
        const quint32 bit = group_bit(column, row);
        return bit != 0 && (groups(row).file_changed & bit) != 0;
    };
    // The cells of the column's group still hold what was written into them: no edit.
    const auto cell_as_written = [&](const PlanColumn& column, qsizetype row) {
        const quint32 bit = group_bit(column, row);
        return bit != 0 && (groups(row).cells_edited & bit) == 0;
    };

    // Then column by column, which keeps each column's values together in the cache; every
    // row's changes still come out in column order.
    std::vector<std::vector<TagChange>> changes_of(static_cast<size_t>(row_count));
    std::vector<std::vector<TagChange>> edits_of(static_cast<size_t>(row_count));
    std::vector<std::vector<SkippedValue>> values_of(static_cast<size_t>(row_count));
    CellForms excel_forms;
    CellForms live_forms;
    QString written;
    QString old_written;
    QString cleaned;
    const auto compare = [&](const PlanColumn& column, bool candidate) {
        std::vector<std::vector<TagChange>>& out = candidate ? changes_of : edits_of;
        const auto refuse_value = [&](qsizetype row, QStringView value, ValueSkipReason reason) {
            values_of[size_t(row)].push_back(
                SkippedValue{QString(), column.header, value.toString(), reason});
        };
        for (qsizetype row = 0; row < row_count; ++row) {
            const qsizetype live_row = live_of[size_t(row)];
            if (live_row < 0) {
                continue;
            }
            const CellView excel_cell = view_at(excel_rows, column.excel, row);
            const CellView raw_live_cell = view_at(current_rows, column.live, live_row);
            QStringView new_value;
            QStringView old_value;
            const bool both_texts = excel_cell.kind == CellView::Kind::text &&
                                    raw_live_cell.kind == CellView::Kind::text;
            if (same_cell(excel_cell, raw_live_cell) ||
                !excel_forms.canonical(excel_cell, column.sorted_list, new_value, !both_texts)) {
                continue;
            }
            // The cell is compared with the file's value as the export writes it, so a list
            // made today has nothing to write tomorrow.
            bool altered = false;
            const CellView live_cell = exported_cell(raw_live_cell, cleaned, altered);
            if (live_forms.canonical(live_cell, column.sorted_list, old_value, !both_texts) &&
                old_value == new_value) {
                continue;
            }
            // Numbers compare as numbers only where both cells are numbers: a text "0230" and
            // "230", or two long digit strings, are different texts.
            if (same_number(excel_cell, live_cell)) {
                continue;
            }
            const std::optional<double> excel_number = number_of(excel_cell);
            const std::optional<double> live_number = number_of(live_cell);
            QStringView excel_text;
            CellForms plain;
            const bool typed = plain.normalized(excel_cell, excel_text);
            const bool negative = typed && excel_text.startsWith(u'-');
            const bool positive = typed && excel_text.startsWith(u'+');
            const bool coordinate = column.gps == GpsRule::latitude ||
                                    column.gps == GpsRule::longitude ||
                                    column.gps == GpsRule::altitude;
            if (coordinate && excel_number && live_number &&
                std::abs(*excel_number) == *live_number) {
                // EXIF keeps the coordinate without sign and its hemisphere apart: the export's
                // unsigned value, or the signed one of the same half, is no change.
                QStringView reference;
                CellForms reference_forms;
                const bool live_negative =
                    reference_forms.normalized(view_at(current_rows, column.live_ref, live_row),
                                               reference) &&
                    is_negative_reference(reference);
                // A typed sign that names the other half is a change ("+33.5" of the south).
                if ((!negative && !positive) || negative == live_negative) {
                    continue;
                }
            }
            if (candidate && altered) {
                // The cell never held the file's value, so it cannot say what to write.
                refuse_value(row, new_value, ValueSkipReason::altered_by_export);
                continue;
            }
            if (candidate && column.coordinate && column.gps != GpsRule::none) {
                // A written coordinate leaves the workbook's other columns of it as they were
                // exported; those must not put the old coordinate back at the next review.
                const CoordinateRow views =
                    coordinate_row(*column.coordinate, excel_rows, row, current_rows, live_row);
                const bool typed_in_file = views.typed_sign && views.excel_signed && views.file &&
                                           near(*views.excel_signed, *views.file);
                const bool altitude =
                    split_header(column.header).name.startsWith(QLatin1String("GPSAltitude"));
                if (typed_in_file &&
                    (column.gps == GpsRule::reference || column.gps == GpsRule::composite)) {
                    // The signed value typed beside it is in the file: this column is either
                    // stale or a new edit, which the workbook cannot tell.
                    refuse_value(row, new_value, ValueSkipReason::gps_views_disagree);
                    continue;
                }
                // Composite:GPSAltitude is never written, so its column cannot be a new edit.
                const bool composite_in_file = !altitude && views.excel_composite && views.file &&
                                               near(*views.excel_composite, *views.file);
                if (column.gps != GpsRule::composite && composite_in_file && !views.typed_sign &&
                    views.excel_signed && !near(*views.excel_signed, *views.excel_composite)) {
                    // The signed column holds what the file has and this one does not: either
                    // it was written and this one is stale, or this one is a new edit. Which,
                    // the workbook cannot say, so nothing is written and the review says why.
                    refuse_value(row, new_value, ValueSkipReason::gps_views_disagree);
                    continue;
                }
            }
            const WriteStatus status =
                write_value_into(excel_cell, column.write, date_pattern, written);
            if (status == WriteStatus::not_a_date && candidate) {
                refuse_value(row, new_value, ValueSkipReason::not_a_date);
                continue;
            }
            if (status == WriteStatus::not_a_date) {
                written = new_value.toString();  // never written: shown as it stands
            } else if (status == WriteStatus::empty) {
                continue;
            }
            if (candidate && column.numeric && !is_number_list(written)) {
                refuse_value(row, written, ValueSkipReason::not_a_number);
                continue;
            }
            // A list cell's items, split once for the length check and the change.
            const QStringList items =
                column.write.list ? split_list_cell(excel_text, {}) : QStringList();
            if (candidate && column.max_bytes > 0) {
                const QStringList parts = column.write.list ? items : QStringList{written};
                if (std::any_of(parts.begin(), parts.end(), [&](const QString& part) {
                        return part.toUtf8().size() > column.max_bytes;
                    })) {
                    refuse_value(row, new_value, ValueSkipReason::too_long);
                    continue;
                }
            }
            if (write_value_into(live_cell, column.write, date_pattern, old_written) !=
                WriteStatus::value) {
                old_written.clear();
                QStringView live_text;
                if (live_forms.normalized(live_cell, live_text)) {
                    old_written = live_text.toString();
                }
            } else if (column.write.date != DateKind::none &&
                       same_stored_date(old_written, written)) {
                continue;  // the same date in another pattern
            }
            TagChange change{column.header,
                             old_written,
                             new_value.toString(),
                             written,
                             column.write.list,
                             {},
                             {},
                             {}};
            if (column.write.list) {
                change.cell = excel_text.toString();
                change.items = items;
                change.written = change.items.join(QLatin1String(", "));
            }
            if (coordinate && (negative || positive) && decimal_value(written)) {
                // A signed coordinate sets its hemisphere too, "+" as well as "-".
                const HeaderParts parts = split_header(column.header);
                change.written = written.mid(1);
                const QString reference =
                    column.gps == GpsRule::latitude    ? QString::fromLatin1(negative ? "S" : "N")
                    : column.gps == GpsRule::longitude ? QString::fromLatin1(negative ? "W" : "E")
                                                       : QString::fromLatin1(negative ? "1" : "0");
                change.also_written.emplace_back(
                    parts.group + u':' + parts.name + QStringLiteral("Ref#"), reference);
            }
            if (!candidate && cell_as_written(column, row)) {
                continue;  // only the file changed: no edit of the user's
            }
            change.newer_in_file = candidate && changed_in_file(column, row);
            out[size_t(row)].push_back(std::move(change));
        }
    };
    for (const PlanColumn& column : candidates) {
        compare(column, true);
    }
    for (const PlanColumn& column : ignored) {
        compare(column, false);
    }

    // The columns a record stands for: the workbook's, or its headers when it has none yet.
    const QStringList record_columns = rules.stamps ? rules.stamps->columns : header_list;
    std::vector<QString> record_names;
    std::vector<qsizetype> record_live;
    for (const QString& header : record_columns) {
        record_names.push_back(split_header(header).name.toLower());
        record_live.push_back(current_rows.column_index(header));
    }

    // Last the rows again, in order, into the plan.
    for (qsizetype row = 0; row < row_count; ++row) {
        const qsizetype live_row = live_of[size_t(row)];
        SkipRow& skip = skip_of[size_t(row)];
        if (live_row < 0) {
            plan.skipped.push_back(std::move(skip));
            continue;
        }
        std::vector<TagChange>& edits = edits_of[size_t(row)];
        std::move(edits.begin(), edits.end(), std::back_inserter(plan.skipped_edits));
        std::vector<TagChange>& changes = changes_of[size_t(row)];
        std::vector<SkippedValue>& values = values_of[size_t(row)];
        QString path = raw_text_of(view_at(current_rows, live_source, live_row));
        if (path.isEmpty()) {
            path = skip.source_file;
        }
        for (SkippedValue& value : values) {
            value.source_file = path;
            plan.skipped_values.push_back(std::move(value));
        }
        // IPTC text beyond ASCII goes in as UTF-8 under the marker that says so; in a file whose
        // IPTC already holds such text without the marker, in an unknown character set, the
        // marker would misdeclare it and text without it would mix two sets: not written.
        const bool marker_safe = iptc_marker_is_safe(current_rows, live_row);
        if (!marker_safe) {
            const auto unsafe =
                std::stable_partition(changes.begin(), changes.end(), [](const TagChange& change) {
                    return !writes_iptc_text(change);
                });
            for (auto it = unsafe; it != changes.end(); ++it) {
                plan.skipped_values.push_back(
                    SkippedValue{path, it->tag, it->written, ValueSkipReason::iptc_charset});
            }
            const bool refused_any = unsafe != changes.end();
            changes.erase(unsafe, changes.end());
            if (refused_any && changes.empty()) {
                continue;
            }
        }
        if (changes.empty()) {
            // A row whose only edit could not be written does not match the workbook.
            plan.unchanged_count += values.empty() ? 1 : 0;
            continue;
        }
        if (path.contains(u'\n') || path.contains(u'\r')) {
            plan.skipped.push_back({skip.source_file, SkipReason::path_with_line_break});
            continue;
        }
        std::vector<TagChange> held;
        if (!rules.overwrite_newer) {
            const auto newer =
                std::stable_partition(changes.begin(), changes.end(), [](const TagChange& change) {
                    return !change.newer_in_file;
                });
            std::move(newer, changes.end(), std::back_inserter(held));
            changes.erase(newer, changes.end());
        }
        const QString row_source = raw_text_of(view_at(excel_rows, excel_source, row));
        // What a write needs to record the file's new state: the groups the file had not
        // changed (all, for a row without a record) and the record as it stands.
        const RowStamp* stamp = stamp_of[size_t(row)];
        const quint32 unchanged = stamp ? ~groups(row).file_changed : ~0U;
        const RowStamp recorded = stamp ? *stamp : RowStamp{};
        // The columns a write may change: those of the changes, held ones included (the user
        // may still choose them), and what is written beside them, found by tag name.
        QSet<QString> names;
        for (const std::vector<TagChange>* list : {&changes, &held}) {
            for (const TagChange& change : *list) {
                names.insert(split_header(change.tag).name.toLower());
                for (const auto& [tag, value] : change.also_written) {
                    names.insert(split_header(QString(tag).remove(u'#')).name.toLower());
                }
            }
        }
        const int covered = stamp ? std::min<int>(stamp->columns, int(record_columns.size()))
                                  : int(record_columns.size());
        std::vector<int> written_positions;
        RowDigest kept;
        for (int position = 0; position < covered; ++position) {
            if (names.contains(record_names[size_t(position)])) {
                written_positions.push_back(position);
                continue;
            }
            const qsizetype live = record_live[size_t(position)];
            kept.add(position, table_value_fingerprint(
                                   live >= 0 ? current_rows.value(live_row, live) : CellValue()));
        }
        if (!held.empty()) {
            const bool mark = std::any_of(held.begin(), held.end(), writes_iptc_text);
            plan.newer_files.push_back(FilePlan{path, std::move(held), mark, row_source, unchanged,
                                                recorded, written_positions, kept.sums()});
        }
        if (!changes.empty()) {
            const bool mark = std::any_of(changes.begin(), changes.end(), writes_iptc_text);
            plan.files.push_back(FilePlan{path, std::move(changes), mark, row_source, unchanged,
                                          recorded, std::move(written_positions), kept.sums()});
        }
    }
    plan.stamp_columns = record_columns;
    return plan;
}

void adopt_newer_values(ApplyPlan& plan) {
    for (FilePlan& newer : plan.newer_files) {
        const auto same =
            std::find_if(plan.files.begin(), plan.files.end(), [&](const FilePlan& file) {
                return file.source_file == newer.source_file;
            });
        if (same == plan.files.end()) {
            plan.files.push_back(std::move(newer));
            continue;
        }
        // Back into column order: the held-back changes came out of the same columns.
        std::vector<TagChange> merged;
        auto held = newer.changes.begin();
        for (TagChange& change : same->changes) {
            const qsizetype at = plan.candidate_columns.indexOf(change.tag);
            while (held != newer.changes.end() && plan.candidate_columns.indexOf(held->tag) < at) {
                merged.push_back(std::move(*held++));
            }
            merged.push_back(std::move(change));
        }
        std::move(held, newer.changes.end(), std::back_inserter(merged));
        same->changes = std::move(merged);
        same->mark_iptc_utf8 = same->mark_iptc_utf8 || newer.mark_iptc_utf8;
    }
    plan.newer_files.clear();
}

qsizetype ApplyPlan::newer_count() const {
    qsizetype count = 0;
    for (const FilePlan& file : newer_files) {
        count += qsizetype(file.changes.size());
    }
    return count;
}

qsizetype ApplyPlan::overwritten_newer_count() const {
    qsizetype count = 0;
    for (const FilePlan& file : files) {
        count += std::count_if(file.changes.begin(), file.changes.end(),
                               [](const TagChange& change) { return change.newer_in_file; });
    }
    return count;
}

QStringList split_list_cell(QStringView text, const QStringList& existing_items) {
    // Items are apart by commas, as the list shows them; a cell that uses ";" keeps commas
    // inside its items ("Doe, John; Smith, Anna"). "|" never splits: hierarchical keywords
    // hold it ("Places|Europe|Paris"). Items the file holds are not counted for the choice.
    QString outside_items = text.toString();
    for (const QString& item : existing_items) {
        outside_items.remove(item);
    }
    const bool commas_inside = outside_items.contains(u';');
    const auto is_separator = [commas_inside](QChar c) {
        return commas_inside ? c == u';' : c == u',';
    };
    QStringList items;
    qsizetype at = 0;
    const qsizetype size = text.size();
    while (at < size) {
        while (at < size && (text[at].isSpace() || is_separator(text[at]))) {
            ++at;
        }
        if (at >= size) {
            break;
        }
        // The longest item of the file that stands here as a whole.
        qsizetype kept = 0;
        for (const QString& item : existing_items) {
            const qsizetype length = item.size();
            if (length <= kept || !text.sliced(at).startsWith(item)) {
                continue;
            }
            qsizetype after = at + length;
            while (after < size && text[after].isSpace()) {
                ++after;
            }
            if (after == size || is_list_separator(text[after])) {
                kept = length;
            }
        }
        if (kept > 0) {
            items << text.sliced(at, kept).toString();
            at += kept;
            continue;
        }
        qsizetype end = at;
        while (end < size && !is_separator(text[end])) {
            ++end;
        }
        // No item begins or ends with a comma or a blank, whichever separates them.
        QStringView item = text.sliced(at, end - at);
        while (!item.isEmpty() && (item.front().isSpace() || is_list_separator(item.front()))) {
            item = item.sliced(1);
        }
        while (!item.isEmpty() && (item.back().isSpace() || is_list_separator(item.back()))) {
            item.chop(1);
        }
        if (!item.isEmpty()) {
            items << item.toString();
        }
        at = end;
    }
    return items;
}

void skip_unwritable_files(
    ApplyPlan& plan,
    const std::function<std::optional<SkipReason>(const QString& path)>& unwritable) {
    QSet<QString> skipped;
    for (std::vector<FilePlan>* files : {&plan.files, &plan.newer_files}) {
        std::vector<FilePlan> kept;
        kept.reserve(files->size());
        for (FilePlan& file : *files) {
            if (const std::optional<SkipReason> reason = unwritable(file.source_file)) {
                if (!skipped.contains(file.source_file)) {
                    skipped.insert(file.source_file);
                    plan.skipped.push_back({file.source_file, *reason});
                }
            } else {
                kept.push_back(std::move(file));
            }
        }
        *files = std::move(kept);
    }
}

std::optional<SkipReason> unwritable_file(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        return SkipReason::symbolic_link;
    }
    // The mode's own bits: WriteUser asks the system for this user, and an administrator
    // may write anything.
    constexpr QFileDevice::Permissions any_write =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (info.exists() && (!(info.permissions() & any_write) || !info.isWritable())) {
        return SkipReason::read_only;
    }
    return std::nullopt;
}

QString value_skip_reason_name(ValueSkipReason reason) {
    switch (reason) {
    case ValueSkipReason::not_a_date:
        return QStringLiteral("not_a_date");
    case ValueSkipReason::not_a_number:
        return QStringLiteral("not_a_number");
    case ValueSkipReason::altered_by_export:
        return QStringLiteral("altered_by_export");
    case ValueSkipReason::gps_views_disagree:
        return QStringLiteral("gps_views_disagree");
    case ValueSkipReason::too_long:
        return QStringLiteral("too_long");
    case ValueSkipReason::iptc_charset:
        break;
    }
    return QStringLiteral("iptc_charset");
}

ColumnRefusal ApplyPlan::refusal_of(const QString& header) const {
    for (const auto& [column, refusal] : refused_columns) {
        if (column == header) {
            return refusal;
        }
    }
    return ColumnRefusal::own_column;
}

}  // namespace kestrune
