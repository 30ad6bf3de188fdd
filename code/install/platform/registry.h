#ifndef LOOMI_PLATFORM_REGISTRY_H
#define LOOMI_PLATFORM_REGISTRY_H

#include <QString>

class QSettings;

namespace Platform {

// Opens the settings object for a registry key written as
// "HKEY_LOCAL_MACHINE\\Software\\...". The caller owns the object.
QSettings *openRegistryKey(const QString &keyPath);

// Reads a string value of a key under HKEY_LOCAL_MACHINE, in the 64-bit view
// of the registry, into a buffer of 1024 bytes: a value that does not fit
// (512 UTF-16 units or more) reads as empty, as does a missing one.
QString readMachineString(const QString &subKey, const QString &valueName);

} // namespace Platform

#endif // LOOMI_PLATFORM_REGISTRY_H
