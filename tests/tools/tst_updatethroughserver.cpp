#include "nginxserver.h"
#include "patchedupdate.h"
#include "patchscenario.h"
#include "publisherrun.h"
#include "referenceserverprocess.h"
#include "registryfixture.h"
#include "releaselayout.h"
#include "updaterrun.h"
#include "sandbox.h"
#include "storedanswers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The real updater updating through the servers a vendor runs: loomi-server,
// and Debian's nginx with tools/server/nginx/ where it is installed.
// Compressed copies and patches as they come over the wire, a damaged copy, and the
// clearing of what earlier updates left once an update has succeeded.
class tst_UpdateThroughServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void updatesThroughTheReferenceServer();
    void clearsWhatEarlierUpdatesLeft();
    void corruptedCopyFailsTheDownload_data();
    void corruptedCopyFailsTheDownload();
    void updatesWithPatches_data();
    void updatesWithPatches();
    void updatesThroughNginx_data();
    void updatesThroughNginx();
    void updatesWithCopiesInDeepFolders_data();
    void updatesWithCopiesInDeepFolders();
    void refusesAWithdrawnVersion_data();
    void refusesAWithdrawnVersion();
    void reportsHowItEnded_data();
    void reportsHowItEnded();

private:
    int publish(const QString &version, const QString &source, const QString &prefix, const QStringList &options = {});
    // A sandbox holding an installation of version 2.0.0, or of the version
    // and files given, registered.
    QString installedSandbox(const QString &version = QStringLiteral("2.0.0"),
                             const QMap<QString, QByteArray> &files = {{QStringLiteral("client.exe"), "client 2.0"}});
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_UpdateThroughServer::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// These releases hold no uninstaller, which has tests of its own.
int tst_UpdateThroughServer::publish(const QString &version, const QString &source, const QString &prefix,
                                     const QStringList &options)
{
    QByteArray errors;
    const int status = runPublisher(path(QStringLiteral("releases")), version, source, prefix,
                                    QStringList{QStringLiteral("--without-uninstaller")} + options, &errors);
    if (status != 0)
        qWarning("%s", errors.constData());
    return status;
}

QString tst_UpdateThroughServer::installedSandbox(const QString &version, const QMap<QString, QByteArray> &files)
{
    return RegistryFixture::installedSandbox(path(QStringLiteral("sandbox")), version, files);
}

