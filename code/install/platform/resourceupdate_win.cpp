// Implementation notes: the system's own resource update does the work.
// BeginUpdateResourceW keeps the existing resources (second argument FALSE);
// nothing reaches the file before EndUpdateResourceW commits. The file is
// first read by our own reader, so that what it refuses as damaged or hostile
// is left alone here too, and an unstripped program (whose symbol table the
// system's writer would leave pointing into moved data) is left as it is.

#include "resourceupdate.h"

#include "peimage.h"

#include <QFile>

#include <windows.h>

namespace Platform {

struct ResourceUpdate::Private
{
    HANDLE handle = nullptr;
    QString error;
};

ResourceUpdate::ResourceUpdate(const QString &executable) : d(new Private)
{
    QFile file(executable);
    PeImage probe;
    if (!file.open(QIODevice::ReadOnly) || !probe.load(file.readAll())) {
        d->error = QStringLiteral("not a usable executable: %1").arg(probe.errorString());
        return;
    }
    file.close();
    if (probe.symbolTableOffset() != 0) {
        d->error = QStringLiteral("an unstripped executable (COFF symbol table)");
        return;
    }
    d->handle = BeginUpdateResourceW(reinterpret_cast<const wchar_t *>(executable.utf16()), FALSE);
    if (!d->handle)
        d->error = QStringLiteral("BeginUpdateResource failed: %1").arg(GetLastError());
}

ResourceUpdate::~ResourceUpdate()
{
    if (d->handle)
        EndUpdateResourceW(d->handle, TRUE); // discard what was not committed
}

bool ResourceUpdate::isOpen() const
{
    return d->handle != nullptr;
}

bool ResourceUpdate::update(quint16 type, quint16 name, quint16 language, const QByteArray &data)
{
    if (!d->handle)
        return false;
    if (!UpdateResourceW(d->handle, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(name), language,
                         const_cast<char *>(data.constData()), DWORD(data.size()))) {
        d->error = QStringLiteral("UpdateResource failed: %1").arg(GetLastError());
        return false;
    }
    return true;
}

bool ResourceUpdate::commit()
{
    if (!d->handle)
        return false;
    const BOOL written = EndUpdateResourceW(d->handle, FALSE);
    d->handle = nullptr;
    if (!written)
        d->error = QStringLiteral("EndUpdateResource failed: %1").arg(GetLastError());
    return written;
}

QString ResourceUpdate::errorString() const
{
    return d->error;
}

} // namespace Platform
