/*
 * Drives loomi-server, nginx's serve.sh and loomi-server's systemd unit as outside processes, each
 * test in a temporary folder that init makes afresh. Some tests start a program with QProcess and
 * check its exit code and standard error. Others go through ReferenceServerProcess or NginxServer,
 * whose address is empty when the server did not come up. Releases are written with publish before
 * a server is pointed at them, and requests go out through fetch. Tests that need nginx or
 * systemd-analyze skip themselves when the tool is not installed.
 */
#include "httprequests.h"
#include "nginxserver.h"
#include "publisherrun.h"
#include "referenceserverprocess.h"
#include "sandbox.h"
#include "storedanswers.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

// Running the servers as a vendor does: loomi-server's refusals to start
// and its deadline for slow clients, nginx's serve.sh, which refuses what it
// cannot serve and leaves nothing behind, and loomi-server's systemd unit.
class tst_Serving : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void serverRefusesToStart();
    void slowClientsDoNotStopTheServer();
    void serveScriptRefuses_data();
    void serveScriptRefuses();
    void serveScriptLeavesNothingBehind();
    void serviceUnitIsSound();
    void keepsAnswersInItsStateFolder();

private:
    // Writes the build folder into this test's releases folder under the given version and URL
    // prefix, and returns runPublisher's status, which tests expect to be 0.
    int publish(const QString &version, const QString &source, const QString &prefix)
    {
        return runPublisher(path(QStringLiteral("releases")), version, source, prefix,
                            {QStringLiteral("--without-uninstaller")});
    }
    // Resolves a name inside this test's temporary folder, so everything a test writes goes when
    // that folder is removed.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // Replaced by init before each test function. The unique_ptr lets reset destroy the previous
    // test's folder together with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_Serving::init()
{
    // A new folder per test keeps one test's releases, tmp and state folders out of the next.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_Serving::serverRefusesToStart()
{
    // A releases folder that is not there is a mistake in the command, not an empty server.
    QProcess missing;
    // Port 0 is one loomi-server accepts (keepsAnswersInItsStateFolder starts it so), so the
    // missing folder is the only thing wrong with this command.
    missing.start(QStringLiteral(LOOMI_SERVER_PATH),
                  {QStringLiteral("--releases"), path(QStringLiteral("nowhere")), QStringLiteral("--port"),
                   QStringLiteral("0")});
    QVERIFY(missing.waitForFinished(10000));
    // Exit code 2 marks a refused command line, as distinct from 1 for a server that could not
    // listen.
    QCOMPARE(missing.exitCode(), 2);
    QVERIFY(missing.readAllStandardError().contains("does not exist"));

    // The reports file is gone, and says where the answers went.
    QProcess reports;
    // The releases folder exists here, so the refusal can only come from --reports, and its
    // message must name --database instead.
    reports.start(QStringLiteral(LOOMI_SERVER_PATH),
                  {QStringLiteral("--releases"), m_dir->path(), QStringLiteral("--reports"),
                   path(QStringLiteral("r.jsonl"))});
    QVERIFY(reports.waitForFinished(10000));
    QCOMPARE(reports.exitCode(), 2);
    QVERIFY(reports.readAllStandardError().contains("--database"));

    // A second server on a port in use fails instead of taking a share of the first one's requests.
    ReferenceServerProcess first(path(QStringLiteral("releases")));
    QVERIFY(!first.address().isEmpty());
    // The second server is given the very port the first one got, read back from the first one's
    // address URL.
    ReferenceServerProcess second(path(QStringLiteral("releases")),
                                  {QStringLiteral("--port"), QString::number(QUrl(first.address()).port())});
    QVERIFY(second.address().isEmpty());
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.errors().contains("cannot listen"));
    // The first server still answers after the second one failed. A 404 for a version that was
    // never published is enough to show that.
    QCOMPARE(fetch(first.address() + QStringLiteral("getVersionFile.htm?version=7.7")).status, 404);
}

void tst_Serving::slowClientsDoNotStopTheServer()
{
    QVERIFY(writeFile(path(QStringLiteral("build/ok.txt")), "ok"));
    QCOMPARE(publish(QStringLiteral("1.0"), path(QStringLiteral("build")), QStringLiteral("http://h/")), 0);
    // A short head deadline, so that slow clients are dropped well inside the 20-second wait
    // below.
    ReferenceServerProcess server(path(QStringLiteral("releases")),
                                  {QStringLiteral("--head-deadline"), QStringLiteral("2")});
    QVERIFY(!server.address().isEmpty());
    const QUrl url(server.address());

    // Clients that send their request a byte at a time, well inside the
    // per-read time-out, and would go on for minutes.
    const QByteArray request = "GET /getVersionFile.htm?version=1.0 HTTP/1.1\r\nHost: x\r\nX-Padding: "
            + QByteArray(2000, 'p') + "\r\n\r\n";
    // Forty connections are opened before any request bytes go out, so the fetch below has to be
    // served while all of them are still pending.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<QTcpSocket>());
        slow.back()->connectToHost(url.host(), quint16(url.port()));
        QVERIFY(slow.back()->waitForConnected(5000));
    }
    int sent = 0;
    QTimer dribble;
    // On each tick, every socket that is still connected gets the byte at offset sent, and sockets
    // the server has closed are passed over. The request is about 2070 bytes: 46 for the request
    // line, 9 for Host, 11 plus 2000 for the padding header and 4 for the blank line. At one byte
    // per 200 ms it would take some seven minutes to finish.
    connect(&dribble, &QTimer::timeout, this, [&] {
        for (auto &socket : slow) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(request.mid(sent, 1));
        }
        // One offset shared by all sockets, so every socket stands at the same point in the
        // request.
        ++sent;
    });
    dribble.start(200);

    // Everyone else is answered meanwhile.
    const Reply reply = fetch(server.address() + QStringLiteral("getVersionFile.htm?version=1.0"));
    QCOMPARE(reply.status, 200);
    // And the slow ones are shown the door once their time is up.
    for (auto &socket : slow)
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 20000);
    // The server closed every socket before the whole request had been sent. That means it cut
    // them off, and did not answer a finished request.
    QVERIFY(sent < request.size());
}

