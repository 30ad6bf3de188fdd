#ifndef LOOMI_PLATFORM_REGISTRY_H
#define LOOMI_PLATFORM_REGISTRY_H

#include <QString>

class QSettings;

namespace Platform {

// Opens the settings object for a registry key written as
// "HKEY_LOCAL_MACHINE\\Software\\...". The caller owns the object.
QSettings *openRegistryKey(const QString &keyPath);

} // namespace Platform

#endif // LOOMI_PLATFORM_REGISTRY_H
