#ifndef ICONWRITER_H
#define ICONWRITER_H

#include "iconfile.h"

#include <QByteArray>
#include <QVector>
#include <QtEndian>

// Writes an ICO file whose images are the given payloads, copied as they
// are; each image says the bits per pixel given for it. IconFile reads it.
struct IconImage
{
    quint16 bitsPerPixel;
    QByteArray data;
};

inline QByteArray iconFile(const QVector<IconImage> &images)
{
    using namespace IconFile;
    QByteArray out(headerSize + entrySize * images.size(), '\0');
    qToLittleEndian<quint16>(1, out.data() + 2); // type: icon
    qToLittleEndian<quint16>(quint16(images.size()), out.data() + countOffset);
    for (int i = 0; i < images.size(); ++i) {
        char *entry = out.data() + headerSize + entrySize * i;
        entry[entryWidth] = char(16 + i);
        entry[entryHeight] = char(16 + i);
        qToLittleEndian<quint16>(1, entry + entryPlanes);
        qToLittleEndian<quint16>(images.at(i).bitsPerPixel, entry + entryBitCount);
        qToLittleEndian<quint32>(quint32(images.at(i).data.size()), entry + entryBytes);
        qToLittleEndian<quint32>(quint32(out.size()), entry + entryOffset);
        out.append(images.at(i).data);
    }
    return out;
}

#endif // ICONWRITER_H
