// Implementation notes: on Windows the registry itself is the store; Qt's
// native format opens the key path as given, in this 32-bit program's view,
// and its 64-bit format in the view of 64-bit programs.

#include "registry.h"

#include <QDebug>
#include <QSettings>

#include <windows.h>

namespace Platform {

QSettings *openRegistryKey(const QString &keyPath, RegistryView view)
{
    return new QSettings(keyPath,
                         view == RegistryView::SixtyFourBit ? QSettings::Registry64Format : QSettings::NativeFormat);
}

QString readMachineString(const QString &subKey, const QString &valueName)
{
    QString result;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t *>(subKey.utf16()), 0,
                      KEY_READ | KEY_WOW64_64KEY, &key)
        != ERROR_SUCCESS)
        return result;
    wchar_t buffer[512] = {};
    DWORD size = sizeof(buffer);
    if (RegQueryValueExW(key, reinterpret_cast<const wchar_t *>(valueName.utf16()), nullptr, nullptr,
                         reinterpret_cast<BYTE *>(buffer), &size)
        == ERROR_SUCCESS) {
        const int units = int(size / sizeof(wchar_t));
        int length = 0;
        while (length < units && buffer[length] != 0)
            ++length;
        result = QString::fromWCharArray(buffer, length);
    }
    qDebug() << RegCloseKey(key);
    return result;
}

} // namespace Platform
