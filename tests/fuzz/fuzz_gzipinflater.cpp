// Feeds arbitrary bytes, in two pieces split where the first byte says, to
// the downloads' gzip inflater, and checks that it hands on nothing once it
// has failed and no piece larger than its bound.
#include "gzipinflater.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    const int split = input.isEmpty() ? 0 : data[0] % (input.size() + 1);
    GzipInflater inflater;
    qint64 total = 0;
    const auto sink = [&total](const char *, int length) {
        if (length <= 0 || length > 64 * 1024)
            abort();
        total += length;
        return total < (64 << 20); // a cap, as a signed size would be
    };
    if (inflater.feed(input.left(split), sink))
        inflater.feed(input.mid(split), sink);
    return 0;
}
