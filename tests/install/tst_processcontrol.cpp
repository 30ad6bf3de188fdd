#include "basewidget.h"
#include "sandbox.h"
#include "wine.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QUuid>

// Real processes, each under an image name of its own, so that nothing
// else on the machine is ever looked at or ended.
class tst_ProcessControl : public QObject
{
    Q_OBJECT

private slots:
    void findsByImageName_data();
    void findsByImageName();
    void killEndsTheProcess();
    void nothingToFindOrKill();

private:
    bool startSleeper(QProcess &process, const QString &imageName);
    QTemporaryDir m_dir;
};

bool tst_ProcessControl::startSleeper(QProcess &process, const QString &imageName)
{
    const QString program = m_dir.filePath(imageName);
    if (!QFile::exists(program) && !QFile::copy(QStringLiteral(LOOMI_SLEEPER_PATH), program))
        return false;
    process.start(program, {QStringLiteral(LOOMI_SLEEPER_ARGUMENT)});
    return process.waitForStarted();
}

static QString uniqueName()
{
    return QStringLiteral("max") + QUuid::createUuid().toString(QUuid::Id128).left(10);
}

void tst_ProcessControl::findsByImageName_data()
{
    QTest::addColumn<QString>("image"); // the running program's file name
    QTest::addColumn<QString>("askedFor");
    QTest::addColumn<bool>("found");

    const QString name = uniqueName();
    QTest::newRow("with .exe") << name + QStringLiteral(".exe") << name + QStringLiteral(".exe") << true;
    QTest::newRow("without .exe") << name + QStringLiteral(".exe") << name << true;
    QTest::newRow("upper-case .EXE is not an ending")
            << name + QStringLiteral(".EXE") << name + QStringLiteral(".EXE") << false;
    QTest::newRow("names compare exactly") << name + QStringLiteral(".exe") << name.toUpper() << false;
    QTest::newRow("a prefix is not the name") << name + QStringLiteral("x.exe") << name << false;
}

void tst_ProcessControl::findsByImageName()
{
    QFETCH(QString, image);
    QFETCH(QString, askedFor);
    QFETCH(bool, found);

    QProcess sleeper;
    QVERIFY2(startSleeper(sleeper, image), qPrintable(sleeper.errorString()));
    QCOMPARE(BaseWidget::isProcessRunning(askedFor), found);
    sleeper.kill();
    sleeper.waitForFinished();
}

void tst_ProcessControl::killEndsTheProcess()
{
    const QString image = uniqueName() + QStringLiteral(".exe");
    QProcess first, second;
    QVERIFY2(startSleeper(first, image), qPrintable(first.errorString()));
    QVERIFY2(startSleeper(second, image), qPrintable(second.errorString()));
    QVERIFY(BaseWidget::isProcessRunning(image));

    BaseWidget::killProcess(image);
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(second.waitForFinished(10000));
    // Ended from outside, not by itself: by a signal here; on Windows the
    // sleeper would have stayed ten minutes, so its end within the wait says so.
    if (!onWindows())
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    QVERIFY(!BaseWidget::isProcessRunning(image));
}

void tst_ProcessControl::nothingToFindOrKill()
{
    const QString image = uniqueName() + QStringLiteral(".exe");
    QVERIFY(!BaseWidget::isProcessRunning(image));
    BaseWidget::killProcess(image); // returns normally
    QVERIFY(!BaseWidget::isProcessRunning(image));
}

QTEST_GUILESS_MAIN(tst_ProcessControl)
#include "tst_processcontrol.moc"
