#include "displayscale.h"
#include "fakeserver.h"
#include "iconfile.h"
#include "manifestbuilder.h"
#include "registryfixture.h"
#include "sandbox.h"
#include "updateinputs.h"
#include "widget.h"
#include "wine.h"

#include <QDir>
#include <QSettings>
#include "platform/peimage.h"
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <QTextEdit>

#include <memory>

// The updater's window built in-process on a registered installation.
class tst_UpdateWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void form_data();
    void form();
    void texts_data();
    void texts();
    void grabAtScale();
    void followsTheDisplayScale_data();
    void followsTheDisplayScale();
    void logo_data();
    void logo();
    void directories_data();
    void directories();
    void failure_data();
    void failure();
    void progressAndNotes();
    void retryAfterFailure();
    void closingDuringRunStopsIt();
    void finishing_data();
    void finishing();
    void failedRegistrationOffersARetry_data();
    void failedRegistrationOffersARetry();
    void saysWhenShortcutsCannotBeRenewed();

private:
    std::unique_ptr<Widget> makeWindow(const QString &info = QString());
    // The English window shown, its run waiting on server, which answers
    // nothing while the window is looked at; null when it could not be made.
    std::unique_ptr<Widget> shownAtRest(FakeServer &server);
    // The English window of a client "Client" (client.exe), its run waiting
    // on server; the finishing is then started by hand with pro(100).
    std::unique_ptr<Widget> clientWindowAtRest(FakeServer &server);

    QTemporaryDir m_sandbox;
    QString m_installDir;
};

void tst_UpdateWidget::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    RegistryFixture::useStore(m_sandbox.filePath(QStringLiteral("registry")));
    cleanup(); // finished runs make shortcuts: never in the real home
    m_installDir = m_sandbox.filePath(QStringLiteral("apps/client/2.0.4.30512"));
    QVERIFY(QDir().mkpath(m_installDir));
}

// What a test changes of the process goes back to the sandbox's state, also
// after a failed check.
void tst_UpdateWidget::cleanup()
{
    chineseUi = true;
    useSandboxHome(m_sandbox.path());
}

namespace {

// What the updater's main gives its window for "updater 2.1.0", in a build
// without keys, which installs unsigned releases; signed ones go through
// the real updater in the end-to-end tests.
UpdateInputs version210()
{
    UpdateInputs inputs = UpdateInputs::defaults();
    inputs.version = QStringLiteral("2.1.0");
    inputs.keys.clear();
    return inputs;
}

} // namespace

std::unique_ptr<Widget> tst_UpdateWidget::makeWindow(const QString &info)
{
    if (!RegistryFixture::registerInstallation(m_installDir, info.isNull() ? QStringLiteral("{}") : info))
        return nullptr;
    return std::make_unique<Widget>(version210());
}

std::unique_ptr<Widget> tst_UpdateWidget::clientWindowAtRest(FakeServer &server)
{
    server.setManifest({QByteArray(), 200, FakeServer::Mode::Stall});
    qputenv("LOOMI_UPDATE_SERVER", server.address().toUtf8());
    auto window = makeWindow(QStringLiteral(R"({"exe":"client.exe","name":"Client","lang":"en_us"})"));
    chineseUi = false;
    return window;
}

std::unique_ptr<Widget> tst_UpdateWidget::shownAtRest(FakeServer &server)
{
    server.setManifest({QByteArray(), 200, FakeServer::Mode::Stall});
    qputenv("LOOMI_UPDATE_SERVER", server.address().toUtf8());
    auto window = makeWindow(QStringLiteral(R"({"lang":"en_us"})"));
    if (!window)
        return nullptr;
    window->show();
    return QTest::qWaitForWindowExposed(window.get()) ? std::move(window) : nullptr;
}

