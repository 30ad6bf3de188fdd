#include "platform/cleanup.h"
#include "sandbox.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// The clean-up that outlives the uninstaller.
class tst_Cleanup : public QObject
{
    Q_OBJECT

private slots:
    void batchText_data();
    void batchText();
    void scriptRemovesFolderAndItself();
};

void tst_Cleanup::batchText_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("expected");
    const auto batch = [](const QByteArray &quoted) {
        return "ping -n 1 127.0.0.1>nul\r\nset /a tries=0\r\n:retry\r\nrd " + quoted + " /s /q\r\nif not exist " + quoted
                + " goto done\r\nset /a tries+=1\r\nif %tries% geq 60 goto done\r\nping -n 2 127.0.0.1>nul\r\n"
                  "goto retry\r\n:done\r\ndel %0";
    };
    QTest::newRow("forward slashes become backslashes") << QStringLiteral("D:/Apps/Client") << batch("\"D:\\Apps\\Client\"");
    QTest::newRow("blanks and backslashes") << QStringLiteral("C:\\Program Data\\Kestrava Loomi")
                                            << batch("\"C:\\Program Data\\Kestrava Loomi\"");
    QTest::newRow("percent doubled") << QStringLiteral("D:/100%/%TEMP%") << batch("\"D:\\100%%\\%%TEMP%%\"");
}

void tst_Cleanup::batchText()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, expected);
    QCOMPARE(Platform::cleanupBatch(folder), expected);
}

void tst_Cleanup::scriptRemovesFolderAndItself()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    const QString target = dir.filePath(QStringLiteral("it's 100% \"gone\"/KestravaLoomi"));
    QVERIFY(writeFile(target + QStringLiteral("/2.1.0/client.exe"), "c"));
    QVERIFY(writeFile(target + QStringLiteral("/2.1.0/.hidden"), "h"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("beside.txt")), "stays"));

    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.toUtf8());
    const bool started = Platform::startCleanup(target);
    qputenv("TMPDIR", oldTmp);
    QVERIFY(started);

    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(target), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(QDir(tmp).isEmpty(), 15000); // the script removed itself
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("beside.txt"))));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("it's 100% \"gone\""))));
}

QTEST_GUILESS_MAIN(tst_Cleanup)
#include "tst_cleanup.moc"
