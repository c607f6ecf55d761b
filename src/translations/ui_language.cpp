// What the interface language means for Qt: its locale, its direction, the files of Qt's own
// translation, and the mnemonics of menu titles.
#include "translations/ui_language.h"

#include <QChar>
#include <QDir>

namespace kestrune {

namespace {

// Translates the program's language codes into what Qt needs: a locale, a layout direction and the
// names of Qt's own translation files; separately, it marks keyboard mnemonics in menu titles. The
// functions work only on their arguments and constant tables, so they can be called in any order.
// Each row of the table below ties one code to a language and territory.
struct LocaleEntry {
    const char* code;
    QLocale::Language language;
    QLocale::Territory territory;
};

// Codes are matched exactly, including case. "en" has no row because the fallback in qt_locale_for
// already gives English. A new language needs a row here, or its dates and numbers follow United
// States rules.
constexpr LocaleEntry LOCALES[] = {
    {"de", QLocale::German, QLocale::Germany},
    {"fr", QLocale::French, QLocale::France},
    {"es", QLocale::Spanish, QLocale::Spain},
    {"it", QLocale::Italian, QLocale::Italy},
    {"nl", QLocale::Dutch, QLocale::Netherlands},
    {"pt", QLocale::Portuguese, QLocale::Portugal},
    {"pt-PT", QLocale::Portuguese, QLocale::Portugal},
    {"sv", QLocale::Swedish, QLocale::Sweden},
    {"da", QLocale::Danish, QLocale::Denmark},
    {"fi", QLocale::Finnish, QLocale::Finland},
    {"pl", QLocale::Polish, QLocale::Poland},
    {"cs", QLocale::Czech, QLocale::CzechRepublic},
    {"hu", QLocale::Hungarian, QLocale::Hungary},
    {"ja", QLocale::Japanese, QLocale::Japan},
    {"ko", QLocale::Korean, QLocale::SouthKorea},
    {"zh-Hans", QLocale::Chinese, QLocale::China},
    {"zh-Hant", QLocale::Chinese, QLocale::Taiwan},
    {"ru", QLocale::Russian, QLocale::Russia},
    {"ar", QLocale::Arabic, QLocale::SaudiArabia},
    {"el", QLocale::Greek, QLocale::Greece},
    {"tr", QLocale::Turkish, QLocale::Turkey},
    {"vi", QLocale::Vietnamese, QLocale::Vietnam},
    {"hi", QLocale::Hindi, QLocale::India},
    {"id", QLocale::Indonesian, QLocale::Indonesia},
    {"nb", QLocale::NorwegianBokmal, QLocale::Norway},
};

// A letter a keyboard types directly, so Alt and the letter reach the menu bar.
bool can_be_mnemonic(QChar c) {
    // Spaces, digits and "&" are passed over, so the mark lands on a later letter.
    if (!c.isLetter()) {
        return false;
    }
    switch (c.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
    case QChar::Script_Yi:
        return false;
    default:
        return true;
    }
}

}  // namespace

QLocale qt_locale_for(const QString& code) {
    for (const LocaleEntry& entry : LOCALES) {
        if (code == QLatin1String(entry.code)) {
            return QLocale(entry.language, entry.territory);
        }
    }
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

Qt::LayoutDirection layout_direction_for(const QString& code) {
    return code == u"ar" ? Qt::RightToLeft : Qt::LeftToRight;
}

QString qt_translation_name(const QString& code) {
    if (code == u"pt" || code == u"pt-PT") {
        return QStringLiteral("pt_BR");
    }
    if (code == u"zh-Hans") {
        return QStringLiteral("zh_CN");
    }
    if (code == u"zh-Hant") {
        return QStringLiteral("zh_TW");
    }
    return code;
}

QList<QtTranslationFile> qt_translation_files(const QString& code, const QString& bundled_folder,
                                              const QString& qt_folder) {
    QList<QtTranslationFile> files;
    if (code.isEmpty() || code == u"en") {
        return files;
    }
    // The shorter second name catches a file without territory: "zh-Hant" gives qtbase_zh_TW, then
    // qtbase_zh. For "de" both names are qtbase_de, and the contains test below drops the repeat.
    const QString names[] = {QStringLiteral("qtbase_") + qt_translation_name(code),
                             QStringLiteral("qtbase_") + code.left(2)};
    for (const QString& folder : {bundled_folder, qt_folder}) {
        if (folder.isEmpty()) {
            continue;
        }
        for (const QString& name : names) {
            // The path is cleaned before comparing, so two spellings of one folder, such as "a/b"
            // and "a//b", do not produce duplicate entries.
            const QtTranslationFile file{name, QDir::cleanPath(folder)};
            if (!files.contains(file)) {
                files.append(file);
            }
        }
    }
    return files;
}

QStringList menu_titles_with_mnemonics(const QStringList& titles) {
    QStringList result;
    // Case-folded letters used so far, shared by all titles, so earlier titles choose first:
    // "File", "Filter", "Fit" become "&File", "F&ilter", "Fi&t".
    QList<QString> taken;
    for (const QString& title : titles) {
        QString marked;
        bool placed = false;
        for (const QChar c : title) {
            const QString folded = QString(c).toCaseFolded();
            if (!placed && can_be_mnemonic(c) && !taken.contains(folded)) {
                marked += u'&';
                taken.append(folded);
                placed = true;
            }
            marked += c;
            // Qt shows "&&" as a plain ampersand, so one in the text is doubled: "R&D" becomes
            // "&R&&D".
            if (c == u'&') {
                marked += u'&';
            }
        }
        // A title with no free letter is added without a mark, so the result matches the input in
        // length and order.
        result.append(marked);
    }
    return result;
}

}  // namespace kestrune
