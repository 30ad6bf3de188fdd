#include "exeicon.h"
#include "iconfile.h"
#include "nginxserver.h"
#include "pefileview.h"
#include "platform/peimage.h"
#include "patchscenario.h"
#include "fakeserver.h"
#include "publisherrun.h"
#include "recordingproxy.h"
#include "referenceserverprocess.h"
#include "sandbox.h"
#include "storedanswers.h"
#include "tlsfront.h"
#include "virtualdisplay.h"
#include "wineprefix.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Buttons and boxes, in window coordinates: the updater's action button;
// the uninstaller's start button, first reason, commit button and finished
// page's button.
const QPoint updaterButton(3 + 135 + 155, 3 + 310 + 20);
const QPoint startButton(3 + 135 + 70, 3 + 40 + 200 + 20);
const QPoint firstReason(3 + 90 + 10 + 8, 3 + 40 + 40 + 8);
const QPoint commitButton(3 + 410 + 70, 3 + 40 + 280 + 20);
const QPoint finishButton(3 + 130 + 155, 3 + 290 + 20);

const QString installBase = QStringLiteral("C:\\Loomi\\KestravaLoomi");
const QString uninstallKey =
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi");
const QString runKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString clientKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist\\KestravaLoomi\\Settings");

QString regString(QString text)
{
    return QLatin1Char('"')
            + text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""))
            + QLatin1Char('"');
}

QString windowsProgram(const QString &relative)
{
    return windowsBuild() + QLatin1Char('/') + relative;
}

// The target a shell link names, read with liblnk's lnkinfo: a reader that
// shares nothing with the programs or Wine.
QString linkTarget(const QString &link)
{
    QProcess lnkinfo;
    lnkinfo.start(QStringLiteral("lnkinfo"), {link});
    if (!lnkinfo.waitForFinished(10000))
        return QString();
    const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^\\s*Local path\\s*:\\s*(.*)$"), QRegularExpression::MultilineOption)
                    .match(QString::fromUtf8(lnkinfo.readAllStandardOutput()));
    return match.captured(1).trimmed();
}

// Whether the owner and DACL in SDDL give Everyone the right to write and
// delete the entry by an ACE that applies to it: "FA" as Windows keeps it,
// or the rights Wine reads back from the others' bits of a Unix mode, where
// it keeps a file's DACL ("0x1301ff" for rwx).
bool everyoneWrites(const QString &sddl)
{
    const QRegularExpression ace(QStringLiteral("\\(A;([A-Z]*);([A-Z]+|0x[0-9a-f]+);;;WD\\)"));
    const uint writing = 0x2 | 0x4 | 0x10000; // FILE_WRITE_DATA, FILE_APPEND_DATA, DELETE
    for (QRegularExpressionMatchIterator it = ace.globalMatch(sddl); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(1).contains(QLatin1String("IO"))) // passed on only
            continue;
        bool hex = false;
        const uint rights = match.captured(2).toUInt(&hex, 0);
        if (match.captured(2) == QLatin1String("FA") || match.captured(2) == QLatin1String("GA")
            || (hex && (rights & writing) == writing))
            return true;
    }
    return false;
}

} // namespace

// The Windows programs, built for Windows, run under Wine from end to end:
// the registry is Wine's, shortcuts are shell links, the clean-up runs in
// Wine's cmd, and the servers are the project's reference server here.
class tst_WinePrograms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void updateThenUninstall_data();
    void updateThenUninstall();
    void newFolderIsPrivateWhileTheUpdaterWorks();
    void iconWriterAgreesWithWindows_data();
    void iconWriterAgreesWithWindows();
    void uninstallerRefusesWhile3dsMaxRuns();
    void updaterInstallsOnlyWhatIsSigned_data();
    void updaterInstallsOnlyWhatIsSigned();
    void updatesWithPatches_data();
    void updatesWithPatches();
    void updatesThroughNginx();
    void speaksHttps_data();
    void speaksHttps();
    void goesThroughTheProxyOfInternetSettings();
    void answersAProxyThatAsks_data();
    void answersAProxyThatAsks();
    void loadsNoLibraryPlantedBesideIt();
    void followsTheDisplayScale_data();
    void followsTheDisplayScale();

private:
    QString sandbox(const QString &relative) const { return m_sandbox->filePath(relative); }
    // Runs a program under Wine and clicks at point until it has ended;
    // what went wrong, or nothing when it ended with status 0.
    QString runAndClick(const QString &program, const QStringList &arguments, const QPoint &point,
                        const QProcessEnvironment &extra);

    // Installs files as the registered installation current and starts the
    // Windows updater from elsewhere to 2.1.0 from server, with more in its
    // environment; null when the installation could not be made.
    std::unique_ptr<QProcess> installAndUpdate(const QString &current, const QMap<QString, QByteArray> &files,
                                               const QString &server,
                                               const QProcessEnvironment &more = QProcessEnvironment());

    // The owner and DACL of each Windows path, in SDDL, as Windows keeps them.
    QStringList sddlOf(const QStringList &paths) const;
    // Whether Wine's tasklist.exe, which the programs find processes with,
    // lists a running program.
    bool tasklistShows(const QString &image) const;
    // Waits until the updater has registered another installation than
    // current, and ends it; the registered folder, or nothing.
    QString registrationAfter(QProcess *updater, const QString &current) const;
    void updateWithPatches(int scenario, const QString &releases, const QString &address,
                           const std::function<QStringList()> &serverLog);
    // Publishes 2.1.0 (a client, an uninstaller and a data file) into
    // releases for prefix.
    QString publishSmallRelease(const QString &releases, const QString &prefix);
    // Makes the proxy on 127.0.0.1:port the user's, in his Internet settings.
    bool useProxyOfInternetSettings(quint16 port);
    // The reference server, with a small release, under a name that only a
    // recording proxy of the user's Internet settings resolves; its address
    // (http://NAME/) is empty when any of that failed.
    struct ProxiedServer
    {
        std::unique_ptr<ReferenceServerProcess> server;
        std::unique_ptr<RecordingProxy> proxy;
        QString address;
    };
    ProxiedServer proxiedServer(const RecordingProxy::Demand &demand = {});

    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<QTemporaryDir> m_sandbox;
    std::unique_ptr<WinePrefix> m_wine;
};

void tst_WinePrograms::initTestCase()
{
    for (const char *program :
         {"code/install/update/updater.exe", "code/install/uninstall/uninstall.exe", "tests/bin/helpers/recorder.exe",
          "tests/bin/helpers/tasklist.exe", "tests/bin/helpers/sddl.exe"}) {
        if (!QFileInfo::exists(windowsProgram(QLatin1String(program))))
            QSKIP(qPrintable(QStringLiteral("no Windows build in %1 (bash tools/build-windows.sh makes one)")
                                     .arg(windowsBuild())));
    }
    m_display.reset(new VirtualDisplay);
    QVERIFY2(!m_display->display().isEmpty(), "Xvfb did not start");
}

void tst_WinePrograms::init()
{
    m_sandbox.reset(new QTemporaryDir);
    QVERIFY(m_sandbox->isValid());
    m_wine.reset(new WinePrefix(m_sandbox->path(), m_display->display()));
    QVERIFY2(m_wine->isValid(), "the Wine prefix could not be made");
}

void tst_WinePrograms::cleanup()
{
    if (QTest::currentTestFailed() && m_wine) {
        qInfo().noquote() << "Wine's log:\n" << readFile(m_wine->log()).right(6000);
        if (qEnvironmentVariableIsSet("LOOMI_KEEP_FAILED")) {
            m_sandbox->setAutoRemove(false);
            qInfo().noquote() << "kept:" << m_sandbox->path();
        }
    }
    m_wine.reset();
    m_sandbox.reset();
}

