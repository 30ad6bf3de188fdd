/*
 * Drives the uninstaller's Widget in-process and checks what a user meets. It covers the layout of
 * every named child, the texts chosen from the registered installation's language and partner
 * fields, and where the start button leads: the survey page or straight to a finished run. It also
 * covers the reason boxes filled from the faked service, the limits on the free-text and contact
 * fields, and the JSON report the fake server receives on commit. Before every test row, init
 * gives a fresh temporary sandbox holding the registry store and home folder, a new FakeServer and
 * a service.ini naming it. makeWindow then registers an installation in that sandbox and builds
 * the window, so init must come first, then makeWindow, then any clicks.
 */
#include "displayscale.h"
#include "fakeserver.h"
#include "registryfixture.h"
#include "sandbox.h"
#include "widget.h"
#include "platform/look.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextEdit>
#include <QUuid>

#include <memory>

using Answer = FakeServer::Answer;

// Types text as a keyboard would, one character at a time, any script.
static void type(QWidget *widget, const QString &text)
{
    // Each character is sent as its own press and release, with Key_unknown and the character as
    // the event's text, so characters that have no key code, such as CJK ones, still arrive
    // through the widget's key handling.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}
// Lets Answer be a column type in the reasons and reports data tables, which QTest::addColumn and
// QFETCH need.
Q_DECLARE_METATYPE(FakeServer::Answer)

// The uninstaller's window built in-process on a registered installation in
// a sandbox, with the reasons service faked on 127.0.0.1. Its "service.ini"
// lies beside this test program, in a folder of its own.
class tst_UninstallWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    // Each *_data function feeds its test one row at a time, and init runs before every row, so
    // every row gets its own sandbox, registry store and server.
    void form_data();
    void form();
    void texts_data();
    void texts();
    void grabAtScale();
    void followsTheDisplayScale_data();
    void followsTheDisplayScale();
    void partnerEdition();
    void startButton_data();
    void startButton();
    void reasons_data();
    void reasons();
    void commitFollowsTheBoxes();
    void freeTextAndOtherBox();
    void contactField();
    void reports_data();
    void reports();
    void surveyIsReadable();

private:
    // Registers an installation described by the JSON info in the sandbox, then builds a Widget on
    // it. Returns null when the folder or the registry entry can't be made, which every caller
    // checks with QVERIFY.
    std::unique_ptr<Widget>
    makeWindow(const QString &info = QStringLiteral(R"({"exe":"client.exe","name":"客户端","nameEN":"Client"})"));
    template<typename T>
    T *child(Widget *window, const char *name)
    {
        // findChild searches all descendants, not only direct children, so pages and nested panels
        // are reached too. The result is null when no object has that name or its type doesn't
        // match T.
        return window->findChild<T *>(QString::fromLatin1(name));
    }

    // Replaced in each init; the old QTemporaryDir removes its folder when deleted, taking the
    // previous test's registry store and home with it.
    std::unique_ptr<QTemporaryDir> m_sandbox;
    // Replaced in each init, so a reasons answer or a report from one test never reaches the next.
    std::unique_ptr<FakeServer> m_server;
    // Path beside the test executable; rewritten in each init with the current server's address
    // and removed only when all tests end.
    QString m_serviceIni;
};

// The lightness of an image's brightest pixel, a margin of pixels aside.
static int lightness(const QImage &image, int margin = 0)
{
    // Starts at 0, the darkest, so an image wholly inside the margin yields 0: for a 4-pixel-wide
    // image with margin 2, x runs from 2 to below 2 and no pixel is read.
    int brightest = 0;
    for (int y = margin; y < image.height() - margin; ++y) {
        for (int x = margin; x < image.width() - margin; ++x)
            brightest = qMax(brightest, QColor(image.pixel(x, y)).lightness());
    }
    return brightest;
}

void tst_UninstallWidget::initTestCase()
{
    m_serviceIni = QCoreApplication::applicationDirPath() + QStringLiteral("/service.ini");
}

