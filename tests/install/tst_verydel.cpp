#include "basewidget.h"
#include "registryfixture.h"
#include "sandbox.h"
#include "wine.h"

#include <QDir>
#include <QTemporaryDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTest>

namespace {

QStringList logged;

// The file's own mode bits, without what they mean for the user running the test.
QFile::Permissions mode(const QString &file)
{
    return QFile::permissions(file) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

// Whether its folder lists the entry: true for a dangling link, whose
// target is gone, and false for a removed ".lnk", which Windows' Qt still
// calls a link by its name.
bool listed(const QString &path)
{
    const QFileInfo info(path);
    return info.dir()
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            .contains(info.fileName());
}

void keepMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg)
        logged.append(message);
}

} // namespace

class tst_VeryDel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyPathDoesNothing();
    void singleEntries_data();
    void singleEntries();
    void wholeTreeAndEmptiedParents();
    void emptiedStandardFolderStays_data();
    void emptiedStandardFolderStays();
    void readOnlyFoldersGo();
    void hiddenFilesStay();
    void linksInsideATreeGoAsLinks();
    void missingPath();
    void hardLinkedFilesKeepTheirMode();
    void aDeepChainStopsAtItsBound();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    QTemporaryDir m_store;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BaseWidget> m_widget;
};

void tst_VeryDel::initTestCase()
{
    QVERIFY(m_store.isValid());
    RegistryFixture::useStore(m_store.path());
    QVERIFY(RegistryFixture::registerInstallation(m_store.path()));
    m_widget.reset(new BaseWidget);
}

void tst_VeryDel::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    logged.clear();
    qInstallMessageHandler(keepMessage);
}

void tst_VeryDel::cleanup()
{
    qInstallMessageHandler(nullptr);
}

void tst_VeryDel::emptyPathDoesNothing()
{
    m_widget->veryDel(QString());
    QCOMPARE(logged, QStringList());
}

void tst_VeryDel::singleEntries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only file") << QStringLiteral("file");
    QTest::newRow("shortcut to a read-only program") << QStringLiteral("link");
    QTest::newRow("read-only shortcut") << QStringLiteral("read-only link");
    QTest::newRow("shortcut to a folder") << QStringLiteral("folder link");
}

void tst_VeryDel::singleEntries()
{
    QFETCH(QString, kind);
    const QString target = path(QStringLiteral("program/client.exe"));
    QVERIFY(writeFile(target, "client"));
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(target, readOnly));

    QString victim = target;
    if (kind.endsWith(QLatin1String("link")) && kind != QLatin1String("folder link")) {
        victim = path(QStringLiteral("desktop/Client.lnk"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("desktop"))));
        QVERIFY(QFile::link(target, victim));
        // A shortcut file is marked itself on Windows; a link elsewhere has no mode of its own.
        if (kind == QLatin1String("read-only link") && onWindows())
            QVERIFY(QFile::setPermissions(victim, readOnly));
    } else if (kind == QLatin1String("folder link")) {
        victim = path(QStringLiteral("desktop/Program.lnk"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("desktop"))));
        QVERIFY(QFile::link(path(QStringLiteral("program")), victim));
    }

    m_widget->veryDel(victim);
    QVERIFY(!listed(victim));
    QCOMPARE(logged, QStringList{QStringLiteral("\"%1\"").arg(victim)});
    if (victim != target) {
        // What the shortcut pointed to is untouched, mode included.
        QVERIFY(QFileInfo::exists(target));
        QVERIFY(!(QFile::permissions(target) & QFile::WriteOwner)); // still read-only
    }
}

void tst_VeryDel::wholeTreeAndEmptiedParents()
{
    // "keep" holds another entry, so it stays; "only" held the tree alone.
    QVERIFY(writeFile(path(QStringLiteral("keep/other.txt")), "x"));
    const QString tree = path(QStringLiteral("keep/only/2.0.4"));
    QVERIFY(writeFile(tree + QStringLiteral("/a/b/c/d/deep.dll"), "d"));
    QVERIFY(writeFile(tree + QStringLiteral("/a/top.txt"), "t"));
    QVERIFY(writeFile(tree + QStringLiteral("/client.exe"), "c"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/empty/er")));
    QVERIFY(QFile::setPermissions(tree + QStringLiteral("/client.exe"), QFile::ReadOwner));

    m_widget->veryDel(tree);
    QVERIFY(!QFileInfo::exists(tree));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("keep/only"))));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("keep/other.txt"))));
    QVERIFY(logged.contains(QStringLiteral("subfile: \"%1/client.exe\" \"client.exe\"").arg(tree)));
    QVERIFY(logged.contains(QStringLiteral("subfile: true")));
    QVERIFY(logged.contains(QStringLiteral("subdir: \"%1/a/b\"").arg(tree)));
    QVERIFY(!logged.contains(QStringLiteral("subfile: false")));
    QCOMPARE(logged.first(), QStringLiteral("\"%1\"").arg(tree));
    QVERIFY(logged.last().startsWith(QStringLiteral("dir: ")));
}

