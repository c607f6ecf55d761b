// Cell reference helpers and the date rules of number formats and serials.
#include "xlsx/xlsx_types.h"

#include <algorithm>
#include <cmath>

namespace kestrune::xlsx {

namespace {

// Scales the fraction of a serial to milliseconds: 0.5 of a day gives 43200000, which is noon.
constexpr qint64 MS_PER_DAY = 86400000;
// The serial of 10000-01-01, the first day past what a serial may stand for.
constexpr double END_SERIAL = 2958466.0;

QString limit_message(WorkbookLimitError::Limit limit, const QString& path, const QString& part,
                      qint64 bound) {
    // Integer division drops any part of a megabyte, so a bound of 1.5 MB is reported as 1 MB.
    const qint64 megabytes = bound / (1024 * 1024);
    switch (limit) {
    case WorkbookLimitError::Limit::part_size:
        return QStringLiteral("Refused %1: its part %2 inflates to more than %3 MB.")
            .arg(path, part)
            .arg(megabytes);
    case WorkbookLimitError::Limit::row_size:
        return QStringLiteral("Refused %1: a row of its part %2 is longer than %3 MB.")
            .arg(path, part)
            .arg(megabytes);
    }
    // Reached when `limit` holds none of the enumerators; the switch has no default.
    return {};
}

}  // namespace

WorkbookLimitError::WorkbookLimitError(Limit limit, const QString& path, const QString& part,
                                       qint64 bound)
    : XlsxError(limit_message(limit, path, part, bound), Kind::refused), _limit(limit), _path(path),
      _part(part), _bound(bound) {}

// Builds the letters from the right, taking the lowest digit first. For 28, digit 1 gives "B" and
// leaves 1, which gives "A", so the result is "AB". Zero or a negative column gives an empty
// string.
QString column_letters(int column) {
    QString letters;
    // Bijective base 26: there is no zero digit, so "Z" is followed by "AA".
    while (column > 0) {
        const int digit = (column - 1) % 26;
        letters.prepend(QChar(u'A' + digit));
        column = (column - 1) / 26;
    }
    return letters;
}

// Reads the letters as base 26 with A as 1 and Z as 26, in either case. "XFD" runs 24, 630, 16384,
// exactly the last column; "XFE" gives 16385 and so returns 0. Three letters reach at most 18278,
// so the sum cannot overflow.
int column_number(QStringView letters) {
    if (letters.isEmpty() || letters.size() > 3) {
        return 0;
    }
    int number = 0;
    for (const QChar c : letters) {
        const char16_t u = c.unicode();
        int digit = 0;
        if (u >= u'A' && u <= u'Z') {
            digit = u - u'A' + 1;
        } else if (u >= u'a' && u <= u'z') {
            digit = u - u'a' + 1;
        } else {
            return 0;
        }
        number = number * 26 + digit;
    }
    return number <= MAX_COLUMNS ? number : 0;
}

QString cell_reference(int row, int column) {
    return column_letters(column) + QString::number(row);
}

// Splits at the first character that is not a letter and checks both halves. `row` and `column`
// are written after every check has passed, so a failed call leaves them as they were. "$B$7"
// fails because it has no leading letters.
bool parse_cell_reference(QStringView reference, int& row, int& column) {
    qsizetype split = 0;
    while (split < reference.size() && reference[split].isLetter()) {
        ++split;
    }
    const int parsed_column = column_number(reference.first(split));
    const QStringView digits = reference.sliced(split);
    // Seven digits are enough for row 1048576 and keep the sum below within an int.
    if (parsed_column == 0 || digits.isEmpty() || digits.size() > 7) {
        return false;
    }
    int parsed_row = 0;
    for (const QChar c : digits) {
        if (c.unicode() < u'0' || c.unicode() > u'9') {
            return false;
        }
        parsed_row = parsed_row * 10 + (c.unicode() - u'0');
    }
    if (parsed_row < 1 || parsed_row > MAX_ROWS) {
        return false;
    }
    row = parsed_row;
    column = parsed_column;
    return true;
}

bool is_builtin_date_format(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

bool is_date_format_code(const QString& code) {
    if (code.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    for (qsizetype i = 0; i < code.size(); ++i) {
        switch (code[i].unicode()) {
        case u'"': {
            const qsizetype close = code.indexOf(u'"', i + 1);
            if (close < 0) {
                return false;
            }
            // The loop's own increment then steps past the closing quote.
            i = close;
            break;
        }
        case u'\\':
        case u'_':
        case u'*':
            ++i;  // the next character is literal, padding width or fill
            break;
        case u'[': {
            const qsizetype close = code.indexOf(u']', i + 1);
            if (close < 0) {
                return false;
            }
            // [h], [mm], [ss]: elapsed time. Anything else is a colour, condition or locale.
            const QString inside = code.mid(i + 1, close - i - 1).toLower();
            if (!inside.isEmpty() &&
                (inside[0] == u'h' || inside[0] == u'm' || inside[0] == u's') &&
                std::all_of(inside.cbegin(), inside.cend(),
                            [&](QChar c) { return c == inside[0]; })) {
                return true;
            }
            i = close;
            break;
        }
        default:
            // A plain letter outside quotes and brackets decides at once: "0.00" runs through to
            // false, while "d/m" returns true on its first character.
            switch (code[i].toLower().unicode()) {
            case u'd':
            case u'm':
            case u'y':
            case u'h':
            case u's':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

QDateTime date_from_serial(double serial, bool date1904) {
    // This check has to come first: converting a NaN, an infinity or a huge double to an integer
    // below would be undefined.
    if (!std::isfinite(serial) || serial < 0 || serial >= END_SERIAL) {
        return {};
    }
    const double whole_days = std::floor(serial);
    // The fraction is rounded to the nearest millisecond and may round up to a whole day, which
    // addMSecs carries into the next date. Serial 45000.5 gives 2023-03-15 at 12:00.
    const qint64 ms = std::llround((serial - whole_days) * double(MS_PER_DAY));
    const qint64 days = qint64(whole_days);
    QDate epoch;
    if (date1904) {
        epoch = QDate(1904, 1, 1);
    } else if (days < 60) {
        // Serial 1 is 1900-01-01. Excel counts a 29 February 1900 that never was (serial
        // 60), so from there on the count runs from one day earlier and the phantom day
        // itself lands on 28 February.
        epoch = QDate(1899, 12, 31);
    } else {
        epoch = QDate(1899, 12, 30);
    }
    return QDateTime(epoch.addDays(days), QTime(0, 0), Qt::UTC).addMSecs(ms);
}

EncryptedWorkbookError::EncryptedWorkbookError(const QString& path)
    : XlsxError(QStringLiteral("%1 is protected with a password.").arg(path)), _path(path) {}

}  // namespace kestrune::xlsx
