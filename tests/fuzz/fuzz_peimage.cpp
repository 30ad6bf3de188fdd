// Feeds arbitrary bytes to the PE resource reader and, where they load, to
// the writer, and reads what it wrote back.
#include "platform/peimage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Platform::PeImage image;
    if (!image.load(QByteArray(reinterpret_cast<const char *>(data), int(size))))
        return 0;
    image.setResource(Platform::PeImage::iconType, 1, Platform::PeImage::englishUs, QByteArray(3000, 'i'));
    image.setResource(Platform::PeImage::iconType, 9, Platform::PeImage::englishUs, QByteArray(17, 'n'));
    const QByteArray saved = image.save();
    if (!saved.isEmpty()) {
        Platform::PeImage again;
        if (!again.load(saved)
            || again.resource(Platform::PeImage::iconType, 1, Platform::PeImage::englishUs) != QByteArray(3000, 'i'))
            __builtin_trap(); // what the writer writes, the reader must read
    }
    return 0;
}
