// Feeds arbitrary bytes to the reader of a release's signed content, and
// checks what it accepts: a text has one form only, so whatever it reads
// must be written back byte for byte.
#include "releasecontent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    ReleaseContent content;
    QString why;
    if (content.read(text, &why) == ReleaseContent::Refusal::None && content.toText() != text)
        abort();
    return 0;
}
