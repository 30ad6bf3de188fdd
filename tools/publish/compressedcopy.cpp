/*
 * Picks the gzip or zstd writer and drives it: open starts the subclass's encoder, write and
 * finish feed it through compress, and the encoder's bytes reach the file only through put. Calls
 * go open, then write for each piece, then finish.
 */
#include "compressedcopy.h"

#include "gzipcopy.h"
#include "releaselayout.h"
#include "zstdcopy.h"

#include <QDir>
#include <QFileInfo>

std::unique_ptr<CompressedCopy> CompressedCopy::make(Coding coding, const QString &path, qint64 size)
{
    // Any coding other than Zstd gives gzip.
    if (coding == Coding::Zstd)
        return std::make_unique<ZstdCopy>(path, size);
    return std::make_unique<GzipCopy>(path, size);
}

QString CompressedCopy::name(Coding coding)
{
    return coding == Coding::Zstd ? QStringLiteral("zstd") : QStringLiteral("gzip");
}

QString CompressedCopy::placeOf(Coding coding, const QString &relative)
{
    return coding == Coding::Zstd ? ReleaseLayout::zstdPath(relative) : ReleaseLayout::gzipPath(relative);
}

bool CompressedCopy::open()
{
    return QDir().mkpath(QFileInfo(m_file).absolutePath()) && m_file.open(QIODevice::WriteOnly) && start();
}

bool CompressedCopy::write(const QByteArray &piece)
{
    return compress(piece.constData(), piece.size(), false);
}

bool CompressedCopy::finish()
{
    if (!compress(nullptr, 0, true) || !m_file.flush())
        return false;
    m_file.close();
    // The size is read after closing, so every flushed byte counts; a 1000-byte original keeps a
    // copy of at most 900 bytes.
    m_kept = worthKeeping(m_file.size(), m_originalSize);
    // A copy not worth keeping still succeeds if removing it does.
    return m_kept || m_file.remove();
}

bool CompressedCopy::put(const char *data, qint64 length)
{
    return length == 0 || m_file.write(data, length) == length;
}

QString CompressedCopy::errorString() const
{
    // The encoder's message takes precedence over the file's.
    return m_error.isEmpty() ? m_file.errorString() : m_error;
}