void tst_UpdateWidget::form_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<Qt::CursorShape>("cursor");

    const QSize none(0, 0);
    const QSize unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QTest::newRow("widget") << QStringLiteral("widget") << QByteArray("QWidget") << QRect(3, 3, 580, 380)
                            << QSize(580, 380) << QSize(580, 380) << Qt::ArrowCursor;
    QTest::newRow("title") << QStringLiteral("title") << QByteArray("QLabel") << QRect(30, 10, 181, 16) << none
                           << unlimited << Qt::ArrowCursor;
    QTest::newRow("label") << QStringLiteral("label") << QByteArray("QLabel") << QRect(10, 10, 13, 14) << none
                           << QSize(13, 14) << Qt::ArrowCursor;
    QTest::newRow("minBtn") << QStringLiteral("minBtn") << QByteArray("QPushButton") << QRect(520, 0, 28, 28)
                            << QSize(28, 28) << QSize(28, 28) << Qt::PointingHandCursor;
    QTest::newRow("closeBtn") << QStringLiteral("closeBtn") << QByteArray("QPushButton") << QRect(550, 0, 28, 28)
                              << QSize(28, 28) << QSize(28, 28) << Qt::PointingHandCursor;
    QTest::newRow("textEdit") << QStringLiteral("textEdit") << QByteArray("QTextEdit") << QRect(135, 60, 310, 200)
                              << QSize(310, 200) << QSize(310, 200) << Qt::ArrowCursor;
    QTest::newRow("ut") << QStringLiteral("ut") << QByteArray("QLabel") << QRect(140, 30, 171, 21) << none << unlimited
                        << Qt::ArrowCursor;
    QTest::newRow("update") << QStringLiteral("update") << QByteArray("QPushButton") << QRect(135, 310, 310, 40)
                            << QSize(310, 40) << unlimited << Qt::PointingHandCursor;
    QTest::newRow("progressBar") << QStringLiteral("progressBar") << QByteArray("QProgressBar")
                                 << QRect(135, 270, 310, 10) << none << unlimited << Qt::ArrowCursor;
    QTest::newRow("err") << QStringLiteral("err") << QByteArray("QLabel") << QRect(135, 285, 311, 16) << none
                         << unlimited << Qt::ArrowCursor;
}

void tst_UpdateWidget::form()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, className);
    QFETCH(QRect, geometry);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(Qt::CursorShape, cursor);

    auto window = makeWindow();
    QVERIFY(window);
    QCOMPARE(window->objectName(), QStringLiteral("Widget"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Widget"));
    QCOMPARE(window->size(), QSize(586, 386));
    window->show(); // lays out the 3-pixel margin
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    auto *child = window->findChild<QWidget *>(object);
    QVERIFY(child);
    QCOMPARE(QByteArray(child->metaObject()->className()), className);
    QCOMPARE(child->geometry(), geometry);
    QCOMPARE(child->minimumSize(), minimum);
    QCOMPARE(child->maximumSize(), maximum);
    QCOMPARE(child->cursor().shape(), cursor);
    if (object != QLatin1String("widget"))
        QCOMPARE(child->parentWidget()->objectName(), QStringLiteral("widget"));
}

void tst_UpdateWidget::texts_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("button");
    // The run has started before the window is shown.
    QTest::newRow("chinese") << true << QStringLiteral("客户端") << QStringLiteral("更新内容")
                             << QStringLiteral("更新中");
    QTest::newRow("english") << false << QStringLiteral("Client") << QStringLiteral("Updates")
                             << QStringLiteral("Updating");
}

void tst_UpdateWidget::texts()
{
    QFETCH(bool, chinese);
    QFETCH(QString, title);
    QFETCH(QString, caption);
    QFETCH(QString, button);

    chineseUi = chinese;
    auto window = makeWindow(QStringLiteral(R"({"name":"客户端","nameEN":"Client","exe":"client.exe"})"));
    chineseUi = true;
    QVERIFY(window);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("title"))->text(), title);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("ut"))->text(), caption);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("err"))->text(), QString());
    QCOMPARE(window->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 0);
    QVERIFY(window->findChild<QTextEdit *>(QStringLiteral("textEdit"))->isReadOnly());
    auto *update = window->findChild<QPushButton *>(QStringLiteral("update"));
    QCOMPARE(update->text(), button);
    QVERIFY(!update->isEnabled());
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("minBtn"))->isHidden());
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("closeBtn"))->isHidden());
}

