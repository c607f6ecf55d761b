// The help page: the keys of its texts and the renderer that lays them out for one language.
#pragma once

#include "help/language_content.h"

#include <QString>
#include <QStringList>

namespace kestrune::help_layout {

// The 79 help texts every language supplies, in page order of their groups.
const QStringList& STRING_KEYS();
// The catalogue keys whose texts (button and mode names) the help texts may name as {key}.
const QStringList& UI_KEYS();

// The help page of `lang` as rich text: `table` is the language's catalogue, `strings` its help
// texts. Fails with HelpContentError when a help text or catalogue text is missing or a help
// text names a placeholder that has no value.
QString render_help(const QString& lang, const TextMap& table, const TextMap& strings,
                    const QString& version,
                    const QString& exiftool_version = QStringLiteral("Unknown"));

// The page of one language from its data files; fails when the language has none.
QString get_help_content(const QString& lang, const QString& version,
                         const QString& exiftool_version = QStringLiteral("Unknown"));

// The page for `lang` with the application's version, falling back to German for "de" and to
// English otherwise when that language's page cannot be built.
QString load_help_content(const QString& lang,
                          const QString& exiftool_version = QStringLiteral("Unknown"));

}  // namespace kestrune::help_layout
