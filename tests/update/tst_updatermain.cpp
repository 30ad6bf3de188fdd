#include "registryfixture.h"
#include "sandbox.h"
#include "wine.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The updater program started as a user starts it, each test in a sandbox of
// its own: registry store, home, temporary folder (and so instance name).
class tst_UpdaterMain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void endsAtOnceWithoutWindow_data();
    void endsAtOnceWithoutWindow();
    void registeredInstallationOpensWindow();
    void iniConfigurationPlacesNewDirBesideWorkingDir();
    void secondInstanceEndsAtOnce();
    void killedInstanceLeavesNoGuard();

private:
    std::unique_ptr<QProcess> start(const QStringList &args, const QString &program = QString(),
                                    const QString &workDir = QString());
    bool waitForLine(QProcess *process, const QRegularExpression &pattern, QString *line = nullptr);
    bool endsAsSecondInstance();

    std::unique_ptr<QTemporaryDir> m_sandbox;
    QString m_installDir;
};

// The start of a path in a folder as the updater's debug output shows it:
// in the system's separators, a backslash escaped.
static QString printedFolder(const QString &folder)
{
    return QDir::toNativeSeparators(folder + QLatin1Char('/')).replace(QLatin1String("\\"), QLatin1String("\\\\"));
}

void tst_UpdaterMain::init()
{
    m_sandbox.reset(new QTemporaryDir);
    QVERIFY(m_sandbox->isValid());
    m_installDir = m_sandbox->filePath(QStringLiteral("apps/client/2.0.4.30512"));
    QVERIFY(QDir().mkpath(m_installDir));
    QVERIFY(QDir().mkpath(m_sandbox->filePath(QStringLiteral("home"))));
    QVERIFY(QDir().mkpath(m_sandbox->filePath(QStringLiteral("tmp"))));
    RegistryFixture::useStore(m_sandbox->filePath(QStringLiteral("registry")));
    RegistryFixture::removeInstallation();
}

std::unique_ptr<QProcess> tst_UpdaterMain::start(const QStringList &args, const QString &program,
                                                 const QString &workDir)
{
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(workDir);
    QProcessEnvironment env = sandboxEnvironment(m_sandbox->path());
    if (!onWindows()) // a Windows build has the Windows platform only
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Nothing listens there: a run started by the window fails at once.
    env.insert(QStringLiteral("LOOMI_UPDATE_SERVER"), QStringLiteral("http://127.0.0.1:9/"));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(program.isEmpty() ? QStringLiteral(LOOMI_UPDATER_PATH) : program, args);
    return process;
}

// Starts the updater once more: with an instance running, it ends at once
// and says so.
bool tst_UpdaterMain::endsAsSecondInstance()
{
    auto second = start({QStringLiteral("2.1.0")});
    return second->waitForStarted() && second->waitForFinished(10000) && second->exitCode() == 0
            && second->readAllStandardError().contains("server exist");
}

bool tst_UpdaterMain::waitForLine(QProcess *process, const QRegularExpression &pattern, QString *line)
{
    // What was read before stays with the process, for the next pattern.
    QByteArray seen = process->property("stderr").toByteArray();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        process->waitForReadyRead(200);
        seen += process->readAllStandardError();
        process->setProperty("stderr", seen);
        const QStringList lines = QString::fromUtf8(seen).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
        for (const QString &candidate : lines) {
            if (pattern.match(candidate).hasMatch()) {
                if (line)
                    *line = candidate;
                return true;
            }
        }
        if (process->state() == QProcess::NotRunning)
            break;
    }
    qWarning().noquote() << "no line matches" << pattern.pattern() << "in:" << seen;
    return false;
}

void tst_UpdaterMain::endsAtOnceWithoutWindow_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("registered");
    QTest::newRow("no argument, installed") << QStringList() << true;
    QTest::newRow("version, nothing installed") << QStringList{QStringLiteral("2.1.0")} << false;
    // The version names a folder and goes into an address: digits and dots only.
    for (const char *version : {"9.9.9/../../../escaped", "2.1.0-beta", "v2", "1..0", ".1", ""})
        QTest::addRow("not a version: \"%s\", installed", version) << QStringList{QString::fromLatin1(version)} << true;
}

