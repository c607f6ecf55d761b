// The zip container of an .xlsx package on top of libzip: bounded reading and raw copying.
#include "xlsx/package.h"

#include "base/background_call.h"
#include "base/bounded_channel.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>
#include <zip.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace kestrune::xlsx {

namespace {

constexpr zip_uint64_t READ_CHUNK = 64 * 1024;

QString libzip_message(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    QString message = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return message;
}

QString archive_message(zip_t* archive) {
    return QString::fromUtf8(zip_strerror(archive));
}

}  // namespace

// Shared so that a PackageWriter that copies raw entries keeps the source archive open until
// it has written them: libzip reads the source only when the target is closed.
struct Package::Impl {
    QString path;
    qint64 part_limit = MAX_PART_SIZE;
    zip_t* archive = nullptr;
    QStringList names;
    QHash<QString, zip_uint64_t> index_of;

    ~Impl() {
        if (archive != nullptr) {
            zip_discard(archive);
        }
    }

    // The bound a caller asks for, tightened to what this file can honestly hold.
    qint64 bound(qint64 max_size) const { return std::min(max_size, part_limit); }

    zip_uint64_t index(const QString& name) const {
        const auto found = index_of.constFind(name);
        if (found == index_of.constEnd()) {
            throw XlsxError(QStringLiteral("The package %1 has no part %2.").arg(path, name));
        }
        return *found;
    }
};

namespace {

// Excel encrypts a workbook with a password into an OLE compound file whose directory names an
// "EncryptedPackage" stream (an old .xls is an OLE file without one). The directory of a file
// Excel writes sits near its start or its end.
bool is_encrypted_workbook(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    static const QByteArray OLE_SIGNATURE("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (file.read(8) != OLE_SIGNATURE) {
        return false;
    }
    QByteArray name;  // the stream's name as the directory stores it, in UTF-16LE
    for (const char c : QByteArrayView("EncryptedPackage")) {
        name.append(c).append('\0');
    }
    constexpr qint64 WINDOW = 1 << 20;
    file.seek(0);
    if (file.read(WINDOW).contains(name)) {
        return true;
    }
    if (file.size() > WINDOW && file.seek(file.size() - WINDOW)) {
        return file.read(WINDOW).contains(name);
    }
    return false;
}

}  // namespace

Package::Package(const QString& path) : _impl(std::make_shared<Impl>()) {
    _impl->path = path;
    // A FIFO would block the open until someone writes to it.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        throw XlsxError(
            QStringLiteral("Cannot open %1 as a zip package: it is not a file.").arg(path));
    }
    int code = 0;
    _impl->archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (_impl->archive == nullptr) {
        if (is_encrypted_workbook(path)) {
            throw EncryptedWorkbookError(path);
        }
        throw XlsxError(
            QStringLiteral("Cannot open %1 as a zip package: %2.").arg(path, libzip_message(code)));
    }
    _impl->part_limit = part_size_limit(QFileInfo(path).size());
    const zip_int64_t count = zip_get_num_entries(_impl->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(_impl->archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (name == nullptr) {
            throw XlsxError(QStringLiteral("Cannot read the entry names of %1: %2.")
                                .arg(path, archive_message(_impl->archive)));
        }
        const QString entry = QString::fromUtf8(name);
        _impl->names.append(entry);
        // A name stored twice resolves to its first entry, as the zip directory lists it.
        if (!_impl->index_of.contains(entry)) {
            _impl->index_of.insert(entry, zip_uint64_t(i));
        }
    }
}

Package::~Package() = default;
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;

qint64 part_size_limit(qint64 file_size) {
    if (file_size >= MAX_PART_SIZE / PART_SIZE_RATIO) {
        return MAX_PART_SIZE;
    }
    return std::max(MIN_PART_SIZE_LIMIT, file_size * PART_SIZE_RATIO);
}

qint64 Package::part_limit() const {
    return _impl->part_limit;
}

const QString& Package::path() const {
    return _impl->path;
}

const QStringList& Package::entry_names() const {
    return _impl->names;
}

bool Package::has_entry(const QString& name) const {
    return _impl->index_of.contains(name);
}

