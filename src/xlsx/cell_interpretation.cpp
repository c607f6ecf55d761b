// The one meaning of a stored worksheet cell (type, shared string, escapes, number format, date
// rules) and of a sheet's relationship type, shared by the streaming and the editing readers.
#include "xlsx/cell_interpretation.h"

#include "xlsx/sheet_cells.h"

#include <QByteArray>
#include <QDateTime>
#include <charconv>
#include <cmath>

namespace kestrune::xlsx {

namespace {

constexpr qint64 SECONDS_PER_DAY = 86400;

QString utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// An ISO 8601 date, time or both as stored in cells of type "d"; the wall time as written.
QDateTime date_from_iso(const QString& text) {
    const QString iso = text.trimmed();
    QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (parsed.isValid()) {
        return QDateTime(parsed.date(), parsed.time(), Qt::UTC);
    }
    const QDate date = QDate::fromString(iso, Qt::ISODate);
    if (date.isValid()) {
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    }
    return {};
}

DateStyle style_at(const CellContext& context, qint64 style) {
    return style >= 0 && size_t(style) < context.date_styles.size()
               ? context.date_styles[size_t(style)]
               : DateStyle::none;
}

void number_value(const StoredCell& cell, const CellContext& context, CellValue& value) {
    const std::string_view digits = trim_xml_space(cell.value);
    double number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    bool ok = error == std::errc() && end == digits.data() + digits.size();
    if (!ok) {
        // Forms the fast parser does not take, such as a leading "+".
        number = QByteArray(digits.data(), qsizetype(digits.size())).toDouble(&ok);
    }
    if (!ok || !std::isfinite(number)) {
        // Not a number after all: keep what was stored rather than lose it.
        value.type = CellValue::Type::text;
        value.text = utf8(cell.value);
        return;
    }
    const DateStyle style = style_at(context, cell.style);
    if (style == DateStyle::date) {
        const QDateTime date = date_from_serial(number, context.date1904);
        if (date.isValid()) {
            value.type = CellValue::Type::date_time;
            value.date_time = date;
            return;
        }
    } else if ((style == DateStyle::time || style == DateStyle::elapsed) && number >= 0) {
        // A time typed into a cell is a fraction of a day; as a date it would become a time
        // on 1899-12-31, which nobody typed.
        value.type = CellValue::Type::text;
        value.text = time_text_from_serial(number, style);
        return;
    }
    value.type = CellValue::Type::number;
    value.number = number;
}

// The letters of a format code that stand for parts of a date or time, lower-cased, with an
// elapsed bracket ("[h]") as its letter in upper case; AM/PM markers, quoted text, escaped
// characters and other brackets are left out.
QString format_tokens(const QString& code) {
    QString tokens;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"') {
            const qsizetype close = code.indexOf(u'"', i + 1);
            if (close < 0) {
                break;
            }
            i = close;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;  // the next character is literal, padding width or fill
        } else if (c == u'[') {
            const qsizetype close = code.indexOf(u']', i + 1);
            if (close < 0) {
                break;
            }
            const QString inside = code.mid(i + 1, close - i - 1).toLower();
            if (!inside.isEmpty() &&
                (inside[0] == u'h' || inside[0] == u'm' || inside[0] == u's') &&
                std::all_of(inside.cbegin(), inside.cend(),
                            [&](QChar k) { return k == inside[0]; })) {
                tokens += inside[0].toUpper();
            }
            i = close;
        } else if (QStringView(code).sliced(i).startsWith(QLatin1String("am/pm"),
                                                          Qt::CaseInsensitive)) {
            i += 4;
        } else if (QStringView(code).sliced(i).startsWith(QLatin1String("a/p"),
                                                          Qt::CaseInsensitive)) {
            i += 2;
        } else {
            const QChar lower = c.toLower();
            if (lower == u'd' || lower == u'm' || lower == u'y' || lower == u'h' || lower == u's') {
                tokens += lower;
            }
        }
    }
    return tokens;
}

}  // namespace

