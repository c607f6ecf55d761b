// The per-user settings store: how it is opened, its keys with types and defaults.
#include "base/settings_store.h"

#include "base/app_constants.h"

#include <QDir>
#include <QStandardPaths>
#include <array>

namespace kestrune {

namespace {

// Lists the known settings with their types, supplies their defaults and reads them from the
// per-user store. settings_bool() and settings_text() fall back to setting_default(), while
// settings_string() takes its fallback from the caller. The type in this table decides whether
// settings_text() treats a value as a path. Table and defaults are separate, so a new key needs an
// entry here and, unless it has no default, a branch in setting_default().
constexpr std::array<SettingKey, 14> SETTINGS_KEYS{{
    {"show_duplicate_tags", SettingType::boolean},
    {"show_unknown_tags", SettingType::boolean},
    {"show_numeric_values", SettingType::boolean},
    {"show_group_names", SettingType::boolean},
    {"gps_decimal_format", SettingType::boolean},
    {"date_format", SettingType::text},
    {"user_language", SettingType::text},
    {"ui_theme", SettingType::text},
    {"field_scope", SettingType::text},
    {"last_mode", SettingType::text},
    {"last_seen_version", SettingType::text},
    {"last_source_dir", SettingType::path},
    {"last_excel_dir", SettingType::path},
    {"last_export_path", SettingType::path},
}};

// The pointer leads into the constant table and stays valid for the whole run; an unknown key
// gives null, which callers must check.
const SettingKey* find_key(const QString& key) {
    for (const SettingKey& entry : SETTINGS_KEYS) {
        if (key == QLatin1String(entry.name)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const SettingKey> settings_keys() {
    return SETTINGS_KEYS;
}

// A key without a branch gives an invalid QVariant, which reads as false through toBool() and as
// an empty text through toString().
QVariant setting_default(const QString& key) {
    if (key == u"show_duplicate_tags") {
        return false;
    }
    if (key == u"show_unknown_tags" || key == u"show_numeric_values" ||
        key == u"show_group_names" || key == u"gps_decimal_format") {
        return true;
    }
    if (key == u"date_format") {
        return QStringLiteral("ISO");
    }
    if (key == u"ui_theme") {
        return QStringLiteral("system");
    }
    if (key == u"field_scope") {
        return QStringLiteral("all");
    }
    if (key == u"last_mode") {
        return QStringLiteral("new");
    }
    if (key == u"last_seen_version") {
        return QStringLiteral("0.0.0");
    }
    if (key == u"last_source_dir") {
        return QDir::homePath();
    }
    if (key == u"last_excel_dir") {
        return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads"));
    }
    if (key == u"last_export_path") {
        QString name = QString::fromLatin1(DEFAULT_FILE_NAME);
        // Dropping the first character relies on the constant beginning with "~": what remains,
        // "/Desktop/Exiftool_export.xlsx", is added to the home folder.
        return QDir::homePath() + name.mid(1);
    }
    return {};  // user_language has no default: absent means "follow the system"
}

std::unique_ptr<QSettings> get_settings() {
    // QSettings cannot be copied, so each call hands the caller a new object to own.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(ORGANIZATION_IDENTIFIER),
                                       QString::fromLatin1(APPLICATION_NAME));
}

QString settings_string(const QSettings& settings, const QString& key, const QString& fallback) {
    const QVariant raw = settings.value(key);
    if (!raw.isValid() || raw.isNull()) {
        return fallback;
    }
    QString text;
    if (raw.typeId() == QMetaType::QStringList) {
        // An INI store reads an unquoted "a, b" back as a list: its raw text is the joined list.
        text = raw.toStringList().join(QStringLiteral(", "));
    } else if (raw.canConvert<QString>()) {
        text = raw.toString();
    } else {
        return fallback;
    }
    // A stored empty text counts as absent here, so the result is empty only when the fallback is.
    return text.isEmpty() ? fallback : text;
}

bool settings_bool(const QSettings& settings, const QString& key) {
    // A missing key yields the default as a real bool, which skips the text branch and is returned
    // at the end.
    const QVariant value = settings.value(key, setting_default(key));
    if (value.typeId() == QMetaType::QString) {
        // Stores written by hand or by other tools hold "true"/"false" texts.
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"1") {
            return true;
        }
        if (text == u"false" || text == u"0") {
            return false;
        }
        // Any other text, such as "yes", gives the key's default: false for show_duplicate_tags,
        // true for the other four boolean keys.
        return setting_default(key).toBool();
    }
    return value.toBool();
}

QString settings_text(const QSettings& settings, const QString& key) {
    const SettingKey* entry = find_key(key);
    const QString fallback = setting_default(key).toString();
    if (entry != nullptr && entry->type == SettingType::path) {
        // Paths take the stricter reading, where an empty stored text is replaced by the default
        // folder or file.
        return settings_string(settings, key, fallback);
    }
    // Other keys keep a stored empty text as it is; only a missing key or a value that cannot
    // become text gives the default. For user_language that default is an empty text.
    const QVariant value = settings.value(key, setting_default(key));
    return value.canConvert<QString>() ? value.toString() : fallback;
}

}  // namespace kestrune
