#ifndef CONTENTDECODER_H
#define CONTENTDECODER_H

#include <QByteArray>

#include <functional>
#include <memory>

// Decodes an answer that came in a content coding as its pieces come,
// handing the result on in pieces of at most outputPiece bytes: what a small
// answer decodes to never has to fit in memory at once (Qt's own decoding
// of an answer does not bound it).
class ContentDecoder
{
public:
    static constexpr int outputPiece = 64 * 1024;
    // Takes a piece of output; false stops the decoding.
    using Sink = std::function<bool(const char *data, int length)>;

    virtual ~ContentDecoder() = default;

    // False on a stream that is not in the decoder's format or is corrupt,
    // on bytes after its end, and when the sink refused a piece; every later
    // call is false too.
    virtual bool feed(const QByteArray &input, const Sink &sink) = 0;
    // Whether the stream has ended, whole.
    virtual bool atEnd() const = 0;

    // The codings the downloads take, best first, as Accept-Encoding lists them.
    static QByteArray accepted();
    // A decoder for a Content-Encoding ("zstd", "gzip" or its old name
    // "x-gzip", in any case), or none for another one.
    static std::unique_ptr<ContentDecoder> forCoding(const QByteArray &coding);
};

#endif // CONTENTDECODER_H