void tst_UpdateWidget::logo_data()
{
    QTest::addColumn<QString>("third");
    QTest::addColumn<bool>("iconPresent");
    QTest::addColumn<bool>("expectPixmap");
    QTest::newRow("standard edition") << QString() << true << false;
    QTest::newRow("partner with icon") << QStringLiteral("TAV") << true << true;
    QTest::newRow("partner without icon") << QStringLiteral("TAV") << false << false;
}

void tst_UpdateWidget::logo()
{
    QFETCH(QString, third);
    QFETCH(bool, iconPresent);
    QFETCH(bool, expectPixmap);

    const QString icon = m_installDir + QStringLiteral("/ZQ.ico");
    QFile::remove(icon);
    if (iconPresent) {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(QColor(200, 30, 30));
        QVERIFY(image.save(icon, "ICO"));
    }
    auto window = makeWindow(QStringLiteral(R"({"third":"%1"})").arg(third));
    QVERIFY(window);
    auto *label = window->findChild<QLabel *>(QStringLiteral("label"));
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    if (expectPixmap) {
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.size(), QSize(16, 16));
        QCOMPARE(label->styleSheet(), QString());
    } else {
        QVERIFY(pixmap.isNull());
        QCOMPARE(label->styleSheet(),
                 third.isEmpty() ? QStringLiteral("background-image: url(:/logo.png)") : QString());
    }
    QFile::remove(icon);
}

void tst_UpdateWidget::directories_data()
{
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QString>("newDirParent");
    const QString parent = m_sandbox.filePath(QStringLiteral("apps/client"));
    QTest::newRow("beside the installation") << m_installDir << parent;
    QTest::newRow("trailing separator") << m_installDir + QLatin1Char('/') << parent;
    QTest::newRow("parent missing: inside it")
            << m_sandbox.filePath(QStringLiteral("gone/2.0.4")) << m_sandbox.filePath(QStringLiteral("gone/2.0.4"));
}

void tst_UpdateWidget::directories()
{
    QFETCH(QString, installDir);
    QFETCH(QString, newDirParent);

    QVERIFY(RegistryFixture::registerInstallation(installDir, QStringLiteral("{}")));
    Widget window(version210());
    QCOMPARE(window.inputs().installPath, QDir::toNativeSeparators(installDir));
    const QRegularExpression pattern(QRegularExpression::escape(QDir::toNativeSeparators(newDirParent))
                                     + QRegularExpression::escape(QString(QDir::separator()))
                                     + QStringLiteral("2\\.1\\.0\\.([0-5]\\d)(\\d{3})$"));
    QVERIFY2(pattern.match(window.newInstallation()).hasMatch(), qPrintable(window.newInstallation()));
}

void tst_UpdateWidget::failure_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("button");
    QTest::newRow("list, english") << false << -1 << QStringLiteral("File list error!Please retry!")
                                   << QStringLiteral("Update");
    QTest::newRow("download, chinese") << true << -2 << QStringLiteral("下载文件失败！请重试！")
                                       << QStringLiteral("更新");
    QTest::newRow("download, english") << false << -2 << QStringLiteral("File download error!Please retry!")
                                       << QStringLiteral("Update");
    QTest::newRow("list, chinese") << true << -1 << QStringLiteral("获取更新文件列表失败！请重试！")
                                   << QStringLiteral("更新");
    QTest::newRow("other, english") << false << -7 << QStringLiteral("Please retry!") << QStringLiteral("Update");
    QTest::newRow("other, chinese") << true << -7 << QStringLiteral("请重试！") << QStringLiteral("更新");
}

void tst_UpdateWidget::failure()
{
    QFETCH(bool, chinese);
    QFETCH(int, err);
    QFETCH(QString, message);
    QFETCH(QString, button);

    FakeServer server; // answers nothing while the test looks
    server.setManifest({QByteArray(), 200, FakeServer::Mode::Stall});
    qputenv("LOOMI_UPDATE_SERVER", server.address().toUtf8());
    chineseUi = chinese;
    auto window = makeWindow();
    QVERIFY(window);

    const bool invoked = QMetaObject::invokeMethod(window.get(), "error", Q_ARG(int, err));
    chineseUi = true;
    QVERIFY(invoked);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("err"))->text(), message);
    auto *update = window->findChild<QPushButton *>(QStringLiteral("update"));
    QCOMPARE(update->text(), button);
    QVERIFY(update->isEnabled());
    QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("closeBtn"))->isHidden());
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("minBtn"))->isHidden());
}