void tst_UninstallWidget::cleanupTestCase()
{
    // Between tests init overwrites the file, so it is removed only once, here.
    QFile::remove(m_serviceIni);
}

void tst_UninstallWidget::init()
{
    m_sandbox.reset(new QTemporaryDir);
    QVERIFY(m_sandbox->isValid());
    // Points the registry fixture at a store file inside the sandbox, so installations registered
    // by one test are gone with its sandbox.
    RegistryFixture::useStore(m_sandbox->filePath(QStringLiteral("registry")));
    useSandboxHome(m_sandbox->path());
    m_server.reset(new FakeServer);
    // Written after the new server exists, since the file carries that server's address; the
    // address's last character is dropped before it becomes the bs value.
    QVERIFY(writeFile(m_serviceIni, QStringLiteral("[server]\nbs=%1\n").arg(m_server->address().chopped(1)).toUtf8()));
    // Reset to Chinese for every test; makeWindow sets it again from the info before building the
    // window.
    chineseUi = true;
}

std::unique_ptr<Widget> tst_UninstallWidget::makeWindow(const QString &configuredInfo)
{
    // A commit really ends the client's process: give it a name no other
    // process on this machine has.
    static const QString exe = QStringLiteral("loomi-%1.exe").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    // Both placeholder exe names used by the data rows, c.exe and client.exe, become the one
    // unique name made above.
    const QString info =
            QString(configuredInfo)
                    .replace(QLatin1String(R"("exe":"c.exe")"), QStringLiteral(R"("exe":"%1")").arg(exe))
                    .replace(QLatin1String(R"("exe":"client.exe")"), QStringLiteral(R"("exe":"%1")").arg(exe));
    // The same path in every test. partnerEdition writes its icon into this folder before calling
    // makeWindow, and mkpath also succeeds when the folder already exists.
    const QString installDir = m_sandbox->filePath(QStringLiteral("apps/KestravaLoomi/2.1.0.07093"));
    // On failure the window is not built and chineseUi keeps the value init gave it.
    if (!QDir().mkpath(installDir) || !RegistryFixture::registerInstallation(installDir, info))
        return nullptr;
    // Any info text containing en_us switches the language, even outside a lang field; it is set
    // before the Widget is constructed.
    chineseUi = !info.contains(QLatin1String("en_us"));
    return std::make_unique<Widget>();
}

void tst_UninstallWidget::form_data()
{
    // Each row names a child by objectName, with its expected geometry in its parent's coordinates
    // and the objectName of its direct parent.
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QByteArray>("parent");
    QTest::newRow("uninstall_ok") << QByteArray("uninstall_ok") << QRect(130, 290, 310, 40) << QByteArray("widget_2");
    QTest::newRow("title") << QByteArray("title") << QRect(25, 10, 181, 16) << QByteArray("widget_2");
    QTest::newRow("label") << QByteArray("label") << QRect(5, 10, 13, 14) << QByteArray("widget_2");
    QTest::newRow("minBtn") << QByteArray("minBtn") << QRect(520, 0, 28, 28) << QByteArray("widget_2");
    QTest::newRow("closeBtn") << QByteArray("closeBtn") << QRect(550, 0, 28, 28) << QByteArray("widget_2");
    QTest::newRow("stackedWidget") << QByteArray("stackedWidget") << QRect(0, 40, 580, 321) << QByteArray("widget_2");
    QTest::newRow("label_bg") << QByteArray("label_bg") << QRect(135, 20, 308, 154) << QByteArray("page");
    QTest::newRow("uninstall") << QByteArray("uninstall") << QRect(135, 200, 140, 40) << QByteArray("page");
    QTest::newRow("cancel") << QByteArray("cancel") << QRect(300, 200, 140, 40) << QByteArray("page");
    QTest::newRow("uninstall_commit") << QByteArray("uninstall_commit") << QRect(410, 280, 140, 40)
                                      << QByteArray("page_2");
    QTest::newRow("widget") << QByteArray("widget") << QRect(90, 0, 401, 261) << QByteArray("page_2");
    QTest::newRow("check1") << QByteArray("check1") << QRect(10, 40, 161, 16) << QByteArray("widget");
    QTest::newRow("check2") << QByteArray("check2") << QRect(180, 40, 161, 16) << QByteArray("widget");
    QTest::newRow("check3") << QByteArray("check3") << QRect(10, 70, 161, 16) << QByteArray("widget");
    QTest::newRow("check4") << QByteArray("check4") << QRect(180, 70, 161, 16) << QByteArray("widget");
    QTest::newRow("checkOther") << QByteArray("checkOther") << QRect(10, 100, 71, 16) << QByteArray("widget");
    QTest::newRow("textEdit") << QByteArray("textEdit") << QRect(10, 120, 340, 50) << QByteArray("widget");
    QTest::newRow("phone") << QByteArray("phone") << QRect(10, 210, 340, 30) << QByteArray("widget");
    QTest::newRow("label_bg_2") << QByteArray("label_bg_2") << QRect(130, 90, 306, 138) << QByteArray("widget_2");
    QTest::newRow("progressBar") << QByteArray("progressBar") << QRect(130, 250, 310, 10) << QByteArray("widget_2");
}

