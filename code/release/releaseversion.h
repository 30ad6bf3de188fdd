#ifndef RELEASEVERSION_H
#define RELEASEVERSION_H

#include <QString>

// A version names a folder of the releases and is sent in every address:
// digits separated by single dots, the only versions the programs take for
// theirs (2.1.0, not 2.1.0-beta).
bool isReleaseVersion(const QString &version);

// Compares two release versions part by part as numbers of any length, a
// missing part counting as 0: 1.0 and 1.0.0 are one version, 1.10 comes
// after 1.9. Negative, zero or positive as a is below, equal to or above b.
int compareReleaseVersions(const QString &a, const QString &b);

#endif // RELEASEVERSION_H
