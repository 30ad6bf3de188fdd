/*
 * Builds a program folder's Configuration. A "ZQ.ini" beside the program wins; otherwise the
 * registered Uninstall entry and the client's JSON "info" value supply it. Both sources go through
 * readInfo by a lookup function, so the setting names live in one place, and "service.ini" gives
 * the survey's server either way.
 */
#include "configuration.h"

#include "installationkeys.h"
#include "platform/registry.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <functional>
#include <memory>

namespace {

// The client's settings, by their names in "ZQ.ini"'s group [info] and in
// the registered "info" object alike.
void readInfo(const std::function<QString(const QString &name)> &value, Configuration *config)
{
    config->exe = value(QStringLiteral("exe"));
    config->name = value(QStringLiteral("name"));
    config->nameEN = value(QStringLiteral("nameEN"));
    config->third = value(QStringLiteral("third"));
    config->mark = value(QStringLiteral("mark"));
    config->lang = value(QStringLiteral("lang"));
    // Any other text, empty included, leaves reports off; " Yes " counts once trimmed and lowered.
    const QString reports = value(QStringLiteral("reports")).trimmed().toLower();
    config->outcomeReports = reports == QLatin1String("1") || reports == QLatin1String("true")
            || reports == QLatin1String("on") || reports == QLatin1String("yes");
}

void readIni(const QString &iniPath, Configuration *config)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    // The file's non-ASCII text is decoded as GB2312, not as UTF-8.
    ini.setIniCodec("GB2312");
    readInfo([&ini](const QString &name) { return ini.value(QStringLiteral("info/") + name).toString(); }, config);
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
    // Without a registered folder the client key is never read: the client settings stay empty and
    // nothingInstalled() is true.
    if (config->installDir.isEmpty())
        return;

    const std::unique_ptr<QSettings> client(Platform::openRegistryKey(InstallationKeys::clientKey()));
    const QJsonObject info =
            QJsonDocument::fromJson(client->value(QStringLiteral("info")).toString().toUtf8()).object();
    readInfo([&info](const QString &name) { return info.value(name).toString(); }, config);
    // The switch may be a JSON true or 1 as well.
    const QJsonValue reports = info.value(QStringLiteral("reports"));
    // readInfo took only a JSON string here, since toString() of a bool or number is empty; such a
    // value now decides alone, so true or 1 turns reports on, and false, 0 or 2 off.
    if (reports.isBool() || reports.isDouble())
        config->outcomeReports = reports.toVariant().toString() == QLatin1String("true") || reports.toDouble() == 1;
}

} // namespace

bool isChineseLanguage(const QString &lang)
{
    // Anything but exactly "en_us", empty included, means Chinese.
    return lang != QLatin1String("en_us");
}

bool Configuration::isChinese() const
{
    return isChineseLanguage(lang);
}

Configuration readConfiguration(const QString &appDir)
{
    Configuration config;
    config.appDir = appDir;
    const QString iniPath = appDir + QStringLiteral("/ZQ.ini");
    if (QFile::exists(iniPath))
        readIni(iniPath, &config);
    else
        readRegistered(&config);

    // Read with or without an installation; a missing file leaves serverBase empty.
    QSettings service(appDir + QStringLiteral("/service.ini"), QSettings::IniFormat);
    config.serverBase = service.value(QStringLiteral("server/bs")).toString();
    return config;
}
