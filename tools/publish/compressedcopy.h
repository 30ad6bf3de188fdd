#ifndef COMPRESSEDCOPY_H
#define COMPRESSEDCOPY_H

#include <QFile>
#include <QString>

#include <memory>

// Writes a compressed copy of a file as its pieces come: gzip at its
// highest level, with no name and no time in its header, or one zstd frame
// at level 19 with the file's size in it and a window of at most
// ReleaseLayout::zstdWindowLog; so the same file always gives the same
// copy. The copy is kept only when it saves at least a tenth: a smaller
// gain does not pay for the client's decoding.
class CompressedCopy
{
public:
    enum class Coding { Gzip, Zstd };

    // A copy of a file of size bytes in coding, to be written at path.
    static std::unique_ptr<CompressedCopy> make(Coding coding, const QString &path, qint64 size);
    // The coding's name, as Content-Encoding spells it.
    static QString name(Coding coding);
    // Where a release holds the copy of the file at relative.
    static QString placeOf(Coding coding, const QString &relative);

    virtual ~CompressedCopy() = default;
    CompressedCopy(const CompressedCopy &) = delete;
    CompressedCopy &operator=(const CompressedCopy &) = delete;

    bool open();
    bool write(const QByteArray &piece);
    // Ends the stream; keeps the copy if it is worth keeping and removes it
    // otherwise. False on a write error, and when the file's size was not
    // the one given.
    bool finish();
    bool kept() const { return m_kept; }
    qint64 size() const { return m_kept ? m_file.size() : 0; }
    QString errorString() const;

    static bool worthKeeping(qint64 compressedSize, qint64 originalSize)
    {
        return compressedSize * 10 <= originalSize * 9;
    }

protected:
    CompressedCopy(const QString &path, qint64 originalSize) : m_file(path), m_originalSize(originalSize) { }
    // Sets the encoder up.
    virtual bool start() = 0;
    // Compresses a piece into the file with put(); the last call, with an
    // empty piece, ends the stream.
    virtual bool compress(const char *data, qint64 length, bool last) = 0;
    bool put(const char *data, qint64 length);
    void setError(const QString &error) { m_error = error; }

    static constexpr int outPiece = 256 * 1024;
    QFile m_file;
    qint64 m_originalSize; // the file's

private:
    QString m_error; // the encoder's, where it failed
    bool m_kept = false;
};

#endif // COMPRESSEDCOPY_H
