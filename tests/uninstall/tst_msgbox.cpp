#include "msgbox.h"
#include "registryfixture.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

// Drives a box from a timer while its own loop runs.
class tst_MsgBox : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void initTestCase();
    void answers_data();
    void answers();
    void englishTexts();

private:
    QTemporaryDir m_store;
};

static MsgBox *openBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<MsgBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Runs check on the box once it is up, then clicks the named button.
static void whenShown(const std::function<void(MsgBox *)> &check, const QString &button)
{
    QTimer::singleShot(50, [check, button] {
        MsgBox *box = openBox();
        if (!box)
            return;
        check(box);
        QTest::mouseClick(box->findChild<QPushButton *>(button), Qt::LeftButton);
    });
}

void tst_MsgBox::initTestCase()
{
    QVERIFY(m_store.isValid());
    RegistryFixture::useStore(m_store.path());
    QVERIFY(RegistryFixture::registerInstallation(m_store.path()));
}

void tst_MsgBox::answers_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("cancelShown");
    QTest::newRow("information, OK") << 1 << QStringLiteral("okBtn") << 0 << false;
    QTest::newRow("information, close") << 1 << QStringLiteral("closeButton") << 1 << false;
    QTest::newRow("question, OK") << 2 << QStringLiteral("okBtn") << 0 << true;
    QTest::newRow("question, Cancel") << 0 << QStringLiteral("noBtn") << 1 << true;
    QTest::newRow("question, close") << 2 << QStringLiteral("closeButton") << 1 << true;
}

void tst_MsgBox::answers()
{
    QFETCH(int, type);
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(bool, cancelShown);

    QPointer<MsgBox> shown;
    whenShown(
            [&](MsgBox *box) {
                shown = box;
                QCOMPARE(box->size(), QSize(396, 206));
                QCOMPARE(box->windowTitle(), QStringLiteral("Form"));
                QVERIFY(box->windowFlags().testFlag(Qt::FramelessWindowHint));
                QVERIFY(box->testAttribute(Qt::WA_ShowModal));
                QCOMPARE(box->findChild<QLabel *>(QStringLiteral("info"))->text(),
                         QStringLiteral("请先关闭max，再卸载客户端！"));
                QCOMPARE(box->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("提示"));
                QCOMPARE(box->findChild<QPushButton *>(QStringLiteral("okBtn"))->text(), QStringLiteral("确定"));
                QVERIFY(box->findChild<QPushButton *>(QStringLiteral("okBtn"))->isVisible());
                QCOMPARE(box->findChild<QPushButton *>(QStringLiteral("noBtn"))->isVisible(), cancelShown);
            },
            button);
    QCOMPARE(MsgBox::showMessage(type, QStringLiteral("请先关闭max，再卸载客户端！")), result);
    QVERIFY(shown);
    // The box goes with the next outer event processing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(shown.isNull());
}

void tst_MsgBox::cleanup()
{
    chineseUi = true; // also when a check failed half-way
}

void tst_MsgBox::englishTexts()
{
    chineseUi = false;
    QStringList texts;
    whenShown(
            [&](MsgBox *box) {
                for (const char *name : {"title", "okBtn", "noBtn"}) {
                    QObject *child = box->findChild<QObject *>(QString::fromLatin1(name));
                    texts << child->property("text").toString();
                }
            },
            QStringLiteral("okBtn"));
    const int answer = MsgBox::prompt(QStringLiteral("Pleace close max first and uninstall client!"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(answer, 0);
    QCOMPARE(texts, (QStringList{QStringLiteral("Prompt"), QStringLiteral("OK"), QStringLiteral("Cancel")}));
}

QTEST_MAIN(tst_MsgBox)
#include "tst_msgbox.moc"
