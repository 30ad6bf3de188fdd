// Implementation notes: a plain file is opened as the reparse point it may be
// (FILE_FLAG_OPEN_REPARSE_POINT) and refused when it is one or no disk file;
// without FILE_SHARE_DELETE nobody renames or replaces it while it is read.
// The folders on its way, the root's own included, are checked for reparse
// points just before.

#include "files.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace Platform {

namespace {

const wchar_t *nativeName(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

} // namespace

void keepPermissions(const QString &previous, const QString &replacement)
{
    // Windows runs any program and inherits access rules from the folder;
    // the marks are the file's own.
    const QString target = QDir::toNativeSeparators(replacement);
    const DWORD before = GetFileAttributesW(nativeName(QDir::toNativeSeparators(previous)));
    const DWORD after = GetFileAttributesW(nativeName(target));
    if (before == INVALID_FILE_ATTRIBUTES || after == INVALID_FILE_ATTRIBUTES
        || (before & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return;
    const DWORD marks = before & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (marks)
        SetFileAttributesW(nativeName(target), (after | marks) & ~DWORD(FILE_ATTRIBUTE_NORMAL));
}

bool openPlainFile(QFile *file, const QString &root, const QString &path)
{
    const QString relative = QDir(QDir::fromNativeSeparators(root)).relativeFilePath(QDir::fromNativeSeparators(path));
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")))
        return false;
    QString walked = QDir::toNativeSeparators(QDir::cleanPath(root));
    for (int i = -1; i + 1 < parts.size(); ++i) {
        if (i >= 0)
            walked += QLatin1Char('\\') + parts.at(i);
        const DWORD attributes = GetFileAttributesW(nativeName(walked));
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
    }
    const QString name = walked + QLatin1Char('\\') + parts.last();
    const HANDLE handle = CreateFileW(nativeName(name), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(handle);
        return false;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return false;
    }
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        _close(descriptor);
        return false;
    }
    return true;
}

} // namespace Platform