void tst_UninstallWidget::form()
{
    QFETCH(QByteArray, object);
    QFETCH(QRect, geometry);
    QFETCH(QByteArray, parent);

    auto window = makeWindow();
    QVERIFY(window);
    // The window's size and title are the same for every row and are checked once per row.
    QCOMPARE(window->size(), QSize(586, 386));
    QCOMPARE(window->windowTitle(), QStringLiteral("Widget"));
    auto *widget = child<QWidget>(window.get(), object.constData());
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), geometry);
    // parentWidget is the direct parent, so a box under widget inside page_2 must name widget, not
    // page_2.
    QCOMPARE(widget->parentWidget()->objectName().toLatin1(), parent);

    // Bottom to top: the stacked widget covers the progress layer.
    QStringList stacking;
    // children() keeps the siblings in stacking order, lowest first (raise moves a widget to the
    // end). Only widgets are kept, so layouts and other objects drop out.
    for (QObject *sibling : child<QWidget>(window.get(), "widget_2")->children()) {
        if (sibling->isWidgetType())
            stacking << sibling->objectName();
    }
    // stackedWidget comes last, so it lies above progressBar, uninstall_ok and label_bg_2 and
    // hides them while it exists.
    QCOMPARE(stacking,
             (QStringList{QStringLiteral("progressBar"), QStringLiteral("uninstall_ok"), QStringLiteral("title"),
                          QStringLiteral("label"), QStringLiteral("minBtn"), QStringLiteral("closeBtn"),
                          QStringLiteral("label_bg_2"), QStringLiteral("stackedWidget")}));
}

void tst_UninstallWidget::texts_data()
{
    QTest::addColumn<QString>("info");
    // Both rows carry the Chinese name. Only the en_us row shows nameEN, and there the commit
    // button reads the same as the start button.
    QTest::addColumn<QStringList>("texts"); // title, uninstall, cancel, uninstall_commit, uninstall_ok
    QTest::newRow("chinese") << QStringLiteral(R"({"exe":"c.exe","name":"客户端","nameEN":"Client"})")
                             << QStringList{QStringLiteral("客户端"), QStringLiteral("卸载"), QStringLiteral("取消"),
                                            QStringLiteral("确定卸载"), QStringLiteral("卸载完成")};
    QTest::newRow("english") << QStringLiteral(R"({"exe":"c.exe","name":"客户端","nameEN":"Client","lang":"en_us"})")
                             << QStringList{QStringLiteral("Client"), QStringLiteral("Uninstall"),
                                            QStringLiteral("Cancel"), QStringLiteral("Uninstall"),
                                            QStringLiteral("Finish")};
}

