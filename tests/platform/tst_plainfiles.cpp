#include "platform/files.h"
#include "sandbox.h"
#include "wine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class tst_PlainFiles : public QObject
{
    Q_OBJECT

private slots:
    void opensOnlyRegularFilesWithoutLinks_data();
    void opensOnlyRegularFilesWithoutLinks();
};

void tst_PlainFiles::opensOnlyRegularFilesWithoutLinks_data()
{
    QTest::addColumn<QString>("path"); // below the root, which holds a/b.txt and what the row names
    QTest::addColumn<bool>("opened");

    QTest::newRow("a regular file") << QStringLiteral("a/b.txt") << true;
    QTest::newRow("a link to a regular file") << QStringLiteral("a/link.txt") << false;
    QTest::newRow("a regular file below a linked folder") << QStringLiteral("linked/b.txt") << false;
    QTest::newRow("a folder") << QStringLiteral("a") << false;
    QTest::newRow("the root itself") << QString() << false;
    QTest::newRow("a way out of the root") << QStringLiteral("a/../../outside.txt") << false;
    QTest::newRow("a file outside the root") << QStringLiteral("../outside.txt") << false;
    QTest::newRow("not there") << QStringLiteral("a/missing.txt") << false;
    QTest::newRow("a regular file, the root given as a link to it") << QStringLiteral("@a/b.txt") << false;
    if (!onWindows())
        QTest::newRow("a pipe") << QStringLiteral("a/pipe") << false;
}

// What the updater reads of an installation: only regular files reached
// without a link, whatever else a user put in their place.
void tst_PlainFiles::opensOnlyRegularFilesWithoutLinks()
{
    QFETCH(QString, path);
    QFETCH(bool, opened);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("root"));
    QVERIFY(writeFile(root + QStringLiteral("/a/b.txt"), "bytes"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("outside.txt")), "outside"));
    QVERIFY(QFile::link(root + QStringLiteral("/a/b.txt"), root + QStringLiteral("/a/link.txt")));
    QVERIFY(QFile::link(root + QStringLiteral("/a"), root + QStringLiteral("/linked")));
    if (!onWindows())
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {root + QStringLiteral("/a/pipe")}), 0);

    // "@" gives the root as a link that leads to it.
    const QString rootLink = dir.filePath(QStringLiteral("root-link"));
    QVERIFY(QFile::link(root, rootLink));
    const QString given = path.startsWith(QLatin1Char('@')) ? rootLink : root;
    path.remove(QRegularExpression(QStringLiteral("^@")));

    QFile file;
    QCOMPARE(Platform::openPlainFile(&file, given, given + QLatin1Char('/') + path), opened);
    QCOMPARE(file.isOpen(), opened);
    if (opened)
        QCOMPARE(file.readAll(), QByteArray("bytes"));
}

QTEST_GUILESS_MAIN(tst_PlainFiles)
#include "tst_plainfiles.moc"
