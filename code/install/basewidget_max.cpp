#include "basewidget.h"

#include "platform/registry.h"

#include <QDebug>
#include <QDir>

namespace {

// The registry keys of the 3ds Max versions the client supports, in scan order.
const char *const maxVersionKeys[] = {
        "12.0\\MAX-1:409",
        "12.0\\MAX-1:804",
        "13.0\\MAX-1:409",
        "13.0\\MAX-1:804",
        "14.0\\MAX-1:409",
        "14.0\\MAX-1:804",
        "15.0",
        "16.0",
        "17.0",
        "18.0",
        "19.0",
        "20.0",
};

} // namespace

QString BaseWidget::readReg(const QString &subKey, const QString &valueName)
{
    return Platform::readMachineString(subKey, valueName);
}

QString BaseWidget::maxInstallDir(int kind, const QString &versionKey)
{
    const QString product = kind == 1 ? QStringLiteral("3dsMax") : QStringLiteral("3dsMaxDesign");
    const QString key = QStringLiteral("SOFTWARE\\Autodesk\\%1\\%2").arg(product).arg(versionKey);
    return readReg(key, QStringLiteral("Installdir"));
}

// The start-up script folders of every installed 3ds Max and 3ds Max Design.
// "Installdir" is expected to end with a separator; the same folder may be
// listed twice when two keys name one installation.
QStringList BaseWidget::allMaxPath()
{
    const QString startup =
            QStringLiteral("scripts") + QDir::separator() + QStringLiteral("Startup") + QDir::separator();
    QStringList result;
    for (const char *versionKey : maxVersionKeys) {
        for (int kind = 1; kind <= 2; ++kind) {
            const QString dir = maxInstallDir(kind, QLatin1String(versionKey));
            if (dir.isEmpty())
                continue;
            const QDir candidate(dir + startup);
            if (candidate.exists())
                result.append(candidate.absolutePath());
        }
    }
    qDebug() << "qD" << result;
    return result;
}
