#ifndef VERIFIEDFILE_H
#define VERIFIEDFILE_H

#include "manifest.h"
#include "digest.h"

#include <QDateTime>
#include <QFile>
#include <QString>

// The hash that checks an item's bytes: SHA-256 where a signed release
// vouches for it, the manifest's SHA-1 otherwise.
Crypto::Digest::Algorithm digestAlgorithm(const FileItem &item);

// Writes one file of the new installation that must come out as exactly a
// release's file, in the spirit of QSaveFile: every byte is hashed as it is
// written and none is taken beyond the item's signed size; commit() keeps
// the file only when its size and hash are the item's. A file that was not
// committed, or whose commit failed, is removed, at the latest when the
// writer goes: no half-written or wrong file is ever left behind.
//
// A writer may hold the first bytes in memory, up to holdUpTo: the file is
// made only once more come, or at commit() with the item's bytes. A file
// that turns out not to be the item's within that size (a changed file of
// the release's size, say) then never touches the disk.
class VerifiedFile
{
public:
    enum class Error {
        None,
        Open,       // the file could not be made
        Write,      // the system refused a write, or the writer was stopped
        TooLong,    // more bytes than the item's signed size
        NotTheFile, // complete, but another size or hash than the item's
    };

    VerifiedFile(const QString &fileName, const FileItem &item, qint64 holdUpTo = 0);
    ~VerifiedFile();
    VerifiedFile(const VerifiedFile &) = delete;
    VerifiedFile &operator=(const VerifiedFile &) = delete;

    // Makes the file empty, and the folders above it, or for a writer that
    // holds, readies it to take bytes. False on failure.
    bool open();
    // Whether the file is made and open.
    bool isOpen() const { return m_file.isOpen(); }
    // False once anything has gone wrong; the first error is kept.
    bool write(const char *data, qint64 length);
    // The same; a piece that is held is shared, not copied.
    bool write(const QByteArray &piece);
    // Keeps the file when everything was written and it is the item's;
    // removes it otherwise.
    bool commit();
    // Removes what was written, unless it was committed.
    void discard();
    // Makes a later write fail, for a writer whose work was stopped.
    void fail(Error error);
    // The modification time the file takes when it is committed, set on the
    // open file after its last byte: no second open by its name.
    void keepModificationTime(const QDateTime &modified) { m_modified = modified; }

    Error error() const { return m_error; }
    qint64 size() const { return m_written; }
    QString fileName() const { return m_file.fileName(); }

private:
    bool take(const char *data, qint64 length);
    bool writeOut(const char *data, qint64 length);
    bool makeFile();
    bool put(const char *data, qint64 length);

    QFile m_file;
    FileItem m_item;
    QDateTime m_modified;
    Crypto::Digest m_hash;
    QByteArray m_held; // bytes taken while the file is not made yet
    qint64 m_holdUpTo;
    qint64 m_written = 0;
    Error m_error = Error::None;
    bool m_ready = false;  // open() succeeded
    bool m_opened = false; // the file was made
    bool m_committed = false;
};

#endif // VERIFIEDFILE_H
