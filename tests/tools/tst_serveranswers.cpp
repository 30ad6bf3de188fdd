#include "httprequests.h"
#include "nginxserver.h"
#include "patchedupdate.h"
#include "patchscenario.h"
#include "publisherrun.h"
#include "referenceserverprocess.h"
#include "registryfixture.h"
#include "updaterrun.h"
#include "sandbox.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <memory>

// Serving in production: Debian's nginx with tools/server/nginx/ over a
// published releases folder answers the updater as loomi-server does, over
// HTTP and HTTPS, and the real updater updates through it; loomi-server
// over TLS; its systemd unit.
class tst_NginxServe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void answersAsTheReferenceServer_data();
    void answersAsTheReferenceServer();
    void updatesThroughNginx_data();
    void updatesThroughNginx();
    void updatesWithGzipCopiesInDeepFolders();
    void passesTheSurveyOn();
    void serveScriptRefuses_data();
    void serveScriptRefuses();
    void serveScriptLeavesNothingBehind();
    void serviceUnitIsSound();

private:
    QString fixture(const QString &relative) const { return m_fixture.filePath(relative); }
    QString work(const QString &relative) const { return m_work->filePath(relative); }
    // A sandbox holding an installation of version with files, registered.
    QString installedSandbox(const QString &version, const QMap<QString, QByteArray> &files);

    // Two published versions (1.0, and 1.1 with a patch from 1.0) and the
    // four servers over them, for the table of answers.
    QTemporaryDir m_fixture;
    QList<QSslCertificate> m_authority;
    QString m_patchSource; // the folder of 1.1's patch
    std::unique_ptr<ReferenceServerProcess> m_reference;
    std::unique_ptr<ReferenceServerProcess> m_referenceTls;
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<NginxServer> m_nginxTls;
    std::unique_ptr<QTemporaryDir> m_work;
};

