// Raw deflate streams made here (independent pieces, and one long stream on a thread of its
// own), joined the way parallel gzip tools join them.
#include "xlsx/part_deflater.h"

#include "xlsx/xlsx_types.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <zlib.h>

namespace kestrune::xlsx {

namespace {

// The fastest level: sheet XML is repetitive enough that it still shrinks about tenfold,
// at several times the speed of the default level.
constexpr int DEFLATE_LEVEL = 1;
// Pieces waiting for the compressor; the writer waits beyond that.
constexpr std::size_t MAX_QUEUED = 3;
constexpr std::size_t MAX_SPARE = MAX_QUEUED + 1;

// A raw deflate compressor (no zlib or gzip wrapper: a zip entry holds the bare stream).
class Compressor {
public:
    Compressor() {
        if (deflateInit2(&_stream, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            throw XlsxError(QStringLiteral("Cannot start the compressor."));
        }
    }
    ~Compressor() { deflateEnd(&_stream); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Compresses `text` and appends the output to `out`; `flush` is a zlib flush mode.
    void run(QByteArrayView text, int flush, QByteArray& out) {
        _stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        _stream.avail_in = uInt(text.size());
        do {
            const qsizetype used = out.size();
            // Deflate at the fastest level rarely shrinks text less than by half, so this
            // room is nearly always enough for one call; growth doubles when it is not.
            const qsizetype room = std::max<qsizetype>(64 * 1024, text.size() / 2);
            if (out.capacity() - used < room)
                out.reserve(std::max(out.capacity() * 2, used + room));
            out.resize(out.capacity());
            _stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            _stream.avail_out = uInt(out.size() - used);
            const int status = deflate(&_stream, flush);
            out.resize(out.size() - qsizetype(_stream.avail_out));
            if (status == Z_STREAM_ERROR)
                throw XlsxError(QStringLiteral("The compressor failed."));
        } while (_stream.avail_out == 0);
    }

private:
    z_stream _stream{};
};

quint32 crc_of(quint32 crc, QByteArrayView text) {
    // zlib counts in uInt; a piece of text beyond that is taken in parts.
    const char* at = text.data();
    qsizetype left = text.size();
    while (left > 0) {
        const auto step = uInt(std::min<qsizetype>(left, qsizetype(1) << 30));
        crc = quint32(crc32(crc, reinterpret_cast<const Bytef*>(at), step));
        at += step;
        left -= step;
    }
    return crc;
}

}  // namespace

qint64 DeflatedText::compressed_size() const {
    qint64 total = 0;
    for (const QByteArray& piece : pieces)
        total += piece.size();
    return total;
}

void DeflatedText::append(DeflatedText more) {
    crc = combine_crc(crc, more.crc, more.size);
    size += more.size;
    for (QByteArray& piece : more.pieces)
        pieces.push_back(std::move(piece));
}

quint32 combine_crc(quint32 crc_a, quint32 crc_b, qint64 size_b) {
    // Combining is A's CRC moved past size_b zero bytes, then B's added; the move is taken in
    // steps, as zlib's offset type may be 32 bits wide.
    constexpr qint64 STEP = qint64(1) << 30;
    quint32 moved = crc_a;
    for (qint64 left = size_b; left > 0; left -= STEP)
        moved = quint32(crc32_combine(moved, 0, z_off_t(std::min(left, STEP))));
    return moved ^ crc_b;
}

DeflatedText deflate_text(QByteArrayView text, bool last) {
    Compressor compressor;
    DeflatedText deflated;
    QByteArray& out = deflated.pieces.emplace_back();
    compressor.run(text, last ? Z_FINISH : Z_SYNC_FLUSH, out);
    deflated.crc = crc_of(quint32(crc32(0, nullptr, 0)), text);
    deflated.size = text.size();
    return deflated;
}

struct PartDeflater::Impl {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> queued;
    std::vector<QByteArray> spare;
    bool flush_asked = false;
    bool busy = false;
    bool stopping = false;
    std::exception_ptr failure;

    // Touched by the thread while it is busy, read by the writer only while it is idle.
    Compressor compressor;
    QByteArray out;
    quint32 crc = quint32(crc32(0, nullptr, 0));
    qint64 size = 0;

    std::thread thread;

    void work() {
        for (;;) {
            QByteArray text;
            bool flush = false;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || !queued.empty() || flush_asked; });
                if (stopping)
                    return;
                if (!queued.empty()) {
                    text = std::move(queued.front());
                    queued.pop_front();
                } else {
                    flush = true;
                }
                busy = true;
            }
            try {
                if (flush) {
                    compressor.run({}, Z_SYNC_FLUSH, out);
                } else {
                    compressor.run(text, Z_NO_FLUSH, out);
                    crc = crc_of(crc, text);
                    size += text.size();
                }
            } catch (...) {
                const std::lock_guard lock(mutex);
                failure = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex);
                busy = false;
                if (flush)
                    flush_asked = false;
                if (!flush && spare.size() < MAX_SPARE) {
                    text.resize(0);  // keeps the memory for the writer's next piece
                    spare.push_back(std::move(text));
                }
            }
            changed.notify_all();
        }
    }
};

PartDeflater::PartDeflater() : _impl(std::make_unique<Impl>()) {
    _impl->thread = std::thread([impl = _impl.get()] { impl->work(); });
}

PartDeflater::~PartDeflater() {
    {
        const std::lock_guard lock(_impl->mutex);
        _impl->stopping = true;
    }
    _impl->changed.notify_all();
    _impl->thread.join();
}

QByteArray PartDeflater::push(QByteArray text) {
    const qsizetype room = text.capacity();
    QByteArray next;
    {
        std::unique_lock lock(_impl->mutex);
        _impl->changed.wait(lock, [&] { return _impl->queued.size() < MAX_QUEUED; });
        if (_impl->failure)
            std::rethrow_exception(_impl->failure);
        _impl->queued.push_back(std::move(text));
        if (!_impl->spare.empty()) {
            next = std::move(_impl->spare.back());
            _impl->spare.pop_back();
        }
    }
    _impl->changed.notify_all();
    if (next.capacity() < room)
        next.reserve(room);
    return next;
}

DeflatedText PartDeflater::flushed() {
    std::unique_lock lock(_impl->mutex);
    _impl->flush_asked = true;
    _impl->changed.notify_all();
    _impl->changed.wait(
        lock, [&] { return !_impl->flush_asked && !_impl->busy && _impl->queued.empty(); });
    if (_impl->failure)
        std::rethrow_exception(_impl->failure);
    DeflatedText deflated;
    deflated.pieces.push_back(_impl->out);
    deflated.crc = _impl->crc;
    deflated.size = _impl->size;
    return deflated;
}

}  // namespace kestrune::xlsx