void tst_UpdateWidget::progressAndNotes()
{
    FakeServer server;
    server.setManifest({QByteArray(), 200, FakeServer::Mode::Stall});
    qputenv("LOOMI_UPDATE_SERVER", server.address().toUtf8());
    auto window = makeWindow();
    QVERIFY(window);
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    auto *notes = window->findChild<QTextEdit *>(QStringLiteral("textEdit"));

    QVERIFY(QMetaObject::invokeMethod(window.get(), "content", Q_ARG(QString, QStringLiteral("first"))));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "content", Q_ARG(QString, QStringLiteral("<b>second</b>"))));
    QCOMPARE(notes->toPlainText(), QStringLiteral("second"));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "pro", Q_ARG(int, 70)));
    QCOMPARE(bar->value(), 70);
    QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("update"))->isEnabled());
}

void tst_UpdateWidget::retryAfterFailure()
{
    const QVector<ManifestFile> files{{QStringLiteral("\\"), QStringLiteral("client.exe"), "client", {}},
                                      {QStringLiteral("\\data\\"), QStringLiteral("d.bin"), "data", {}}};
    FakeServer server;
    server.setManifest({manifestXml(files, server.address(), {QStringLiteral("notes")})});
    server.setFile(QStringLiteral("files/\\/client.exe"), {"client"});
    qputenv("LOOMI_UPDATE_SERVER", server.address().toUtf8());

    auto window = makeWindow();
    QVERIFY(window);
    auto *err = window->findChild<QLabel *>(QStringLiteral("err"));
    auto *update = window->findChild<QPushButton *>(QStringLiteral("update"));
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QTRY_COMPARE_WITH_TIMEOUT(err->text(), QStringLiteral("下载文件失败！请重试！"), 20000);
    QCOMPARE(bar->value(), 40);
    QCOMPARE(window->findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText(), QStringLiteral("notes"));
    const QString target = window->newInstallation();
    // client.exe's request ran beside the failing one: it was placed whole
    // if it ended first, and was ended and removed otherwise.
    const QString client = target + QStringLiteral("/client.exe");
    const bool clientKept = QFileInfo::exists(client);
    if (clientKept)
        QCOMPARE(readFile(client), QByteArray("client"));
    const int firstRun = server.fileRequests().size();

    server.setFile(QStringLiteral("files/\\data\\/d.bin"), {"data"});
    update->click();
    QCOMPARE(err->text(), QString());
    QCOMPARE(update->text(), QStringLiteral("更新中"));
    QVERIFY(!update->isEnabled());
    QCOMPARE(bar->value(), 40); // until the new run reports
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 100, 20000);
    QCOMPARE(window->newInstallation(), target);
    QCOMPARE(err->text(), QString());
    QFile data(target + QStringLiteral("/data/d.bin"));
    QVERIFY(data.open(QIODevice::ReadOnly));
    QCOMPARE(data.readAll(), QByteArray("data"));
    // The retry fetches only what the first run did not leave in place.
    QStringList retried = server.fileRequests().mid(firstRun);
    retried.sort();
    QStringList expected{QStringLiteral("files/\\data\\/d.bin")};
    if (!clientKept)
        expected.prepend(QStringLiteral("files/\\/client.exe"));
    QCOMPARE(retried, expected);
}

