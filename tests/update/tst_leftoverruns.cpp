/*
 * Tests LeftoverRuns on real temporary folders. adopt is given the fresh installation folder, the
 * version, the release's file set and the registered folders; it is expected to pick a folder left
 * by a stopped run of that version, carry its files over to the fresh name and remove the other
 * leftovers. sameFolder says whether two paths lead to the same folder. Each adopt row builds
 * apps/ with the registered 2.0.4 plus its own leftovers and snapshots the tree before calling
 * adopt. The test then checks the returned path, what apps/ holds, that the fresh folder has the
 * continued run's files but none of its patches, and that what stays is unchanged.
 */
#include "leftoverruns.h"
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

// A folder of versions as stopped runs left it: apps/2.0.4 is registered,
// apps/2.1.0.00000 is the new installation's name.
using Setup = std::function<void(const QString &apps)>;
// Lets the Setup lambdas be a data column for adopt.
Q_DECLARE_METATYPE(Setup)

namespace {

// The whole release: a leftover holding any other file is expected to be left alone.
const QSet<QString> releaseFiles{QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")};

// Writes each named file with its own name as content, so comparisons can tell files apart; parent
// folders such as apps/ and sub/ are not made beforehand.
void files(const QString &folder, const QStringList &names)
{
    for (const QString &name : names)
        QVERIFY(writeFile(folder + QLatin1Char('/') + name, name.toUtf8()));
}

} // namespace

class tst_LeftoverRuns : public QObject
{
    Q_OBJECT

private slots:
    void adopt_data();
    void adopt();
    void sameFolder_data();
    void sameFolder();
};

void tst_LeftoverRuns::adopt_data()
{
    QTest::addColumn<Setup>("setup");
    // A name inside apps/, or empty when adopt is expected to return an empty path.
    QTest::addColumn<QString>("continued");   // the leftover continued in, or none
    QTest::addColumn<QStringList>("entries"); // of apps/ afterwards

    const QString registered = QStringLiteral("2.0.4");
    const QString fresh = QStringLiteral("2.1.0.00000");
    // With nothing left over, no path is returned and the fresh folder is not created.
    QTest::newRow("nothing left") << Setup([](const QString &) {}) << QString() << QStringList{registered};
    // 2.1.0 followed by a dot and five digits is a run's name, so it is continued and ends up as
    // 2.1.0.00000.
    QTest::newRow("a stopped run") << Setup(
            [](const QString &apps) { files(apps + QStringLiteral("/2.1.0.11111"), {QStringLiteral("a.txt")}); })
                                   << QStringLiteral("2.1.0.11111") << QStringList{registered, fresh};
    // The fuller folder holds both release files and is continued; the one with a.txt alone is
    // removed.
    QTest::newRow("two: the fuller one continued, the other removed") << Setup([](const QString &apps) {
        files(apps + QStringLiteral("/2.1.0.11111"), {QStringLiteral("a.txt")});
        files(apps + QStringLiteral("/2.1.0.22222"), {QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")});
    }) << QStringLiteral("2.1.0.22222") << QStringList{registered, fresh};
    // The .patches-* folder inside the continued run is expected to be missing from the fresh
    // folder.
    QTest::newRow("its patches' folder is emptied") << Setup([](const QString &apps) {
        files(apps + QStringLiteral("/2.1.0.11111"), {QStringLiteral("a.txt"), QStringLiteral(".patches-Ab12Cd/0")});
    }) << QStringLiteral("2.1.0.11111") << QStringList{registered, fresh};
    // Adopt returns empty when the fresh folder exists, yet still removes the leftover.
    QTest::newRow("the new folder is there already: the others go") << Setup([](const QString &apps) {
        QVERIFY(QDir().mkpath(apps + QStringLiteral("/2.1.0.00000")));
        files(apps + QStringLiteral("/2.1.0.11111"), {QStringLiteral("a.txt")});
    }) << QString() << QStringList{registered, fresh};
    QTest::newRow("another version's stays") << Setup([](const QString &apps) {
        files(apps + QStringLiteral("/2.0.9.11111"), {QStringLiteral("a.txt")});
    }) << QString() << QStringList{registered, QStringLiteral("2.0.9.11111")};
    // A four-digit suffix is not a run's name, so the folder stays.
    QTest::newRow("a name no run gives stays") << Setup([](const QString &apps) {
        files(apps + QStringLiteral("/2.1.0.1111"), {QStringLiteral("a.txt")});
    }) << QString() << QStringList{registered, QStringLiteral("2.1.0.1111")};
    QTest::newRow("a file not of the release: stays") << Setup([](const QString &apps) {
        files(apps + QStringLiteral("/2.1.0.11111"), {QStringLiteral("a.txt"), QStringLiteral("photo.jpg")});
    }) << QString() << QStringList{registered, QStringLiteral("2.1.0.11111")};
    QTest::newRow("a link inside: stays") << Setup([](const QString &apps) {
        files(apps + QStringLiteral("/2.1.0.11111"), {QStringLiteral("a.txt")});
        // sub inside the leftover is a link to the registered folder.
        QVERIFY(QFile::link(apps + QStringLiteral("/2.0.4"), apps + QStringLiteral("/2.1.0.11111/sub")));
    }) << QString() << QStringList{registered, QStringLiteral("2.1.0.11111")};
    QTest::newRow("a link by a run's name: stays, and what it leads to") << Setup([](const QString &apps) {
        files(apps + QStringLiteral("/elsewhere"), {QStringLiteral("a.txt")});
        // 2.1.0.11111 is itself a link to elsewhere; both are expected to stay untouched.
        QVERIFY(QFile::link(apps + QStringLiteral("/elsewhere"), apps + QStringLiteral("/2.1.0.11111")));
    }) << QString() << QStringList{registered, QStringLiteral("2.1.0.11111"), QStringLiteral("elsewhere")};
    QTest::newRow("a folder others may write: stays") << Setup([](const QString &apps) {
        const QString open = apps + QStringLiteral("/2.1.0.11111");
        files(open, {QStringLiteral("a.txt")});
        // World-writable permissions on the leftover keep it from being adopted.
        QVERIFY(QFile::setPermissions(open,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::WriteOther | QFile::ExeOther));
    }) << QString() << QStringList{registered, QStringLiteral("2.1.0.11111")};
}

void tst_LeftoverRuns::adopt()
{
    QFETCH(Setup, setup);
    QFETCH(QString, continued);
    QFETCH(QStringList, entries);

    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    const QString apps = sandbox.filePath(QStringLiteral("apps"));
    files(apps + QStringLiteral("/2.0.4"), {QStringLiteral("a.txt")});
    setup(apps);
    // Snapshot keyed by path relative to apps/, such as 2.1.0.11111/a.txt, mapped to content.
    const auto before = fileTree(apps);

    const QString fresh = apps + QStringLiteral("/2.1.0.00000");
    const QString result =
            LeftoverRuns::adopt(fresh, QStringLiteral("2.1.0"), releaseFiles, {apps + QStringLiteral("/2.0.4")});
    QCOMPARE(result, continued.isEmpty() ? QString() : apps + QLatin1Char('/') + continued);
    // entryList sorts by name; Hidden and System make dot-folders and links count too.
    QCOMPARE(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), entries);
    // What is continued holds its files and nothing of its patches.
    if (!continued.isEmpty()) {
        for (auto it = before.begin(); it != before.end(); ++it) {
            const QString prefix = continued + QLatin1Char('/');
            // Each file of the continued leftover, patches aside, must be found in the fresh
            // folder with the same content.
            if (it.key().startsWith(prefix) && !it.key().contains(QLatin1String(".patches-")))
                QCOMPARE(readFile(fresh + QLatin1Char('/') + it.key().mid(prefix.size())), it.value());
        }
        QVERIFY(QDir(fresh).entryList({QStringLiteral(".patches-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }
    // What stays is as it was.
    for (auto it = before.begin(); it != before.end(); ++it) {
        // section(0) is the top-level folder name under apps/, so every file under a folder that
        // stays is compared.
        if (entries.contains(it.key().section(QLatin1Char('/'), 0, 0)))
            QCOMPARE(readFile(apps + QLatin1Char('/') + it.key()), it.value());
    }
}

void tst_LeftoverRuns::sameFolder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    // Both paths are taken relative to the sandbox.
    QTest::newRow("as written") << "apps/2.0.4"
                                << "apps/2.0.4" << true;
    QTest::newRow("a trailing separator") << "apps/2.0.4"
                                          << "apps/2.0.4/" << true;
    QTest::newRow("a dot and a dot-dot") << "apps/2.0.4"
                                         << "apps/./x/../2.0.4" << true;
    // Expected to count as the same folder even where the file system tells case apart.
    QTest::newRow("another case (as Windows names it)") << "apps/2.0.4"
                                                        << "APPS/2.0.4" << true;
    // link is made in sameFolder as a link to apps/2.0.4.
    QTest::newRow("through a link") << "apps/2.0.4"
                                    << "link" << true;
    QTest::newRow("another folder") << "apps/2.0.4"
                                    << "apps/2.1.0" << false;
    QTest::newRow("a folder and its parent") << "apps/2.0.4"
                                             << "apps" << false;
}

void tst_LeftoverRuns::sameFolder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(QDir().mkpath(sandbox.filePath(QStringLiteral("apps/2.0.4"))));
    QVERIFY(QDir().mkpath(sandbox.filePath(QStringLiteral("apps/2.1.0"))));
    // Made after both folders exist, so the link's target is already there.
    QVERIFY(QFile::link(sandbox.filePath(QStringLiteral("apps/2.0.4")), sandbox.filePath(QStringLiteral("link"))));
    QCOMPARE(LeftoverRuns::sameFolder(sandbox.filePath(a), sandbox.filePath(b)), same);
}

QTEST_GUILESS_MAIN(tst_LeftoverRuns)
#include "tst_leftoverruns.moc"
