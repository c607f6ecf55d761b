// ExifTool's own word on which tags it can write, in which groups, and of what kind: read from
// its tag listing once per ExifTool version and kept in the user's cache folder.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace kestrune {

// Why a column of a workbook is never written into the files.
enum class ColumnRefusal {
    none,
    own_column,       // the user's own column: a free-text or note header
    not_a_tag_name,   // ExifTool syntax beyond "Group:Tag" (#, *, All:, a second ":", …)
    file_system,      // the file's name, folder, dates, rights or links
    derived,          // worked out by ExifTool itself (Composite, ExifTool's own group)
    maker_notes,      // a camera maker's private notes
    structure,        // image structure, binary data, whole blocks, previews, offsets
    updated_by_tool,  // ExifTool rewrites it on every write (XMPToolkit, IPTCDigest)
    not_writable,     // ExifTool cannot write this tag in this group, or knows no such tag
    ambiguous_name,   // a name without group that also names a tag that is never written
};
// "own_column", "not_a_tag_name", … as scripts see it.
QString column_refusal_name(ColumnRefusal refusal);

// What ExifTool says about one writable tag that may be written.
struct WritableTag {
    bool list = false;     // a list (List, Bag, Seq or Alt): written item by item
    bool numeric = false;  // stored as numbers: a text that is no number is refused
    int max_bytes = 0;     // IPTC's longest text (an item of a list) in bytes; 0: no limit
};

struct TagVerdict {
    ColumnRefusal refusal = ColumnRefusal::none;
    WritableTag tag;  // when refusal is none
};

class TagDatabase {
public:
    // One tag definition of ExifTool's listing.
    struct Definition {
        QString group0;
        QString group1;
        bool writable = false;
        unsigned flags = 0;
        ColumnRefusal refusal = ColumnRefusal::none;  // why this definition is never written
        bool numeric = false;
        int max_bytes = 0;  // IPTC cuts longer texts short without refusing them
    };
    enum Flag : unsigned {
        list_flag = 1u << 0,
        binary_flag = 1u << 1,
        protected_flag = 1u << 2,
        unsafe_flag = 1u << 3,
        struct_flag = 1u << 4,
        unknown_flag = 1u << 5,
    };

    // One entry of ExifTool's listing, as it stands there.
    struct ListedTagFields {
        QString table;
        QString table_group0;  // the table's own family 0 group, before the tag's own
        QString group0;
        QString group1;
        QString name;
        QString type;
        QString flags;
        int count = 0;
        bool writable = false;
    };

    // ExifTool's "-listx -f -s" output. Nothing when it is not such a listing.
    static std::optional<TagDatabase> from_listing(QByteArrayView xml);
    // ExifTool's listing as the cache keeps it, and back.
    QByteArray to_cache_text() const;
    static std::optional<TagDatabase> from_cache_text(QByteArrayView text);

    // Whether a header ("Group:Tag" or a bare tag name, exactly as the workbook has it) names a
    // tag that may be written, and if not, why not. The header must already be a plain tag
    // name: see `header_syntax_refusal`.
    TagVerdict verdict_for(QStringView group, QStringView name) const;

private:
    static std::optional<TagDatabase> from_listed(std::vector<ListedTagFields> tags);
    void add(const QString& name, Definition definition);
    QHash<QString, std::vector<Definition>> _by_name;  // by lower-case tag name
    std::vector<QByteArray> _cache_lines;              // the listing as the cache keeps it
};

// What the header's spelling alone says: `none` for "Group:Tag" or "Tag" with a group and a
// name made only of ASCII letters, digits, "-" and "_" (each beginning with a letter);
// `own_column` for free text without a colon; `not_a_tag_name` for anything else ExifTool might
// read as syntax ("#", "*", a leading "-", spaces around or inside a name, a second ":").
ColumnRefusal header_syntax_refusal(QStringView header);

// The database of the ExifTool at `exiftool_path`, whose "-ver" is `version`: from memory, from
// the cache folder, or by asking ExifTool (a few seconds) and caching its answer. Nothing when
// ExifTool gives no listing.
std::optional<TagDatabase> load_tag_database(const QString& exiftool_path, const QString& version);

}  // namespace kestrune