void tst_UpdateWidget::closingDuringRunStopsIt()
{
    const QVector<ManifestFile> files{{QStringLiteral("\\"), QStringLiteral("big.bin"), QByteArray(300000, 'x'), {}}};
    FakeServer server;
    server.setManifest({manifestXml(files, server.address())});
    server.setFile(QStringLiteral("files/\\/big.bin"), {files.first().content, 200, FakeServer::Mode::StallMidBody});
    qputenv("LOOMI_UPDATE_SERVER", server.address().toUtf8());

    auto window = makeWindow();
    QVERIFY(window);
    window->show();
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 40, 20000);
    const QString big = window->newInstallation() + QStringLiteral("/big.bin");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(big), 20000);
    window.reset(); // must stop the run and its thread, not abort or hang
    QVERIFY(!QFileInfo::exists(big));
}

void tst_UpdateWidget::finishing_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("runValue");        // a Run value named after exe exists
    QTest::addColumn<bool>("startMenu");       // the Start-menu folder exists
    QTest::addColumn<QByteArray>("iconThere"); // a ZQ.ico already in the new folder
    QTest::addColumn<QString>("shownName");    // what the shortcuts are named after
    QTest::addColumn<QStringList>("startMenuLinks");
    QTest::addColumn<QString>("brand"); // the edition icon the client gets

    const QString zh = QStringLiteral(R"({"exe":"client.exe","name":"客户端","nameEN":"Client"%1})");
    const QString en = QStringLiteral(R"({"exe":"client.exe","name":"客户端","nameEN":"Client","lang":"en_us"%1})");
    QTest::newRow("chinese, everything there")
            << zh.arg(QString()) << true << true << QByteArray() << QStringLiteral("客户端")
            << QStringList{QStringLiteral("卸载客户端.lnk"), QStringLiteral("启动客户端.lnk")} << QString();
    QTest::newRow("english, no Run value, no Start menu") << en.arg(QString()) << false << false << QByteArray()
                                                          << QStringLiteral("Client") << QStringList() << QString();
    QTest::newRow("english, Start menu") << en.arg(QString()) << false << true << QByteArray()
                                         << QStringLiteral("Client")
                                         << QStringList{QStringLiteral("start Client.lnk"),
                                                        QStringLiteral("uninstall Client.lnk")}
                                         << QString();
    QTest::newRow("no name: no shortcuts") << QStringLiteral(R"({"exe":"client.exe"})") << true << true << QByteArray()
                                           << QString() << QStringList() << QString();
    for (const char *third : {"TAV", "TAVRender", "RenderTAV", "HOP", "Render"}) {
        const QString code = QString::fromLatin1(third).remove(QStringLiteral("Render"));
        QTest::addRow("partner %s", third)
                << zh.arg(QStringLiteral(R"(,"third":"%1")").arg(QLatin1String(third))) << false << false
                << QByteArray() << QStringLiteral("客户端") << QStringList() << code;
    }
    QTest::newRow("partner, icon already there")
            << zh.arg(QStringLiteral(R"(,"third":"N")")) << false << false << QByteArray("kept")
            << QStringLiteral("客户端") << QStringList() << QStringLiteral("N");
}