// A standard folder of the user's stays, even when the removal of the only
// tree in it leaves it empty, whichever entry leads to it: the tree's
// emptied parents, or the top folder's own "..". The user's folders are the
// sandbox's here (HOME, XDG_DATA_HOME, TMPDIR), the test prefix's own under Wine.
void tst_VeryDel::emptiedStandardFolderStays_data()
{
    QTest::addColumn<int>("location"); // a QStandardPaths::StandardLocation
    QTest::addColumn<QString>("tree"); // below it
    QTest::newRow("two levels under the temporary folder")
            << int(QStandardPaths::TempLocation) << QStringLiteral("KestravaLoomi/2.0.4");
    QTest::newRow("one level under the temporary folder")
            << int(QStandardPaths::TempLocation) << QStringLiteral("KestravaLoomi");
    QTest::newRow("the desktop's only folder") << int(QStandardPaths::DesktopLocation) << QStringLiteral("Folder");
    QTest::newRow("the Start menu's only folder")
            << int(QStandardPaths::ApplicationsLocation) << QStringLiteral("KestravaLoomi");
}

void tst_VeryDel::emptiedStandardFolderStays()
{
    QFETCH(int, location);
    QFETCH(QString, tree);

    QMap<QByteArray, QByteArray> saved;
    const auto restore = qScopeGuard([&saved] {
        for (auto it = saved.begin(); it != saved.end(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    });
    const QMap<QByteArray, QString> sandboxed{{"TMPDIR", path(QStringLiteral("temp"))},
                                              {"TMP", path(QStringLiteral("temp"))},
                                              {"TEMP", path(QStringLiteral("temp"))},
                                              {"HOME", path(QStringLiteral("home"))},
                                              {"XDG_DATA_HOME", path(QStringLiteral("home/data"))},
                                              {"XDG_CONFIG_HOME", path(QStringLiteral("home/config"))}};
    for (auto it = sandboxed.begin(); it != sandboxed.end(); ++it) {
        saved.insert(it.key(), qgetenv(it.key().constData()));
        qputenv(it.key().constData(), QDir::toNativeSeparators(it.value()).toUtf8());
        QVERIFY(QDir().mkpath(it.value()));
    }
    const QString standard =
            QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location)));
    if (QSysInfo::productType() != QLatin1String("windows"))
        QVERIFY2(standard.startsWith(m_dir->path()), qPrintable(standard)); // never the machine's own
    const QString top = standard + QLatin1Char('/') + tree.section(QLatin1Char('/'), 0, 0);
    QVERIFY(!QFileInfo::exists(top));
    QVERIFY(writeFile(standard + QLatin1Char('/') + tree + QStringLiteral("/client.exe"), "c"));
    const auto removeLeftovers = qScopeGuard([top] { QDir(top).removeRecursively(); });

    m_widget->veryDel(standard + QLatin1Char('/') + tree);
    QVERIFY(!QFileInfo::exists(top));
    QVERIFY(QFileInfo(standard).isDir());
}

// Windows removes no read-only folder (nor, here, a folder whose owner may
// not write to it, for a user other than root): veryDel clears what stands
// in the way first. On Windows each entry is marked as the system's too,
// which a deletion by handle must not mind.
void tst_VeryDel::readOnlyFoldersGo()
{
    const QString tree = path(QStringLiteral("install"));
    QVERIFY(writeFile(tree + QStringLiteral("/cfg/locked/settings.ini"), "s"));
    QVERIFY(writeFile(tree + QStringLiteral("/client.exe"), "c"));
    // Qt gives a Windows folder no read-only attribute; attrib does.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser;
    for (const QString &entry : {QStringLiteral("/cfg/locked/settings.ini"), QStringLiteral("/cfg/locked"),
                                 QStringLiteral("/cfg"), QString()}) {
        if (onWindows())
            QCOMPARE(QProcess::execute(
                             QStringLiteral("attrib"),
                             {QStringLiteral("+r"), QStringLiteral("+s"), QDir::toNativeSeparators(tree + entry)}),
                     0);
        else
            QVERIFY(QFile::setPermissions(tree + entry, readOnly));
    }

    m_widget->veryDel(tree);
    QVERIFY(!QFileInfo::exists(tree));
    QVERIFY(!logged.contains(QStringLiteral("subfile: false")));
}

