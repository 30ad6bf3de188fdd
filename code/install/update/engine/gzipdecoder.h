#ifndef GZIPDECODER_H
#define GZIPDECODER_H

#include "contentdecoder.h"

// A gzip body (RFC 1952): one member, its checksum checked at its end.
class GzipDecoder : public ContentDecoder
{
public:
    GzipDecoder();
    ~GzipDecoder() override;
    GzipDecoder(const GzipDecoder &) = delete;
    GzipDecoder &operator=(const GzipDecoder &) = delete;

    bool feed(const QByteArray &input, const Sink &sink) override;
    bool atEnd() const override { return m_ended; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    bool m_ended = false;
    bool m_failed = false;
};

#endif // GZIPDECODER_H
