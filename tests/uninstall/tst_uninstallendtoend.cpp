/*
 * Runs the built uninstaller end to end inside a temporary sandbox that holds the home, tmp,
 * application and registry folders, under a virtual display whose windows are clicked at fixed
 * coordinates. init() gives each test function a fresh sandbox and registry store. Each function
 * then lays out an installation with files, registry values and shortcuts, starts a copy of the
 * program through startUninstall(), drives its two pages with clickThrough() and checks what went
 * and what stayed. uninstallThroughCleanup() bundles that sequence with the wait for the later
 * clean-up script and reports the first failure as text. Data rows cover sibling version folders,
 * installations placed straight into user folders, path-like product names, entries swapped for
 * links by a script running as nobody, and a proxy that asks for credentials.
 */
#include "recordingproxy.h"
#include "registryfixture.h"
#include "sandbox.h"
#include "virtualdisplay.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the start page's "Uninstall" and the finished page's button are, in
// window coordinates.
const QPoint startButton(3 + 135 + 70, 3 + 40 + 200 + 20);
// Both points are sums of offsets within the window, giving (208, 263) for the start page's button
// and (288, 313) for the finished page's button. Each is clicked with the window name "Widget".
const QPoint finishButton(3 + 130 + 155, 3 + 290 + 20);

// A run ends the client's process by name: a name no other process has.
QString uniqueExe()
{
    // Id128 renders the UUID as 32 hex digits without braces or dashes, and the first 12 are kept.
    // Each call therefore gives a fresh name shaped like loomi-<12 hex digits>.exe, which neither
    // an earlier run nor another process matches.
    return QStringLiteral("loomi-%1.exe").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
}

} // namespace

// The real uninstall program, started from inside the installation that the
// updater left, under a virtual display, clicked through as a user would.
class tst_UninstallEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void removesTheInstallation();
    void removesOurInstallationsOnly_data();
    void removesOurInstallationsOnly();
    void removesNothingOfTheUsers_data();
    void removesNothingOfTheUsers();
    void withoutARegisteredFolderNothingElseGoes();
    void localUsersCannotSteerIt_data();
    void localUsersCannotSteerIt();
    void surveyGoesOnBehindAProxyThatAsks();

private:
    // Resolves a path relative to the current function's sandbox, so it is only valid after init()
    // has made that sandbox.
    QString sandbox(const QString &relative) const { return m_sandbox->filePath(relative); }
    void writeKey(const QString &key, const QString &name, const QString &value);
    // An empty workDir leaves the child in the test's own working directory, as QProcess does for
    // an empty path.
    std::unique_ptr<QProcess> startUninstall(const QString &installDir, const QString &workDir = QString());
    bool clickThrough(QProcess *uninstall);
    QString uninstallThroughCleanup(const QString &installDir);

    // Made once in initTestCase and shared by every function; each started program gets the
    // display through addTo().
    std::unique_ptr<VirtualDisplay> m_display;
    // Replaced in init() before each function, and the destructor of the old QTemporaryDir deletes
    // everything the previous run left.
    std::unique_ptr<QTemporaryDir> m_sandbox;
};

void tst_UninstallEndToEnd::initTestCase()
{
    m_display.reset(new VirtualDisplay);
    // An empty display name means the server never came up. A failure in initTestCase stops every
    // function, since every click would miss.
    QVERIFY2(!m_display->display().isEmpty(), "Xvfb did not start");
}

void tst_UninstallEndToEnd::init()
{
    m_sandbox.reset(new QTemporaryDir);
    QVERIFY(m_sandbox->isValid());
    // Each function starts from these empty folders; several tests check afterwards that
    // home/Desktop and the data folders still exist.
    for (const char *folder : {"home/Desktop", "home/data/applications", "home/config", "tmp"})
        QVERIFY(QDir().mkpath(sandbox(QString::fromLatin1(folder))));
    // From here on, registry writes by writeKey and by the fixture land in INI files under this
    // sandbox, which the checks read back directly.
    RegistryFixture::useStore(sandbox(QStringLiteral("registry")));
}

void tst_UninstallEndToEnd::writeKey(const QString &key, const QString &name, const QString &value)
{
    // The unique_ptr deletes the QSettings when this call returns, and QSettings writes pending
    // changes when destroyed, so each value is stored before the uninstaller starts.
    std::unique_ptr<QSettings> settings(Platform::openRegistryKey(key));
    settings->setValue(name, value);
}

std::unique_ptr<QProcess> tst_UninstallEndToEnd::startUninstall(const QString &installDir, const QString &workDir)
{
    // copyProgram places a copy of the built uninstaller in installDir and returns its path. The
    // copy is what runs, so the program starts from inside the folder it is to remove.
    const QString program = copyProgram(QStringLiteral(LOOMI_UNINSTALL_PATH), installDir);
    auto uninstall = std::make_unique<QProcess>();
    uninstall->setWorkingDirectory(workDir);
    // QProcessEnvironment is a value, so the display is added before setProcessEnvironment;
    // changes made after that call would not reach the child.
    QProcessEnvironment env = sandboxEnvironment(m_sandbox->path());
    m_display->addTo(env);
    uninstall->setProcessEnvironment(env);
    // The program's standard error appears in the test's own output, while its standard output
    // stays with the QProcess.
    uninstall->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    uninstall->start(program, {});
    return uninstall;
}

