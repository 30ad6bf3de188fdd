#ifndef DOWNLOADS_H
#define DOWNLOADS_H

#include "manifest.h"

#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class QEventLoop;
class QNetworkAccessManager;
class SpeedFloor;

// Fetches files into their places with a few requests in flight at once, so
// that the link never idles for a round trip between two files. Each body
// goes into its file as it arrives (inflated where it came as gzip), cut off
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
        QString target;
        QString replaces; // the current installation's file, whose permissions it takes
    };
    enum class Failure { EndsAll, EndsOne };

    // Requests in flight at once; each holds at most a megabyte of its answer.
    static constexpr int window = 6;

    explicit Downloads(QNetworkAccessManager *manager, Failure failure = Failure::EndsAll);
    ~Downloads();

    // True when every file arrived whole and is the item's; false when one
    // did not, which the log names, and when the thread is stopped. With
    // Failure::EndsAll the first failure ends the run; with EndsOne the
    // others go on, and arrived() tells which files came.
    bool run(const QVector<File> &files);
    bool arrived(int index) const { return m_arrived.at(index); }

private:
    struct Transfer;
    void startNext();
    void drain(Transfer *transfer);
    void finish(Transfer *transfer);
    void failAll();

    QNetworkAccessManager *m_manager;
    Failure m_failure;
    QVector<File> m_files;
    QVector<bool> m_arrived;
    int m_next = 0;
    bool m_failed = false;
    std::vector<std::unique_ptr<Transfer>> m_active;
    QEventLoop *m_loop = nullptr;
    SpeedFloor *m_floor = nullptr;
};

#endif // DOWNLOADS_H