QString tst_WinePrograms::runAndClick(const QString &program, const QStringList &arguments, const QPoint &point,
                                      const QProcessEnvironment &extra)
{
    const auto process = m_wine->start(program, arguments, extra);
    if (!process->waitForStarted())
        return process->errorString();
    for (int attempt = 0; attempt < 120 && process->state() != QProcess::NotRunning; ++attempt) {
        m_display->click(QStringLiteral("Widget"), point.x(), point.y());
        process->waitForFinished(500);
    }
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
        return QStringLiteral("the window did not go");
    }
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        return QStringLiteral("ended with status %1").arg(process->exitCode());
    return QString();
}

std::unique_ptr<QProcess> tst_WinePrograms::installAndUpdate(const QString &current,
                                                             const QMap<QString, QByteArray> &files,
                                                             const QString &server, const QProcessEnvironment &more)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(m_wine->hostPath(current + QLatin1Char('\\') + it.key()), it.value()))
            return nullptr;
    }
    if (!m_wine->importRegistry(QStringLiteral("[%1]\r\n\"installDir\"=%2\r\n\r\n[%3]\r\n\"info\"=%4\r\n")
                                        .arg(uninstallKey, regString(current), clientKey,
                                             regString(QStringLiteral(R"({"exe":"client.exe","name":"Client"})"))),
                                QStringLiteral("32"))
        || !writeFile(m_wine->hostPath(QStringLiteral("C:\\tools\\updater.exe")),
                      readFile(windowsProgram(QStringLiteral("code/install/update/updater.exe")))))
        return nullptr;
    QProcessEnvironment extra = more;
    extra.insert(QStringLiteral("LOOMI_UPDATE_SERVER"), server);
    return m_wine->start(QStringLiteral("C:\\tools\\updater.exe"), {QStringLiteral("2.1.0")}, extra);
}

QStringList tst_WinePrograms::sddlOf(const QStringList &paths) const
{
    QByteArray printed;
    if (m_wine->run(QStringLiteral("wine"),
                    QStringList{windowsProgram(QStringLiteral("tests/bin/helpers/sddl.exe"))} + paths, &printed)
        != 0)
        return QStringList();
    return QString::fromUtf8(printed).split(QRegularExpression(QStringLiteral("\\r?\\n")), Qt::SkipEmptyParts);
}

bool tst_WinePrograms::tasklistShows(const QString &image) const
{
    QByteArray listed;
    m_wine->run(QStringLiteral("wine"), {QStringLiteral("tasklist.exe")}, &listed);
    return listed.contains(image.toUtf8());
}

void tst_WinePrograms::updateThenUninstall_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("startMenuLinks"); // the client's, the uninstaller's
    QTest::addColumn<QString>("edition");            // the partner edition's icon, or empty

    QTest::newRow("Chinese") << QStringLiteral(R"({"exe":"client.exe","name":"客户端","nameEN":"Client"})")
                             << QStringLiteral("客户端")
                             << QStringList{QStringLiteral("启动客户端.lnk"), QStringLiteral("卸载客户端.lnk")}
                             << QString();
    // This vendor wants each update's outcome reported.
    QTest::newRow("English") << QStringLiteral(
            R"({"exe":"client.exe","name":"客户端","nameEN":"Client","lang":"en_us","reports":true})")
                             << QStringLiteral("Client")
                             << QStringList{QStringLiteral("start Client.lnk"), QStringLiteral("uninstall Client.lnk")}
                             << QString();
    QTest::newRow("English partner edition")
            << QStringLiteral(
                       R"({"exe":"client.exe","name":"客户端","nameEN":"Client","third":"TAVRender","lang":"en_us"})")
            << QStringLiteral("Client")
            << QStringList{QStringLiteral("start Client.lnk"), QStringLiteral("uninstall Client.lnk")}
            << QStringLiteral("TAV");
}

