#include "gzipdecoder.h"

#include <zlib.h>

struct GzipDecoder::Private
{
    z_stream stream{};
    bool initialised = false;
    ~Private()
    {
        if (initialised)
            inflateEnd(&stream);
    }
};

GzipDecoder::GzipDecoder() : d(new Private)
{
    // 16 + the largest window: a gzip header and trailer, nothing else.
    d->initialised = inflateInit2(&d->stream, 16 + MAX_WBITS) == Z_OK;
    m_failed = !d->initialised;
}

GzipDecoder::~GzipDecoder() = default;

bool GzipDecoder::feed(const QByteArray &input, const Sink &sink)
{
    if (m_failed || (m_ended && !input.isEmpty())) {
        m_failed = true;
        return false;
    }
    d->stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    d->stream.avail_in = uInt(input.size());
    char output[outputPiece];
    // On while there is input, or the last round filled the output: zlib
    // may hold more of it.
    d->stream.avail_out = 0;
    while (!m_ended && (d->stream.avail_in > 0 || d->stream.avail_out == 0)) {
        d->stream.next_out = reinterpret_cast<Bytef *>(output);
        d->stream.avail_out = outputPiece;
        const int status = inflate(&d->stream, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && d->stream.avail_in == 0)
            break; // all taken in, nothing more to give out yet
        if (status != Z_OK && status != Z_STREAM_END) {
            m_failed = true;
            return false;
        }
        const int produced = outputPiece - int(d->stream.avail_out);
        if (produced > 0 && !sink(output, produced)) {
            m_failed = true;
            return false;
        }
        m_ended = status == Z_STREAM_END;
    }
    // Bytes after the stream's end are no part of the file.
    if (m_ended && d->stream.avail_in > 0) {
        m_failed = true;
        return false;
    }
    return true;
}
