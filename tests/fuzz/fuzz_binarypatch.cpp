// Feeds arbitrary bytes as a patch to the applier, over a fixed old file,
// and checks that it never hands on more than the size the patch claims.
#include "binarypatch.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A new file larger than this is not worth the fuzzer's time.
const qint64 maxNewSize = 4 << 20;

qint64 claimedSize(const QByteArray &patch)
{
    if (patch.size() < 32)
        return 0;
    qint64 size = 0;
    for (int i = 31; i >= 24; --i)
        size = size << 8 | quint8(patch.at(i));
    return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer patch;
    patch.setData(reinterpret_cast<const char *>(data), int(size));
    const qint64 newSize = claimedSize(patch.data());
    if (newSize < 0 || newSize > maxNewSize)
        return 0;
    static const QByteArray oldBytes = [] {
        QByteArray bytes(8192, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + i / 256);
        return bytes;
    }();
    QBuffer old;
    old.setData(oldBytes);
    patch.open(QIODevice::ReadOnly);
    old.open(QIODevice::ReadOnly);
    qint64 written = 0;
    QString why;
    const bool ok = BinaryPatch::apply(
                            &patch, &old, newSize,
                            [&written](const char *, int length) {
                                written += length;
                                return true;
                            },
                            &why)
            == BinaryPatch::Refusal::None;
    if (written > newSize || (ok && written != newSize) || (!ok && why.isEmpty()))
        abort();
    return 0;
}
