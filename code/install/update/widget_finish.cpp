// The updater window's installation finishing: what turns the new folder
// into the registered installation once a run has placed every file.

#include "widget.h"
#include "ui_widget.h"

#include "platform/folders.h"
#include "platform/permissions.h"
#include "updatevalues.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>

// Registers the new directory as the installation. The registration comes
// first and is checked: while it fails, no shortcut is changed and the window
// offers a retry into the same new directory, whose verified files stay.
// Past it, every step runs whatever became of the ones before it.
void Widget::finishInstallation()
{
    const QString clientPath = newDir + QDir::separator() + exe;
    const QString uninstallerPath = newDir + QDir::separator() + QStringLiteral("uninstall.exe");

    if (!third.isEmpty())
        brandClient(clientPath);

    if (!registerInstallation(clientPath, uninstallerPath)) {
        showFailure(chineseUi ? QStringLiteral("注册新版本失败！") : QStringLiteral("Registration failed!"));
        return;
    }

    if (Platform::isPlainName(name))
        renewShortcuts(clientPath, uninstallerPath);

    // Everyone may change the product's folder of versions; where it also
    // holds anything that is not ours, only the new version's folder is.
    const QString base = Platform::productFolders(newDir, exe).base;
    Platform::grantEveryoneFullAccess(base.isEmpty() ? QDir(newDir).absolutePath() : base);

    ui->update->setEnabled(true);
    ui->update->setText(chineseUi ? QStringLiteral("完成") : QStringLiteral("Finish"));
    ui->closeBtn->show();
}

bool Widget::registerInstallation(const QString &clientPath, const QString &uninstallerPath)
{
    // Keys opened now report what this registration met, not an earlier one.
    openRegistryKeys();
    if (runSettings->contains(exe))
        runSettings->setValue(exe, QString(clientPath + QStringLiteral(" RegAutoRun")));

    uninstallSettings->beginGroup(QStringLiteral("KestravaLoomi"));
    uninstallSettings->setValue(QStringLiteral("UninstallString"), uninstallerPath);
    uninstallSettings->setValue(QStringLiteral("installDir"), newDir);
    uninstallSettings->setValue(QStringLiteral("DisplayVersion"), appVersion);
    uninstallSettings->setValue(QStringLiteral("DisplayIcon"), clientPath);
    uninstallSettings->endGroup();

    clientSettings->setValue(QStringLiteral("InstallDir"), newDir);

    bool ok = true;
    for (QSettings *settings : {runSettings, uninstallSettings, clientSettings}) {
        settings->sync();
        if (settings->status() != QSettings::NoError) {
            qDebug() << "registration failed:" << settings->fileName() << settings->status();
            ok = false;
        }
    }
    return ok;
}

// Gives a partner edition's client its edition's icon, kept beside it as
// "ZQ.ico" for the next update's window. An icon already there stays.
void Widget::brandClient(const QString &clientPath)
{
    const QString code = QString(third).remove(QStringLiteral("Render"));
    const QString icon = newDir + QDir::separator() + QStringLiteral("ZQ.ico");
    QFile::copy(QStringLiteral(":/ZQ-%1.ico").arg(code), icon);
    std::wstring iconPath = icon.toStdWString();
    std::wstring exePath = clientPath.toStdWString();
    ChangeExeIcon(iconPath.data(), exePath.data());
}

static QString shortcutName(const QString &word, const QString &name)
{
    return QStringLiteral("%1.lnk").arg(QStringLiteral("%1%2").arg(word, name));
}

// The Start-menu folder is renewed only where the installer made one.
void Widget::renewShortcuts(const QString &clientPath, const QString &uninstallerPath)
{
    const QString startMenu = programsPath() + QLatin1Char('/') + name;
    const QFileInfo startMenuInfo(startMenu);
    if (startMenuInfo.exists() || startMenuInfo.isSymLink()) {
        veryDel(startMenu);
        QDir().mkpath(startMenu);
        QFile::link(clientPath,
                    startMenu + QLatin1Char('/')
                            + shortcutName(chineseUi ? QStringLiteral("启动") : QStringLiteral("start "), name));
        QFile::link(uninstallerPath,
                    startMenu + QLatin1Char('/')
                            + shortcutName(chineseUi ? QStringLiteral("卸载") : QStringLiteral("uninstall "), name));
    }

    const QString desktopShortcut = desktopPath() + QLatin1Char('/') + shortcutName(QString(), name);
    veryDel(desktopShortcut);
    QFile::link(clientPath, desktopShortcut);
}
