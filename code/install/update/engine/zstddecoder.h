#ifndef ZSTDDECODER_H
#define ZSTDDECODER_H

#include "contentdecoder.h"

struct ZSTD_DCtx_s;

// A zstd body (RFC 8878): one frame, nothing before or after it. Frames
// that skip data and the old formats are refused, and so is a window over
// 8 MiB, the most that HTTP's zstd coding allows (RFC 9659), which bounds
// what the decoder holds.
class ZstdDecoder : public ContentDecoder
{
public:
    ZstdDecoder();
    ~ZstdDecoder() override;
    ZstdDecoder(const ZstdDecoder &) = delete;
    ZstdDecoder &operator=(const ZstdDecoder &) = delete;

    bool feed(const QByteArray &input, const Sink &sink) override;
    bool atEnd() const override { return m_ended; }

private:
    bool fail();

    ZSTD_DCtx_s *m_context;
    QByteArray m_head; // the first bytes, until the frame's magic number is known
    bool m_ended = false;
    bool m_failed = false;
};

#endif // ZSTDDECODER_H