// An installation registered in Wine's registry is updated to a version the
// reference server serves, through a real click on "Finish"; then the
// uninstaller that came with it removes it all, with a reason chosen in the
// survey where the edition has one.
void tst_WinePrograms::updateThenUninstall()
{
    QFETCH(QString, info);
    QFETCH(QString, name);
    QFETCH(QStringList, startMenuLinks);
    QFETCH(QString, edition);

    // The release: the client (a program that logs its starts), the real
    // uninstaller, files in folders, one that compresses well, and one
    // changed since 2.0.4.
    // A partner edition's client is the icon change's test executable, with
    // an icon group of seven images and other resources to keep.
    const QString recorder = windowsProgram(QStringLiteral("tests/bin/helpers/recorder.exe"));
    const QString partnerClient = QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/pe/client-pe32.exe");
    const QString build = sandbox(QStringLiteral("build-2.1.0"));
    QVERIFY(writeFile(build + QStringLiteral("/client.exe"), readFile(edition.isEmpty() ? recorder : partnerClient)));
    QVERIFY(writeFile(build + QStringLiteral("/uninstall.exe"),
                      readFile(windowsProgram(QStringLiteral("code/install/uninstall/uninstall.exe")))));
    QVERIFY(writeFile(build + QStringLiteral("/data/config.ini"), "[a]\r\nb=1\r\n"));
    QVERIFY(writeFile(build + QStringLiteral("/bin/lib/helper.dll"), QByteArray(50000, 'h')));
    QVERIFY(writeFile(build + QStringLiteral("/readme.txt"), "new in 2.1.0"));
    const QByteArray reasons = R"({"rows":[{"id":9,"reason":"Crashes","order":2},{"id":7,"reason":"太慢","order":1}]})";
    QVERIFY(writeFile(sandbox(QStringLiteral("reasons.json")), reasons));
    ReferenceServerProcess server(sandbox(QStringLiteral("releases")),
                                  {QStringLiteral("--reasons"), sandbox(QStringLiteral("reasons.json")),
                                   QStringLiteral("--database"),
                                   QStringLiteral("sqlite:") + sandbox(QStringLiteral("answers.sqlite"))});
    QVERIFY(!server.address().isEmpty());
    QVERIFY(writeFile(build + QStringLiteral("/service.ini"),
                      "[server]\r\nbs=" + server.address().chopped(1).toUtf8() + "\r\n"));
    QByteArray errors;
    QVERIFY2(runPublisher(sandbox(QStringLiteral("releases")), QStringLiteral("2.1.0"), build, server.address(), {},
                          &errors)
                     == 0,
             errors.constData());

    // The current installation and its registration, in the 32-bit view a
    // 32-bit program sees; the Start-menu folder the installer made.
    const QString current = installBase + QStringLiteral("\\2.0.4");
    QVERIFY(writeFile(m_wine->hostPath(current + QStringLiteral("\\client.exe")), readFile(recorder)));
    QVERIFY(writeFile(m_wine->hostPath(current + QStringLiteral("\\uninstall.exe")), "the uninstaller of 2.0.4"));
    QVERIFY(writeFile(m_wine->hostPath(current + QStringLiteral("\\data\\config.ini")), "[a]\r\nb=1\r\n"));
    QVERIFY(writeFile(m_wine->hostPath(current + QStringLiteral("\\bin\\lib\\helper.dll")), "older helper"));
    const QString otherKey =
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other");
    const QString otherUserKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist\\Other");
    QVERIFY(m_wine->importRegistry(QStringLiteral("[%1]\r\n\"installDir\"=%2\r\n\r\n"
                                                  "[%3]\r\n\"DisplayName\"=\"another program\"\r\n\r\n"
                                                  "[%4]\r\n\"client.exe\"=%5\r\n\"other.exe\"=\"other\"\r\n\r\n"
                                                  "[%6]\r\n\"info\"=%7\r\n\r\n"
                                                  "[%8]\r\n\"keep\"=\"1\"\r\n")
                                           .arg(uninstallKey, regString(current), otherKey, runKey,
                                                regString(current + QStringLiteral("\\client.exe RegAutoRun")),
                                                clientKey, regString(info), otherUserKey),
                                   QStringLiteral("32")));
    const QString programs =
            m_wine->userFolder() + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/") + name;
    QVERIFY(QDir().mkpath(programs));
    const QString desktop = m_wine->userFolder() + QStringLiteral("/Desktop/");
    QVERIFY(writeFile(desktop + QStringLiteral("notes.txt"), "stays"));

    // The updater runs from a folder where a stand-in for icacls would
    // record a call (a program found beside the one that starts it comes
    // first): the grant starts none.
    QVERIFY(writeFile(m_wine->hostPath(QStringLiteral("C:\\tools\\updater.exe")),
                      readFile(windowsProgram(QStringLiteral("code/install/update/updater.exe")))));
    QVERIFY(writeFile(m_wine->hostPath(QStringLiteral("C:\\tools\\icacls.exe")), readFile(recorder)));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LOOMI_UPDATE_SERVER"), server.address());
    QCOMPARE(runAndClick(QStringLiteral("C:\\tools\\updater.exe"), {QStringLiteral("2.1.0")}, updaterButton, extra),
             QString());

    const QStringList made = QDir(m_wine->hostPath(installBase)).entryList({QStringLiteral("2.1.0.*")}, QDir::Dirs);
    QCOMPARE(made.size(), 1);
    const QString fresh = installBase + QLatin1Char('\\') + made.first();
    QMap<QString, QByteArray> expected = fileTree(build);
    QMap<QString, QByteArray> got = fileTree(m_wine->hostPath(fresh));
    const QByteArray started = got.take(QStringLiteral("client.exe.log"));
    if (!edition.isEmpty()) {
        // The partner edition's client carries its edition's icons.
        const QByteArray icon = got.take(QStringLiteral("ZQ.ico"));
        QCOMPARE(icon, readFile(QStringLiteral(LOOMI_SOURCE_DIR "/code/install/update/icons/ZQ-%1.ico").arg(edition)));
        QVector<IconFile::Image> images;
        QVERIFY(IconFile::readDirectory(icon, &images));
        Platform::PeImage branded;
        QVERIFY(branded.load(got.value(QStringLiteral("client.exe"))));
        for (int id = 1; id <= images.size(); ++id) {
            const IconFile::Image &image = images.at(id - 1);
            QCOMPARE(branded.resource(Platform::PeImage::iconType, quint16(id), Platform::PeImage::englishUs),
                     icon.mid(int(image.offset), int(image.size)));
        }
        expected.remove(QStringLiteral("client.exe"));
        got.remove(QStringLiteral("client.exe"));
    } else {
        // "Finish" started the client, once.
        QCOMPARE(started, QByteArray("\n"));
    }
    QCOMPARE(got, expected);

    // Registered where a 32-bit program's keys go, and nowhere else.
    const QMap<QString, QString> registered = m_wine->registryValues(uninstallKey, QStringLiteral("32"));
    QCOMPARE(registered.value(QStringLiteral("installDir")), fresh);
    QCOMPARE(registered.value(QStringLiteral("DisplayVersion")), QStringLiteral("2.1.0"));
    QCOMPARE(registered.value(QStringLiteral("UninstallString")), fresh + QStringLiteral("\\uninstall.exe"));
    QCOMPARE(registered.value(QStringLiteral("DisplayIcon")), fresh + QStringLiteral("\\client.exe"));
    QVERIFY(m_wine->registryValues(uninstallKey, QStringLiteral("64")).isEmpty());
    const QList<QJsonObject> outcomes =
            storedRows(sandbox(QStringLiteral("answers.sqlite")), QStringLiteral("update_outcomes"));
    QCOMPARE(outcomes.size(), info.contains(QLatin1String("reports")) ? 1 : 0);
    if (!outcomes.isEmpty()) {
        QCOMPARE(outcomes.first().value(QStringLiteral("installed")).toInt(), 1);
        QCOMPARE(outcomes.first().value(QStringLiteral("to_version")).toString(), QStringLiteral("2.1.0"));
        QVERIFY(outcomes.first().value(QStringLiteral("downloaded")).toDouble() > 0);
    }
    QCOMPARE(m_wine->registryValues(runKey, QStringLiteral("32")).value(QStringLiteral("client.exe")),
             fresh + QStringLiteral("\\client.exe RegAutoRun"));
    QCOMPARE(m_wine->registryValues(clientKey, QStringLiteral("32")).value(QStringLiteral("InstallDir")), fresh);

    // Shell links to the new version.
    QStringList expectedLinks = startMenuLinks;
    expectedLinks.sort();
    QCOMPARE(QDir(programs).entryList(QDir::Files, QDir::Name), expectedLinks);
    QCOMPARE(linkTarget(programs + QLatin1Char('/') + startMenuLinks.at(0)), fresh + QStringLiteral("\\client.exe"));
    QCOMPARE(linkTarget(programs + QLatin1Char('/') + startMenuLinks.at(1)), fresh + QStringLiteral("\\uninstall.exe"));
    QCOMPARE(linkTarget(desktop + name + QStringLiteral(".lnk")), fresh + QStringLiteral("\\client.exe"));

    // Everyone was granted the new version's folder and all it holds, by
    // an ACE of each entry's own, in-process: no icacls was started. The
    // folder of versions was not granted.
    QVERIFY(!QFileInfo::exists(m_wine->hostPath(QStringLiteral("C:\\tools\\icacls.exe.log"))));
    QStringList entries{fresh};
    QDirIterator it(m_wine->hostPath(fresh), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry =
                it.next().mid(m_wine->hostPath(fresh).size()).replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (entry != QLatin1String("\\client.exe.log")) // the client's, written after the grant
            entries.append(fresh + entry);
    }
    const QStringList rights = sddlOf(entries);
    QCOMPARE(rights.size(), entries.size());
    for (int i = 0; i < entries.size(); ++i)
        QVERIFY2(everyoneWrites(rights.at(i)), qPrintable(entries.at(i) + QLatin1Char(' ') + rights.at(i)));
    QVERIFY(!everyoneWrites(sddlOf({installBase}).value(0)));

    // Then the uninstall, while the client runs and 3ds Max installations
    // (in the 64-bit view where 3ds Max registers: 2011 with the old script
    // name, 2014 and a Design 2016) hold the client's start-up scripts.
    if (!edition.isEmpty()) // a client that keeps running, in place of the test executable
        QVERIFY(writeFile(m_wine->hostPath(fresh + QStringLiteral("\\client.exe")), readFile(recorder)));
    const auto client = m_wine->start(fresh + QStringLiteral("\\client.exe"), {QStringLiteral("--stay")});
    QVERIFY(client->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(m_wine->hostPath(fresh + QStringLiteral("\\client.exe.log"))),
                              QByteArray(edition.isEmpty() ? "\n--stay\n" : "--stay\n"), 30000);
    struct MaxInstallation
    {
        const char *product;
        const char *versionKey;
        const char *folder; // below C:\\Autodesk
    };
    const MaxInstallation maxes[] = {{"3dsMax", "13.0\\MAX-1:409", "3ds Max 2011"},
                                     {"3dsMax", "16.0", "3ds Max 2014"},
                                     {"3dsMaxDesign", "18.0", "3ds Max Design 2016"}};
    QString maxKeys;
    for (const MaxInstallation &max : maxes) {
        const QString folder = QStringLiteral("C:\\Autodesk\\") + QLatin1String(max.folder);
        maxKeys += QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\%1\\%2]\r\n\"Installdir\"=%3\r\n\r\n")
                           .arg(QLatin1String(max.product), QLatin1String(max.versionKey),
                                regString(folder + QLatin1Char('\\')));
        for (const char *script : {"kestravaMenu.ms", "o_kestravaMenu.ms"})
            QVERIFY(writeFile(m_wine->hostPath(folder + QStringLiteral("\\scripts\\Startup\\") + QLatin1String(script)),
                              "script"));
    }
    QVERIFY(m_wine->importRegistry(maxKeys, QStringLiteral("64")));

    // Start; in the survey, which only a Chinese standard edition shows,
    // the first reason once the reasons are in, and commit; then finish.
    const bool survey = name == QStringLiteral("客户端") && edition.isEmpty();
    // As its Start-menu shortcut starts it: in the installation as its
    // working folder, which the clean-up must leave to remove it.
    const auto uninstall = m_wine->start(fresh + QStringLiteral("\\uninstall.exe"), {}, {}, fresh);
    QVERIFY(uninstall->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!server.log().filter(QStringLiteral("getPresent 200")).isEmpty() || !edition.isEmpty(),
                             60000);
    QVERIFY(QTest::qWaitFor([&] { return m_display->shows(QStringLiteral("Widget")); }, 60000));
    QTest::qWait(2000); // mapped is not yet taking clicks
    QVERIFY(m_display->click(QStringLiteral("Widget"), startButton.x(), startButton.y()));
    if (survey) {
        QTest::qWait(1000);
        QVERIFY(m_display->click(QStringLiteral("Widget"), firstReason.x(), firstReason.y()));
        QTest::qWait(500);
        QVERIFY(m_display->click(QStringLiteral("Widget"), commitButton.x(), commitButton.y()));
    }
    for (int attempt = 0; attempt < 120 && uninstall->state() != QProcess::NotRunning; ++attempt) {
        uninstall->waitForFinished(500);
        m_display->click(QStringLiteral("Widget"), finishButton.x(), finishButton.y());
    }
    if (uninstall->state() != QProcess::NotRunning) {
        m_display->saveScreen(sandbox(QStringLiteral("screen.png")));
        QFAIL("the uninstaller's window did not go");
    }
    QCOMPARE(uninstall->exitCode(), 0);

    // The report, as the service received it; a partner edition sends none.
    const QByteArray report = survey ? QByteArray("{\"rows\":[{\"id\":7}]}") : QByteArray("{\"rows\":[]}");
    const QString answers = sandbox(QStringLiteral("answers.sqlite"));
    if (edition.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(storedAnswers(answers), QByteArrayList{report}, 10000);
    else
        QVERIFY(storedAnswers(answers).isEmpty());

    // The client was ended; shortcuts, keys and scripts of ours are gone,
    // everything else stays.
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QProcess::NotRunning, 20000);
    QVERIFY(!QFileInfo::exists(programs));
    QVERIFY(!QFileInfo::exists(desktop + name + QStringLiteral(".lnk")));
    QVERIFY(QFileInfo::exists(desktop + QStringLiteral("notes.txt")));
    QVERIFY(m_wine->registryValues(uninstallKey, QStringLiteral("32")).isEmpty());
    QCOMPARE(m_wine->registryValues(otherKey, QStringLiteral("32")).value(QStringLiteral("DisplayName")),
             QStringLiteral("another program"));
    const QMap<QString, QString> run = m_wine->registryValues(runKey, QStringLiteral("32"));
    QVERIFY(!run.contains(QStringLiteral("client.exe")));
    QCOMPARE(run.value(QStringLiteral("other.exe")), QStringLiteral("other"));
    QVERIFY(m_wine->registryValues(clientKey, QStringLiteral("32")).isEmpty());
    QCOMPARE(m_wine->registryValues(otherUserKey, QStringLiteral("32")).value(QStringLiteral("keep")),
             QStringLiteral("1"));
    const QString scripts = QStringLiteral("\\scripts\\Startup\\");
    QVERIFY(QFileInfo::exists(m_wine->hostPath(QStringLiteral("C:\\Autodesk\\3ds Max 2011") + scripts
                                               + QStringLiteral("kestravaMenu.ms"))));
    QVERIFY(!QFileInfo::exists(m_wine->hostPath(QStringLiteral("C:\\Autodesk\\3ds Max 2011") + scripts
                                                + QStringLiteral("o_kestravaMenu.ms"))));
    for (const char *folder : {"C:\\Autodesk\\3ds Max 2014", "C:\\Autodesk\\3ds Max Design 2016"}) {
        QVERIFY(!QFileInfo::exists(
                m_wine->hostPath(QLatin1String(folder) + scripts + QStringLiteral("kestravaMenu.ms"))));
        QVERIFY(QFileInfo::exists(
                m_wine->hostPath(QLatin1String(folder) + scripts + QStringLiteral("o_kestravaMenu.ms"))));
    }

    // The clean-up batch, run by Wine's cmd, takes the base folder with both
    // versions and the uninstaller in it, then itself.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_wine->hostPath(installBase)), 90000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_wine->hostPath(QStringLiteral("C:\\ClearLoomi.bat"))), 30000);
    QVERIFY(QFileInfo::exists(m_wine->hostPath(QStringLiteral("C:\\Loomi"))));
}

