// ExifTool's own word on which tags it can write, in which groups, and of what kind: read from
// its tag listing once per ExifTool version and kept in the user's cache folder.
#include "apply/tag_database.h"

#include "base/hidden_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <map>

namespace kestrune {

namespace {

// Bumped whenever what the cache holds changes its meaning.
constexpr char CACHE_FORMAT[] = "kestrune-tag-database 2";

bool is_ascii_letter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// ASCII letters, digits, "-" and "_", a letter first.
bool is_plain_name(QStringView name) {
    if (name.isEmpty() || !is_ascii_letter(name.front())) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return is_ascii_letter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    });
}

template <size_t N> bool is_one_of(QStringView lower, const std::array<const char*, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [lower](const char* word) { return lower == QLatin1String(word); });
}

// Whole blocks and embedded images: writing one replaces everything it holds.
constexpr std::array<const char*, 16> BLOCK_TAGS{
    "xmp",          "exif",       "iptc",       "icc_profile", "photoshop", "canonvrd",
    "canondr4",     "makernotes", "mpf",        "jumbf",       "c2pa",      "thumbnailimage",
    "previewimage", "jpgfromraw", "otherimage", "mediadata"};
// Tags ExifTool rewrites by itself whenever it writes the file: a kept workbook would
// otherwise put the old value back at every write.
constexpr std::array<const char*, 2> UPDATED_BY_TOOL_TAGS{"xmptoolkit", "iptcdigest"};
constexpr std::array<const char*, 20> NUMERIC_TYPES{
    "int8u",  "int8s",       "int16u",      "int16s",      "int32u",      "int32s", "int64u",
    "int64s", "rational32u", "rational32s", "rational64u", "rational64s", "float",  "double",
    "real",   "integer",     "rational",    "fixed32u",    "fixed32s",    "ifd"};

bool names_offsets(QStringView lower) {
    return lower.endsWith(QLatin1String("offset")) || lower.endsWith(QLatin1String("offsets")) ||
           lower.endsWith(QLatin1String("bytecount")) ||
           lower.endsWith(QLatin1String("bytecounts"));
}

// The order in which a refusal is told when several apply.
int refusal_rank(ColumnRefusal refusal) {
    switch (refusal) {
    case ColumnRefusal::file_system:
        return 0;
    case ColumnRefusal::derived:
        return 1;
    case ColumnRefusal::maker_notes:
        return 2;
    case ColumnRefusal::updated_by_tool:
        return 3;
    case ColumnRefusal::structure:
        return 4;
    case ColumnRefusal::not_writable:
        return 5;
    default:
        return 6;
    }
}

struct ListedTag {
    QString table;
    QString group0;
    QString group1;
    QString name;
    QString type;
    QString flags;
    int count = 0;
    bool writable = false;
};

// Why ExifTool's definition must never be written, decided once when the listing is read.
ColumnRefusal refusal_of(const ListedTag& tag, unsigned flags) {
    const QString name = tag.name.toLower();
    const QString group0 = tag.group0.toLower();
    const QString group1 = tag.group1.toLower();
    // ExifTool's "Extra" tags are pseudo tags: the file system, or a whole block at once.
    if (tag.table == u"Extra") {
        return (flags & TagDatabase::binary_flag) || is_one_of(name, BLOCK_TAGS)
                   ? ColumnRefusal::structure
                   : ColumnRefusal::file_system;
    }
    if (group0 == u"file" || group0 == u"system" || group1 == u"file" || group1 == u"system") {
        return ColumnRefusal::file_system;
    }
    if (tag.table == u"Composite" || group0 == u"composite" || group0 == u"exiftool") {
        return ColumnRefusal::derived;
    }
    if (group0 == u"makernotes" || group1 == u"makernotes") {
        return ColumnRefusal::maker_notes;
    }
    if (!tag.writable) {
        return ColumnRefusal::not_writable;
    }
    if (is_one_of(name, UPDATED_BY_TOOL_TAGS)) {
        return ColumnRefusal::updated_by_tool;
    }
    const unsigned structural = TagDatabase::binary_flag | TagDatabase::protected_flag |
                                TagDatabase::unsafe_flag | TagDatabase::struct_flag |
                                TagDatabase::unknown_flag;
    if ((flags & structural) || is_one_of(name, BLOCK_TAGS) || names_offsets(name) ||
        group0 == u"icc_profile" || group0 == u"mpf" || group1 == u"ifd1" || group1 == u"all") {
        return ColumnRefusal::structure;
    }
    return ColumnRefusal::none;
}

