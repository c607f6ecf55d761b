// The zip container of an .xlsx package on top of libzip: bounded reading and raw copying.
#include "xlsx/package.h"

#include <QFile>
#include <QHash>
#include <deque>
#include <vector>
#include <zip.h>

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
    zip_t* archive = nullptr;
    QStringList names;
    QHash<QString, zip_uint64_t> index_of;

    ~Impl() {
        if (archive != nullptr) {
            zip_discard(archive);
        }
    }

    zip_uint64_t index(const QString& name) const {
        const auto found = index_of.constFind(name);
        if (found == index_of.constEnd()) {
            throw XlsxError(QStringLiteral("The package %1 has no part %2.").arg(path, name));
        }
        return *found;
    }
};

Package::Package(const QString& path) : _impl(std::make_shared<Impl>()) {
    _impl->path = path;
    int code = 0;
    _impl->archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (_impl->archive == nullptr) {
        throw XlsxError(
            QStringLiteral("Cannot open %1 as a zip package: %2.").arg(path, libzip_message(code)));
    }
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

const QString& Package::path() const {
    return _impl->path;
}

const QStringList& Package::entry_names() const {
    return _impl->names;
}

bool Package::has_entry(const QString& name) const {
    return _impl->index_of.contains(name);
}

QByteArray Package::read(const QString& name, qint64 max_size) const {
    QByteArray bytes;
    read_chunks(
        name, [&bytes](const char* data, qsizetype size) { bytes.append(data, size); }, max_size);
    return bytes;
}

void Package::read_chunks(const QString& name,
                          const std::function<void(const char* data, qsizetype size)>& sink,
                          qint64 max_size) const {
    const zip_uint64_t index = _impl->index(name);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(_impl->archive, index, 0, &stat) != 0) {
        throw XlsxError(QStringLiteral("Cannot read part %1 of %2: %3.")
                            .arg(name, _impl->path, archive_message(_impl->archive)));
    }
    const auto too_large = [&] {
        return XlsxError(QStringLiteral("Part %1 of %2 is larger than %3 bytes.")
                             .arg(name, _impl->path)
                             .arg(max_size));
    };
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > zip_uint64_t(max_size)) {
        throw too_large();
    }
    zip_file_t* file = zip_fopen_index(_impl->archive, index, 0);
    if (file == nullptr) {
        throw XlsxError(QStringLiteral("Cannot open part %1 of %2: %3.")
                            .arg(name, _impl->path, archive_message(_impl->archive)));
    }
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    std::vector<char> buffer(READ_CHUNK);
    // The stated size may lie: count what actually inflates and stop at the bound.
    qint64 total = 0;
    while (true) {
        const zip_int64_t got = zip_fread(file, buffer.data(), READ_CHUNK);
        if (got < 0) {
            throw XlsxError(
                QStringLiteral("Part %1 of %2 is corrupt: %3.")
                    .arg(name, _impl->path, QString::fromUtf8(zip_file_strerror(file))));
        }
        if (got == 0) {
            break;
        }
        total += got;
        if (total > max_size) {
            throw too_large();
        }
        sink(buffer.data(), qsizetype(got));
    }
}

struct PackageWriter::Impl {
    QString path;
    zip_t* archive = nullptr;
    // libzip reads buffer sources and source archives only when the archive is closed.
    std::deque<QByteArray> buffers;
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
    if (_impl->archive == nullptr) {
        throw XlsxError(QStringLiteral("The package %1 is already finished.").arg(_impl->path));
    }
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

void PackageWriter::copy_raw(const Package& source, const QString& name) {
    if (_impl->archive == nullptr) {
        throw XlsxError(QStringLiteral("The package %1 is already finished.").arg(_impl->path));
    }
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
    if (_impl->archive == nullptr) {
        throw XlsxError(QStringLiteral("The package %1 is already finished.").arg(_impl->path));
    }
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
    _impl->sources.clear();
}

}  // namespace kestrune::xlsx
