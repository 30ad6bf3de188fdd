#ifndef LOOMI_PLATFORM_HELDFOLDER_H
#define LOOMI_PLATFORM_HELDFOLDER_H

#include <QString>

namespace Platform {

// A folder that this program made (or made in an earlier run) and holds
// until it lets go, so that nobody else can put anything in its place: an
// elevated program must not write, grant or remove through a name that
// another user may rename and replace with a link or junction.
//
// While it is held, workPath() leads to the folder itself whatever becomes
// of its name, and every file under it is made by this program.
class HeldFolder
{
public:
    HeldFolder();
    ~HeldFolder();
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    // Makes path as a new folder, only when nothing of that name exists
    // (not even a link), and holds it. False otherwise.
    bool create(const QString &path);
    // Holds an existing folder when it is a real folder (no link or
    // junction), owned by this program's user (or, where the system has
    // them, its administrators), and no other user may write it.
    bool adopt(const QString &path);
    void release();

    bool isHeld() const;
    QString path() const { return m_path; } // as given
    // Where to work inside the folder: a path that leads to the held folder
    // even when its name was taken away meanwhile.
    QString workPath() const;
    // Whether the name still leads to the held folder, and to it alone.
    bool isStillAt(const QString &path) const;

private:
    QString m_path;
    quintptr m_handle = 0; // a descriptor or a handle, by system
};

// Whether an entry of a folder tree is this program's own, as adopt()
// understands it: owned by its user (or its administrators), not a link or
// junction, and no other user may write it.
bool isOwnPrivateEntry(const QString &path);

} // namespace Platform

#endif // LOOMI_PLATFORM_HELDFOLDER_H
