#ifndef RELEASEVERSION_H
#define RELEASEVERSION_H

#include <QRegularExpression>
#include <QString>

// A version names a folder of the releases and is sent in every address:
// digits separated by single dots, the only versions the programs take for
// theirs (2.1.0, not 2.1.0-beta).
inline bool isReleaseVersion(const QString &version)
{
    static const QRegularExpression allowed(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return allowed.match(version).hasMatch();
}

#endif // RELEASEVERSION_H