void tst_NginxServe::initTestCase()
{
    QVERIFY(m_fixture.isValid());
    QByteArray program = randomBytes(200000, 11);
    QByteArray text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + QByteArray::number(i) + '\n';
    for (const QString &version : {QStringLiteral("1.0"), QStringLiteral("1.1")}) {
        const QString build = fixture(QStringLiteral("build-") + version);
        program.replace(4000, 16, version.toLatin1().repeated(8).left(16));
        QVERIFY(writeFile(build + QStringLiteral("/client.exe"), program));
        QVERIFY(writeFile(build + QStringLiteral("/a.txt"), "a"));
        QVERIFY(writeFile(build + QStringLiteral("/text.txt"), text));
        QVERIFY(writeFile(build + QStringLiteral("/sub/b.bin"), randomBytes(30000, 12)));
        QVERIFY(writeFile(build + QStringLiteral("/客户 端/x y.txt"), "hi"));
        QByteArray errors;
        QVERIFY2(runPublisher(fixture(QStringLiteral("releases")), version, build, QStringLiteral("http://h/"),
                              {QStringLiteral("--without-uninstaller")}, &errors)
                         == 0,
                 errors.constData());
    }
    const QStringList patches =
            QDir(fixture(QStringLiteral("releases/1.1/patches"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(patches.size(), 1);
    m_patchSource = patches.first();
    QVERIFY(QFileInfo(fixture(QStringLiteral("releases/1.1/gzip/text.txt"))).isFile());
    // What no answer may show: files beside the releases and beside the
    // folder of releases, and a link that leads there.
    QVERIFY(writeFile(fixture(QStringLiteral("releases/secret.txt")), "secret"));
    QVERIFY(writeFile(fixture(QStringLiteral("secret.txt")), "secret"));
    QVERIFY(QFile::link(fixture(QStringLiteral("secret.txt")), fixture(QStringLiteral("releases/1.1/files/out"))));

    QCOMPARE(QProcess::execute(QStringLiteral("bash"),
                               {QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/helpers/make-tls-certificates.sh"),
                                fixture(QStringLiteral("tls"))}),
             0);
    m_authority = QSslCertificate::fromPath(fixture(QStringLiteral("tls/ca.pem")));
    QCOMPARE(m_authority.size(), 1);
    const QString certificate = fixture(QStringLiteral("tls/trusted.pem"));
    const QString key = fixture(QStringLiteral("tls/trusted.key"));

    m_reference = std::make_unique<ReferenceServerProcess>(fixture(QStringLiteral("releases")));
    QVERIFY(!m_reference->address().isEmpty());
    m_referenceTls = std::make_unique<ReferenceServerProcess>(
            fixture(QStringLiteral("releases")),
            QStringList{QStringLiteral("--tls-cert"), certificate, QStringLiteral("--tls-key"), key});
    QVERIFY2(m_referenceTls->address().startsWith(QLatin1String("https://127.0.0.1:")),
             m_referenceTls->errors().constData());
    if (NginxServer::available()) {
        m_nginx = std::make_unique<NginxServer>(fixture(QStringLiteral("releases")));
        QVERIFY2(m_nginx->address().startsWith(QLatin1String("http://127.0.0.1:")), m_nginx->errors().constData());
        NginxServer::Options tls;
        tls.tlsCertificate = certificate;
        tls.tlsKey = key;
        m_nginxTls = std::make_unique<NginxServer>(fixture(QStringLiteral("releases")), tls);
        QVERIFY2(m_nginxTls->address().startsWith(QLatin1String("https://127.0.0.1:")),
                 m_nginxTls->errors().constData());
    }
}

void tst_NginxServe::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
}

void tst_NginxServe::answersAsTheReferenceServer_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("acceptEncoding"); // null: no such header
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("gzipped"); // Content-Encoding: gzip
    QTest::addColumn<bool>("vary");    // Vary: Accept-Encoding
    QTest::addColumn<QString>("body"); // the file under releases/ that is the body; none: empty

    const QString stream = QStringLiteral("getVersionStream.htm?path=");
    const QByteArray none;
    QTest::newRow("manifest") << QStringLiteral("getVersionFile.htm?version=1.1") << QByteArray("identity") << 200
                              << false << false << QStringLiteral("1.1/manifest.xml");
    QTest::newRow("manifest, unknown version")
            << QStringLiteral("getVersionFile.htm?version=7.7") << none << 404 << false << false << QString();
    QTest::newRow("manifest, no version")
            << QStringLiteral("getVersionFile.htm") << none << 400 << false << false << QString();
    QTest::newRow("manifest, version leaving the releases")
            << QStringLiteral("getVersionFile.htm?version=..") << none << 400 << false << false << QString();
    QTest::newRow("file, the updater's form")
            << stream + QStringLiteral("files/%5Csub%5C/b.bin&version=1.1") << QByteArray("gzip") << 200 << false
            << true << QStringLiteral("1.1/files/sub/b.bin");
    QTest::newRow("file, blanks and Chinese in its folder and name")
            << stream + QStringLiteral("files/%5C%E5%AE%A2%E6%88%B7%20%E7%AB%AF%5C/x%20y.txt&version=1.1") << none
            << 200 << false << true << QStringLiteral("1.1/files/客户 端/x y.txt");
    QTest::newRow("file, slashes and dots") << stream + QStringLiteral("files/./sub//b.bin/&version=1.1") << none << 200
                                            << false << true << QStringLiteral("1.1/files/sub/b.bin");
    QTest::newRow("file, parameters the other way round")
            << QStringLiteral("getVersionStream.htm?version=1.1&path=files/a.txt") << none << 200 << false << true
            << QStringLiteral("1.1/files/a.txt");
    // The reference server's reading of Accept-Encoding (contentcoding.h).
    const QString text = stream + QStringLiteral("files/%5C/text.txt&version=1.1");
    QTest::newRow("gzip copy, gzip taken")
            << text << QByteArray("gzip") << 200 << true << true << QStringLiteral("1.1/gzip/text.txt");
    QTest::newRow("gzip copy, no Accept-Encoding")
            << text << none << 200 << false << true << QStringLiteral("1.1/files/text.txt");
    QTest::newRow("gzip copy, what Qt sends")
            << text << QByteArray("gzip, deflate") << 200 << true << true << QStringLiteral("1.1/gzip/text.txt");
    QTest::newRow("gzip copy, weight, capitals, blanks") << text << QByteArray("deflate , GZip ; q=0.5") << 200 << true
                                                         << true << QStringLiteral("1.1/gzip/text.txt");
    QTest::newRow("gzip copy, old name") << text << QByteArray("x-gzip") << 200 << true << true
                                         << QStringLiteral("1.1/gzip/text.txt");
    QTest::newRow("gzip copy, any coding")
            << text << QByteArray("br, *") << 200 << true << true << QStringLiteral("1.1/gzip/text.txt");
    QTest::newRow("gzip copy, refused by weight")
            << text << QByteArray("gzip;q=0") << 200 << false << true << QStringLiteral("1.1/files/text.txt");
    QTest::newRow("gzip copy, refused, any else taken")
            << text << QByteArray("*, gzip;q=0.000") << 200 << false << true << QStringLiteral("1.1/files/text.txt");
    QTest::newRow("gzip copy, the last of two decides")
            << text << QByteArray("gzip, x-gzip;q=0") << 200 << false << true << QStringLiteral("1.1/files/text.txt");
    QTest::newRow("gzip copy, garbled weight")
            << text << QByteArray("gzip;q=high") << 200 << false << true << QStringLiteral("1.1/files/text.txt");
    QTest::newRow("gzip copy, weight above one")
            << text << QByteArray("gzip;q=1.5") << 200 << false << true << QStringLiteral("1.1/files/text.txt");
    QTest::newRow("gzip copy, identity") << text << QByteArray("identity") << 200 << false << true
                                         << QStringLiteral("1.1/files/text.txt");
    QTest::newRow("no gzip copy published")
            << stream + QStringLiteral("files/%5C/a.txt&version=1.1") << QByteArray("gzip") << 200 << false << true
            << QStringLiteral("1.1/files/a.txt");
    QTest::newRow("gzip copy by its own name")
            << stream + QStringLiteral("gzip/text.txt&version=1.1") << QByteArray("gzip") << 200 << false << true
            << QStringLiteral("1.1/gzip/text.txt");
    QTest::newRow("patch, the updater's form")
            << stream + QStringLiteral("patches/{patch}%5C/client.exe&version=1.1") << QByteArray("gzip") << 200
            << false << true << QStringLiteral("1.1/patches/{patch}/client.exe");
    QTest::newRow("missing patch") << stream + QStringLiteral("patches/{patch}%5C/a.txt&version=1.1")
                                   << QByteArray("gzip") << 404 << false << true << QString();
    QTest::newRow("unknown version, file")
            << stream + QStringLiteral("files/%5C/a.txt&version=7.7") << none << 404 << false << false << QString();
    QTest::newRow("unknown file") << stream + QStringLiteral("files/%5C/nope.txt&version=1.1") << none << 404 << false
                                  << true << QString();
    QTest::newRow("a folder") << stream + QStringLiteral("files/sub&version=1.1") << none << 404 << false << true
                              << QString();
    QTest::newRow("no path") << QStringLiteral("getVersionStream.htm?version=1.1") << none << 400 << false << false
                             << QString();
    QTest::newRow("no version") << stream + QStringLiteral("files/a.txt") << none << 400 << false << false << QString();
    for (const char *version : {"1..1", "v1.1", "1.1-beta", "%2E%2E", ""})
        QTest::addRow("malformed version \"%s\"", version)
                << stream + QStringLiteral("files/a.txt&version=") + QLatin1String(version) << none << 400 << false
                << false << QString();
    // Nothing outside the release.
    QTest::newRow("dot-dot") << stream + QStringLiteral("files/../../secret.txt&version=1.1") << none << 403 << false
                             << false << QString();
    QTest::newRow("dot-dot to the folder of releases")
            << stream + QStringLiteral("../secret.txt&version=1.1") << none << 403 << false << false << QString();
    QTest::newRow("backslash dot-dot") << stream + QStringLiteral("files%5C..%5C..%5Csecret.txt&version=1.1") << none
                                       << 403 << false << false << QString();
    QTest::newRow("encoded slashes and dots")
            << stream + QStringLiteral("files%2F%2E%2E%2F%2e%2e%2Fsecret.txt&version=1.1") << none << 403 << false
            << false << QString();
    QTest::newRow("a drive") << stream + QStringLiteral("C:%5Csecret.txt&version=1.1") << none << 403 << false << false
                             << QString();
    QTest::newRow("an encoded drive") << stream + QStringLiteral("C%3A%5Csecret.txt&version=1.1") << none << 403
                                      << false << false << QString();
    QTest::newRow("a link out of the release")
            << stream + QStringLiteral("files/out&version=1.1") << none << 403 << false << false << QString();
    QTest::newRow("the release itself") << stream + QStringLiteral(".&version=1.1") << none << 403 << false << false
                                        << QString();
    QTest::newRow("an empty path") << stream + QStringLiteral("&version=1.1") << none << 403 << false << false
                                   << QString();
    QTest::newRow("a release's file by its place")
            << QStringLiteral("1.1/files/a.txt") << none << 404 << false << false << QString();
    QTest::newRow("unknown page") << QStringLiteral("admin") << none << 404 << false << false << QString();
    QTest::newRow("a post to the manifest page")
            << QStringLiteral("POST getVersionFile.htm?version=1.1") << none << 404 << false << false << QString();
    QTest::newRow("a post to the file page") << QStringLiteral("POST getVersionStream.htm?path=files/a.txt&version=1.1")
                                             << none << 404 << false << false << QString();
}

// Each request to nginx and to loomi-server, over HTTP and over HTTPS:
// the same status, coding, Vary and body, which are the row's.
void tst_NginxServe::answersAsTheReferenceServer()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(int, status);
    QFETCH(bool, gzipped);
    QFETCH(bool, vary);
    QFETCH(QString, body);
    if (!m_nginx)
        QSKIP("nginx is not installed (Debian's package nginx)");
    target.replace(QStringLiteral("{patch}"), m_patchSource);
    body.replace(QStringLiteral("{patch}"), m_patchSource);
    const QByteArray expected = body.isEmpty() ? QByteArray() : readFile(fixture(QStringLiteral("releases/") + body));
    QVERIFY(body.isEmpty() || !expected.isEmpty());

    const std::pair<QString, QString> servers[] = {{m_reference->address(), m_nginx->address()},
                                                   {m_referenceTls->address(), m_nginxTls->address()}};
    for (const auto &[reference, nginx] : servers) {
        const RawReply fromReference = rawGet(reference, target, acceptEncoding, m_authority);
        const RawReply fromNginx = rawGet(nginx, target, acceptEncoding, m_authority);
        const QByteArray which = nginx.left(5).toLatin1();
        QVERIFY2(fromReference.status != 0 && fromNginx.status != 0, which.constData());
        QCOMPARE(fromNginx.status, fromReference.status);
        QCOMPARE(fromNginx.header("Content-Encoding"), fromReference.header("Content-Encoding"));
        QCOMPARE(fromNginx.header("Vary"), fromReference.header("Vary"));
        QVERIFY2(fromNginx.body == fromReference.body, which.constData());

        QCOMPARE(fromNginx.status, status);
        QCOMPARE(fromNginx.header("Content-Encoding"), gzipped ? QByteArray("gzip") : QByteArray());
        QCOMPARE(fromNginx.header("Vary"), vary ? QByteArray("Accept-Encoding") : QByteArray());
        QCOMPARE(fromNginx.body.size(), expected.size());
        QVERIFY(fromNginx.body == expected);
        QVERIFY(!fromNginx.body.contains("secret"));
    }
}

