#include "fakeserver.h"
#include "manifestbuilder.h"
#include "recordingproxy.h"
#include "registryfixture.h"
#include "sandbox.h"
#include "updateinputs.h"
#include "widget.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The updater's window, built in-process, behind a proxy that asks who the
// user is (the tests' recording proxy, in each scheme): the form it shows,
// what the keyboard does there, and what the log says.
class tst_ProxyLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void installsWithTheCredentialsTyped_data();
    void installsWithTheCredentialsTyped();
    void threeRefusalsEndTheRun_data();
    void threeRefusalsEndTheRun();
    void escapeCancels();
    void aSchemeQtDoesNotAnswerFails_data();
    void aSchemeQtDoesNotAnswerFails();
    void aServerThatAsksGetsNothing();

private:
    // The English window of a registered installation, updating to 2.1.0
    // from server (http://updates.loomi.invalid/ unless given) through a
    // proxy that demands alice's credentials in scheme.
    std::unique_ptr<Widget> windowBehind(const QString &scheme, const QString &server = QString());
    // The English window to 2.1.0 from the server the environment names, shown.
    std::unique_ptr<Widget> shownWindow();
    // The form's user field once it is shown with the keyboard, or null.
    QLineEdit *waitForForm(Widget *window);
    // Waits for the form and types user and password into it as a user
    // would: into the field that has the keyboard, Tab, Enter.
    bool typeIntoForm(Widget *window, const QString &user, const QString &password);
    QString logged() const;

    std::unique_ptr<QTemporaryDir> m_sandbox;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<RecordingProxy> m_proxy;
    QVector<ManifestFile> m_files;
};

namespace {

const char *const secret = "s3cret:pass";

QMutex logMutex;
QStringList logLines;

void keepLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&logMutex);
    logLines << message;
}

} // namespace

void tst_ProxyLogin::initTestCase()
{
    qInstallMessageHandler(keepLog);
}

void tst_ProxyLogin::init()
{
    m_sandbox.reset(new QTemporaryDir);
    QVERIFY(m_sandbox->isValid());
    RegistryFixture::useStore(m_sandbox->filePath(QStringLiteral("registry")));
    useSandboxHome(m_sandbox->path());
    const QString installDir = m_sandbox->filePath(QStringLiteral("apps/client/2.0.4.30512"));
    QVERIFY(QDir().mkpath(installDir));
    QVERIFY(RegistryFixture::registerInstallation(installDir, QStringLiteral(R"({"lang":"en_us"})")));

    m_server.reset(new FakeServer);
    m_files = {{QStringLiteral("\\"), QStringLiteral("client.exe"), "client", {}},
               {QStringLiteral("\\data\\"), QStringLiteral("d.bin"), "data", {}}};
    // The update server's name resolves only at the proxy.
    const QString server = QStringLiteral("http://updates.loomi.invalid/");
    m_server->setManifest({manifestXml(m_files, server, {QStringLiteral("notes")})});
    for (const ManifestFile &file : qAsConst(m_files))
        m_server->setFile(query(file), {file.content});
    qputenv("LOOMI_UPDATE_SERVER", server.toUtf8());
    chineseUi = false;
    QMutexLocker lock(&logMutex);
    logLines.clear();
}

void tst_ProxyLogin::cleanup()
{
    m_proxy.reset();
    qunsetenv("http_proxy");
    qunsetenv("https_proxy");
}

std::unique_ptr<Widget> tst_ProxyLogin::windowBehind(const QString &scheme, const QString &server)
{
    m_proxy.reset(
            new RecordingProxy(m_sandbox->filePath(QStringLiteral("proxy.log")),
                               {{QStringLiteral("updates.loomi.invalid"), quint16(QUrl(m_server->address()).port())}},
                               {scheme, QStringLiteral("alice"), QString::fromLatin1(secret)}));
    if (m_proxy->port() == 0)
        return nullptr;
    const QByteArray proxy = QStringLiteral("http://127.0.0.1:%1/").arg(m_proxy->port()).toUtf8();
    qputenv("http_proxy", proxy);
    qputenv("https_proxy", proxy);
    if (!server.isEmpty())
        qputenv("LOOMI_UPDATE_SERVER", server.toUtf8());
    return shownWindow();
}

std::unique_ptr<Widget> tst_ProxyLogin::shownWindow()
{
    UpdateInputs inputs = UpdateInputs::defaults();
    inputs.version = QStringLiteral("2.1.0");
    inputs.keys.clear(); // unsigned releases: the signed path is the end-to-end tests'
    auto window = std::make_unique<Widget>(inputs);
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get()) ? std::move(window) : nullptr;
}

QLineEdit *tst_ProxyLogin::waitForForm(Widget *window)
{
    QLineEdit *userField = nullptr;
    const bool asked = QTest::qWaitFor(
            [&] {
                userField = window->findChild<QLineEdit *>(QStringLiteral("proxyUser"));
                return userField && userField->isVisible() && userField->hasFocus();
            },
            20000);
    return asked ? userField : nullptr;
}