// "Uninstall" on the start page, then the finished page's button, until the
// window has gone. Clicks that meet no button do nothing.
bool tst_UninstallEndToEnd::clickThrough(QProcess *uninstall)
{
    // Each round clicks both buttons and waits 250 ms after each click, so 60 rounds give the
    // window about 30 seconds. Clicking both buttons every round hits the right one whichever page
    // is showing.
    for (int attempt = 0; attempt < 60; ++attempt) {
        // Checked first so a program that has already ended is not clicked at.
        if (uninstall->state() == QProcess::NotRunning)
            return true;
        m_display->click(QStringLiteral("Widget"), startButton.x(), startButton.y());
        if (uninstall->waitForFinished(250))
            return true;
        m_display->click(QStringLiteral("Widget"), finishButton.x(), finishButton.y());
        if (uninstall->waitForFinished(250))
            return true;
    }
    // The process is left running here; the QProcess destructor kills it when its owner drops it.
    return false;
}

// Runs the uninstaller of installDir through to its end and waits for the
// clean-up to have removed installDir and itself; what went wrong, or nothing.
QString tst_UninstallEndToEnd::uninstallThroughCleanup(const QString &installDir)
{
    auto uninstall = startUninstall(installDir);
    // A failed start returns QProcess's own error message as the failure text.
    if (!uninstall->waitForStarted())
        return uninstall->errorString();
    if (!clickThrough(uninstall.get()))
        return QStringLiteral("the window did not go");
    // Read only after clickThrough returned true, so the process has ended; a nonzero status is
    // reported with its number, for example "ended with status 1".
    if (uninstall->exitCode() != 0)
        return QStringLiteral("ended with status %1").arg(uninstall->exitCode());
    // The installation is removed only after the program has exited, so this polls for up to 15
    // seconds while the event loop keeps running.
    if (!QTest::qWaitFor([&] { return !QFileInfo::exists(installDir); }, 15000))
        return QStringLiteral("the installation stayed");
    const QDir tmp(sandbox(QStringLiteral("tmp")));
    // The clean-up exists as a ClearLoomi* file in the sandbox's tmp. It counts as finished once
    // no such file is left, which is checked after installDir has gone.
    if (!QTest::qWaitFor([&] { return tmp.entryList({QStringLiteral("ClearLoomi*")}, QDir::Files).isEmpty(); }, 15000))
        return QStringLiteral("the clean-up script stayed");
    // An empty string means every step passed; callers compare it with QString() so that a failure
    // prints the message.
    return QString();
}

