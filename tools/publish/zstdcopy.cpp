#include "zstdcopy.h"

#include "releaselayout.h"

#include <QByteArray>

#include <zstd.h>

namespace {

// The highest level short of the "ultra" ones, which gain nothing more in a
// window of this size.
const int level = 19;

bool set(ZSTD_CCtx *context, ZSTD_cParameter parameter, int value)
{
    return !ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value));
}

} // namespace

ZstdCopy::ZstdCopy(const QString &path, qint64 size) : CompressedCopy(path, size), m_context(ZSTD_createCCtx()) { }

ZstdCopy::~ZstdCopy()
{
    ZSTD_freeCCtx(m_context);
}

bool ZstdCopy::start()
{
    // The size in the frame lets the updater hold no more than the file
    // needs; the window is cut to what it holds for larger ones.
    return m_context && set(m_context, ZSTD_c_compressionLevel, level)
            && set(m_context, ZSTD_c_windowLog, ReleaseLayout::zstdWindowLog)
            && !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(m_context, quint64(m_originalSize)));
}

bool ZstdCopy::compress(const char *data, qint64 length, bool last)
{
    ZSTD_inBuffer in{data, size_t(length), 0};
    QByteArray out(outPiece, Qt::Uninitialized);
    size_t remaining;
    do {
        ZSTD_outBuffer output{out.data(), size_t(out.size()), 0};
        remaining = ZSTD_compressStream2(m_context, &output, &in, last ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(remaining)) {
            setError(QString::fromLatin1(ZSTD_getErrorName(remaining)));
            return false;
        }
        if (!put(out.constData(), qint64(output.pos)))
            return false;
    } while (in.pos < in.size || (last && remaining > 0));
    return true;
}
