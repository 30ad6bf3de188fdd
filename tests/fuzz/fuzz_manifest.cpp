// Feeds arbitrary bytes to the version manifest reader, and checks that the
// pass that reads only the signed part, which decides whether a tree is
// built, reads what the tree holds of it. The two parsers keep line ends
// apart (the tree keeps a lone CR, the stream makes it LF, as XML says), so
// blanks are left out of the comparison: a signed content or signature
// that holds one is not base64, and the updater refuses it either way. So
// with the key's name: the stream makes a tab or line end in an attribute a
// space, as XML says, the tree keeps it, and a name with a blank in it is
// none of the keys' (they are hexadecimal).
#include "manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray withoutBlanks(QByteArray text)
{
    for (const char blank : {' ', '\t', '\r', '\n'})
        text.replace(blank, QByteArray());
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    Manifest manifest;
    Manifest signedPart;
    if (manifest.read(body) && signedPart.readSignature(body)
        && (withoutBlanks(signedPart.signedContent) != withoutBlanks(manifest.signedContent)
            || withoutBlanks(signedPart.signature) != withoutBlanks(manifest.signature)
            || withoutBlanks(signedPart.signatureKey.toUtf8()) != withoutBlanks(manifest.signatureKey.toUtf8())
            || signedPart.signedCount != manifest.signedCount || signedPart.signatureCount != manifest.signatureCount))
        abort();
    return 0;
}
