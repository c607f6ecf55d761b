// The six extraction preferences, their defaults, the date patterns and their settings keys.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace kestrune {

struct ExtractionPreferences {
    bool show_duplicate_tags = false;
    bool show_unknown_tags = true;
    bool show_numeric_values = true;
    bool show_group_names = true;
    bool gps_decimal_format = true;
    // A key of DATE_FORMATS; a workbook may carry another text, which means "leave dates".
    QString date_format = QStringLiteral("ISO");

    friend bool operator==(const ExtractionPreferences&, const ExtractionPreferences&) = default;
};

// One extraction preference: its key in the settings store and the settings sheet, its flag on
// the command line, and its field. The date format is the one text preference (`flag` null);
// the others are yes/no. A default is the field's value in ExtractionPreferences{}.
struct PreferenceField {
    const char* key;
    const char* cli_flag;
    bool ExtractionPreferences::*flag;
};

// In the order the command line lists them.
inline constexpr std::array<PreferenceField, 6> PREFERENCE_FIELDS{{
    {"show_group_names", "--group-names", &ExtractionPreferences::show_group_names},
    {"show_numeric_values", "--numeric", &ExtractionPreferences::show_numeric_values},
    {"show_duplicate_tags", "--duplicates", &ExtractionPreferences::show_duplicate_tags},
    {"show_unknown_tags", "--unknown", &ExtractionPreferences::show_unknown_tags},
    {"gps_decimal_format", "--gps-decimal", &ExtractionPreferences::gps_decimal_format},
    {"date_format", "--date-format", nullptr},
}};

struct DateFormatEntry {
    const char* key;
    const char* pattern;
};

inline constexpr std::array<DateFormatEntry, 3> DATE_FORMATS{{
    {"ISO", "%Y-%m-%d %H:%M:%S"},
    {"European", "%d.%m.%Y %H:%M:%S"},
    {"US", "%m/%d/%Y %I:%M:%S %p"},
}};

// The pattern of a DATE_FORMATS key; nothing for any other text.
std::optional<QString> date_pattern_for(const QString& date_format_key);

// The application's own preferences from the settings store, defaults where absent.
ExtractionPreferences load_extraction_preferences();
void store_extraction_preferences(const ExtractionPreferences& prefs);

}  // namespace kestrune
