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
#include <QSet>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <map>

namespace kestrune {

namespace {

// Bumped whenever what the cache holds changes its meaning.
constexpr char CACHE_FORMAT[] = "kestrune-tag-listing 3";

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
constexpr std::array<const char*, 21> BLOCK_TAGS{
    "xmp",          "exif",       "iptc",       "icc_profile", "photoshop", "canonvrd",
    "canondr4",     "makernotes", "mpf",        "jumbf",       "c2pa",      "thumbnailimage",
    "previewimage", "jpgfromraw", "otherimage", "mediadata",   "coverart",  "artwork",
    "pageimage",    "picture",    "printim"};
// Tags ExifTool rewrites by itself whenever it writes the file: a kept workbook would
// otherwise put the old value back at every write.
constexpr std::array<const char*, 4> UPDATED_BY_TOOL_TAGS{
    "xmptoolkit", "iptcdigest", "applicationrecordversion", "enveloperecordversion"};
// int8u and int8s are left out: Windows' XPTitle and XPKeywords are text stored as bytes.
constexpr std::array<const char*, 18> NUMERIC_TYPES{
    "int16u",      "int16s",      "int32u",      "int32s",      "int64u",   "int64s",
    "rational32u", "rational32s", "rational64u", "rational64s", "float",    "double",
    "real",        "integer",     "rational",    "fixed32u",    "fixed32s", "ifd"};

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

// One entry of ExifTool's listing, as it stands there.
using ListedTag = TagDatabase::ListedTagFields;

// Groups that hold image data, raw decoding settings or another program's private recipe,
// whatever their flags say.
constexpr std::array<const char*, 17> STRUCTURE_GROUPS{
    "canonvrd",   "canondr4",   "panasonicraw", "sigmaraw",    "rawzor",    "printim",
    "xmp-gimage", "xmp-gdepth", "xmp-gaudio",   "xmp-gcamera", "xmp-gpano", "jumbf",
    "xmp-crs",    "xmp-crd",    "xmp-crss",     "xmp-device",  "mie"};

// The groups of camera makers' notes: a table of maker notes names them, and the same name
// may stand as another table's group ("Canon::LogInfo"). EXIF's own groups are left out, as
// maker notes also lend tags to them.
QSet<QString> maker_note_groups(const std::vector<ListedTag>& tags) {
    static const QSet<QString> standard{QStringLiteral("exififd"), QStringLiteral("gps"),
                                        QStringLiteral("ifd0"),    QStringLiteral("ifd1"),
                                        QStringLiteral("iptc"),    QStringLiteral("makernotes")};
    QSet<QString> groups;
    for (const ListedTag& tag : tags) {
        if (tag.group0 == u"MakerNotes" || tag.table_group0 == u"MakerNotes") {
            const QString group = tag.group1.toLower();
            if (!standard.contains(group) && !group.startsWith(u"xmp")) {
                groups.insert(group);
            }
        }
    }
    return groups;
}

// Lower-case tag names that some table other than a raw format's own defines.
QSet<QString> names_beyond_raw_tables(const std::vector<ListedTag>& tags) {
    QSet<QString> names;
    for (const ListedTag& tag : tags) {
        if (!tag.table.section(QLatin1String("::"), 0, 0).endsWith(u"Raw")) {
            names.insert(tag.name.toLower());
        }
    }
    return names;
}

// Why ExifTool's definition must never be written, decided when the listing is read.
ColumnRefusal refusal_of(const ListedTag& tag, unsigned flags, const QSet<QString>& maker_groups,
                         const QSet<QString>& shared_names) {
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
    if (group0 == u"makernotes" || group1 == u"makernotes" || maker_groups.contains(group0) ||
        maker_groups.contains(group1)) {
        return ColumnRefusal::maker_notes;
    }
    if (!tag.writable) {
        return ColumnRefusal::not_writable;
    }
    if (is_one_of(name, UPDATED_BY_TOOL_TAGS) || name.endsWith(u"digest")) {
        return ColumnRefusal::updated_by_tool;
    }
    const unsigned structural = TagDatabase::binary_flag | TagDatabase::protected_flag |
                                TagDatabase::unsafe_flag | TagDatabase::struct_flag |
                                TagDatabase::unknown_flag;
    // A raw format's own tables hold how its sensor data is decoded; names they share with
    // other tables (IFD0:Make in a Panasonic RW2) are those tables' tags.
    const bool raw_table = tag.table.section(QLatin1String("::"), 0, 0).endsWith(u"Raw") &&
                           !shared_names.contains(name);
    if ((flags & structural) || is_one_of(name, BLOCK_TAGS) || names_offsets(name) || raw_table ||
        is_one_of(group0, STRUCTURE_GROUPS) || is_one_of(group1, STRUCTURE_GROUPS) ||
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
}

namespace {

// The cache keeps ExifTool's listing itself, not the decisions made of it, so that a rule
// mended in a later version of ours reaches a cache written by an earlier one.
constexpr int CACHE_FIELDS = 8;

QList<QByteArray> cache_fields(const ListedTag& tag) {
    return {tag.table.toUtf8(),  tag.table_group0.toUtf8(),
            tag.group0.toUtf8(), tag.group1.toUtf8(),
            tag.name.toUtf8(),   tag.type.toUtf8(),
            tag.flags.toUtf8(),  QByteArray::number(tag.count * 2 + (tag.writable ? 1 : 0))};
}

}  // namespace

std::optional<TagDatabase> TagDatabase::from_listed(std::vector<ListedTagFields> tags) {
    if (tags.empty()) {
        return std::nullopt;
    }
    const QSet<QString> maker_groups = maker_note_groups(tags);
    const QSet<QString> shared_names = names_beyond_raw_tables(tags);
    TagDatabase database;
    for (const ListedTag& tag : tags) {
        const unsigned flags = flags_of(tag);
        Definition definition;
        definition.group0 = tag.group0;
        definition.group1 = tag.group1;
        definition.writable = tag.writable;
        definition.flags = flags;
        definition.refusal = refusal_of(tag, flags, maker_groups, shared_names);
        definition.numeric = is_one_of(QStringView(tag.type), NUMERIC_TYPES);
        if (tag.group0 == u"IPTC" && tag.type == u"string") {
            definition.max_bytes = tag.count;
        }
        database.add(tag.name, std::move(definition));
        QByteArray line;
        for (const QByteArray& field : cache_fields(tag)) {
            line += (line.isEmpty() ? QByteArray() : QByteArray("\t")) + field;
        }
        database._cache_lines.push_back(std::move(line));
    }
    return database;
}

std::optional<TagDatabase> TagDatabase::from_listing(QByteArrayView xml) {
    QXmlStreamReader reader(xml.toByteArray());
    std::vector<ListedTagFields> listed;
    ListedTagFields table;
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
            table.table_group0 = attributes.value(QLatin1String("g0")).toString();
            table.group0 = table.table_group0;
            table.group1 = attributes.value(QLatin1String("g1")).toString();
        } else if (reader.name() == u"tag") {
            ListedTagFields tag = table;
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
            if (!tag.name.isEmpty()) {
                listed.push_back(std::move(tag));
            }
        }
    }
    if (reader.hasError() || !seen_root) {
        return std::nullopt;
    }
    return from_listed(std::move(listed));
}

QByteArray TagDatabase::to_cache_text() const {
    QByteArray text = QByteArray(CACHE_FORMAT) + '\n';
    for (const QByteArray& line : _cache_lines) {
        text += line + '\n';
    }
    return text;
}

std::optional<TagDatabase> TagDatabase::from_cache_text(QByteArrayView text) {
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    if (lines.isEmpty() || lines.front() != QByteArray(CACHE_FORMAT)) {
        return std::nullopt;
    }
    std::vector<ListedTagFields> listed;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) {
            continue;
        }
        const QList<QByteArray> fields = lines[i].split('\t');
        bool ok = false;
        const int count_and_writable = fields.size() == CACHE_FIELDS ? fields[7].toInt(&ok) : -1;
        if (!ok || count_and_writable < 0) {
            return std::nullopt;
        }
        ListedTagFields tag;
        tag.table = QString::fromUtf8(fields[0]);
        tag.table_group0 = QString::fromUtf8(fields[1]);
        tag.group0 = QString::fromUtf8(fields[2]);
        tag.group1 = QString::fromUtf8(fields[3]);
        tag.name = QString::fromUtf8(fields[4]);
        tag.type = QString::fromUtf8(fields[5]);
        tag.flags = QString::fromUtf8(fields[6]);
        tag.count = count_and_writable / 2;
        tag.writable = count_and_writable % 2 == 1;
        listed.push_back(std::move(tag));
    }
    return from_listed(std::move(listed));
}