DateStyle date_style_of_code(const QString& code) {
    if (code.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) {
        return DateStyle::none;
    }
    const QString tokens = format_tokens(code);
    bool date = false;
    bool time = false;
    bool elapsed = false;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QChar t = tokens[i];
        if (t == u'd' || t == u'y') {
            date = true;
        } else if (t == u'h' || t == u's') {
            time = true;
        } else if (t == u'H' || t == u'M' || t == u'S') {
            time = true;
            elapsed = true;
        } else if (t == u'm') {
            // "m" is minutes right after hours or right before seconds, else the month.
            qsizetype before = i;
            while (before > 0 && tokens[before - 1] == u'm') {
                --before;
            }
            qsizetype after = i;
            while (after < tokens.size() && tokens[after] == u'm') {
                ++after;
            }
            const bool minutes = (before > 0 && (tokens[before - 1].toLower() == u'h')) ||
                                 (after < tokens.size() && tokens[after].toLower() == u's');
            date = date || !minutes;
            time = time || minutes;
            i = after - 1;
        }
    }
    if (date) {
        return DateStyle::date;
    }
    if (elapsed) {
        return DateStyle::elapsed;
    }
    return time ? DateStyle::time : DateStyle::none;
}

DateStyle date_style_of(int id, const QHash<int, QString>& custom_formats) {
    if (const auto custom = custom_formats.constFind(id); custom != custom_formats.constEnd()) {
        return date_style_of_code(*custom);
    }
    if (id >= 18 && id <= 21) {
        return DateStyle::time;  // h:mm AM/PM, h:mm:ss AM/PM, h:mm, h:mm:ss
    }
    if (id == 45 || id == 47) {
        return DateStyle::time;  // mm:ss, mm:ss.0
    }
    if (id == 46) {
        return DateStyle::elapsed;  // [h]:mm:ss
    }
    return is_builtin_date_format(id) ? DateStyle::date : DateStyle::none;
}

std::vector<DateStyle> date_styles_of(const std::vector<int>& format_ids,
                                      const QHash<int, QString>& custom_formats) {
    std::vector<DateStyle> styles;
    styles.reserve(format_ids.size());
    for (const int id : format_ids) {
        styles.push_back(date_style_of(id, custom_formats));
    }
    return styles;
}

QString time_text_from_serial(double serial, DateStyle style) {
    qint64 seconds = std::llround(serial * double(SECONDS_PER_DAY));
    if (style != DateStyle::elapsed) {
        seconds %= SECONDS_PER_DAY;
    }
    const auto two = [](qint64 n) { return QString::number(n).rightJustified(2, u'0'); };
    return two(seconds / 3600) + u':' + two(seconds / 60 % 60) + u':' + two(seconds % 60);
}

SheetKind sheet_kind_of(QStringView relationship_type) {
    const QStringView kind = relationship_type.sliced(relationship_type.lastIndexOf(u'/') + 1);
    if (kind == u"worksheet") {
        return SheetKind::worksheet;
    }
    if (kind == u"chartsheet") {
        return SheetKind::chartsheet;
    }
    if (kind == u"xlMacrosheet" || kind == u"xlIntlMacrosheet") {
        return SheetKind::macrosheet;
    }
    return SheetKind::dialogsheet;
}

CellValue cell_value_of(const StoredCell& cell, const CellContext& context) {
    CellValue value;
    const std::string_view type = cell.type;
    if (type == "inlineStr") {
        if (cell.has_inline || cell.has_value) {
            value.type = CellValue::Type::text;
            value.text = decode_escapes(utf8(cell.has_inline ? cell.inline_text : cell.value));
        }
        return value;
    }
    // A formula without a stored result has never been calculated: no value. Some writers
    // store that as an empty `<v>`, which only a string result can mean as text.
    if (!cell.has_value || (type != "str" && trim_xml_space(cell.value).empty())) {
        return value;
    }
    if (type == "s") {
        const qint64 index = whole_number(cell.value);
        if (index < 0 || index >= qint64(context.shared_strings.size())) {
            throw XlsxError(
                QStringLiteral("Part %1 of %2 refers to shared string %3, which does not exist.")
                    .arg(context.part, context.path, utf8(cell.value)));
        }
        value.type = CellValue::Type::text;
        value.text = context.shared_strings[size_t(index)];
    } else if (type == "str") {
        value.type = CellValue::Type::text;
        value.text = decode_escapes(utf8(cell.value));
    } else if (type == "b") {
        value.type = CellValue::Type::boolean;
        const std::string_view flag = trim_xml_space(cell.value);
        value.boolean = flag == "1" || flag == "true";
    } else if (type == "e") {
        value.type = CellValue::Type::error;
        value.text = utf8(cell.value);
    } else if (type == "d") {
        const QString text = utf8(cell.value);
        value.date_time = date_from_iso(text);
        value.type = value.date_time.isValid() ? CellValue::Type::date_time : CellValue::Type::text;
        value.text = value.date_time.isValid() ? QString() : text;
    } else {
        number_value(cell, context, value);
    }
    return value;
}

}  // namespace kestrune::xlsx
