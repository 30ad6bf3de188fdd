#include "downloads.h"

#include "contentdecoder.h"
#include "platform/files.h"
#include "verifiedfile.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {

const qint64 replyBufferSize = 1 << 20; // bytes a download may hold in memory
const qint64 maxCodingOverhead = 64 << 10;

// The body's length as the server announced it, or -1 without one.
qint64 announcedLength(const QNetworkReply *reply)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}

} // namespace

struct Downloads::Transfer
{
    Transfer(const File &file, int index) : file(file), index(index), out(file.target, file.item) { }

    File file;
    int index;
    QNetworkReply *reply = nullptr;
    QMetaObject::Connection readyRead;
    QMetaObject::Connection finished;
    VerifiedFile out;
    std::unique_ptr<ContentDecoder> decoder; // for an answer in a content coding
    QByteArray coding;                       // and that coding's name
    Cause cause = Cause::None;               // why it failed, once it has
    QString why;                             // and that for the log
    qint64 received = 0;                     // bytes of the body, as they came

    // Ends this class's own connections to the reply (Qt's own end the
    // request), which lives on until the event loop deletes it: no later
    // signal of it reaches a transfer that is gone.
    void detach() const
    {
        QObject::disconnect(readyRead);
        QObject::disconnect(finished);
    }
};

Downloads::Downloads(QNetworkAccessManager *manager, const TransferLimits &limits, Failure failure)
    : m_manager(manager), m_limits(limits), m_failure(failure)
{
}

Downloads::~Downloads() = default;

bool Downloads::run(const QVector<File> &files)
{
    m_files = files;
    m_arrived = QVector<bool>(files.size(), false);
    m_next = 0;
    m_failed = false;
    m_cause = Cause::None;
    m_why.clear();
    // The floor is the run's: six transfers sharing a slow link may each
    // receive less than it while together they keep above it.
    SpeedFloor floor(m_limits.floor, nullptr);
    m_floor = &floor;
    QEventLoop loop;
    m_loop = &loop;
    startNext();
    if (!m_active.empty())
        loop.exec(); // until the last has finished or one has failed; or the thread is stopped
    m_loop = nullptr;
    if (!m_active.empty()) {
        qDebug() << "downloads stopped";
        noteFailure(Cause::Stopped, QStringLiteral("stopped"));
        failAll();
    }
    m_floor = nullptr;
    return !m_failed && !m_arrived.contains(false);
}

void Downloads::startNext()
{
    while (!m_failed && int(m_active.size()) < window && m_next < m_files.size()) {
        auto transfer = std::make_unique<Transfer>(m_files.at(m_next), m_next);
        ++m_next;
        Transfer *t = transfer.get();
        // As a compressed copy or as it is: a copy is decoded here in bounded pieces.
        t->reply =
                m_manager->get(TransferGuard::request(t->file.address, ContentDecoder::accepted(), m_limits.timeoutMs));
        t->reply->setReadBufferSize(replyBufferSize);
        TransferGuard::watch(t->reply, TransferGuard::noCap, m_floor);
        t->readyRead = QObject::connect(t->reply, &QIODevice::readyRead, [this, t] { drain(t); });
        t->finished = QObject::connect(t->reply, &QNetworkReply::finished, [this, t] { finish(t); });
        m_active.push_back(std::move(transfer));
    }
}

