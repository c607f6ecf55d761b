// What the help page and the release notes share: reading a language's texts and filling them.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kestrune {

using TextMap = QHash<QString, QString>;

// A language's page cannot be built: texts missing, a placeholder without a value, no file.
class HelpContentError : public std::runtime_error {
public:
    explicit HelpContentError(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// Fails with "<what> missing for <lang>: <keys>" when `texts` lacks any of `keys`.
void require_texts(const QString& what, const QString& lang, const TextMap& texts,
                   const QStringList& keys);
// Every {name} of `text` replaced by context[name]; a name without a value fails.
QString fill_content_text(const QString& text, const TextMap& context);
// The texts of `lang` from the language data folder `kind` ("help", "release_notes").
TextMap read_language_content(const QString& kind, const QString& lang);
// The catalogue table of `lang`; fails when the language has none.
TextMap language_catalogue(const QString& lang);
// Runs `render` for `lang`; when that fails, for German ("de") or else English, as a last
// resort English; the error of the last try passes on when none succeeds.
template <typename Render> QString render_with_fallback(const QString& lang, Render render) {
    QStringList tries{lang};
    for (const QString& fallback :
         {lang == u"de" ? QStringLiteral("de") : QStringLiteral("en"), QStringLiteral("en")}) {
        if (!tries.contains(fallback)) {
            tries.append(fallback);
        }
    }
    for (qsizetype i = 0;; ++i) {
        try {
            return render(tries.at(i));
        } catch (const HelpContentError&) {
            if (i + 1 == tries.size()) {
                throw;
            }
        }
    }
}

}  // namespace kestrune