bool tst_ProxyLogin::typeIntoForm(Widget *window, const QString &user, const QString &password)
{
    QLineEdit *userField = waitForForm(window);
    if (!userField)
        return false;
    userField->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), user);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto *passwordField = window->findChild<QLineEdit *>(QStringLiteral("proxyPassword"));
    if (QApplication::focusWidget() != passwordField)
        return false;
    QTest::keyClicks(passwordField, password);
    QTest::keyClick(passwordField, Qt::Key_Return);
    return true;
}

QString tst_ProxyLogin::logged() const
{
    QMutexLocker lock(&logMutex);
    return logLines.join(QLatin1Char('\n'));
}

void tst_ProxyLogin::installsWithTheCredentialsTyped_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("asked");
    QTest::newRow("basic") << QStringLiteral("basic") << QStringLiteral("Basic, realm \"loomi proxy\"");
    QTest::newRow("digest md5") << QStringLiteral("digest-md5") << QStringLiteral("Digest, realm \"loomi proxy\"");
    // RFC 7616: SHA-256 first, MD5 for those that know no better (Qt 5).
    QTest::newRow("digest sha-256 and md5")
            << QStringLiteral("digest-both") << QStringLiteral("Digest, realm \"loomi proxy\"");
    QTest::newRow("ntlm") << QStringLiteral("ntlm") << QStringLiteral("NTLM");
    // Qt takes NTLM where both are offered.
    QTest::newRow("negotiate and ntlm") << QStringLiteral("negotiate") << QStringLiteral("NTLM");
}

void tst_ProxyLogin::installsWithTheCredentialsTyped()
{
    QFETCH(QString, scheme);
    QFETCH(QString, asked);
    auto window = windowBehind(scheme);
    QVERIFY(window);
    QVERIFY(typeIntoForm(window.get(), QStringLiteral("alice"), QString::fromLatin1(secret)));
    auto *question = window->findChild<QLabel *>(QStringLiteral("proxyQuestion"));
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(m_proxy->port());
    QVERIFY2(question->text().startsWith(QStringLiteral("The proxy %1 asks for a user name and password").arg(proxy)),
             qPrintable(question->text()));
    QTRY_COMPARE_WITH_TIMEOUT(window->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 100, 20000);
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("update"))->text(), QStringLiteral("Finish"));
    for (const ManifestFile &file : qAsConst(m_files))
        QCOMPARE(readFile(localFileOf(window->newInstallation(), file)), file.content);

    const QStringList requests = m_proxy->requests();
    QVERIFY2(requests.contains(QStringLiteral("accepted %1 alice").arg(scheme)),
             qPrintable(requests.join(QLatin1Char('\n'))));
    QVERIFY(requests.filter(QStringLiteral("refused")).isEmpty());
    // The proxy's credentials went to the proxy alone.
    QVERIFY(requests.filter(QStringLiteral("Authorization for the server")).isEmpty());
    QCOMPARE(requests.filter(QRegularExpression(QStringLiteral("^GET .*getVersionStream"))).size(), 2);
    const QString log = logged();
    QVERIFY2(log.contains(QStringLiteral("proxy asks for credentials (%1) - %2").arg(asked, proxy)), qPrintable(log));
    QCOMPARE(log.count(QStringLiteral("in clear")), scheme == QLatin1String("basic") ? 1 : 0);
    QVERIFY2(!log.contains(QLatin1String(secret)), qPrintable(log));
    QVERIFY(!log.contains(QLatin1String(QByteArray("alice:").append(secret).toBase64())));
}

void tst_ProxyLogin::threeRefusalsEndTheRun_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("http") << QStringLiteral("http://updates.loomi.invalid/");
    // Refused at the tunnel's CONNECT, where Qt starts a new question each time.
    QTest::newRow("https") << QStringLiteral("https://updates.loomi.invalid/");
}

// The form comes back after each refusal, saying so; the third ends the
// update as any failure does, with its retry offer, which asks anew. Each
// set of credentials typed is tried once: a wrong password is never sent
// again on its own.
void tst_ProxyLogin::threeRefusalsEndTheRun()
{
    QFETCH(QString, server);
    auto window = windowBehind(QStringLiteral("basic"), server);
    QVERIFY(window);
    auto *err = window->findChild<QLabel *>(QStringLiteral("err"));
    QLabel *question = nullptr;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QVERIFY(typeIntoForm(window.get(), QStringLiteral("alice"), QStringLiteral("wrong")));
        question = window->findChild<QLabel *>(QStringLiteral("proxyQuestion"));
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->requests().filter(QStringLiteral("refused basic alice")).size(), attempt,
                                  20000);
        if (attempt < 3) {
            QTRY_VERIFY(question->isVisible());
            QVERIFY2(question->text().startsWith(QStringLiteral("The proxy refused the user name or password.")),
                     qPrintable(question->text()));
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(err->text(), QStringLiteral("File list error!Please retry!"), 20000);
    QVERIFY(!question->isVisible());
    QVERIFY(logged().contains(
            QStringLiteral("update ended: the proxy refused the credentials - 127.0.0.1:%1").arg(m_proxy->port())));
    QCOMPARE(logged().count(QRegularExpression(QStringLiteral("^proxy refused the credentials - "),
                                               QRegularExpression::MultilineOption)),
             3);
    QTest::qWait(500);
    QCOMPARE(m_proxy->requests().filter(QStringLiteral("refused")).size(), 3);
    QVERIFY(m_server->fileRequests().isEmpty());
    if (server.startsWith(QLatin1String("https")))
        return; // the tests' server speaks no TLS

    // The retry starts afresh, and the right credentials install.
    window->findChild<QPushButton *>(QStringLiteral("update"))->click();
    QVERIFY(typeIntoForm(window.get(), QStringLiteral("alice"), QString::fromLatin1(secret)));
    QVERIFY2(!question->text().contains(QStringLiteral("refused")), qPrintable(question->text()));
    QTRY_COMPARE_WITH_TIMEOUT(window->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 100, 20000);
}