TagVerdict TagDatabase::verdict_for(QStringView group, QStringView name) const {
    const auto found = _by_name.constFind(name.toString().toLower());
    if (found == _by_name.constEnd()) {
        return {ColumnRefusal::not_writable, {}};
    }
    QString group_key = group.toString().toLower();
    // ExifTool names a movie's tracks Track1, Track2, …; its listing has them as "Track#".
    if (group_key.size() > 5 && group_key.startsWith(u"track") &&
        std::all_of(group_key.begin() + 5, group_key.end(), [](QChar c) { return c.isDigit(); })) {
        group_key = QStringLiteral("track#");
    }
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
        // Derived tags are worked out, not stored: ExifTool writes a name they share into the
        // tags that are stored.
        if (definition.writable && definition.refusal != ColumnRefusal::derived) {
            refused_writable = worse(refused_writable, definition.refusal);
        }
    }
    if (!matched) {
        return {ColumnRefusal::not_writable, {}};
    }
    if (!any_safe) {
        return {refused_writable != ColumnRefusal::none ? refused_writable : refused, {}};
    }
    // ExifTool writes every tag of the name in the group given (and without a group, wherever
    // the file holds one), so a column is written only when every writable tag it reaches may
    // be written.
    if (refused_writable != ColumnRefusal::none) {
        if (!group_key.isEmpty() || refused_writable == ColumnRefusal::file_system) {
            return {refused_writable, {}};
        }
        return {ColumnRefusal::ambiguous_name, {}};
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
    // A few seconds on this kind of machine; a listing that never ends gives no database.
    if (!process.waitForStarted(-1) || !process.waitForFinished(120'000) ||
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
