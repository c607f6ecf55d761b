// What the interface language means for Qt: its locale, its direction, the files of Qt's own
// translation, and the mnemonics of menu titles.
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <Qt>

namespace kestrune {

// Qt's default locale for a language code; English (United States) for any code without one.
QLocale qt_locale_for(const QString& code);
// Right to left for Arabic, else left to right.
Qt::LayoutDirection layout_direction_for(const QString& code);

// The name Qt gives a language in its translation files ("pt_BR" for "pt", "zh_TW" for
// "zh-Hant"); the code itself for every other language.
QString qt_translation_name(const QString& code);

// One place to look for Qt's own translation: QTranslator::load(name, directory).
struct QtTranslationFile {
    QString name;
    QString directory;
    friend bool operator==(const QtTranslationFile&, const QtTranslationFile&) = default;
};
// Where Qt's translation for `code` is sought, in order: the program's own folder by Qt's name,
// then by the first two letters, then Qt's translations folder the same way. Nothing for
// English, whose texts Qt has built in.
QList<QtTranslationFile> qt_translation_files(const QString& code, const QString& bundled_folder,
                                              const QString& qt_folder);

// The menu titles with a keyboard mnemonic each ("&File"): the first letter that no earlier
// title took, ignoring case. Letters typed through an input method (Chinese, Japanese, Korean)
// cannot be pressed with Alt, so a title made only of them gets none. A "&" of the text is kept
// as text.
QStringList menu_titles_with_mnemonics(const QStringList& titles);

}  // namespace kestrune
