// Turning the stored parts of a worksheet cell into its value: strings, numbers, booleans,
// errors and dates by number format.
#include "xlsx/sheet_cells.h"

#include <QByteArray>
#include <QDateTime>
#include <charconv>
#include <cmath>

namespace kestrune::xlsx {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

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

void number_value(const StoredCell& cell, const CellContext& context, CellValue& value) {
    const std::string_view digits = trimmed(cell.value);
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
    const bool date_style = cell.style >= 0 && size_t(cell.style) < context.date_styles.size() &&
                            context.date_styles[size_t(cell.style)];
    if (date_style) {
        const QDateTime date = date_from_serial(number, context.date1904);
        if (date.isValid()) {
            value.type = CellValue::Type::date_time;
            value.date_time = date;
            return;
        }
    }
    value.type = CellValue::Type::number;
    value.number = number;
}

}  // namespace

qint64 whole_number(std::string_view text) {
    text = trimmed(text);
    qint64 number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() && number >= 0 ? number : -1;
}

int reference_column(std::string_view reference) {
    size_t letters = 0;
    int column = 0;
    while (letters < reference.size() && letters < 4 && reference[letters] >= 'A' &&
           reference[letters] <= 'Z') {
        column = column * 26 + (reference[letters] - 'A' + 1);
        ++letters;
    }
    const bool has_row = letters < reference.size() && whole_number(reference.substr(letters)) > 0;
    return letters > 0 && letters <= 3 && has_row && column <= MAX_COLUMNS ? column : 0;
}

QString decode_escapes(const QString& text) {
    if (!text.contains(QLatin1String("_x"))) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_') {
            int code = 0;
            bool ok = true;
            for (int k = 2; k < 6 && ok; ++k) {
                const int digit = hex_value(text[i + k].unicode());
                ok = digit >= 0;
                code = code * 16 + digit;
            }
            if (ok) {
                out.append(QChar(char16_t(code)));
                i += 7;
                continue;
            }
        }
        out.append(text[i]);
        ++i;
    }
    return out;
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
    if (!cell.has_value || (type != "str" && trimmed(cell.value).empty())) {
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
        value.text = utf8(cell.value);
    } else if (type == "b") {
        value.type = CellValue::Type::boolean;
        const std::string_view flag = trimmed(cell.value);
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
