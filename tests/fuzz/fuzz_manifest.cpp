// Feeds arbitrary bytes to the version manifest reader.
#include "manifest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Manifest manifest;
    manifest.read(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
