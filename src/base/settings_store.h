// The per-user settings store: how it is opened, its keys with types and defaults.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <span>

namespace kestrune {

inline constexpr char ORGANIZATION_IDENTIFIER[] = "org.kestrune";
inline constexpr char APPLICATION_NAME[] = "Kestrune";

enum class SettingType { boolean, text, path };

struct SettingKey {
    const char* name;
    SettingType type;
};

// Every key the program stores, in one place.
std::span<const SettingKey> settings_keys();
// The default of a key when it is absent (an invalid QVariant for keys without one).
QVariant setting_default(const QString& key);

// A fresh handle on the store; nothing of it is cached between uses.
std::unique_ptr<QSettings> get_settings();

// The key as text: converted when it converts, else its raw value as text, else `fallback`;
// an absent or empty value also gives `fallback`.
QString settings_string(const QSettings& settings, const QString& key,
                        const QString& fallback = QString());
// A boolean key read with its default from the key table.
bool settings_bool(const QSettings& settings, const QString& key);
// A text key read with its default from the key table (paths through settings_string).
QString settings_text(const QSettings& settings, const QString& key);

}  // namespace kestrune
