#include "platform/cleanup.h"
#include "platform/folders.h"
#include "testprocess.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The clean-up that outlives the uninstaller, and the folders it never takes.
class tst_Cleanup : public QObject
{
    Q_OBJECT

private slots:
    void batchText_data();
    void batchText();
    void protectedFolders_data();
    void protectedFolders();
    void scriptRemovesFolderAndItself();
};

void tst_Cleanup::batchText_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("the Part's example") << QStringLiteral("D:/Apps/Client")
                                        << QByteArray("ping -n 1 127.0.0.1>nul\r\nrd \"D:\\Apps\\Client\" /s /q\r\ndel %0");
    QTest::newRow("blanks and backslashes") << QStringLiteral("C:\\Program Data\\Kestrava Loomi")
                                            << QByteArray("ping -n 1 127.0.0.1>nul\r\nrd \"C:\\Program Data\\Kestrava Loomi\" /s /q\r\ndel %0");
    QTest::newRow("percent doubled") << QStringLiteral("D:/100%/%TEMP%")
                                     << QByteArray("ping -n 1 127.0.0.1>nul\r\nrd \"D:\\100%%\\%%TEMP%%\" /s /q\r\ndel %0");
}

void tst_Cleanup::batchText()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, expected);
    QCOMPARE(Platform::cleanupBatch(folder), expected);
}

void tst_Cleanup::protectedFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isProtected");
    QTest::newRow("root") << QStringLiteral("/") << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("home") << QDir::homePath() << true;
    QTest::newRow("home, trailing separator") << QDir::homePath() + QLatin1Char('/') << true;
    QTest::newRow("desktop") << QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) << true;
    QTest::newRow("documents") << QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) << true;
    QTest::newRow("applications") << QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) << true;
    QTest::newRow("/usr") << QStringLiteral("/usr") << true;
    QTest::newRow("/opt") << QStringLiteral("/opt/") << true;
    QTest::newRow("a product folder") << QStringLiteral("/opt/KestravaLoomi") << false;
    QTest::newRow("a version folder in home") << QDir::homePath() + QStringLiteral("/KestravaLoomi/2.1.0") << false;
}

void tst_Cleanup::protectedFolders()
{
    QFETCH(QString, path);
    QFETCH(bool, isProtected);
    QCOMPARE(Platform::isProtectedFolder(path), isProtected);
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
