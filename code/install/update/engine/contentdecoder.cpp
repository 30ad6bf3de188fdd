#include "contentdecoder.h"

#include "gzipdecoder.h"
#include "zstddecoder.h"

QByteArray ContentDecoder::accepted()
{
    // zstd first: smaller copies, and faster to decode than gzip.
    return QByteArrayLiteral("zstd, gzip");
}

std::unique_ptr<ContentDecoder> ContentDecoder::forCoding(const QByteArray &coding)
{
    const QByteArray name = coding.trimmed().toLower();
    if (name == "zstd")
        return std::make_unique<ZstdDecoder>();
    if (name == "gzip" || name == "x-gzip")
        return std::make_unique<GzipDecoder>();
    return nullptr;
}
