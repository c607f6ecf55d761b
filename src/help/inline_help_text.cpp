// Inline help messages: how a catalogue text becomes rich text and how tall its dialog opens.
#include "help/inline_help_text.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace kestrune {

namespace {

constexpr int RICH_HEIGHT = 400;
constexpr int PLAIN_BASE_HEIGHT = 180;
constexpr int PLAIN_CHARACTERS_PER_PIXEL = 6;
constexpr int PLAIN_MIN_HEIGHT = 220;
constexpr int PLAIN_MAX_HEIGHT = 360;

}  // namespace

bool is_rich_inline_help(const QString& text) {
    static const QRegularExpression markup(
        QStringLiteral("</?(p|ul|ol|li|h[1-6]|b|strong|code|div|br)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    return markup.match(text).hasMatch();
}

QString inline_help_html(const QString& text) {
    if (is_rich_inline_help(text)) {
        return text;
    }
    QStringList paragraphs;
    for (const QString& block : text.split(QStringLiteral("\n\n"))) {
        QStringList lines;
        for (const QString& line : block.split(u'\n')) {
            // toHtmlEscaped leaves the apostrophe as it is; it is escaped like the other quote.
            lines.append(line.toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;")));
        }
        paragraphs.append(QStringLiteral("<p>") + lines.join(QStringLiteral("<br>")) +
                          QStringLiteral("</p>"));
    }
    return paragraphs.join(u'\n');
}

int inline_help_dialog_height(const QString& text, int needed) {
    if (is_rich_inline_help(text)) {
        return RICH_HEIGHT;
    }
    // The length alone underestimates scripts whose characters are wide (Chinese, Japanese,
    // Korean) and the page's generous line height; the laid-out text says what really fits.
    const auto grown =
        PLAIN_BASE_HEIGHT + static_cast<int>(text.size() / PLAIN_CHARACTERS_PER_PIXEL);
    return std::clamp(std::max(grown, needed), PLAIN_MIN_HEIGHT, PLAIN_MAX_HEIGHT);
}

}  // namespace kestrune
