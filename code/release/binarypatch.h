#ifndef BINARYPATCH_H
#define BINARYPATCH_H

#include <QString>

#include <functional>

class QIODevice;

// Applies a patch in bsdiff's BSDIFF40 form: a header, then three bzip2
// streams (control triples, bytes added to the old file's, new bytes). The
// new file is produced front to back and handed on in pieces, while the old
// file is read where the control says, so memory stays at about 13 MiB
// (three bzip2 decoders of 3.6 MB and two pieces of at most 1 MiB)
// whatever the files' sizes. Every
// number in the patch is checked before it is used: a hostile patch can
// make wrong bytes, which the caller's hash check refuses, but never read or
// write outside what it was given.
namespace BinaryPatch {

// Takes a piece of the new file; false stops the patching.
using Sink = std::function<bool(const char *data, int length)>;

// Why a patch was not applied.
enum class Refusal {
    None,           // applied
    NotAPatch,      // no BSDIFF40 header
    PartsDoNotFit,  // the header's lengths lead outside the patch
    OtherSize,      // it makes a file of another size than the one asked for
    PartCorrupt,    // the differences or the new bytes end early or are corrupt
    ControlCorrupt, // the control ends early or is corrupt
    ControlOutside, // the control leads outside the new file
    NoProgress,     // the control's triples make nothing
    OldUnreadable,  // the old file cannot be read
    SinkRefused,    // the sink refused a piece
};

// Writes the file that patch makes of old into sink. When the patch is not
// in its form, would make a file of another size than newSize, ends early,
// or sink refused a piece, returns the cause, and why describes it in one
// line. Both devices must be open for reading and allow seeking.
Refusal apply(QIODevice *patch, QIODevice *old, qint64 newSize, const Sink &sink, QString *why);

} // namespace BinaryPatch

#endif // BINARYPATCH_H