// One full run: the client process is ended, and our shortcuts, registry values and start-up
// scripts go while the neighbouring ones stay. The clean-up then takes base with both versions.
void tst_UninstallEndToEnd::removesTheInstallation()
{
    // The installation as the updater leaves it: two version folders.
    const QString base = sandbox(QStringLiteral("apps/KestravaLoomi"));
    // The registered folder is the newer version, and base also holds 2.0.4, which must go with
    // it.
    const QString installDir = base + QStringLiteral("/2.1.0.07093");
    const QString exe = uniqueExe();
    // 2.0.4 gets old.dll, uninstall.exe and a file with the client's name, so it looks like an
    // earlier installation.
    for (const QString &file : {QStringLiteral("old.dll"), QStringLiteral("uninstall.exe"), exe})
        QVERIFY(writeFile(base + QStringLiteral("/2.0.4/") + file, "old"));
    // A neighbouring program's folder under apps, checked at the end to survive the removal of
    // base.
    QVERIFY(writeFile(sandbox(QStringLiteral("apps/other/keep.txt")), "another program's"));
    QVERIFY(writeFile(installDir + QStringLiteral("/data/config.ini"), "cfg"));
    // The client is a copy of /bin/sleep under the unique name, started with 120. This gives a
    // real process with the client's name that runs for two minutes unless the uninstaller ends
    // it.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), installDir + QLatin1Char('/') + exe));
    QProcess client;
    client.start(installDir + QLatin1Char('/') + exe, {QStringLiteral("120")});
    QVERIFY2(client.waitForStarted(), qPrintable(client.errorString()));

    // The info names the client executable and gives a localized and an English name with lang
    // en_us; the Start-menu folder and links below use the English name "Client".
    QVERIFY(RegistryFixture::registerInstallation(
            installDir, QStringLiteral(R"({"exe":"%1","name":"客户端","nameEN":"Client","lang":"en_us"})").arg(exe)));
    // Our uninstall key and a sibling key, Other, each get a value. The checks can then tell our
    // key going apart from the whole Uninstall group going.
    const QString uninstallKey = QStringLiteral(
            "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi");
    writeKey(uninstallKey, QStringLiteral("DisplayVersion"), QStringLiteral("2.1.0"));
    writeKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other"),
             QStringLiteral("DisplayName"), QStringLiteral("another program"));
    const QString runKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    // The Run value is named after the client and points into installDir with an argument; the
    // other.exe value beside it must stay.
    writeKey(runKey, exe, installDir + QLatin1Char('/') + exe + QStringLiteral(" RegAutoRun"));
    writeKey(runKey, QStringLiteral("other.exe"), QStringLiteral("other"));
    // InstallDir sits under the product's settings key beside the vendor's Other key, which must
    // be the only key left under the vendor afterwards.
    writeKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist\\KestravaLoomi\\Settings"),
             QStringLiteral("InstallDir"), installDir);
    writeKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist\\Other"), QStringLiteral("keep"),
             QStringLiteral("1"));

    // A Start-menu folder named after the product holds two links into installDir; the whole
    // folder must go.
    const QString startMenu = sandbox(QStringLiteral("home/data/applications/Client"));
    QVERIFY(QDir().mkpath(startMenu));
    QVERIFY(QFile::link(installDir + QLatin1Char('/') + exe, startMenu + QStringLiteral("/start Client.lnk")));
    QVERIFY(QFile::link(installDir + QStringLiteral("/uninstall"),
                        startMenu + QStringLiteral("/uninstall Client.lnk")));
    // The desktop link must go while notes.txt beside it stays.
    const QString desktopLink = sandbox(QStringLiteral("home/Desktop/Client.lnk"));
    QVERIFY(QFile::link(installDir + QLatin1Char('/') + exe, desktopLink));
    QVERIFY(writeFile(sandbox(QStringLiteral("home/Desktop/notes.txt")), "stays"));

    // 3ds Max installations: 2011 (old script name), 2014 and a Design 2016.
    const QStringList maxes{QStringLiteral("3dsMax|13.0\\MAX-1:409|3ds Max 2011"),
                            QStringLiteral("3dsMax|16.0|3ds Max 2014"),
                            QStringLiteral("3dsMaxDesign|18.0|3ds Max Design 2016")};
    // Each entry splits on '|' into key name, version subkey and folder name. The first version
    // contains a backslash, so its key is one level deeper. Installdir ends in a slash, and every
    // folder gets both script names under scripts/Startup.
    for (const QString &max : maxes) {
        const QStringList parts = max.split(QLatin1Char('|'));
        const QString folder = sandbox(QStringLiteral("Autodesk/") + parts.at(2));
        writeKey(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\%1\\%2").arg(parts.at(0), parts.at(1)),
                 QStringLiteral("Installdir"), folder + QLatin1Char('/'));
        for (const char *script : {"kestravaMenu.ms", "o_kestravaMenu.ms"})
            QVERIFY(writeFile(folder + QStringLiteral("/scripts/Startup/") + QLatin1String(script), "script"));
    }

    auto uninstall = startUninstall(installDir);
    QVERIFY2(uninstall->waitForStarted(), qPrintable(uninstall->errorString()));
    QVERIFY(clickThrough(uninstall.get()));
    // NormalExit rules out a crash, which clickThrough alone would count as the window having
    // gone.
    QCOMPARE(uninstall->exitStatus(), QProcess::NormalExit);
    QCOMPARE(uninstall->exitCode(), 0);

    // Sleeping 120 seconds, the client can only end within 10 seconds if the run stopped it by its
    // name.
    QVERIFY(client.waitForFinished(10000)); // ended by the run
    QVERIFY(!QFileInfo::exists(startMenu));
    // QFileInfo::exists follows links, so a dangling link would read as absent while still there;
    // isSymLink looks at the link itself.
    QVERIFY(!QFileInfo(desktopLink).isSymLink());
    QVERIFY(QFileInfo::exists(sandbox(QStringLiteral("home/Desktop/notes.txt"))));

    // The store is read as plain INI, where each backslash of a key path becomes a group
    // separator; the UTF-8 codec is set for reading the non-ASCII product name.
    QSettings machine(sandbox(QStringLiteral("registry/HKEY_LOCAL_MACHINE.ini")), QSettings::IniFormat);
    machine.setIniCodec("UTF-8");
    machine.beginGroup(QStringLiteral("Software/Microsoft/Windows/CurrentVersion"));
    // The Uninstall group must remain because Other is still in it, while neither installDir nor
    // DisplayVersion stays under our key.
    QCOMPARE(machine.childGroups().contains(QStringLiteral("Uninstall")), true);
    QVERIFY(!machine.contains(QStringLiteral("Uninstall/KestravaLoomi/installDir")));
    QVERIFY(!machine.contains(QStringLiteral("Uninstall/KestravaLoomi/DisplayVersion")));
    QCOMPARE(machine.value(QStringLiteral("Uninstall/Other/DisplayName")).toString(),
             QStringLiteral("another program"));
    QVERIFY(!machine.contains(QStringLiteral("Run/") + exe));
    QCOMPARE(machine.value(QStringLiteral("Run/other.exe")).toString(), QStringLiteral("other"));
    QSettings user(sandbox(QStringLiteral("registry/HKEY_CURRENT_USER.ini")), QSettings::IniFormat);
    user.setIniCodec("UTF-8");
    // Only Software remains under HKEY_CURRENT_USER, and only Other under the vendor, so the
    // product's whole key went, not just InstallDir.
    QCOMPARE(user.childGroups(), QStringList{QStringLiteral("Software")});
    user.beginGroup(QStringLiteral("Software/Velquist"));
    QCOMPARE(user.childGroups(), QStringList{QStringLiteral("Other")});

    const QString scripts = QStringLiteral("/scripts/Startup/");
    // In the first folder only o_kestravaMenu.ms goes. In the other two folders only
    // kestravaMenu.ms goes, and the other script stays each time.
    QVERIFY(QFileInfo::exists(
            sandbox(QStringLiteral("Autodesk/3ds Max 2011") + scripts + QStringLiteral("kestravaMenu.ms"))));
    QVERIFY(!QFileInfo::exists(
            sandbox(QStringLiteral("Autodesk/3ds Max 2011") + scripts + QStringLiteral("o_kestravaMenu.ms"))));
    for (const char *folder : {"Autodesk/3ds Max 2014", "Autodesk/3ds Max Design 2016"}) {
        QVERIFY(!QFileInfo::exists(sandbox(QLatin1String(folder) + scripts + QStringLiteral("kestravaMenu.ms"))));
        QVERIFY(QFileInfo::exists(sandbox(QLatin1String(folder) + scripts + QStringLiteral("o_kestravaMenu.ms"))));
    }

    // The clean-up takes the base folder with both versions, then itself.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(base), 15000);
    // Polled after base has gone: the script file is the last thing the clean-up removes.
    QTRY_VERIFY_WITH_TIMEOUT(
            QDir(sandbox(QStringLiteral("tmp"))).entryList({QStringLiteral("ClearLoomi*")}, QDir::Files).isEmpty(),
            15000);
    QVERIFY(QFileInfo::exists(sandbox(QStringLiteral("apps/other/keep.txt"))));
}

