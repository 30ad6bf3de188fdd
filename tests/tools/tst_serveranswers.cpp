/*
 * Checks what the update servers answer over real sockets. initTestCase publishes releases 1.0 and
 * 1.1 with the publisher tool, plus 1.2, which it then withdraws. It plants files outside the
 * releases, makes a certificate authority, and starts the reference server over HTTP and HTTPS,
 * and nginx over both when it is installed. answers_data turns each question into one row per
 * server, and answers sends it raw, then checks the status, headers and body, and the next line of
 * that server's log. The survey, outcome and dashboard tests each start their own servers over the
 * per-test folder that init() recreates.
 */
#include "httprequests.h"
#include "nginxserver.h"
#include "publisherrun.h"
#include "referenceserverprocess.h"
#include "sandbox.h"
#include "storedanswers.h"

#include <QSslCertificate>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// What the update server answers, asked of every server the machine has:
// loomi-server over HTTP and over HTTPS (with its own TLS), and Debian's
// nginx with tools/server/nginx/ over a published releases folder, over
// both, where nginx is installed. One table of questions; where nginx is
// documented to answer otherwise (the first comment of loomi.conf), the row
// says what each answers. And the uninstall survey's pages, from
// loomi-server and passed on by nginx.
class tst_ServerAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void answers_data();
    void answers();
    void reasonsAndReports();
    void passesTheSurveyOn();
    void boundsWhatClientsPost();
    void boundsTheOutcomeReports();
    void dashboardWantsItsPassword();

private:
    // The values index m_requests and travel through the data table as int, so their order and
    // count must match the four-entry array and the servers list in answers_data.
    enum Server { LoomiHttp, LoomiHttps, NginxHttp, NginxHttps };
    static bool isNginx(Server server) { return server == NginxHttp || server == NginxHttps; }
    // Base URL of the chosen server, to which row targets are appended. Callers reach the nginx
    // cases only after confirming that the nginx servers exist.
    QString address(Server server) const;
    QStringList log(Server server);

    // Path in the shared fixture, which initTestCase builds once for every test.
    QString fixture(const QString &relative) const { return m_fixture.filePath(relative); }
    // Path in the work folder, which init() replaces before each test, so survey databases and
    // password files start fresh.
    QString work(const QString &relative) const { return m_work->filePath(relative); }
    // loomi-server with the reasons REASONS and its answers in answers.sqlite.
    std::unique_ptr<ReferenceServerProcess> surveyServer(const QStringList &more = {});
    // The options that give it the dashboard's password.
    QStringList dashboardOptions();

    // Two published versions (1.0, and 1.1 with a patch from 1.0) and the
    // servers over them, for the table of answers.
    QTemporaryDir m_fixture;
    // The certificate authority the HTTPS requests trust; the helper script's ca.pem must hold
    // exactly one certificate.
    QList<QSslCertificate> m_authority;
    QString m_patchSource; // the folder of 1.1's patch
    // The reference server over plain HTTP; m_referenceTls serves the same releases with the
    // trusted certificate.
    std::unique_ptr<ReferenceServerProcess> m_reference;
    std::unique_ptr<ReferenceServerProcess> m_referenceTls;
    // Stays null, like m_nginxTls, when nginx is not available; answers() skips nginx rows in that
    // case.
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<NginxServer> m_nginxTls;
    // Indexed by Server. Skipped rows never advance it, so it stays in step with the lines each
    // server has logged.
    int m_requests[4] = {}; // requests asked of each server so far: the next one's line in its log
    std::unique_ptr<QTemporaryDir> m_work;
};