void tst_UpdateWidget::finishing()
{
    QFETCH(QString, info);
    QFETCH(bool, runValue);
    QFETCH(bool, startMenu);
    QFETCH(QByteArray, iconThere);
    QFETCH(QString, shownName);
    QFETCH(QStringList, startMenuLinks);
    QFETCH(QString, brand);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    // Where the program puts them: here the sandbox's home; on Windows the
    // user's own folders, which under Wine are the test prefix's.
    const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QVERIFY(QDir().mkpath(desktop));
    QVERIFY(writeFile(desktop + QStringLiteral("/other.txt"), "stays"));
    for (const QString &folderName : {QStringLiteral("客户端"), QStringLiteral("Client")}) {
        // What an earlier row left in the user's folders goes first.
        QDir(applications + QLatin1Char('/') + folderName).removeRecursively();
        QFile::remove(desktop + QLatin1Char('/') + folderName + QStringLiteral(".lnk"));
        QVERIFY(QFile::link(QStringLiteral("/old/client.exe"),
                            desktop + QLatin1Char('/') + folderName + QStringLiteral(".lnk")));
        if (startMenu) {
            // A shortcut whose target is there: one to a missing target is a
            // broken link, which the removal does not list, and it stays.
            QVERIFY(QDir().mkpath(applications + QLatin1Char('/') + folderName));
            QVERIFY(QFile::link(desktop + QStringLiteral("/other.txt"),
                                applications + QLatin1Char('/') + folderName + QStringLiteral("/old.lnk")));
            QVERIFY(writeFile(applications + QLatin1Char('/') + folderName + QStringLiteral("/readme.txt"), "x"));
        }
    }

    const QString runKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    {
        std::unique_ptr<QSettings> run(Platform::openRegistryKey(runKey));
        run->remove(QString());
        if (runValue)
            run->setValue(QStringLiteral("client.exe"), QStringLiteral("\"C:\\old\\client.exe\" x"));
        run->setValue(QStringLiteral("other.exe"), QStringLiteral("other"));
    }

    FakeServer server;
    server.setManifest({QByteArray(), 200, FakeServer::Mode::Stall});
    qputenv("LOOMI_UPDATE_SERVER", server.address().toUtf8());
    chineseUi = !info.contains(QLatin1String("en_us"));
    auto window = makeWindow(info);
    QVERIFY(window);
    const QString newDir = window->newInstallation();
    const QString client = newDir + QDir::separator() + QStringLiteral("client.exe");
    const QString uninstaller = newDir + QDir::separator() + QStringLiteral("uninstall.exe");
    QVERIFY(QDir().mkpath(newDir));
    QVERIFY(QFile::copy(QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/pe/client-pe64.exe"), client));
    QVERIFY(QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner));
    if (!iconThere.isNull())
        QVERIFY(writeFile(newDir + QStringLiteral("/ZQ.ico"), iconThere));

    const bool invoked = QMetaObject::invokeMethod(window.get(), "pro", Q_ARG(int, 100));
    const bool chinese = chineseUi;
    chineseUi = true;
    QVERIFY(invoked);

    // Finished state.
    auto *update = window->findChild<QPushButton *>(QStringLiteral("update"));
    QVERIFY(update->isEnabled());
    QCOMPARE(update->text(), chinese ? QStringLiteral("完成") : QStringLiteral("Finish"));
    QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("closeBtn"))->isHidden());
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("minBtn"))->isHidden());

    // Registry.
    std::unique_ptr<QSettings> run(Platform::openRegistryKey(runKey));
    QCOMPARE(run->contains(QStringLiteral("client.exe")), runValue);
    if (runValue)
        QCOMPARE(run->value(QStringLiteral("client.exe")).toString(), client + QStringLiteral(" RegAutoRun"));
    QCOMPARE(run->value(QStringLiteral("other.exe")).toString(), QStringLiteral("other"));
    std::unique_ptr<QSettings> entry(Platform::openRegistryKey(QStringLiteral(
            "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi")));
    QCOMPARE(entry->value(QStringLiteral("UninstallString")).toString(), uninstaller);
    QCOMPARE(entry->value(QStringLiteral("installDir")).toString(), newDir);
    QCOMPARE(entry->value(QStringLiteral("DisplayVersion")).toString(), QStringLiteral("2.1.0"));
    QCOMPARE(entry->value(QStringLiteral("DisplayIcon")).toString(), client);
    std::unique_ptr<QSettings> settings(Platform::openRegistryKey(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist\\KestravaLoomi\\Settings")));
    QCOMPARE(settings->value(QStringLiteral("InstallDir")).toString(), newDir);

    // Shortcuts.
    QVERIFY(QFileInfo::exists(desktop + QStringLiteral("/other.txt")));
    const QString desktopLink = desktop + QLatin1Char('/') + shownName + QStringLiteral(".lnk");
    if (shownName.isEmpty()) {
        QVERIFY(QFileInfo(desktop + QStringLiteral("/客户端.lnk")).isSymLink());
        QVERIFY(QFileInfo(applications + QStringLiteral("/客户端/old.lnk")).exists());
    } else {
        QCOMPARE(QFileInfo(desktopLink).symLinkTarget(), QDir::fromNativeSeparators(client));
        const QString folder = applications + QLatin1Char('/') + shownName;
        QCOMPARE(QFileInfo::exists(folder), startMenu);
        const QStringList links = QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name);
        QCOMPARE(links, startMenuLinks);
        for (const QString &link : links) {
            QCOMPARE(QFileInfo(folder + QLatin1Char('/') + link).symLinkTarget(),
                     QDir::fromNativeSeparators(link.contains(QStringLiteral("卸载"))
                                                                || link.startsWith(QLatin1String("uninstall"))
                                                        ? uninstaller
                                                        : client));
        }
    }

    // Branding.
    Platform::PeImage image;
    QFile exe(client);
    QVERIFY(exe.open(QIODevice::ReadOnly));
    QVERIFY(image.load(exe.readAll()));
    const QString icon = newDir + QStringLiteral("/ZQ.ico");
    if (brand.isEmpty() && iconThere.isNull()) {
        QVERIFY(!QFileInfo::exists(icon));
    } else if (!iconThere.isNull()) {
        QFile kept(icon);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), iconThere);
    } else {
        QFile copied(icon), resource(QStringLiteral(":/ZQ-%1.ico").arg(brand));
        QVERIFY(copied.open(QIODevice::ReadOnly) && resource.open(QIODevice::ReadOnly));
        const QByteArray ico = resource.readAll();
        QCOMPARE(copied.readAll(), ico);
        // Identifier 7 carries the icon's smallest image, its last.
        QVector<IconFile::Image> images;
        QVERIFY(IconFile::readDirectory(ico, &images));
        QVERIFY(!images.isEmpty());
        QCOMPARE(image.resource(Platform::PeImage::iconType, 7, Platform::PeImage::englishUs),
                 ico.mid(int(images.last().offset), int(images.last().size)));
    }

    // Everyone may change the installation now.
    QVERIFY(QFile::permissions(client) & QFile::WriteOther);
    QVERIFY(QFile::permissions(newDir) & QFile::ExeOther);
}

