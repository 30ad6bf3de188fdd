// Implementation notes: there is no system resource updater here, so the
// executable is read into memory, its resources are edited with PeImage and
// the rebuilt image replaces the file atomically on commit. A file that is
// not a PE image, or is read-only, is refused when it is opened.

#include "resourceupdate.h"

#include "peimage.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Platform {

struct ResourceUpdate::Private
{
    QString path;
    PeImage image;
    bool open = false;
    QString error;
};

ResourceUpdate::ResourceUpdate(const QString &executable) : d(new Private)
{
    d->path = executable;
    const QFileInfo info(executable);
    // Root may write anything; a read-only file stays read-only all the same.
    if (!info.isFile()
        || !(info.permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther))) {
        d->error = QStringLiteral("%1 is missing or read-only").arg(executable);
        return;
    }
    QFile file(executable);
    if (!file.open(QIODevice::ReadOnly)) {
        d->error = file.errorString();
        return;
    }
    if (!d->image.load(file.readAll())) {
        d->error = d->image.errorString();
        return;
    }
    d->open = true;
}

ResourceUpdate::~ResourceUpdate() = default;

bool ResourceUpdate::isOpen() const
{
    return d->open;
}

bool ResourceUpdate::update(quint16 type, quint16 name, quint16 language, const QByteArray &data)
{
    if (!d->open)
        return false;
    d->image.setResource(type, name, language, data);
    return true;
}

bool ResourceUpdate::commit()
{
    if (!d->open)
        return false;
    d->open = false;
    const QByteArray rebuilt = d->image.save();
    if (rebuilt.isEmpty()) {
        d->error = d->image.errorString();
        return false;
    }
    QSaveFile file(d->path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(rebuilt) != rebuilt.size() || !file.commit()) {
        d->error = file.errorString();
        return false;
    }
    return true; // QSaveFile gives the new file the old one's permissions
}

QString ResourceUpdate::errorString() const
{
    return d->error;
}

} // namespace Platform
