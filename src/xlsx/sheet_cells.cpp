// Helpers of the readers of worksheet XML: escapes, whole numbers and cell references.
#include "xlsx/sheet_cells.h"

#include <charconv>

namespace kestrune::xlsx {

namespace {

// Reads small values out of worksheet text: numbers, column letters and escaped characters. Input
// that does not fit yields a marker instead of an exception: -1 for a number or hex digit, 0 for a
// column. A malformed escape is copied as it stands.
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

}  // namespace

qint64 whole_number(std::string_view text) {
    text = trim_xml_space(text);
    qint64 number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Requires the whole text to be consumed, so "12.0", an empty text and an overflowing number
    // all give -1.
    return error == std::errc() && end == text.data() + text.size() && number >= 0 ? number : -1;
}

int reference_column(std::string_view reference) {
    size_t letters = 0;
    int column = 0;
    while (letters < reference.size() && letters < 4 && reference[letters] >= 'A' &&
           reference[letters] <= 'Z') {
        // Letters are base-26 digits from 1 to 26: "AB12" gives 1, then 1 * 26 + 2 = 28. Reading
        // stops at a fourth letter, which is enough to reject the reference.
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
                // Skips the whole escape, so its result is not scanned again: "_x005F_x000D_"
                // becomes the literal text "_x000D_".
                i += 7;
                continue;
            }
        }
        out.append(text[i]);
        ++i;
    }
    return out;
}

std::string_view trim_xml_space(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace kestrune::xlsx
