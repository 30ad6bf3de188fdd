#include "registryfixture.h"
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
    QTest::newRow("chinese") << true << QStringLiteral("客户端") << QStringLiteral("更新内容") << QStringLiteral("更新");
    QTest::newRow("english") << false << QStringLiteral("Client") << QStringLiteral("Updates") << QStringLiteral("Update");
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
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("update"))->text(), button);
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

QTEST_MAIN(tst_UpdateWidget)
#include "tst_updatewidget.moc"