void tst_UninstallWidget::texts()
{
    QFETCH(QString, info);
    QFETCH(QStringList, texts);
    auto window = makeWindow(info);
    QVERIFY(window);
    QStringList shown{child<QLabel>(window.get(), "title")->text()};
    for (const char *button : {"uninstall", "cancel", "uninstall_commit", "uninstall_ok"})
        shown << child<QPushButton>(window.get(), button)->text();
    QCOMPARE(shown, texts);
    // A fresh window opens on the start page, with the finish button hidden and commit disabled
    // until a reason is chosen.
    QCOMPARE(child<QStackedWidget>(window.get(), "stackedWidget")->currentIndex(), 0);
    QVERIFY(child<QPushButton>(window.get(), "uninstall_ok")->isHidden());
    QVERIFY(!child<QPushButton>(window.get(), "uninstall_commit")->isEnabled());
    QCOMPARE(child<QLabel>(window.get(), "label")->styleSheet(), QStringLiteral("background-image: url(:/logo.png)"));
    QCOMPARE(child<QLabel>(window.get(), "label_bg")->styleSheet(),
             QStringLiteral("background-image: url(:/bg1.png);"));
    // Checked in both rows, so the contact placeholder is expected to stay Chinese in the English
    // UI too.
    QCOMPARE(child<QLineEdit>(window.get(), "phone")->placeholderText(), QStringLiteral("电话/邮箱/QQ"));
}

void tst_UninstallWidget::partnerEdition()
{
    const QString installDir = m_sandbox->filePath(QStringLiteral("apps/KestravaLoomi/2.1.0.07093"));
    QVERIFY(QDir().mkpath(installDir));
    // A 32×32 red icon saved into the folder makeWindow registers; the label is expected to show
    // it at 16×16.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(installDir + QStringLiteral("/ZQ.ico"), "ICO"));
    // The third field marks a partner build; the expected background then changes to
    // bg1_third.png.
    auto window = makeWindow(QStringLiteral(R"({"exe":"c.exe","name":"客户端","third":"TAV"})"));
    QVERIFY(window);
    QCOMPARE(child<QLabel>(window.get(), "label")->pixmap(Qt::ReturnByValue).size(), QSize(16, 16));
    QCOMPARE(child<QLabel>(window.get(), "label_bg")->styleSheet(),
             QStringLiteral("background-image: url(:/bg1_third.png);"));
}

void tst_UninstallWidget::startButton_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("survey");
    // Only a Chinese standard install leads to the survey page; English and partner installs run
    // the uninstall at once.
    QTest::newRow("chinese standard: survey") << QStringLiteral(R"({"exe":"c.exe","name":"客户端"})") << true;
    QTest::newRow("english: straight on")
            << QStringLiteral(R"({"exe":"c.exe","nameEN":"Client","lang":"en_us"})") << false;
    QTest::newRow("partner: straight on") << QStringLiteral(R"({"exe":"c.exe","name":"客户端","third":"N"})") << false;
}

void tst_UninstallWidget::startButton()
{
    QFETCH(QString, info);
    QFETCH(bool, survey);
    auto window = makeWindow(info);
    QVERIFY(window);
    // A QPointer because the stacked widget is expected to be deleted when the run ends; it reads
    // null afterwards instead of dangling.
    QPointer<QStackedWidget> pages = child<QStackedWidget>(window.get(), "stackedWidget");
    child<QPushButton>(window.get(), "uninstall")->click();
    if (survey) {
        QCOMPARE(pages->currentIndex(), 1);
        QVERIFY(child<QPushButton>(window.get(), "minBtn")->isVisibleTo(window.get()));
        return;
    }
    // The run has ended: the progress layer is uncovered once the event loop runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(pages.isNull());
    // The finished state: finish button shown, progress bar hidden at 100, minimise hidden, close
    // still available.
    QVERIFY(!child<QPushButton>(window.get(), "uninstall_ok")->isHidden());
    QVERIFY(child<QProgressBar>(window.get(), "progressBar")->isHidden());
    QCOMPARE(child<QProgressBar>(window.get(), "progressBar")->value(), 100);
    QVERIFY(child<QPushButton>(window.get(), "minBtn")->isHidden());
    QVERIFY(!child<QPushButton>(window.get(), "closeBtn")->isHidden());
}

