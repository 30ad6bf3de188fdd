/*
 * Drives the built updater program as a separate process on a sample installation in a temporary
 * sandbox. The sandbox holds a file-backed registry and a fake update server, and the updater
 * shows its window on a virtual display, where a click presses the window's action button. Each
 * test seeds the current installation and the server, then runs the updater to a version through
 * startUpdater or updateAndFinish. It then checks the new version folder found by newDirFor, the
 * registry files, the links and what each server was asked for. init renews the sandbox and the
 * server for every test. It also clears the overrides a test may set before starting the updater:
 * server address, root certificates and extra environment.
 */
#include "fakeserver.h"
#include "iconfile.h"
#include "manifestbuilder.h"
#include "peakmemory.h"
#include "signedmanifestbuilder.h"
#include "platform/peimage.h"
#include "registryfixture.h"
#include "recordingproxy.h"
#include "sandbox.h"
#include "updaterrun.h"
#include "tlsfront.h"
#include "virtualdisplay.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

// What an attack prepares: the genuine server's answers and the attacker's.
struct Attack
{
    // The test's own servers, held by reference so that setup functions fill them in place. server
    // is the one the updater is pointed at; evil is a host that only a forged manifest names.
    FakeServer &server;
    FakeServer &evil;
    QString current; // the installation, holding the genuine 2.0.4
};
using AttackSetup = std::function<void(Attack &)>;
// Declared so that QTest can carry setup functions in a data column and QFETCH can take them back.
Q_DECLARE_METATYPE(AttackSetup)

namespace {

// Where the action button of the updater's window is, in window coordinates.
const int buttonX = 3 + 135 + 155;
// Together with buttonX, this puts the click at (293, 333) in the window.
const int buttonY = 3 + 310 + 20;

// The client the tests install: a script that, when run, appends one line to started.log in the
// folder above its own. That is the folder of versions, so each start of the client can be
// counted.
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
    void iniConfigurationTakesUnchangedFilesFromItsOwnFolder();
    void continuesAfterBeingKilled();
    void opensOnlyWhatIsOurs();
    void shortcutsStayInTheirFolders_data();
    void shortcutsStayInTheirFolders();
    void installsOnlyWhatIsSigned_data();
    void installsOnlyWhatIsSigned();
    void localUsersCannotSteerIt_data();
    void localUsersCannotSteerIt();
    void speaksHttps_data();
    void speaksHttps();
    void goesThroughTheSystemsProxy();
    void answersAProxyThatAsks();
    void reportGoesOutWithoutHoldingTheWindow();

private:
    // Starts the real updater (or a copy of it, in its own folder) to
    // version in the sandbox, on the virtual display.
    void startUpdater(QProcess &updater, const QString &version, const QString &copy = QString());
    // Returns an empty string on a normal end with status 0, and otherwise what went wrong.
    QString updateAndFinish(const QString &version, const QString &copy = QString());
    // Only a single match counts: no folder for the version, or two of them, gives an empty
    // string.
    QString newDirFor(const QString &version) const;
    // Installs and registers 2.0.4 with an older client; the release 2.1.0
    // to update it to (the client and a data file), or nothing.
    QVector<ManifestFile> installOlderClient();
    QString sandbox(const QString &relative) const { return m_sandbox->filePath(relative); }

    // Made once for all tests in initTestCase. The members below are renewed or cleared by init
    // for each test.
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<QTemporaryDir> m_sandbox;
    std::unique_ptr<FakeServer> m_server;
    QString m_apps;
    QString m_updateServer;            // when set, the updater's server in place of m_server's address
    QString m_roots;                   // when set, the folder of roots the updater sees as the system's
    QProcessEnvironment m_environment; // more for the updater's environment
};

void tst_UpdaterEndToEnd::initTestCase()
{
    m_display.reset(new VirtualDisplay);
    // An empty display name means the virtual X server did not start, and no test could show the
    // window.
    QVERIFY2(!m_display->display().isEmpty(), "Xvfb did not start");
}

void tst_UpdaterEndToEnd::init()
{
    m_sandbox.reset(new QTemporaryDir);
    QVERIFY(m_sandbox->isValid());
    m_apps = sandbox(QStringLiteral("apps/KestravaLoomi"));
    // The desktop and Start menu folders that later checks read, with config and tmp beside them,
    // have to exist before the updater runs.
    for (const char *folder : {"home/Desktop", "home/data/applications", "home/config", "tmp"})
        QVERIFY(QDir().mkpath(sandbox(QString::fromLatin1(folder))));
    RegistryFixture::useStore(sandbox(QStringLiteral("registry")));
    m_server.reset(new FakeServer);
    // Cleared so that a server, roots or environment set by one test never reaches the next.
    m_updateServer.clear();
    m_roots.clear();
    m_environment.clear();
}

// Runs the updater to version and clicks its action button until the window
// has gone (clicks before the run has finished meet a disabled button).
// Returns what went wrong, or nothing when it ended normally with status 0.
void tst_UpdaterEndToEnd::startUpdater(QProcess &updater, const QString &version, const QString &copy)
{
    // m_environment is inserted last, so a test's own values override both the sandbox's values
    // and the server address.
    QProcessEnvironment env = sandboxEnvironment(m_sandbox->path());
    env.insert(QStringLiteral("LOOMI_UPDATE_SERVER"), m_updateServer.isEmpty() ? m_server->address() : m_updateServer);
    m_display->addTo(env);
    env.insert(m_environment);
    updater.setProcessEnvironment(env);
    if (!copy.isEmpty())
        updater.setWorkingDirectory(QFileInfo(copy).path());
    const QString program = copy.isEmpty() ? QStringLiteral(LOOMI_UPDATER_PATH) : copy;
    // Without roots, the program is started directly. With roots, sh receives the roots, the
    // program and the version as $1 to $3; the extra "sh" is its $0. It binds the roots over
    // /etc/ssl/certs inside a private mount namespace, then execs the updater in its own place.
    if (m_roots.isEmpty()) {
        updater.start(program, {version});
        return;
    }
    // The system's roots replaced for this process only: a private mount
    // namespace in which the tests' folder of roots lies over the system's.
    updater.start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                   QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("mount --bind \"$1\" /etc/ssl/certs && exec \"$2\" \"$3\""), QStringLiteral("sh"),
                   m_roots, program, version});
}

QString tst_UpdaterEndToEnd::updateAndFinish(const QString &version, const QString &copy)
{
    QProcess updater;
    // The updater's error output passes straight to the test's own, so its log shows beside a
    // failing check.
    updater.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startUpdater(updater, version, copy);
    if (!updater.waitForStarted())
        return updater.errorString();
    // At most 60 rounds of a click and a 500 ms wait, about 30 seconds in all. The click after the
    // run reaches Finish closes the window.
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
    // A version's folder is named as the version plus a suffix. So "2.1.0.*" finds a folder like
    // 2.1.0.11111, but not one named 2.0.4 or 2.1.0 alone.
    const QStringList found = QDir(m_apps).entryList({version + QStringLiteral(".*")}, QDir::Dirs);
    return found.size() == 1 ? m_apps + QLatin1Char('/') + found.first() : QString();
}

QVector<ManifestFile> tst_UpdaterEndToEnd::installOlderClient()
{
    const ManifestFile client{QStringLiteral("\\"), QStringLiteral("client.exe"), clientScript, {}};
    const ManifestFile data{QStringLiteral("\\data\\"), QStringLiteral("data.bin"), QByteArray(100000, 'd'), {}};
    const QString current = m_apps + QStringLiteral("/2.0.4");
    // Only the client is written, and with other bytes; the data file is left out, so a run must
    // download both. Any failure returns an empty list, which the callers check.
    if (!writeFile(localFileOf(current, client), "older client")
        || !RegistryFixture::registerInstallation(current, QStringLiteral(R"({"exe":"client.exe","name":"Client"})")))
        return {};
    return {client, data};
}