// While the updater fills it, the new folder is the updater's alone, under a
// folder of versions that lets everyone write: its DACL is protected and
// names SYSTEM, the Administrators and the updater's user, nobody else.
// Wine inherits nothing into a new folder, so this reads back what the
// updater set; that Windows keeps the folder of versions' ACEs out of a
// protected DACL is Windows' documented rule.
void tst_WinePrograms::newFolderIsPrivateWhileTheUpdaterWorks()
{
    FakeServer server;
    const QString releases = sandbox(QStringLiteral("releases"));
    const QString failed = publishSmallRelease(releases, server.address());
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const QString version = releases + QStringLiteral("/2.1.0/");
    server.setManifest({readFile(version + QStringLiteral("manifest.xml"))});
    // Every file of the release stalls, so the run stays at its downloads.
    QDirIterator it(version, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        server.setFile(it.next().mid(version.size()), {{}, 200, FakeServer::Mode::Stall});

    const QString current = installBase + QStringLiteral("\\2.0.4");
    QVERIFY(writeFile(m_wine->hostPath(current + QStringLiteral("\\client.exe")), "older client"));
    QCOMPARE(m_wine->run(QStringLiteral("wine"),
                         {windowsProgram(QStringLiteral("tests/bin/helpers/sddl.exe")), QStringLiteral("--set"),
                          QStringLiteral("D:P(A;OICI;FA;;;WD)"), installBase}),
             0);
    QVERIFY(everyoneWrites(sddlOf({installBase}).value(0)));
    const auto updater = installAndUpdate(current, {{QStringLiteral("client.exe"), "older client"}}, server.address());
    QVERIFY(updater && updater->waitForStarted());
    const auto end = qScopeGuard([&updater] {
        updater->kill();
        updater->waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!server.fileRequests().isEmpty(), 60000);
    QStringList made;
    QTRY_VERIFY_WITH_TIMEOUT(
            (made = QDir(m_wine->hostPath(installBase)).entryList({QStringLiteral("2.1.0.*")}, QDir::Dirs)).size() == 1,
            10000);
    QCOMPARE(updater->state(), QProcess::Running);

    // Full access for SYSTEM, the Administrators and the updater's user
    // (S-1-5-21-...), passed on, and nothing for anyone else. Wine reads a
    // DACL back from the folder's Unix mode: no protection, no
    // Administrators, but no Everyone either (a folder made without the
    // updater's descriptor reads back with Everyone allowed to read).
    const QString rights = sddlOf({installBase + QLatin1Char('\\') + made.first()}).value(0);
    const QRegularExpressionMatch dacl = QRegularExpression(QStringLiteral("D:P?\\((.*)\\)$")).match(rights);
    QVERIFY2(dacl.hasMatch(), qPrintable(rights));
    const QStringList aces = dacl.captured(1).split(QStringLiteral(")("));
    const QRegularExpression ours(QStringLiteral("^A;OICI;FA;;;(SY|BA|S-1-5-21-[-0-9]+)$"));
    for (const QString &ace : aces)
        QVERIFY2(ours.match(ace).hasMatch(), qPrintable(rights));
    QVERIFY2(aces.contains(QStringLiteral("A;OICI;FA;;;SY")) && aces.size() >= 2, qPrintable(rights));
}

void tst_WinePrograms::iconWriterAgreesWithWindows_data()
{
    QTest::addColumn<QString>("icon");
    const QStringList icons = QDir(QStringLiteral(LOOMI_SOURCE_DIR "/code/install/update/icons"))
                                      .entryList({QStringLiteral("ZQ-*.ico")}, QDir::Files, QDir::Name);
    for (const QString &icon : icons)
        QTest::newRow(qPrintable(icon)) << QStringLiteral(LOOMI_SOURCE_DIR "/code/install/update/icons/") + icon;
}

// Windows' own resource update, run by Wine, and our portable writer give
// the same executable, as Debian's pefile sees it: the same icons, every
// other resource and section as they were.
void tst_WinePrograms::iconWriterAgreesWithWindows()
{
    QFETCH(QString, icon);
    const QString client = QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/pe/client-pe32.exe");
    QVERIFY(writeFile(m_wine->hostPath(QStringLiteral("C:\\tools\\changeicon.exe")),
                      readFile(windowsProgram(QStringLiteral("tests/bin/helpers/changeicon.exe")))));
    QVERIFY(writeFile(m_wine->hostPath(QStringLiteral("C:\\icon\\client.exe")), readFile(client)));
    QVERIFY(writeFile(m_wine->hostPath(QStringLiteral("C:\\icon\\ZQ.ico")), readFile(icon)));
    QCOMPARE(m_wine->run(QStringLiteral("wine"),
                         {QStringLiteral("C:\\tools\\changeicon.exe"), QStringLiteral("C:\\icon\\ZQ.ico"),
                          QStringLiteral("C:\\icon\\client.exe")}),
             0);
    const QString portable = sandbox(QStringLiteral("portable/client.exe"));
    QVERIFY(writeFile(portable, readFile(client)));
    QVERIFY(writeExeIcon(icon, portable));

    const QJsonObject byWindows = pefileView(m_wine->hostPath(QStringLiteral("C:\\icon\\client.exe")));
    const QJsonObject ours = pefileView(portable);
    const QJsonObject original = pefileView(client);
    QVERIFY(!byWindows.isEmpty() && !ours.isEmpty() && !original.isEmpty());
    QVERIFY(byWindows.value(QStringLiteral("resources")) != original.value(QStringLiteral("resources")));
    QCOMPARE(byWindows.value(QStringLiteral("resources")), ours.value(QStringLiteral("resources")));
    QCOMPARE(byWindows.value(QStringLiteral("sections")), original.value(QStringLiteral("sections")));
    QCOMPARE(ours.value(QStringLiteral("sections")), original.value(QStringLiteral("sections")));
    QCOMPARE(byWindows.value(QStringLiteral("warnings")).toArray(), QJsonArray());
    QVERIFY(byWindows.value(QStringLiteral("sizeOfImageOk")).toBool());
    const QJsonObject resources = byWindows.value(QStringLiteral("resources")).toObject();
    const QJsonObject before = original.value(QStringLiteral("resources")).toObject();
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!it.key().startsWith(QLatin1String("3/")))
            QCOMPARE(resources.value(it.key()), it.value());
    }
}