void tst_UninstallWidget::reasons_data()
{
    QTest::addColumn<Answer>("answer");
    // Box texts and tool tips for check1 to check4; the fifth tool tip is checkOther's. A box's
    // tool tip holds its reason's id as text.
    QTest::addColumn<QStringList>("texts");    // boxes 1 to 4
    QTest::addColumn<QStringList>("toolTips"); // boxes 1 to 5

    // The text a box keeps when no reason fills it.
    const QString none = QStringLiteral("无");
    // Rows are expected to be placed by ascending order: orders 1, 2, 3 fill boxes 1 to 3 with ids
    // 10, 20, 30. Box 4 keeps none with an empty tip, and checkOther gets -1.
    QTest::newRow("orders 3, 1, 2")
            << Answer{R"({"rows":[{"id":30,"reason":"三","order":3},{"id":10,"reason":"一","order":1},{"id":20,"reason":"二","order":2}]})"}
            << QStringList{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"), none}
            << QStringList{QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"), QString(),
                           QStringLiteral("-1")};
    // Both rows have order 1 and are aimed at box 1; the one read later, b with id 2, is expected
    // to stay there, and boxes 2 to 4 stay empty.
    QTest::newRow("equal orders: the later wins")
            << Answer{R"({"rows":[{"id":1,"reason":"a","order":1},{"id":2,"reason":"b","order":1}]})"}
            << QStringList{QStringLiteral("b"), none, none, none}
            << QStringList{QStringLiteral("2"), QString(), QString(), QString(), QStringLiteral("-1")};
    // Five rows for four boxes: orders 1 to 4 fill them and the row with order 9 is left out.
    QTest::newRow("five: the four lowest orders")
            << Answer{R"({"rows":[{"id":5,"reason":"e","order":9},{"id":1,"reason":"a","order":1},{"id":2,"reason":"b","order":2},{"id":3,"reason":"c","order":3},{"id":4,"reason":"d","order":4}]})"}
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}
            << QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                           QStringLiteral("-1")};
    // Unlike the not-JSON and no-rows rows, a 500 reply leaves even checkOther's tip empty: the
    // body is ignored although it holds a valid row.
    QTest::newRow("error status") << Answer{R"({"rows":[{"id":1,"reason":"a","order":1}]})", 500}
                                  << QStringList{none, none, none, none}
                                  << QStringList{QString(), QString(), QString(), QString(), QString()};
    QTest::newRow("not JSON") << Answer{"<html>"} << QStringList{none, none, none, none}
                              << QStringList{QString(), QString(), QString(), QString(), QStringLiteral("-1")};
    QTest::newRow("no rows") << Answer{R"({"total":0})"} << QStringList{none, none, none, none}
                             << QStringList{QString(), QString(), QString(), QString(), QStringLiteral("-1")};
    // Read whole, a reply of any size would be held in memory: one larger
    // than any list counts as none.
    QTest::newRow("larger than any list") << Answer{R"({"rows":[{"id":1,"reason":"a","order":1}],"padding":")"
                                                    + QByteArray(300 * 1024, 'x') + R"("})"}
                                          << QStringList{none, none, none, none}
                                          << QStringList{QString(), QString(), QString(), QString(), QString()};
    // A 64 KiB block of spaces (1 << 16) in endless mode; as with the oversized reply, no tip at
    // all is expected.
    QTest::newRow("endless") << Answer{QByteArray(1 << 16, ' '), 200, FakeServer::Mode::Endless}
                             << QStringList{none, none, none, none}
                             << QStringList{QString(), QString(), QString(), QString(), QString()};
}

