// The very hidden settings sheet: its exact JSON text, reading it back, and writing it.
#include "workbook/excel_workbook.h"
#include "xlsx/editable_workbook.h"
#include "xlsx/workbook_reader.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrune {

namespace {

// JSON string as a compact writer with non-ASCII left as is would write it.
QString json_string(const QString& text) {
    QString out;
    // The two extra places are for the quotes. Each escape makes the text longer than that, and
    // the string then grows by itself.
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        default:
            if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                // Other characters pass through unchanged, one UTF-16 unit at a time. The halves
                // of a surrogate pair stay side by side and in order.
                out += c;
            }
        }
    }
    out += u'"';
    return out;
}

QString json_bool(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The object of A1's text when the sheet is ours; nothing for a user's note or another
// program's.
std::optional<QJsonObject> settings_payload(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON alone is not enough: a note such as [1, 2] parses, but it is an array and so not
    // ours.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject payload = document.object();
    // The "app" entry is the mark of ownership, for reading and for overwriting alike. A missing
    // key yields an undefined value, which differs from the expected string, so such an object is
    // refused too.
    if (payload.value(QStringLiteral("app")) != QJsonValue(QLatin1String(SETTINGS_APP))) {
        return std::nullopt;
    }
    return payload;
}

// Only a text cell can hold our JSON. A number in A1 marks the sheet as somebody else's.
std::optional<QJsonObject> settings_payload(const xlsx::CellValue& a1) {
    if (a1.type != xlsx::CellValue::Type::text) {
        return std::nullopt;
    }
    return settings_payload(a1.text);
}

}  // namespace

// Starts from the defaults and lets each known key of the right type replace its field. Unknown
// keys are ignored, and a flag stored as the string "true" instead of a boolean leaves the default
// in place. One bad entry therefore does not discard the rest.
std::optional<ExtractionPreferences>
validate_preferences(const QJsonObject& preferences,
                     const std::optional<ExtractionPreferences>& defaults) {
    ExtractionPreferences merged = defaults.value_or(ExtractionPreferences{});
    bool any_valid = false;
    for (const PreferenceField& field : PREFERENCE_FIELDS) {
        const QJsonValue value = preferences.value(QLatin1String(field.key));
        // A table row with a member pointer describes a boolean field; a row with a null pointer
        // stands for the date format. A new field that is neither needs its own branch here and in
        // settings_json_text.
        if (field.flag != nullptr && value.isBool()) {
            merged.*field.flag = value.toBool();
            any_valid = true;
        } else if (field.flag == nullptr && value.isString()) {
            // Any string is taken, even an empty one; whether it is a usable format is not checked
            // here.
            merged.date_format = value.toString();
            any_valid = true;
        }
    }
    // Returning nothing instead of the bare defaults lets the caller tell "no usable preference
    // stored" from "preferences stored".
    if (!any_valid) {
        return std::nullopt;
    }
    return merged;
}

QString settings_json_text(const ExtractionPreferences& preferences, const QString& app_version) {
    // Keys in ascending order at every level, ", " and ": " as separators.
    std::vector<const PreferenceField*> fields;
    // Pointers are collected so that the sort leaves the shared table in its own order.
    for (const PreferenceField& field : PREFERENCE_FIELDS) {
        fields.push_back(&field);
    }
    // Compares the key texts byte by byte. Without this comparator the pointers would be ordered
    // by address.
    std::sort(fields.begin(), fields.end(), [](const PreferenceField* a, const PreferenceField* b) {
        return std::strcmp(a->key, b->key) < 0;
    });
    QStringList prefs;
    for (const PreferenceField* field : fields) {
        // Both values go into one arg call, which fills the places in a single pass. A date format
        // that itself contains "%1" is therefore written as it is and not replaced.
        prefs << QStringLiteral("\"%1\": %2")
                     .arg(QLatin1String(field->key), field->flag != nullptr
                                                         ? json_bool(preferences.*field->flag)
                                                         : json_string(preferences.date_format));
    }
    // The outer keys are sorted by hand in this literal, so a new one must be put in its
    // alphabetical place. Again a single arg call keeps percent signs in the inserted texts
    // intact.
    return QStringLiteral(
               "{\"app\": %1, \"app_version\": %2, \"prefs\": {%3}, \"schema_version\": %4}")
        .arg(json_string(QLatin1String(SETTINGS_APP)), json_string(app_version),
             prefs.join(QStringLiteral(", ")), QString::number(SETTINGS_SCHEMA_VERSION));
}