// Two builds share the same random program and files, so 1.1 differs from 1.0 only where its
// version is stamped in.
void tst_ServerAnswers::initTestCase()
{
    QVERIFY(m_fixture.isValid());
    QByteArray program = randomBytes(200000, 11);
    QByteArray text;
    // A 4000-line repetitive text. The checks below expect gzip and zstd copies of it in 1.1,
    // while the rows expect no copy of the one-byte a.txt.
    for (int i = 0; i < 4000; ++i)
        text += "line " + QByteArray::number(i) + '\n';
    for (const QString &version : {QStringLiteral("1.0"), QStringLiteral("1.1")}) {
        const QString build = fixture(QStringLiteral("build-") + version);
        // Overwrites 16 bytes at offset 4000 with the version repeated and cut to 16 bytes. For
        // "1.0", the 24-character repeat is cut to "1.01.01.01.01.01". This is the only change
        // between the two programs.
        program.replace(4000, 16, version.toLatin1().repeated(8).left(16));
        QVERIFY(writeFile(build + QStringLiteral("/client.exe"), program));
        QVERIFY(writeFile(build + QStringLiteral("/a.txt"), "a"));
        QVERIFY(writeFile(build + QStringLiteral("/text.txt"), text));
        QVERIFY(writeFile(build + QStringLiteral("/sub/b.bin"), randomBytes(30000, 12)));
        // A folder with Chinese characters and a blank, and a name with a blank, to test
        // percent-decoding in the rows.
        QVERIFY(writeFile(build + QStringLiteral("/客户 端/x y.txt"), "hi"));
        QByteArray errors;
        // 1.0 as published before the zstd copies.
        QStringList options{QStringLiteral("--without-uninstaller")};
        // Only 1.0 is limited to gzip copies, which gives the rows a release without zstd copies.
        if (version == QLatin1String("1.0"))
            options << QStringLiteral("--copies") << QStringLiteral("gzip");
        QVERIFY2(runPublisher(fixture(QStringLiteral("releases")), version, build, QStringLiteral("http://h/"), options,
                              &errors)
                         == 0,
                 errors.constData());
    }
    // 1.2, published and withdrawn.
    QVERIFY(runPublisher(fixture(QStringLiteral("releases")), QStringLiteral("1.2"),
                         fixture(QStringLiteral("build-1.1")), QStringLiteral("http://h/"),
                         {QStringLiteral("--without-uninstaller")})
            == 0);
    // Withdrawing 1.2 after publishing it is what makes its manifest and files answer 410 in the
    // rows.
    QCOMPARE(QProcess::execute(QStringLiteral(LOOMI_PUBLISH_PATH),
                               {QStringLiteral("--releases"), fixture(QStringLiteral("releases")),
                                QStringLiteral("--withdraw"), QStringLiteral("1.2")}),
             0);
    // The patch folder's name is chosen by the publisher, so it is read here and substituted for
    // {patch} in the rows.
    const QStringList patches =
            QDir(fixture(QStringLiteral("releases/1.1/patches"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(patches.size(), 1);
    m_patchSource = patches.first();
    QVERIFY(QFileInfo(fixture(QStringLiteral("releases/1.1/gzip/text.txt"))).isFile());
    QVERIFY(QFileInfo(fixture(QStringLiteral("releases/1.1/zstd/text.txt"))).isFile());
    // Confirms that the --copies option took effect for 1.0.
    QVERIFY(!QFileInfo(fixture(QStringLiteral("releases/1.0/zstd"))).exists());
    // What no answer may show: files beside the releases and beside the
    // folder of releases, and a link that leads there.
    QVERIFY(writeFile(fixture(QStringLiteral("releases/secret.txt")), "secret"));
    // A secret one level above the releases folder, reached by the link below; answers() checks
    // that no body ever contains "secret".
    QVERIFY(writeFile(fixture(QStringLiteral("secret.txt")), "secret"));
    QVERIFY(QFile::link(fixture(QStringLiteral("secret.txt")), fixture(QStringLiteral("releases/1.1/files/out"))));
    // A link that stays inside the release, which only loomi-server follows.
    QVERIFY(QFile::link(QStringLiteral("a.txt"), fixture(QStringLiteral("releases/1.1/files/inside"))));

    // The script writes ca.pem plus a trusted certificate and key into tls/, which both HTTPS
    // servers use.
    QCOMPARE(QProcess::execute(QStringLiteral("bash"),
                               {QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/helpers/make-tls-certificates.sh"),
                                fixture(QStringLiteral("tls"))}),
             0);
    m_authority = QSslCertificate::fromPath(fixture(QStringLiteral("tls/ca.pem")));
    QCOMPARE(m_authority.size(), 1);
    const QString certificate = fixture(QStringLiteral("tls/trusted.pem"));
    const QString key = fixture(QStringLiteral("tls/trusted.key"));

    m_reference = std::make_unique<ReferenceServerProcess>(fixture(QStringLiteral("releases")));
    // Each server must report a loopback address with the expected scheme; otherwise its error
    // output becomes the failure message.
    QVERIFY2(m_reference->address().startsWith(QLatin1String("http://127.0.0.1:")), m_reference->errors().constData());
    m_referenceTls = std::make_unique<ReferenceServerProcess>(
            fixture(QStringLiteral("releases")),
            QStringList{QStringLiteral("--tls-cert"), certificate, QStringLiteral("--tls-key"), key});
    QVERIFY2(m_referenceTls->address().startsWith(QLatin1String("https://127.0.0.1:")),
             m_referenceTls->errors().constData());
    // Without nginx, the nginx members stay null and only the reference server is asked.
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

// Runs before each test function, so every survey server gets an empty database and its own files.
void tst_ServerAnswers::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
}

QString tst_ServerAnswers::address(Server server) const
{
    switch (server) {
    case LoomiHttp:
        return m_reference->address();
    case LoomiHttps:
        return m_referenceTls->address();
    case NginxHttp:
        return m_nginx->address();
    case NginxHttps:
        return m_nginxTls->address();
    }
    // Reached only for a value outside the enum.
    return QString();
}

// The chosen server's request log, one line per request, which answers() indexes with m_requests.
QStringList tst_ServerAnswers::log(Server server)
{
    switch (server) {
    case LoomiHttp:
        return m_reference->log();
    case LoomiHttps:
        return m_referenceTls->log();
    case NginxHttp:
        return m_nginx->log();
    case NginxHttps:
        return m_nginxTls->log();
    }
    return QStringList();
}

void tst_ServerAnswers::answers_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("target");            // "POST target" posts nothing to it
    QTest::addColumn<QByteArray>("acceptEncoding"); // null: no such header
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("coding"); // Content-Encoding
    QTest::addColumn<bool>("vary");         // Vary: Accept-Encoding
    QTest::addColumn<QString>("body");      // the file under releases/ that is the body; none: empty

    // One expected reply. An empty body means nothing is expected, and "*" accepts any body.
    struct Answer
    {
        int status;
        QByteArray coding;
        bool vary;
        QString body;
    };
    // Every question goes to every server, over HTTP and HTTPS; nginx's
    // answer, where given, is its own.
    const auto ask = [](const char *question, const QString &target, const QByteArray &acceptEncoding,
                        const Answer &answer, const std::optional<Answer> &fromNginx = std::nullopt) {
        // One entry per Server in enum order. The row name joins the question and the server, so
        // each row names its server.
        const std::pair<Server, const char *> servers[] = {{LoomiHttp, "loomi-server, http"},
                                                           {LoomiHttps, "loomi-server, https"},
                                                           {NginxHttp, "nginx, http"},
                                                           {NginxHttps, "nginx, https"}};
        for (const auto &[server, name] : servers) {
            // Only nginx rows take fromNginx, and only when it is given; the reference server
            // always takes answer.
            const Answer &expected = isNginx(server) && fromNginx ? *fromNginx : answer;
            QTest::addRow("%s: %s", question, name) << int(server) << target << acceptEncoding << expected.status
                                                    << expected.coding << expected.vary << expected.body;
        }
    };
    // A null array sends no Accept-Encoding header at all, unlike the empty one in a later row,
    // which sends an empty header.
    const QByteArray none;
    const Answer refused{403, {}, false, QString()};
    const Answer malformed{400, {}, false, QString()};
    const Answer missingPage{404, {}, false, QString()};
    // Differs from missingPage only by Vary. Absent files in a known release expect it, while
    // unknown versions, pages and POSTs expect missingPage.
    const Answer missingFile{404, {}, true, QString()};
    // A file served as stored: 200 with Vary and no Content-Encoding.
    const auto file = [](const QString &body) { return Answer{200, {}, true, body}; };

    ask("manifest", QStringLiteral("getVersionFile.htm?version=1.1"), QByteArray("identity"),
        {200, {}, false, QStringLiteral("1.1/manifest.xml")});
    ask("manifest of an earlier version", QStringLiteral("getVersionFile.htm?version=1.0"), none,
        {200, {}, false, QStringLiteral("1.0/manifest.xml")});
    ask("manifest, unknown version", QStringLiteral("getVersionFile.htm?version=7.7"), none, missingPage);
    // A withdrawn version is gone, files and all.
    const Answer gone{410, {}, false, QString()};
    ask("manifest, withdrawn version", QStringLiteral("getVersionFile.htm?version=1.2"), none, gone);
    ask("file, withdrawn version", QStringLiteral("getVersionStream.htm?path=files/%5C/a.txt&version=1.2"),
        QByteArray("gzip"), gone);
    ask("manifest, no version", QStringLiteral("getVersionFile.htm"), none, malformed);
    // ".." as a version is rejected as malformed (400) rather than refused.
    ask("manifest, version leaving the releases", QStringLiteral("getVersionFile.htm?version=.."), none, malformed);

    const QString stream = QStringLiteral("getVersionStream.htm?path=");
    // %5C is a backslash. The updater's form puts backslashes around folders, and the server must
    // read them as separators to reach files/sub/b.bin.
    ask("file, the updater's form", stream + QStringLiteral("files/%5Csub%5C/b.bin&version=1.1"), QByteArray("gzip"),
        file(QStringLiteral("1.1/files/sub/b.bin")));
    ask("file, blanks and Chinese in its folder and name",
        stream + QStringLiteral("files/%5C%E5%AE%A2%E6%88%B7%20%E7%AB%AF%5C/x%20y.txt&version=1.1"), none,
        file(QStringLiteral("1.1/files/客户 端/x y.txt")));
    // Empty and "." segments and a trailing slash are dropped.
    ask("file, slashes and dots", stream + QStringLiteral("files/./sub//b.bin/&version=1.1"), none,
        file(QStringLiteral("1.1/files/sub/b.bin")));
    ask("file, parameters the other way round", QStringLiteral("getVersionStream.htm?version=1.1&path=files/a.txt"),
        none, file(QStringLiteral("1.1/files/a.txt")));

    // Which copy a client takes: loomi-server's reading of Accept-Encoding
    // (contentcoding.h), which loomi.conf repeats.
    const QString text = stream + QStringLiteral("files/%5C/text.txt&version=1.1");
    const Answer copy{200, "gzip", true, QStringLiteral("1.1/gzip/text.txt")};
    const Answer zstdCopy{200, "zstd", true, QStringLiteral("1.1/zstd/text.txt")};
    const Answer plain = file(QStringLiteral("1.1/files/text.txt"));
    ask("gzip copy, gzip taken", text, QByteArray("gzip"), copy);
    ask("gzip copy, no Accept-Encoding", text, none, plain);
    ask("gzip copy, an empty Accept-Encoding", text, QByteArray(""), plain);
    ask("gzip copy, what Qt sends", text, QByteArray("gzip, deflate"), copy);
    ask("gzip copy, weight, capitals, blanks", text, QByteArray("deflate , GZip ; q=0.5"), copy);
    ask("gzip copy, old name", text, QByteArray("x-gzip"), copy);
    // "*" allows every coding, and zstd's copy is chosen over gzip's.
    ask("gzip copy, any coding: zstd's", text, QByteArray("*"), zstdCopy);
    ask("gzip copy, any coding after another: zstd's", text, QByteArray("br, *"), zstdCopy);
    // zstd is refused by weight 0, so the wildcard falls to the gzip copy.
    ask("gzip copy, zstd refused, any else taken", text, QByteArray("*, zstd;q=0"), copy);
    ask("gzip copy, refused by weight", text, QByteArray("gzip;q=0"), plain);
    ask("gzip copy, refused by weight 0.000", text, QByteArray("gzip;q=0.000"), plain);
    ask("gzip copy, refused, any else taken", text, QByteArray("*, gzip;q=0"), zstdCopy);
    // The wildcard is allowed, but both coded copies are refused, so only the plain file remains.
    ask("gzip copy, refused by weight 0.000, any else taken", text, QByteArray("*, gzip;q=0.000, zstd;q=0"), plain);
    // gzip and x-gzip name one coding, and the later entry's q=0 wins, so the plain file is sent.
    ask("gzip copy, the last of two decides", text, QByteArray("gzip, x-gzip;q=0"), plain);
    ask("gzip copy, others only", text, QByteArray("deflate, br"), plain);
    // A weight that does not parse, or one above 1 in the next row, leaves that coding unaccepted.
    ask("gzip copy, garbled weight", text, QByteArray("gzip;q=high"), plain);
    ask("gzip copy, weight above one", text, QByteArray("gzip;q=1.5"), plain);
    ask("gzip copy, identity", text, QByteArray("identity"), plain);
    ask("no gzip copy published", stream + QStringLiteral("files/%5C/a.txt&version=1.1"), QByteArray("gzip"),
        file(QStringLiteral("1.1/files/a.txt")));
    ask("zstd copy, what the updater sends", text, QByteArray("zstd, gzip"), zstdCopy);
    ask("zstd copy, zstd only", text, QByteArray("ZStd"), zstdCopy);
    // zstd wins even at weight 0.001 against gzip at the default weight 1, as long as its weight
    // is above zero.
    ask("zstd copy, zstd's weight the lower", text, QByteArray("gzip, zstd;q=0.001"), zstdCopy);
    ask("zstd copy, refused by weight", text, QByteArray("zstd;q=0, gzip"), copy);
    // The last zstd entry sets its weight to 0 and gzip is refused too, so the plain file is sent.
    ask("zstd copy, the last of two decides", text, QByteArray("zstd, gzip;q=0, zstd;q=0.000"), plain);
    ask("zstd copy, garbled weight", text, QByteArray("zstd;q=.5, gzip"), copy);
    // 1.0 was published with gzip copies only, as before zstd.
    ask("a release without zstd copies", stream + QStringLiteral("files/%5C/text.txt&version=1.0"),
        QByteArray("zstd, gzip"), {200, "gzip", true, QStringLiteral("1.0/gzip/text.txt")});
    // 1.0 has no zstd folder, so a client that takes only zstd gets the plain file.
    ask("a release without zstd copies, zstd only", stream + QStringLiteral("files/%5C/text.txt&version=1.0"),
        QByteArray("zstd"), file(QStringLiteral("1.0/files/text.txt")));
    // Asking for a copy's folder by name serves its bytes as a plain file, with no
    // Content-Encoding.
    ask("zstd copy by its own name", stream + QStringLiteral("zstd/text.txt&version=1.1"), QByteArray("zstd"),
        file(QStringLiteral("1.1/zstd/text.txt")));
    ask("gzip copy by its own name", stream + QStringLiteral("gzip/text.txt&version=1.1"), QByteArray("gzip"),
        file(QStringLiteral("1.1/gzip/text.txt")));

    // {patch} is replaced in answers() by the patch folder found in initTestCase.
    ask("patch, the updater's form", stream + QStringLiteral("patches/{patch}%5C/client.exe&version=1.1"),
        QByteArray("gzip"), file(QStringLiteral("1.1/patches/{patch}/client.exe")));
    ask("missing patch", stream + QStringLiteral("patches/{patch}%5C/a.txt&version=1.1"), QByteArray("gzip"),
        missingFile);
    ask("unknown version, file", stream + QStringLiteral("files/%5C/a.txt&version=7.7"), none, missingPage);
    ask("unknown file", stream + QStringLiteral("files/%5C/nope.txt&version=1.1"), none, missingFile);
    ask("a folder", stream + QStringLiteral("files/sub&version=1.1"), none, missingFile);
    ask("no path", QStringLiteral("getVersionStream.htm?version=1.1"), none, malformed);
    ask("no version", stream + QStringLiteral("files/a.txt"), none, malformed);
    // Includes an empty version and "%2E%2E", which decodes to "..".
    for (const char *version : {"1..1", "v1.1", "1.1-beta", "%2E%2E", ""}) {
        ask(qPrintable(QStringLiteral("malformed version \"%1\"").arg(QLatin1String(version))),
            stream + QStringLiteral("files/a.txt&version=") + QLatin1String(version), none, malformed);
    }

    // Nothing outside the release.
    ask("dot-dot", stream + QStringLiteral("files/../../secret.txt&version=1.1"), none, refused);
    // A path that leaves the release for the folder of releases, where secret.txt lies.
    ask("dot-dot to the folder of releases", stream + QStringLiteral("../secret.txt&version=1.1"), none, refused);
    ask("backslash dot-dot", stream + QStringLiteral("files%5C..%5C..%5Csecret.txt&version=1.1"), none, refused);
    ask("encoded slashes and dots", stream + QStringLiteral("files%2F%2E%2E%2F%2e%2e%2Fsecret.txt&version=1.1"), none,
        refused);
    ask("a drive", stream + QStringLiteral("C:%5Csecret.txt&version=1.1"), none, refused);
    ask("an encoded drive", stream + QStringLiteral("C%3A%5Csecret.txt&version=1.1"), none, refused);
    ask("a link out of the release", stream + QStringLiteral("files/out&version=1.1"), none, refused);
    ask("the release itself", stream + QStringLiteral(".&version=1.1"), none, refused);
    ask("an empty path", stream + QStringLiteral("&version=1.1"), none, refused);
    // Release files are reachable only through the two pages, never by their place on disk.
    ask("a release's file by its place", QStringLiteral("1.1/files/a.txt"), none, missingPage);
    ask("unknown page", QStringLiteral("admin"), none, missingPage);
    // Both pages answer only GET; a POST gets the unknown-page 404.
    ask("a post to the manifest page", QStringLiteral("POST getVersionFile.htm?version=1.1"), none, missingPage);
    ask("a post to the file page", QStringLiteral("POST getVersionStream.htm?path=files/a.txt&version=1.1"), none,
        missingPage);

    // Where nginx answers otherwise, as loomi.conf says.
    ask("a link inside the release", stream + QStringLiteral("files/inside&version=1.1"), none,
        file(QStringLiteral("1.1/files/a.txt")), refused);
    // The reference server decodes %2E in the version, while nginx rejects it as malformed.
    ask("a percent-encoded version", QStringLiteral("getVersionFile.htm?version=1%2E1"), none,
        {200, {}, false, QStringLiteral("1.1/manifest.xml")}, malformed);
    // Parameter names are case-sensitive for the reference server, so it finds no version; nginx
    // serves the file.
    ask("a parameter's name in capitals", QStringLiteral("getVersionStream.htm?path=files/a.txt&VERSION=1.1"), none,
        malformed, file(QStringLiteral("1.1/files/a.txt")));
    // The reference server serves a.txt for this path, while nginx answers with the unknown-page
    // 404.
    ask("a NUL in the path", stream + QStringLiteral("files/a.txt%00.bin&version=1.1"), none,
        file(QStringLiteral("1.1/files/a.txt")), missingPage);
    // The reference server reads + as a blank and finds the file, while nginx looks for a name
    // with plus signs.
    ask("a plus for a blank", stream + QStringLiteral("files/%5C%E5%AE%A2%E6%88%B7+%E7%AB%AF%5C/x+y.txt&version=1.1"),
        none, file(QStringLiteral("1.1/files/客户 端/x y.txt")), missingFile);
    // The reference server rejects the raw question mark, while nginx serves a.txt.
    ask("a question mark in the path", stream + QStringLiteral("files/a.txt?.bin&version=1.1"), none, malformed,
        file(QStringLiteral("1.1/files/a.txt")));
    const QString backslashes = stream + QStringLiteral("files%1a.txt&version=1.1");
    // Each %5C is one backslash. Every server serves the file with 171 of them, and only nginx
    // fails with 172.
    ask("171 backslashes", backslashes.arg(QStringLiteral("%5C").repeated(171)), none,
        file(QStringLiteral("1.1/files/a.txt")));
    ask("172 backslashes", backslashes.arg(QStringLiteral("%5C").repeated(172)), none,
        file(QStringLiteral("1.1/files/a.txt")), Answer{500, {}, false, QStringLiteral("*")});
}

// Each request to each server: the row's status, coding, Vary and body, and
// a line in the server's log that counts the bytes that went out.
void tst_ServerAnswers::answers()
{
    QFETCH(int, server);
    QFETCH(QString, target);
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(int, status);
    QFETCH(QByteArray, coding);
    QFETCH(bool, vary);
    QFETCH(QString, body);
    const Server asked = Server(server);
    // Without nginx installed, its rows are skipped before m_requests is advanced.
    if (isNginx(asked) && !m_nginx)
        QSKIP("nginx is not installed (Debian's package nginx): only loomi-server is asked");
    target.replace(QStringLiteral("{patch}"), m_patchSource);
    body.replace(QStringLiteral("{patch}"), m_patchSource);
    // "*" marks nginx's own error page, whose bytes are not compared.
    const bool anyBody = body == QLatin1String("*"); // nginx's own error page
    // Expected bytes come from the releases folder. For a coded copy they are the stored
    // compressed bytes, so Content-Length counts those.
    const QByteArray expected =
            body.isEmpty() || anyBody ? QByteArray() : readFile(fixture(QStringLiteral("releases/") + body));
    // Guards against a row that names a missing or empty file, which would otherwise match an
    // empty reply.
    QVERIFY(body.isEmpty() || anyBody || !expected.isEmpty());

    // Taken and advanced before sending, so each row reads the next line of its server's log.
    const int line = m_requests[asked]++;
    const RawReply reply = rawGet(address(asked), target, acceptEncoding, m_authority);
    // A status of 0 means no reply was read at all, so the comparisons below would mislead.
    QVERIFY2(reply.status != 0, "no answer");
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.header("Content-Encoding"), coding);
    QCOMPARE(reply.header("Vary"), vary ? QByteArray("Accept-Encoding") : QByteArray());
    if (!anyBody) {
        // Sizes are compared first so that a mismatch shows readable numbers instead of two byte
        // dumps.
        QCOMPARE(reply.body.size(), expected.size());
        QVERIFY(reply.body == expected);
    }
    // Whatever the row expects, no reply may carry the planted secret files.
    QVERIFY(!reply.body.contains("secret"));
    // Only successful replies carry a Content-Length worth checking, and it must equal the size of
    // the expected body.
    if (status == 200)
        QCOMPARE(reply.header("Content-Length"), QByteArray::number(expected.size()));
    // nginx adds its validators to what it serves from the releases folder.
    QCOMPARE(!reply.header("ETag").isEmpty(), isNginx(asked) && status == 200);

    // Polls until the line appears, since the log may be written after the reply is sent.
    QTRY_VERIFY(log(asked).size() > line);
    // POST rows keep their "POST " prefix in the target, so it is cut off to form the logged
    // request.
    const bool post = target.startsWith(QLatin1String("POST "));
    // Joined, not filled in with arg(): the targets hold percent signs.
    QCOMPARE(log(asked).at(line),
             (post ? QStringLiteral("POST /") + target.mid(5) : QStringLiteral("GET /") + target) + QLatin1Char(' ')
                     + QString::number(status) + QLatin1Char(' ') + QString::number(reply.body.size())
                     + (coding.isEmpty() ? QString() : QLatin1Char(' ') + QString::fromLatin1(coding)));
}

namespace {
// Served verbatim by getPresent, so the tests compare it byte for byte.
const QByteArray reasons = R"({"rows":[{"id":7,"reason":"太慢","order":1}]})";
}

// Written to the password file and sent in the dashboard tests' Basic authorization headers.
const QByteArray dashboardPassword = "staple battery 77";

// Writes the password to the work folder with owner-only permissions. On failure it returns an
// empty list, which the dashboard test checks.
QStringList tst_ServerAnswers::dashboardOptions()
{
    const QString file = work(QStringLiteral("dashboard-password"));
    if (!writeFile(file, dashboardPassword + '\n')
        || !QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner))
        return {};
    return {QStringLiteral("--dashboard-password-file"), file};
}

