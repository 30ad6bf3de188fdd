// Feeds arbitrary Accept-Encoding values to the reference server's reader.
#include "contentcoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string header(reinterpret_cast<const char *>(data), size);
    for (const char *coding : {"gzip", "zstd"}) {
        acceptsCoding(header, coding);
        // Whatever came before, a last "CODING;q=0" refuses the coding.
        if (acceptsCoding(header + "," + coding + ";q=0", coding))
            std::abort();
    }
    return 0;
}
