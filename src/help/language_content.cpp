// What the help page and the release notes share: reading a language's texts and filling them.
#include "help/language_content.h"

#include "translations/translations.h"

#include <QDir>
#include <QRegularExpression>

namespace kestrune {

// Supplies a language's texts as key-to-text maps, from a JSON file or the translation registry,
// and checks and fills them. A renderer passes its map through require_texts first and then fills
// it text by text with fill_content_text. Failures are thrown as HelpContentError, the one type
// render_with_fallback catches to move on to the next language.
void require_texts(const QString& what, const QString& lang, const TextMap& texts,
                   const QStringList& keys) {
    QStringList missing;
    for (const QString& key : keys) {
        if (!texts.contains(key)) {
            missing.append(key);
        }
    }
    if (!missing.isEmpty()) {
        throw HelpContentError(
            QStringLiteral("%1 missing for %2: %3").arg(what, lang, missing.join(u", ")));
    }
}

QString fill_content_text(const QString& text, const TextMap& context) {
    static const QRegularExpression pattern(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QString filled;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const auto value = context.constFind(match.captured(1));
        if (value == context.cend()) {
            throw HelpContentError(QStringLiteral("no value for {%1}").arg(match.captured(1)));
        }
        // Adds the stretch between the previous placeholder and this one: "v{version}!" with 1.2
        // adds "v", then "1.2", and the tail after the loop adds "!". Inserted values are not
        // searched again, so braces inside a value stay.
        filled += QStringView(text).mid(last, match.capturedStart() - last);
        filled += *value;
        last = match.capturedEnd();
    }
    filled += QStringView(text).mid(last);
    return filled;
}

TextMap read_language_content(const QString& kind, const QString& lang) {
    // The code becomes part of a file name, so an empty one, a leading dot or a path separator is
    // refused before the path is built.
    if (lang.isEmpty() || lang.startsWith(u'.') || lang.contains(u'/') || lang.contains(u'\\')) {
        throw HelpContentError(QStringLiteral("no %1 texts for \"%2\"").arg(kind, lang));
    }
    const QString path =
        QDir(language_data_directory(kind)).filePath(lang + QStringLiteral(".json"));
    QString error;
    const std::optional<TextTable> table = read_text_table(path, &error);
    if (!table) {
        throw HelpContentError(
            QStringLiteral("%1 texts for %2 unreadable: %3").arg(kind, lang, error));
    }
    return table->texts;
}

TextMap language_catalogue(const QString& lang) {
    const TranslationRegistry& registry = TRANSLATIONS();
    const auto table = registry.constFind(lang);
    if (table == registry.cend()) {
        throw HelpContentError(QStringLiteral("no catalogue for %1").arg(lang));
    }
    return table->texts;
}

}  // namespace kestrune
