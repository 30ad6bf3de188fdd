/*
 * Reads an ICO file's directory into Image records: the header's count sets how many 16-byte
 * entries must fit. Each entry's width, bits per pixel, size and offset are read little-endian,
 * and the caller's vector is replaced only once all are read.
 */
#include "iconfile.h"

#include <QtEndian>

namespace IconFile {

bool readDirectory(const QByteArray &icon, QVector<Image> *images)
{
    images->clear();
    if (icon.size() < headerSize)
        return false;
    const int count = qFromLittleEndian<quint16>(icon.constData() + countOffset);
    // With a count of 3 the directory needs 6 + 3 × 16 = 54 bytes; a shorter file leaves images
    // empty.
    if (qint64(headerSize) + qint64(count) * entrySize > icon.size())
        return false;
    QVector<Image> found;
    for (int i = 0; i < count; ++i) {
        const char *entry = icon.constData() + headerSize + i * entrySize;
        found.append(Image{quint8(entry[entryWidth]), qFromLittleEndian<quint16>(entry + entryBitCount),
                           qFromLittleEndian<quint32>(entry + entryBytes),
                           qFromLittleEndian<quint32>(entry + entryOffset)});
    }
    *images = found;
    return true;
}

} // namespace IconFile
