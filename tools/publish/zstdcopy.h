#ifndef ZSTDCOPY_H
#define ZSTDCOPY_H

#include "compressedcopy.h"

struct ZSTD_CCtx_s;

class ZstdCopy : public CompressedCopy
{
public:
    ZstdCopy(const QString &path, qint64 size);
    ~ZstdCopy() override;

private:
    bool start() override;
    bool compress(const char *data, qint64 length, bool last) override;

    ZSTD_CCtx_s *m_context;
};

#endif // ZSTDCOPY_H