QString tst_NginxServe::installedSandbox(const QString &version, const QMap<QString, QByteArray> &files)
{
    return RegistryFixture::installedSandbox(work(QStringLiteral("sandbox")), version, files);
}

void tst_NginxServe::updatesThroughNginx_data()
{
    PatchScenario::addRows();
}

// The real updater through nginx: a patched program, or the whole file
// where the patch fails or is missing; the new installation is the release
// byte for byte, and nginx served exactly what loomi-server would have.
void tst_NginxServe::updatesThroughNginx()
{
    QFETCH(int, scenario);
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    NginxServer server(work(QStringLiteral("releases")));
    QVERIFY2(!server.address().isEmpty(), server.errors().constData());
    updateWithPatches(PatchScenario(scenario), m_work->path(), work(QStringLiteral("releases")),
                      work(QStringLiteral("sandbox")), server.address(), [&server] { return server.log(); });
}

// Files the updater takes as their gzip copies, in folders deep and with
// names that their addresses percent-encode.
void tst_NginxServe::updatesWithGzipCopiesInDeepFolders()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    NginxServer server(work(QStringLiteral("releases")));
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
        QVERIFY(writeFile(work(QStringLiteral("build/") + it.key()), it.value()));
    QByteArray errors;
    QVERIFY2(runPublisher(work(QStringLiteral("releases")), QStringLiteral("2.1.0"), work(QStringLiteral("build")),
                          server.address(), {QStringLiteral("--without-uninstaller")}, &errors)
                     == 0,
             errors.constData());
    const QString sandbox = installedSandbox(QStringLiteral("2.0.0"), {{QStringLiteral("client.exe"), "client 2.0"}});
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
        const qint64 size = QFileInfo(work(QStringLiteral("releases/2.1.0/gzip/") + copy)).size();
        QVERIFY(size > 0);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QStringLiteral(" 200 %1 gzip").arg(size)), qPrintable(lines.first()));
    }
    QVERIFY2(files.filter(QStringLiteral("deep.bin")).value(0).endsWith(QLatin1String(" 200 5000")),
             qPrintable(files.join(QLatin1Char('\n'))));
}