void tst_UpdaterEndToEnd::updatesAndStartsTheClient()
{
    const ManifestFile client{QStringLiteral("\\"), QStringLiteral("client.exe"), clientScript, {}};
    const ManifestFile uninstaller{QStringLiteral("\\"), QStringLiteral("uninstall.exe"), "uninstaller", {}};
    const ManifestFile config{QStringLiteral("\\data\\"), QStringLiteral("config.ini"), "[a]\nb=1\n", {}};
    const ManifestFile helper{QStringLiteral("\\bin\\lib\\"), QStringLiteral("helper.dll"), QByteArray(50000, 'h'), {}};
    const ManifestFile readme{QStringLiteral("\\"), QStringLiteral("readme.txt"), "new in 2.1.0", {}};
    const ManifestFile deep{
            QStringLiteral("\\res\\img\\deep\\"), QStringLiteral("icon.png"), QByteArray(3000, 'i'), {}};
    const QVector<ManifestFile> release{client, uninstaller, config, helper, readme, deep};

    // The current installation: some files as released, one older, one of
    // the released size with other bytes, one not yet there, and one the
    // new version no longer has.
    const QString current = m_apps + QStringLiteral("/2.0.4");
    // Client and config are as released, so the run copies them from here rather than downloading
    // them.
    for (const ManifestFile &file : {client, config})
        QVERIFY(writeFile(localFileOf(current, file), file.content));
    // "uninstalleR" has the released size but other bytes, so a check of the size alone would keep
    // it.
    QVERIFY(writeFile(localFileOf(current, uninstaller), "uninstalleR"));
    // The client is not downloaded but taken from here, and Finish runs it from the new folder, so
    // it is made executable.
    QVERIFY(QFile::setPermissions(localFileOf(current, client),
                                  QFile::permissions(localFileOf(current, client)) | QFile::ExeOwner));
    QVERIFY(writeFile(localFileOf(current, helper), "older helper"));
    // Not in the release: the file must stay here and must not appear in the new folder, and the
    // fileTree comparisons below check both.
    QVERIFY(writeFile(current + QStringLiteral("/obsolete.dll"), "gone in 2.1.0"));
    // The Chinese name is what the Start menu folder and the shortcuts checked below are named
    // after.
    QVERIFY(RegistryFixture::registerInstallation(
            current, QStringLiteral(R"({"exe":"client.exe","name":"客户端","nameEN":"Client"})")));
    {
        // An autorun entry that points at the current client. The update must point it at the new
        // folder and keep its argument.
        std::unique_ptr<QSettings> run(Platform::openRegistryKey(
                QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run")));
        run->setValue(QStringLiteral("client.exe"), QString(current + QStringLiteral("/client.exe RegAutoRun")));
    }
    const QString startMenu = sandbox(QStringLiteral("home/data/applications/客户端"));
    // An earlier shortcut, which the renewed Start menu folder must no longer hold.
    QVERIFY(writeFile(startMenu + QStringLiteral("/old.lnk"), "old"));
    QVERIFY(QFile::link(current + QStringLiteral("/client.exe"), sandbox(QStringLiteral("home/Desktop/客户端.lnk"))));
    // A snapshot of the installation's files, compared after the run, because an update writes
    // only into a new folder.
    const auto before = fileTree(current);

    m_server->setManifest({signedManifestXml(release, m_server->address(), {QStringLiteral("Faster start")})});
    for (const ManifestFile &file : release)
        m_server->setFile(query(file), {file.content});

    QCOMPARE(updateAndFinish(QStringLiteral("2.1.0")), QString());

    const QString fresh = newDirFor(QStringLiteral("2.1.0"));
    QVERIFY(!fresh.isEmpty());
    QMap<QString, QByteArray> expected;
    for (const ManifestFile &file : release)
        expected.insert(QDir(fresh).relativeFilePath(localFileOf(fresh, file)), file.content);
    QCOMPARE(fileTree(fresh), expected);
    QCOMPARE(fileTree(current), before);
    QStringList requested = m_server->fileRequests();
    requested.sort(); // requests in flight together arrive in any order
    // Four downloads: readme changed, the uninstaller's bytes differ, helper is older and icon.png
    // is missing. Client and config come from the installation.
    QCOMPARE(requested,
             (QStringList{QStringLiteral("files/\\/readme.txt"), QStringLiteral("files/\\/uninstall.exe"),
                          QStringLiteral("files/\\bin\\lib\\/helper.dll"),
                          QStringLiteral("files/\\res\\img\\deep\\/icon.png")}));

    // The registry fixture keeps each hive as an INI file. The UTF-8 codec lets the values holding
    // Chinese names read back as written.
    QSettings machine(sandbox(QStringLiteral("registry/HKEY_LOCAL_MACHINE.ini")), QSettings::IniFormat);
    machine.setIniCodec("UTF-8");
    const QString uninstall = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/KestravaLoomi/");
    QCOMPARE(machine.value(uninstall + QStringLiteral("installDir")).toString(), fresh);
    QCOMPARE(machine.value(uninstall + QStringLiteral("DisplayVersion")).toString(), QStringLiteral("2.1.0"));
    QCOMPARE(machine.value(uninstall + QStringLiteral("UninstallString")).toString(),
             fresh + QStringLiteral("/uninstall.exe"));
    QCOMPARE(machine.value(uninstall + QStringLiteral("DisplayIcon")).toString(),
             fresh + QStringLiteral("/client.exe"));
    QCOMPARE(machine.value(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Run/client.exe")).toString(),
             fresh + QStringLiteral("/client.exe RegAutoRun"));
    QSettings user(sandbox(QStringLiteral("registry/HKEY_CURRENT_USER.ini")), QSettings::IniFormat);
    user.setIniCodec("UTF-8");
    QCOMPARE(user.value(QStringLiteral("Software/Velquist/KestravaLoomi/Settings/InstallDir")).toString(), fresh);

    // QDir::System also lists links whose target is missing, so a leftover old.lnk would still
    // show here.
    QCOMPARE(QDir(startMenu).entryList(QDir::Files | QDir::System, QDir::Name),
             (QStringList{QStringLiteral("卸载客户端.lnk"), QStringLiteral("启动客户端.lnk")}));
    QCOMPARE(QFileInfo(startMenu + QStringLiteral("/启动客户端.lnk")).symLinkTarget(),
             fresh + QStringLiteral("/client.exe"));
    QCOMPARE(QFileInfo(sandbox(QStringLiteral("home/Desktop/客户端.lnk"))).symLinkTarget(),
             fresh + QStringLiteral("/client.exe"));

    // Every user may change the new version, and only it: the folder of
    // versions stays the administrators'.
    QVERIFY(QFile::permissions(fresh + QStringLiteral("/data/config.ini")) & QFile::WriteOther);
    QVERIFY(!(QFile::permissions(m_apps) & QFile::WriteOther));
    QVERIFY(!(QFile::permissions(current + QStringLiteral("/data/config.ini")) & QFile::WriteOther));

    // "Finish" started the client, once.
    const QString started = m_apps + QStringLiteral("/started.log");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 10000);
    // The wait gives a second start time to append its line before the content is compared.
    QTest::qWait(500);
    QCOMPARE(readFile(started), QByteArray("started\n"));

    // The next update starts from the new installation and fetches only what changed.
    const ManifestFile newerReadme{QStringLiteral("\\"), QStringLiteral("readme.txt"), "new in 2.2.0", {}};
    QVector<ManifestFile> next = release;
    next[4] = newerReadme;
    // A fresh server, so its list of requests holds only the second run's.
    m_server.reset(new FakeServer);
    m_server->setManifest({signedManifestXml(next, m_server->address(), {}, QStringLiteral("2.2.0"))});
    m_server->setFile(QStringLiteral("files/\\/readme.txt"), {newerReadme.content});
    QCOMPARE(updateAndFinish(QStringLiteral("2.2.0")), QString());
    // Only the changed readme is fetched. helper.dll comes from the 2.1.0 folder, which the
    // registry now names as the installation.
    QCOMPARE(m_server->fileRequests(), QStringList{QStringLiteral("files/\\/readme.txt")});
    const QString newest = newDirFor(QStringLiteral("2.2.0"));
    QVERIFY(!newest.isEmpty());
    QCOMPARE(readFile(newest + QStringLiteral("/readme.txt")), newerReadme.content);
    QCOMPARE(readFile(newest + QStringLiteral("/bin/lib/helper.dll")), helper.content);
}

// With "ZQ.ini" beside it no installation is registered for the run; an
// updater that lies in the client's folder still takes the unchanged files
// from there, and changes nothing in it.
void tst_UpdaterEndToEnd::iniConfigurationTakesUnchangedFilesFromItsOwnFolder()
{
    const ManifestFile client{QStringLiteral("\\"), QStringLiteral("client.exe"), clientScript, {}};
    const ManifestFile uninstaller{QStringLiteral("\\"), QStringLiteral("uninstall.exe"), "uninstaller", {}};
    const ManifestFile config{QStringLiteral("\\data\\"), QStringLiteral("config.ini"), "[a]\nb=2\n", {}};
    const QString current = m_apps + QStringLiteral("/2.0.4");
    QVERIFY(writeFile(localFileOf(current, client), client.content));
    QVERIFY(writeFile(localFileOf(current, uninstaller), uninstaller.content));
    QVERIFY(writeFile(localFileOf(current, config), "[a]\nb=1\n"));
    QVERIFY(writeFile(current + QStringLiteral("/ZQ.ini"), "[info]\nexe=client.exe\nname=Client\nnameEN=Client\n"));
    // The updater is copied into the installation, and startUpdater runs the copy from that
    // folder.
    const QString updater = copyProgram(QStringLiteral(LOOMI_UPDATER_PATH), current);
    QVERIFY(!updater.isEmpty());
    const auto before = fileTree(current);

    m_server->setManifest({signedManifestXml({client, uninstaller, config}, m_server->address())});
    for (const ManifestFile &file : {client, uninstaller, config})
        m_server->setFile(query(file), {file.content});
    QCOMPARE(updateAndFinish(QStringLiteral("2.1.0"), updater), QString());

    // Of the three files, only config.ini differs from the installation's copy, so only it is
    // downloaded.
    QCOMPARE(m_server->fileRequests(), QStringList{QStringLiteral("files/\\data\\/config.ini")});
    const QString fresh = newDirFor(QStringLiteral("2.1.0"));
    QVERIFY(!fresh.isEmpty());
    for (const ManifestFile &file : {client, uninstaller, config})
        QCOMPARE(readFile(localFileOf(fresh, file)), file.content);
    QCOMPARE(fileTree(current), before);
}

// A run killed part-way leaves its folder; the next run for the version
// continues in it, fetching only what was not there yet, and leaves one
// folder for the version, not two.
void tst_UpdaterEndToEnd::continuesAfterBeingKilled()
{
    const ManifestFile client{QStringLiteral("\\"), QStringLiteral("client.exe"), clientScript, {}};
    const ManifestFile helper{QStringLiteral("\\bin\\"), QStringLiteral("helper.dll"), QByteArray(50000, 'h'), {}};
    const ManifestFile data{QStringLiteral("\\res\\"), QStringLiteral("data.bin"), QByteArray(200000, 'd'), {}};
    const QVector<ManifestFile> release{client, helper, data};
    const QString current = m_apps + QStringLiteral("/2.0.4");
    QVERIFY(writeFile(localFileOf(current, client), "older client"));
    QVERIFY(RegistryFixture::registerInstallation(current, QStringLiteral(R"({"exe":"client.exe","name":"Client"})")));
    m_server->setManifest({signedManifestXml(release, m_server->address())});
    m_server->setFile(query(client), {client.content});
    m_server->setFile(query(helper), {helper.content});
    // The data file trickles, which keeps the first run in its download while the other two files
    // complete.
    m_server->setFile(query(data), {data.content, 200, FakeServer::Mode::Trickle});

    // Each run's folder gets a name of its own.
    m_environment.insert(QStringLiteral("LOOMI_NEW_FOLDER_SUFFIX"), QStringLiteral("11111"));
    QProcess updater;
    startUpdater(updater, QStringLiteral("2.1.0"));
    QVERIFY2(updater.waitForStarted(), qPrintable(updater.errorString()));
    // Waits up to 20 s for the new folder to hold the client and the helper whole. The run is then
    // killed while the data file is still arriving.
    QTRY_VERIFY_WITH_TIMEOUT(
            !newDirFor(QStringLiteral("2.1.0")).isEmpty()
                    && readFile(localFileOf(newDirFor(QStringLiteral("2.1.0")), helper)) == helper.content
                    && readFile(localFileOf(newDirFor(QStringLiteral("2.1.0")), client)) == client.content,
            20000);
    updater.kill();
    QVERIFY(updater.waitForFinished());
    const QString stopped = newDirFor(QStringLiteral("2.1.0"));

    // Served whole for the second run. The count taken before the run separates its requests from
    // the first run's.
    m_server->setFile(query(data), {data.content});
    const int before = m_server->fileRequests().size();
    m_environment.insert(QStringLiteral("LOOMI_NEW_FOLDER_SUFFIX"), QStringLiteral("22222"));
    QCOMPARE(updateAndFinish(QStringLiteral("2.1.0")), QString());

    const QString fresh = newDirFor(QStringLiteral("2.1.0")); // one folder for the version
    QVERIFY(!fresh.isEmpty());
    // The second run gets a folder with its own suffix and the stopped one is gone, leaving
    // exactly one folder for 2.1.0.
    QVERIFY(fresh != stopped && !QFileInfo::exists(stopped));
    QMap<QString, QByteArray> expected;
    for (const ManifestFile &file : release)
        expected.insert(QDir(fresh).relativeFilePath(localFileOf(fresh, file)), file.content);
    QCOMPARE(fileTree(fresh), expected);
    // Only the data file is fetched again. The helper, absent from 2.0.4, and the new client can
    // only have come from the stopped run's folder.
    QCOMPARE(m_server->fileRequests().mid(before), QStringList{query(data)});
}

void tst_UpdaterEndToEnd::partnerEditionIsBranded()
{
    // A real PE image from the fixtures, so that the icon resources checked below can be read from
    // the result.
    const ManifestFile client{QStringLiteral("\\"),
                              QStringLiteral("loomi.exe"),
                              readFile(QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/pe/client-pe32.exe")),
                              {}};
    QVERIFY(!client.content.isEmpty());
    const QString current = m_apps + QStringLiteral("/3.0.0");
    QVERIFY(QDir().mkpath(current));
    // With lang en_us the desktop shortcut takes nameEN, which is why Client.lnk is checked below.
    QVERIFY(RegistryFixture::registerInstallation(
            current,
            QStringLiteral(
                    R"({"exe":"loomi.exe","name":"客户端","nameEN":"Client","third":"TAVRender","lang":"en_us"})")));
    m_server->setManifest({signedManifestXml({client}, m_server->address(), {}, QStringLiteral("3.1.0"))});
    m_server->setFile(QStringLiteral("files/\\/loomi.exe"), {client.content});

    QCOMPARE(updateAndFinish(QStringLiteral("3.1.0")), QString());

    const QString fresh = newDirFor(QStringLiteral("3.1.0"));
    QVERIFY(!fresh.isEmpty());
    const QByteArray icon = readFile(fresh + QStringLiteral("/ZQ.ico"));
    QVector<IconFile::Image> images;
    QVERIFY(IconFile::readDirectory(icon, &images));
    // The icon file holds seven images. Each must appear in the new executable as icon resource 1
    // to 7 in US English, byte for byte the same as the file holds it at that image's offset and
    // size.
    QCOMPARE(images.size(), 7);
    Platform::PeImage branded;
    QVERIFY(branded.load(readFile(fresh + QStringLiteral("/loomi.exe"))));
    for (int id = 1; id <= 7; ++id) {
        const IconFile::Image &image = images.at(id - 1);
        QCOMPARE(branded.resource(Platform::PeImage::iconType, quint16(id), Platform::PeImage::englishUs),
                 icon.mid(int(image.offset), int(image.size)));
    }
    QCOMPARE(QFileInfo(sandbox(QStringLiteral("home/Desktop/Client.lnk"))).symLinkTarget(),
             fresh + QStringLiteral("/loomi.exe"));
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
    QVERIFY(QFile::setPermissions(shared + QStringLiteral("/private"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The shared folder's mode before the run, kept to show that the updater changes nothing of
    // it.
    const QFile::Permissions sharedMode = QFile::permissions(shared);
    QVERIFY(RegistryFixture::registerInstallation(current, QStringLiteral(R"({"exe":"client.exe"})")));
    // No file is served: the one client is unchanged, so it comes from the installation.
    m_server->setManifest({signedManifestXml({client}, m_server->address())});

    QCOMPARE(updateAndFinish(QStringLiteral("2.1.0")), QString());

    // The new version lies beside the installation in the shared folder, not inside it.
    const QStringList fresh = QDir(shared).entryList({QStringLiteral("2.1.0.*")}, QDir::Dirs);
    QCOMPARE(fresh.size(), 1);
    QVERIFY(QFile::permissions(shared + QLatin1Char('/') + fresh.first() + QStringLiteral("/client.exe"))
            & QFile::WriteOther);
    QCOMPARE(QFile::permissions(shared), sharedMode);
    // Leaving out the User bits (0x0700), which Qt fills from what the reading process may do,
    // limits the comparisons to the stored mode.
    const QFile::Permissions modeBits(0x7077); // owner, group, others; not what they mean for us
    QCOMPARE(QFile::permissions(shared + QStringLiteral("/private")) & modeBits,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(QFile::permissions(key) & modeBits, QFile::ReadOwner | QFile::WriteOwner);
    // The old installation stays closed to other users; only the new one is opened to them.
    QVERIFY(!(QFile::permissions(current + QStringLiteral("/client.exe")) & QFile::WriteOther));
}

void tst_UpdaterEndToEnd::shortcutsStayInTheirFolders_data()
{
    QTest::addColumn<QString>("name"); // the product's name, as the registry gives it
    // Each name, used as a path under the Start menu's folder, climbs out of it.
    QTest::newRow("..") << QStringLiteral("..");
    QTest::newRow("../..") << QStringLiteral("../..");
    QTest::newRow("a folder beside the Start menu") << QStringLiteral("../other-program");
}

// A product name that is no plain name would have the shortcuts' renewal
// remove and write outside the Start menu's and the desktop's folders: the
// update then renews no shortcut, and everything else stays.
void tst_UpdaterEndToEnd::shortcutsStayInTheirFolders()
{
    QFETCH(QString, name);
    const ManifestFile client{QStringLiteral("\\"), QStringLiteral("client.exe"), clientScript, {}};
    const QString current = m_apps + QStringLiteral("/2.0.4");
    QVERIFY(writeFile(localFileOf(current, client), client.content));
    QVERIFY(RegistryFixture::registerInstallation(
            current, QStringLiteral(R"({"exe":"client.exe","name":"%1","nameEN":"%1"})").arg(name)));
    // Files at the places those names would reach, and beside the desktop and home; each must keep
    // its content.
    const QStringList theirs{QStringLiteral("home/data/other-program/state.db"),
                             QStringLiteral("home/data/applications/other.desktop"),
                             QStringLiteral("home/Desktop/mine.txt"), QStringLiteral("home/mine.txt")};
    for (const QString &file : theirs)
        QVERIFY(writeFile(sandbox(file), "theirs"));
    m_server->setManifest({signedManifestXml({client}, m_server->address())});

    QCOMPARE(updateAndFinish(QStringLiteral("2.1.0")), QString());

    QVERIFY(!newDirFor(QStringLiteral("2.1.0")).isEmpty());
    for (const QString &file : theirs)
        QCOMPARE(readFile(sandbox(file)), QByteArray("theirs"));
    // No .lnk may exist anywhere under home, not even in the Start menu's or the desktop's folder.
    QDirIterator links(sandbox(QStringLiteral("home")), QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (links.hasNext())
        QVERIFY2(!links.next().endsWith(QLatin1String(".lnk")), qPrintable(links.filePath()));
}

namespace {

// The client as installed. The 2.1.0 client below differs from it, so it has to be downloaded.
const ManifestFile currentClient{QStringLiteral("\\"), QStringLiteral("client.exe"), clientScript, {}};
const ManifestFile newClient{QStringLiteral("\\"),
                             QStringLiteral("client.exe"),
                             clientScript + "# 2.1.0, long enough to trickle for two seconds" + QByteArray(120, '#')
                                     + '\n',
                             {}};
const ManifestFile config{QStringLiteral("\\data\\"), QStringLiteral("config.ini"), "[a]\nb=1\n", {}};
// Named and placed as the client, with content that no genuine manifest lists.
const ManifestFile trojan{QStringLiteral("\\"), QStringLiteral("client.exe"), "#!/bin/sh\necho owned\n", {}};

// size zero bytes, gzip-compressed: a thousandth of that on the wire.
QByteArray gzipOfZeros(int size)
{
    z_stream stream{};
    // 16 + MAX_WBITS asks zlib for a gzip wrapper rather than a zlib one.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray zeros(size, '\0');
    // deflateBound leaves room for the whole output, so one deflate with Z_FINISH must end the
    // stream; anything else returns an empty array.
    QByteArray out(int(deflateBound(&stream, uLong(size))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(zeros.data());
    stream.avail_in = uInt(size);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return done ? out : QByteArray();
}

// data as one zstd frame with a window of 2^windowLog bytes, its size not
// stated, so that the frame's header declares that window.
QByteArray zstdOf(const QByteArray &data, int windowLog)
{
    // The context is freed by ZSTD_freeCCtx whichever way the function returns.
    const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx *)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, windowLog)))
        return QByteArray();
    // Room for the whole frame in one buffer, so neither call below needs to be repeated.
    QByteArray out(int(ZSTD_compressBound(size_t(data.size()))) + 1024, Qt::Uninitialized);
    // Ended apart from the data: ending with it would state its size.
    ZSTD_inBuffer in{data.constData(), size_t(data.size()), 0};
    ZSTD_inBuffer nothing{nullptr, 0, 0};
    ZSTD_outBuffer output{out.data(), size_t(out.size()), 0};
    // The data is taken whole with ZSTD_e_continue, then an empty call ends the frame. That second
    // call returns 0 only once everything is flushed.
    if (ZSTD_isError(ZSTD_compressStream2(context.get(), &output, &in, ZSTD_e_continue)) || in.pos != in.size
        || ZSTD_compressStream2(context.get(), &output, &nothing, ZSTD_e_end) != 0)
        return QByteArray();
    out.truncate(int(output.pos));
    return out;
}

} // namespace

void tst_UpdaterEndToEnd::installsOnlyWhatIsSigned_data()
{
    QTest::addColumn<AttackSetup>("setup");
    QTest::addColumn<QString>("logged"); // what the updater says of the refusal

    // The signed 2.1.0 release, used by rows that keep the genuine manifest and tamper with a
    // download.
    const QVector<ManifestFile> genuine{newClient, config};

    QTest::newRow("the attacker's manifest, unsigned, files from the attacker's host")
            << AttackSetup([](Attack &attack) {
                   // No signature at all, and the only file lies on the other server.
                   attack.server.setManifest({manifestXml({trojan}, attack.evil.address())});
                   attack.evil.setFile(query(trojan), {trojan.content});
               })
            << QStringLiteral("the manifest is not signed");
    QTest::newRow("the attacker's manifest, signed with the attacker's key") << AttackSetup([](Attack &attack) {
        const QString otherKey = QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/signing/other-test-signing-key.pem");
        // The signature matches the listed content, but it was made with a key the updater does
        // not hold.
        attack.server.setManifest({withSignature(manifestXml({trojan}, attack.evil.address()),
                                                 releaseContentOf({trojan}, attack.evil.address()), otherKey)});
        attack.evil.setFile(query(trojan), {trojan.content});
    }) << QStringLiteral("a key this updater does not trust");
    QTest::newRow("the genuine release 2.0.4 replayed for 2.1.0") << AttackSetup([](Attack &attack) {
        // A signed 2.0.4 manifest served when 2.1.0 is asked for; no file is set, as none may be
        // fetched.
        attack.server.setManifest(
                {signedManifestXml({currentClient, config}, attack.server.address(), {}, QStringLiteral("2.0.4"))});
    }) << QStringLiteral("signed for version"); // the log quotes the versions
    QTest::newRow("the genuine signature over XML lists that name the attacker's files")
            << AttackSetup([genuine](Attack &attack) {
                   // The signature covers the genuine release, while the XML lists the trojan on
                   // the other server, so the two must be compared.
                   attack.server.setManifest({withSignature(manifestXml({trojan}, attack.evil.address()),
                                                            releaseContentOf(genuine, attack.server.address()))});
                   attack.evil.setFile(query(trojan), {trojan.content});
               })
            << QStringLiteral("differ in:");
    QTest::newRow("the genuine 2.1.0 over an installed 3.0.0: a downgrade") << AttackSetup([genuine](Attack &attack) {
        // The installed version is raised to 3.0.0 and synced at once, so the updater's own
        // process reads it from the store.
        std::unique_ptr<QSettings> uninstall(Platform::openRegistryKey(
                QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")));
        uninstall->setValue(QStringLiteral("KestravaLoomi/DisplayVersion"), QStringLiteral("3.0.0"));
        uninstall->sync();
        attack.server.setManifest({signedManifestXml(genuine, attack.server.address())});
        attack.server.setFile(query(newClient), {newClient.content});
    }) << QStringLiteral("older than the installed version");
    QTest::newRow("a download longer than signed") << AttackSetup([genuine](Attack &attack) {
        attack.server.setManifest({signedManifestXml(genuine, attack.server.address())});
        // The signed bytes, followed by one extra line.
        attack.server.setFile(query(newClient), {newClient.content + "echo owned\n"});
    }) << QStringLiteral("longer than signed");
    // Caps that hold as the bytes arrive: the test bounds the peak memory.
    QTest::newRow("an endless manifest") << AttackSetup([](Attack &attack) {
        // An open element followed by 64 KiB of spaces, served in FakeServer's Endless mode; no
        // closing tag ever arrives.
        attack.server.setManifest({QByteArray("<version>") + QByteArray(1 << 16, ' '), 200, FakeServer::Mode::Endless});
    }) << QStringLiteral("larger than");
    QTest::newRow("a genuine manifest flattened with 4 million empty elements")
            << AttackSetup([genuine](Attack &attack) {
                   QByteArray xml = signedManifestXml(genuine, attack.server.address());
                   // 4000000 elements of 4 bytes add 16000000 bytes. Together with the signed XML,
                   // the whole must stay below 16 << 20, that is 16777216 bytes.
                   xml.replace("</files>", "</files>" + QByteArray("<x/>").repeated(4000000));
                   QVERIFY(xml.size() < 16 << 20);
                   attack.server.setManifest({xml});
               })
            << QStringLiteral("not a well-formed manifest within its limits");
    QTest::newRow("a small gzip answer that inflates far beyond the signed size") << AttackSetup(
            [genuine](Attack &attack) {
                attack.server.setManifest({signedManifestXml(genuine, attack.server.address())});
                // 16 MiB of zeros, compressed, against a signed client of a few hundred bytes.
                attack.server.setFile(query(newClient), {gzipOfZeros(16 << 20), 200, FakeServer::Mode::Normal, "gzip"});
            }) << QStringLiteral("longer than signed");
    QTest::newRow("a gzip answer of empty blocks without end") << AttackSetup([genuine](Attack &attack) {
        attack.server.setManifest({signedManifestXml(genuine, attack.server.address())});
        // A gzip header, then stored blocks that hold nothing, as fast as they are taken.
        const QByteArray header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
        const QByteArray emptyBlock("\x00\x00\x00\xff\xff", 5);
        // 13107 copies of the 5-byte empty block come to 65535 bytes, handed to Endless mode after
        // the header.
        attack.server.setFile(query(newClient),
                              {header, 200, FakeServer::Mode::Endless, "gzip", {}, emptyBlock.repeated(13107)});
    }) << QStringLiteral("larger than");
    QTest::newRow("a small zstd answer that decodes far beyond the signed size")
            << AttackSetup([genuine](Attack &attack) {
                   attack.server.setManifest({signedManifestXml(genuine, attack.server.address())});
                   // 16 MiB of zeros in a window of 2^22 bytes, 4 MiB. They must compress below 4
                   // KiB for the row to test a small answer.
                   const QByteArray bomb = zstdOf(QByteArray(16 << 20, '\0'), 22);
                   QVERIFY(!bomb.isEmpty() && bomb.size() < 4096);
                   attack.server.setFile(query(newClient), {bomb, 200, FakeServer::Mode::Normal, "zstd"});
               })
            << QStringLiteral("longer than signed");
    // The decoder would hold the window whole: 128 MiB for each download.
    QTest::newRow("a zstd answer that asks for a window of 128 MiB") << AttackSetup([genuine](Attack &attack) {
        attack.server.setManifest({signedManifestXml(genuine, attack.server.address())});
        // A windowLog of 27 means 2^27 bytes, the 128 MiB the frame's header then asks for.
        const QByteArray frame = zstdOf(newClient.content, 27);
        QVERIFY(!frame.isEmpty());
        attack.server.setFile(query(newClient), {frame, 200, FakeServer::Mode::Normal, "zstd"});
    }) << QStringLiteral("not a zstd stream");
    QTest::newRow("a zstd answer of empty blocks without end") << AttackSetup([genuine](Attack &attack) {
        attack.server.setManifest({signedManifestXml(genuine, attack.server.address())});
        // A frame's header (a 1 MiB window, no size), then raw blocks that hold nothing.
        const QByteArray header("\x28\xb5\x2f\xfd\x00\x50", 6);
        const QByteArray emptyBlock("\x00\x00\x00", 3);
        // 21845 copies of the 3-byte block come to 65535 bytes.
        attack.server.setFile(query(newClient),
                              {header, 200, FakeServer::Mode::Endless, "zstd", {}, emptyBlock.repeated(21845)});
    }) << QStringLiteral("larger than");
    QTest::newRow("a download of its signed size with other bytes") << AttackSetup([genuine](Attack &attack) {
        attack.server.setManifest({signedManifestXml(genuine, attack.server.address())});
        QByteArray other = newClient.content;
        // The ten bytes right after the script's commands are overwritten with ten others. The
        // size stays as signed, so only the hash can tell.
        other.replace(clientScript.size(), 10, "echo owned");
        attack.server.setFile(query(newClient), {other});
    }) << QStringLiteral("hash mismatch");
}

// An attacker on the network path, or a user who may write into the
// installation, gets nothing installed, registered or linked; the update
// ends in the failure message.
void tst_UpdaterEndToEnd::installsOnlyWhatIsSigned()
{
    QFETCH(AttackSetup, setup);
    QFETCH(QString, logged);

    // The 2.0.4 installation, its registration and a desktop link to it; each is checked unchanged
    // at the end.
    const QString current = m_apps + QStringLiteral("/2.0.4");
    for (const ManifestFile &file : {currentClient, config})
        QVERIFY(writeFile(localFileOf(current, file), file.content));
    QVERIFY(RegistryFixture::registerInstallation(current, QStringLiteral(R"({"exe":"client.exe","name":"Client"})")));
    const QString desktopLink = sandbox(QStringLiteral("home/Desktop/Client.lnk"));
    QVERIFY(QFile::link(current + QStringLiteral("/client.exe"), desktopLink));

    FakeServer evil;
    Attack attack{*m_server, evil, current};
    // Setup runs before the registry snapshot, so a row's own change to the registry, as in the
    // downgrade row, is part of what must stay.
    setup(attack);
    const QByteArray registryBefore = readFile(sandbox(QStringLiteral("registry/HKEY_LOCAL_MACHINE.ini")));
    QVERIFY(!registryBefore.isEmpty());

    QProcess updater;
    startUpdater(updater, QStringLiteral("2.1.0"));
    QVERIFY2(updater.waitForStarted(), qPrintable(updater.errorString()));
    const auto stop = [&updater] {
        updater.kill();
        updater.waitForFinished();
    };
    // Kills the updater when a check fails before the explicit stop() below is reached.
    const auto stopOnFailure = qScopeGuard(stop);
    QByteArray log;
    // Error output is gathered across retries for up to 20 s, until the expected reason appears.
    QTRY_VERIFY_WITH_TIMEOUT((log += updater.readAllStandardError()).contains(logged.toUtf8()), 20000);
    QTest::qWait(300); // anything it would still do after the refusal
    // Whatever the answers, memory stays bounded (a window and its buffers).
    const qint64 peak = peakResidentKiB(QString::number(updater.processId()));
    // The peak is in KiB, so 200 * 1024 sets the bound at 200 MiB.
    QVERIFY2(peak > 0 && peak < 200 * 1024, qPrintable(QString::number(peak)));
    // A refusal ends the update but not the program.
    QCOMPARE(updater.state(), QProcess::Running); // the window shows the failure and offers a retry
    log += updater.readAllStandardError();
    stop();

    // No row may lead the updater to request anything from the other server.
    QVERIFY(evil.fileRequests().isEmpty());
    // An endless answer is given up at its cap as the bytes arrive (the
    // rest of what was sent waited in the system's buffers).
    QVERIFY2(m_server->endlessBytesSent() < 64 << 20, qPrintable(QString::number(m_server->endlessBytesSent())));
    const QString fresh = newDirFor(QStringLiteral("2.1.0"));
    // A manifest refused, or given up as too large.
    if (log.contains("manifest refused") || log.contains("manifest request failed:")) {
        // Refused before anything was hashed, copied, downloaded or written.
        QVERIFY(m_server->fileRequests().isEmpty());
        // Only 2.0.4 remains: no new folder was even created.
        QCOMPARE(QDir(m_apps).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("2.0.4")});
    } else {
        // Whatever made it into the new folder is genuine, and the file at fault is not there.
        QVERIFY(!fresh.isEmpty());
        const QMap<QString, QByteArray> placed = fileTree(fresh);
        for (auto it = placed.begin(); it != placed.end(); ++it) {
            // Compared by content alone: each placed file must match one of the two genuine files
            // and hold no injected line.
            QVERIFY2(it.value() == newClient.content || it.value() == config.content, qPrintable(it.key()));
            QVERIFY(!it.value().contains("owned"));
        }
    }
    // The machine hive is the same byte for byte, so nothing was registered.
    QCOMPARE(readFile(sandbox(QStringLiteral("registry/HKEY_LOCAL_MACHINE.ini"))), registryBefore);
    QCOMPARE(QFileInfo(desktopLink).symLinkTarget(), current + QStringLiteral("/client.exe"));
    // No Start menu folder for Client ever appears.
    QVERIFY(!QFileInfo::exists(sandbox(QStringLiteral("home/data/applications/Client"))));
}

// What a local user does beside the elevated updater, as that user: a
// Python script run through setpriv as "nobody", with APPS (the folder of
// versions, which earlier updaters opened to everyone), VICTIM (a private
// folder of root's) and RELEASE (what the release holds) in its
// environment. BACKGROUND scripts keep running while the updater does.
struct LocalAttack
{
    QString script;
    // A background script keeps running through the updater's run and is killed when the test
    // ends. The others must finish with status 0 before the updater starts.
    bool background = false;
};
// Declared so that LocalAttack can be a QTest data column.
Q_DECLARE_METATYPE(LocalAttack)

void tst_UpdaterEndToEnd::localUsersCannotSteerIt_data()
{
    QTest::addColumn<LocalAttack>("attack");
    QTest::addColumn<bool>("installed"); // the release installed all the same, or a clean failure

    // Every five-digit suffix, from 00000 to 99999, is taken by a link to the victim folder. The
    // expected outcome is a clean failure, not an installation.
    QTest::newRow("every name of the new folder planted as a link") << LocalAttack{QStringLiteral(
            "import os\n"
            "for i in range(100000):\n"
            "    os.symlink(os.environ['VICTIM'], '%s/2.1.0.%05d' % (os.environ['APPS'], i))\n")}
                                                                    << false;
    // Each 2.1.0 folder that is not yet a link is renamed aside and replaced by a link to the
    // victim. The scan repeats every millisecond.
    QTest::newRow("the new folder swapped for a link as soon as it appears")
            << LocalAttack{QStringLiteral("import os, time\n"
                                          "apps = os.environ['APPS']\n"
                                          "while True:\n"
                                          "    for name in os.listdir(apps):\n"
                                          "        path = os.path.join(apps, name)\n"
                                          "        if name.startswith('2.1.0.') and not name.endswith('.moved') \\\n"
                                          "                and not os.path.islink(path):\n"
                                          "            try:\n"
                                          "                os.rename(path, path + '.moved')\n"
                                          "                os.symlink(os.environ['VICTIM'], path)\n"
                                          "            except OSError:\n"
                                          "                pass\n"
                                          "    time.sleep(0.001)\n"),
                           true}
            << false;
    // The updater clears installations older than the one it replaces.
    QTest::newRow("earlier versions planted: a link, and one holding a link")
            << LocalAttack{QStringLiteral("import os\n"
                                          "apps = os.environ['APPS']\n"
                                          "os.symlink(os.environ['VICTIM'], apps + '/1.0.0')\n"
                                          "os.makedirs(apps + '/1.0.1')\n"
                                          "for name in ('client.exe', 'uninstall.exe'):\n"
                                          "    open(apps + '/1.0.1/' + name, 'w').close()\n"
                                          "os.symlink(os.environ['VICTIM'], apps + '/1.0.1/data')\n")}
            << true;
    // The flip loops until the script is killed, so clearing may meet either the folder or the
    // link at any moment.
    QTest::newRow("an earlier version flipped between a folder and a link while it is cleared")
            << LocalAttack{QStringLiteral("import os\n"
                                          "earlier = os.environ['APPS'] + '/1.0.1'\n"
                                          "os.makedirs(earlier)\n"
                                          "for name in ('client.exe', 'uninstall.exe'):\n"
                                          "    open(earlier + '/' + name, 'w').close()\n"
                                          "while True:\n"
                                          "    try:\n"
                                          "        os.rename(earlier, earlier + '.real')\n"
                                          "        os.symlink(os.environ['VICTIM'], earlier)\n"
                                          "        os.unlink(earlier)\n"
                                          "        os.rename(earlier + '.real', earlier)\n"
                                          "    except OSError:\n"
                                          "        pass\n"),
                           true}
            << true;
    // A copy of the release planted under the name 2.1.0.00001, with bin turned into a link to the
    // victim folder.
    QTest::newRow("a leftover of the release's files, planted, with a link one level down")
            << LocalAttack{QStringLiteral("import os, shutil\n"
                                          "leftover = os.environ['APPS'] + '/2.1.0.00001'\n"
                                          "shutil.copytree(os.environ['RELEASE'], leftover)\n"
                                          "os.symlink(os.environ['VICTIM'], leftover + '/bin')\n")}
            << true;
    QTest::newRow("a leftover of the release's files, planted") << LocalAttack{QStringLiteral(
            "import os, shutil\n"
            "shutil.copytree(os.environ['RELEASE'], os.environ['APPS'] + '/2.1.0.00001')\n")}
                                                                << true;
}

// Nothing of root's outside the folder of versions is written, granted or
// removed, nothing of the user's is registered, and the run ends with the
// genuine release in a folder the updater made, or in a clean failure.
void tst_UpdaterEndToEnd::localUsersCannotSteerIt()
{
    QFETCH(LocalAttack, attack);
    QFETCH(bool, installed);
    // Running the script as nobody, and the ownership checks below, need root.
    if (geteuid() != 0)
        QSKIP("acting as another user needs root (CI runs as root)");

    // The sandbox open for the attacker to walk, the folder of versions to write.
    QVERIFY(QFile::setPermissions(m_sandbox->path(), QFile::Permissions(0x7755)));
    QVERIFY(QDir().mkpath(m_apps));
    QVERIFY(QFile::setPermissions(sandbox(QStringLiteral("apps")), QFile::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(m_apps, QFile::Permissions(0x7777)));
    const QString victim = sandbox(QStringLiteral("victim"));
    QVERIFY(writeFile(victim + QStringLiteral("/secret"), "root's"));
    QVERIFY(QFile::setPermissions(victim + QStringLiteral("/secret"), QFile::ReadOwner | QFile::WriteOwner));
    // The victim is closed to all but its owner: 0700 for the folder and 0600 for its file.
    QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QVector<ManifestFile> genuine{newClient, config};
    // A readable copy of the release, for the leftover rows to copy from.
    const QString release = sandbox(QStringLiteral("release"));
    for (const ManifestFile &file : genuine)
        QVERIFY(writeFile(localFileOf(release, file), file.content));
    QVERIFY(QFile::setPermissions(release, QFile::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(release + QStringLiteral("/data"), QFile::Permissions(0x7755)));

    const QString current = m_apps + QStringLiteral("/2.0.4");
    for (const ManifestFile &file : {currentClient, config})
        QVERIFY(writeFile(localFileOf(current, file), file.content));
    QVERIFY(RegistryFixture::registerInstallation(current, QStringLiteral(R"({"exe":"client.exe","name":"Client"})")));
    {
        // Its version, below which the updater clears earlier installations.
        std::unique_ptr<QSettings> entry(Platform::openRegistryKey(QStringLiteral(
                "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi")));
        entry->setValue(QStringLiteral("DisplayVersion"), QStringLiteral("2.0.4"));
    }
    m_server->setManifest({signedManifestXml(genuine, m_server->address())});
    for (const ManifestFile &file : genuine)
        m_server->setFile(query(file), {file.content});

    QProcess attacker;
    // The script's environment holds only these three values.
    QProcessEnvironment attackerEnv;
    attackerEnv.insert(QStringLiteral("APPS"), m_apps);
    attackerEnv.insert(QStringLiteral("VICTIM"), victim);
    attackerEnv.insert(QStringLiteral("RELEASE"), release);
    attacker.setProcessChannelMode(QProcess::ForwardedChannels);
    startAsNobody(&attacker, attack.script, attackerEnv);
    QVERIFY2(attacker.waitForStarted(), qPrintable(attacker.errorString()));
    const auto stopAttacker = qScopeGuard([&attacker] {
        attacker.kill();
        attacker.waitForFinished();
    });
    // A one-shot script finishes first, so what it planted is complete before the updater starts.
    if (!attack.background) {
        QVERIFY(attacker.waitForFinished(60000));
        QCOMPARE(attacker.exitCode(), 0);
    }

    QProcess updater;
    startUpdater(updater, QStringLiteral("2.1.0"));
    QVERIFY2(updater.waitForStarted(), qPrintable(updater.errorString()));
    const auto stopUpdater = qScopeGuard([&updater] {
        updater.kill();
        updater.waitForFinished();
    });
    QByteArray log;
    // The log lines of the two clean failures. Seeing either stops the clicking, with the window
    // left open.
    const QByteArray failed[] = {"no name is free", "registration failed"};
    for (int attempt = 0; attempt < 60 && updater.state() != QProcess::NotRunning; ++attempt) {
        m_display->click(QStringLiteral("Widget"), buttonX, buttonY);
        updater.waitForFinished(500);
        log += updater.readAllStandardError();
        if (std::any_of(std::begin(failed), std::end(failed),
                        [&log](const QByteArray &line) { return log.contains(line); }))
            break;
    }
    // A clean failure keeps the window, and so the process, running. An installation ends at
    // Finish, and the process exits.
    QCOMPARE(updater.state() == QProcess::NotRunning, installed);
    log += updater.readAllStandardError();

    // Nothing of root's outside was written, granted or removed.
    QCOMPARE(fileTree(victim), (QMap<QString, QByteArray>{{QStringLiteral("secret"), "root's"}}));
    const QFile::Permissions modeBits(0x7077);
    QCOMPARE(QFile::permissions(victim) & modeBits, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(QFile::permissions(victim + QStringLiteral("/secret")) & modeBits, QFile::ReadOwner | QFile::WriteOwner);

    // Registered: the old installation, or the genuine release in a folder of root's.
    std::unique_ptr<QSettings> entry(Platform::openRegistryKey(QStringLiteral(
            "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi")));
    const QString registered = entry->value(QStringLiteral("installDir")).toString();
    if (!installed) {
        // On failure, the registration still names the 2.0.4 installation.
        QCOMPARE(registered, current);
        return;
    }
    QVERIFY2(registered != current, log.constData());
    const QFileInfo folder(registered);
    // The registered folder must be a real folder, not a link, owned by uid 0 and lying directly
    // in the folder of versions. It must hold exactly the genuine files.
    QVERIFY(folder.isDir() && !folder.isSymLink());
    QCOMPARE(folder.ownerId(), uint(0));
    QCOMPARE(folder.absolutePath(), m_apps);
    QMap<QString, QByteArray> expected;
    for (const ManifestFile &file : genuine)
        expected.insert(QDir(registered).relativeFilePath(localFileOf(registered, file)), file.content);
    QCOMPARE(fileTree(registered), expected);
}

// How an HTTPS address is reached: the update server itself, only the
// files (the manifest's prefix), or through a redirect from one scheme to
// the other.
enum class TlsRoute { Server, Prefix, RedirectUp, RedirectDown };
// Declared so that TlsRoute can be a QTest data column.
Q_DECLARE_METATYPE(TlsRoute)

void tst_UpdaterEndToEnd::speaksHttps_data()
{
    QTest::addColumn<QString>("certificate"); // made by make-tls-certificates.sh
    QTest::addColumn<TlsRoute>("route");
    QTest::addColumn<QString>("logged"); // empty: installs

    // Each certificate name is a PEM and key pair that the script writes into the sandbox.
    QTest::newRow("trusted") << QStringLiteral("trusted") << TlsRoute::Server << QString();
    QTest::newRow("issued by an authority nobody trusts")
            << QStringLiteral("untrusted") << TlsRoute::Server
            << QStringLiteral("TLS: certificate \"localhost\" issued by \"Nobody's CA\"");
    QTest::newRow("expired")
            << QStringLiteral("expired") << TlsRoute::Server
            << QStringLiteral("valid 2020-01-01T00:00:00Z to 2020-12-31T00:00:00Z: The certificate has expired");
    QTest::newRow("for another host name")
            << QStringLiteral("wrong-host") << TlsRoute::Server
            << QStringLiteral("The host name did not match any of the valid hosts for this certificate");
    QTest::newRow("an https prefix") << QStringLiteral("trusted") << TlsRoute::Prefix << QString();
    QTest::newRow("redirected from http to https") << QStringLiteral("trusted") << TlsRoute::RedirectUp << QString();
    // A redirect from TLS down to plain HTTP is refused, even behind a trusted certificate.
    QTest::newRow("redirected from https down to http") << QStringLiteral("trusted") << TlsRoute::RedirectDown
                                                        << QStringLiteral("redirect from https down to http refused");
}

// The real updater over TLS, trusting the system's roots: the tests' own
// authority is among them only for the updater's process.
void tst_UpdaterEndToEnd::speaksHttps()
{
    QFETCH(QString, certificate);
    QFETCH(TlsRoute, route);
    QFETCH(QString, logged);
    if (geteuid() != 0)
        QSKIP("the tests' roots are put in place in a private mount namespace, which needs root");

    const QString tls = sandbox(QStringLiteral("tls"));
    QCOMPARE(QProcess::execute(QStringLiteral("bash"),
                               {QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/helpers/make-tls-certificates.sh"), tls}),
             0);
    // startUpdater binds this folder over /etc/ssl/certs for the updater's process alone.
    m_roots = tls + QStringLiteral("/certs");
    // The TLS front takes connections on an address of its own and forwards them to m_server's
    // port, so HTTPS requests reach the same fake server.
    TlsFront front(tls + QLatin1Char('/') + certificate + QStringLiteral(".pem"),
                   tls + QLatin1Char('/') + certificate + QStringLiteral(".key"),
                   quint16(QUrl(m_server->address()).port()));
    QVERIFY2(!front.address().isEmpty(), "socat did not start");
    // Files are set on both servers below, so any request that reaches this server over plain HTTP
    // is recorded.
    FakeServer plain; // another server over plain HTTP

    const QVector<ManifestFile> release = installOlderClient();
    QVERIFY(!release.isEmpty());
    const ManifestFile &client = release.at(0);
    const ManifestFile &data = release.at(1);
    // The page a redirect points to, appended to the target server's address.
    const QByteArray manifestPage = "getVersionFile.htm?version=2.1.0";
    switch (route) {
    case TlsRoute::Server:
        // Both the manifest and the files it lists are reached through the TLS front.
        m_updateServer = front.address();
        m_server->setManifest({signedManifestXml({client, data}, front.address())});
        break;
    case TlsRoute::Prefix:
        // The manifest comes over plain HTTP from m_server, but the files it lists are fetched
        // through the TLS front.
        m_server->setManifest({signedManifestXml({client, data}, front.address())});
        break;
    case TlsRoute::RedirectUp:
        m_updateServer = plain.address();
        // A 301 with no body, from plain HTTP up to the front's manifest page.
        plain.setManifest({{}, 301, FakeServer::Mode::Normal, {}, front.address().toUtf8() + manifestPage});
        m_server->setManifest({signedManifestXml({client, data}, front.address())});
        break;
    case TlsRoute::RedirectDown:
        m_updateServer = front.address();
        // The front answers with a 302 down to plain HTTP, where a signed manifest of its own
        // waits.
        m_server->setManifest({{}, 302, FakeServer::Mode::Normal, {}, plain.address().toUtf8() + manifestPage});
        plain.setManifest({signedManifestXml({client, data}, plain.address())});
        break;
    }
    for (const ManifestFile &file : {client, data}) {
        m_server->setFile(query(file), {file.content});
        plain.setFile(query(file), {file.content});
    }

    if (logged.isEmpty()) {
        QCOMPARE(updateAndFinish(QStringLiteral("2.1.0")), QString());
        const QString fresh = newDirFor(QStringLiteral("2.1.0"));
        QVERIFY(!fresh.isEmpty());
        for (const ManifestFile &file : {client, data})
            QCOMPARE(readFile(localFileOf(fresh, file)), file.content);
        // Nothing was fetched over plain HTTP.
        QVERIFY(plain.fileRequests().isEmpty());
        return;
    }
    QProcess updater;
    startUpdater(updater, QStringLiteral("2.1.0"));
    QVERIFY2(updater.waitForStarted(), qPrintable(updater.errorString()));
    const auto stop = qScopeGuard([&updater] {
        updater.kill();
        updater.waitForFinished();
    });
    QByteArray log;
    QTRY_VERIFY2_WITH_TIMEOUT((log += updater.readAllStandardError()).contains(logged.toUtf8()), log.constData(),
                              20000);
    QVERIFY(log.contains("manifest request failed:"));
    // Refused at the manifest: no file was asked for and no folder made.
    QVERIFY(plain.fileRequests().isEmpty() && m_server->fileRequests().isEmpty());
    QCOMPARE(QDir(m_apps).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("2.0.4")});
}

// The proxy named in the environment carries every request: the update
// server's name resolves nowhere but at the proxy.
void tst_UpdaterEndToEnd::goesThroughTheSystemsProxy()
{
    RecordingProxy proxy(sandbox(QStringLiteral("proxy.log")),
                         {{QStringLiteral("updates.loomi.invalid"), quint16(QUrl(m_server->address()).port())}});
    QVERIFY(proxy.port() != 0);
    m_updateServer = QStringLiteral("http://updates.loomi.invalid/");
    m_environment.insert(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:%1/").arg(proxy.port()));

    const QVector<ManifestFile> release = installOlderClient();
    QVERIFY(!release.isEmpty());
    const ManifestFile &client = release.at(0);
    const ManifestFile &data = release.at(1);
    m_server->setManifest({signedManifestXml({client, data}, m_updateServer)});
    for (const ManifestFile &file : {client, data})
        m_server->setFile(query(file), {file.content});

    QCOMPARE(updateAndFinish(QStringLiteral("2.1.0")), QString());

    const QString fresh = newDirFor(QStringLiteral("2.1.0"));
    QVERIFY(!fresh.isEmpty());
    for (const ManifestFile &file : {client, data})
        QCOMPARE(readFile(localFileOf(fresh, file)), file.content);
    const QStringList requests = proxy.requests();
    // Each request the server counted, manifest and file alike, is matched one for one by a GET
    // the proxy carried.
    QCOMPARE(requests.filter(QStringLiteral("GET http://updates.loomi.invalid/getVersionFile.htm?")).size(),
             m_server->manifestRequests().size());
    QCOMPARE(requests.filter(QStringLiteral("GET http://updates.loomi.invalid/getVersionStream.htm?")).size(),
             m_server->fileRequests().size());
    // Both the client and the data file are downloaded, since the installed client's bytes differ.
    QCOMPARE(m_server->fileRequests().size(), 2);
}

// A proxy that asks for Basic credentials: the real updater's form takes
// them from the keyboard, the update installs, and they are left in no file
// the run leaves, nor in its log.
void tst_UpdaterEndToEnd::answersAProxyThatAsks()
{
    const QString password = QStringLiteral("pr0xy-s3cret");
    RecordingProxy proxy(sandbox(QStringLiteral("proxy.log")),
                         {{QStringLiteral("updates.loomi.invalid"), quint16(QUrl(m_server->address()).port())}},
                         {QStringLiteral("basic"), QStringLiteral("alice"), password});
    QVERIFY(proxy.port() != 0);
    m_updateServer = QStringLiteral("http://updates.loomi.invalid/");
    m_environment.insert(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:%1/").arg(proxy.port()));
    const QVector<ManifestFile> release = installOlderClient();
    QVERIFY(!release.isEmpty());
    m_server->setManifest({signedManifestXml(release, m_updateServer)});
    for (const ManifestFile &file : release)
        m_server->setFile(query(file), {file.content});

    QProcess updater;
    startUpdater(updater, QStringLiteral("2.1.0"));
    QVERIFY(updater.waitForStarted());
    const auto stop = qScopeGuard([&updater] {
        updater.kill();
        updater.waitForFinished();
    });
    QByteArray log;
    // Waits for the updater to reach its form before typing anything.
    QTRY_VERIFY2_WITH_TIMEOUT((log += updater.readAllStandardError()).contains("asking for the proxy's credentials"),
                              log.constData(), 20000);
    QVERIFY(log.contains("proxy asks for credentials (Basic, realm \"loomi proxy\")"));
    // Typed through the virtual display into whichever field has the keyboard: the user name and
    // Tab, then the password and Return.
    QVERIFY(m_display->type(QStringLiteral("Widget"), QStringLiteral("alice"), {QStringLiteral("Tab")}));
    QVERIFY(m_display->type(QStringLiteral("Widget"), password, {QStringLiteral("Return")}));
    QTRY_VERIFY2_WITH_TIMEOUT((log += updater.readAllStandardError()).contains("installation finished:"),
                              log.constData(), 20000);
    // Up to 20 clicks at 500 ms, about 10 s, to press Finish and close the window.
    for (int attempt = 0; attempt < 20 && updater.state() != QProcess::NotRunning; ++attempt) {
        m_display->click(QStringLiteral("Widget"), buttonX, buttonY);
        updater.waitForFinished(500);
    }
    QCOMPARE(updater.state(), QProcess::NotRunning);
    log += updater.readAllStandardError();

    const QString fresh = newDirFor(QStringLiteral("2.1.0"));
    QVERIFY(!fresh.isEmpty());
    for (const ManifestFile &file : release)
        QCOMPARE(readFile(localFileOf(fresh, file)), file.content);
    QVERIFY(proxy.requests().contains(QStringLiteral("accepted basic alice")));
    // The form the Basic scheme sends: base64 of "alice:" followed by the password.
    const QByteArray basic = QByteArray("alice:").append(password.toUtf8()).toBase64();
    QVERIFY(!log.contains(password.toUtf8()) && !log.contains(basic));
    // Every file left in the sandbox, hidden ones included, is searched for either form of the
    // password.
    QDirIterator files(m_sandbox->path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QByteArray content = readFile(files.next());
        QVERIFY2(!content.contains(password.toUtf8()) && !content.contains(basic), qPrintable(files.filePath()));
    }
}

// A report that its server never answers changes nothing of the run: the
// window reaches "Finish", the installation is registered, and the updater
// ends when closed, without waiting for the answer.
void tst_UpdaterEndToEnd::reportGoesOutWithoutHoldingTheWindow()
{
    const QVector<ManifestFile> release = installOlderClient();
    QVERIFY(!release.isEmpty());
    // The installation is registered again, this time with reports set to 1.
    QVERIFY(RegistryFixture::registerInstallation(m_apps + QStringLiteral("/2.0.4"),
                                                  QStringLiteral(R"({"exe":"client.exe","reports":1})")));
    m_server->setManifest({signedManifestXml(release, m_server->address(), {})});
    for (const ManifestFile &file : release)
        m_server->setFile(query(file), {file.content});
    // The answer to the outcome report stalls, so the run would hang at the end if it waited for
    // it.
    m_server->setOutcomeAnswer({QByteArray(), 200, FakeServer::Mode::Stall});

    QCOMPARE(updateAndFinish(QStringLiteral("2.1.0")), QString());
    // The registered installation, read from the sandbox's store, is the new folder.
    QCOMPARE(UpdaterRun::registeredInstallation(m_sandbox->path()), newDirFor(QStringLiteral("2.1.0")));
    const QList<QByteArray> outcomes = m_server->outcomes();
    // The report was sent exactly once, and it says the update was installed.
    QCOMPARE(outcomes.size(), 1);
    QVERIFY2(outcomes.first().contains("\"result\":\"installed\""), outcomes.first().constData());
}

QTEST_GUILESS_MAIN(tst_UpdaterEndToEnd)
#include "tst_updaterendtoend.moc"
