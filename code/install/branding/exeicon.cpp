#include "exeicon.h"

#include "iconfile.h"
#include "platform/peimage.h"
#include "platform/resourceupdate.h"

#include <QDebug>
#include <QFile>
#include <QVector>

namespace {

const int iconSlots = 7; // the client's icon group names images 1 to 7

} // namespace

bool writeExeIcon(const QString &iconPath, const QString &exePath)
{
    QFile file(iconPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray icon = file.readAll();
    file.close();
    QVector<IconFile::Image> images;
    if (!IconFile::readDirectory(icon, &images)) {
        qDebug() << "icon directory runs past the end of the file";
        return false;
    }

    QVector<QByteArray> kept;
    for (const IconFile::Image &image : qAsConst(images)) {
        qDebug() << image.bitsPerPixel << image.width;
        if (image.bitsPerPixel != 32 || kept.size() == iconSlots)
            continue;
        if (!image.liesInside(icon)) {
            qDebug() << "icon image lies beyond the end of the file";
            return false;
        }
        kept.append(icon.mid(int(image.offset), int(image.size)));
    }
    const int used = int(kept.size());
    if (used == 0) {
        qDebug() << "icon has no 32-bit image";
        return false;
    }

    Platform::ResourceUpdate update(exePath);
    for (int id = iconSlots; id >= 1; --id) {
        const int index = id - iconSlots + used; // 1-based among the used images
        update.update(Platform::PeImage::iconType, quint16(id), Platform::PeImage::englishUs,
                      kept.at(index >= 1 ? index - 1 : 0));
    }
    if (!update.commit()) {
        qDebug() << "icon not written:" << update.errorString();
        return false;
    }
    return true;
}