std::optional<ExtractionPreferences>
preferences_from_settings_json(const QString& text,
                               const std::optional<ExtractionPreferences>& defaults) {
    const std::optional<QJsonObject> payload = settings_payload(text);
    if (!payload) {
        return std::nullopt;
    }
    const QJsonValue schema = payload->value(QStringLiteral("schema_version"));
    // The version must be a JSON number exactly equal to ours. Text of any other schema, or a
    // version stored as a string, counts as having no preferences.
    if (!schema.isDouble() || schema.toDouble() != SETTINGS_SCHEMA_VERSION) {
        return std::nullopt;
    }
    const QJsonValue prefs = payload->value(QStringLiteral("prefs"));
    if (!prefs.isObject()) {
        return std::nullopt;
    }
    return validate_preferences(prefs.toObject(), defaults);
}

std::optional<ExtractionPreferences>
read_workbook_preferences(const QString& path,
                          const std::optional<ExtractionPreferences>& defaults) {
    const xlsx::WorkbookReader reader(path);
    for (const xlsx::SheetInfo& sheet : reader.sheets()) {
        // The name must match exactly, including case. A sheet of another kind under this name is
        // passed over, and the first matching worksheet decides the result.
        if (sheet.name != QLatin1String(SETTINGS_SHEET) ||
            sheet.kind != xlsx::SheetKind::worksheet) {
            continue;
        }
        xlsx::CellValue a1;
        reader.read_rows(sheet, [&](int row, const std::vector<xlsx::Cell>& cells) {
            // The position is checked because the first cell delivered need not be A1: a value in
            // B1 or A2 must not be taken for the settings.
            if (row == 1 && !cells.empty() && cells.front().column == 1) {
                a1 = cells.front().value;
            }
            return false;
        });
        if (a1.type != xlsx::CellValue::Type::text) {
            return std::nullopt;
        }
        return preferences_from_settings_json(a1.text, defaults);
    }
    return std::nullopt;
}

// Either refuses with SettingsSheetConflictError before changing anything, or leaves one settings
// sheet whose A1 holds the JSON text.
void write_workbook_preferences(xlsx::EditableWorkbook& workbook,
                                const ExtractionPreferences& preferences,
                                const QString& app_version) {
    const QString name = QString::fromLatin1(SETTINGS_SHEET);
    int index = workbook.sheet_index(name);
    if (index >= 0) {
        const xlsx::SheetInfo& sheet = workbook.sheets()[size_t(index)];
        // The kind is tested first, so that cells are read only from a real worksheet. The schema
        // version plays no part here: a sheet of ours with another version is replaced, though
        // reading ignores it.
        if (sheet.kind != xlsx::SheetKind::worksheet ||
            !settings_payload(workbook.worksheet(index).value(1, 1))) {
            // The user's own sheet under our name: never overwrite it.
            throw SettingsSheetConflictError();
        }
        // Drops everything on our old sheet, so that no stray cell survives beside the new A1.
        workbook.worksheet(index).clear_rows();
    } else {
        index = workbook.add_worksheet(name, xlsx::SheetState::very_hidden);
    }
    xlsx::NewCellValue text;
    text.type = xlsx::NewCellValue::Type::text;
    text.text = settings_json_text(preferences, app_version);
    workbook.worksheet(index).set_value(1, 1, text);
    // Needed for a sheet that already existed, since it may have been made visible in the
    // meantime. Excel does not offer a very hidden sheet in its Unhide dialog.
    workbook.set_sheet_state(index, xlsx::SheetState::very_hidden);
}

}  // namespace kestrune
