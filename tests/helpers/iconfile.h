#ifndef ICONFILE_H
#define ICONFILE_H

#include <QByteArray>
#include <QVector>
#include <QtEndian>

// Writes an ICO file whose images are the given payloads, copied as they
// are; each image says the bits per pixel given for it.
struct IconImage
{
    quint16 bitsPerPixel;
    QByteArray data;
};

inline QByteArray iconFile(const QVector<IconImage> &images)
{
    QByteArray out(6 + 16 * images.size(), '\0');
    qToLittleEndian<quint16>(1, out.data() + 2);
    qToLittleEndian<quint16>(quint16(images.size()), out.data() + 4);
    for (int i = 0; i < images.size(); ++i) {
        char *entry = out.data() + 6 + 16 * i;
        entry[0] = char(16 + i);
        entry[1] = char(16 + i);
        qToLittleEndian<quint16>(1, entry + 4);
        qToLittleEndian<quint16>(images.at(i).bitsPerPixel, entry + 6);
        qToLittleEndian<quint32>(quint32(images.at(i).data.size()), entry + 8);
        qToLittleEndian<quint32>(quint32(out.size()), entry + 12);
        out.append(images.at(i).data);
    }
    return out;
}

#endif // ICONFILE_H
