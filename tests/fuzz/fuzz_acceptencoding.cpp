// Feeds arbitrary Accept-Encoding values to the reference server's reader.
#include "contentcoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string header(reinterpret_cast<const char *>(data), size);
    acceptsGzip(header);
    // Whatever came before, a last "gzip;q=0" refuses gzip.
    if (acceptsGzip(header + ",gzip;q=0"))
        std::abort();
    return 0;
}
