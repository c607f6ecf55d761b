// The files as ExifTool reads them back after a write, and whether a planned change arrived.
#include "apply/apply_verify.h"

#include "apply/apply_run.h"
#include "workbook/excel_workbook.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cmath>
#include <optional>

namespace kestrune {

namespace {

// Turns ExifTool's JSON output into tag objects per file and compares planned changes with them.
// parse_read_back files each entry under its reported path and under a normalized key, and tags_of
// looks a file up by both. change_arrived then walks those tags for a key that names the change's
// tag and a value that matches, first as text, then as a date, a number or a coordinate.
// keep_existing_list_items uses the same lookup to alter the plan instead: the stored items decide
// where a list cell is split.
const QLatin1String BASE64_PREFIX("base64:");

bool is_number(const QString& text, double& number) {
    bool ok = false;
    number = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(number);
}

// A scalar of the read-back as the text ExifTool stored; binary values arrive base64-encoded.
QString stored_text(const QJsonValue& value) {
    if (value.isString()) {
        const QString text = value.toString();
        if (text.startsWith(BASE64_PREFIX)) {
            return QString::fromUtf8(
                QByteArray::fromBase64(text.sliced(BASE64_PREFIX.size()).toLatin1()));
        }
        return text;
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    // Numbers become their decimal text; null, arrays and objects become an empty string.
    return value.toVariant().toString();
}

// A coordinate as ExifTool prints it without -n and -c: 33 deg 52' 7.68" (S).
std::optional<double> printed_coordinate(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"re(^\s*(\d+(?:\.\d+)?) deg (\d+(?:\.\d+)?)' (\d+(?:\.\d+)?)"(?:\s*([NSEW]))?\s*$)re"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // 33 deg 52' 7.68" S gives 33 + 0.866667 + 0.002133 = 33.8688, negated for the southern half.
    const double value = match.captured(1).toDouble() + match.captured(2).toDouble() / 60 +
                         match.captured(3).toDouble() / 3600;
    const QString half = match.captured(4);
    return half == u"S" || half == u"W" ? -value : value;
}

bool scalar_matches(const QJsonValue& stored, const QString& written) {
    if (stored.isArray() || stored.isObject() || stored.isNull() || stored.isUndefined()) {
        return false;
    }
    double wanted = 0;
    if (stored.isDouble()) {
        // A JSON number is compared by value alone, so a written "1.50" matches 1.5.
        return is_number(written, wanted) && stored.toDouble() == wanted;
    }
    // A text that itself begins with "base64:" reads back exactly as it was written.
    if (stored.isString() && stored.toString() == written) {
        return true;
    }
    const QString text = stored_text(stored);
    if (text == written || same_stored_date(text, written)) {
        return true;
    }
    double found = 0;
    // Two texts that both parse as numbers are equal by value: "007" matches "7".
    if (is_number(text, found) && is_number(written, wanted) && found == wanted) {
        return true;
    }
    // A decimal coordinate reads back in degrees, minutes and seconds (to 0.01", which is
    // about 3e-6 degrees); EXIF's own value has no sign.
    const std::optional<double> coordinate = printed_coordinate(text);
    // `wanted` has to be parsed here: a printed coordinate is no plain number, so the check above
    // stopped before filling it.
    if (!coordinate || !is_number(written, wanted)) {
        return false;
    }
    constexpr double tolerance = 1e-5;
    // A written 33.8688 matches either half of the globe, while -33.8688 needs a coordinate marked
    // S or W.
    return std::abs(*coordinate - wanted) <= tolerance ||
           (wanted >= 0 && std::abs(std::abs(*coordinate) - wanted) <= tolerance);
}

bool value_matches(const TagChange& change, const QJsonValue& stored) {
    if (!change.list) {
        return scalar_matches(stored, change.written);
    }
    const QStringList items = written_items(change);
    const QJsonArray stored_items = stored.isArray() ? stored.toArray() : QJsonArray{stored};
    // Equal sizes also keep the index below within stored_items.
    if (stored_items.size() != items.size()) {
        return false;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!scalar_matches(stored_items[i], items[i])) {
            return false;
        }
    }
    return true;
}

// The read-back key "EXIF:IFD0:Artist" names the tag "Artist" in the groups EXIF and IFD0.
bool key_names_tag(const QString& key, const HeaderParts& header) {
    const QStringList parts = key.split(u':');
    // A key without a group, such as "SourceFile", names no tag.
    if (parts.size() < 2 || parts.last().compare(header.name, Qt::CaseInsensitive) != 0) {
        return false;
    }
    if (header.group.isEmpty()) {
        return true;
    }
    // Stops before the last part, which is the tag name and not a group.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].compare(header.group, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

QJsonObject ReadBack::tags_of(const QString& source_file) const {
    // Exact paths come first because the normalized key may belong to another file with the same
    // key.
    for (const QString& path : {source_file, apply_file_path(source_file)}) {
        if (const auto found = by_path.constFind(path); found != by_path.constEnd()) {
            return *found;
        }
    }
    return files.value(normalize_source_file(source_file));
}

std::optional<ReadBack> parse_read_back(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Empty output is a JSON parse error too, so it is told apart inside this branch: an empty
    // ReadBack means no files, nullopt means unusable output.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        // ExifTool prints nothing at all when no file could be read.
        if (json.trimmed().isEmpty()) {
            return ReadBack{};
        }
        return std::nullopt;
    }
    ReadBack read_back;
    for (const QJsonValue& entry : document.array()) {
        const QJsonObject tags = entry.toObject();
        const QString path = tags.value(QLatin1String(SOURCE_FILE_COLUMN)).toString();
        if (!path.isEmpty() && !read_back.by_path.contains(path)) {
            read_back.by_path.insert(path, tags);
        }
        const QString key = normalize_source_file(path);
        // The first entry keeps a shared key; a later file with that key is reached through
        // by_path only.
        if (!key.isEmpty() && !read_back.files.contains(key)) {
            read_back.files.insert(key, tags);
        }
    }
    return read_back;
}

bool change_arrived(const TagChange& change, const QJsonObject& tags) {
    const HeaderParts header = split_header(change.tag);
    // A name can occur in several groups, so the search goes on past a key whose value differs;
    // one matching copy is enough.
    for (auto it = tags.constBegin(); it != tags.constEnd(); ++it) {
        if (key_names_tag(it.key(), header) && value_matches(change, it.value())) {
            return true;
        }
    }
    return false;
}

QStringList stored_items(const QString& header, const QJsonObject& tags) {
    const HeaderParts parts = split_header(header);
    for (auto it = tags.constBegin(); it != tags.constEnd(); ++it) {
        if (!key_names_tag(it.key(), parts)) {
            continue;
        }
        QStringList items;
        const QJsonArray values =
            it.value().isArray() ? it.value().toArray() : QJsonArray{it.value()};
        for (const QJsonValue& value : values) {
            items << stored_text(value);
        }
        // Only the first matching key counts; items of the same tag in other groups are not merged
        // in.
        return items;
    }
    return {};
}

void keep_existing_list_items(ApplyPlan& plan, const ReadBack& files) {
    for (FilePlan& file : plan.files) {
        const QJsonObject tags = files.tags_of(file.source_file);
        for (TagChange& change : file.changes) {
            if (!change.list || change.cell.isEmpty()) {
                continue;
            }
            const QStringList items = split_list_cell(change.cell, stored_items(change.tag, tags));
            // An empty split leaves the change as planned.
            if (!items.isEmpty()) {
                change.items = items;
                // `written` follows `items`, but only `items` keeps the boundaries: "Washington,
                // D.C." and "Rome" join to "Washington, D.C., Rome".
                change.written = items.join(QLatin1String(", "));
            }
        }
    }
}

}  // namespace kestrune
