#ifndef ICONFILE_H
#define ICONFILE_H

#include <QByteArray>
#include <QVector>

// The layout of an ICO file, written down once: a directory header, one
// directory entry per image, then the images wherever the entries say.
namespace IconFile {

const int headerSize = 6; // reserved (2), type (2), image count (2)
const int countOffset = 4;
const int entrySize = 16;    // one directory entry:
const int entryWidth = 0;    //   width in pixels, 0 for 256 (1)
const int entryHeight = 1;   //   height (1)
const int entryPlanes = 4;   //   colour planes (2)
const int entryBitCount = 6; //   bits per pixel (2)
const int entryBytes = 8;    //   size of the image data (4)
const int entryOffset = 12;  //   offset of the image data in the file (4)

struct Image
{
    int width = 0; // pixels; 0 stands for 256
    quint16 bitsPerPixel = 0;
    quint32 size = 0;   // bytes
    quint32 offset = 0; // from the start of the file
    bool liesInside(const QByteArray &icon) const { return quint64(offset) + size <= quint64(icon.size()); }
};

// The directory of an icon file, in order. False, with nothing read, when
// the directory runs past the end of the file; where each image lies is
// the caller's to check before it takes the image's bytes.
bool readDirectory(const QByteArray &icon, QVector<Image> *images);

} // namespace IconFile

#endif // ICONFILE_H