unsigned flags_of(const ListedTag& tag) {
    unsigned flags = 0;
    for (const QStringView flag : QStringView(tag.flags).split(u',')) {
        if (flag == u"List" || flag == u"Bag" || flag == u"Seq" || flag == u"Alt") {
            flags |= TagDatabase::list_flag;
        } else if (flag == u"Binary") {
            flags |= TagDatabase::binary_flag;
        } else if (flag == u"Protected") {
            flags |= TagDatabase::protected_flag;
        } else if (flag == u"Unsafe") {
            flags |= TagDatabase::unsafe_flag;
        } else if (flag == u"Unknown") {
            flags |= TagDatabase::unknown_flag;
        }
    }
    if (tag.type == u"struct") {
        flags |= TagDatabase::struct_flag;
    }
    return flags;
}

QString cache_path(const QString& version) {
    QString safe_version = version;
    for (QChar& c : safe_version) {
        if (!c.isLetterOrNumber() && c != u'.') {
            c = u'_';
        }
    }
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(QStringLiteral("exiftool-tags-%1.txt").arg(safe_version));
}

}  // namespace

QString column_refusal_name(ColumnRefusal refusal) {
    switch (refusal) {
    case ColumnRefusal::none:
        return QStringLiteral("none");
    case ColumnRefusal::own_column:
        return QStringLiteral("own_column");
    case ColumnRefusal::not_a_tag_name:
        return QStringLiteral("not_a_tag_name");
    case ColumnRefusal::file_system:
        return QStringLiteral("file_system");
    case ColumnRefusal::derived:
        return QStringLiteral("derived");
    case ColumnRefusal::maker_notes:
        return QStringLiteral("maker_notes");
    case ColumnRefusal::structure:
        return QStringLiteral("structure");
    case ColumnRefusal::updated_by_tool:
        return QStringLiteral("updated_by_tool");
    case ColumnRefusal::not_writable:
        return QStringLiteral("not_writable");
    case ColumnRefusal::ambiguous_name:
        break;
    }
    return QStringLiteral("ambiguous_name");
}

ColumnRefusal header_syntax_refusal(QStringView header) {
    const qsizetype colon = header.indexOf(u':');
    if (colon < 0) {
        if (is_plain_name(header)) {
            return ColumnRefusal::none;
        }
        // Free text ("My note", "Größe") is the user's own column; a spelling that ExifTool
        // reads as syntax ("Title#", "-Title", "*") is refused as such.
        const bool syntax = std::any_of(header.begin(), header.end(), [](QChar c) {
            return c == u'#' || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'=';
        });
        return syntax || header.startsWith(u'-') ? ColumnRefusal::not_a_tag_name
                                                 : ColumnRefusal::own_column;
    }
    const QStringView group = header.first(colon);
    const QStringView name = header.sliced(colon + 1);
    if (!is_plain_name(group) || !is_plain_name(name)) {
        return ColumnRefusal::not_a_tag_name;
    }
    const QString lower = group.toString().toLower();
    if (lower == u"all" || lower == u"other") {
        return ColumnRefusal::not_a_tag_name;
    }
    return ColumnRefusal::none;
}

void TagDatabase::add(const QString& name, Definition definition) {
    _by_name[name.toLower()].push_back(std::move(definition));
    ++_count;
}

