// The six extraction preferences, their defaults, the date patterns and their settings keys.
#include "preferences/extraction_preferences.h"

#include "base/settings_store.h"

namespace kestrune {

// Carries the extraction preferences between their struct and the settings store, and looks up
// date patterns by key. Loading and storing both walk PREFERENCE_FIELDS, so they agree on the
// keys, and a further yes/no preference needs no change to either loop.
std::optional<QString> date_pattern_for(const QString& date_format_key) {
    for (const DateFormatEntry& entry : DATE_FORMATS) {
        if (date_format_key == QLatin1String(entry.key)) {
            return QString::fromLatin1(entry.pattern);
        }
    }
    return std::nullopt;
}

ExtractionPreferences load_extraction_preferences() {
    const auto settings = get_settings();
    ExtractionPreferences prefs;
    for (const PreferenceField& field : PREFERENCE_FIELDS) {
        const QString key = QLatin1String(field.key);
        if (field.flag != nullptr) {
            prefs.*field.flag = settings_bool(*settings, key);
        } else {
            // A null flag stands for the date format, so the table can hold just one such row; a
            // second would overwrite this field.
            prefs.date_format = settings_text(*settings, key);
        }
    }
    return prefs;
}

void store_extraction_preferences(const ExtractionPreferences& prefs) {
    const auto settings = get_settings();
    for (const PreferenceField& field : PREFERENCE_FIELDS) {
        const QString key = QLatin1String(field.key);
        if (field.flag != nullptr) {
            settings->setValue(key, prefs.*field.flag);
        } else {
            // The text is stored unchecked, even when date_pattern_for knows no pattern for it.
            settings->setValue(key, prefs.date_format);
        }
    }
}

}  // namespace kestrune
