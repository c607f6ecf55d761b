// The six extraction preferences, their defaults, the date patterns and their settings keys.
#include "preferences/extraction_preferences.h"

#include "base/settings_store.h"

namespace kestrune {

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
    prefs.show_duplicate_tags = settings_bool(*settings, QStringLiteral("show_duplicate_tags"));
    prefs.show_unknown_tags = settings_bool(*settings, QStringLiteral("show_unknown_tags"));
    prefs.show_numeric_values = settings_bool(*settings, QStringLiteral("show_numeric_values"));
    prefs.show_group_names = settings_bool(*settings, QStringLiteral("show_group_names"));
    prefs.gps_decimal_format = settings_bool(*settings, QStringLiteral("gps_decimal_format"));
    prefs.date_format = settings_text(*settings, QStringLiteral("date_format"));
    return prefs;
}

void store_extraction_preferences(const ExtractionPreferences& prefs) {
    const auto settings = get_settings();
    settings->setValue(QStringLiteral("show_duplicate_tags"), prefs.show_duplicate_tags);
    settings->setValue(QStringLiteral("show_unknown_tags"), prefs.show_unknown_tags);
    settings->setValue(QStringLiteral("show_numeric_values"), prefs.show_numeric_values);
    settings->setValue(QStringLiteral("show_group_names"), prefs.show_group_names);
    settings->setValue(QStringLiteral("gps_decimal_format"), prefs.gps_decimal_format);
    settings->setValue(QStringLiteral("date_format"), prefs.date_format);
}

}  // namespace kestrune