void tst_UninstallEndToEnd::removesOurInstallationsOnly_data()
{
    QTest::addColumn<QStringList>("ours"); // folders beside the installation, each with the client and our uninstaller
    QTest::addColumn<QStringList>("theirs"); // files beside it
    // True when base, the folder of versions, must be gone after the run.
    QTest::addColumn<bool>("baseGoes");

    // Only version folders: base empties and goes.
    QTest::newRow("versions only") << QStringList{QStringLiteral("2.0.4"), QStringLiteral("2.0.9.1234")}
                                   << QStringList() << true;
    // A loose user file keeps base, and the file must keep its content.
    QTest::newRow("versions plus a user file")
            << QStringList{QStringLiteral("2.0.4")} << QStringList{QStringLiteral("notes.txt")} << false;
    // A folder named like the product rather than like a version still counts as ours.
    QTest::newRow("a first installation not named like a version")
            << QStringList{QStringLiteral("KestravaLoomi")} << QStringList() << true;
    // A subfolder named like a version but holding none of our files stays, and so does base.
    QTest::newRow("a dated photo folder beside")
            << QStringList{QStringLiteral("2.0.4")} << QStringList{QStringLiteral("2019.12.25/IMG_0001.jpg")} << false;
    // desktop.ini and Thumbs.db alone do not keep base: it goes with them.
    QTest::newRow("Explorer's desktop.ini beside")
            << QStringList{QStringLiteral("2.0.4")}
            << QStringList{QStringLiteral("desktop.ini"), QStringLiteral("Thumbs.db")} << true;
}

// Every installation of ours beside the uninstalled one goes, the folder of
// versions only when nothing else is left in it, and nothing of the user's.
void tst_UninstallEndToEnd::removesOurInstallationsOnly()
{
    QFETCH(QStringList, ours);
    QFETCH(QStringList, theirs);
    QFETCH(bool, baseGoes);

    const QString base = sandbox(QStringLiteral("apps/Loomi"));
    const QString installDir = base + QStringLiteral("/2.1.0.07093");
    const QString exe = uniqueExe();
    // Each of ours and the registered folder gets the client, uninstall.exe and data/config.ini.
    // For ours = {"2.0.4"} that is base/2.0.4/<exe>, base/2.0.4/uninstall.exe and
    // base/2.0.4/data/config.ini, and the same under 2.1.0.07093.
    for (const QString &folder : ours + QStringList{QStringLiteral("2.1.0.07093")}) {
        for (const QString &file : {exe, QStringLiteral("uninstall.exe"), QStringLiteral("data/config.ini")})
            QVERIFY(writeFile(base + QLatin1Char('/') + folder + QLatin1Char('/') + file, "ours"));
    }
    for (const QString &file : theirs)
        QVERIFY(writeFile(base + QLatin1Char('/') + file, "theirs"));
    QVERIFY(writeFile(sandbox(QStringLiteral("apps/other/keep.txt")), "another program's"));
    QVERIFY(RegistryFixture::registerInstallation(installDir, QStringLiteral(R"({"exe":"%1","third":"N"})").arg(exe)));

    // An empty result means the run ended with status 0, the registered folder went and the
    // clean-up removed itself.
    QCOMPARE(uninstallThroughCleanup(installDir), QString());
    for (const QString &folder : ours)
        QVERIFY2(!QFileInfo::exists(base + QLatin1Char('/') + folder), qPrintable(folder));
    // Compared as a bool: base exists exactly when baseGoes is false.
    QCOMPARE(QFileInfo::exists(base), !baseGoes);
    if (!baseGoes) {
        // Kept files must keep their content, not only their names.
        for (const QString &file : theirs)
            QCOMPARE(readFile(base + QLatin1Char('/') + file), QByteArray("theirs"));
    }
    QVERIFY(QFileInfo::exists(sandbox(QStringLiteral("apps/other/keep.txt"))));
}