void tst_UninstallWidget::reasons()
{
    QFETCH(Answer, answer);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, toolTips);

    // Set before the window is built, so the answer is in place whenever the window asks for
    // reasons.
    m_server->setReasons(answer);
    auto window = makeWindow();
    QVERIFY(window);
    auto *other = child<QCheckBox>(window.get(), "checkOther");
    const char *boxes[] = {"check1", "check2", "check3", "check4"};
    // The last tool tip set is the one that tells the reply was handled, when there is one.
    QTRY_COMPARE_WITH_TIMEOUT(other->toolTip(), toolTips.at(4), 10000);
    // When the expected last tip is empty, reaching it proves nothing, so a fixed second lets any
    // late reply land before the boxes are read.
    if (toolTips.at(4).isEmpty())
        QTest::qWait(1000);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(child<QCheckBox>(window.get(), boxes[i])->text(), texts.at(i));
        QCOMPARE(child<QCheckBox>(window.get(), boxes[i])->toolTip(), toolTips.at(i));
    }
    // Given up at its cap as the bytes arrive (the rest of what was sent
    // waited in the system's buffers).
    QVERIFY2(m_server->endlessBytesSent() < 64 << 20, qPrintable(QString::number(m_server->endlessBytesSent())));
}

void tst_UninstallWidget::commitFollowsTheBoxes()
{
    auto window = makeWindow();
    QVERIFY(window);
    auto *commit = child<QPushButton>(window.get(), "uninstall_commit");
    auto *first = child<QCheckBox>(window.get(), "check1");
    auto *second = child<QCheckBox>(window.get(), "check2");
    // Commit follows whether any box is checked: none gives off, first gives on, first and second,
    // then second alone stays on, none again gives off.
    QVERIFY(!commit->isEnabled());
    first->click();
    QVERIFY(commit->isEnabled());
    second->click();
    first->click(); // the second is still checked
    QVERIFY(commit->isEnabled());
    second->click();
    QVERIFY(!commit->isEnabled());
}

void tst_UninstallWidget::freeTextAndOtherBox()
{
    auto window = makeWindow();
    QVERIFY(window);
    window->show();
    auto *text = child<QTextEdit>(window.get(), "textEdit");
    auto *other = child<QCheckBox>(window.get(), "checkOther");

    // Typing any free text ticks checkOther, which in turn enables commit.
    type(text, QStringLiteral("慢"));
    QVERIFY(other->isChecked());
    QVERIFY(child<QPushButton>(window.get(), "uninstall_commit")->isEnabled());
    // Unticking checkOther empties the free text.
    other->click();
    QCOMPARE(text->toPlainText(), QString());
    QVERIFY(!other->isChecked());

    // A 101st character typed in the middle is dropped; the cursor stays put.
    const QString full = QString(50, QLatin1Char('a')) + QString(50, QLatin1Char('b'));
    // 100 characters, the limit; the cursor is then put at 50, between the a's and the b's.
    text->setPlainText(full);
    QTextCursor cursor = text->textCursor();
    cursor.setPosition(50);
    text->setTextCursor(cursor);
    // The x would make 101 characters: it is expected to be dropped, leaving text and cursor as
    // they were and checkOther ticked.
    type(text, QStringLiteral("x"));
    QCOMPARE(text->toPlainText(), full);
    QCOMPARE(text->textCursor().position(), 50);
    QVERIFY(other->isChecked());
}