// The survey's two pages go to the upstream (here loomi-server) as they
// are, and what a user answers reaches its reports; without an upstream
// they fail as a gateway does.
void tst_NginxServe::passesTheSurveyOn()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    const QByteArray reasons = R"({"rows":[{"id":7,"reason":"太慢","order":1}]})";
    QVERIFY(writeFile(work(QStringLiteral("reasons.json")), reasons));
    ReferenceServerProcess survey(work(QStringLiteral("releases")),
                                  {QStringLiteral("--reasons"), work(QStringLiteral("reasons.json")),
                                   QStringLiteral("--reports"), work(QStringLiteral("reports.jsonl"))});
    QVERIFY(!survey.address().isEmpty());
    NginxServer::Options options;
    options.surveyUpstream = survey.address();
    NginxServer server(work(QStringLiteral("releases")), options);
    QVERIFY2(!server.address().isEmpty(), server.errors().constData());

    const Reply present = fetch(server.address() + QStringLiteral("cms/uninstallReason/getPresent"));
    QCOMPARE(present.status, 200);
    QCOMPARE(present.body, reasons);
    const QString report = server.address() + QStringLiteral("cms/uninstallReason/getUserUninstallReason");
    QCOMPARE(fetch(report, R"({"rows":[{"id":7}]})").status, 200);
    QCOMPARE(fetch(report, "not json").status, 400);
    // A body larger than any report is refused before it reaches the service.
    QCOMPARE(fetch(report, R"({"padding":")" + QByteArray(1 << 20, 'x') + R"("})").status, 413);
    QCOMPARE(readFile(work(QStringLiteral("reports.jsonl"))), QByteArray("{\"rows\":[{\"id\":7}]}\n"));
    QTRY_VERIFY(
            !server.log().filter(QStringLiteral("POST /cms/uninstallReason/getUserUninstallReason 413 ")).isEmpty());

    NginxServer alone(work(QStringLiteral("releases")));
    QVERIFY(!alone.address().isEmpty());
    QCOMPARE(fetch(alone.address() + QStringLiteral("cms/uninstallReason/getPresent")).status, 502);
}

