// Deflating a large part on a second thread while its text is still being written, so that
// writing a big sheet costs about the longer of the two jobs instead of their sum, and its
// text never sits in memory whole.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>
#include <vector>

namespace kestrune::xlsx {

// Text already deflated: pieces of raw deflate data that read in turn form one deflate
// stream, with the size and CRC-32 of the text they hold.
struct DeflatedText {
    std::vector<QByteArray> pieces;
    quint32 crc = 0;
    qint64 size = 0;

    qint64 compressed_size() const;
    // Puts `more` after this text. The stream stays valid only when every piece but the
    // last stream's ends on a flushed, non-final block, as deflate_text and flushed() make.
    void append(DeflatedText more);
};

// `text` deflated as a stream of its own that never refers back to data before it: the last
// one of a part ends it (`last`), any other ends on a flushed block so more can follow.
DeflatedText deflate_text(QByteArrayView text, bool last);

// `pieces` read in turn, deflated as one part whose two halves are compressed side by side
// on two threads.
DeflatedText deflate_in_halves(const std::vector<QByteArrayView>& pieces);

// The CRC-32 of A followed by B, from the CRC-32 of each and the size of B.
quint32 combine_crc(quint32 crc_a, quint32 crc_b, qint64 size_b);

// One deflate stream fed piece by piece; a thread of its own compresses what it is given.
class PartDeflater {
public:
    PartDeflater();   // throws XlsxError when the compressor cannot start
    ~PartDeflater();  // stops the thread; whatever was not taken is dropped
    PartDeflater(const PartDeflater&) = delete;
    PartDeflater& operator=(const PartDeflater&) = delete;

    // Hands over the next text and returns an empty buffer with room for the text after it
    // (the memory of pieces already compressed is reused). Waits while a few pieces are
    // still queued, so the text in memory stays bounded whatever the size of the part.
    QByteArray push(QByteArray text);
    // Everything handed over so far, compressed and flushed to a block boundary; the stream
    // is not ended, so more text may be pushed afterwards and taken again.
    DeflatedText flushed();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace kestrune::xlsx
