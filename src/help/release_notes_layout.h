// The release notes: the keys of their texts and the renderer that lays them out.
#pragma once

#include "help/language_content.h"

#include <QString>
#include <QStringList>

namespace kestrune::release_notes_layout {

// The 50 release-note texts every language supplies.
const QStringList& STRING_KEYS();

// The notes of `lang` as rich text. Fails with HelpContentError when a text is missing or names
// a placeholder other than {version}.
QString render_release_notes(const QString& lang, const TextMap& strings, const QString& version,
                             const QString& exiftool_version = QStringLiteral("Unknown"));

// The notes of one language from its data file; fails when the language has none.
QString get_default_release_notes(const QString& lang, const QString& version,
                                  const QString& exiftool_version = QStringLiteral("Unknown"));

// The notes of `version` in the interface language in force, falling back to German for "de"
// and to English otherwise; the support mail names no ExifTool version ("Unknown").
QString load_release_notes(const QString& version);
// The same for a given language.
QString load_release_notes_for(const QString& lang, const QString& version);

}  // namespace kestrune::release_notes_layout
