#include "widget.h"
#include "ui_widget.h"

#include "installationkeys.h"
#include "treedeletion.h"
#include "platform/cleanup.h"
#include "platform/folderhandle.h"
#include "platform/folders.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

Widget::Widget(QWidget *parent) : BaseWidget(parent), ui(new Ui::Widget)
{
    ui->setupUi(this);
    ui->stackedWidget->setCurrentIndex(0);
    ui->uninstall_ok->hide();

    if (!chineseUi) {
        // From here on the English name is the product's name, shortcuts included.
        name = nameEN;
        ui->uninstall->setText(QStringLiteral("Uninstall"));
        ui->cancel->setText(QStringLiteral("Cancel"));
        ui->uninstall_commit->setText(QStringLiteral("Uninstall"));
        ui->uninstall_ok->setText(QStringLiteral("Finish"));
    }
    ui->title->setText(name);

    if (!third.isEmpty()) {
        ui->label->setPixmap(partnerLogo());
        ui->label_bg->setStyleSheet(QStringLiteral("background-image: url(:/bg1_third.png);"));
    } else {
        ui->label->setStyleSheet(QStringLiteral("background-image: url(:/logo.png)"));
    }

    ui->uninstall_commit->setEnabled(false);
    setUpSurvey();
}

Widget::~Widget()
{
    delete manager; // before the proxy credentials it answers from
    delete ui;
}

// The survey is for Chinese standard editions; everyone else goes straight on.
void Widget::on_uninstall_clicked()
{
    if (chineseUi && third.isEmpty())
        ui->stackedWidget->setCurrentIndex(1);
    else
        on_uninstall_commit_clicked();
}

void Widget::on_uninstall_commit_clicked()
{
    if (third.isEmpty())
        sendReport();
    // Goes when the run has returned to the event loop, uncovering its progress.
    ui->stackedWidget->deleteLater();
    runUninstall();
}

static const int reportWaitMs = 5000;

void Widget::on_uninstall_ok_clicked()
{
    // The survey's answer goes out before the program ends (it was sent
    // when the removal began, which kept the event loop busy): the window
    // waits for it a few seconds at most.
    if (reportReply && reportReply->isRunning()) {
        ui->uninstall_ok->setEnabled(false);
        connect(reportReply, &QNetworkReply::finished, this, &QWidget::close);
        QTimer::singleShot(reportWaitMs, this, &QWidget::close);
        return;
    }
    close();
}

void Widget::on_minBtn_clicked()
{
    showMinimized();
}

void Widget::on_closeBtn_clicked()
{
    close();
}

void Widget::on_cancel_clicked()
{
    close();
}

void Widget::progress(int value)
{
    ui->progressBar->setValue(value);
    if (ui->progressBar->value() == ui->progressBar->maximum())
        ui->progressBar->hide();
}

// Removes a start-up script from 3ds Max's "scripts/Startup" folder, which
// is reached from the 3ds Max folder one name at a time without following
// a link or junction: where users may change "scripts", the removal still
// cannot be sent elsewhere. A link in the script's place goes as a link.
static void removeStartupScript(const QString &startup, const QString &script)
{
    using Platform::FolderHandle;
    const FolderHandle max = FolderHandle::open(QDir::cleanPath(startup + QStringLiteral("/../..")));
    const FolderHandle folder = max.openChild(QStringLiteral("scripts")).openChild(QStringLiteral("Startup"));
    const FolderHandle::Kind kind = folder.kindOf(script);
    if (kind == FolderHandle::Kind::File || kind == FolderHandle::Kind::Link)
        folder.removeChild(script, kind);
}

// Removes the client in one go on the GUI thread. No step stops the run;
// what cannot be removed stays for the clean-up after the window closes.
void Widget::runUninstall()
{
    ui->minBtn->hide();
    ui->closeBtn->hide();
    progress(10);

    if (isProcessRunning(exe))
        killProcess(exe);
    progress(60);

    // A name that is no plain name would reach outside the two folders.
    if (Platform::isPlainName(name)) {
        veryDel(programsPath() + QLatin1Char('/') + name);
        veryDel(desktopPath() + QLatin1Char('/') + QStringLiteral("%1.lnk").arg(name));
    }
    progress(40);

    // The folder of versions is held first, and everything in it goes
    // through that one hold, so nobody can swap it for a link meanwhile
    // (nor rename it on Windows); what is decided by name before must have
    // been decided on the folder held.
    const QString versionsPath = QFileInfo(QDir::cleanPath(QFileInfo(installDir).absoluteFilePath())).absolutePath();
    const Platform::FolderHandle versions = Platform::FolderHandle::open(versionsPath);
    // Decided before anything goes, on the layout as it was installed.
    const Platform::ProductFolders ours = Platform::productFolders(installDir, exe);
    cleanupFolder = cleanupTarget(ours);
    // Never a root, the home folder or a standard folder, whatever was registered.
    if (!Platform::isProtectedFolder(installDir)) {
        if (versions.isAt(versionsPath)) {
            for (const QString &sibling : ours.siblings)
                deleteTree(versions, sibling);
            deleteTree(versions, installDir);
        } else {
            qDebug() << "the folder of versions is no longer what was looked at:" << versionsPath;
        }
    }
    uninstallSettings->remove(InstallationKeys::uninstallEntry());
    progress(70);

    // An empty name would remove every value of the Run key.
    if (!exe.isEmpty())
        runSettings->remove(exe);
    vendorSettings->remove(QStringLiteral("KestravaLoomi"));

    const QRegularExpression oldMax(QStringLiteral("201[0-2]"));
    const QStringList maxFolders = allMaxPath();
    for (const QString &folder : maxFolders) {
        removeStartupScript(folder,
                            oldMax.match(folder).hasMatch() ? QStringLiteral("o_kestravaMenu.ms")
                                                            : QStringLiteral("kestravaMenu.ms"));
    }
    progress(100);

    ui->uninstall_ok->show();
    ui->closeBtn->show();
    uninstallDone = true;
}

// What the clean-up removes once the program has ended: the product's folder
// of versions, or the installation folder alone where that folder holds
// anything that is not ours.
QString Widget::cleanupTarget(const Platform::ProductFolders &ours) const
{
    if (Platform::isProtectedFolder(installDir))
        return QString();
    return ours.base.isEmpty() ? QDir(installDir).absolutePath() : ours.base;
}

void Widget::closeEvent(QCloseEvent *event)
{
    if (uninstallDone && !cleanupFolder.isEmpty())
        Platform::startCleanup(QDir::toNativeSeparators(cleanupFolder));
    event->accept();
}