void tst_UninstallEndToEnd::removesNothingOfTheUsers_data()
{
    QTest::addColumn<QString>("installDir"); // below the sandbox
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("theirs"); // files beside it that must stay

    // The first four rows place the installation straight into a folder of the user's or of
    // another program, with no name. Only the installation folder itself may go.
    QTest::newRow("installed straight into the home folder") << QStringLiteral("home/KestravaLoomi-2.1.0") << QString()
                                                             << QStringList{QStringLiteral("home/precious.txt")};
    QTest::newRow("installed straight into the pictures folder")
            << QStringLiteral("home/Pictures/KestravaLoomi") << QString()
            << QStringList{QStringLiteral("home/Pictures/holiday.jpg")};
    QTest::newRow("installed straight into the data folder")
            << QStringLiteral("home/data/KestravaLoomi") << QString()
            << QStringList{QStringLiteral("home/data/other-program/state.db")};
    QTest::newRow("installed straight into a folder of another's")
            << QStringLiteral("shared/KestravaLoomi") << QString()
            << QStringList{QStringLiteral("shared/2.0.4/theirs.txt"), QStringLiteral("shared/notes.txt")};
    // Joined to home/data/applications, these names reach other folders. ".." and "a/../.." both
    // give home/data, "../data" gives home/data/data, and "." gives the applications folder
    // itself. The files listed there must stay.
    for (const char *name : {"..", ".", "../data", "a/../.."}) {
        QTest::addRow("a product name of %s", name)
                << QStringLiteral("apps/KestravaLoomi/2.1.0") << QString::fromLatin1(name)
                << QStringList{QStringLiteral("home/data/applications/other.desktop"),
                               QStringLiteral("home/data/other-program/state.db"),
                               QStringLiteral("home/Desktop/mine.txt")};
    }
}

// Each row's installation folder must go while every file in theirs stays.
void tst_UninstallEndToEnd::removesNothingOfTheUsers()
{
    QFETCH(QString, installDir);
    QFETCH(QString, name);
    QFETCH(QStringList, theirs);

    // The installation holds only client.exe; the row's name fills both name and nameEN of the
    // info.
    const QString folder = sandbox(installDir);
    QVERIFY(writeFile(folder + QStringLiteral("/client.exe"), "client"));
    for (const QString &file : theirs)
        QVERIFY(writeFile(sandbox(file), "theirs"));
    const QString info = QStringLiteral(R"({"exe":"%1","third":"N","name":"%2","nameEN":"%2"})").arg(uniqueExe(), name);
    QVERIFY(RegistryFixture::registerInstallation(folder, info));

    // uninstallThroughCleanup also requires the folder itself to be gone, so each row shows the
    // installation leaves while its neighbours stay.
    QCOMPARE(uninstallThroughCleanup(folder), QString());
    for (const QString &file : theirs)
        QVERIFY2(QFileInfo::exists(sandbox(file)), qPrintable(file));
    // home/Desktop, made empty by init(), must also survive every row.
    QVERIFY(QFileInfo::exists(sandbox(QStringLiteral("home/Desktop"))));
}

void tst_UninstallEndToEnd::withoutARegisteredFolderNothingElseGoes()
{
    // Configured by a "ZQ.ini" beside the program: there is no installation
    // folder, so the run removes none, and the clean-up has nothing to take.
    const QString bin = sandbox(QStringLiteral("somewhere/bin"));
    QVERIFY(writeFile(bin + QStringLiteral("/ZQ.ini"),
                      QStringLiteral("[info]\nexe=%1\nthird=N\nlang=en_us\n").arg(uniqueExe()).toUtf8()));
    const QString work = sandbox(QStringLiteral("work/here"));
    QVERIFY(writeFile(work + QStringLiteral("/mine.txt"), "mine"));
    QVERIFY(writeFile(sandbox(QStringLiteral("work/beside.txt")), "mine too"));
    QVERIFY(writeFile(sandbox(QStringLiteral("home/data/applications/other.desktop")), "other"));

    // Started from bin with work as its working directory: neither folder is to be treated as an
    // installation, and both keep their files.
    auto uninstall = startUninstall(bin, work);
    QVERIFY2(uninstall->waitForStarted(), qPrintable(uninstall->errorString()));
    QVERIFY(clickThrough(uninstall.get()));
    QCOMPARE(uninstall->exitCode(), 0);

    QTest::qWait(2500); // longer than a clean-up would take
    QVERIFY(QDir(sandbox(QStringLiteral("tmp"))).entryList({QStringLiteral("ClearLoomi*")}, QDir::Files).isEmpty());
    QVERIFY(QFileInfo::exists(work + QStringLiteral("/mine.txt")));
    QVERIFY(QFileInfo::exists(sandbox(QStringLiteral("work/beside.txt"))));
    QVERIFY(QFileInfo::exists(bin + QStringLiteral("/ZQ.ini")));
    // No name: no Start-menu folder or shortcut was looked for.
    QVERIFY(QFileInfo::exists(sandbox(QStringLiteral("home/data/applications/other.desktop"))));
    QVERIFY(QFileInfo::exists(sandbox(QStringLiteral("home/Desktop"))));
}

