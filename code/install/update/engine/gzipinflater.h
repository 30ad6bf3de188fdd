#ifndef GZIPINFLATER_H
#define GZIPINFLATER_H

#include <QByteArray>

#include <functional>
#include <memory>

// Inflates a gzip body as its pieces come, handing the result on in pieces
// of a bounded size: what a small answer inflates to never has to fit in
// memory at once (Qt's own inflating of an answer does not bound it).
class GzipInflater
{
public:
    // Takes a piece of output; false stops the inflating.
    using Sink = std::function<bool(const char *data, int length)>;

    GzipInflater();
    ~GzipInflater();
    GzipInflater(const GzipInflater &) = delete;
    GzipInflater &operator=(const GzipInflater &) = delete;

    // False on a stream that is not gzip or is corrupt, on bytes after its
    // end, and when the sink refused a piece.
    bool feed(const QByteArray &input, const Sink &sink);
    // Whether the stream has ended, with its checksum right.
    bool atEnd() const { return m_ended; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    bool m_ended = false;
    bool m_failed = false;
};

#endif // GZIPINFLATER_H