// The client is installed all the same; the window says what the user will
// miss on the desktop.
void tst_UpdateWidget::saysWhenShortcutsCannotBeRenewed()
{
    if (onWindows())
        QSKIP("the desktop is made unusable through the Linux home folder");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    QVERIFY(writeFile(home.filePath(QStringLiteral("Desktop")), "a file where the desktop folder should be"));
    FakeServer server;
    auto window = clientWindowAtRest(server);
    QVERIFY(window);
    QVERIFY(QDir().mkpath(window->newInstallation()));
    QVERIFY(writeFile(window->newInstallation() + QStringLiteral("/client.exe"), "client"));

    QVERIFY(QMetaObject::invokeMethod(window.get(), "pro", Q_ARG(int, 100)));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("err"))->text(),
             QStringLiteral("The shortcuts could not be renewed."));
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("update"))->text(), QStringLiteral("Finish"));
}

void tst_UpdateWidget::failedRegistrationOffersARetry_data()
{
    QTest::addColumn<QString>("hive"); // the store file that cannot be written
    // The Run value and the Uninstall entry, or the user's setting after them.
    QTest::newRow("the machine's keys") << QStringLiteral("HKEY_LOCAL_MACHINE");
    QTest::newRow("the user's key") << QStringLiteral("HKEY_CURRENT_USER");
}

