// The files as ExifTool reads them back after a write, and whether a planned change arrived.
#pragma once

#include "apply/apply_plan.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace kestrune {

// ExifTool's JSON read-back ("-j -G0:1"): each file's tags by the path key of its SourceFile.
struct ReadBack {
    QHash<QString, QJsonObject> files;
    // By the path exactly as ExifTool reported it: two files whose names differ only in their
    // Unicode form share a key.
    QHash<QString, QJsonObject> by_path;
    // The tags of a file; empty when it was not read back.
    QJsonObject tags_of(const QString& source_file) const;
};
// Nothing when the output is not ExifTool's JSON array.
std::optional<ReadBack> parse_read_back(const QByteArray& json);

// Whether `tags` (one file's read-back) hold the change's value in the tag that was written:
// a header's group may be a family 0 or family 1 group ("EXIF", "IFD0"), and a header without
// one matches the tag in whichever group ExifTool chose. Values compare as ExifTool stores
// them: a list as its items in order (one item may come back as a plain value), numbers as
// numbers, a time or date with the zone ExifTool added; a list that came back for a value
// that was one text did not arrive.
bool change_arrived(const TagChange& change, const QJsonObject& tags);

// The items a file holds in the tag a header names (one item for a plain value).
QStringList stored_items(const QString& header, const QJsonObject& tags);
// Splits every list change's cell again, keeping whole each item the file already holds, so
// that "Washington, D.C." stays one keyword when another one is added.
void keep_existing_list_items(ApplyPlan& plan, const ReadBack& files);

}  // namespace kestrune