void tst_UninstallWidget::contactField()
{
    auto window = makeWindow();
    QVERIFY(window);
    auto *phone = child<QLineEdit>(window.get(), "phone");
    type(phone, QStringLiteral("a b-c_d中@e.9"));
    QCOMPARE(phone->text(), QStringLiteral("abcd@e.9"));
    phone->clear();
    // 35 digits typed, 30 kept: the field holds at most 30 characters.
    type(phone, QString(35, QLatin1Char('7')));
    QCOMPARE(phone->text(), QString(30, QLatin1Char('7')));
}

void tst_UninstallWidget::reports_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<Answer>("reasons");
    QTest::addColumn<QStringList>("check");   // boxes to click before committing
    // A null QByteArray means no report may arrive, unlike the empty rows list, which is a report.
    QTest::addColumn<QByteArray>("expected"); // null: no report at all

    const Answer three{
            R"({"rows":[{"id":30,"reason":"三","order":3},{"id":10,"reason":"一","order":1},{"id":20,"reason":"二","order":2}]})"};
    const QString zh = QStringLiteral(R"({"exe":"c.exe","name":"客户端"})");
    // check1 and check3 report ids 10 and 30, since the boxes take the rows by order; the text
    // entry adds a row with id 0 carrying the contact and the free text.
    QTest::newRow("two reasons and other")
            << zh << three << QStringList{QStringLiteral("check1"), QStringLiteral("check3"), QStringLiteral("text")}
            << QByteArray(R"({"rows":[{"id":10},{"id":30},{"contact":"me@x.cn","id":0,"other":"太慢了"}]})");
    // The English start button runs without a survey and still sends a report, with an empty rows
    // list.
    QTest::newRow("english start button: nothing checked")
            << QStringLiteral(R"({"exe":"c.exe","nameEN":"Client","lang":"en_us"})") << three << QStringList()
            << QByteArray(R"({"rows":[]})");
    // With a 404 for the reasons, box 1 has no id and reports 0; the typed text adds a second id 0
    // row, expected without other or contact fields.
    QTest::newRow("reasons failed: ids 0, no other text")
            << zh << Answer{"", 404} << QStringList{QStringLiteral("check1"), QStringLiteral("text")}
            << QByteArray(R"({"rows":[{"id":0},{"id":0}]})");
    QTest::newRow("partner: no report") << QStringLiteral(R"({"exe":"c.exe","name":"客户端","third":"N"})") << three
                                        << QStringList() << QByteArray();
}

void tst_UninstallWidget::reports()
{
    QFETCH(QString, info);
    QFETCH(Answer, reasons);
    QFETCH(QStringList, check);
    QFETCH(QByteArray, expected);

    m_server->setReasons(reasons);
    auto window = makeWindow(info);
    QVERIFY(window);
    auto *other = child<QCheckBox>(window.get(), "checkOther");
    // A 200 reply is awaited until checkOther's tip becomes -1; a failing reply gives no such
    // sign, so a short fixed wait is used instead.
    if (reasons.status == 200)
        QTRY_COMPARE_WITH_TIMEOUT(other->toolTip(), QStringLiteral("-1"), 10000);
    else
        QTest::qWait(300);

    // A non-empty list goes through the survey: start, tick or type, then commit. An empty list
    // presses only the start button.
    if (!check.isEmpty()) {
        child<QPushButton>(window.get(), "uninstall")->click();
        for (const QString &name : check) {
            if (name == QLatin1String("text")) {
                type(child<QTextEdit>(window.get(), "textEdit"), QStringLiteral("太慢了"));
                type(child<QLineEdit>(window.get(), "phone"), QStringLiteral("me@x.cn"));
            } else {
                // findChild is used directly because the name is a QString, while child takes a
                // const char *.
                window->findChild<QCheckBox *>(name)->click();
            }
        }
        child<QPushButton>(window.get(), "uninstall_commit")->click();
    } else {
        child<QPushButton>(window.get(), "uninstall")->click();
    }

    if (expected.isNull()) {
        // Half a second for any report to arrive; none may.
        QTest::qWait(500);
        QCOMPARE(m_server->reports(), QList<QByteArray>());
        return;
    }
    // Exactly one report is expected, compared whole with its content type.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->reports().size(), 1, 10000);
    QCOMPARE(m_server->reports().first(), expected);
    QCOMPARE(m_server->reportTypes().first(), QStringLiteral("application/json"));
}

