#include "gzipcopy.h"

#include <QByteArray>

namespace {

const int gzipWindowBits = 15 + 16; // the largest window, with a gzip header and trailer
const int memoryLevel = 9;

} // namespace

GzipCopy::~GzipCopy()
{
    if (m_started)
        deflateEnd(&m_stream);
}

bool GzipCopy::start()
{
    m_started = deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzipWindowBits, memoryLevel, Z_DEFAULT_STRATEGY)
            == Z_OK;
    return m_started;
}

bool GzipCopy::compress(const char *data, qint64 length, bool last)
{
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    m_stream.avail_in = uInt(length);
    QByteArray out(outPiece, Qt::Uninitialized);
    int result;
    do {
        m_stream.next_out = reinterpret_cast<Bytef *>(out.data());
        m_stream.avail_out = uInt(out.size());
        result = deflate(&m_stream, flush);
        if (result == Z_STREAM_ERROR)
            return false;
        if (!put(out.constData(), out.size() - qint64(m_stream.avail_out)))
            return false;
    } while (m_stream.avail_out == 0 || (last && result != Z_STREAM_END));
    return true;
}
