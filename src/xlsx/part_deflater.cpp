// Raw deflate streams made here (independent pieces, and one long stream on a thread of its
// own), joined the way parallel gzip tools join them.
#include "xlsx/part_deflater.h"

#include "base/background_call.h"
#include "base/bounded_channel.h"
#include "xlsx/xlsx_types.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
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
        // zlib counts in uInt: a longer text is fed in steps.
        constexpr qsizetype STEP = qsizetype(1) << 30;
        const char* at = text.data();
        qsizetype left = text.size();
        do {
            const qsizetype step = std::min(left, STEP);
            left -= step;
            run_step(at, step, left == 0 ? flush : Z_NO_FLUSH, out);
            at += step;
        } while (left > 0);
    }

private:
    void run_step(const char* text, qsizetype size, int flush, QByteArray& out) {
        _stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
        _stream.avail_in = uInt(size);
        do {
            // Deflate at the fastest level rarely shrinks text less than by half, so this
            // room is nearly always enough for one call; growth doubles.
            const qsizetype used = out.size();
            const qsizetype room = std::max<qsizetype>(64 * 1024, size / 2);
            if (out.capacity() - used < room)
                out.reserve(std::max(out.capacity() * 2, used + room));
            out.resize(used + room);
            _stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            _stream.avail_out = uInt(room);
            const int status = deflate(&_stream, flush);
            out.resize(used + room - qsizetype(_stream.avail_out));
            if (status == Z_STREAM_ERROR)
                throw XlsxError(QStringLiteral("The compressor failed."));
        } while (_stream.avail_out == 0);
    }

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

namespace {

// The pieces as one stream of their own: ended when `last`, else flushed so more can follow.
DeflatedText deflate_views(const std::vector<QByteArrayView>& pieces, bool last) {
    Compressor compressor;
    DeflatedText deflated;
    deflated.crc = quint32(crc32(0, nullptr, 0));
    QByteArray& out = deflated.pieces.emplace_back();
    for (const QByteArrayView piece : pieces) {
        compressor.run(piece, Z_NO_FLUSH, out);
        deflated.crc = crc_of(deflated.crc, piece);
        deflated.size += piece.size();
    }
    compressor.run({}, last ? Z_FINISH : Z_SYNC_FLUSH, out);
    return deflated;
}

}  // namespace

DeflatedText deflate_text(QByteArrayView text, bool last) {
    return deflate_views({text}, last);
}

DeflatedText deflate_in_halves(const std::vector<QByteArrayView>& pieces) {
    qint64 total = 0;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    std::vector<QByteArrayView> first;
    std::vector<QByteArrayView> second;
    qint64 left = total / 2;  // what the first half still takes
    for (const QByteArrayView piece : pieces) {
        const qsizetype taken = qsizetype(std::min<qint64>(left, piece.size()));
        if (taken > 0)
            first.push_back(piece.first(taken));
        if (taken < piece.size())
            second.push_back(piece.sliced(taken));
        left -= taken;
    }
    // The call waits for its thread even when the second half throws.
    DeflatedText deflated;
    BackgroundCall first_half([&] { deflated = deflate_views(first, false); });
    DeflatedText second_half = deflate_views(second, true);
    first_half.join();
    deflated.append(std::move(second_half));
    return deflated;
}

// A piece of text to compress, or (`flush`) the request for what was compressed so far.
struct DeflaterInput {
    QByteArray text;
    bool flush = false;
};

struct PartDeflater::Impl {
    BoundedChannel<DeflaterInput> input{MAX_QUEUED, MAX_SPARE};
    // Holds the answer to a flush; the writer takes it before it asks again.
    BoundedChannel<DeflatedText> flushes{1};

    // Touched by the thread only.
    Compressor compressor;
    QByteArray out;
    quint32 crc = quint32(crc32(0, nullptr, 0));
    qint64 size = 0;

    std::optional<BackgroundCall> thread;

    void work() {
        try {
            while (std::optional<DeflaterInput> piece = input.pop()) {
                if (piece->flush) {
                    compressor.run({}, Z_SYNC_FLUSH, out);
                    DeflatedText deflated;
                    deflated.pieces.push_back(out);
                    deflated.crc = crc;
                    deflated.size = size;
                    flushes.push(std::move(deflated));
                    continue;
                }
                compressor.run(piece->text, Z_NO_FLUSH, out);
                crc = crc_of(crc, piece->text);
                size += piece->text.size();
                piece->text.resize(0);  // keeps the memory for the writer's next piece
                input.give_back(std::move(*piece));
            }
        } catch (...) {
            // The writer sees the failure at its next push or flush.
            input.cancel(std::current_exception());
            flushes.close(std::current_exception());
        }
    }
};

PartDeflater::PartDeflater() : _impl(std::make_unique<Impl>()) {
    try {
        _impl->thread.emplace([impl = _impl.get()] { impl->work(); });
    } catch (const std::system_error& error) {
        throw XlsxError(QStringLiteral("Cannot start the compressor: %1.")
                            .arg(QString::fromLocal8Bit(error.what())));
    }
}

PartDeflater::~PartDeflater() {
    // Whatever was not compressed yet is dropped.
    _impl->input.cancel();
    _impl->flushes.cancel();
    _impl->thread.reset();
}

QByteArray PartDeflater::push(QByteArray text) {
    const qsizetype room = text.capacity();
    _impl->input.push({std::move(text), false});
    QByteArray next = _impl->input.take_spare().value_or(DeflaterInput{}).text;
    if (next.capacity() < room)
        next.reserve(room);
    return next;
}

DeflatedText PartDeflater::flushed() {
    _impl->input.push({{}, true});
    std::optional<DeflatedText> deflated = _impl->flushes.pop();
    if (!deflated)
        throw XlsxError(QStringLiteral("The compressor failed."));
    return std::move(*deflated);
}

}  // namespace kestrune::xlsx
