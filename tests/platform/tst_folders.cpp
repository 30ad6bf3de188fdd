#include "platform/folders.h"
#include "sandbox.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Which folders the programs may take as their own, and which never.
class tst_Folders : public QObject
{
    Q_OBJECT

private slots:
    void protectedFolders_data();
    void protectedFolders();
    void productBaseFolder_data();
    void productBaseFolder();
    void plainNames_data();
    void plainNames();
};

void tst_Folders::protectedFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isProtected");
    QTest::newRow("root") << QDir::rootPath() << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("home") << QDir::homePath() << true;
    QTest::newRow("home, trailing separator") << QDir::homePath() + QLatin1Char('/') << true;
    QTest::newRow("temporary folder") << QDir::tempPath() << true;
    for (auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                          QStandardPaths::ApplicationsLocation, QStandardPaths::PicturesLocation,
                          QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation,
                          QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        QTest::addRow("%s", qPrintable(QStandardPaths::displayName(location) + QLatin1Char(' ') + folder)) << folder << true;
    }
    // A folder that holds a protected one would take it along.
    QTest::newRow("above the applications folder")
            << QFileInfo(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)).absolutePath() << true;
    for (const QString &system : Platform::systemFolders())
        QTest::addRow("system %s", qPrintable(system)) << system << true;
    QTest::newRow("a product folder in the home folder") << QDir::homePath() + QStringLiteral("/KestravaLoomi") << false;
    QTest::newRow("a version folder in the home folder")
            << QDir::homePath() + QStringLiteral("/KestravaLoomi/2.1.0") << false;
    QTest::newRow("in the pictures folder")
            << QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/KestravaLoomi") << false;
}

void tst_Folders::protectedFolders()
{
    QFETCH(QString, path);
    QFETCH(bool, isProtected);
    QCOMPARE(Platform::isProtectedFolder(path), isProtected);
}

void tst_Folders::productBaseFolder_data()
{
    QTest::addColumn<QStringList>("entries"); // below the sandbox; a trailing "/" makes a folder
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QString>("base");        // empty: none

    QTest::newRow("version folders only")
            << QStringList{QStringLiteral("KestravaLoomi/2.0.4/"), QStringLiteral("KestravaLoomi/2.1.0.27464/")}
            << QStringLiteral("KestravaLoomi/2.1.0.27464") << QStringLiteral("KestravaLoomi");
    QTest::newRow("trailing separator")
            << QStringList{QStringLiteral("KestravaLoomi/2.1.0.27464/")} << QStringLiteral("KestravaLoomi/2.1.0.27464/")
            << QStringLiteral("KestravaLoomi");
    QTest::newRow("installation not named like a version")
            << QStringList{QStringLiteral("shared/KestravaLoomi/")} << QStringLiteral("shared/KestravaLoomi") << QString();
    QTest::newRow("a file of someone else's beside the versions")
            << QStringList{QStringLiteral("shared/2.1.0/"), QStringLiteral("shared/notes.txt")}
            << QStringLiteral("shared/2.1.0") << QString();
    QTest::newRow("a hidden folder beside the versions")
            << QStringList{QStringLiteral("shared/2.1.0/"), QStringLiteral("shared/.cache/")}
            << QStringLiteral("shared/2.1.0") << QString();
    QTest::newRow("a version-named file")
            << QStringList{QStringLiteral("shared/2.1.0/"), QStringLiteral("shared/2.0")}
            << QStringLiteral("shared/2.1.0") << QString();
    QTest::newRow("a version-named link to a folder elsewhere")
            << QStringList{QStringLiteral("shared/2.1.0/"), QStringLiteral("elsewhere/"), QStringLiteral("shared/2.0->elsewhere")}
            << QStringLiteral("shared/2.1.0") << QString();
    QTest::newRow("no parent") << QStringList() << QStringLiteral("gone/2.1.0") << QString();
    QTest::newRow("empty") << QStringList() << QString() << QString();
}

void tst_Folders::productBaseFolder()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, installDir);
    QFETCH(QString, base);

    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    for (const QString &entry : entries) {
        const int arrow = entry.indexOf(QStringLiteral("->"));
        if (arrow > 0)
            QVERIFY(QFile::link(sandbox.filePath(entry.mid(arrow + 2)), sandbox.filePath(entry.left(arrow))));
        else if (entry.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(sandbox.filePath(entry)));
        else
            QVERIFY(writeFile(sandbox.filePath(entry), "theirs"));
    }
    const QString install = installDir.isEmpty() ? QString() : sandbox.filePath(installDir);
    QCOMPARE(Platform::productBaseFolder(install), base.isEmpty() ? QString() : sandbox.filePath(base));
}

void tst_Folders::plainNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("latin") << QStringLiteral("Client") << true;
    QTest::newRow("chinese with a blank") << QStringLiteral("客户端 2") << true;
    QTest::newRow("dots inside") << QStringLiteral("a..b") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false;
    QTest::newRow("backslash") << QStringLiteral("..\\x") << false;
    QTest::newRow("drive") << QStringLiteral("C:x") << false;
}

void tst_Folders::plainNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(Platform::isPlainName(name), plain);
}

QTEST_GUILESS_MAIN(tst_Folders)
#include "tst_folders.moc"
