#ifndef LOOMI_PLATFORM_REGISTRY_H
#define LOOMI_PLATFORM_REGISTRY_H

#include <QString>

class QSettings;

namespace Platform {

// Which view of the registry a 32-bit program opens on 64-bit Windows: its
// own (where HKEY_LOCAL_MACHINE\Software lies under WOW6432Node), or the one
// 64-bit programs such as 3ds Max write to. One store here.
enum class RegistryView { Native, SixtyFourBit };

// Opens the settings object for a registry key written as
// "HKEY_LOCAL_MACHINE\\Software\\...". The caller owns the object.
QSettings *openRegistryKey(const QString &keyPath, RegistryView view = RegistryView::Native);

// Reads a string value of a key under HKEY_LOCAL_MACHINE, in the 64-bit view
// of the registry, into a buffer of 1024 bytes: a value that does not fit
// (512 UTF-16 units or more) reads as empty, as does a missing one.
QString readMachineString(const QString &subKey, const QString &valueName);

} // namespace Platform

#endif // LOOMI_PLATFORM_REGISTRY_H
