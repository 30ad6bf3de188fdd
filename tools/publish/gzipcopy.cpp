#include "gzipcopy.h"

#include <QDir>
#include <QFileInfo>

namespace {

const int gzipWindowBits = 15 + 16; // the largest window, with a gzip header and trailer
const int memoryLevel = 9;
const int outPiece = 256 * 1024;

} // namespace

GzipCopy::GzipCopy(const QString &path) : m_file(path) { }

GzipCopy::~GzipCopy()
{
    if (m_started)
        deflateEnd(&m_stream);
}

bool GzipCopy::open()
{
    if (!QDir().mkpath(QFileInfo(m_file).absolutePath()) || !m_file.open(QIODevice::WriteOnly))
        return false;
    m_started = deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzipWindowBits, memoryLevel, Z_DEFAULT_STRATEGY)
            == Z_OK;
    return m_started;
}

bool GzipCopy::write(const QByteArray &piece)
{
    m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.constData()));
    m_stream.avail_in = uInt(piece.size());
    return deflateInto(Z_NO_FLUSH);
}

bool GzipCopy::finish(qint64 originalSize)
{
    m_stream.next_in = nullptr;
    m_stream.avail_in = 0;
    if (!deflateInto(Z_FINISH) || !m_file.flush())
        return false;
    m_file.close();
    m_kept = worthKeeping(m_file.size(), originalSize);
    return m_kept || m_file.remove();
}

bool GzipCopy::deflateInto(int flush)
{
    QByteArray out(outPiece, Qt::Uninitialized);
    int result;
    do {
        m_stream.next_out = reinterpret_cast<Bytef *>(out.data());
        m_stream.avail_out = uInt(out.size());
        result = deflate(&m_stream, flush);
        if (result == Z_STREAM_ERROR)
            return false;
        const qint64 produced = out.size() - qint64(m_stream.avail_out);
        if (produced > 0 && m_file.write(out.constData(), produced) != produced)
            return false;
    } while (m_stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
}
