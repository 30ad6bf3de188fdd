#include "widget.h"
#include "ui_widget.h"

#include "installationfinishing.h"
#include "outcomereport.h"
#include "platform/launcher.h"
#include "proxyloginform.h"
#include "testsettings.h"
#include "updatework.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

namespace {

const int maxProxyRefusals = 3;

} // namespace

Widget::Widget(const UpdateInputs &inputs, BaseWidget *parent)
    : BaseWidget(parent), ui(new Ui::Widget), m_inputs(inputs)
{
    ui->setupUi(this);

    if (!chineseUi) {
        // The shortcuts made after the run are named in English too.
        name = nameEN;
        ui->update->setText(QStringLiteral("Update"));
        ui->ut->setText(QStringLiteral("Updates"));
    }
    ui->title->setText(name);

    if (!third.isEmpty()) {
        ui->label->setPixmap(partnerLogo());
    } else {
        ui->label->setStyleSheet(QStringLiteral("background-image: url(:/logo.png)"));
    }

    // With "ZQ.ini" no installation is registered for the run. When the
    // updater's own folder holds the client, its files still serve as the
    // source of unchanged files and patches: they are only read, and every
    // byte taken from them is checked against the release like any other.
    m_inputs.installedVersion = installDir.isEmpty() ? QString() : installedVersion;
    const bool ownFolderHoldsClient = !exe.isEmpty() && QFileInfo(appDir + QLatin1Char('/') + exe).isFile();
    m_inputs.installPath = QDir::toNativeSeparators(!installDir.isEmpty()          ? installDir
                                                            : ownFolderHoldsClient ? appDir
                                                                                   : QString());

    // The new installation lies beside the current one; an empty installDir
    // stands for the working directory, and cdUp() stays put without a parent.
    // Its name comes from the clock, or from the tests.
    QDir parentDir(installDir);
    parentDir.cdUp();
    QString suffix = TestSettings::text("LOOMI_NEW_FOLDER_SUFFIX", QString());
    if (!QRegularExpression(QStringLiteral("^[0-9]{5}$")).match(suffix).hasMatch())
        suffix = QDateTime::currentDateTime().toString(QStringLiteral("sszzz"));
    newDir = QDir::toNativeSeparators(parentDir.absolutePath() + QDir::separator()
                                      + QStringLiteral("%1.%2").arg(m_inputs.version, suffix));
    m_inputs.newInstallPath = newDir;

    qDebug() << installDir;
    qDebug() << newDir;

    qDebug().noquote() << (outcomeReports ? "outcome reports on" : "outcome reports off");
    if (outcomeReports)
        m_outcomeReport = new OutcomeReport(m_inputs.server, &m_proxyCredentials, this);

    on_update_clicked();
}

Widget::~Widget()
{
    // Its posts use the proxies' credentials, a member that goes before
    // the window's children do.
    delete m_outcomeReport;
    if (workThread) {
        // The run may be busy with a file: it stops at its next piece, and
        // the thread must have ended before its object goes.
        QThread *thread = workThread;
        thread->requestInterruption();
        tearDownRun();
        thread->wait();
        delete thread;
    }
    delete ui;
}

void Widget::on_minBtn_clicked()
{
    showMinimized();
}

void Widget::on_closeBtn_clicked()
{
    close();
}

void Widget::on_update_clicked()
{
    ui->update->setText(chineseUi ? QStringLiteral("更新中") : QStringLiteral("Updating"));
    ui->update->setEnabled(false);
    ui->minBtn->hide();
    ui->closeBtn->hide();
    ui->err->clear();

    if (!workThread) {
        startRun();
        return;
    }
    // A failed run is torn down at once, so a run still here has finished:
    // the button now starts the client.
    Platform::openProgram(newDir + QDir::separator() + exe);
    close();
}

void Widget::startRun()
{
    m_runTimer.start();
    m_runFailure = UpdateFailure();
    m_bytes = {};
    workThread = new QThread;
    updateWork = new UpdateWork(m_inputs, &m_newFolder, &m_proxyCredentials);
    connect(updateWork, &UpdateWork::content, this, &Widget::content);
    connect(updateWork, &UpdateWork::built, this, &Widget::built);
    connect(updateWork, &UpdateWork::error, this, &Widget::error);
    connect(updateWork, &UpdateWork::pro, this, &Widget::pro);
    connect(updateWork, &UpdateWork::failed, this, [this](const UpdateFailure &failure) { m_runFailure = failure; });
    connect(updateWork, &UpdateWork::tallied, this, [this](qint64 copied, qint64 patched, qint64 downloaded) {
        m_bytes = {copied, patched, downloaded};
    });
    // Both go only once the thread has ended: the worker on its own thread
    // (never from inside a download's event loop), then the thread object.
    connect(workThread, &QThread::finished, updateWork, &QObject::deleteLater);
    connect(workThread, &QThread::finished, workThread, &QObject::deleteLater);
    updateWork->moveToThread(workThread);
    workThread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(updateWork, "start");
}

// Ends the run's thread and waits for it: its worker holds the window's new
// folder. Its end deletes the worker and the thread.
void Widget::tearDownRun()
{
    updateWork = nullptr;
    workThread->quit();
    workThread->wait();
    workThread = nullptr;
}

void Widget::pro(int pro)
{
    ui->progressBar->setValue(pro);
    if (pro == 100) {
        m_proxyRefusals = 0;
        finishInstallation();
    }
}

