#include "platform/cleanup.h"
#include "sandbox.h"

#include <QDir>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

// The clean-up that outlives the uninstaller.
class tst_Cleanup : public QObject
{
    Q_OBJECT

private slots:
    void batchText_data();
    void batchText();
    void scriptRemovesFolderAndItself_data();
    void scriptRemovesFolderAndItself();
};

void tst_Cleanup::batchText_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("expected");
    const auto batch = [](const QByteArray &quoted) -> QByteArray {
        return "cd /d \"%~dp0\"\r\n\"%SystemRoot%\\System32\\PING.EXE\" -n 1 127.0.0.1>nul\r\nset /a "
               "tries=0\r\n:retry\r\nrd "
                + quoted + " /s /q\r\nif not exist " + quoted
                + " goto done\r\nset /a tries+=1\r\nif %tries% geq 60 goto "
                  "done\r\n\"%SystemRoot%\\System32\\PING.EXE\" -n 2 127.0.0.1>nul\r\n"
                  "goto retry\r\n:done\r\ndel %0";
    };
    QTest::newRow("forward slashes become backslashes")
            << QStringLiteral("D:/Apps/Client") << batch("\"D:\\Apps\\Client\"");
    QTest::newRow("blanks and backslashes")
            << QStringLiteral("C:\\Program Data\\Kestrava Loomi") << batch("\"C:\\Program Data\\Kestrava Loomi\"");
    QTest::newRow("percent doubled") << QStringLiteral("D:/100%/%TEMP%") << batch("\"D:\\100%%\\%%TEMP%%\"");
    QTest::newRow("letters beyond ASCII: through the environment")
            << QStringLiteral("D:/\u5378\u8f7d 100%") << batch("\"%LOOMI_CLEANUP_FOLDER%\"");
}

void tst_Cleanup::batchText()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, expected);
    QCOMPARE(Platform::cleanupBatch(folder), expected);
}

void tst_Cleanup::scriptRemovesFolderAndItself_data()
{
    // Names that every system can hold, with what scripts and batches must
    // quote; and what a user may have put at the Windows batch's fixed name
    // beforehand (the stand-in here takes a unique name).
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("squatter"); // "", "file" or "folder"
    QTest::newRow("percent, blanks, ampersand") << QStringLiteral("it's 100% & more") << QString();
    QTest::newRow("letters beyond ASCII") << QStringLiteral("卸载 Ωmega & more") << QString();
    QTest::newRow("a read-only file at the batch's name") << QStringLiteral("KestravaLoomi") << QStringLiteral("file");
    QTest::newRow("a folder at the batch's name") << QStringLiteral("KestravaLoomi") << QStringLiteral("folder");
    QTest::newRow("a folder of someone's files at the batch's name")
            << QStringLiteral("KestravaLoomi") << QStringLiteral("full folder");
}

// Started, as a user starts the uninstaller from the Start menu, with the
// folder to remove as the working folder.
void tst_Cleanup::scriptRemovesFolderAndItself()
{
    QFETCH(QString, name);
    QFETCH(QString, squatter);
    const bool windows = QSysInfo::productType() == QLatin1String("windows");
    if (!squatter.isEmpty() && !windows)
        QSKIP("the batch's fixed name is Windows'; the stand-in here takes a unique name");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    const QString parent = dir.filePath(name);
    const QString target = parent + QStringLiteral("/KestravaLoomi");
    QVERIFY(writeFile(target + QStringLiteral("/2.1.0/client.exe"), "c"));
    QVERIFY(writeFile(target + QStringLiteral("/2.1.0/.hidden"), "h"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("beside.txt")), "stays"));
    const QString fixedName = QDir::rootPath() + QStringLiteral("ClearLoomi.bat");
    const auto removeSquatter = qScopeGuard([fixedName] {
        QFile::setPermissions(fixedName, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(fixedName);
        QDir(fixedName).removeRecursively();
    });
    if (squatter == QLatin1String("file")) {
        QVERIFY(writeFile(fixedName, "echo someone else's"));
        QVERIFY(QFile::setPermissions(fixedName, QFile::ReadOwner | QFile::ReadOther));
    } else if (squatter == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(fixedName));
    } else if (squatter == QLatin1String("full folder")) {
        QVERIFY(writeFile(fixedName + QStringLiteral("/theirs.txt"), "theirs"));
    }

    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.toUtf8());
    const QString oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(target + QStringLiteral("/2.1.0")));
    const bool started = Platform::startCleanup(QDir::toNativeSeparators(target));
    QDir::setCurrent(oldCurrent); // the uninstaller has ended
    qputenv("TMPDIR", oldTmp);
    QVERIFY(started);

    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(target), 15000);
    // The script removed itself: it lies in the temporary folder here and
    // at the root of the system drive on Windows.
    const QStringList scripts{QStringLiteral("ClearLoomi*")};
    // A batch that could not take its fixed name took a fresh one in the
    // Windows folder.
    const QString windowsFolder = qEnvironmentVariable("SystemRoot");
    QTRY_VERIFY_WITH_TIMEOUT(
            QDir(tmp).entryList(scripts, QDir::Files).isEmpty()
                    && QDir(QDir::rootPath()).entryList(scripts, QDir::Files).isEmpty()
                    && (windowsFolder.isEmpty() || QDir(windowsFolder).entryList(scripts, QDir::Files).isEmpty()),
            15000);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("beside.txt"))));
    QVERIFY(QFileInfo::exists(parent));
    if (squatter == QLatin1String("full folder"))
        QCOMPARE(readFile(fixedName + QStringLiteral("/theirs.txt")), QByteArray("theirs"));
}

QTEST_GUILESS_MAIN(tst_Cleanup)
#include "tst_cleanup.moc"
