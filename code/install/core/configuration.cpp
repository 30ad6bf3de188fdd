#include "configuration.h"

#include "installationkeys.h"
#include "platform/registry.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <memory>

namespace {

void readIni(const QString &iniPath, Configuration *config)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.setIniCodec("GB2312");
    config->exe = ini.value(QStringLiteral("info/exe")).toString();
    config->name = ini.value(QStringLiteral("info/name")).toString();
    config->nameEN = ini.value(QStringLiteral("info/nameEN")).toString();
    config->third = ini.value(QStringLiteral("info/third")).toString();
    config->mark = ini.value(QStringLiteral("info/mark")).toString();
    config->lang = ini.value(QStringLiteral("info/lang")).toString();
    config->fromIni = true;
}

// The registered installation's folder and version, and the client's
// settings: its "info" value holds them as a JSON object.
void readRegistered(Configuration *config)
{
    const std::unique_ptr<QSettings> uninstall(Platform::openRegistryKey(InstallationKeys::uninstallKey()));
    uninstall->beginGroup(InstallationKeys::uninstallEntry());
    config->installDir = uninstall->value(QStringLiteral("installDir")).toString();
    config->installedVersion = uninstall->value(QStringLiteral("DisplayVersion")).toString();
    uninstall->endGroup();
    if (config->installDir.isEmpty())
        return;

    const std::unique_ptr<QSettings> client(Platform::openRegistryKey(InstallationKeys::clientKey()));
    const QJsonObject info =
            QJsonDocument::fromJson(client->value(QStringLiteral("info")).toString().toUtf8()).object();
    config->third = info.value(QStringLiteral("third")).toString();
    config->name = info.value(QStringLiteral("name")).toString();
    config->nameEN = info.value(QStringLiteral("nameEN")).toString();
    config->exe = info.value(QStringLiteral("exe")).toString();
    config->mark = info.value(QStringLiteral("mark")).toString();
    config->lang = info.value(QStringLiteral("lang")).toString();
}

} // namespace

Configuration readConfiguration(const QString &appDir)
{
    Configuration config;
    config.appDir = appDir;
    const QString iniPath = appDir + QStringLiteral("/ZQ.ini");
    if (QFile::exists(iniPath))
        readIni(iniPath, &config);
    else
        readRegistered(&config);

    QSettings service(appDir + QStringLiteral("/service.ini"), QSettings::IniFormat);
    config.serverBase = service.value(QStringLiteral("server/bs")).toString();
    return config;
}