// What a local user does beside the elevated uninstaller, as that user: a
// Python script run through setpriv as "nobody", with INSTALL (the
// installation, which the updater opened to everyone), MAX (a 3ds Max
// folder that users may change) and VICTIM (a private folder of root's) in
// its environment. It waits, through
// inotify, for the uninstaller to open a folder of the installation, and
// then swaps entries for links to VICTIM while the walk goes on.
const char localAttackPrelude[] = R"(
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
install = os.environ['INSTALL']
def opened(folder):
    watch = libc.inotify_init()
    if watch < 0 or libc.inotify_add_watch(watch, folder.encode(), 0x20) < 0:  # IN_OPEN
        sys.exit(2)
    print('ready', flush=True)
    while True:
        events = os.read(watch, 4096)
        offset = 0
        while offset < len(events):
            _, mask, _, length = struct.unpack_from('iIII', events, offset)
            offset += 16 + length
            if length == 0:  # the folder itself, not an entry of it
                return
def swap(path):
    try:
        os.rename(path, path + '.moved')
        os.symlink(os.environ['VICTIM'], path)
    except FileNotFoundError:
        pass  # removed already
)";

void tst_UninstallEndToEnd::localUsersCannotSteerIt_data()
{
    // Python lines appended to the prelude and run as nobody.
    QTest::addColumn<QString>("attack");
    QTest::addColumn<bool>("beforeTheRun"); // else while it runs

    // Waits until zz is opened, then moves it aside and puts a link to victim in its place; zz's
    // f000 to f199 share their names with victim's files.
    QTest::newRow("a folder swapped for a link once it was listed")
            << QStringLiteral("opened(install + '/zz')\nswap(install + '/zz')\n") << false;
    // '%02d' gives s00 to s39, the 40 subfolders of p made below, each swapped in turn once p is
    // opened.
    QTest::newRow("subfolders swapped for links once their parent was listed")
            << QStringLiteral("opened(install + '/p')\nfor i in range(40):\n    swap(install + '/p/s%02d' % i)\n")
            << false;
    // The same for q's d00 to d39, which are set to mode 0077 below and closed to their owner, so
    // the walk must change their mode before removing them.
    QTest::newRow("folders that must first be made removable swapped for links")
            << QStringLiteral("opened(install + '/q')\nfor i in range(40):\n    swap(install + '/q/d%02d' % i)\n")
            << false;
    // Acts before the run: the registered path itself becomes a link to victim, which holds a
    // 2.1.0.07093 folder of its own.
    QTest::newRow("the registered folder replaced by a link")
            << QStringLiteral("swap(install)\nprint('ready', flush=True)\n") << true;
    // Waits for 2.0.4 to be opened, then swaps base, the folder of versions, while its entries are
    // being removed.
    QTest::newRow("the folder of versions swapped for a link between two removals")
            << QStringLiteral("opened(os.path.dirname(install) + '/2.0.4')\nswap(os.path.dirname(install))\n") << false;
    // 20000 empty files in base make its listing long, so the swap lands while the walk is still
    // reading it.
    QTest::newRow("the folder of versions swapped for a link once it was listed")
            << QStringLiteral("versions = os.path.dirname(install)\n"
                              "for i in range(20000):\n"
                              "    open('%s/zz%05d' % (versions, i), 'w').close()\n"
                              "opened(versions)\n"
                              "swap(versions)\n")
            << false;
    // Before the run, the scripts/Startup folder under MAX becomes a link to victim, which holds a
    // kestravaMenu.ms.
    QTest::newRow("3ds Max's start-up folder replaced by a link")
            << QStringLiteral("swap(os.environ['MAX'] + '/scripts/Startup')\nprint('ready', flush=True)\n") << true;
}

