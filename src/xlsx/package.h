// The zip container of an Office Open XML package: bounded reading, and writing that copies
// untouched entries raw.
#pragma once

#include "xlsx/part_deflater.h"
#include "xlsx/xlsx_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace kestrune::xlsx {

// The most we inflate for one part; a part that claims more is refused rather than trusted.
inline constexpr qint64 MAX_PART_SIZE = qint64(2) * 1024 * 1024 * 1024;
// Below that, a part may inflate to PART_SIZE_RATIO times the size of the whole file, and to
// MIN_PART_SIZE_LIMIT whatever the file's size. Real worksheets deflate 5 to 30 times, rows
// of empty styled cells up to about 100; a zip whose part inflates further is a bomb, and
// would otherwise cost time and memory out of all proportion to the file (deflate reaches
// about 1000 on white space, but only about 230 at the fastest level, which our own writer
// uses). The limit follows the size of the file, not the sizes its headers state, which may
// lie.
inline constexpr qint64 PART_SIZE_RATIO = 250;
inline constexpr qint64 MIN_PART_SIZE_LIMIT = qint64(64) * 1024 * 1024;
qint64 part_size_limit(qint64 file_size);

class Package {
public:
    // Throws XlsxError when the file cannot be opened or is not a readable zip.
    explicit Package(const QString& path);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    Package(Package&&) noexcept;
    Package& operator=(Package&&) noexcept;

    const QString& path() const;
    // What one part of this package may inflate to (part_size_limit of the file's size);
    // reading more throws WorkbookLimitError.
    qint64 part_limit() const;
    // Entry names in the order the zip stores them.
    const QStringList& entry_names() const;
    bool has_entry(const QString& name) const;
    // The whole entry; throws when it is missing, corrupt or larger than `max_size`.
    QByteArray read(const QString& name, qint64 max_size = MAX_PART_SIZE) const;
    // The entry in chunks as it inflates, so a large sheet never sits in memory whole.
    void read_chunks(const QString& name,
                     const std::function<void(const char* data, qsizetype size)>& sink,
                     qint64 max_size = MAX_PART_SIZE) const;
    // The same, with a second thread inflating the next chunks while `sink` works on one.
    // The package must not be used otherwise until it returns.
    void read_chunks_ahead(const QString& name,
                           const std::function<void(const char* data, qsizetype size)>& sink,
                           qint64 max_size = MAX_PART_SIZE) const;

private:
    friend class PackageWriter;
    struct Impl;
    // Shared with writers that copy entries raw, which read them only when they finish.
    std::shared_ptr<Impl> _impl;
};

// Writes a new zip. Entries keep the order in which they are added.
class PackageWriter {
public:
    // Nothing is written before finish(), which replaces `path` in one step (libzip writes a
    // temporary file beside it and renames it). Throws XlsxError when `path` cannot be used.
    explicit PackageWriter(const QString& path);
    ~PackageWriter();  // discards an unfinished package
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // Adds an entry from memory, deflated.
    void add(const QString& name, QByteArray bytes);
    // Adds an entry made of pieces of memory, read in turn, deflated. The memory must stay
    // valid until finish(); it saves joining a large part into one more buffer.
    void add_pieces(const QString& name, std::vector<QByteArrayView> pieces);
    // Adds an entry whose text is deflated already; its data is stored as it is.
    void add_deflated(const QString& name, DeflatedText text);
    // Copies an entry of `source` with its compressed bytes and its stored name unchanged.
    // The source archive stays open until finish(), even if `source` is destroyed first.
    void copy_raw(const Package& source, const QString& name);
    // Writes the package; throws XlsxError on failure and for a package without entries.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace kestrune::xlsx
