#ifndef GZIPCOPY_H
#define GZIPCOPY_H

#include <QFile>
#include <QString>

#include <zlib.h>

// Writes a gzip copy of a file as its pieces come, at the highest level, with
// no name and no time in its header so that the same file always gives the
// same copy. The copy is kept only when it saves at least a tenth: a smaller
// gain does not pay for the client's inflating.
class GzipCopy
{
public:
    explicit GzipCopy(const QString &path);
    ~GzipCopy();
    GzipCopy(const GzipCopy &) = delete;
    GzipCopy &operator=(const GzipCopy &) = delete;

    bool open();
    bool write(const QByteArray &piece);
    // Ends the stream; keeps the copy if it is worth keeping for a file of
    // originalSize bytes and removes it otherwise. False on a write error.
    bool finish(qint64 originalSize);
    bool kept() const { return m_kept; }
    QString errorString() const { return m_file.errorString(); }

    static bool worthKeeping(qint64 compressedSize, qint64 originalSize)
    {
        return compressedSize * 10 <= originalSize * 9;
    }

private:
    bool deflateInto(int flush);

    QFile m_file;
    z_stream m_stream{};
    bool m_started = false;
    bool m_kept = false;
};

#endif // GZIPCOPY_H