void tst_UpdaterMain::endsAtOnceWithoutWindow()
{
    QFETCH(QStringList, args);
    QFETCH(bool, registered);
    if (registered)
        QVERIFY(RegistryFixture::registerInstallation(m_installDir));

    auto updater = start(args);
    QVERIFY2(updater->waitForStarted(), qPrintable(updater->errorString()));
    QVERIFY(updater->waitForFinished(10000));
    QCOMPARE(updater->exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater->exitCode(), 0);
    QCOMPARE(updater->readAllStandardOutput(), QByteArray());
}

void tst_UpdaterMain::registeredInstallationOpensWindow()
{
    QVERIFY(RegistryFixture::registerInstallation(m_installDir));
    auto updater = start({QStringLiteral("2.1.0"), QStringLiteral("x")});
    QVERIFY2(updater->waitForStarted(), qPrintable(updater->errorString()));

    // The window reports the current and the new installation directory.
    const QString parent = QDir(m_installDir + QStringLiteral("/..")).absolutePath();
    QString line;
    QVERIFY(waitForLine(updater.get(),
                        QRegularExpression(QRegularExpression::escape(printedFolder(parent))
                                           + QStringLiteral("2\\.1\\.0\\.\\d{5}\"$")),
                        &line));
    // The run fails (nobody listens at the server's address) and the
    // window stays to offer a retry: once it has shown the failure, another
    // start still finds it running.
    QVERIFY(waitForLine(updater.get(), QRegularExpression(QStringLiteral("^failure shown: "))));
    QVERIFY2(endsAsSecondInstance(), "the window must stay open");
    QVERIFY2(updater->state() == QProcess::Running, "the window must stay open");
    updater->kill();
    updater->waitForFinished();
}

void tst_UpdaterMain::iniConfigurationPlacesNewDirBesideWorkingDir()
{
    const QString bin = m_sandbox->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString program = copyProgram(QStringLiteral(LOOMI_UPDATER_PATH), bin);
    QVERIFY(!program.isEmpty());
    QVERIFY(writeFile(bin + QStringLiteral("/ZQ.ini"), "[info]\nexe=client.exe\nname=Client\n"));

    const QString work = m_sandbox->filePath(QStringLiteral("work/here"));
    QVERIFY(QDir().mkpath(work));
    auto updater = start({QStringLiteral("3.0")}, program, work);
    QVERIFY2(updater->waitForStarted(), qPrintable(updater->errorString()));
    const QString parent = QDir(work + QStringLiteral("/..")).absolutePath();
    QVERIFY(waitForLine(updater.get(), QRegularExpression(QStringLiteral("^\"\"$"))));
    QVERIFY(waitForLine(updater.get(),
                        QRegularExpression(QRegularExpression::escape(printedFolder(parent))
                                           + QStringLiteral("3\\.0\\.\\d{5}\"$"))));
    updater->kill();
    updater->waitForFinished();
}

void tst_UpdaterMain::secondInstanceEndsAtOnce()
{
    QVERIFY(RegistryFixture::registerInstallation(m_installDir));
    auto first = start({QStringLiteral("2.1.0")});
    QVERIFY(waitForLine(first.get(), QRegularExpression(QStringLiteral("2\\.1\\.0\\.\\d{5}\"$"))));

    QVERIFY(endsAsSecondInstance());
    QCOMPARE(first->state(), QProcess::Running);
    first->kill();
    first->waitForFinished();
}

void tst_UpdaterMain::killedInstanceLeavesNoGuard()
{
    QVERIFY(RegistryFixture::registerInstallation(m_installDir));
    auto first = start({QStringLiteral("2.1.0")});
    QVERIFY(waitForLine(first.get(), QRegularExpression(QStringLiteral("2\\.1\\.0\\.\\d{5}\"$"))));
    first->kill(); // leaves its socket file behind
    first->waitForFinished();

    auto next = start({QStringLiteral("2.1.0")});
    QVERIFY(waitForLine(next.get(), QRegularExpression(QStringLiteral("2\\.1\\.0\\.\\d{5}\"$"))));
    QVERIFY2(endsAsSecondInstance(), "the new start must become the running instance");
    QCOMPARE(next->state(), QProcess::Running);
    next->kill();
    next->waitForFinished();
}

QTEST_GUILESS_MAIN(tst_UpdaterMain)
#include "tst_updatermain.moc"