void tst_NginxServe::serveScriptRefuses_data()
{
    QTest::addColumn<QStringList>("arguments"); // {releases}: a releases folder; {port}: a port in use
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says");

    const QString releases = QStringLiteral("{releases}");
    QTest::newRow("no releases folder") << QStringList{QStringLiteral("--port"), QStringLiteral("8080")} << 2
                                        << QByteArray("usage:");
    QTest::newRow("a releases folder that is not there")
            << QStringList{QStringLiteral("--releases"), QStringLiteral("/nonexistent/releases"),
                           QStringLiteral("--port"), QStringLiteral("8080")}
            << 2 << QByteArray("does not exist");
    QTest::newRow("port 0") << QStringList{QStringLiteral("--releases"), releases, QStringLiteral("--port"),
                                           QStringLiteral("0")}
                            << 2 << QByteArray("bad port");
    QTest::newRow("a certificate without its key")
            << QStringList{QStringLiteral("--releases"), releases, QStringLiteral("--port"), QStringLiteral("8080"),
                           QStringLiteral("--tls-cert"), releases}
            << 2 << QByteArray("go together");
    QTest::newRow("a survey upstream that is not http://HOST:PORT") << QStringList{QStringLiteral("--releases"),
                                                                                   releases,
                                                                                   QStringLiteral("--port"),
                                                                                   QStringLiteral("8080"),
                                                                                   QStringLiteral("--survey-upstream"),
                                                                                   QStringLiteral("127.0.0.1; evil")}
                                                                    << 2 << QByteArray("is not http://HOST:PORT");
    QTest::newRow("a port in use") << QStringList{QStringLiteral("--releases"), releases, QStringLiteral("--port"),
                                                  QStringLiteral("{port}")}
                                   << 1 << QByteArray("did not start");
}