namespace {

// A sheet of hundreds of megabytes touches tens of thousands of pages once each; where the
// system offers large pages on request, asking for them saves most of those faults.
void prefer_large_pages([[maybe_unused]] char* data, [[maybe_unused]] qsizetype size) {
#ifdef __linux__
    constexpr quintptr LARGE_PAGE = 2 * 1024 * 1024;
    if (size < qsizetype(8 * LARGE_PAGE)) {
        return;
    }
    const quintptr begin = (quintptr(data) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(LARGE_PAGE - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

}  // namespace

QByteArray Package::read(const QString& name, qint64 max_size) const {
    max_size = _impl->bound(max_size);
    QByteArray bytes;
    // Growing a buffer of hundreds of megabytes chunk by chunk copies it again and again; the
    // stated size is a good guess, and no more is reserved than deflate can expand to.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(_impl->archive, _impl->index(name), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) != 0 && (stat.valid & ZIP_STAT_COMP_SIZE) != 0) {
        constexpr zip_uint64_t MAX_DEFLATE_RATIO = 1032;
        const zip_uint64_t guess = std::min(
            {stat.size, zip_uint64_t(max_size), stat.comp_size * MAX_DEFLATE_RATIO + 1024});
        bytes.reserve(qsizetype(guess));
        prefer_large_pages(bytes.data(), bytes.capacity());
    }
    read_chunks(
        name, [&bytes](const char* data, qsizetype size) { bytes.append(data, size); }, max_size);
    return bytes;
}

namespace {

// One entry of the archive, opened for reading. The stated size may lie, so what actually
// inflates is counted and reading stops at the bound.
class EntryStream {
public:
    EntryStream(zip_t* archive, zip_uint64_t index, const QString& name, const QString& path,
                qint64 max_size)
        : _name(name), _path(path), _max_size(max_size) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0) {
            throw XlsxError(QStringLiteral("Cannot read part %1 of %2: %3.")
                                .arg(name, path, archive_message(archive)));
        }
        if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > zip_uint64_t(max_size)) {
            throw too_large();
        }
        _file = zip_fopen_index(archive, index, 0);
        if (_file == nullptr) {
            throw XlsxError(QStringLiteral("Cannot open part %1 of %2: %3.")
                                .arg(name, path, archive_message(archive)));
        }
    }
    ~EntryStream() { zip_fclose(_file); }
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    // Fills `buffer` with what inflates next; 0 at the end of the entry.
    qsizetype read(char* buffer, qsizetype capacity) {
        const zip_int64_t got = zip_fread(_file, buffer, zip_uint64_t(capacity));
        if (got < 0) {
            throw XlsxError(QStringLiteral("Part %1 of %2 is corrupt: %3.")
                                .arg(_name, _path, QString::fromUtf8(zip_file_strerror(_file))));
        }
        _total += got;
        if (_total > _max_size) {
            throw too_large();
        }
        return qsizetype(got);
    }

private:
    WorkbookLimitError too_large() const {
        return WorkbookLimitError(WorkbookLimitError::Limit::part_size, _path, _name, _max_size);
    }

    zip_file_t* _file = nullptr;
    const QString& _name;
    const QString& _path;
    qint64 _max_size;
    qint64 _total = 0;
};

// Chunks inflated ahead by a second thread, handed over in order. Two wait while one is
// filled and one is read, and their buffers come back for reuse, so memory stays a few
// chunks whatever the size of the part.
constexpr qsizetype AHEAD_CHUNK = 256 * 1024;
constexpr size_t CHUNKS_WAITING = 2;
constexpr size_t CHUNK_BUFFERS = 4;

struct Chunk {
    std::vector<char> buffer;
    qsizetype size = 0;
};

}  // namespace

void Package::read_chunks(const QString& name,
                          const std::function<void(const char* data, qsizetype size)>& sink,
                          qint64 max_size) const {
    EntryStream entry(_impl->archive, _impl->index(name), name, _impl->path,
                      _impl->bound(max_size));
    std::vector<char> buffer(READ_CHUNK);
    while (const qsizetype got = entry.read(buffer.data(), qsizetype(buffer.size()))) {
        sink(buffer.data(), got);
    }
}

void Package::read_chunks_ahead(const QString& name,
                                const std::function<void(const char* data, qsizetype size)>& sink,
                                qint64 max_size) const {
    // Opened here, so a missing or oversized part fails before any thread starts.
    auto entry = std::make_unique<EntryStream>(_impl->archive, _impl->index(name), name,
                                               _impl->path, _impl->bound(max_size));
    BoundedChannel<Chunk> channel(CHUNKS_WAITING, CHUNK_BUFFERS);
    const BackgroundCall inflater([&channel, &entry] {
        try {
            for (;;) {
                Chunk chunk = channel.take_spare().value_or(Chunk{});
                chunk.buffer.resize(AHEAD_CHUNK);
                chunk.size = entry->read(chunk.buffer.data(), AHEAD_CHUNK);
                if (chunk.size == 0 || !channel.push(std::move(chunk))) {
                    break;
                }
            }
            channel.close();
        } catch (...) {
            channel.close(std::current_exception());
        }
    });
    try {
        while (std::optional<Chunk> chunk = channel.pop()) {
            sink(chunk->buffer.data(), chunk->size);
            channel.give_back(std::move(*chunk));
        }
    } catch (...) {
        // The inflater is joined on the way out, once it sees that nothing more is wanted.
        channel.cancel();
        throw;
    }
}

