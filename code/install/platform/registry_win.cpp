// Implementation notes: on Windows the registry itself is the store; Qt's
// native format opens the key path as given.

#include "registry.h"

#include <QSettings>

namespace Platform {

QSettings *openRegistryKey(const QString &keyPath)
{
    return new QSettings(keyPath, QSettings::NativeFormat);
}

} // namespace Platform