void tst_UninstallWidget::surveyIsReadable()
{
    // The application look is prepared before the window is built.
    Platform::prepareLook(qApp);
    auto window = makeWindow(QStringLiteral(R"({"exe":"c.exe","name":"客户端"})"));
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QPushButton>(window.get(), "uninstall")->click();
    auto *box = child<QCheckBox>(window.get(), "check1");
    auto *phone = child<QLineEdit>(window.get(), "phone");
    QTRY_VERIFY(box->isVisible());
    // When the environment variable is set, the shown survey page is also saved as a picture at
    // that path.
    if (!qEnvironmentVariableIsEmpty("LOOMI_SURVEY_PNG"))
        window->grab().save(qEnvironmentVariable("LOOMI_SURVEY_PNG"));

    // An unchecked box stands out from the page: its brightest pixel is far
    // from the dark background.
    QStyleOptionButton option;
    option.initFrom(box);
    // Only the indicator's rectangle, as the box's own style computes it, is grabbed, so the box's
    // label text is not measured.
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    const QImage boxImage = box->grab(indicator).toImage();
    // A gray of (40, 40, 40) has lightness 40, so the indicator's brightest pixel must reach at
    // least 141.
    QVERIFY(lightness(boxImage) - QColor(40, 40, 40).lightness() > 100);

    // The placeholder is dimmer than what the user types.
    phone->clear();
    const int border = 2; // the field's frame is as light as typed text
    // Measured with the field empty, so the placeholder is what is drawn inside the 2-pixel
    // border.
    const int placeholder = lightness(phone->grab().toImage(), border);
    // The placeholder's own words set as real text, so only the colour differs between the two
    // grabs.
    phone->setText(phone->placeholderText());
    const int typed = lightness(phone->grab().toImage(), border);
    // The typed text must be more than 40 lightness steps brighter; both values are printed on
    // failure.
    QVERIFY2(placeholder + 40 < typed, qPrintable(QStringLiteral("%1 vs %2").arg(placeholder).arg(typed)));
}

// The child's side of followsTheDisplayScale: the window at the factor the
// parent gave, its texts whole, grabbed into the parent's file.
void tst_UninstallWidget::grabAtScale()
{
    // An empty grab file means the test was started directly rather than by
    // followsTheDisplayScale, so it is skipped.
    if (DisplayScale::grabFile().isEmpty())
        QSKIP("run by followsTheDisplayScale at a display's scale");
    auto window = makeWindow();
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // An empty string means the grab was saved; any other string is the failure message.
    QCOMPARE(DisplayScale::saveGrab(window.get()), QString());
}

void tst_UninstallWidget::followsTheDisplayScale_data()
{
    // DisplayScale supplies the factor rows.
    DisplayScale::addFactorRows();
}

// At every scale the window is as large on the display as the scale says,
// its texts whole and its pictures drawn from pixels of that scale; at
// 100 % it is what it always was, pixel for pixel.
void tst_UninstallWidget::followsTheDisplayScale()
{
    QFETCH(double, factor);
    auto window = makeWindow();
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Hands over the scale factor, the name of the grabAtScale slot, a grab path inside the
    // sandbox, the background label and its 2x source picture; an empty returned string means
    // every check passed.
    QCOMPARE(DisplayScale::checkAtScale(
                     window.get(), factor, "grabAtScale", m_sandbox->filePath(QStringLiteral("grab.png")),
                     child<QWidget>(window.get(), "label_bg"),
                     QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/../code/install/uninstall/images/bg1@2x.png")),
             QString());
}

QTEST_MAIN(tst_UninstallWidget)
#include "tst_uninstallwidget.moc"