// In Chinese, as the window is.
void tst_ProxyLogin::escapeCancels()
{
    chineseUi = true;
    auto window = windowBehind(QStringLiteral("ntlm"));
    QVERIFY(window);
    QLineEdit *user = waitForForm(window.get());
    QVERIFY(user);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("proxyQuestion"))->text(),
             QStringLiteral("代理服务器 127.0.0.1:%1 要求输入用户名和密码。").arg(m_proxy->port()));
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("proxyOk"))->text(), QStringLiteral("确定"));
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("proxyCancel"))->text(), QStringLiteral("取消"));
    QTest::keyClicks(user, QStringLiteral("alice"));
    QTest::keyClick(user, Qt::Key_Escape);
    auto *err = window->findChild<QLabel *>(QStringLiteral("err"));
    QCOMPARE(err->text(), QStringLiteral("获取更新文件列表失败！请重试！"));
    QVERIFY(!user->isVisible());
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("update"))->isEnabled());
    QVERIFY(logged().contains(
            QStringLiteral("update ended: cancelled at the proxy's question - 127.0.0.1:%1").arg(m_proxy->port())));
    QVERIFY(m_proxy->requests().filter(QStringLiteral("accepted")).isEmpty());
}

void tst_ProxyLogin::aSchemeQtDoesNotAnswerFails_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("asked");
    // Qt 5 speaks Digest with MD5 only.
    QTest::newRow("digest sha-256 alone")
            << QStringLiteral("digest-sha256") << QStringLiteral("Digest .*algorithm=SHA-256");
    // Negotiate is answered with a Kerberos logon alone, which there is none of here.
    QTest::newRow("negotiate alone") << QStringLiteral("negotiate-only") << QStringLiteral("Negotiate");
}

// A proxy that asks in a way Qt cannot answer fails the run with its cause,
// and no form asks for what could not be used.
void tst_ProxyLogin::aSchemeQtDoesNotAnswerFails()
{
    QFETCH(QString, scheme);
    QFETCH(QString, asked);
    auto window = windowBehind(scheme);
    QVERIFY(window);
    auto *err = window->findChild<QLabel *>(QStringLiteral("err"));
    QTRY_COMPARE_WITH_TIMEOUT(err->text(), QStringLiteral("File list error!Please retry!"), 20000);
    QVERIFY(!window->findChild<QLineEdit *>(QStringLiteral("proxyUser")));
    QVERIFY2(logged().contains(QRegularExpression(
                     QStringLiteral("update failed: manifest unreachable - .* - HTTP 407 .* - the proxy asks for: ")
                     + asked)),
             qPrintable(logged()));
}

// A 407 from the update server itself, with no proxy between: Qt passes it
// on as a proxy's question, and nothing is asked or given for it.
void tst_ProxyLogin::aServerThatAsksGetsNothing()
{
    // The tests' proxy, asked directly, answers 407 as a server would.
    m_proxy.reset(new RecordingProxy(m_sandbox->filePath(QStringLiteral("proxy.log")), {},
                                     {QStringLiteral("basic"), QStringLiteral("alice"), QString::fromLatin1(secret)}));
    QVERIFY(m_proxy->port() != 0);
    qputenv("LOOMI_UPDATE_SERVER", QStringLiteral("http://127.0.0.1:%1/").arg(m_proxy->port()).toUtf8());
    auto window = shownWindow();
    QVERIFY(window);
    auto *err = window->findChild<QLabel *>(QStringLiteral("err"));
    QTRY_COMPARE_WITH_TIMEOUT(err->text(), QStringLiteral("File list error!Please retry!"), 20000);
    QVERIFY(!window->findChild<QLineEdit *>(QStringLiteral("proxyUser")));
    QVERIFY2(logged().contains(QStringLiteral("not a proxy, yet asks for proxy credentials: nothing given")),
             qPrintable(logged()));
    QVERIFY(!logged().contains(QStringLiteral("asking for the proxy's credentials")));
}

QTEST_MAIN(tst_ProxyLogin)
#include "tst_proxylogin.moc"