// Starts the reference server with the reasons file and an SQLite store in the work folder, plus
// any extra options. Returns null if the reasons cannot be written or the server reports no
// address.
std::unique_ptr<ReferenceServerProcess> tst_ServerAnswers::surveyServer(const QStringList &more)
{
    if (!writeFile(work(QStringLiteral("reasons.json")), reasons))
        return nullptr;
    auto server = std::make_unique<ReferenceServerProcess>(
            work(QStringLiteral("releases")),
            QStringList{QStringLiteral("--reasons"), work(QStringLiteral("reasons.json")), QStringLiteral("--database"),
                        QStringLiteral("sqlite:") + work(QStringLiteral("answers.sqlite"))}
                    + more);
    return server->address().isEmpty() ? nullptr : std::move(server);
}

void tst_ServerAnswers::reasonsAndReports()
{
    const auto server = surveyServer();
    QVERIFY(server);
    // The reasons page returns the file exactly as written.
    QCOMPARE(fetch(server->address() + QStringLiteral("cms/uninstallReason/getPresent")).body, reasons);
    const QString report = server->address() + QStringLiteral("cms/uninstallReason/getUserUninstallReason");
    QCOMPARE(fetch(report, R"({"rows":[{"id":7}]})").status, 200);
    QCOMPARE(fetch(report, R"({"rows":[]})").status, 200);
    // Reports that are not JSON get 400 and are not stored, as the final list shows.
    QCOMPARE(fetch(report, "not json").status, 400);
    // A body larger than any report is refused unread, and the server goes on.
    const QByteArray huge = R"({"rows":[{"id":7}],"padding":")" + QByteArray(2 << 20, 'x') + R"("})";
    QCOMPARE(fetch(report, huge).status, 413);
    // Line breaks between the tokens would spread a report over several lines.
    QCOMPARE(fetch(report, "{\n  \"b\": [1, 2],\r\n  \"a\": \"x y\\\"\\n z\"\n}\n").status, 200);
    // Kept in arrival order; the 400 and 413 bodies left no rows.
    QCOMPARE(storedAnswers(work(QStringLiteral("answers.sqlite"))),
             (QByteArrayList{"{\"rows\":[{\"id\":7}]}", "{\"rows\":[]}", "{\"b\":[1,2],\"a\":\"x y\\\"\\n z\"}"}));
}