void tst_VeryDel::hiddenFilesStay()
{
    const QString tree = path(QStringLiteral("install"));
    QVERIFY(writeFile(tree + QStringLiteral("/cfg/.hidden"), "h"));
    QVERIFY(writeFile(tree + QStringLiteral("/cfg/visible.ini"), "v"));
    QVERIFY(writeFile(tree + QStringLiteral("/bin/client.exe"), "c"));

    m_widget->veryDel(tree);
    QVERIFY(QFileInfo::exists(tree + QStringLiteral("/cfg/.hidden")));
    QVERIFY(!QFileInfo::exists(tree + QStringLiteral("/cfg/visible.ini")));
    QVERIFY(!QFileInfo::exists(tree + QStringLiteral("/bin")));
    QCOMPARE(logged.last(), QStringLiteral("dir: false"));
}

void tst_VeryDel::linksInsideATreeGoAsLinks()
{
    const QString outsideFile = path(QStringLiteral("outside/data.bin"));
    const QString outsideDir = path(QStringLiteral("outside/folder"));
    QVERIFY(writeFile(outsideFile, "precious"));
    QVERIFY(writeFile(outsideDir + QStringLiteral("/inner.txt"), "inner"));
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(outsideFile, readOnly));

    const QString tree = path(QStringLiteral("install"));
    QVERIFY(writeFile(tree + QStringLiteral("/client.exe"), "c"));
    QVERIFY(QFile::link(outsideFile, tree + QStringLiteral("/data.lnk")));
    QVERIFY(QFile::link(outsideDir, tree + QStringLiteral("/folder.lnk")));

    m_widget->veryDel(tree);
    QVERIFY(!QFileInfo::exists(tree));
    QVERIFY(!(QFile::permissions(outsideFile) & QFile::WriteOwner)); // still read-only
    QFile data(outsideFile);
    QVERIFY(data.open(QIODevice::ReadOnly));
    QCOMPARE(data.readAll(), QByteArray("precious"));
    QVERIFY(QFileInfo::exists(outsideDir + QStringLiteral("/inner.txt")));
}

void tst_VeryDel::missingPath()
{
    const QString missing = path(QStringLiteral("not/there"));
    m_widget->veryDel(missing);
    QCOMPARE(logged, (QStringList{QStringLiteral("\"%1\"").arg(missing), QStringLiteral("dir: false")}));
}

void tst_VeryDel::hardLinkedFilesKeepTheirMode()
{
    if (QSysInfo::productType() == QLatin1String("windows"))
        QSKIP("Windows cannot delete a read-only file: veryDel clears the attribute that the links share");
    // A file outside the tree shares its mode with a hard link inside it.
    const QString outside = path(QStringLiteral("elsewhere/secret.key"));
    const QString inside = path(QStringLiteral("install/sub/secret.key"));
    QVERIFY(writeFile(outside, "key"));
    const QFile::Permissions ownerAndGroupRead = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(outside, ownerAndGroupRead));
    QVERIFY(QDir().mkpath(QFileInfo(inside).absolutePath()));
    QCOMPARE(QProcess::execute(QStringLiteral("ln"), {outside, inside}), 0);

    m_widget->veryDel(path(QStringLiteral("install")));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("install"))));
    QCOMPARE(mode(outside), ownerAndGroupRead);
    QCOMPARE(readFile(outside), QByteArray("key"));
}

// A tree that anyone may write can be made as deep as its author likes: the
// walk goes down a bounded number of levels, removes what it reached and
// leaves the rest, and so ends soon, whatever the depth.
void tst_VeryDel::aDeepChainStopsAtItsBound()
{
    if (onWindows())
        QSKIP("a chain this deep passes the path length that Windows' own calls take");
    const QString tree = path(QStringLiteral("install"));
    const auto level = [&tree](int depth) {
        QString folder = tree;
        for (int i = 0; i < depth; ++i)
            folder += QStringLiteral("/d");
        return folder;
    };
    QVERIFY(QDir().mkpath(level(2000)));
    for (int depth : {0, 100, 200, 2000})
        QVERIFY(writeFile(level(depth) + QStringLiteral("/file.dat"), "x"));

    m_widget->veryDel(tree);
    QVERIFY(!QFileInfo::exists(level(0) + QStringLiteral("/file.dat")));
    QVERIFY(!QFileInfo::exists(level(100) + QStringLiteral("/file.dat")));
    QVERIFY(QFileInfo::exists(level(200) + QStringLiteral("/file.dat")));
    QVERIFY(QFileInfo::exists(level(2000) + QStringLiteral("/file.dat")));
    QCOMPARE(logged.last(), QStringLiteral("dir: false"));
}

QTEST_MAIN(tst_VeryDel)
#include "tst_verydel.moc"
