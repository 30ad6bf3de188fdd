#ifndef DOWNLOADS_H
#define DOWNLOADS_H

#include "manifest.h"
#include "transferguard.h"

#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class QEventLoop;
class QNetworkAccessManager;

// Fetches files into their places with a few requests in flight at once, so
// that the link never idles for a round trip between two files. Each body
// goes into its file as it arrives (decoded where it came as a zstd or gzip
// copy), cut off
// at the item's signed size, hashed on the way and checked at its end, so
// memory stays bounded whatever the sizes and the number of files. No
// half-written or wrong file is kept. By default the first failure ends the
// run and aborts the other transfers; files that have another way to come
// (patches, which fall back to the whole file) can fail each on its own.
class Downloads
{
public:
    struct File
    {
        FileItem item;
        QString address;
        QString target;   // where it is written: a path through the held new folder
        QString shown;    // the same file as its user knows it, for the log
        QString replaces; // the current installation's file, whose permissions it takes
    };
    enum class Failure { EndsAll, EndsOne };
    // Why a file did not arrive.
    enum class Cause {
        None,
        Network,    // the request failed: the network, TLS, the server's status, a limit of the guard
        Coding,     // a content coding not asked for, or not the one the answer claims
        CutShort,   // the answer ended before the file did
        TooLong,    // longer than the file's signed size, or far more bytes than it needs
        NotTheFile, // whole, but not the signed file
        Write,      // the file could not be written
        Stopped,    // the thread was stopped
    };

    // Requests in flight at once; each holds at most a megabyte of its answer.
    static constexpr int window = 6;

    Downloads(QNetworkAccessManager *manager, const TransferLimits &limits, Failure failure = Failure::EndsAll);
    ~Downloads();

    // True when every file arrived whole and is the item's; false when one
    // did not, which the log names, and when the thread is stopped. With
    // Failure::EndsAll the first failure ends the run; with EndsOne the
    // others go on, and arrived() tells which files came.
    bool run(const QVector<File> &files);
    bool arrived(int index) const { return m_arrived.at(index); }
    // The first failure of the last run and its line in the log.
    Cause cause() const { return m_cause; }
    QString why() const { return m_why; }

private:
    struct Transfer;
    void startNext();
    void drain(Transfer *transfer);
    void finish(Transfer *transfer);
    void failAll();
    void noteFailure(Cause cause, const QString &why);

    QNetworkAccessManager *m_manager;
    TransferLimits m_limits;
    Failure m_failure;
    QVector<File> m_files;
    QVector<bool> m_arrived;
    int m_next = 0;
    bool m_failed = false;
    Cause m_cause = Cause::None;
    QString m_why;
    std::vector<std::unique_ptr<Transfer>> m_active;
    QEventLoop *m_loop = nullptr;
    SpeedFloor *m_floor = nullptr;
};

#endif // DOWNLOADS_H
