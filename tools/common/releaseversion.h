#ifndef RELEASEVERSION_H
#define RELEASEVERSION_H

#include <QRegularExpression>
#include <QString>

// A version names a folder of the releases and is sent in every address:
// letters, digits, ".", "_" and "-", never "..".
inline bool isReleaseVersion(const QString &version)
{
    static const QRegularExpression allowed(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]*$"));
    return allowed.match(version).hasMatch() && !version.contains(QLatin1String(".."));
}

#endif // RELEASEVERSION_H