// While a 3dsmax.exe runs, the uninstaller only says so, and ends with 0
// when its prompt is confirmed.
void tst_WinePrograms::uninstallerRefusesWhile3dsMaxRuns()
{
    const QString max = QStringLiteral("C:\\Autodesk\\3ds Max 2014\\3dsmax.exe");
    QVERIFY(writeFile(m_wine->hostPath(max),
                      readFile(windowsProgram(QStringLiteral("tests/bin/helpers/recorder.exe")))));
    const auto running = m_wine->start(max, {QStringLiteral("--stay")});
    QVERIFY(running->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_wine->hostPath(max + QStringLiteral(".log"))), 30000);
    QVERIFY(tasklistShows(QStringLiteral("3dsmax.exe")));

    QVERIFY(writeFile(m_wine->hostPath(installBase + QStringLiteral("\\2.1.0\\uninstall.exe")),
                      readFile(windowsProgram(QStringLiteral("code/install/uninstall/uninstall.exe")))));
    const auto uninstall = m_wine->start(installBase + QStringLiteral("\\2.1.0\\uninstall.exe"), {});
    QVERIFY(uninstall->waitForStarted());
    const QPoint ok(3 + 390 - 20 - 35, 3 + 40 + 160 - 20 - 13);
    for (int attempt = 0; attempt < 120 && uninstall->state() != QProcess::NotRunning; ++attempt) {
        QVERIFY(!m_display->click(QStringLiteral("Widget"), startButton.x(), startButton.y()));
        m_display->click(QStringLiteral("Form"), ok.x(), ok.y());
        uninstall->waitForFinished(500);
    }
    QVERIFY(uninstall->waitForFinished(60000) || uninstall->state() == QProcess::NotRunning);
    QCOMPARE(uninstall->exitCode(), 0);
    QVERIFY(QFileInfo::exists(m_wine->hostPath(installBase + QStringLiteral("\\2.1.0\\uninstall.exe"))));
}

void tst_WinePrograms::updaterInstallsOnlyWhatIsSigned_data()
{
    QTest::addColumn<QString>("published"); // the version published and served as 2.1.0
    QTest::addColumn<QStringList>("signing");
    QTest::addColumn<QByteArray>("from"); // a change to the published manifest
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("logged");

    const QString otherKey = QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/signing/other-test-signing-key.pem");
    QTest::newRow("unsigned") << QStringLiteral("2.1.0") << QStringList{QStringLiteral("--unsigned")} << QByteArray()
                              << QByteArray() << QStringLiteral("the manifest is not signed");
    QTest::newRow("signed with a key not built in")
            << QStringLiteral("2.1.0") << QStringList{QStringLiteral("--signing-key"), otherKey} << QByteArray()
            << QByteArray() << QStringLiteral("a key this updater does not trust");
    // "loomi-release 1" becomes "loomi-release 2" under the signature.
    QTest::newRow("signed content changed")
            << QStringLiteral("2.1.0") << QStringList() << QByteArray("<signed>bG9vbWktcmVsZWFzZSAx")
            << QByteArray("<signed>bG9vbWktcmVsZWFzZSAy") << QStringLiteral("does not match its content");
    QTest::newRow("XML lists naming another host")
            << QStringLiteral("2.1.0") << QStringList() << QByteArray("<prefix>http://")
            << QByteArray("<prefix>http://evil.example/?") << QStringLiteral("differ in: prefix");
    QTest::newRow("the genuine 2.0.4 replayed for 2.1.0") << QStringLiteral("2.0.4") << QStringList() << QByteArray()
                                                          << QByteArray() << QStringLiteral("signed for version");
}

