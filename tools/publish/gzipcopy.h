#ifndef GZIPCOPY_H
#define GZIPCOPY_H

#include "compressedcopy.h"

#include <zlib.h>

class GzipCopy : public CompressedCopy
{
public:
    GzipCopy(const QString &path, qint64 size) : CompressedCopy(path, size) { }
    ~GzipCopy() override;

private:
    bool start() override;
    bool compress(const char *data, qint64 length, bool last) override;

    z_stream m_stream{};
    bool m_started = false;
};

#endif // GZIPCOPY_H
