// Implementation notes: the registry store is a folder with one INI file per
// hive ("HKEY_LOCAL_MACHINE.ini", "HKEY_CURRENT_USER.ini"). The key path below
// the hive becomes a group of that file, already begun on the returned object,
// so callers use it exactly as they would use a native registry key. QSettings
// shares one cached copy per file inside a process, which gives the registry's
// "every handle sees every write" behaviour; other processes see a write once
// it has been synced. The folder is $LOOMI_REGISTRY, else "registry" in the
// vendor's folder under the generic configuration location.

#include "registry.h"

#include <QDebug>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace Platform {

static QString registryStoreDir()
{
    const QString fromEnv = qEnvironmentVariable("LOOMI_REGISTRY");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/Velquist/registry");
}

QSettings *openRegistryKey(const QString &keyPath, RegistryView)
{
    QString path = keyPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = path.indexOf(QLatin1Char('/'));
    const QString hive = slash < 0 ? path : path.left(slash);
    const QString group = slash < 0 ? QString() : path.mid(slash + 1);

    auto *settings =
            new QSettings(registryStoreDir() + QLatin1Char('/') + hive + QStringLiteral(".ini"), QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    if (!group.isEmpty())
        settings->beginGroup(group);
    return settings;
}

QString readMachineString(const QString &subKey, const QString &valueName)
{
    const int bufferUnits = 512; // 1024 bytes, the terminating NUL included
    const std::unique_ptr<QSettings> key(openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\") + subKey));
    const QString value = key->value(valueName).toString();
    qDebug() << 0; // what closing the key returns on Windows (ERROR_SUCCESS), logged there
    return value.size() < bufferUnits ? value : QString();
}

} // namespace Platform
