#include "basewidget.h"

#include "platform/resourceupdate.h"

#include <QDebug>
#include <QFile>
#include <QVector>
#include <QtEndian>

namespace {

const quint16 iconResourceType = 3; // RT_ICON
const quint16 englishUs = 1033;
const int iconSlots = 7;             // the client's icon group names images 1 to 7

struct IconEntry
{
    quint16 bitsPerPixel;
    quint32 size;
    quint32 offset;
};

} // namespace

// Writes the 32-bit images of an icon file over the client's icon images 1 to
// 7. With fewer than seven, they fill the highest identifiers in file order and
// the first one fills the rest. The icon group itself is left as it is, so the
// executable must have been built with seven images. Returns whether the
// executable now carries the icon; a missing, damaged or unusable icon file
// leaves it untouched.
bool BaseWidget::ChangeExeIcon(wchar_t *iconPath, wchar_t *exePath)
{
    QFile file(QString::fromWCharArray(iconPath));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray icon = file.readAll();
    file.close();
    if (icon.size() < 6)
        return false;

    const int count = qFromLittleEndian<quint16>(icon.constData() + 4);
    QVector<IconEntry> kept;
    for (int i = 0; i < count; ++i) {
        const qint64 at = 6 + 16 * qint64(i);
        if (at + 16 > icon.size()) {
            qDebug() << "icon directory runs past the end of the file";
            return false;
        }
        const char *entry = icon.constData() + at;
        const int width = quint8(entry[0]);
        const IconEntry image{qFromLittleEndian<quint16>(entry + 6), qFromLittleEndian<quint32>(entry + 8),
                              qFromLittleEndian<quint32>(entry + 12)};
        qDebug() << image.bitsPerPixel << width;
        if (image.bitsPerPixel == 32)
            kept.append(image);
    }
    const int used = qMin(int(kept.size()), iconSlots);
    if (used == 0) {
        qDebug() << "icon has no 32-bit image";
        return false;
    }
    for (int i = 0; i < used; ++i) {
        if (quint64(kept.at(i).offset) + kept.at(i).size > quint64(icon.size())) {
            qDebug() << "icon image lies beyond the end of the file";
            return false;
        }
    }

    Platform::ResourceUpdate update(QString::fromWCharArray(exePath));
    for (int id = iconSlots; id >= 1; --id) {
        const int index = id - iconSlots + used; // 1-based among the used images
        const IconEntry &image = kept.at(index >= 1 ? index - 1 : 0);
        update.update(iconResourceType, quint16(id), englishUs, icon.mid(image.offset, int(image.size)));
    }
    if (!update.commit()) {
        qDebug() << "icon not written:" << update.errorString();
        return false;
    }
    return true;
}
