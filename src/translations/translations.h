// Text lookup by catalogue key, language detection and the language tables read from data files.
#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariantHash>
#include <array>
#include <functional>
#include <optional>

namespace kestrune {

// One language's texts, keys in the order of their file.
struct TextTable {
    QStringList keys;
    QHash<QString, QString> texts;
};

// Reads a file holding one flat JSON object of texts, keeping the order of its keys. Gives
// nothing (and the reason in `error`) for a missing file, invalid UTF-8, anything but an object
// of strings, or a key written twice.
std::optional<TextTable> read_text_table(const QString& path, QString* error = nullptr);

// The folder of one kind of language data ("translations", "help", "release_notes") in the
// resource directory; one file per language, named by its code with the suffix ".json".
QString language_data_directory(const QString& kind);
// Points every language data folder at `root`/<kind> instead (empty: back to the resource
// directory) and forgets the loaded tables and the detected system language.
void set_language_data_root_for_testing(const QString& root);

using TranslationRegistry = QHash<QString, TextTable>;
// Every language table found in the translations folder, loaded on first use.
const TranslationRegistry& TRANSLATIONS();
// True when the translations folder holds a table file for `code` (whether or not it loads).
bool translation_exists(const QString& code);
// Reads every table file of the translations folder; files that do not load are left out.
TranslationRegistry load_translations();

// The `{name}` placeholders of a text, each once, in order of first appearance.
QStringList placeholder_names(const QString& text);

// The text of `key` in the language in force (else English, else the key itself), with its
// {name} placeholders filled from `values` when values are given. A placeholder without a
// value leaves the whole text unfilled.
QString tr(const QString& key, const QVariantHash& values = {});
// The language code in force (never "system"): the override when one is set, else the stored
// choice when it has a table, else the language detected from the system.
QString get_system_language();
// The language a stored choice means: the choice when it is a code with a table, else the
// language detected from the system ("system", empty or unknown codes). Reads no settings.
QString language_for_choice(const QString& stored_choice);
// Makes every later lookup of this process use `code` whatever the stored choice (the
// command-line front end's --lang); an empty code ends the override.
void set_language_override(const QString& code);

// Where the system's language can be read; production fills it from the platform.
struct SystemLanguageSources {
    QLocale system_locale;
    // The output of the preferred-languages probe; nothing when the probe failed.
    std::function<std::optional<QString>()> preferred_languages;
    // The process's locale name, such as "de_DE"; empty when there is none.
    std::function<QString()> process_locale_name;
};
// Steps after the stored choice: Qt's system locale, the preferred-languages probe, the process
// locale (only where `table_exists` holds for it), else "en".
QString detect_system_language(const SystemLanguageSources& sources,
                               const std::function<bool(const QString&)>& table_exists);
// detect_system_language on this platform, computed once per process.
QString system_language();
// Runs `defaults read -g AppleLanguages` with a 1-second limit where such a program exists.
std::optional<QString> run_preferred_languages_probe();
// The C library's locale for messages from LC_ALL, LC_MESSAGES or LANG (never "C" or
// "POSIX"); else the name of Qt's system locale.
QString read_process_locale_name();

struct LanguageChoice {
    const char* code;
    const char* name;  // UTF-8, the same in every interface language
};
// The languages offered in the preferences, "system" first.
inline constexpr std::array<LanguageChoice, 27> AVAILABLE_LANGUAGES{{
    {"system", "System Language / Systemsprache"},
    {"en", "English"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"es", "Español"},
    {"it", "Italiano"},
    {"nl", "Nederlands"},
    {"pt", "Português"},
    {"sv", "Svenska"},
    {"da", "Dansk"},
    {"fi", "Suomi"},
    {"pl", "Polski"},
    {"cs", "Čeština"},
    {"hu", "Magyar"},
    {"ar", "العربية"},
    {"el", "Ελληνικά"},
    {"hi", "हिन्दी"},
    {"id", "Bahasa Indonesia"},
    {"ja", "日本語"},
    {"ko", "한국어"},
    {"nb", "Norsk"},
    {"ru", "Русский"},
    {"tr", "Türkçe"},
    {"vi", "Tiếng Việt"},
    {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
    {"pt-PT", "Português (Portugal)"},
}};

}  // namespace kestrune
