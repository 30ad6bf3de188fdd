// Feeds arbitrary bytes to the downloads' decoders, in two pieces: the first
// byte chooses the coding (even: gzip, odd: zstd) and, by its other bits,
// where the rest is split. Checks that a decoder hands on no piece larger
// than its bound and nothing once it has failed.
#include "contentdecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    const int split = input.isEmpty() ? 0 : (data[0] >> 1) % (input.size() + 1);
    const auto decoder = ContentDecoder::forCoding(data[0] % 2 ? "zstd" : "gzip");
    qint64 total = 0;
    bool failed = false;
    const auto sink = [&total, &failed](const char *, int length) {
        if (failed || length <= 0 || length > ContentDecoder::outputPiece)
            abort();
        total += length;
        return total < (64 << 20); // a cap, as a signed size would be
    };
    failed = !decoder->feed(input.left(split), sink);
    if (!failed)
        failed = !decoder->feed(input.mid(split), sink);
    if (failed && (decoder->feed(QByteArray(), sink) || decoder->feed(input.right(1), sink)))
        abort(); // a failed decoder stays failed
    return 0;
}