void tst_UpdateThroughServer::updatesThroughTheReferenceServer()
{
    ReferenceServerProcess server(path(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());
    const QString v1 = path(QStringLiteral("build-2.1.0"));
    QVERIFY(writeFile(v1 + QStringLiteral("/client.exe"), "client 2.1"));
    QVERIFY(writeFile(v1 + QStringLiteral("/plugins/max/menu.ms"), "menu"));
    QVERIFY(writeFile(v1 + QStringLiteral("/res/a/b/c/deep.dat"), QByteArray(70000, 'd')));
    QCOMPARE(publish(QStringLiteral("2.1.0"), v1, server.address()), 0);
    const QString v2 = path(QStringLiteral("build-2.2.0"));
    QVERIFY(QDir().mkpath(v2));
    QVERIFY(writeFile(v2 + QStringLiteral("/client.exe"), "client 2.2"));
    QVERIFY(writeFile(v2 + QStringLiteral("/plugins/max/menu.ms"), "menu"));
    QVERIFY(writeFile(v2 + QStringLiteral("/res/a/b/c/deep.dat"), QByteArray(70000, 'd')));
    QCOMPARE(publish(QStringLiteral("2.2.0"), v2, server.address()), 0);
    const QString sandbox = installedSandbox();
    QVERIFY(!sandbox.isEmpty());

    auto update = [&](const QString &version) {
        return UpdaterRun::untilRegistered(sandbox, server.address(), version);
    };
    auto downloads = [&] {
        QStringList files;
        for (const QString &line : server.log()) {
            if (line.contains(QLatin1String("getVersionStream.htm")))
                files << line;
        }
        files.removeDuplicates(); // a resent request is the same download
        return files;
    };

    QVERIFY(update(QStringLiteral("2.1.0")));
    QTRY_COMPARE_WITH_TIMEOUT(downloads().size(), 3, 5000);
    // The file that compresses came as its zstd copy; the short texts, which
    // have none, came as they are.
    const QStringList deep = downloads().filter(QStringLiteral("deep.dat"));
    QCOMPARE(deep.size(), 1);
    const QByteArray copy = readFile(path(QStringLiteral("releases/2.1.0/zstd/res/a/b/c/deep.dat")));
    QVERIFY(!copy.isEmpty());
    QVERIFY2(deep.first().endsWith(QStringLiteral(" 200 %1 zstd").arg(copy.size())), qPrintable(deep.first()));
    QVERIFY(downloads().filter(QStringLiteral("client.exe")).first().endsWith(QLatin1String(" 200 10")));
    const QString first = UpdaterRun::registeredInstallation(sandbox);
    QCOMPARE(readFile(first + QStringLiteral("/res/a/b/c/deep.dat")), QByteArray(70000, 'd'));
    QCOMPARE(readFile(first + QStringLiteral("/plugins/max/menu.ms")), QByteArray("menu"));

    QVERIFY(update(QStringLiteral("2.2.0")));
    QTRY_COMPARE_WITH_TIMEOUT(downloads().size(), 4, 5000); // exactly the changed file
    const QStringList all = downloads();
    QVERIFY(all.last().contains(QLatin1String("client.exe")));
    QVERIFY(all.last().endsWith(QLatin1String(" 200 10")));
    const QString second = UpdaterRun::registeredInstallation(sandbox);
    QVERIFY(second != first);
    QCOMPARE(readFile(second + QStringLiteral("/client.exe")), QByteArray("client 2.2"));
    QCOMPARE(readFile(second + QStringLiteral("/res/a/b/c/deep.dat")), QByteArray(70000, 'd'));
}

// After a successful update: the installations of ours older than the one
// it replaced go, and so does a stopped run's private folder; the replaced
// one stays for a way back, and so does everything not ours, not older, in
// use or reached through a link.
void tst_UpdateThroughServer::clearsWhatEarlierUpdatesLeft()
{
    ReferenceServerProcess server(path(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());
    const QString build = path(QStringLiteral("build-2.1.0"));
    QVERIFY(writeFile(build + QStringLiteral("/client.exe"), "client 2.1"));
    QCOMPARE(publish(QStringLiteral("2.1.0"), build, server.address()), 0);
    const QMap<QString, QByteArray> installation{{QStringLiteral("client.exe"), "client"},
                                                 {QStringLiteral("uninstall.exe"), "uninstaller"},
                                                 {QStringLiteral("data/cfg.ini"), "cfg"}};
    const QString sandbox = installedSandbox(QStringLiteral("2.0.4"), installation);
    QVERIFY(!sandbox.isEmpty());
    {
        std::unique_ptr<QSettings> entry(Platform::openRegistryKey(QStringLiteral(
                "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi")));
        entry->setValue(QStringLiteral("DisplayVersion"), QStringLiteral("2.0.4"));
    }

    const QString apps = sandbox + QStringLiteral("/apps/KestravaLoomi/");
    const QStringList goes{QStringLiteral("2.0.1"), QStringLiteral("1.9.0.12345"), QStringLiteral("2.0.8.00042")};
    const QStringList stays{QStringLiteral("2.0.4"), QStringLiteral("2.0.9"), QStringLiteral("2.0.2"),
                            QStringLiteral("notes")};
    for (const QString &folder : goes + stays) {
        for (auto it = installation.cbegin(); it != installation.cend(); ++it)
            QVERIFY(writeFile(apps + folder + QLatin1Char('/') + it.key(), it.value()));
    }
    QVERIFY(QFile::setPermissions(apps + QStringLiteral("2.0.8.00042"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)); // private: a stopped run's
    QVERIFY(writeFile(apps + QStringLiteral("2.0.0/photo.jpg"), "the user's"));
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    for (auto it = installation.cbegin(); it != installation.cend(); ++it)
        QVERIFY(writeFile(elsewhere + QLatin1Char('/') + it.key(), it.value()));
    QVERIFY(QFile::link(elsewhere, apps + QStringLiteral("1.0.0")));
    // 2.0.2 is in use: a program runs from it.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), apps + QStringLiteral("2.0.2/sleeper")));
    QProcess inUse;
    inUse.start(apps + QStringLiteral("2.0.2/sleeper"), {QStringLiteral("60")});
    QVERIFY2(inUse.waitForStarted(), qPrintable(inUse.errorString()));
    const auto stopInUse = qScopeGuard([&inUse] {
        inUse.kill();
        inUse.waitForFinished();
    });

    QByteArray log;
    QVERIFY2(UpdaterRun::untilRegistered(sandbox, server.address(), QStringLiteral("2.1.0"), &log), log.constData());
    const QString installed = UpdaterRun::registeredInstallation(sandbox);
    QCOMPARE(readFile(installed + QStringLiteral("/client.exe")), QByteArray("client 2.1"));
    QVERIFY2(log.contains("removing an earlier installation:"), log.constData());
    for (const QString &folder : goes)
        QVERIFY2(!QFileInfo::exists(apps + folder), qPrintable(folder));
    for (const QString &folder : stays)
        QCOMPARE(fileTree(apps + folder).value(QStringLiteral("data/cfg.ini")), QByteArray("cfg"));
    QCOMPARE(readFile(apps + QStringLiteral("2.0.0/photo.jpg")), QByteArray("the user's"));
    QVERIFY(QFileInfo(apps + QStringLiteral("1.0.0")).isSymLink());
    QCOMPARE(fileTree(elsewhere).size(), installation.size());
}

void tst_UpdateThroughServer::corruptedCopyFailsTheDownload_data()
{
    QTest::addColumn<QString>("coding");
    QTest::addColumn<QString>("damage");
    for (const char *coding : {"gzip", "zstd"}) {
        QTest::addRow("%s, garbled data", coding) << QString::fromLatin1(coding) << QStringLiteral("garble");
        QTest::addRow("%s, cut short", coding) << QString::fromLatin1(coding) << QStringLiteral("cut");
        QTest::addRow("%s, not %s at all", coding, coding) << QString::fromLatin1(coding) << QStringLiteral("raw");
    }
}

// A copy that does not decode to its file is a failed download: the
// updater says so and registers nothing.
void tst_UpdateThroughServer::corruptedCopyFailsTheDownload()
{
    QFETCH(QString, coding);
    QFETCH(QString, damage);

    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += "row " + QByteArray::number(i * 7919 % 10007) + '\n';
    QVERIFY(writeFile(path(QStringLiteral("build/client.exe")), "client 2.1"));
    QVERIFY(writeFile(path(QStringLiteral("build/res/table.txt")), text));
    ReferenceServerProcess server(path(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());
    QCOMPARE(publish(QStringLiteral("2.1.0"), path(QStringLiteral("build")), server.address(),
                     {QStringLiteral("--copies"), coding}),
             0);
    const QString copyPath = path(QStringLiteral("releases/2.1.0/%1/res/table.txt").arg(coding));
    QByteArray copy = readFile(copyPath);
    QVERIFY(copy.size() > 1000);
    if (damage == QLatin1String("garble"))
        copy.replace(copy.size() / 2, 64, QByteArray(64, '\xa5'));
    else if (damage == QLatin1String("cut"))
        copy.truncate(copy.size() / 2);
    else
        copy = text;
    QVERIFY(writeFile(copyPath, copy));
    const QString sandbox = installedSandbox();
    QVERIFY(!sandbox.isEmpty());

    QByteArray log;
    QVERIFY2(UpdaterRun::untilFailureShown(sandbox, server.address(), QStringLiteral("2.1.0"), &log), log.constData());
    QVERIFY(!server.log().filter(QStringLiteral("table.txt")).filter(QLatin1Char(' ') + coding).isEmpty());
    QVERIFY2(log.contains("download failed:"), log.constData());
    QVERIFY(!readFile(sandbox + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini")).contains("DisplayVersion=2.1.0"));
}

void tst_UpdateThroughServer::updatesWithPatches_data()
{
    PatchScenario::addRows();
}

// A changed program comes as a patch from the installed one; where the patch
// cannot make it, as the whole file. Either way the new installation is the
// release, byte for byte.
void tst_UpdateThroughServer::updatesWithPatches()
{
    QFETCH(int, scenario);
    ReferenceServerProcess server(path(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());
    updateWithPatches(PatchScenario(scenario), m_dir->path(), path(QStringLiteral("releases")),
                      path(QStringLiteral("sandbox")), server.address(), [&server] { return server.log(); });
}

void tst_UpdateThroughServer::updatesThroughNginx_data()
{
    PatchScenario::addRows();
}

// The real updater through nginx: a patched program, or the whole file
// where the patch fails or is missing; the new installation is the release
// byte for byte, and nginx served exactly what loomi-server would have.
void tst_UpdateThroughServer::updatesThroughNginx()
{
    QFETCH(int, scenario);
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    NginxServer server(path(QStringLiteral("releases")));
    QVERIFY2(!server.address().isEmpty(), server.errors().constData());
    updateWithPatches(PatchScenario(scenario), m_dir->path(), path(QStringLiteral("releases")),
                      path(QStringLiteral("sandbox")), server.address(), [&server] { return server.log(); });
}

void tst_UpdateThroughServer::updatesWithCopiesInDeepFolders_data()
{
    QTest::addColumn<QString>("coding"); // the copies published
    QTest::newRow("zstd and gzip: zstd's taken") << QStringLiteral("zstd");
    QTest::newRow("gzip only, as before zstd") << QStringLiteral("gzip");
}

// Files the updater takes as their compressed copies, in folders deep and
// with names that their addresses percent-encode.
void tst_UpdateThroughServer::updatesWithCopiesInDeepFolders()
{
    QFETCH(QString, coding);
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    NginxServer server(path(QStringLiteral("releases")));
    QVERIFY2(!server.address().isEmpty(), server.errors().constData());

    QByteArray table;
    for (int i = 0; i < 20000; ++i)
        table += "row " + QByteArray::number(i * 7919 % 10007) + '\n';
    const QMap<QString, QByteArray> release{
            {QStringLiteral("client.exe"), "client 2.1"},
            {QStringLiteral("客户端 data/深 层/table.txt"), table},
            {QStringLiteral("res/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/deep.bin"), randomBytes(5000, 9)},
            {QStringLiteral("res/zeros.dat"), QByteArray(70000, '\0')}};
    for (auto it = release.cbegin(); it != release.cend(); ++it)
        QVERIFY(writeFile(path(QStringLiteral("build/") + it.key()), it.value()));
    QByteArray errors;
    QVERIFY2(runPublisher(path(QStringLiteral("releases")), QStringLiteral("2.1.0"), path(QStringLiteral("build")),
                          server.address(),
                          {QStringLiteral("--without-uninstaller"), QStringLiteral("--copies"),
                           coding == QLatin1String("zstd") ? QStringLiteral("zstd,gzip") : coding},
                          &errors)
                     == 0,
             errors.constData());
    const QString sandbox = installedSandbox();
    QVERIFY(!sandbox.isEmpty());

    QByteArray log;
    QVERIFY2(UpdaterRun::untilRegistered(sandbox, server.address(), QStringLiteral("2.1.0"), &log), log.constData());
    QVERIFY(fileTree(UpdaterRun::registeredInstallation(sandbox)) == release);
    QTRY_COMPARE(server.log().filter(QStringLiteral("getVersionStream.htm")).size(), 4);
    const QStringList files = server.log().filter(QStringLiteral("getVersionStream.htm"));
    for (const QString &name : {QStringLiteral("table.txt"), QStringLiteral("zeros.dat")}) {
        const QStringList lines = files.filter(name);
        const QString copy = name == QLatin1String("table.txt") ? QStringLiteral("客户端 data/深 层/table.txt")
                                                                : QStringLiteral("res/zeros.dat");
        const qint64 size = QFileInfo(path(QStringLiteral("releases/2.1.0/%1/").arg(coding) + copy)).size();
        QVERIFY(size > 0);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QStringLiteral(" 200 %1 %2").arg(size).arg(coding)), qPrintable(lines.first()));
    }
    QVERIFY2(files.filter(QStringLiteral("deep.bin")).value(0).endsWith(QLatin1String(" 200 5000")),
             qPrintable(files.join(QLatin1Char('\n'))));
}

void tst_UpdateThroughServer::refusesAWithdrawnVersion_data()
{
    QTest::addColumn<bool>("nginx");
    QTest::newRow("loomi-server") << false;
    QTest::newRow("nginx") << true;
}

// A version withdrawn after it was published: the updater asked for it
// fails on the manifest, and says why.
void tst_UpdateThroughServer::refusesAWithdrawnVersion()
{
    QFETCH(bool, nginx);
    if (nginx && !NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    std::unique_ptr<ReferenceServerProcess> reference;
    std::unique_ptr<NginxServer> nginxServer;
    QString address;
    if (nginx) {
        nginxServer = std::make_unique<NginxServer>(path(QStringLiteral("releases")));
        address = nginxServer->address();
    } else {
        reference = std::make_unique<ReferenceServerProcess>(path(QStringLiteral("releases")));
        address = reference->address();
    }
    QVERIFY(!address.isEmpty());
    QVERIFY(writeFile(path(QStringLiteral("build/client.exe")), "client 2.1"));
    QCOMPARE(publish(QStringLiteral("2.1.0"), path(QStringLiteral("build")), address), 0);
    QCOMPARE(QProcess::execute(QStringLiteral(LOOMI_PUBLISH_PATH),
                               {QStringLiteral("--releases"), path(QStringLiteral("releases")),
                                QStringLiteral("--withdraw"), QStringLiteral("2.1.0")}),
             0);
    const QString sandbox = installedSandbox();
    QVERIFY(!sandbox.isEmpty());

    QByteArray log;
    QVERIFY2(UpdaterRun::untilFailureShown(sandbox, address, QStringLiteral("2.1.0"), &log), log.constData());
    QVERIFY2(log.contains("manifest request failed: ") && log.contains(" - HTTP 410 Gone - the version was withdrawn"),
             log.constData());
    QVERIFY(!readFile(sandbox + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini")).contains("DisplayVersion=2.1.0"));
}

void tst_UpdateThroughServer::reportsHowItEnded_data()
{
    QTest::addColumn<bool>("reports");      // the vendor's switch
    QTest::addColumn<QString>("installed"); // the sandbox's version
    QTest::addColumn<QString>("asked");
    // How 2.1.0 is published: "signed", "unsigned", "damaged" (a file), "garbled" (the manifest).
    QTest::addColumn<QString>("release");
    QTest::addColumn<QJsonObject>("expected");

    const auto failed = [](const QString &from, const QString &to, const QString &cause, const QString &detail,
                           qint64 copied = 0, qint64 downloaded = 0) {
        return QJsonObject{{QStringLiteral("from_version"), from}, {QStringLiteral("to_version"), to},
                           {QStringLiteral("installed"), 0},       {QStringLiteral("cause"), cause},
                           {QStringLiteral("detail"), detail},     {QStringLiteral("copied"), copied},
                           {QStringLiteral("patched"), 0},         {QStringLiteral("downloaded"), downloaded}};
    };
    const QString v200 = QStringLiteral("2.0.0");
    const QString v210 = QStringLiteral("2.1.0");
    // The unchanged 5000 bytes are copied, the 10 of the new client fetched.
    QTest::newRow("installed") << true << v200 << v210 << QStringLiteral("signed")
                               << QJsonObject{
                                          {QStringLiteral("from_version"), v200}, {QStringLiteral("to_version"), v210},
                                          {QStringLiteral("installed"), 1},       {QStringLiteral("cause"), QString()},
                                          {QStringLiteral("detail"), QString()},  {QStringLiteral("copied"), 5000},
                                          {QStringLiteral("patched"), 0},         {QStringLiteral("downloaded"), 10}};
    QTest::newRow("installed, reports off") << false << v200 << v210 << QStringLiteral("signed") << QJsonObject();
    QTest::newRow("failed, reports off") << false << v200 << QStringLiteral("2.5.0") << QStringLiteral("signed")
                                         << QJsonObject();
    QTest::newRow("manifest unreachable")
            << true << v200 << QStringLiteral("2.5.0") << QStringLiteral("signed")
            << failed(v200, QStringLiteral("2.5.0"), QStringLiteral("manifest unreachable"), QString());
    QTest::newRow("manifest malformed") << true << v200 << v210 << QStringLiteral("garbled")
                                        << failed(v200, v210, QStringLiteral("manifest malformed"), QString());
    QTest::newRow("manifest refused") << true << v200 << v210 << QStringLiteral("unsigned")
                                      << failed(v200, v210, QStringLiteral("manifest refused"),
                                                QStringLiteral("unsigned"));
    QTest::newRow("downgrade") << true << QStringLiteral("2.2.0") << v210 << QStringLiteral("signed")
                               << failed(QStringLiteral("2.2.0"), v210, QStringLiteral("downgrade"), QString());
    QTest::newRow("download failed") << true << v200 << v210 << QStringLiteral("damaged")
                                     << failed(v200, v210, QStringLiteral("download failed"),
                                               QStringLiteral("not the file"), 5000, 0);
}

// With the vendor's switch on, each run's end is one row in the server's
// store: the versions, the result, the cause's kind and where the bytes
// came from. With it off nothing is posted at all.
void tst_UpdateThroughServer::reportsHowItEnded()
{
    QFETCH(bool, reports);
    QFETCH(QString, installed);
    QFETCH(QString, asked);
    QFETCH(QString, release);
    QFETCH(QJsonObject, expected);

    const QString database = path(QStringLiteral("loomi.sqlite"));
    ReferenceServerProcess server(path(QStringLiteral("releases")),
                                  {QStringLiteral("--database"), QStringLiteral("sqlite:") + database});
    QVERIFY(!server.address().isEmpty());
    QVERIFY(writeFile(path(QStringLiteral("build/client.exe")), "client 2.1"));
    QVERIFY(writeFile(path(QStringLiteral("build/data/same.bin")), QByteArray(5000, 's')));
    QCOMPARE(publish(QStringLiteral("2.1.0"), path(QStringLiteral("build")), server.address(),
                     release == QLatin1String("unsigned")
                             ? QStringList{QStringLiteral("--unsigned")}
                             : QStringList{QStringLiteral("--copies"), QStringLiteral("none")}),
             0);
    if (release == QLatin1String("damaged"))
        QVERIFY(writeFile(path(QStringLiteral("releases/2.1.0/files/client.exe")), "client 6.6"));
    if (release == QLatin1String("garbled"))
        QVERIFY(writeFile(path(QStringLiteral("releases/2.1.0/") + QLatin1String(ReleaseLayout::manifestName)),
                          "<manifest><file"));
    const QString info = QStringLiteral(R"({"exe":"client.exe","reports":%1})")
                                 .arg(reports ? QStringLiteral("true") : QStringLiteral("false"));
    const QString sandbox = RegistryFixture::installedSandbox(
            path(QStringLiteral("sandbox")), installed,
            {{QStringLiteral("client.exe"), "client 2.0"}, {QStringLiteral("data/same.bin"), QByteArray(5000, 's')}},
            info);
    QVERIFY(!sandbox.isEmpty());

    QByteArray log;
    const QByteArray end = !reports
            ? QByteArray(expected.isEmpty() && asked == QLatin1String("2.1.0") ? "installation finished:"
                                                                               : "failure shown:")
            : QByteArray("outcome report taken");
    QVERIFY2(UpdaterRun::untilLogged(sandbox, server.address(), asked, end, &log), log.constData());
    QVERIFY2(log.contains(reports ? "outcome reports on" : "outcome reports off"), log.constData());
    const QList<QJsonObject> rows = storedRows(database, QStringLiteral("update_outcomes"));
    if (!reports) {
        QVERIFY2(!log.contains("outcome report:"), log.constData());
        QVERIFY(server.log().filter(QStringLiteral("postUpdateOutcome")).isEmpty());
        QVERIFY(rows.isEmpty());
        return;
    }
    QCOMPARE(rows.size(), 1);
    QJsonObject row = rows.first();
    QVERIFY(row.value(QStringLiteral("seconds")).toDouble() >= 0);
    QVERIFY(qAbs(row.value(QStringLiteral("received")).toDouble() - QDateTime::currentSecsSinceEpoch()) < 600);
    for (const char *column : {"id", "received", "seconds"})
        row.remove(QLatin1String(column));
    QVERIFY2(row == expected, QJsonDocument(row).toJson().constData());
    // Nothing of the user, the machine or a path went out: only these.
    const int start = log.indexOf("outcome report: ") + 16;
    const QJsonObject sent = QJsonDocument::fromJson(log.mid(start, log.indexOf('\n', start) - start)).object();
    QStringList names = sent.keys();
    names.removeAll(QStringLiteral("cause"));
    names.removeAll(QStringLiteral("detail"));
    QCOMPARE(names,
             (QStringList{QStringLiteral("copied"), QStringLiteral("downloaded"), QStringLiteral("from"),
                          QStringLiteral("patched"), QStringLiteral("result"), QStringLiteral("seconds"),
                          QStringLiteral("to")}));
}

QTEST_GUILESS_MAIN(tst_UpdateThroughServer)
#include "tst_updatethroughserver.moc"
