#include "zstddecoder.h"

#include <zstd.h>

namespace {

// A zstd frame's first four bytes (0xFD2FB528, little-endian).
const QByteArray frameMagic = QByteArrayLiteral("\x28\xb5\x2f\xfd");

// The largest window taken, as a power of two: 8 MiB, the most that HTTP's
// zstd coding allows (RFC 9659), and twice what the publisher's copies use.
const int largestWindowLog = 23;

} // namespace

ZstdDecoder::ZstdDecoder() : m_context(ZSTD_createDCtx())
{
    m_failed = !m_context || ZSTD_isError(ZSTD_DCtx_setParameter(m_context, ZSTD_d_windowLogMax, largestWindowLog));
}

ZstdDecoder::~ZstdDecoder()
{
    ZSTD_freeDCtx(m_context);
}

bool ZstdDecoder::fail()
{
    m_failed = true;
    return false;
}

bool ZstdDecoder::feed(const QByteArray &input, const Sink &sink)
{
    if (m_failed || (m_ended && !input.isEmpty()))
        return fail();
    // The library would also take a frame that only skips bytes, and may
    // take the formats of its first versions: the magic number comes first.
    if (m_head.size() < frameMagic.size()) {
        m_head += input.left(frameMagic.size() - m_head.size());
        if (!frameMagic.startsWith(m_head))
            return fail();
    }
    ZSTD_inBuffer in{input.constData(), size_t(input.size()), 0};
    char output[outputPiece];
    // On while there is input, or the last round filled the output: the
    // library may hold more of it.
    bool filled = true;
    while (!m_ended && (in.pos < in.size || filled)) {
        ZSTD_outBuffer out{output, size_t(outputPiece), 0};
        const size_t result = ZSTD_decompressStream(m_context, &out, &in);
        if (ZSTD_isError(result))
            return fail();
        if (out.pos > 0 && !sink(output, int(out.pos)))
            return fail();
        filled = out.pos == out.size;
        m_ended = result == 0; // the frame decoded and all of it handed on
    }
    // A second frame, or anything else after the first, is no part of the file.
    if (m_ended && in.pos < in.size)
        return fail();
    return true;
}