namespace {

// An entry read from pieces of memory in turn, with its size known up front (libzip writes
// no ZIP64 extra for a source that states its size).
struct PieceSource {
    std::vector<QByteArrayView> pieces;
    zip_uint64_t total = 0;
    // Set for pieces that are deflate data already: libzip then stores them as they are.
    bool deflated = false;
    zip_uint64_t text_size = 0;
    zip_uint32_t crc = 0;
    size_t piece = 0;
    qsizetype offset = 0;
    zip_error_t error{};
};

zip_int64_t read_pieces(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<PieceSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->piece = 0;
        source->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        auto* out = static_cast<char*>(data);
        zip_uint64_t copied = 0;
        while (copied < length && source->piece < source->pieces.size()) {
            const QByteArrayView piece = source->pieces[source->piece];
            const auto take = std::min<zip_uint64_t>(length - copied,
                                                     zip_uint64_t(piece.size() - source->offset));
            std::memcpy(out + copied, piece.data() + source->offset, size_t(take));
            copied += take;
            source->offset += qsizetype(take);
            if (source->offset == piece.size()) {
                ++source->piece;
                source->offset = 0;
            }
        }
        return zip_int64_t(copied);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (stat == nullptr) {
            return -1;
        }
        zip_stat_init(stat);
        if (source->deflated) {
            stat->size = source->text_size;
            stat->comp_size = source->total;
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->crc = source->crc;
            stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        } else {
            stat->size = source->total;
            stat->valid |= ZIP_STAT_SIZE;
        }
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&source->error, ZIP_ER_INVAL, 0);
        return -1;
    }
}

}  // namespace

// From this size on, a part made of pieces is deflated in two halves side by side.
constexpr qint64 PARALLEL_DEFLATE_SIZE = 8 * 1024 * 1024;

struct PackageWriter::Impl {
    QString path;
    zip_t* archive = nullptr;
    // libzip reads buffer sources and source archives only when the archive is closed.
    std::deque<QByteArray> buffers;
    std::deque<PieceSource> piece_sources;
    std::deque<DeflatedText> deflated_texts;
    std::vector<std::shared_ptr<Package::Impl>> sources;

    ~Impl() {
        if (archive != nullptr) {
            zip_discard(archive);
        }
    }

    XlsxError error(const QString& action) const {
        return XlsxError(
            QStringLiteral("%1 in %2: %3.").arg(action, path, archive_message(archive)));
    }

    void check_open() const {
        if (archive == nullptr) {
            throw XlsxError(QStringLiteral("The package %1 is already finished.").arg(path));
        }
    }

    void add_piece_source(const QString& name, PieceSource& state) {
        zip_error_init(&state.error);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_function_create(read_pieces, &state, &error);
        zip_error_fini(&error);
        add_source(name, name.toUtf8(), source);
    }

    void add_source(const QString& name, const QByteArray& raw_name, zip_source_t* source) {
        if (source == nullptr) {
            throw error(QStringLiteral("Cannot prepare entry %1").arg(name));
        }
        if (zip_file_add(archive, raw_name.constData(), source, ZIP_FL_ENC_GUESS) < 0) {
            zip_source_free(source);
            throw error(QStringLiteral("Cannot add entry %1").arg(name));
        }
    }
};

PackageWriter::PackageWriter(const QString& path) : _impl(std::make_unique<Impl>()) {
    _impl->path = path;
    int code = 0;
    _impl->archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (_impl->archive == nullptr) {
        throw XlsxError(QStringLiteral("Cannot create %1: %2.").arg(path, libzip_message(code)));
    }
}

PackageWriter::~PackageWriter() = default;

