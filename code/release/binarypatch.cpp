#include "binarypatch.h"

#include <QByteArray>
#include <QIODevice>

#include <bzlib.h>

#include <algorithm>
#include <memory>
#include <climits>
#include <cstring>

namespace {

const char magic[] = "BSDIFF40";
const int headerSize = 32;
const int controlSize = 24; // three numbers of eight bytes
const qint64 piece = 1 << 20;
const int inputPiece = 64 << 10;
// Far beyond any file's size, and far from overflowing when a size is added.
const qint64 maxOffset = qint64(1) << 60;
// bsdiff writes no run of control triples that neither adds nor inserts a
// byte; a patch made of them would keep the applier busy without end.
const int maxIdleTriples = 16;

// bsdiff's numbers: eight bytes, least significant first, the top bit of
// the last one the sign.
qint64 number(const char *bytes)
{
    quint64 magnitude = 0;
    for (int i = 7; i >= 0; --i)
        magnitude = magnitude << 8 | quint8(bytes[i]);
    const bool negative = magnitude >> 63;
    magnitude &= ~(quint64(1) << 63);
    return negative ? -qint64(magnitude) : qint64(magnitude);
}

// One of the patch's bzip2 streams, read from its own part of the patch
// file, so that the three are read side by side from one device.
class Stream
{
public:
    Stream(QIODevice *device, qint64 begin, qint64 end) : m_device(device), m_position(begin), m_end(end)
    {
        std::memset(&m_bz, 0, sizeof m_bz);
        m_ready = BZ2_bzDecompressInit(&m_bz, 0, 0) == BZ_OK;
    }
    ~Stream()
    {
        if (m_ready)
            BZ2_bzDecompressEnd(&m_bz);
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Exactly length bytes into to, or false.
    bool read(char *to, qint64 length)
    {
        while (length > 0) {
            if (!m_ready || m_ended)
                return false;
            if (m_bz.avail_in == 0 && !refill())
                return false;
            m_bz.next_out = to;
            m_bz.avail_out = unsigned(std::min<qint64>(length, UINT_MAX));
            const unsigned inBefore = m_bz.avail_in;
            const int result = BZ2_bzDecompress(&m_bz);
            const qint64 produced = qint64(unsigned(std::min<qint64>(length, UINT_MAX)) - m_bz.avail_out);
            to += produced;
            length -= produced;
            if (result == BZ_STREAM_END)
                m_ended = true;
            else if (result != BZ_OK || (produced == 0 && m_bz.avail_in == inBefore))
                return false;
        }
        return true;
    }

private:
    bool refill()
    {
        const qint64 length = std::min<qint64>(inputPiece, m_end - m_position);
        if (length <= 0 || !m_device->seek(m_position))
            return false;
        const qint64 read = m_device->read(m_input, length);
        if (read <= 0)
            return false;
        m_position += read;
        m_bz.next_in = m_input;
        m_bz.avail_in = unsigned(read);
        return true;
    }

    QIODevice *m_device;
    qint64 m_position;
    qint64 m_end;
    bz_stream m_bz;
    bool m_ready = false;
    bool m_ended = false;
    char m_input[inputPiece];
};

BinaryPatch::Refusal refuse(QString *why, BinaryPatch::Refusal cause, const QString &reason)
{
    *why = reason;
    return cause;
}

// Adds the old file's bytes at [from, from + length) to data; bytes outside
// the old file add nothing, as in bsdiff's own bspatch.
bool addOld(QIODevice *old, qint64 from, char *data, qint64 length, char *buffer)
{
    const qint64 begin = std::max<qint64>(from, 0);
    const qint64 end = std::min(from + length, old->size());
    if (begin >= end)
        return true;
    if (!old->seek(begin) || old->read(buffer, end - begin) != end - begin)
        return false;
    char *target = data + (begin - from);
    for (qint64 i = 0; i < end - begin; ++i)
        target[i] = char(quint8(target[i]) + quint8(buffer[i]));
    return true;
}

} // namespace

BinaryPatch::Refusal BinaryPatch::apply(QIODevice *patch, QIODevice *old, qint64 newSize, const Sink &sink,
                                        QString *why)
{
    char header[headerSize];
    if (!patch->seek(0) || patch->read(header, headerSize) != headerSize || std::memcmp(header, magic, 8) != 0)
        return refuse(why, Refusal::NotAPatch, QStringLiteral("not a patch in bsdiff's form"));
    const qint64 controlLength = number(header + 8);
    const qint64 diffLength = number(header + 16);
    const qint64 patchSize = patch->size();
    if (controlLength < 0 || diffLength < 0 || controlLength > patchSize
        || diffLength > patchSize - headerSize - controlLength)
        return refuse(why, Refusal::PartsDoNotFit, QStringLiteral("the patch's parts do not fit in it"));
    if (newSize < 0 || number(header + 24) != newSize)
        return refuse(
                why, Refusal::OtherSize,
                QStringLiteral("the patch makes a file of %1 bytes, not %2").arg(number(header + 24)).arg(newSize));

    const qint64 diffBegin = headerSize + controlLength;
    const qint64 extraBegin = diffBegin + diffLength;
    const auto control = std::make_unique<Stream>(patch, headerSize, diffBegin);
    const auto diff = std::make_unique<Stream>(patch, diffBegin, extraBegin);
    const auto extra = std::make_unique<Stream>(patch, extraBegin, patchSize);
    const qint64 pieceSize = std::min(piece, std::max<qint64>(newSize, 1));
    QByteArray data(int(pieceSize), Qt::Uninitialized);
    QByteArray oldData(int(pieceSize), Qt::Uninitialized);

    qint64 newPosition = 0;
    qint64 oldPosition = 0;
    int idleTriples = 0;
    // Hands on length bytes of a stream, with the old file's bytes from
    // oldPosition added where withOld says so.
    const auto handOn = [&](Stream *stream, qint64 length, bool withOld, const QString &part) {
        while (length > 0) {
            const qint64 bytes = std::min(length, pieceSize);
            if (!stream->read(data.data(), bytes))
                return refuse(why, Refusal::PartCorrupt,
                              QStringLiteral("the patch's %1 end early or are corrupt").arg(part));
            if (withOld && !addOld(old, oldPosition, data.data(), bytes, oldData.data()))
                return refuse(why, Refusal::OldUnreadable, QStringLiteral("the old file cannot be read"));
            if (!sink(data.constData(), int(bytes)))
                return refuse(why, Refusal::SinkRefused, QStringLiteral("the new file cannot be written"));
            length -= bytes;
            newPosition += bytes;
            if (withOld)
                oldPosition += bytes;
        }
        return Refusal::None;
    };
    while (newPosition < newSize) {
        char triple[controlSize];
        if (!control->read(triple, controlSize))
            return refuse(why, Refusal::ControlCorrupt, QStringLiteral("the patch's control ends early or is corrupt"));
        const qint64 added = number(triple);
        const qint64 inserted = number(triple + 8);
        const qint64 seek = number(triple + 16);
        if (added < 0 || inserted < 0 || added > newSize - newPosition || inserted > newSize - newPosition - added
            || seek < -maxOffset || seek > maxOffset)
            return refuse(why, Refusal::ControlOutside,
                          QStringLiteral("the patch's control leads outside the new file"));
        idleTriples = added == 0 && inserted == 0 ? idleTriples + 1 : 0;
        if (idleTriples > maxIdleTriples)
            return refuse(why, Refusal::NoProgress, QStringLiteral("the patch's control makes no progress"));

        // The differences, added to the old file's bytes, then the new bytes.
        Refusal refusal = handOn(diff.get(), added, true, QStringLiteral("differences"));
        if (refusal == Refusal::None)
            refusal = handOn(extra.get(), inserted, false, QStringLiteral("new bytes"));
        if (refusal != Refusal::None)
            return refusal;
        oldPosition += seek;
        if (oldPosition < -maxOffset || oldPosition > maxOffset)
            return refuse(why, Refusal::ControlOutside,
                          QStringLiteral("the patch's control leads outside the new file"));
    }
    return Refusal::None;
}
