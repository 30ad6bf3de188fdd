#include "fakeserver.h"
#include "iconfile.h"
#include "manifestbuilder.h"
#include "platform/peimage.h"
#include "registryfixture.h"
#include "sandbox.h"
#include "virtualdisplay.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

namespace {

// Where the action button of the updater's window is, in window coordinates.
const int buttonX = 3 + 135 + 155;
const int buttonY = 3 + 310 + 20;

const QByteArray clientScript = "#!/bin/sh\necho started >> \"$(dirname \"$0\")/../started.log\"\n";

} // namespace

// The real updater program on a sample installation: a registered current
// version, a local update server, a virtual display and a user's click.
class tst_UpdaterEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void updatesAndStartsTheClient();
    void partnerEditionIsBranded();
    void opensOnlyWhatIsOurs();

private:
    QString updateAndFinish(const QString &version);
    QString newDirFor(const QString &version) const;
    QString sandbox(const QString &relative) const { return m_sandbox->filePath(relative); }

    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<QTemporaryDir> m_sandbox;
    std::unique_ptr<FakeServer> m_server;
    QString m_apps;
};

void tst_UpdaterEndToEnd::initTestCase()
{
    m_display.reset(new VirtualDisplay);
    QVERIFY2(!m_display->display().isEmpty(), "Xvfb did not start");
}

void tst_UpdaterEndToEnd::init()
{
    m_sandbox.reset(new QTemporaryDir);
    QVERIFY(m_sandbox->isValid());
    m_apps = sandbox(QStringLiteral("apps/KestravaLoomi"));
    for (const char *folder : {"home/Desktop", "home/data/applications", "home/config", "tmp"})
        QVERIFY(QDir().mkpath(sandbox(QString::fromLatin1(folder))));
    RegistryFixture::useStore(sandbox(QStringLiteral("registry")));
    m_server.reset(new FakeServer);
}

// Runs the updater to version and clicks its action button until the window
// has gone (clicks before the run has finished meet a disabled button).
// Returns what went wrong, or nothing when it ended normally with status 0.
QString tst_UpdaterEndToEnd::updateAndFinish(const QString &version)
{
    QProcess updater;
    QProcessEnvironment env = sandboxEnvironment(m_sandbox->path());
    env.insert(QStringLiteral("LOOMI_UPDATE_SERVER"), m_server->address());
    m_display->addTo(env);
    updater.setProcessEnvironment(env);
    updater.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    updater.start(QStringLiteral(LOOMI_UPDATER_PATH), {version});
    if (!updater.waitForStarted())
        return updater.errorString();
    for (int attempt = 0; attempt < 60 && updater.state() != QProcess::NotRunning; ++attempt) {
        m_display->click(QStringLiteral("Widget"), buttonX, buttonY);
        updater.waitForFinished(500);
    }
    if (updater.state() != QProcess::NotRunning)
        return QStringLiteral("the window did not go");
    if (updater.exitStatus() != QProcess::NormalExit || updater.exitCode() != 0)
        return QStringLiteral("ended with status %1").arg(updater.exitCode());
    return QString();
}

QString tst_UpdaterEndToEnd::newDirFor(const QString &version) const
{
    const QStringList found = QDir(m_apps).entryList({version + QStringLiteral(".*")}, QDir::Dirs);
    return found.size() == 1 ? m_apps + QLatin1Char('/') + found.first() : QString();
}

