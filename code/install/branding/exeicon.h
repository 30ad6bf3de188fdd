#ifndef EXEICON_H
#define EXEICON_H

#include <QString>

// Writes the 32-bit images of an icon file over the client's icon images 1 to
// 7. With fewer than seven, they fill the highest identifiers in file order and
// the first one fills the rest. The icon group itself is left as it is, so the
// executable must have been built with seven images. Returns whether the
// executable now carries the icon; a missing, damaged or unusable icon file
// leaves it untouched.
bool writeExeIcon(const QString &iconPath, const QString &exePath);

#endif // EXEICON_H
