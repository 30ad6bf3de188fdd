// Implementation notes: the folder is made with mkdir, which fails on any
// name that exists, links included, and then opened without following a
// link (O_NOFOLLOW) and checked on that open descriptor. Work inside goes
// through /proc/PID/fd/N, which the kernel resolves to the open folder
// itself, for this program and for the tools it runs: were its name renamed
// away and a link put in its place, the work still lands in the folder that
// was made. The folder is made 0700: no other user may make anything inside
// it, nor read what is not finished.

#include "heldfolder.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

bool isPrivateAndOurs(const struct stat &status)
{
    return status.st_uid == geteuid() && !(status.st_mode & (S_IWGRP | S_IWOTH));
}

int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

bool HeldFolder::create(const QString &path)
{
    release();
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return false;
    return adopt(path);
}

bool HeldFolder::adopt(const QString &path)
{
    release();
    const int descriptor = openFolder(path);
    struct stat status;
    if (descriptor < 0)
        return false;
    if (::fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode) || !isPrivateAndOurs(status)) {
        ::close(descriptor);
        return false;
    }
    m_handle = quintptr(descriptor);
    m_path = path;
    return true;
}

void HeldFolder::release()
{
    if (isHeld())
        ::close(int(m_handle));
    m_handle = 0;
    m_path.clear();
}

QString HeldFolder::workPath() const
{
    return isHeld() ? QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_handle) : QString();
}

bool HeldFolder::isStillAt(const QString &path) const
{
    struct stat held;
    struct stat named;
    return isHeld() && ::fstat(int(m_handle), &held) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
            && S_ISDIR(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool isOwnPrivateEntry(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISLNK(status.st_mode)
            && isPrivateAndOurs(status);
}

} // namespace Platform
