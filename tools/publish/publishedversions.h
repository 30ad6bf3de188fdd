#ifndef PUBLISHEDVERSIONS_H
#define PUBLISHEDVERSIONS_H

#include <QString>
#include <QStringList>

// The versions published in a folder of releases: the folders named as
// versions that hold a manifest, as they are named ("2.01" stays "2.01"),
// newest first.
QStringList publishedVersions(const QString &releases);

// The key that signed a published version's manifest (its id), empty when
// it is unsigned or cannot be read.
QString publishedSigningKey(const QString &releases, const QString &version);

#endif // PUBLISHEDVERSIONS_H
