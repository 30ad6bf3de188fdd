/*
 * Checks three folder rules through table tests. isProtectedFolder must refuse the root, the home
 * and temporary folders, the standard user and system folders, and any folder holding the
 * applications folder, yet accept product folders placed inside them. productFolders gets a
 * sandbox built from the row's entries (files, folders and links) and must report the sibling
 * installations beside the given one, plus the common base only when nothing else lies beside
 * them. isPlainName must accept ordinary single names and refuse empty, dot, separator and drive
 * forms.
 */
#include "platform/folders.h"
#include "platform/folders_p.h"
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
    void productFolders_data();
    void productFolders();
    void plainNames_data();
    void plainNames();
};

void tst_Folders::protectedFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isProtected");
    QTest::newRow("root") << QDir::rootPath() << true;
    // An empty path counts as protected, so a missing folder can never be taken.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("home") << QDir::homePath() << true;
    // A trailing separator must not slip a protected folder past the check.
    QTest::newRow("home, trailing separator") << QDir::homePath() + QLatin1Char('/') << true;
    QTest::newRow("temporary folder") << QDir::tempPath() << true;
    for (auto location :
         {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation, QStandardPaths::ApplicationsLocation,
          QStandardPaths::PicturesLocation, QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation,
          QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // The row name carries the folder itself, so two locations that resolve alike still get
        // distinct rows.
        QTest::addRow("%s", qPrintable(QStandardPaths::displayName(location) + QLatin1Char(' ') + folder))
                << folder << true;
    }
    // A folder that holds a protected one would take it along.
    QTest::newRow("above the applications folder")
            << QFileInfo(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)).absolutePath() << true;
    for (const QString &system : Platform::systemFolders())
        QTest::addRow("system %s", qPrintable(system)) << system << true;
    // Only the protected folders and their parents are refused; a folder below one, as here and in
    // the pictures row, may be taken.
    QTest::newRow("a product folder in the home folder")
            << QDir::homePath() + QStringLiteral("/KestravaLoomi") << false;
    QTest::newRow("a version folder in the home folder")
            << QDir::homePath() + QStringLiteral("/KestravaLoomi/2.1.0") << false;
    QTest::newRow("in the pictures folder")
            << QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/KestravaLoomi")
            << false;
}

void tst_Folders::protectedFolders()
{
    QFETCH(QString, path);
    QFETCH(bool, isProtected);
    QCOMPARE(Platform::isProtectedFolder(path), isProtected);
}

void tst_Folders::productFolders_data()
{
    // An entry like "a->b" makes a link named a that points at b; a trailing slash makes an empty
    // folder; anything else is a file.
    QTest::addColumn<QStringList>("entries"); // below the sandbox; "/" at the end: a folder; "a->b": a link
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QStringList>("siblings"); // ours beside it
    QTest::addColumn<QString>("base");         // empty: none

    // A folder counts as an installation only when it holds both programs; the "only the client"
    // row shows one alone is not enough.
    const auto ours = [](const QString &folder) {
        return QStringList{folder + QStringLiteral("/client.exe"), folder + QStringLiteral("/uninstall.exe")};
    };
    const QString install = QStringLiteral("Loomi/2.1.0.27464");

    // Only installations beside each other: the older version is a sibling and the common folder
    // becomes the base.
    QTest::newRow("versions only") << ours(QStringLiteral("Loomi/2.0.4")) + ours(install) << install
                                   << QStringList{QStringLiteral("Loomi/2.0.4")} << QStringLiteral("Loomi");
    QTest::newRow("the installation alone, trailing separator")
            << ours(install) << install + QLatin1Char('/') << QStringList() << QStringLiteral("Loomi");
    // A user's file beside the versions keeps the siblings but withholds the base.
    QTest::newRow("versions plus a user file")
            << ours(QStringLiteral("Loomi/2.0.4")) + ours(install) + QStringList{QStringLiteral("Loomi/notes.txt")}
            << install << QStringList{QStringLiteral("Loomi/2.0.4")} << QString();
    QTest::newRow("a first installation not named like a version")
            << ours(QStringLiteral("Loomi/Loomi")) + ours(install) << install
            << QStringList{QStringLiteral("Loomi/Loomi")} << QStringLiteral("Loomi");
    // A folder that merely looks like a version but holds no programs is not a sibling and still
    // withholds the base.
    QTest::newRow("a dated photo folder beside")
            << ours(install) + QStringList{QStringLiteral("Loomi/2019.12.25/IMG_0001.jpg")} << install << QStringList()
            << QString();
    // The files Explorer drops on its own do not count as the user's, so the base stays.
    QTest::newRow("Explorer's desktop.ini and Thumbs.db beside")
            << ours(QStringLiteral("Loomi/2.0.4")) + ours(install)
                    + QStringList{QStringLiteral("Loomi/desktop.ini"), QStringLiteral("Loomi/Thumbs.db")}
            << install << QStringList{QStringLiteral("Loomi/2.0.4")} << QStringLiteral("Loomi");
    QTest::newRow("a folder named like a version, without our programs")
            << ours(install) + QStringList{QStringLiteral("Loomi/2.0.4/")} << install << QStringList() << QString();
    QTest::newRow("only the client, not the uninstaller")
            << ours(install) + QStringList{QStringLiteral("Loomi/2.0.4/client.exe")} << install << QStringList()
            << QString();
    // A link to an installation elsewhere is neither a sibling nor allowed inside the base.
    QTest::newRow("a link to an installation elsewhere") << ours(install) + ours(QStringLiteral("elsewhere/2.0"))
                    + QStringList{QStringLiteral("Loomi/2.0->elsewhere/2.0")}
                                                         << install << QStringList() << QString();
    // A missing parent, or no installation at all, yields no siblings and no base.
    QTest::newRow("no parent") << QStringList() << QStringLiteral("gone/2.1.0") << QStringList() << QString();
    QTest::newRow("empty") << QStringList() << QString() << QStringList() << QString();
}

void tst_Folders::productFolders()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, installDir);
    QFETCH(QStringList, siblings);
    QFETCH(QString, base);

    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    for (const QString &entry : entries) {
        const int arrow = entry.indexOf(QStringLiteral("->"));
        // An arrow at position 0 is not taken as a link, so such an entry becomes a file.
        if (arrow > 0)
            QVERIFY(QFile::link(sandbox.filePath(entry.mid(arrow + 2)), sandbox.filePath(entry.left(arrow))));
        else if (entry.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(sandbox.filePath(entry)));
        else
            QVERIFY(writeFile(sandbox.filePath(entry), "ours or theirs"));
    }
    // An empty installDir stays empty rather than becoming the sandbox folder itself.
    const QString install = installDir.isEmpty() ? QString() : sandbox.filePath(installDir);
    const Platform::ProductFolders found = Platform::productFolders(install, QStringLiteral("client.exe"));
    QStringList expected;
    for (const QString &sibling : siblings)
        expected << sandbox.filePath(sibling);
    // The lists are compared in order, so siblings are expected in the order the table gives them.
    QCOMPARE(found.siblings, expected);
    QCOMPARE(found.base, base.isEmpty() ? QString() : sandbox.filePath(base));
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
    // Any separator or a drive prefix makes the name more than one plain folder name.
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
