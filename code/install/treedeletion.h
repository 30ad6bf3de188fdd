#ifndef TREEDELETION_H
#define TREEDELETION_H

#include <QString>

// Removes a file, a link or a whole tree, logging each step. Hidden files are
// not listed and so stay, together with the folders that hold them; the
// parents that the removal leaves empty go too, short of a standard folder.
// A link or junction goes as a link; what it leads to stays.
void deleteTree(const QString &path);

#endif // TREEDELETION_H
