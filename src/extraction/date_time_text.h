// Reading and writing date-time texts with strftime-style patterns, independent of the locale.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace kestrune {

struct DateTimeFields {
    int year = 1900;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const DateTimeFields&, const DateTimeFields&) = default;
};

// Reads `text` with `pattern` (%Y %m %d %H %M %S %I %p %%, and literal characters; a blank
// in the pattern matches one or more white-space characters). The whole text must match, and
// the result must be a real calendar date and time; otherwise nothing is returned.
// %Y takes exactly four digits, the other numbers one or two (3/5/2024 reads as 03/05/2024);
// letters compare without case, and %I without %p counts as before noon.
std::optional<DateTimeFields> parse_date_time(QStringView text, QStringView pattern);

// Writes `fields` with `pattern` in the C locale (%Y %m %d %H %M %S %I %p %y %%).
QString format_date_time(const DateTimeFields& fields, QStringView pattern);

}  // namespace kestrune
