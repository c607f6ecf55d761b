// A small strptime and strftime for the date patterns of the extraction, in the C locale.
#include "extraction/date_time_text.h"

#include <array>

namespace kestrune {

namespace {

// The directives that carry a value; each may occur once in a pattern.
enum Field { YEAR, MONTH, DAY, HOUR24, HOUR12, MINUTE, SECOND, AM_PM, FIELD_COUNT };

// One state is shared by reference through the whole recursion of match_from. A value counts only
// while its seen flag is set: a failed branch clears the flag but leaves the old number behind.
struct ParseState {
    std::array<int, FIELD_COUNT> values{};
    std::array<bool, FIELD_COUNT> seen{};
};

// Digits of other scripts are refused, since subtracting u'0' from them would not give their
// value.
bool is_ascii_digit(QChar c) {
    return c >= u'0' && c <= u'9';
}

struct NumberRule {
    int min_digits;
    int max_digits;
    int min_value;
    int max_value;
    bool leading_blank;  // a single digit may stand after one blank, as in " 5"
};

// These ranges look at one field alone: day 31 passes for every month and year 0 passes too, and
// parse_date_time rejects impossible combinations afterwards. AM_PM is not a number and has no
// rule.
std::optional<NumberRule> number_rule(Field field) {
    switch (field) {
    case YEAR:
        return NumberRule{4, 4, 0, 9999, false};
    case MONTH:
        return NumberRule{1, 2, 1, 12, false};
    case DAY:
        return NumberRule{1, 2, 1, 31, true};
    case HOUR24:
        return NumberRule{1, 2, 0, 23, false};
    case HOUR12:
        return NumberRule{1, 2, 1, 12, false};
    case MINUTE:
    case SECOND:
        return NumberRule{1, 2, 0, 59, false};
    default:
        return std::nullopt;
    }
}

std::optional<Field> field_of(QChar directive) {
    switch (directive.unicode()) {
    case u'Y':
        return YEAR;
    case u'm':
        return MONTH;
    case u'd':
        return DAY;
    case u'H':
        return HOUR24;
    case u'I':
        return HOUR12;
    case u'M':
        return MINUTE;
    case u'S':
        return SECOND;
    case u'p':
        return AM_PM;
    default:
        return std::nullopt;
    }
}

bool starts_with_ignoring_case(QStringView text, qsizetype at, QStringView word) {
    // The length is compared first because sliced must not reach past the end of the text.
    return text.size() - at >= word.size() &&
           text.sliced(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// Matches pattern[p..] against text[t..]; numeric fields try their longest reading first and
// fall back to shorter ones when the rest does not match.
bool match_from(QStringView text, qsizetype t, QStringView pattern, qsizetype p,
                ParseState& state) {
    if (p == pattern.size())
        return t == text.size();

    const QChar c = pattern[p];
    if (c.isSpace()) {
        qsizetype next_p = p;
        while (next_p < pattern.size() && pattern[next_p].isSpace())
            ++next_p;
        qsizetype end = t;
        while (end < text.size() && text[end].isSpace())
            ++end;
        // At least one white-space character is required: with none, end equals t and the loop
        // body never runs. A run of blanks in the pattern counts as one.
        for (; end > t; --end) {
            if (match_from(text, end, pattern, next_p, state))
                return true;
        }
        return false;
    }

    if (c != u'%') {
        if (t >= text.size() ||
            QStringView(&c, 1).compare(text.sliced(t, 1), Qt::CaseInsensitive) != 0)
            return false;
        return match_from(text, t + 1, pattern, p + 1, state);
    }

    if (p + 1 >= pattern.size())
        return false;
    const QChar directive = pattern[p + 1];
    if (directive == u'%') {
        if (t >= text.size() || text[t] != u'%')
            return false;
        return match_from(text, t + 1, pattern, p + 2, state);
    }

    const std::optional<Field> field = field_of(directive);
    // An unknown or repeated directive fails the match. That includes %y, which only
    // format_date_time understands.
    if (!field || state.seen[*field])
        return false;
    state.seen[*field] = true;

    if (*field == AM_PM) {
        for (const auto& [word, value] : {std::pair{u"AM", 0}, std::pair{u"PM", 1}}) {
            const QStringView marker(word);
            if (starts_with_ignoring_case(text, t, marker)) {
                state.values[AM_PM] = value;
                if (match_from(text, t + marker.size(), pattern, p + 2, state))
                    return true;
            }
        }
        state.seen[*field] = false;
        return false;
    }

    // Dereferencing is fine here because AM_PM, the one field without a rule, has already
    // returned.
    const NumberRule rule = *number_rule(*field);
    // With "%H%M" and "930", the hour 93 is out of range, so 9 is taken and 30 is left for the
    // minute.
    for (int digits = rule.max_digits; digits >= rule.min_digits; --digits) {
        if (text.size() - t < digits)
            continue;
        int value = 0;
        bool all_digits = true;
        for (int i = 0; i < digits; ++i) {
            const QChar d = text[t + i];
            all_digits = all_digits && is_ascii_digit(d);
            // A character that is not a digit spoils this value, but the check after the loop
            // discards it. Four digits at most cannot overflow an int.
            value = value * 10 + (d.unicode() - u'0');
        }
        if (!all_digits || value < rule.min_value || value > rule.max_value)
            continue;
        state.values[*field] = value;
        if (match_from(text, t + digits, pattern, p + 2, state))
            return true;
    }
    // The loop above fails on a leading blank, so " 5" is read here as day 5. A zero after the
    // blank is refused.
    if (rule.leading_blank && text.size() - t >= 2 && text[t] == u' ' &&
        is_ascii_digit(text[t + 1]) && text[t + 1] != u'0') {
        state.values[*field] = text[t + 1].unicode() - u'0';
        if (match_from(text, t + 2, pattern, p + 2, state))
            return true;
    }
    // The field is released so that a caller can try another split. With "%H%M" and "12", hour 12
    // leaves nothing for the minute; hour 1 then works with minute 2, which a minute flag still
    // set would block.
    state.seen[*field] = false;
    return false;
}

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, as it indexes the table directly.
    return month == 2 && is_leap_year(year) ? 29 : DAYS[static_cast<size_t>(month - 1)];
}

// The width is a minimum: a longer number is written in full.
void append_padded(QString& out, int value, int width) {
    out += QString::number(value).rightJustified(width, u'0');
}

}  // namespace

std::optional<DateTimeFields> parse_date_time(QStringView text, QStringView pattern) {
    ParseState state;
    if (!match_from(text, 0, pattern, 0, state))
        return std::nullopt;

    // Fields the pattern does not name keep their defaults, so a time alone lands on 1 January
    // 1900. "02/29" read with "%m/%d" is rejected, because 1900 was not a leap year.
    DateTimeFields fields;
    if (state.seen[YEAR])
        fields.year = state.values[YEAR];
    if (state.seen[MONTH])
        fields.month = state.values[MONTH];
    if (state.seen[DAY])
        fields.day = state.values[DAY];
    if (state.seen[HOUR24])
        fields.hour = state.values[HOUR24];
    if (state.seen[HOUR12]) {
        // Without a marker the hour counts as before noon; 12 AM is midnight, 12 PM noon.
        const bool pm = state.seen[AM_PM] && state.values[AM_PM] == 1;
        // The remainder turns 12 into 0 before the afternoon's 12 is added: 12 AM gives 0, 12 PM
        // gives 12 and 7 PM gives 19. This replaces an hour read by %H.
        fields.hour = state.values[HOUR12] % 12 + (pm ? 12 : 0);
    }
    if (state.seen[MINUTE])
        fields.minute = state.values[MINUTE];
    if (state.seen[SECOND])
        fields.second = state.values[SECOND];

    if (fields.year < 1 || fields.day > days_in_month(fields.year, fields.month))
        return std::nullopt;
    return fields;
}

QString format_date_time(const DateTimeFields& fields, QStringView pattern) {
    QString out;
    out.reserve(pattern.size() + 8);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // A lone percent sign at the end of the pattern is copied as it is, whereas match_from
        // fails on one.
        if (pattern[i] != u'%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        const QChar directive = pattern[++i];
        switch (directive.unicode()) {
        case u'Y':
            append_padded(out, fields.year, 4);
            break;
        case u'y':
            append_padded(out, fields.year % 100, 2);
            break;
        case u'm':
            append_padded(out, fields.month, 2);
            break;
        case u'd':
            append_padded(out, fields.day, 2);
            break;
        case u'H':
            append_padded(out, fields.hour, 2);
            break;
        case u'I':
            // Hours 0 and 12 both show as 12, and 13 shows as 01.
            append_padded(out, fields.hour % 12 == 0 ? 12 : fields.hour % 12, 2);
            break;
        case u'M':
            append_padded(out, fields.minute, 2);
            break;
        case u'S':
            append_padded(out, fields.second, 2);
            break;
        case u'p':
            out += fields.hour < 12 ? u"AM" : u"PM";
            break;
        case u'%':
            out += u'%';
            break;
        // An unknown directive is written out unchanged with its percent sign, so "%j" stays "%j".
        default:
            out += u'%';
            out += directive;
            break;
        }
    }
    return out;
}

}  // namespace kestrune