void PackageWriter::add(const QString& name, QByteArray bytes) {
    _impl->check_open();
    const QByteArray& kept = _impl->buffers.emplace_back(std::move(bytes));
    // A sized buffer source: libzip then knows the size and writes no ZIP64 extra.
    zip_source_t* source =
        zip_source_buffer(_impl->archive, kept.constData(), zip_uint64_t(kept.size()), 0);
    _impl->add_source(name, name.toUtf8(), source);
    const zip_uint64_t index = zip_uint64_t(zip_get_num_entries(_impl->archive, 0) - 1);
    // The fastest level: sheet XML is repetitive enough that it still shrinks about tenfold,
    // at several times the speed of the default level.
    if (zip_set_file_compression(_impl->archive, index, ZIP_CM_DEFLATE, 1) != 0) {
        throw _impl->error(QStringLiteral("Cannot compress entry %1").arg(name));
    }
}

void PackageWriter::add_pieces(const QString& name, std::vector<QByteArrayView> pieces) {
    _impl->check_open();
    qint64 total = 0;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    // A large part, a sheet full of rows, is compressed on both cores now rather than on one
    // when the package is written.
    if (total >= PARALLEL_DEFLATE_SIZE) {
        add_deflated(name, deflate_in_halves(pieces));
        return;
    }
    PieceSource& state = _impl->piece_sources.emplace_back();
    state.total = zip_uint64_t(total);
    for (const QByteArrayView piece : pieces) {
        if (!piece.isEmpty()) {  // an empty view may have no memory at all
            state.pieces.push_back(piece);
        }
    }
    _impl->add_piece_source(name, state);
    const zip_uint64_t index = zip_uint64_t(zip_get_num_entries(_impl->archive, 0) - 1);
    if (zip_set_file_compression(_impl->archive, index, ZIP_CM_DEFLATE, 1) != 0) {
        throw _impl->error(QStringLiteral("Cannot compress entry %1").arg(name));
    }
}

void PackageWriter::add_deflated(const QString& name, DeflatedText text) {
    _impl->check_open();
    // Even an empty text has a block of deflate data; none at all is no stream.
    if (text.compressed_size() == 0) {
        throw XlsxError(QStringLiteral("No deflate data for entry %1.").arg(name));
    }
    const DeflatedText& kept = _impl->deflated_texts.emplace_back(std::move(text));
    PieceSource& state = _impl->piece_sources.emplace_back();
    for (const QByteArray& piece : kept.pieces) {
        if (!piece.isEmpty()) {
            state.total += zip_uint64_t(piece.size());
            state.pieces.push_back(piece);
        }
    }
    state.deflated = true;
    state.text_size = zip_uint64_t(kept.size);
    state.crc = kept.crc;
    // The entry keeps the default method, which takes the source's own: stored as it is.
    _impl->add_piece_source(name, state);
}

void PackageWriter::copy_raw(const Package& source, const QString& name) {
    _impl->check_open();
    const zip_uint64_t index = source._impl->index(name);
    // The name exactly as stored, whatever encoding it was written in.
    const QByteArray raw_name(zip_get_name(source._impl->archive, index, ZIP_FL_ENC_RAW));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(source._impl->archive, index, 0, &stat) != 0) {
        throw XlsxError(QStringLiteral("Cannot read entry %1 of %2: %3.")
                            .arg(name, source.path(), archive_message(source._impl->archive)));
    }
    // Start 0 and length -1 take the whole entry still compressed: no inflate, no deflate.
    zip_source_t* copied = zip_source_zip(_impl->archive, source._impl->archive, index, 0, 0, -1);
    _impl->add_source(name, raw_name, copied);
    _impl->sources.push_back(source._impl);
    // libzip recompresses an entry whose method differs from the one asked for in the target
    // (deflate by default), so ask for the method it already has.
    const zip_uint64_t added = zip_uint64_t(zip_get_num_entries(_impl->archive, 0) - 1);
    if (zip_set_file_compression(_impl->archive, added, zip_int32_t(stat.comp_method), 0) != 0) {
        throw _impl->error(QStringLiteral("Cannot keep the compression of entry %1").arg(name));
    }
}

void PackageWriter::finish() {
    _impl->check_open();
    // libzip deletes the file instead of writing an archive without entries.
    if (zip_get_num_entries(_impl->archive, 0) == 0) {
        throw XlsxError(QStringLiteral("Refused to write %1 without entries.").arg(_impl->path));
    }
    if (zip_close(_impl->archive) != 0) {
        const XlsxError failure = _impl->error(QStringLiteral("Cannot write the package"));
        zip_discard(_impl->archive);
        _impl->archive = nullptr;
        throw failure;
    }
    _impl->archive = nullptr;
    _impl->buffers.clear();
    _impl->deflated_texts.clear();
    _impl->sources.clear();
}

}  // namespace kestrune::xlsx
