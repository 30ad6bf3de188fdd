// Implementation notes: "everyone, full control" is read and write for all,
// and execute wherever it is meaningful (folders and programs): a+rwX. It is
// done here, not by chmod -R: chmod opens a folder to others first and then
// changes its entries by name, so another user could swap an entry for a
// link between its check and its change.

#include "permissions.h"

#include <QFile>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// a+rwX: read and write for all, and execute for all wherever anyone may
// execute it or it is a folder.
mode_t grantedMode(mode_t mode)
{
    const mode_t all = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    const mode_t execute = S_IXUSR | S_IXGRP | S_IXOTH;
    return (mode & 07777) | all | (S_ISDIR(mode) || (mode & execute) ? execute : 0);
}

// Opens, bottom up, everything below a folder given as a descriptor: each
// entry is opened relative to its folder without following a link and
// changed on its descriptor, and a folder only once all it holds is done.
// Until its own turn comes a folder stays closed to others, so nobody can
// swap an entry for a link while the walk passes it.
void grantBelow(int folder)
{
    DIR *listing = ::fdopendir(::dup(folder));
    if (!listing)
        return;
    while (const struct dirent *entry = ::readdir(listing)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const int descriptor = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0)
            continue; // a link (ELOOP) or anything else that cannot be opened stays as it is
        struct stat status;
        if (::fstat(descriptor, &status) == 0 && (S_ISDIR(status.st_mode) || S_ISREG(status.st_mode))) {
            if (S_ISDIR(status.st_mode))
                grantBelow(descriptor);
            ::fchmod(descriptor, grantedMode(status.st_mode));
        }
        ::close(descriptor);
    }
    ::closedir(listing);
}

// The folder open as top, then the folder itself, last; closes top.
void grantFrom(int top)
{
    if (top < 0)
        return;
    grantBelow(top);
    struct stat status;
    if (::fstat(top, &status) == 0)
        ::fchmod(top, grantedMode(status.st_mode));
    ::close(top);
}

} // namespace

void grantEveryoneFullAccess(const HeldFolder &folder)
{
    // The held folder's path leads to the folder itself: it is followed.
    if (folder.isHeld())
        grantFrom(::open(QFile::encodeName(folder.workPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace Platform