// The survey's two pages go to the upstream (here loomi-server) as they
// are, and what a user answers reaches its reports; without an upstream
// they fail as a gateway does.
void tst_ServerAnswers::passesTheSurveyOn()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed (Debian's package nginx)");
    // With the dashboard password, so the dashboard can be reached through nginx below.
    const auto survey = surveyServer(dashboardOptions());
    QVERIFY(survey);
    NginxServer::Options options;
    options.surveyUpstream = survey->address();
    NginxServer server(work(QStringLiteral("releases")), options);
    QVERIFY2(!server.address().isEmpty(), server.errors().constData());
    // The same options plus TLS, so both nginx servers pass requests to the one survey server.
    options.tlsCertificate = fixture(QStringLiteral("tls/trusted.pem"));
    options.tlsKey = fixture(QStringLiteral("tls/trusted.key"));
    NginxServer tlsServer(work(QStringLiteral("releases")), options);
    QVERIFY2(!tlsServer.address().isEmpty(), tlsServer.errors().constData());

    // The updaters' outcome reports, and the dashboard over HTTPS only.
    const QByteArray outcome =
            R"({"from":"1.0","to":"1.1","result":"installed","seconds":3,"copied":1,"patched":0,"downloaded":2})";
    // The outcome page answers 204 with no body and stores one row.
    QCOMPARE(fetch(server.address() + QStringLiteral("postUpdateOutcome.htm"), outcome).status, 204);
    QCOMPARE(storedRows(work(QStringLiteral("answers.sqlite")), QStringLiteral("update_outcomes")).size(), 1);
    const RawReply plain = rawGet(server.address(), QStringLiteral("dashboard"), {});
    // Plain HTTP is redirected to HTTPS for the dashboard.
    QCOMPARE(plain.status, 301);
    QVERIFY2(plain.header("Location").startsWith("https://localhost"), plain.head.constData());
    // Basic authorization with user "vendor" and the dashboard password.
    const QByteArray login = "Authorization: Basic " + QByteArray("vendor:" + dashboardPassword).toBase64() + "\r\n";
    QCOMPARE(rawGet(tlsServer.address(), QStringLiteral("dashboard"), {}, m_authority).status, 401);
    const RawReply page = rawGet(tlsServer.address(), QStringLiteral("dashboard"), {}, m_authority, login);
    QCOMPARE(page.status, 200);
    QCOMPARE(page.header("Strict-Transport-Security"), QByteArray("max-age=31536000"));
    // The dashboard lists the one outcome stored above for version 1.1.
    QVERIFY(page.body.contains("<td>1.1</td><td class=\"n\">1</td>"));
    const RawReply csv = rawGet(tlsServer.address(), QStringLiteral("dashboard/updates.csv"), {}, m_authority, login);
    // One install and no failures give 100.0 percent.
    QCOMPARE(csv.body, QByteArray("version,installed,failed,installed %\r\n1.1,1,0,100.0\r\n"));

    const Reply present = fetch(server.address() + QStringLiteral("cms/uninstallReason/getPresent"));
    QCOMPARE(present.status, 200);
    QCOMPARE(present.body, reasons);
    const QString report = server.address() + QStringLiteral("cms/uninstallReason/getUserUninstallReason");
    QCOMPARE(fetch(report, R"({"rows":[{"id":7}]})").status, 200);
    QCOMPARE(fetch(report, "not json").status, 400);
    // A body larger than any report is refused before it reaches the service.
    QCOMPARE(fetch(report, R"({"padding":")" + QByteArray(1 << 20, 'x') + R"("})").status, 413);
    // Only the one valid report reached the store; the 400 and 413 bodies did not.
    QCOMPARE(storedAnswers(work(QStringLiteral("answers.sqlite"))), QByteArrayList{"{\"rows\":[{\"id\":7}]}"});
    // The 413 comes from nginx itself, so it shows in nginx's log.
    QTRY_VERIFY(
            !server.log().filter(QStringLiteral("POST /cms/uninstallReason/getUserUninstallReason 413 ")).isEmpty());

    // nginx with no survey upstream answers the survey pages with 502.
    NginxServer alone(work(QStringLiteral("releases")));
    QVERIFY(!alone.address().isEmpty());
    QCOMPARE(fetch(alone.address() + QStringLiteral("cms/uninstallReason/getPresent")).status, 502);
}