// serve.sh refuses what it cannot serve, and leaves nothing behind then.
void tst_NginxServe::serveScriptRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    QVERIFY(QDir().mkpath(work(QStringLiteral("releases"))));
    QVERIFY(QDir().mkpath(work(QStringLiteral("tmp"))));
    arguments.replaceInStrings(QStringLiteral("{releases}"), work(QStringLiteral("releases")));
    arguments.replaceInStrings(QStringLiteral("{port}"), QString::number(taken.serverPort()));

    QProcess serve;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), work(QStringLiteral("tmp")));
    serve.setProcessEnvironment(environment);
    serve.start(QStringLiteral("bash"), QStringList{NginxServer::script()} + arguments);
    QVERIFY(serve.waitForFinished(30000));
    const QByteArray errors = serve.readAllStandardError();
    QCOMPARE(serve.exitCode(), status);
    QVERIFY2(errors.contains(says), errors.constData());
    QVERIFY(serve.readAllStandardOutput().isEmpty());
    QCOMPARE(QDir(work(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// All that nginx writes lies in serve.sh's own folder, which goes with
// nginx when serve.sh is ended.
void tst_NginxServe::serveScriptLeavesNothingBehind()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    QVERIFY(QDir().mkpath(work(QStringLiteral("tmp"))));
    NginxServer::Options options;
    options.environment.insert(QStringLiteral("TMPDIR"), work(QStringLiteral("tmp")));
    NginxServer server(fixture(QStringLiteral("releases")), options);
    QVERIFY2(!server.address().isEmpty(), server.errors().constData());
    QCOMPARE(fetch(server.address() + QStringLiteral("getVersionFile.htm?version=1.1")).status, 200);

    const QStringList folders = QDir(work(QStringLiteral("tmp"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    const QString folder = work(QStringLiteral("tmp/") + folders.first());
    const qint64 nginx = readFile(folder + QStringLiteral("/nginx.pid")).trimmed().toLongLong();
    QVERIFY(nginx > 0);
    QCOMPARE(::kill(pid_t(nginx), 0), 0);

    QVERIFY(server.stop());
    QVERIFY(!QFileInfo::exists(folder));
    QTRY_VERIFY(::kill(pid_t(nginx), 0) != 0);
    QCOMPARE(errno, ESRCH);
}

// The unit file is one that systemd takes, and a tight one.
void tst_NginxServe::serviceUnitIsSound()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    // The unit names the program where a vendor installs it; here it is the one built.
    QByteArray unit = readFile(QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/../tools/server/loomi-server.service"));
    QVERIFY(unit.contains("ExecStart=/usr/local/bin/loomi-server "));
    unit.replace("/usr/local/bin/loomi-server", LOOMI_SERVER_PATH);
    const QString file = work(QStringLiteral("loomi-server.service"));
    QVERIFY(writeFile(file, unit));

    QProcess verify;
    verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), file});
    QVERIFY(verify.waitForFinished(60000));
    const QByteArray findings = verify.readAllStandardError() + verify.readAllStandardOutput();
    if (verify.exitCode() != 0 && findings.contains("Failed to initialize"))
        QSKIP("systemd-analyze cannot verify units here");
    QCOMPARE(verify.exitCode(), 0);
    QVERIFY2(findings.trimmed().isEmpty(), findings.constData());

    // systemd's own grading of what the service could reach, from 0 (none) to 100.
    QProcess security;
    security.start(
            analyze,
            {QStringLiteral("security"), QStringLiteral("--offline=yes"), QStringLiteral("--threshold=20"), file});
    QVERIFY(security.waitForFinished(60000));
    const QByteArray grading = security.readAllStandardOutput();
    QVERIFY2(security.exitCode() == 0, grading.right(300).constData());
}

QTEST_GUILESS_MAIN(tst_NginxServe)
#include "tst_nginxserve.moc"