// Registration is all or nothing: whichever key cannot be written, the
// installation stays wholly the old one, and a retry registers the new.
void tst_UpdateWidget::failedRegistrationOffersARetry()
{
    QFETCH(QString, hive);
    if (onWindows())
        QSKIP("the registry is made unwritable through the Linux stand-in's store file");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    const QString desktopLink = home.filePath(QStringLiteral("Desktop/Client.lnk"));
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("Desktop"))));
    QVERIFY(QFile::link(QStringLiteral("/old/client.exe"), desktopLink));
    FakeServer server;
    auto window = clientWindowAtRest(server);
    QVERIFY(window);
    const auto uninstallEntry = [] {
        return std::unique_ptr<QSettings>(Platform::openRegistryKey(QStringLiteral(
                "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi")));
    };
    const auto userSetting = [] {
        return std::unique_ptr<QSettings>(Platform::openRegistryKey(
                QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist\\KestravaLoomi\\Settings")));
    };
    // What the registry says of the installation before the run.
    const auto registration = [&uninstallEntry, &userSetting] {
        return QStringList{uninstallEntry()->value(QStringLiteral("installDir")).toString(),
                           uninstallEntry()->value(QStringLiteral("DisplayVersion")).toString(),
                           userSetting()->value(QStringLiteral("InstallDir")).toString()};
    };
    const QStringList before = registration();
    QCOMPARE(before.first(), m_installDir);
    // The store cannot be written any more: one of its hives is a folder now.
    const QString store = m_sandbox.filePath(QStringLiteral("registry/%1.ini").arg(hive));
    const QByteArray registered = readFile(store);
    QVERIFY(QFile::remove(store));
    QVERIFY(QDir().mkpath(store + QStringLiteral("/in the way")));
    // The run built its folder: what fails is the registration's check of
    // the keys, before any is written.
    QVERIFY(QDir().mkpath(window->newInstallation()));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^registration failed: cannot write ")));

    QVERIFY(QMetaObject::invokeMethod(window.get(), "pro", Q_ARG(int, 100)));
    auto *err = window->findChild<QLabel *>(QStringLiteral("err"));
    auto *update = window->findChild<QPushButton *>(QStringLiteral("update"));
    QCOMPARE(err->text(), QStringLiteral("Registration failed!Please retry!"));
    QCOMPARE(update->text(), QStringLiteral("Update"));
    QVERIFY(update->isEnabled());
    QCOMPARE(QFileInfo(desktopLink).symLinkTarget(), QStringLiteral("/old/client.exe"));

    // Once the store can be written again, the other hive shows nothing of
    // the failed run, and a retry runs into the same folder.
    QVERIFY(QDir(store).removeRecursively());
    QVERIFY(writeFile(store, registered));
    QCOMPARE(registration(), before);
    const QString target = window->newInstallation();
    const ManifestFile client{QStringLiteral("\\"), QStringLiteral("client.exe"), "client", {}};
    server.setManifest({manifestXml({client}, server.address())});
    server.setFile(QStringLiteral("files/\\/client.exe"), {client.content});
    update->click();
    QTRY_COMPARE_WITH_TIMEOUT(update->text(), QStringLiteral("Finish"), 20000);
    QCOMPARE(err->text(), QString());
    QCOMPARE(window->newInstallation(), target);
    QCOMPARE(QFileInfo(desktopLink).symLinkTarget(), target + QStringLiteral("/client.exe"));
    QCOMPARE(uninstallEntry()->value(QStringLiteral("installDir")).toString(), target);
    QCOMPARE(userSetting()->value(QStringLiteral("InstallDir")).toString(), target);
}

// The child's side of followsTheDisplayScale: the window at the factor the
// parent gave, its texts whole, grabbed into the parent's file.
void tst_UpdateWidget::grabAtScale()
{
    if (DisplayScale::grabFile().isEmpty())
        QSKIP("run by followsTheDisplayScale at a display's scale");
    FakeServer server;
    const auto window = shownAtRest(server);
    QVERIFY(window);
    QCOMPARE(DisplayScale::saveGrab(window.get()), QString());
}

void tst_UpdateWidget::followsTheDisplayScale_data()
{
    DisplayScale::addFactorRows();
}

// At every scale the window is as large on the display as the scale says,
// its texts whole and its logo drawn from pixels of that scale; at 100 % it
// is what it always was, pixel for pixel.
void tst_UpdateWidget::followsTheDisplayScale()
{
    QFETCH(double, factor);
    FakeServer server;
    const auto window = shownAtRest(server);
    QVERIFY(window);
    QCOMPARE(DisplayScale::checkAtScale(window.get(), factor, "grabAtScale",
                                        m_sandbox.filePath(QStringLiteral("grab.png")),
                                        window->findChild<QWidget *>(QStringLiteral("label")),
                                        QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/../code/install/images/logo@2x.png")),
             QString());
}

QTEST_MAIN(tst_UpdateWidget)
#include "tst_updatewidget.moc"