// A flood of answers from one address is cut at the rate limit while every
// other address is still served (behind nginx, the address it names), a
// body over the cap is refused, and the store keeps no more rows than its cap.
void tst_ServerAnswers::boundsWhatClientsPost()
{
    // Five posts a minute per address, bodies up to 1000 bytes, and at most 8 stored rows.
    const auto server =
            surveyServer({QStringLiteral("--rate-limit"), QStringLiteral("5"), QStringLiteral("--max-body-bytes"),
                          QStringLiteral("1000"), QStringLiteral("--max-rows"), QStringLiteral("8")});
    QVERIFY(server);
    const QString report = server->address() + QStringLiteral("cms/uninstallReason/getUserUninstallReason");
    QList<int> flood;
    for (int i = 0; i < 8; ++i)
        flood << fetch(report, R"({"rows":[{"id":1}]})", "203.0.113.7").status;
    QCOMPARE(flood, (QList<int>{200, 200, 200, 200, 200, 429, 429, 429}));
    // Another client, and one that claims to be the first behind a proxy
    // it went through: nginx adds the address it saw last.
    QCOMPARE(fetch(report, R"({"rows":[{"id":2}]})", "198.51.100.1").status, 200);
    // The last address in the chain is the one counted, and it is not the flooded one, so the post
    // passes.
    QCOMPARE(fetch(report, R"({"rows":[{"id":3}]})", "203.0.113.7, 198.51.100.2").status, 200);
    // With no named address, the post counts as the loopback peer's.
    QCOMPARE(fetch(report, R"({"rows":[{"id":4}]})").status, 200); // this machine itself
    // The padding alone is 1000 bytes, so the 1013-byte body exceeds the cap of 1000.
    QCOMPARE(fetch(report, R"({"other":")" + QByteArray(1000, 'x') + R"("})", "198.51.100.3").status, 413);
    // Four more rows from fresh addresses bring the accepted posts to 5 + 3 + 4 = 12, four more
    // than the store keeps.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(fetch(report, R"({"rows":[{"id":5}]})", "198.51.100." + QByteArray::number(10 + i)).status, 200);
    // Bodies whose bytes say nothing of their size: compressed (which the
    // server's library would inflate past any cap) and chunked.
    const QUrl url(server->address());
    // Writes the request by hand so the headers can be chosen freely. Returns only the status
    // line, or nothing if no connection is made within five seconds.
    const auto rawPost = [&url](const QByteArray &headers, const QByteArray &body) {
        QTcpSocket socket;
        socket.connectToHost(url.host(), quint16(url.port()));
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write("POST /cms/uninstallReason/getUserUninstallReason HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                     + headers + "\r\n" + body);
        QByteArray answer;
        while (socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer.left(answer.indexOf("\r\n"));
    };
    // The body is only a gzip header. A gzip-coded body is refused with 415 whatever it holds.
    QCOMPARE(rawPost("Content-Encoding: gzip\r\nContent-Length: 4\r\n", "\x1f\x8b\x08\x00"),
             QByteArray("HTTP/1.1 415 Unsupported Media Type"));
    // A chunked body with no Content-Length is refused with 411.
    QCOMPARE(rawPost("Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"),
             QByteArray("HTTP/1.1 411 Length Required"));
    // The newest 8 kept: the flood's first went.
    const QByteArrayList kept = storedAnswers(work(QStringLiteral("answers.sqlite")));
    // Of the 12 accepted posts, the oldest 4 (the flood's first four) were dropped, leaving one id
    // 1 row at the front.
    QCOMPARE(kept.size(), 8);
    QCOMPARE(kept.first(), QByteArray("{\"rows\":[{\"id\":1}]}"));
    QCOMPARE(kept.last(), QByteArray("{\"rows\":[{\"id\":5}]}"));
    QCOMPARE(kept.count("{\"rows\":[{\"id\":1}]}"), 1);
    QTRY_VERIFY(
            !server->log().filter(QStringLiteral("POST /cms/uninstallReason/getUserUninstallReason 429 ")).isEmpty());
}

// The outcome reports have bounds of their own: a flood from one address is
// cut while the survey's answers from it and every other address go on; a
// body over the cap and anything that is no report are refused; the store
// keeps the newest within its cap.
void tst_ServerAnswers::boundsTheOutcomeReports()
{
    // The same limits, but at most 4 stored outcomes.
    const auto server =
            surveyServer({QStringLiteral("--rate-limit"), QStringLiteral("5"), QStringLiteral("--max-body-bytes"),
                          QStringLiteral("1000"), QStringLiteral("--max-rows"), QStringLiteral("4")});
    QVERIFY(server);
    const QString page = server->address() + QStringLiteral("postUpdateOutcome.htm");
    // Each outcome names "1." followed by its number as the target version, so the stored rows
    // show which ones were kept.
    const auto outcome = [](int i) -> QByteArray {
        return QByteArray(R"({"from":"1.0","to":"1.)") + QByteArray::number(i)
                + R"(","result":"installed","seconds":3,"copied":1,"patched":0,"downloaded":2})";
    };
    QList<int> flood;
    for (int i = 0; i < 7; ++i)
        flood << fetch(page, outcome(i), "203.0.113.7").status;
    // Outcomes to 1.0 through 1.4 pass; the sixth and seventh hit the limit.
    QCOMPARE(flood, (QList<int>{204, 204, 204, 204, 204, 429, 429}));
    // The survey page keeps its own count, so the same address is still served there.
    QCOMPARE(fetch(server->address() + QStringLiteral("cms/uninstallReason/getUserUninstallReason"),
                   R"({"rows":[{"id":1}]})", "203.0.113.7")
                     .status,
             200);
    // Six outcomes are stored in all (1.0 to 1.4, and 1.7). Keeping the newest 4 leaves 1.2 to
    // 1.7, which the last checks confirm.
    QCOMPARE(fetch(page, outcome(7), "198.51.100.1").status, 204);
    QCOMPARE(fetch(page, R"({"to":"1.1","padding":")" + QByteArray(1000, 'x') + R"("})", "198.51.100.2").status, 413);
    // An unknown field makes the body no report, so it is refused with 400.
    QCOMPARE(fetch(page, R"({"to":"1.1","result":"installed","user":"alice"})", "198.51.100.3").status, 400);
    QCOMPARE(fetch(page, "not json", "198.51.100.3").status, 400);
    // A key given twice, which Qt's reader would lose memory on, is never read.
    QCOMPARE(fetch(page, R"({"to":[")" + QByteArray(900, 'x') + R"("],"to":"1.1"})", "198.51.100.4").status, 400);
    // The survey page applies the same repeated-key check, here deep in its rows.
    QCOMPARE(fetch(server->address() + QStringLiteral("cms/uninstallReason/getUserUninstallReason"),
                   R"({"rows":[{"id":{"x":1},"id":2}]})", "198.51.100.4")
                     .status,
             400);
    const QList<QJsonObject> kept =
            storedRows(work(QStringLiteral("answers.sqlite")), QStringLiteral("update_outcomes"));
    QCOMPARE(kept.size(), 4);
    QCOMPARE(kept.first().value(QStringLiteral("to_version")).toString(), QStringLiteral("1.2"));
    QCOMPARE(kept.last().value(QStringLiteral("to_version")).toString(), QStringLiteral("1.7"));
}