std::optional<TagDatabase> TagDatabase::from_listing(QByteArrayView xml) {
    QXmlStreamReader reader(xml.toByteArray());
    TagDatabase database;
    ListedTag table;
    bool seen_root = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == u"taginfo") {
            seen_root = true;
        } else if (reader.name() == u"table") {
            table.table = attributes.value(QLatin1String("name")).toString();
            table.group0 = attributes.value(QLatin1String("g0")).toString();
            table.group1 = attributes.value(QLatin1String("g1")).toString();
        } else if (reader.name() == u"tag") {
            ListedTag tag = table;
            tag.name = attributes.value(QLatin1String("name")).toString();
            tag.type = attributes.value(QLatin1String("type")).toString();
            tag.flags = attributes.value(QLatin1String("flags")).toString();
            tag.writable = attributes.value(QLatin1String("writable")) == u"true";
            tag.count = attributes.value(QLatin1String("count")).toInt();
            if (attributes.hasAttribute(QLatin1String("g0"))) {
                tag.group0 = attributes.value(QLatin1String("g0")).toString();
            }
            if (attributes.hasAttribute(QLatin1String("g1"))) {
                tag.group1 = attributes.value(QLatin1String("g1")).toString();
            }
            if (tag.name.isEmpty()) {
                continue;
            }
            const unsigned flags = flags_of(tag);
            Definition definition;
            definition.group0 = tag.group0;
            definition.group1 = tag.group1;
            definition.writable = tag.writable;
            definition.flags = flags;
            definition.refusal = refusal_of(tag, flags);
            definition.numeric = is_one_of(QStringView(tag.type), NUMERIC_TYPES);
            if (tag.group0 == u"IPTC" && tag.type == u"string") {
                definition.max_bytes = tag.count;
            }
            database.add(tag.name, std::move(definition));
        }
    }
    if (reader.hasError() || !seen_root || database._count == 0) {
        return std::nullopt;
    }
    return database;
}

QByteArray TagDatabase::to_cache_text() const {
    // Sorted, so that the same listing always gives the same file.
    std::map<QString, const std::vector<Definition>*> sorted;
    for (auto it = _by_name.cbegin(); it != _by_name.cend(); ++it) {
        sorted.emplace(it.key(), &it.value());
    }
    QByteArray text = QByteArray(CACHE_FORMAT) + '\n';
    for (const auto& [name, definitions] : sorted) {
        for (const Definition& definition : *definitions) {
            text += name.toUtf8() + '\t' + definition.group0.toUtf8() + '\t' +
                    definition.group1.toUtf8() + '\t' + QByteArray::number(definition.writable) +
                    '\t' + QByteArray::number(definition.flags) + '\t' +
                    QByteArray::number(int(definition.refusal)) + '\t' +
                    QByteArray::number(definition.numeric) + '\t' +
                    QByteArray::number(definition.max_bytes) + '\n';
        }
    }
    return text;
}

std::optional<TagDatabase> TagDatabase::from_cache_text(QByteArrayView text) {
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    if (lines.isEmpty() || lines.front() != QByteArray(CACHE_FORMAT)) {
        return std::nullopt;
    }
    TagDatabase database;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) {
            continue;
        }
        const QList<QByteArray> fields = lines[i].split('\t');
        if (fields.size() != 8) {
            return std::nullopt;
        }
        bool ok = true;
        Definition definition;
        definition.group0 = QString::fromUtf8(fields[1]);
        definition.group1 = QString::fromUtf8(fields[2]);
        definition.writable = fields[3] == "1";
        definition.flags = fields[4].toUInt(&ok);
        const int refusal = fields[5].toInt(ok ? &ok : nullptr);
        if (!ok || refusal < 0 || refusal > int(ColumnRefusal::ambiguous_name)) {
            return std::nullopt;
        }
        definition.refusal = ColumnRefusal(refusal);
        definition.numeric = fields[6] == "1";
        definition.max_bytes = fields[7].toInt();
        database.add(QString::fromUtf8(fields[0]), std::move(definition));
    }
    if (database._count == 0) {
        return std::nullopt;
    }
    return database;
}

