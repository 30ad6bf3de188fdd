// Feeds arbitrary bytes to the ICO directory reader and takes every image
// it says lies inside the file.
#include "iconfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray icon(reinterpret_cast<const char *>(data), int(size));
    QVector<IconFile::Image> images;
    if (!IconFile::readDirectory(icon, &images))
        return 0;
    for (const IconFile::Image &image : images) {
        if (image.liesInside(icon) && icon.mid(int(image.offset), int(image.size)).size() != int(image.size))
            __builtin_trap();
    }
    return 0;
}