// Nothing of the dashboard without the password: none at all without one
// given to the server; with one, any user name and that password, a few
// wrong ones a minute from an address and then none tried from there.
void tst_ServerAnswers::dashboardWantsItsPassword()
{
    {
        // Scoped so that the passwordless server stops before the next one starts.
        const auto without = surveyServer();
        QVERIFY(without);
        // Without a password file, the dashboard does not exist at all.
        QCOMPARE(rawGet(without->address(), QStringLiteral("dashboard"), {}).status, 404);
    }
    const QStringList options = dashboardOptions();
    QVERIFY(!options.isEmpty());
    const auto server = surveyServer(options);
    QVERIFY(server);
    // Builds the Basic authorization header and, when a client is given, an X-Forwarded-For header
    // naming it.
    const auto login = [](const QByteArray &user, const QByteArray &password, const QByteArray &client = {}) {
        QByteArray headers = "Authorization: Basic " + QByteArray(user + ':' + password).toBase64() + "\r\n";
        if (!client.isEmpty())
            headers += "X-Forwarded-For: " + client + "\r\n";
        return headers;
    };
    // A browser asks without a password first, as often as it opens the
    // page: no guess, and no reason to wait.
    for (int i = 0; i < 12; ++i) {
        const RawReply asked = rawGet(server->address(), QStringLiteral("dashboard"), {});
        QCOMPARE(asked.status, 401);
        QVERIFY2(asked.header("WWW-Authenticate").startsWith("Basic realm="), asked.head.constData());
        QVERIFY(!asked.body.contains("<table"));
    }
    // Any user name is accepted with the right password.
    const RawReply page =
            rawGet(server->address(), QStringLiteral("dashboard"), {}, {}, login("anyone", dashboardPassword));
    QCOMPARE(page.status, 200);
    // The page shows either a chart or the empty-state text, depending on the stored outcomes.
    QVERIFY(page.body.contains("<svg") || page.body.contains("Nothing yet."));
    QCOMPARE(page.header("Cache-Control"), QByteArray("no-store"));
    QVERIFY(page.header("Content-Security-Policy").startsWith("default-src 'none'"));
    const RawReply csv =
            rawGet(server->address(), QStringLiteral("dashboard/causes.csv"), {}, {}, login("", dashboardPassword));
    QCOMPARE(csv.status, 200);
    QCOMPARE(csv.header("Content-Type"), QByteArray("text/csv; charset=utf-8"));
    QCOMPARE(csv.body, QByteArray("cause,detail,failures\r\n"));
    // Only the known CSV names are served.
    QCOMPARE(rawGet(server->address(), QStringLiteral("dashboard/secret.csv"), {}, {}, login("", dashboardPassword))
                     .status,
             404);
    // A guesser: 10 wrong passwords a minute, then not even the right one.
    QList<int> guesses;
    // Eleven wrong passwords from one address: the first ten get 401 and the eleventh gets 429.
    for (int i = 0; i < 11; ++i) {
        guesses << rawGet(server->address(), QStringLiteral("dashboard"), {}, {},
                          login("vendor", "guess" + QByteArray::number(i), "203.0.113.9"))
                           .status;
    }
    QCOMPARE(guesses.count(401), 10);
    QCOMPARE(guesses.last(), 429);
    // Once locked out, that address is refused even with the right password.
    QCOMPARE(rawGet(server->address(), QStringLiteral("dashboard"), {}, {},
                    login("vendor", dashboardPassword, "203.0.113.9"))
                     .status,
             429);
    // Another address is unaffected and gets in.
    QCOMPARE(rawGet(server->address(), QStringLiteral("dashboard"), {}, {},
                    login("vendor", dashboardPassword, "198.51.100.9"))
                     .status,
             200);
    // The password missing its last character is refused.
    QCOMPARE(rawGet(server->address(), QStringLiteral("dashboard"), {}, {},
                    login("vendor", dashboardPassword.left(dashboardPassword.size() - 1), "198.51.100.9"))
                     .status,
             401);
}

QTEST_GUILESS_MAIN(tst_ServerAnswers)
#include "tst_serveranswers.moc"