// Registers the new folder as the installation. While the registration
// fails, the window offers a retry into the same new folder, whose verified
// files stay.
void Widget::finishInstallation()
{
    InstallationFinishing finishing(m_inputs, {exe, name, third, chineseUi}, newDir, &m_newFolder);
    if (!finishing.run()) {
        m_runSeconds = m_runTimer.elapsed() / 1000.0;
        reportOutcome(false, QStringLiteral("registration failed"));
        showFailure(chineseUi ? QStringLiteral("注册新版本失败！") : QStringLiteral("Registration failed!"));
        return;
    }
    m_runSeconds = m_runTimer.elapsed() / 1000.0;
    reportOutcome(true);
    // The client is installed; a missing shortcut is said, not a failure.
    if (!finishing.shortcutsRenewed())
        ui->err->setText(chineseUi ? QStringLiteral("快捷方式未能更新。")
                                   : QStringLiteral("The shortcuts could not be renewed."));
    ui->update->setEnabled(true);
    ui->update->setText(chineseUi ? QStringLiteral("完成") : QStringLiteral("Finish"));
    ui->closeBtn->show();
}

// The run took another name where the one wanted was taken.
void Widget::built(const QString &newInstallPath)
{
    newDir = newInstallPath;
}

void Widget::content(QString note)
{
    ui->textEdit->setText(note);
}

void Widget::error(int err)
{
    m_runSeconds = m_runTimer.elapsed() / 1000.0;
    ProxyCredentials::Challenge challenge;
    if (m_proxyCredentials.takeChallenge(&challenge)) {
        askForProxyCredentials(err, challenge);
        return;
    }
    reportRunFailure();
    showFailure(failureText(err));
}

// The run's outcome goes to the update server when the vendor wants it;
// the window goes on at once, whatever becomes of the post.
void Widget::reportOutcome(bool installed, const QString &cause, const QString &detail)
{
    if (!m_outcomeReport)
        return;
    UpdateOutcome outcome;
    outcome.from = m_inputs.installedVersion;
    outcome.to = m_inputs.version;
    outcome.installed = installed;
    outcome.cause = cause;
    outcome.detail = detail;
    outcome.seconds = m_runSeconds;
    outcome.bytesCopied = m_bytes.copied;
    outcome.bytesPatched = m_bytes.patched;
    outcome.bytesDownloaded = m_bytes.downloaded;
    m_outcomeReport->send(outcome);
}

void Widget::reportRunFailure()
{
    reportOutcome(false, m_runFailure.kindName(), m_runFailure.causeName());
}

void Widget::finishReports()
{
    if (m_outcomeReport)
        m_outcomeReport->finish(OutcomeReport::finishingMs);
}

QString Widget::failureText(int err) const
{
    if (err == -1)
        return chineseUi ? QStringLiteral("获取更新文件列表失败！") : QStringLiteral("File list error!");
    if (err == -2)
        return chineseUi ? QStringLiteral("下载文件失败！") : QStringLiteral("File download error!");
    return QString();
}

// The run ended on a proxy that asks who the user is: the form takes the
// notes' place, and what it is given starts the next run. Cancel, or the
// third refusal in a row, ends the update as any failure does, with its
// retry offer.
void Widget::askForProxyCredentials(int err, const ProxyCredentials::Challenge &challenge)
{
    tearDownRun();
    m_proxyRefusals = challenge.refused ? m_proxyRefusals + 1 : 0;
    if (m_proxyRefusals >= maxProxyRefusals) {
        qDebug().noquote() << "update ended: the proxy refused the credentials -" << challenge.proxy;
        reportRunFailure();
        m_proxyRefusals = 0;
        m_proxyCredentials.forget();
        showFailure(failureText(err));
        return;
    }
    if (!m_proxyLogin) {
        m_proxyLogin = new ProxyLoginForm(chineseUi, ui->widget);
        m_proxyLogin->setGeometry(ui->textEdit->geometry());
    }
    m_proxyLogin->disconnect(this);
    connect(m_proxyLogin, &ProxyLoginForm::sent, this, [this, challenge](const QString &user, const QString &password) {
        m_proxyCredentials.setCredentials(challenge, user, password);
        ui->textEdit->show();
        startRun();
    });
    connect(m_proxyLogin, &ProxyLoginForm::cancelled, this, [this, err, challenge] {
        qDebug().noquote() << "update ended: cancelled at the proxy's question -" << challenge.proxy;
        reportRunFailure();
        m_proxyRefusals = 0;
        m_proxyCredentials.forget();
        ui->textEdit->show();
        showFailure(failureText(err));
    });
    ui->textEdit->hide();
    m_proxyLogin->ask(challenge);
    // A window minimised for the run asks for attention rather than waiting unseen.
    QApplication::alert(this);
    qDebug().noquote() << "asking for the proxy's credentials -" << challenge.proxy;
}

// The red failure line with its retry offer; the next click starts a new run.
void Widget::showFailure(const QString &message)
{
    ui->err->setText(message + (chineseUi ? QStringLiteral("请重试！") : QStringLiteral("Please retry!")));
    qDebug().noquote() << "failure shown:" << ui->err->text();

    if (workThread)
        tearDownRun();
    ui->update->setText(chineseUi ? QStringLiteral("更新") : QStringLiteral("Update"));
    ui->update->setEnabled(true);
    ui->closeBtn->show();
}