// The Windows updater checks signatures made by OpenSSL through CNG, and
// installs nothing that fails: no folder made, nothing registered.
void tst_WinePrograms::updaterInstallsOnlyWhatIsSigned()
{
    QFETCH(QString, published);
    QFETCH(QStringList, signing);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, logged);

    const QString build = sandbox(QStringLiteral("build"));
    QVERIFY(writeFile(build + QStringLiteral("/client.exe"), "the attacker's client"));
    QVERIFY(writeFile(build + QStringLiteral("/uninstall.exe"), "the attacker's uninstaller"));
    ReferenceServerProcess server(sandbox(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());
    QByteArray errors;
    QVERIFY2(runPublisher(sandbox(QStringLiteral("releases")), published, build, server.address(), signing, &errors)
                     == 0,
             errors.constData());
    if (published != QLatin1String("2.1.0"))
        QVERIFY(QDir().rename(sandbox(QStringLiteral("releases/") + published),
                              sandbox(QStringLiteral("releases/2.1.0"))));
    const QString manifest = sandbox(QStringLiteral("releases/2.1.0/manifest.xml"));
    if (!from.isEmpty()) {
        QByteArray xml = readFile(manifest);
        QVERIFY(xml.contains(from));
        QVERIFY(writeFile(manifest, xml.replace(from, to)));
    }

    const QString current = installBase + QStringLiteral("\\2.0.4");
    const auto updater = installAndUpdate(current, {{QStringLiteral("client.exe"), "client 2.0.4"}}, server.address());
    QVERIFY(updater && updater->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(readFile(m_wine->log()).contains(logged.toUtf8()), 60000);
    QVERIFY(readFile(m_wine->log()).contains("manifest refused:"));
    QTest::qWait(500); // anything it would still do after the refusal

    QCOMPARE(QDir(m_wine->hostPath(installBase)).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("2.0.4")});
    QCOMPARE(m_wine->registryValues(uninstallKey, QStringLiteral("32")).value(QStringLiteral("installDir")), current);
    const QStringList requests = server.log();
    QVERIFY(!requests.filter(QStringLiteral("getVersionFile.htm")).isEmpty());
    QVERIFY(requests.filter(QStringLiteral("getVersionStream.htm")).isEmpty());
    updater->kill();
    updater->waitForFinished();
}

void tst_WinePrograms::updatesWithPatches_data()
{
    PatchScenario::addRows();
}

// The Windows updater makes a changed program from a patch, or fetches it
// whole where the patch cannot make it; the new installation is the
// release, byte for byte, either way.
void tst_WinePrograms::updatesWithPatches()
{
    QFETCH(int, scenario);
    const QString releases = sandbox(QStringLiteral("releases"));
    ReferenceServerProcess server(releases);
    QVERIFY(!server.address().isEmpty());
    updateWithPatches(scenario, releases, server.address(), [&server] { return server.log(); });
}

// nginx with the project's site serves the releases folder as it is, a
// patch and compressed copies included, to the Windows updater.
void tst_WinePrograms::updatesThroughNginx()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    const QString releases = sandbox(QStringLiteral("releases"));
    NginxServer server(releases);
    QVERIFY2(!server.address().isEmpty(), server.errors().constData());
    updateWithPatches(PatchScenario::Patched, releases, server.address(), [&server] { return server.log(); });
}

// The Windows updater makes a changed program from a patch, or fetches it
// whole where the patch cannot make it; the new installation is the
// release, byte for byte, either way.
void tst_WinePrograms::updateWithPatches(int scenario, const QString &releases, const QString &address,
                                         const std::function<QStringList()> &serverLog)
{
    const PatchScenario patches(scenario);
    const QString published = patches.publish(sandbox(QStringLiteral("work")), releases, address);
    QVERIFY2(published.isEmpty(), qPrintable(published));

    const QString current = installBase + QStringLiteral("\\2.0.4");
    const auto updater = installAndUpdate(current, patches.installed(), address);
    QVERIFY(updater && updater->waitForStarted());
    const QString registered = registrationAfter(updater.get(), current);
    QVERIFY(!registered.isEmpty());

    QCOMPARE(readFile(m_wine->log()).contains("patch failed, downloading the whole file instead:"),
             patches.fallsBack());
    QVERIFY(fileTree(m_wine->hostPath(registered)) == patches.expected());
    QVERIFY(PatchScenario::leftovers(m_wine->hostPath(registered)).isEmpty());
    // Joined, so that a failure shows the lists.
    QTRY_COMPARE(PatchScenario::served(serverLog()).join(QLatin1String("; ")),
                 patches.expectedServed(releases).join(QLatin1String("; ")));
}

QString tst_WinePrograms::registrationAfter(QProcess *updater, const QString &current) const
{
    QString registered;
    const bool changed = QTest::qWaitFor(
            [&] {
                registered =
                        m_wine->registryValues(uninstallKey, QStringLiteral("32")).value(QStringLiteral("installDir"));
                return registered != current;
            },
            120000);
    updater->kill();
    updater->waitForFinished();
    return changed ? registered : QString();
}

QString tst_WinePrograms::publishSmallRelease(const QString &releases, const QString &prefix)
{
    const QString build = sandbox(QStringLiteral("build-2.1.0"));
    if (!writeFile(build + QStringLiteral("/client.exe"),
                   readFile(windowsProgram(QStringLiteral("tests/bin/helpers/recorder.exe"))))
        || !writeFile(build + QStringLiteral("/uninstall.exe"), "the uninstaller")
        || !writeFile(build + QStringLiteral("/data/data.bin"), QByteArray(100000, 'd')))
        return QStringLiteral("cannot write the release");
    QByteArray errors;
    if (runPublisher(releases, QStringLiteral("2.1.0"), build, prefix, {}, &errors) != 0)
        return QString::fromUtf8(errors);
    return QString();
}

void tst_WinePrograms::speaksHttps_data()
{
    QTest::addColumn<QString>("certificate");       // made by make-tls-certificates.sh
    QTest::addColumn<bool>("redirected");           // asked for over http, sent on to https
    QTest::addColumn<bool>("hostileConfiguration"); // OPENSSL_CONF in the user's environment
    QTest::addColumn<QString>("logged");            // empty: installs

    QTest::newRow("trusted") << QStringLiteral("trusted") << false << false << QString();
    QTest::newRow("trusted, with OPENSSL_CONF naming a file that would end TLS")
            << QStringLiteral("trusted") << false << true << QString();
    QTest::newRow("redirected from http to https") << QStringLiteral("trusted") << true << false << QString();
    QTest::newRow("issued by an authority nobody trusts")
            << QStringLiteral("untrusted") << false << false
            << QStringLiteral("TLS: certificate \"localhost\" issued by \"Nobody's CA\"");
    QTest::newRow("expired") << QStringLiteral("expired") << false << false
                             << QStringLiteral("The certificate has expired");
    QTest::newRow("for another host name")
            << QStringLiteral("wrong-host") << false << false
            << QStringLiteral("The host name did not match any of the valid hosts for this certificate");
}

