#include "fakeupdateserver.h"
#include "manifest.h"
#include "registryfixture.h"
#include "testprocess.h"
#include "updatevalues.h"
#include "widget.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

// The updater's window built in-process on a registered installation.
class tst_UpdateWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void form_data();
    void form();
    void texts_data();
    void texts();
    void logo_data();
    void logo();
    void directories_data();
    void directories();
    void failure_data();
    void failure();
    void progressAndNotes();
    void retryAfterFailure();
    void closingDuringRunStopsIt();

private:
    std::unique_ptr<Widget> makeWindow(const QString &info = QString());

    QTemporaryDir m_sandbox;
    QString m_installDir;
};

void tst_UpdateWidget::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    RegistryFixture::useStore(m_sandbox.filePath(QStringLiteral("registry")));
    qputenv("LOOMI_UPDATE_SERVER", "http://127.0.0.1:9/");
    m_installDir = m_sandbox.filePath(QStringLiteral("apps/client/2.0.4.30512"));
    QVERIFY(QDir().mkpath(m_installDir));
    appVersion = QStringLiteral("2.1.0");
}

std::unique_ptr<Widget> tst_UpdateWidget::makeWindow(const QString &info)
{
    if (!RegistryFixture::registerInstallation(m_installDir, info.isNull() ? QStringLiteral("{}") : info))
        return nullptr;
    return std::make_unique<Widget>();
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
    QTest::newRow("ut") << QStringLiteral("ut") << QByteArray("QLabel") << QRect(140, 30, 171, 21) << none
                        << unlimited << Qt::ArrowCursor;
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
    QTest::newRow("chinese") << true << QStringLiteral("客户端") << QStringLiteral("更新内容") << QStringLiteral("更新中");
    QTest::newRow("english") << false << QStringLiteral("Client") << QStringLiteral("Updates") << QStringLiteral("Updating");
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
    Widget window;
    QCOMPARE(installPath, QDir::toNativeSeparators(installDir));
    const QRegularExpression pattern(QRegularExpression::escape(QDir::toNativeSeparators(newDirParent))
                                     + QRegularExpression::escape(QString(QDir::separator()))
                                     + QStringLiteral("2\\.1\\.0\\.([0-5]\\d)(\\d{3})$"));
    QVERIFY2(pattern.match(newInstallPath).hasMatch(), qPrintable(newInstallPath));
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

    FakeUpdateServer server; // answers nothing while the test looks
    server.setManifest({QByteArray(), 200, FakeUpdateServer::Mode::Stall});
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
    qputenv("LOOMI_UPDATE_SERVER", "http://127.0.0.1:9/");
}

void tst_UpdateWidget::progressAndNotes()
{
    FakeUpdateServer server;
    server.setManifest({QByteArray(), 200, FakeUpdateServer::Mode::Stall});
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
    qputenv("LOOMI_UPDATE_SERVER", "http://127.0.0.1:9/");
}

void tst_UpdateWidget::retryAfterFailure()
{
    const QVector<ManifestFile> files{{QStringLiteral("\\"), QStringLiteral("client.exe"), "client", {}},
                                      {QStringLiteral("\\data\\"), QStringLiteral("d.bin"), "data", {}}};
    FakeUpdateServer server;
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
    const QString target = newInstallPath;

    server.setFile(QStringLiteral("files/\\data\\/d.bin"), {"data"});
    update->click();
    QCOMPARE(err->text(), QString());
    QCOMPARE(update->text(), QStringLiteral("更新中"));
    QVERIFY(!update->isEnabled());
    QCOMPARE(bar->value(), 40); // until the new run reports
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 100, 20000);
    QCOMPARE(newInstallPath, target);
    QCOMPARE(err->text(), QString());
    QFile data(target + QStringLiteral("/data/d.bin"));
    QVERIFY(data.open(QIODevice::ReadOnly));
    QCOMPARE(data.readAll(), QByteArray("data"));
    // client.exe was fetched once, in the first run, and kept.
    QCOMPARE(server.fileRequests(), (QStringList{QStringLiteral("files/\\/client.exe"),
                                                 QStringLiteral("files/\\data\\/d.bin"),
                                                 QStringLiteral("files/\\data\\/d.bin")}));
    qputenv("LOOMI_UPDATE_SERVER", "http://127.0.0.1:9/");
}

void tst_UpdateWidget::closingDuringRunStopsIt()
{
    const QVector<ManifestFile> files{{QStringLiteral("\\"), QStringLiteral("big.bin"), QByteArray(300000, 'x'), {}}};
    FakeUpdateServer server;
    server.setManifest({manifestXml(files, server.address())});
    server.setFile(QStringLiteral("files/\\/big.bin"),
                   {files.first().content, 200, FakeUpdateServer::Mode::StallMidBody});
    qputenv("LOOMI_UPDATE_SERVER", server.address().toUtf8());

    auto window = makeWindow();
    QVERIFY(window);
    window->show();
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 40, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(newInstallPath + QStringLiteral("/big.bin")), 20000);
    window.reset(); // must stop the run and its thread, not abort or hang
    QVERIFY(!QFileInfo::exists(newInstallPath + QStringLiteral("/big.bin")));
    qputenv("LOOMI_UPDATE_SERVER", "http://127.0.0.1:9/");
}

QTEST_MAIN(tst_UpdateWidget)
#include "tst_updatewidget.moc"
