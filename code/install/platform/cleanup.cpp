#include "cleanup.h"

#include <QDir>

namespace Platform {

QByteArray cleanupBatch(const QString &folder)
{
    QString path = QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\'));
    path.replace(QLatin1Char('%'), QStringLiteral("%%"));
    const QString text = QStringLiteral("ping -n 1 127.0.0.1>nul\r\n") + QStringLiteral("rd \"") + path
            + QStringLiteral("\" /s /q") + QStringLiteral("\r\ndel %0");
    return text.toLocal8Bit();
}

} // namespace Platform
