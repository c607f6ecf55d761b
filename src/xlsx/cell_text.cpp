// Texts as cells and ranges hold them: Excel's _xHHHH_ escapes, the characters XML can carry,
// numbers in the C locale, and cell ranges.
#include "xlsx/editable_workbook_internal.h"

#include <QRegularExpression>
#include <charconv>

namespace kestrune::xlsx::editing {

// Excel writes characters XML cannot hold, and a literal "_x", as "_xHHHH_".
QString decode_escapes(QString text) {
    if (!text.contains(QLatin1String("_x"))) {
        return text;
    }
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString decoded;
    qsizetype last = 0;
    auto matches = escape.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        decoded += QStringView(text).mid(last, match.capturedStart() - last);
        decoded += QChar(char16_t(match.capturedView(1).toUShort(nullptr, 16)));
        last = match.capturedEnd();
    }
    decoded += QStringView(text).mid(last);
    return decoded;
}

// A literal "_xHHHH_" must not be decoded by the next reader.
QString encode_escapes(QString text) {
    if (!text.contains(QLatin1String("_x"))) {
        return text;
    }
    static const QRegularExpression literal(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    return text.replace(literal, QStringLiteral("_x005F_\\1"));
}

// Removes what XML 1.0 cannot carry: control characters other than tab, line feed and
// carriage return, the non-characters U+FFFE/U+FFFF, and halves of surrogate pairs.
QString xml_characters_only(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                out += text[i];
                out += text[i + 1];
                ++i;
            }
            continue;
        }
        if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF ||
            (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')) {
            continue;
        }
        out += text[i];
    }
    return out;
}

// The shortest text that reads back as the same double, in the C locale.
std::string number_text(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// "A1:F20" or "$A$1:$F$20" (a single cell is a range of one).
bool parse_range(QStringView text, std::array<int, 4>& range) {
    QString plain = text.toString();
    plain.remove(u'$');
    const qsizetype colon = plain.indexOf(u':');
    const QStringView first = colon < 0 ? QStringView(plain) : QStringView(plain).left(colon);
    const QStringView last = colon < 0 ? QStringView(plain) : QStringView(plain).mid(colon + 1);
    return parse_cell_reference(first, range[0], range[1]) &&
           parse_cell_reference(last, range[2], range[3]);
}

QString range_text(int first_row, int first_column, int last_row, int last_column) {
    const QString first = cell_reference(first_row, first_column);
    if (first_row == last_row && first_column == last_column) {
        return first;
    }
    return first + u':' + cell_reference(last_row, last_column);
}

QString absolute_range_text(int first_row, int first_column, int last_row, int last_column) {
    return QStringLiteral("$%1$%2:$%3$%4")
        .arg(column_letters(first_column))
        .arg(first_row)
        .arg(column_letters(last_column))
        .arg(last_row);
}

}  // namespace kestrune::xlsx::editing