void tst_UpdaterEndToEnd::updatesAndStartsTheClient()
{
    const ManifestFile client{QStringLiteral("\\"), QStringLiteral("client.exe"), clientScript, {}};
    const ManifestFile uninstaller{QStringLiteral("\\"), QStringLiteral("uninstall.exe"), "uninstaller", {}};
    const ManifestFile config{QStringLiteral("\\data\\"), QStringLiteral("config.ini"), "[a]\nb=1\n", {}};
    const ManifestFile helper{QStringLiteral("\\bin\\lib\\"), QStringLiteral("helper.dll"), QByteArray(50000, 'h'), {}};
    const ManifestFile readme{QStringLiteral("\\"), QStringLiteral("readme.txt"), "new in 2.1.0", {}};
    const ManifestFile deep{QStringLiteral("\\res\\img\\deep\\"), QStringLiteral("icon.png"), QByteArray(3000, 'i'), {}};
    const QVector<ManifestFile> release{client, uninstaller, config, helper, readme, deep};

    // The current installation: some files as released, one older, one
    // not yet there, and one the new version no longer has.
    const QString current = m_apps + QStringLiteral("/2.0.4");
    for (const ManifestFile &file : {client, uninstaller, config})
        QVERIFY(writeFile(localFileOf(current, file), file.content));
    QVERIFY(QFile::setPermissions(localFileOf(current, client), QFile::permissions(localFileOf(current, client)) | QFile::ExeOwner));
    QVERIFY(writeFile(localFileOf(current, helper), "older helper"));
    QVERIFY(writeFile(current + QStringLiteral("/obsolete.dll"), "gone in 2.1.0"));
    QVERIFY(RegistryFixture::registerInstallation(
            current, QStringLiteral(R"({"exe":"client.exe","name":"客户端","nameEN":"Client"})")));
    {
        std::unique_ptr<QSettings> run(Platform::openRegistryKey(
                QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run")));
        run->setValue(QStringLiteral("client.exe"), current + QStringLiteral("/client.exe RegAutoRun"));
    }
    const QString startMenu = sandbox(QStringLiteral("home/data/applications/客户端"));
    QVERIFY(writeFile(startMenu + QStringLiteral("/old.lnk"), "old"));
    QVERIFY(QFile::link(current + QStringLiteral("/client.exe"), sandbox(QStringLiteral("home/Desktop/客户端.lnk"))));
    const auto before = fileTree(current);

    m_server->setManifest({manifestXml(release, m_server->address(), {QStringLiteral("Faster start")})});
    for (const ManifestFile &file : release)
        m_server->setFile(QStringLiteral("files/") + file.path + QLatin1Char('/') + file.name, {file.content});

    QCOMPARE(updateAndFinish(QStringLiteral("2.1.0")), QString());

    const QString fresh = newDirFor(QStringLiteral("2.1.0"));
    QVERIFY(!fresh.isEmpty());
    QMap<QString, QByteArray> expected;
    for (const ManifestFile &file : release)
        expected.insert(QDir(fresh).relativeFilePath(localFileOf(fresh, file)), file.content);
    QCOMPARE(fileTree(fresh), expected);
    QCOMPARE(fileTree(current), before);
    QCOMPARE(m_server->fileRequests(),
             (QStringList{QStringLiteral("files/\\bin\\lib\\/helper.dll"), QStringLiteral("files/\\/readme.txt"),
                          QStringLiteral("files/\\res\\img\\deep\\/icon.png")}));

    QSettings machine(sandbox(QStringLiteral("registry/HKEY_LOCAL_MACHINE.ini")), QSettings::IniFormat);
    machine.setIniCodec("UTF-8");
    const QString uninstall = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/KestravaLoomi/");
    QCOMPARE(machine.value(uninstall + QStringLiteral("installDir")).toString(), fresh);
    QCOMPARE(machine.value(uninstall + QStringLiteral("DisplayVersion")).toString(), QStringLiteral("2.1.0"));
    QCOMPARE(machine.value(uninstall + QStringLiteral("UninstallString")).toString(), fresh + QStringLiteral("/uninstall.exe"));
    QCOMPARE(machine.value(uninstall + QStringLiteral("DisplayIcon")).toString(), fresh + QStringLiteral("/client.exe"));
    QCOMPARE(machine.value(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Run/client.exe")).toString(),
             fresh + QStringLiteral("/client.exe RegAutoRun"));
    QSettings user(sandbox(QStringLiteral("registry/HKEY_CURRENT_USER.ini")), QSettings::IniFormat);
    user.setIniCodec("UTF-8");
    QCOMPARE(user.value(QStringLiteral("Software/Velquist/KestravaLoomi/Settings/InstallDir")).toString(), fresh);

    QCOMPARE(QDir(startMenu).entryList(QDir::Files | QDir::System, QDir::Name),
             (QStringList{QStringLiteral("卸载客户端.lnk"), QStringLiteral("启动客户端.lnk")}));
    QCOMPARE(QFileInfo(startMenu + QStringLiteral("/启动客户端.lnk")).symLinkTarget(), fresh + QStringLiteral("/client.exe"));
    QCOMPARE(QFileInfo(sandbox(QStringLiteral("home/Desktop/客户端.lnk"))).symLinkTarget(), fresh + QStringLiteral("/client.exe"));

    // Everyone may change the product's folder of versions.
    QVERIFY(QFile::permissions(m_apps) & QFile::WriteOther);
    QVERIFY(QFile::permissions(current + QStringLiteral("/data/config.ini")) & QFile::WriteOther);

    // "Finish" started the client, once.
    const QString started = m_apps + QStringLiteral("/started.log");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 10000);
    QTest::qWait(500);
    QCOMPARE(readFile(started), QByteArray("started\n"));

    // The next update starts from the new installation and fetches only what changed.
    const ManifestFile newerReadme{QStringLiteral("\\"), QStringLiteral("readme.txt"), "new in 2.2.0", {}};
    QVector<ManifestFile> next = release;
    next[4] = newerReadme;
    m_server.reset(new FakeServer);
    m_server->setManifest({manifestXml(next, m_server->address())});
    m_server->setFile(QStringLiteral("files/\\/readme.txt"), {newerReadme.content});
    QCOMPARE(updateAndFinish(QStringLiteral("2.2.0")), QString());
    QCOMPARE(m_server->fileRequests(), QStringList{QStringLiteral("files/\\/readme.txt")});
    const QString newest = newDirFor(QStringLiteral("2.2.0"));
    QVERIFY(!newest.isEmpty());
    QCOMPARE(readFile(newest + QStringLiteral("/readme.txt")), newerReadme.content);
    QCOMPARE(readFile(newest + QStringLiteral("/bin/lib/helper.dll")), helper.content);
}

void tst_UpdaterEndToEnd::partnerEditionIsBranded()
{
    const ManifestFile client{QStringLiteral("\\"), QStringLiteral("loomi.exe"),
                              readFile(QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/pe/client-pe32.exe")), {}};
    QVERIFY(!client.content.isEmpty());
    const QString current = m_apps + QStringLiteral("/3.0.0");
    QVERIFY(QDir().mkpath(current));
    QVERIFY(RegistryFixture::registerInstallation(
            current, QStringLiteral(R"({"exe":"loomi.exe","name":"客户端","nameEN":"Client","third":"TAVRender","lang":"en_us"})")));
    m_server->setManifest({manifestXml({client}, m_server->address())});
    m_server->setFile(QStringLiteral("files/\\/loomi.exe"), {client.content});

    QCOMPARE(updateAndFinish(QStringLiteral("3.1.0")), QString());

    const QString fresh = newDirFor(QStringLiteral("3.1.0"));
    QVERIFY(!fresh.isEmpty());
    const QByteArray icon = readFile(fresh + QStringLiteral("/ZQ.ico"));
    QVector<IconFile::Image> images;
    QVERIFY(IconFile::readDirectory(icon, &images));
    QCOMPARE(images.size(), 7);
    Platform::PeImage branded;
    QVERIFY(branded.load(readFile(fresh + QStringLiteral("/loomi.exe"))));
    for (int id = 1; id <= 7; ++id) {
        const IconFile::Image &image = images.at(id - 1);
        QCOMPARE(branded.resource(Platform::PeImage::iconType, quint16(id), Platform::PeImage::englishUs), icon.mid(int(image.offset), int(image.size)));
    }
    QCOMPARE(QFileInfo(sandbox(QStringLiteral("home/Desktop/Client.lnk"))).symLinkTarget(), fresh + QStringLiteral("/loomi.exe"));
}

void tst_UpdaterEndToEnd::opensOnlyWhatIsOurs()
{
    // Installed straight into a folder that also holds the user's own files.
    const QString shared = sandbox(QStringLiteral("shared"));
    const QString current = shared + QStringLiteral("/KestravaLoomi");
    const ManifestFile client{QStringLiteral("\\"), QStringLiteral("client.exe"), clientScript, {}};
    QVERIFY(writeFile(localFileOf(current, client), client.content));
    const QString key = shared + QStringLiteral("/private/id.key");
    QVERIFY(writeFile(key, "secret"));
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(shared + QStringLiteral("/private"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QFile::Permissions sharedMode = QFile::permissions(shared);
    QVERIFY(RegistryFixture::registerInstallation(current, QStringLiteral(R"({"exe":"client.exe"})")));
    m_server->setManifest({manifestXml({client}, m_server->address())});

    QCOMPARE(updateAndFinish(QStringLiteral("2.1.0")), QString());

    const QStringList fresh = QDir(shared).entryList({QStringLiteral("2.1.0.*")}, QDir::Dirs);
    QCOMPARE(fresh.size(), 1);
    QVERIFY(QFile::permissions(shared + QLatin1Char('/') + fresh.first() + QStringLiteral("/client.exe")) & QFile::WriteOther);
    QCOMPARE(QFile::permissions(shared), sharedMode);
    const QFile::Permissions modeBits(0x7077); // owner, group, others; not what they mean for us
    QCOMPARE(QFile::permissions(shared + QStringLiteral("/private")) & modeBits,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(QFile::permissions(key) & modeBits, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(!(QFile::permissions(current + QStringLiteral("/client.exe")) & QFile::WriteOther));
}

QTEST_GUILESS_MAIN(tst_UpdaterEndToEnd)
#include "tst_updaterendtoend.moc"