// The Windows updater over TLS on Windows' own trust: the tests' authority
// goes into the prefix's machine root store through Windows' own API.
void tst_WinePrograms::speaksHttps()
{
    QFETCH(QString, certificate);
    QFETCH(bool, redirected);
    QFETCH(bool, hostileConfiguration);
    QFETCH(QString, logged);

    const QString tls = sandbox(QStringLiteral("tls"));
    QCOMPARE(QProcess::execute(QStringLiteral("bash"),
                               {QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/helpers/make-tls-certificates.sh"), tls}),
             0);
    QCOMPARE(m_wine->run(QStringLiteral("wine"),
                         {windowsProgram(QStringLiteral("tests/bin/helpers/addrootca.exe")),
                          QStringLiteral("Z:") + tls + QStringLiteral("/ca.pem")}),
             0);
    const QString releases = sandbox(QStringLiteral("releases"));
    ReferenceServerProcess server(releases);
    QVERIFY(!server.address().isEmpty());
    TlsFront front(tls + QLatin1Char('/') + certificate + QStringLiteral(".pem"),
                   tls + QLatin1Char('/') + certificate + QStringLiteral(".key"),
                   quint16(QUrl(server.address()).port()));
    QVERIFY2(!front.address().isEmpty(), "socat did not start");
    FakeServer plain; // sends the manifest's request on to https
    plain.setManifest(
            {{}, 301, FakeServer::Mode::Normal, {}, front.address().toUtf8() + "getVersionFile.htm?version=2.1.0"});
    const QString published = publishSmallRelease(releases, front.address());
    QVERIFY2(published.isEmpty(), qPrintable(published));

    // An OpenSSL configuration that leaves no algorithm to fetch, were it read.
    QProcessEnvironment more;
    if (hostileConfiguration) {
        QVERIFY(writeFile(tls + QStringLiteral("/hostile.cnf"),
                          "openssl_conf = init\n[init]\nalg_section = algorithms\n"
                          "[algorithms]\ndefault_properties = fips=yes\n"));
        more.insert(QStringLiteral("OPENSSL_CONF"), QStringLiteral("Z:") + tls + QStringLiteral("/hostile.cnf"));
    }
    const QString current = installBase + QStringLiteral("\\2.0.4");
    const auto updater = installAndUpdate(current, {{QStringLiteral("client.exe"), "older client"}},
                                          redirected ? plain.address() : front.address(), more);
    QVERIFY(updater && updater->waitForStarted());
    const auto stop = qScopeGuard([&updater] {
        updater->kill();
        updater->waitForFinished();
    });
    if (!logged.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(readFile(m_wine->log()).contains(logged.toUtf8()), 60000);
        QVERIFY(readFile(m_wine->log()).contains("manifest request failed:"));
        return;
    }
    const QString registered = registrationAfter(updater.get(), current);
    QVERIFY(!registered.isEmpty());
    const QString fresh = m_wine->hostPath(registered);
    QCOMPARE(readFile(fresh + QStringLiteral("/data/data.bin")), QByteArray(100000, 'd'));
    QCOMPARE(readFile(fresh + QStringLiteral("/client.exe")),
             readFile(windowsProgram(QStringLiteral("tests/bin/helpers/recorder.exe"))));
}

bool tst_WinePrograms::useProxyOfInternetSettings(quint16 port)
{
    // Connections\DefaultConnectionSettings: a version, a counter, the
    // flags (direct, and a proxy), then the proxy, the exceptions and the
    // configuration script's address, each a length and its bytes.
    const QByteArray proxyAddress = QStringLiteral("127.0.0.1:%1").arg(port).toLatin1();
    QByteArray settings;
    const auto dword = [&settings](quint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            settings.append(char((value >> shift) & 0xff));
    };
    dword(0x46);
    dword(1);
    dword(0x3);
    dword(quint32(proxyAddress.size()));
    settings.append(proxyAddress);
    dword(0);
    dword(0);
    settings.append(QByteArray(32, '\0'));
    QStringList hex;
    for (const char byte : qAsConst(settings))
        hex << QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
    return m_wine->importRegistry(
            QStringLiteral("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                           "Settings\\Connections]\r\n\"DefaultConnectionSettings\"=hex:%1\r\n")
                    .arg(hex.join(QLatin1Char(','))),
            QStringLiteral("32"));
}

tst_WinePrograms::ProxiedServer tst_WinePrograms::proxiedServer(const RecordingProxy::Demand &demand)
{
    const QString releases = sandbox(QStringLiteral("releases"));
    const QString name = QStringLiteral("updates.loomi.invalid");
    ProxiedServer proxied;
    proxied.server = std::make_unique<ReferenceServerProcess>(releases);
    if (proxied.server->address().isEmpty())
        return proxied;
    proxied.proxy = std::make_unique<RecordingProxy>(
            sandbox(QStringLiteral("proxy.log")),
            QMap<QString, quint16>{{name, quint16(QUrl(proxied.server->address()).port())}}, demand);
    const QString address = QStringLiteral("http://%1/").arg(name);
    const QString failed = publishSmallRelease(releases, address);
    if (proxied.proxy->port() == 0 || !failed.isEmpty() || !useProxyOfInternetSettings(proxied.proxy->port())) {
        qWarning("%s", qPrintable(failed));
        return proxied;
    }
    proxied.address = address;
    return proxied;
}

// The proxy of the user's Internet settings carries every request, which
// Windows' own WinHTTP reads for Qt: the update server's name resolves
// nowhere but at the proxy.
void tst_WinePrograms::goesThroughTheProxyOfInternetSettings()
{
    const ProxiedServer proxied = proxiedServer();
    QVERIFY(!proxied.address.isEmpty());

    const QString current = installBase + QStringLiteral("\\2.0.4");
    const auto updater = installAndUpdate(current, {{QStringLiteral("client.exe"), "older client"}}, proxied.address);
    QVERIFY(updater && updater->waitForStarted());
    const QString registered = registrationAfter(updater.get(), current);
    QVERIFY(!registered.isEmpty());
    QCOMPARE(readFile(m_wine->hostPath(registered) + QStringLiteral("/data/data.bin")), QByteArray(100000, 'd'));
    const QStringList requests = proxied.proxy->requests();
    QVERIFY2(requests.filter(QStringLiteral("GET http://updates.loomi.invalid/getVersionFile.htm?")).size() >= 1,
             qPrintable(requests.join(QLatin1Char('\n'))));
    // Every file the server sent went through the proxy (the client, the
    // uninstaller and the data file: none of them is installed as released).
    const int files = requests.filter(QStringLiteral("GET http://updates.loomi.invalid/getVersionStream.htm?")).size();
    QCOMPARE(files, 3);
    QTRY_COMPARE(proxied.server->log().filter(QStringLiteral("getVersionStream.htm")).size(), files);
    // The data file, which compresses, came as its zstd copy.
    const QStringList data = proxied.server->log().filter(QStringLiteral("data.bin"));
    QVERIFY2(data.size() == 1 && data.first().endsWith(QLatin1String(" zstd")),
             qPrintable(data.join(QLatin1Char('\n'))));
}

void tst_WinePrograms::answersAProxyThatAsks_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("logon");     // whether the user's logon is what the proxy wants
    QTest::addColumn<QString>("answer"); // "form", "logon", or what the log says when nothing can answer
    QTest::newRow("basic, typed") << QStringLiteral("basic") << true << QStringLiteral("form");
    QTest::newRow("ntlm, typed") << QStringLiteral("ntlm") << false << QStringLiteral("form");
    QTest::newRow("ntlm, the logon") << QStringLiteral("ntlm") << true << QStringLiteral("logon");
    // Qt takes NTLM where both are offered.
    QTest::newRow("negotiate and ntlm, the logon") << QStringLiteral("negotiate") << true << QStringLiteral("logon");
    // Wine's Negotiate finds no logon to answer with (a Kerberos domain's
    // Windows would): the run fails with its cause, and no form asks for
    // what Qt could not use.
    QTest::newRow("negotiate alone")
            << QStringLiteral("negotiate-only") << true
            << QStringLiteral("proxy asks for credentials (Negotiate), which only the user's logon answers");
}