// Writes what has arrived of a body into its file: the file's own bytes,
// decoded where they came compressed, never more than its signed size.
void Downloads::drain(Transfer *t)
{
    QNetworkReply *reply = t->reply;
    if (t->cause != Cause::None || reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400) {
        // Until the abort lands, what still comes is dropped as it comes:
        // left unread, Qt holds an endless answer's bytes without bound.
        reply->skip(reply->bytesAvailable());
        return;
    }
    // The abort waits for the event loop: aborting here would finish the
    // transfer, and remove it, while this function still reads it.
    const auto fail = [t](Cause cause, const QString &why) {
        t->cause = cause;
        t->why = why;
        QMetaObject::invokeMethod(t->reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    if (!t->out.isOpen()) {
        t->coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        t->decoder = ContentDecoder::forCoding(t->coding);
        if (!t->decoder && !t->coding.isEmpty() && t->coding != "identity")
            return fail(Cause::Coding,
                        QStringLiteral("content coding not asked for: ") + QString::fromLatin1(t->coding));
        if (!t->out.open())
            return fail(Cause::Write, QStringLiteral("cannot write ") + t->file.shown);
    }
    const auto write = [t](const char *data, int length) { return t->out.write(data, length); };
    const QByteArray data = reply->readAll();
    // What arrives is bounded too, not only what it decodes to: gzip can
    // carry empty blocks without end. Deflate's stored blocks cost 5 bytes
    // in 64 KiB and zstd's raw blocks 3 in 128 KiB, so a real copy stays
    // well within this.
    t->received += data.size();
    if (t->file.item.size >= 0 && t->received > t->file.item.size + t->file.item.size / 64 + maxCodingOverhead)
        return fail(Cause::TooLong,
                    QStringLiteral("larger than %1 bytes for a file of %2").arg(t->received).arg(t->file.item.size));
    if (!(t->decoder ? t->decoder->feed(data, write) : write(data.constData(), data.size()))) {
        if (t->out.error() == VerifiedFile::Error::TooLong)
            fail(Cause::TooLong, QStringLiteral("longer than signed"));
        else if (t->decoder && t->out.error() == VerifiedFile::Error::None)
            fail(Cause::Coding, QStringLiteral("not a %1 stream").arg(QString::fromLatin1(t->coding)));
        else
            fail(Cause::Write, QStringLiteral("cannot write ") + t->file.shown);
    }
}

void Downloads::finish(Transfer *t)
{
    QNetworkReply *reply = t->reply;
    Cause cause = Cause::None;
    QString why;
    if (reply->error() == QNetworkReply::NoError && t->cause == Cause::None) {
        drain(t); // the rest of the body, and the file itself for an empty one
        if (t->cause != Cause::None) {
            cause = t->cause;
            why = t->why;
        } else if (!t->out.isOpen()) {
            cause = Cause::Network;
            why = QStringLiteral("no answer");
        } else if (const qint64 announced = announcedLength(reply); t->received < announced) {
            // Qt takes a connection closed after the last byte it read for
            // the end of the answer, even short of its length.
            cause = Cause::CutShort;
            why = QStringLiteral("cut short: %1 of %2 bytes before the server closed the connection")
                          .arg(t->received)
                          .arg(announced);
        } else if (t->decoder && !t->decoder->atEnd()) {
            cause = Cause::CutShort;
            why = QStringLiteral("cut short: the %1 stream ended early").arg(QString::fromLatin1(t->coding));
        }
    } else if (t->cause != Cause::None) {
        cause = t->cause;
        why = t->why;
    } else {
        cause = reply->error() == QNetworkReply::RemoteHostClosedError ? Cause::CutShort : Cause::Network;
        why = TransferGuard::failureOf(reply);
    }
    if (cause == Cause::None && !t->out.commit()) {
        // Bytes that are not the release's are of no use, and may be anyone's.
        const bool notTheFile = t->out.error() == VerifiedFile::Error::NotTheFile;
        cause = notTheFile ? Cause::NotTheFile : Cause::Write;
        why = notTheFile ? QStringLiteral("hash mismatch: not the signed file")
                         : QStringLiteral("cannot write ") + t->file.shown;
    }
    const bool ok = cause == Cause::None;
    if (!ok) {
        why = TransferGuard::printable(t->file.address + QStringLiteral(" - ") + why);
        qDebug().noquote() << QStringLiteral("download failed: ") + why;
        noteFailure(cause, why);
        t->out.discard();
    }
    if (ok)
        Platform::keepPermissions(t->file.replaces, t->file.target);
    m_arrived[t->index] = ok;

    t->detach();
    reply->deleteLater();
    const auto it =
            std::find_if(m_active.begin(), m_active.end(), [t](const auto &active) { return active.get() == t; });
    m_active.erase(it);
    if (!ok && m_failure == Failure::EndsAll)
        failAll();
    else
        startNext();
    if (m_active.empty() && m_loop)
        m_loop->quit();
}

void Downloads::noteFailure(Cause cause, const QString &why)
{
    if (m_cause != Cause::None)
        return;
    m_cause = cause;
    m_why = why;
}

// Ends every transfer still running; a file it began is of no use.
void Downloads::failAll()
{
    m_failed = true;
    for (const auto &t : m_active) {
        t->detach();
        if (t->reply->isRunning())
            t->reply->abort();
        t->reply->deleteLater();
        t->out.discard();
    }
    m_active.clear();
}