// Nothing of root's outside the installation is removed or changed: its
// files, their content and the modes of every entry stay as they were.
void tst_UninstallEndToEnd::localUsersCannotSteerIt()
{
    QFETCH(QString, attack);
    QFETCH(bool, beforeTheRun);
    if (geteuid() != 0)
        QSKIP("acting as another user needs root (CI runs as root)");

    // Root's own: files with the names the installation's folders hold.
    const QString victim = sandbox(QStringLiteral("victim"));
    // Width 3 with '0' fill gives f000 to f199.
    for (int i = 0; i < 200; ++i)
        QVERIFY(writeFile(victim + QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0')), "root's"));
    QVERIFY(writeFile(victim + QStringLiteral("/sub/inner"), "root's"));
    QVERIFY(writeFile(victim + QStringLiteral("/kestravaMenu.ms"), "root's"));
    QVERIFY(writeFile(victim + QStringLiteral("/2.1.0.07093/f000"), "root's"));
    // Maps each entry's relative path to its permissions in hex followed by its content, plus "."
    // for the folder's own mode. Any removal, addition, mode change or rewrite therefore changes
    // the map.
    const auto modes = [](const QString &folder) {
        QMap<QString, QString> found{{QStringLiteral("."), QString::number(QFileInfo(folder).permissions(), 16)}};
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            found.insert(QDir(folder).relativeFilePath(it.filePath()),
                         QString::number(it.fileInfo().permissions(), 16) + QStringLiteral(" ")
                                 + QString::fromUtf8(readFile(it.filePath())));
        }
        return found;
    };
    // go= clears the group and other bits throughout victim, so only root can reach it. The
    // snapshot is taken after this change.
    QCOMPARE(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("go="), victim}), 0);
    const QMap<QString, QString> victimBefore = modes(victim);

    // The installation as the updater leaves it, open to everyone; the
    // folders in q were closed to their owner by the client.
    const QString base = sandbox(QStringLiteral("apps/KestravaLoomi"));
    const QString installDir = base + QStringLiteral("/2.1.0.07093");
    const QString exe = uniqueExe();
    QVERIFY(writeFile(installDir + QLatin1Char('/') + exe, "client"));
    QVERIFY(writeFile(installDir + QStringLiteral("/uninstall.exe"), "uninstaller"));
    for (const QString &file : {exe, QStringLiteral("uninstall.exe"), QStringLiteral("data/old.dat")})
        QVERIFY(writeFile(base + QStringLiteral("/2.0.4/") + file, "an earlier version"));
    // zz holds f000 to f199, the same names as victim's files.
    for (int i = 0; i < 200; ++i)
        QVERIFY(writeFile(installDir + QStringLiteral("/zz/f%1").arg(i, 3, 10, QLatin1Char('0')), "client's"));
    // 40 subfolders each of p and q, with 20 files in each. For i = 3 and j = 12 the path is
    // 03/f012, giving p/s03/f012 and q/d03/f012, so each tree holds 800 files.
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 20; ++j) {
            const QString file =
                    QStringLiteral("%1/f%2").arg(i, 2, 10, QLatin1Char('0')).arg(j, 3, 10, QLatin1Char('0'));
            QVERIFY(writeFile(installDir + QStringLiteral("/p/s") + file, "client's"));
            QVERIFY(writeFile(installDir + QStringLiteral("/q/d") + file, "client's"));
        }
    }
    // 3ds Max with our start-up script, in a set-up that lets users change its folders.
    const QString max = sandbox(QStringLiteral("Autodesk/3ds Max 2014"));
    // Installdir points at max with a trailing slash, written the same way as in
    // removesTheInstallation.
    writeKey(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax\\16.0"), QStringLiteral("Installdir"),
             max + QLatin1Char('/'));
    QVERIFY(writeFile(max + QStringLiteral("/scripts/Startup/kestravaMenu.ms"), "script"));
    // 0x7755 combines Qt's owner, user, group and other flags into mode 0755, so nobody can pass
    // through the sandbox root, which QTemporaryDir created closed to others.
    QVERIFY(QFile::setPermissions(m_sandbox->path(), QFile::Permissions(0x7755)));
    // a+rwX opens apps and the host folder to everyone for reading and writing, adding execute to
    // folders only.
    for (const char *open : {"apps", "Autodesk"})
        QCOMPARE(QProcess::execute(QStringLiteral("chmod"),
                                   {QStringLiteral("-R"), QStringLiteral("a+rwX"), sandbox(QLatin1String(open))}),
                 0);
    for (int i = 0; i < 40; ++i) {
        const QByteArray folder =
                QFile::encodeName(installDir + QStringLiteral("/q/d%1").arg(i, 2, 10, QLatin1Char('0')));
        // Applied after the a+rwX above: the owner loses all access while group and others keep
        // theirs.
        QCOMPARE(::chmod(folder.constData(), 0077), 0);
    }
    QVERIFY(RegistryFixture::registerInstallation(installDir, QStringLiteral(R"({"exe":"%1","third":"N"})").arg(exe)));

    QProcess attacker;
    QProcessEnvironment attackerEnv;
    attackerEnv.insert(QStringLiteral("INSTALL"), installDir);
    attackerEnv.insert(QStringLiteral("VICTIM"), victim);
    attackerEnv.insert(QStringLiteral("MAX"), max);
    attacker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The script is the prelude followed by the row's lines, with INSTALL, VICTIM and MAX set.
    startAsNobody(&attacker, QLatin1String(localAttackPrelude) + attack, attackerEnv);
    QVERIFY2(attacker.waitForStarted(), qPrintable(attacker.errorString()));
    // Kills the script on every way out of this function, including a failed check that returns
    // early.
    const auto stopAttacker = qScopeGuard([&attacker] {
        attacker.kill();
        attacker.waitForFinished();
    });
    // The first line must be "ready". opened() prints it once its watch is set, and the
    // before-the-run rows print it after their swap, so the uninstaller starts only then.
    QVERIFY(attacker.waitForReadyRead(30000));
    QCOMPARE(attacker.readLine().trimmed(), QByteArray("ready"));
    // Those rows act once and end, so they must have finished before the run begins.
    if (beforeTheRun)
        QVERIFY(attacker.waitForFinished(30000));

    // The uninstaller from a folder of its own: the installation's name is
    // the attacker's to change.
    const QString program = sandbox(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(program));
    // The copy runs from an empty folder outside apps, away from every path the rows swap.
    auto uninstall = startUninstall(program);
    QVERIFY2(uninstall->waitForStarted(), qPrintable(uninstall->errorString()));
    QVERIFY(clickThrough(uninstall.get()));
    QCOMPARE(uninstall->exitCode(), 0);
    // The attack took place: the walk opened what it waited for.
    QVERIFY(attacker.state() == QProcess::NotRunning || attacker.waitForFinished(30000));
    // Status 0 rules out a failed watch, where the script exits with 2.
    QCOMPARE(attacker.exitCode(), 0);
    // The clean-up's, which follows no link either, until it has removed itself.
    QTRY_VERIFY_WITH_TIMEOUT(
            QDir(sandbox(QStringLiteral("tmp"))).entryList({QStringLiteral("ClearLoomi*")}, QDir::Files).isEmpty(),
            15000);

    // Any entry of victim removed, added, rewritten or given another mode makes the two maps
    // differ.
    QCOMPARE(modes(victim), victimBefore);
}