// A proxy of the Internet settings that asks who the user is. NTLM and
// Negotiate are answered first with the logged-on user through Windows'
// SSPI (Wine's, which runs Samba's ntlm_auth; tests/helpers/ntlm_auth gives
// it the logon's password, which a domain's winbind would keep): with the
// logon right nothing is asked; otherwise the form asks, and what is typed
// into it installs the update.
void tst_WinePrograms::answersAProxyThatAsks()
{
    QFETCH(QString, scheme);
    QFETCH(bool, logon);
    QFETCH(QString, answer);
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/ntlm_auth")))
        QSKIP("no ntlm_auth (Debian's winbind), which Wine's NTLM needs");
    const QString user = QStringLiteral("alice");
    const QString password = QStringLiteral("pr0xy-s3cret");
    const ProxiedServer proxied = proxiedServer({scheme, user, password});
    QVERIFY(!proxied.address.isEmpty());

    // Wine logs on as the Unix user.
    QProcessEnvironment logonEnvironment;
    logonEnvironment.insert(QStringLiteral("USER"), user);
    logonEnvironment.insert(QStringLiteral("LOOMI_LOGON_PASSWORD"), logon ? password : QStringLiteral("not-it"));
    logonEnvironment.insert(QStringLiteral("PATH"),
                            QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/helpers:") + qEnvironmentVariable("PATH"));
    const QString current = installBase + QStringLiteral("\\2.0.4");
    const auto updater = installAndUpdate(current, {{QStringLiteral("client.exe"), "older client"}}, proxied.address,
                                          logonEnvironment);
    QVERIFY(updater && updater->waitForStarted());
    const auto logged = [this](const QString &text) { return readFile(m_wine->log()).contains(text.toUtf8()); };
    if (answer != QLatin1String("form") && answer != QLatin1String("logon")) {
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("failure shown:")), 60000);
        QVERIFY2(logged(answer), readFile(m_wine->log()).right(3000).constData());
        QCOMPARE(updater->state(), QProcess::Running);
        QVERIFY(!logged(QStringLiteral("asking for the proxy's credentials")));
        QCOMPARE(m_wine->registryValues(uninstallKey, QStringLiteral("32")).value(QStringLiteral("installDir")),
                 current);
        return;
    }
    if (answer == QLatin1String("form")) {
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("asking for the proxy's credentials")), 60000);
        QVERIFY(m_display->type(QStringLiteral("Widget"), user, {QStringLiteral("Tab")}));
        QVERIFY(m_display->type(QStringLiteral("Widget"), password, {QStringLiteral("Return")}));
    }
    const QString registered = registrationAfter(updater.get(), current);
    QVERIFY2(!registered.isEmpty(), qPrintable(proxied.proxy->requests().join(QLatin1Char('\n'))));
    QCOMPARE(readFile(m_wine->hostPath(registered) + QStringLiteral("/data/data.bin")), QByteArray(100000, 'd'));
    const QStringList requests = proxied.proxy->requests();
    QVERIFY2(requests.contains(QStringLiteral("accepted %1 %2").arg(scheme, user)),
             qPrintable(requests.join(QLatin1Char('\n'))));
    // The logon tried first, on every new connection to the proxy (Qt keeps
    // NTLM's answers per connection), and refused where it was wrong.
    QCOMPARE(requests.filter(QStringLiteral("refused")).isEmpty(), scheme == QLatin1String("basic") || logon);
    QCOMPARE(logged(QStringLiteral("asking for the proxy's credentials")), answer == QLatin1String("form"));
    // Nowhere the run writes: the log, the registry, the new installation.
    QVERIFY(!logged(password));
    for (const QString &key : {QStringLiteral("HKCU"), QStringLiteral("HKLM\\Software")}) {
        QByteArray values;
        QCOMPARE(m_wine->run(QStringLiteral("wine"),
                             {QStringLiteral("reg"), QStringLiteral("query"), key, QStringLiteral("/s"),
                              QStringLiteral("/reg:32")},
                             &values),
                 0);
        QVERIFY2(values.size() > 100 && !values.contains(password.toUtf8()), qPrintable(key));
    }
    QStringList written;
    QDirIterator installed(m_wine->hostPath(registered), QDir::Files, QDirIterator::Subdirectories);
    while (installed.hasNext())
        written << installed.next();
    for (const QString &file : qAsConst(written))
        QVERIFY2(!readFile(file).contains(password.toUtf8()), qPrintable(file));
}

// A user who may write beside the elevated updater puts a secur32.dll
// there, which Qt loads by name when a proxy asks for NTLM (Wine told to
// prefer such a library to its own): the updater takes the system's, answers
// with the logon, and the planted one is never loaded.
void tst_WinePrograms::loadsNoLibraryPlantedBesideIt()
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/ntlm_auth")))
        QSKIP("no ntlm_auth (Debian's winbind), which Wine's NTLM needs");
    const QString password = QStringLiteral("pr0xy-s3cret");
    const ProxiedServer proxied = proxiedServer({QStringLiteral("ntlm"), QStringLiteral("alice"), password});
    QVERIFY(!proxied.address.isEmpty());
    QVERIFY(writeFile(m_wine->hostPath(QStringLiteral("C:\\tools\\secur32.dll")),
                      readFile(windowsProgram(QStringLiteral("tests/bin/helpers/secur32.dll")))));

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("secur32=n,b"));
    environment.insert(QStringLiteral("LOOMI_PLANTED_MARKER"), QStringLiteral("C:\\planted-library-loaded"));
    environment.insert(QStringLiteral("USER"), QStringLiteral("alice"));
    environment.insert(QStringLiteral("LOOMI_LOGON_PASSWORD"), password);
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/helpers:") + qEnvironmentVariable("PATH"));
    const QString current = installBase + QStringLiteral("\\2.0.4");
    const auto updater =
            installAndUpdate(current, {{QStringLiteral("client.exe"), "older client"}}, proxied.address, environment);
    QVERIFY(updater && updater->waitForStarted());
    const QString registered = registrationAfter(updater.get(), current);
    QVERIFY2(!QFileInfo::exists(m_wine->hostPath(QStringLiteral("C:\\planted-library-loaded"))),
             "the planted library was loaded");
    QVERIFY2(!registered.isEmpty(), qPrintable(proxied.proxy->requests().join(QLatin1Char('\n'))));
    QVERIFY(proxied.proxy->requests().contains(QStringLiteral("accepted ntlm alice")));
}

void tst_WinePrograms::followsTheDisplayScale_data()
{
    QTest::addColumn<int>("dpi"); // the prefix's LogPixels
    QTest::newRow("96 dpi (100 %)") << 96;
    QTest::newRow("144 dpi (150 %)") << 144;
    QTest::newRow("192 dpi (200 %)") << 192;
}

// The uninstaller's window on a display of the prefix's scale is as large
// as the scale says (its texts and pictures at each scale are checked in
// tst_uninstallwidget, which runs here too).
void tst_WinePrograms::followsTheDisplayScale()
{
    QFETCH(int, dpi);
    const QString value = QStringLiteral("\"LogPixels\"=dword:%1\r\n").arg(dpi, 8, 16, QLatin1Char('0'));
    QVERIFY(m_wine->importRegistry(
            QStringLiteral(
                    "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n%1\r\n"
                    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts]"
                    "\r\n%1\r\n")
                    .arg(value),
            QStringLiteral("32")));
    const QString current = installBase + QStringLiteral("\\2.1.0");
    QVERIFY(writeFile(m_wine->hostPath(current + QStringLiteral("\\client.exe")), "client"));
    QVERIFY(writeFile(m_wine->hostPath(current + QStringLiteral("\\uninstall.exe")),
                      readFile(windowsProgram(QStringLiteral("code/install/uninstall/uninstall.exe")))));
    QVERIFY(m_wine->importRegistry(QStringLiteral("[%1]\r\n\"installDir\"=%2\r\n\r\n[%3]\r\n\"info\"=%4\r\n")
                                           .arg(uninstallKey, regString(current), clientKey,
                                                regString(QStringLiteral(R"({"exe":"client.exe","name":"Client"})"))),
                                   QStringLiteral("32")));
    const auto uninstall = m_wine->start(current + QStringLiteral("\\uninstall.exe"), {});
    QVERIFY(uninstall->waitForStarted());
    const auto stop = qScopeGuard([&uninstall] {
        uninstall->kill();
        uninstall->waitForFinished();
    });
    const double factor = dpi / 96.0;
    const QSize expected(int(586 * factor + 0.5), int(386 * factor + 0.5));
    QTRY_COMPARE_WITH_TIMEOUT(m_display->windowSize(QStringLiteral("Widget")), expected, 60000);
}

QTEST_MAIN(tst_WinePrograms)
#include "tst_wineprograms.moc"