void tst_Serving::serveScriptRefuses_data()
{
    QTest::addColumn<QStringList>("arguments"); // {releases}: a releases folder; {port}: a port in use
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says");

    // Placeholder that serveScriptRefuses replaces with a releases folder it makes, since each
    // test's folder exists only while that test runs.
    const QString releases = QStringLiteral("{releases}");
    // Without --releases, the script prints its usage and exits 2.
    QTest::newRow("no releases folder") << QStringList{QStringLiteral("--port"), QStringLiteral("8080")} << 2
                                        << QByteArray("usage:");
    QTest::newRow("a releases folder that is not there")
            << QStringList{QStringLiteral("--releases"), QStringLiteral("/nonexistent/releases"),
                           QStringLiteral("--port"), QStringLiteral("8080")}
            << 2 << QByteArray("does not exist");
    // Unlike loomi-server, serve.sh refuses port 0.
    QTest::newRow("port 0") << QStringList{QStringLiteral("--releases"), releases, QStringLiteral("--port"),
                                           QStringLiteral("0")}
                            << 2 << QByteArray("bad port");
    // Only --tls-cert is given; the script wants it together with its key.
    QTest::newRow("a certificate without its key")
            << QStringList{QStringLiteral("--releases"), releases, QStringLiteral("--port"), QStringLiteral("8080"),
                           QStringLiteral("--tls-cert"), releases}
            << 2 << QByteArray("go together");
    // A value holding a semicolon and a space must be refused for its form before it goes
    // anywhere.
    QTest::newRow("a survey upstream that is not http://HOST:PORT") << QStringList{QStringLiteral("--releases"),
                                                                                   releases,
                                                                                   QStringLiteral("--port"),
                                                                                   QStringLiteral("8080"),
                                                                                   QStringLiteral("--survey-upstream"),
                                                                                   QStringLiteral("127.0.0.1; evil")}
                                                                    << 2 << QByteArray("is not http://HOST:PORT");
    // The only row with exit code 1: the arguments are well formed, but nginx cannot take the
    // port.
    QTest::newRow("a port in use") << QStringList{QStringLiteral("--releases"), releases, QStringLiteral("--port"),
                                                  QStringLiteral("{port}")}
                                   << 1 << QByteArray("did not start");
}