TagVerdict TagDatabase::verdict_for(QStringView group, QStringView name) const {
    const auto found = _by_name.constFind(name.toString().toLower());
    if (found == _by_name.constEnd()) {
        return {ColumnRefusal::not_writable, {}};
    }
    const QString group_key = group.toString().toLower();
    const auto in_group = [&](const Definition& definition) {
        return group_key.isEmpty() || definition.group0.toLower() == group_key ||
               definition.group1.toLower() == group_key;
    };
    WritableTag tag;
    bool any_safe = false;
    bool all_numeric = true;
    ColumnRefusal refused = ColumnRefusal::none;
    ColumnRefusal refused_writable = ColumnRefusal::none;
    bool matched = false;
    const auto worse = [](ColumnRefusal current, ColumnRefusal next) {
        return current == ColumnRefusal::none || refusal_rank(next) < refusal_rank(current)
                   ? next
                   : current;
    };
    for (const Definition& definition : *found) {
        if (!in_group(definition)) {
            continue;
        }
        matched = true;
        if (definition.refusal == ColumnRefusal::none) {
            any_safe = true;
            tag.list = tag.list || (definition.flags & list_flag);
            all_numeric = all_numeric && definition.numeric;
            if (definition.max_bytes > 0 &&
                (tag.max_bytes == 0 || definition.max_bytes < tag.max_bytes)) {
                tag.max_bytes = definition.max_bytes;
            }
            continue;
        }
        refused = worse(refused, definition.refusal);
        if (definition.writable) {
            refused_writable = worse(refused_writable, definition.refusal);
        }
    }
    if (!matched) {
        return {ColumnRefusal::not_writable, {}};
    }
    if (!any_safe) {
        return {refused_writable != ColumnRefusal::none ? refused_writable : refused, {}};
    }
    // Without a group ExifTool also updates the tag wherever else the file holds it, so a
    // bare name is written only when every writable tag of that name may be written.
    if (group_key.isEmpty() && refused_writable != ColumnRefusal::none) {
        return {refused_writable == ColumnRefusal::file_system ? ColumnRefusal::file_system
                                                               : ColumnRefusal::ambiguous_name,
                {}};
    }
    tag.numeric = all_numeric;
    return {ColumnRefusal::none, tag};
}

std::optional<TagDatabase> load_tag_database(const QString& exiftool_path, const QString& version) {
    static QMutex mutex;
    static std::map<QString, TagDatabase> loaded;
    const QMutexLocker lock(&mutex);
    const QString key = exiftool_path + u'\n' + version;
    if (const auto found = loaded.find(key); found != loaded.end()) {
        return found->second;
    }
    const QString cached = cache_path(version);
    if (version != u"Unknown") {
        QFile file(cached);
        if (file.open(QIODevice::ReadOnly)) {
            if (std::optional<TagDatabase> database =
                    TagDatabase::from_cache_text(file.readAll())) {
                loaded.emplace(key, *database);
                return database;
            }
        }
    }
    QProcess process;
    apply_hidden_process_settings(process);
    process.start(exiftool_path,
                  {QStringLiteral("-listx"), QStringLiteral("-f"), QStringLiteral("-s")});
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    std::optional<TagDatabase> database =
        TagDatabase::from_listing(process.readAllStandardOutput());
    if (!database) {
        return std::nullopt;
    }
    loaded.emplace(key, *database);
    if (version != u"Unknown") {
        // A cache that cannot be written only costs the next review a few seconds.
        QDir().mkpath(QFileInfo(cached).absolutePath());
        QSaveFile file(cached);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(database->to_cache_text());
            file.commit();
        }
    }
    return database;
}

}  // namespace kestrune