// The survey is not worth asking for credentials: behind a proxy that asks,
// the uninstaller says so in its log and goes on as when the service is down.
void tst_UninstallEndToEnd::surveyGoesOnBehindAProxyThatAsks()
{
    // The proxy logs to the sandbox, is given the survey host, and answers with a demand for basic
    // credentials; it records each request for the checks at the end.
    RecordingProxy proxy(sandbox(QStringLiteral("proxy.log")), {{QStringLiteral("survey.loomi.invalid"), 9}},
                         {QStringLiteral("basic"), QStringLiteral("alice"), QStringLiteral("pr0xy-s3cret")});
    // A zero port fails here, before the program is started.
    QVERIFY(proxy.port() != 0);
    const QString installDir = sandbox(QStringLiteral("apps/KestravaLoomi/2.1.0.07093"));
    QVERIFY(RegistryFixture::registerInstallation(installDir,
                                                  QStringLiteral(R"({"exe":"%1","lang":"en_us"})").arg(uniqueExe())));
    // The survey address uses the reserved .invalid top-level name, which never resolves, so the
    // request can only reach the proxy.
    QVERIFY(writeFile(installDir + QStringLiteral("/service.ini"), "[server]\nbs=http://survey.loomi.invalid\n"));
    const QString program = copyProgram(QStringLiteral(LOOMI_UNINSTALL_PATH), installDir);
    QProcess uninstall;
    QProcessEnvironment env = sandboxEnvironment(m_sandbox->path());
    // http_proxy routes the program's HTTP requests through the local proxy.
    env.insert(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:%1/").arg(proxy.port()));
    m_display->addTo(env);
    uninstall.setProcessEnvironment(env);
    uninstall.start(program, {});
    QVERIFY(uninstall.waitForStarted());
    // Kills the uninstaller on every way out, as it is meant to still be running at the end.
    const auto stop = qScopeGuard([&uninstall] {
        uninstall.kill();
        uninstall.waitForFinished();
    });
    QByteArray log;
    // readAllStandardError drains the buffer, so the text is accumulated across polls. Polling
    // stops at the failed-request line or after 20 seconds, and the whole log is the failure
    // message.
    QTRY_VERIFY2_WITH_TIMEOUT((log += uninstall.readAllStandardError()).contains("reasons request failed:"),
                              log.constData(), 20000);
    QVERIFY2(log.contains("proxy asks for credentials (Basic, realm \"loomi proxy\") - 127.0.0.1:"), log.constData());
    QVERIFY2(log.contains("HTTP 407 Proxy Authentication Required"), log.constData());
    // Still running with its window shown: the failed request neither ended the program nor closed
    // its window.
    QCOMPARE(uninstall.state(), QProcess::Running);
    QVERIFY(m_display->shows(QStringLiteral("Widget")));
    const QStringList requests = proxy.requests();
    // Exactly one survey request drew the 407, so the program did not try again after it, and the
    // proxy refused none.
    QCOMPARE(requests.filter(QStringLiteral("407 GET http://survey.loomi.invalid/")).size(), 1);
    QVERIFY(requests.filter(QStringLiteral("refused")).isEmpty());
}

// No GUI application runs in this process; the windows belong only to the started programs on the
// virtual display.
QTEST_GUILESS_MAIN(tst_UninstallEndToEnd)
#include "tst_uninstallendtoend.moc"
