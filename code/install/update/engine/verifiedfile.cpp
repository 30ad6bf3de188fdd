#include "verifiedfile.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Makes a folder and those above it, top down, taking a folder that another
// thread made meanwhile as made. Qt's mkpath on Windows gives up when a
// folder it is about to make appears between two of its steps, and the
// copies make the folders of one tree on several threads at once.
bool makeFolders(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (parent == info.absoluteFilePath() || !makeFolders(parent))
        return false;
    return QDir().mkdir(folder) || QFileInfo(folder).isDir();
}

} // namespace

Crypto::Digest::Algorithm digestAlgorithm(const FileItem &item)
{
    return item.isSigned() ? Crypto::Digest::Sha256 : Crypto::Digest::Sha1;
}

VerifiedFile::VerifiedFile(const QString &fileName, const FileItem &item, qint64 holdUpTo)
    : m_file(fileName), m_item(item), m_hash(digestAlgorithm(item)), m_holdUpTo(holdUpTo)
{
}

VerifiedFile::~VerifiedFile()
{
    if (!m_committed)
        discard();
}

bool VerifiedFile::open()
{
    m_ready = m_holdUpTo > 0 || makeFile();
    return m_ready;
}

bool VerifiedFile::makeFile()
{
    if (!makeFolders(QFileInfo(m_file.fileName()).absolutePath())
        || !m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = Error::Open;
        return false;
    }
    m_opened = true;
    return true;
}

// Checks the size and hashes the bytes.
bool VerifiedFile::take(const char *data, qint64 length)
{
    if (m_error != Error::None || !m_ready)
        return false;
    if (m_item.size >= 0 && m_written + length > m_item.size) {
        m_error = Error::TooLong;
        return false;
    }
    m_hash.addData(data, length);
    m_written += length;
    return true;
}

bool VerifiedFile::write(const char *data, qint64 length)
{
    if (!take(data, length))
        return false;
    if (!m_opened && m_written <= m_holdUpTo) {
        m_held.append(data, int(length));
        return true;
    }
    return writeOut(data, length);
}

bool VerifiedFile::write(const QByteArray &piece)
{
    if (!take(piece.constData(), piece.size()))
        return false;
    if (!m_opened && m_written <= m_holdUpTo) {
        m_held.append(piece); // shares the piece while nothing is held
        return true;
    }
    return writeOut(piece.constData(), piece.size());
}

// Writes to the file, made first, with what was held, if it is not yet.
bool VerifiedFile::writeOut(const char *data, qint64 length)
{
    if (!m_opened) {
        if (!makeFile() || !put(m_held.constData(), m_held.size()))
            return false;
        m_held = QByteArray();
    }
    return put(data, length);
}

bool VerifiedFile::put(const char *data, qint64 length)
{
    if (m_file.write(data, length) == length)
        return true;
    m_error = Error::Write;
    return false;
}

void VerifiedFile::fail(Error error)
{
    if (m_error == Error::None)
        m_error = error;
}

bool VerifiedFile::commit()
{
    if (m_error == Error::None && !m_item.isMatchedBy(m_written, m_hash.hexResult()))
        m_error = Error::NotTheFile;
    // What was held is the item's: its file is made now.
    if (m_error == Error::None && m_ready && !m_opened && makeFile() && put(m_held.constData(), m_held.size()))
        m_held = QByteArray();
    if (m_error == Error::None && !(m_file.isOpen() && m_file.flush()))
        m_error = m_file.isOpen() ? Error::Write : Error::Open;
    if (m_error == Error::None && m_modified.isValid())
        m_file.setFileTime(m_modified, QFileDevice::FileModificationTime);
    m_file.close();
    if (m_error != Error::None) {
        discard();
        return false;
    }
    m_committed = true;
    return true;
}

void VerifiedFile::discard()
{
    m_file.close();
    // Only what this writer made: a file it never opened may be anyone's.
    if (m_opened && !m_committed)
        m_file.remove();
}