// serve.sh refuses what it cannot serve, and leaves nothing behind then.
void tst_Serving::serveScriptRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    // A socket listening for the whole test gives the {port} row a port known to be in use. The
    // other rows do not use it.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    QVERIFY(QDir().mkpath(path(QStringLiteral("releases"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
    // The placeholders are replaced only after the folders exist, so the rows that name them point
    // at real folders.
    arguments.replaceInStrings(QStringLiteral("{releases}"), path(QStringLiteral("releases")));
    arguments.replaceInStrings(QStringLiteral("{port}"), QString::number(taken.serverPort()));

    QProcess serve;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // TMPDIR points at an empty folder, so anything the script leaves in its temporary space shows
    // up in the final check.
    environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    serve.setProcessEnvironment(environment);
    // Running the script through bash means it does not need to be executable.
    serve.start(QStringLiteral("bash"), QStringList{NginxServer::script()} + arguments);
    QVERIFY(serve.waitForFinished(30000));
    const QByteArray errors = serve.readAllStandardError();
    QCOMPARE(serve.exitCode(), status);
    QVERIFY2(errors.contains(says), errors.constData());
    // Refusals go to standard error only.
    QVERIFY(serve.readAllStandardOutput().isEmpty());
    // Hidden entries are listed as well, so a leftover dotfile also fails the test.
    QCOMPARE(QDir(path(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// All that nginx writes lies in serve.sh's own folder, which goes with
// nginx when serve.sh is ended.
void tst_Serving::serveScriptLeavesNothingBehind()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
    NginxServer::Options options;
    // TMPDIR is set for serve.sh through the options, so its working folder is made under this
    // test's tmp.
    options.environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    QVERIFY(writeFile(path(QStringLiteral("build/ok.txt")), "ok"));
    QCOMPARE(publish(QStringLiteral("1.1"), path(QStringLiteral("build")), QStringLiteral("http://h/")), 0);
    NginxServer server(path(QStringLiteral("releases")), options);
    QVERIFY2(!server.address().isEmpty(), server.errors().constData());
    QCOMPARE(fetch(server.address() + QStringLiteral("getVersionFile.htm?version=1.1")).status, 200);

    // Exactly one folder must exist: the one serve.sh made for this nginx.
    const QStringList folders = QDir(path(QStringLiteral("tmp"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    const QString folder = path(QStringLiteral("tmp/") + folders.first());
    // Signal 0 only checks that the pid read from nginx.pid names a live process; nothing is sent
    // to it.
    const qint64 nginx = readFile(folder + QStringLiteral("/nginx.pid")).trimmed().toLongLong();
    QVERIFY(nginx > 0);
    QCOMPARE(::kill(pid_t(nginx), 0), 0);

    QVERIFY(server.stop());
    QVERIFY(!QFileInfo::exists(folder));
    // QTRY_VERIFY retries until nginx has exited. ESRCH then shows the process is gone, rather
    // than that it could not be signalled.
    QTRY_VERIFY(::kill(pid_t(nginx), 0) != 0);
    QCOMPARE(errno, ESRCH);
}

// The unit file is one that systemd takes, and a tight one.
void tst_Serving::serviceUnitIsSound()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    // The unit names the program where a vendor installs it; here it is the one built.
    QByteArray unit = readFile(QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/../tools/server/loomi-server.service"));
    // Checking the installed path first means a change to it in the unit fails here, instead of
    // verify quietly checking a program at that path.
    QVERIFY(unit.contains("ExecStart=/usr/local/bin/loomi-server "));
    unit.replace("/usr/local/bin/loomi-server", LOOMI_SERVER_PATH);
    const QString file = path(QStringLiteral("loomi-server.service"));
    QVERIFY(writeFile(file, unit));

    QProcess verify;
    // --man=no keeps verify from checking the manual pages the unit names.
    verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), file});
    QVERIFY(verify.waitForFinished(60000));
    const QByteArray findings = verify.readAllStandardError() + verify.readAllStandardOutput();
    // Skipped only when systemd-analyze cannot set itself up on this machine. Any other nonzero
    // exit fails below.
    if (verify.exitCode() != 0 && findings.contains("Failed to initialize"))
        QSKIP("systemd-analyze cannot verify units here");
    QCOMPARE(verify.exitCode(), 0);
    // Any warning at all fails the test, not just an error.
    QVERIFY2(findings.trimmed().isEmpty(), findings.constData());

    // systemd's own grading of what the service could reach, from 0 (none) to 100.
    QProcess security;
    // --offline=yes grades the file alone. --threshold=20 makes the exit code nonzero when the
    // overall exposure is above 20.
    security.start(
            analyze,
            {QStringLiteral("security"), QStringLiteral("--offline=yes"), QStringLiteral("--threshold=20"), file});
    QVERIFY(security.waitForFinished(60000));
    const QByteArray grading = security.readAllStandardOutput();
    // Only the tail of the grading is shown, where the overall score is printed.
    QVERIFY2(security.exitCode() == 0, grading.right(300).constData());
}

// As systemd runs it: the answers in SQLite in the state folder it names,
// an earlier reports file taken in once.
void tst_Serving::keepsAnswersInItsStateFolder()
{
    const QString state = path(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(state) && QDir().mkpath(path(QStringLiteral("releases"))));
    // One answer in the reports-file format, to be taken in at start-up.
    QVERIFY(writeFile(path(QStringLiteral("reports.jsonl")), "{\"rows\":[{\"id\":1}]}\n"));
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // STATE_DIRECTORY is set as systemd sets it; the store ends up as loomi.sqlite in that folder.
    env.insert(QStringLiteral("STATE_DIRECTORY"), state);
    server.setProcessEnvironment(env);
    server.start(QStringLiteral(LOOMI_SERVER_PATH),
                 {QStringLiteral("--releases"), path(QStringLiteral("releases")), QStringLiteral("--port"),
                  QStringLiteral("0"), QStringLiteral("--import-answers"), path(QStringLiteral("reports.jsonl"))});
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
    const QString address = QString::fromUtf8(server.readLine()).section(QLatin1Char(' '), 2).trimmed();
    // Posts a second answer while the server runs, so the store must end up holding both the
    // imported answer and this one.
    QCOMPARE(fetch(address + QStringLiteral("cms/uninstallReason/getUserUninstallReason"), R"({"rows":[{"id":2}]})")
                     .status,
             200);
    // The store is read only once the process has exited after terminate.
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    // The imported answer comes first and the posted one second.
    QCOMPARE(storedAnswers(state + QStringLiteral("/loomi.sqlite")),
             (QByteArrayList{"{\"rows\":[{\"id\":1}]}", "{\"rows\":[{\"id\":2}]}"}));
    // The reports file is renamed with .imported, so it is not taken in again at the next start.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("reports.jsonl"))));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("reports.jsonl.imported"))));
}

QTEST_GUILESS_MAIN(tst_Serving)
#include "tst_serving.moc"
