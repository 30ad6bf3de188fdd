#include "registryfixture.h"
#include "sandbox.h"
#include "virtualdisplay.h"
#include "wine.h"

#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The uninstall program started as a user starts it, in a sandbox.
class tst_UninstallMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void nothingInstalled();
    void programsKeepEachOtherOut_data();
    void programsKeepEachOtherOut();
    void refusesWhileMaxRuns();

private:
    std::unique_ptr<QProcess> start(const QString &program, const QStringList &args = {});
    // Waits until some program of ours holds the instance name, or until
    // none does; false when that did not come.
    enum class Name { Taken, Free };
    bool waitUntilInstanceName(Name state);

    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<QTemporaryDir> m_sandbox;
    QString m_installDir;
};

void tst_UninstallMain::initTestCase()
{
    m_display.reset(new VirtualDisplay);
    QVERIFY2(!m_display->display().isEmpty(), "Xvfb did not start");
}

void tst_UninstallMain::init()
{
    m_sandbox.reset(new QTemporaryDir);
    QVERIFY(m_sandbox->isValid());
    m_installDir = m_sandbox->filePath(QStringLiteral("apps/KestravaLoomi/2.1.0.07093"));
    QVERIFY(writeFile(m_installDir + QStringLiteral("/client.exe"), "client"));
    QVERIFY(QDir().mkpath(m_sandbox->filePath(QStringLiteral("tmp"))));
    RegistryFixture::useStore(m_sandbox->filePath(QStringLiteral("registry")));
    RegistryFixture::removeInstallation();
}

std::unique_ptr<QProcess> tst_UninstallMain::start(const QString &program, const QStringList &args)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = sandboxEnvironment(m_sandbox->path());
    env.insert(QStringLiteral("LOOMI_UPDATE_SERVER"), QStringLiteral("http://127.0.0.1:9/"));
    m_display->addTo(env);
    process->setProcessEnvironment(env);
    process->start(program, args);
    return process;
}

// On Windows the instance name is a pipe of the system's, elsewhere a
// socket file in the sandbox.
bool tst_UninstallMain::waitUntilInstanceName(Name state)
{
    const bool listening = state == Name::Taken;
    if (onWindows()) {
        return QTest::qWaitFor(
                [listening] {
                    QLocalSocket probe;
                    probe.connectToServer(QStringLiteral("loominet_install"));
                    return probe.waitForConnected(200) == listening;
                },
                20000);
    }
    const QString socket = m_sandbox->filePath(QStringLiteral("tmp/loominet_install"));
    return QTest::qWaitFor([&] { return QFileInfo::exists(socket) == listening; }, 20000);
}

void tst_UninstallMain::nothingInstalled()
{
    auto uninstall = start(QStringLiteral(LOOMI_UNINSTALL_PATH));
    QVERIFY2(uninstall->waitForStarted(), qPrintable(uninstall->errorString()));
    QVERIFY(uninstall->waitForFinished(10000));
    QCOMPARE(uninstall->exitStatus(), QProcess::NormalExit);
    QCOMPARE(uninstall->exitCode(), 0);
}

void tst_UninstallMain::programsKeepEachOtherOut_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    const QString updater = QStringLiteral(LOOMI_UPDATER_PATH);
    const QString uninstall = QStringLiteral(LOOMI_UNINSTALL_PATH);
    QTest::newRow("updater keeps uninstall out") << updater << uninstall;
    QTest::newRow("uninstall keeps updater out") << uninstall << updater;
    QTest::newRow("a second uninstall") << uninstall << uninstall;
}

void tst_UninstallMain::programsKeepEachOtherOut()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QVERIFY(RegistryFixture::registerInstallation(m_installDir, QStringLiteral(R"({"exe":"client.exe"})")));
    // Under Wine a pipe of the program the last row killed can outlive it
    // for a while; the first program would take it for a running one.
    QVERIFY(waitUntilInstanceName(Name::Free));

    auto running = start(first, {QStringLiteral("2.2.0")});
    QVERIFY2(running->waitForStarted(), qPrintable(running->errorString()));
    QVERIFY(waitUntilInstanceName(Name::Taken));
    // The window is up, and a Windows pipe server that answered the probe
    // is listening again.
    QTest::qWait(onWindows() ? 1000 : 300);
    QCOMPARE(running->state(), QProcess::Running);

    auto late = start(second, {QStringLiteral("2.2.0")});
    // A bound, not a measure: under Wine, beside another test, a start can take long.
    const bool lateEnded = late->waitForFinished(60000);
    const QByteArray lateLog = late->readAllStandardError();
    QVERIFY2(lateEnded, lateLog.right(2000).constData());
    QCOMPARE(late->exitStatus(), QProcess::NormalExit);
    QCOMPARE(late->exitCode(), 0);
    QVERIFY(lateLog.contains("server exist"));
    QCOMPARE(running->state(), QProcess::Running);
    running->kill();
    running->waitForFinished();
}

void tst_UninstallMain::refusesWhileMaxRuns()
{
    if (underWine())
        QSKIP("the prompt's button is clicked from outside Wine: tst_wineprograms runs this case under Wine");
    QVERIFY(RegistryFixture::registerInstallation(m_installDir, QStringLiteral(R"({"exe":"client.exe"})")));
    const QString max = m_sandbox->filePath(QStringLiteral("max/3dsmax.exe"));
    QVERIFY(QDir().mkpath(m_sandbox->filePath(QStringLiteral("max"))));
    QVERIFY(QFile::copy(QStringLiteral(LOOMI_SLEEPER_PATH), max));
    QProcess maxProcess;
    maxProcess.start(max, {QStringLiteral(LOOMI_SLEEPER_ARGUMENT)});
    QVERIFY2(maxProcess.waitForStarted(), qPrintable(maxProcess.errorString()));

    auto uninstall = start(QStringLiteral(LOOMI_UNINSTALL_PATH));
    QVERIFY2(uninstall->waitForStarted(), qPrintable(uninstall->errorString()));
    // Only the prompt box ("Form") comes up; its OK button ends the program.
    const int okX = 3 + 390 - 20 - 35;
    const int okY = 3 + 40 + 160 - 20 - 13;
    bool ended = false;
    for (int attempt = 0; attempt < 40 && !ended; ++attempt) {
        m_display->click(QStringLiteral("Form"), okX, okY);
        ended = uninstall->waitForFinished(500);
    }
    QVERIFY(ended);
    QCOMPARE(uninstall->exitStatus(), QProcess::NormalExit);
    QCOMPARE(uninstall->exitCode(), 0);
    QVERIFY(QFileInfo::exists(m_installDir + QStringLiteral("/client.exe")));
    QCOMPARE(maxProcess.state(), QProcess::Running);
    maxProcess.kill();
    maxProcess.waitForFinished();
}

QTEST_GUILESS_MAIN(tst_UninstallMain)
#include "tst_uninstallmain.moc"
