#include "httprequests.h"
#include "patchedupdate.h"
#include "patchscenario.h"
#include "publisherrun.h"
#include "referenceserverprocess.h"
#include "releasecontent.h"
#include "registryfixture.h"
#include "updaterrun.h"
#include "sandbox.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QTest>

#include <memory>
#include <vector>

#include <sys/stat.h>

// The release tools: the publisher, the reference server, and an update
// through both with the real updater.
class tst_PublishAndServe : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void publishesNestedFolder();
    void refusesWhatCannotBePublished_data();
    void refusesWhatCannotBePublished();
    void tellsAVendorEverythingAtOnce();
    void publishesWithoutUninstallerOnlyWhenTold();
    void publishesPatchesFromTheLastVersions();
    void publishesUnsignedOnlyWhenTold();
    void killedPublishLeavesNothingBehind();
    void publishedReleasesAreReadableByAll();
    void serverRefusesToStart();
    void slowClientsDoNotStopTheServer();
    void serverAnswers_data();
    void serverAnswers();
    void servesGzipCopies_data();
    void servesGzipCopies();
    void reasonsAndReports();
    void updatesThroughTheReferenceServer();
    void clearsWhatEarlierUpdatesLeft();
    void corruptedGzipCopyFailsTheDownload_data();
    void corruptedGzipCopyFailsTheDownload();
    void updatesWithPatches_data();
    void updatesWithPatches();

private:
    int publish(const QString &version, const QString &source, const QString &prefix, const QStringList &extra = {},
                QByteArray *errors = nullptr);
    // A sandbox holding an installation of version 2.0.0, or of the version
    // and files given, registered.
    QString installedSandbox(const QString &version = QStringLiteral("2.0.0"),
                             const QMap<QString, QByteArray> &files = {{QStringLiteral("client.exe"), "client 2.0"}});
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_PublishAndServe::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// These sources hold only what each test needs; the uninstaller's own rule
// has tests of its own.
int tst_PublishAndServe::publish(const QString &version, const QString &source, const QString &prefix,
                                 const QStringList &extra, QByteArray *errors)
{
    return runPublisher(path(QStringLiteral("releases")), version, source, prefix,
                        extra + QStringList{QStringLiteral("--without-uninstaller")}, errors);
}

void tst_PublishAndServe::publishesNestedFolder()
{
    const QString source = path(QStringLiteral("build"));
    QVERIFY(writeFile(source + QStringLiteral("/client.exe"), "client"));
    QVERIFY(writeFile(source + QStringLiteral("/res/img/deep/logo.png"), QByteArray(5000, 'p')));
    QVERIFY(writeFile(source + QStringLiteral("/客户端 data/.config"), "hidden & <odd>"));
    QVERIFY(writeFile(path(QStringLiteral("notes.txt")), "多行\nnotes"));

    QCOMPARE(publish(QStringLiteral("2.1.0"), source, QStringLiteral("http://127.0.0.1:1"),
                     {QStringLiteral("--note"), QStringLiteral("one"), QStringLiteral("--notes-file"),
                      path(QStringLiteral("notes.txt"))}),
             0);
    const QString release = path(QStringLiteral("releases/2.1.0"));
    QDomDocument manifest;
    QVERIFY(manifest.setContent(readFile(release + QStringLiteral("/manifest.xml"))));
    const QDomElement root = manifest.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("version"));
    QCOMPARE(root.attribute(QStringLiteral("version")), QStringLiteral("2.1.0"));
    // The window shows one note: the lines given, then the file's text.
    const QDomNodeList notes = root.elementsByTagName(QStringLiteral("note"));
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.at(0).toElement().text(), QStringLiteral("one\n多行\nnotes"));
    QCOMPARE(root.elementsByTagName(QStringLiteral("prefix")).at(0).toElement().text(),
             QStringLiteral("http://127.0.0.1:1/"));

    QStringList items;
    const QDomNodeList files = root.elementsByTagName(QStringLiteral("files")).at(0).childNodes();
    for (int i = 0; i < files.size(); ++i) {
        const QDomElement file = files.at(i).toElement();
        const QString path = file.attribute(QStringLiteral("path"));
        const QString name = file.attribute(QStringLiteral("name"));
        items << path + QLatin1Char('|') + name;
        // The hash is the file's, and the file lies where the server looks for it.
        const QString local = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')) + name;
        QCOMPARE(file.attribute(QStringLiteral("hashCode")),
                 QString::fromLatin1(
                         QCryptographicHash::hash(readFile(source + local), QCryptographicHash::Sha1).toHex()));
        QCOMPARE(readFile(release + QStringLiteral("/files") + local), readFile(source + local));
    }
    QCOMPARE(items,
             (QStringList{QStringLiteral("\\|client.exe"), QStringLiteral("\\res\\img\\deep\\|logo.png"),
                          QStringLiteral("\\客户端 data\\|.config")}));
    // A gzip copy only where it saves a tenth or more: the 5000 equal bytes,
    // not the short texts, which gzip's header alone makes longer.
    const QString gzip = release + QStringLiteral("/gzip");
    QCOMPARE(fileTree(gzip).keys(), QStringList{QStringLiteral("res/img/deep/logo.png")});
    QVERIFY(readFile(gzip + QStringLiteral("/res/img/deep/logo.png")).startsWith("\x1f\x8b"));
    QVERIFY(QFileInfo(gzip + QStringLiteral("/res/img/deep/logo.png")).size() < 500);
    QCOMPARE(QDir(path(QStringLiteral("releases"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("2.1.0")});
}

void tst_PublishAndServe::refusesWhatCannotBePublished_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("trouble");     // what the source folder holds besides a good release
    QTest::addColumn<QStringList>("options"); // how to sign, when not with the tests' key, and more
    const QString good = QStringLiteral("http://h/");
    QTest::newRow("no such folder") << QStringLiteral("1.0") << good << QStringLiteral("missing") << QStringList();
    QTest::newRow("empty folder") << QStringLiteral("1.0") << good << QStringLiteral("empty") << QStringList();
    QTest::newRow("no uninstall.exe") << QStringLiteral("1.0") << good << QStringLiteral("no uninstaller")
                                      << QStringList();
    QTest::newRow("backslash in a name") << QStringLiteral("1.0") << good << QStringLiteral("a\\b.txt")
                                         << QStringList();
    QTest::newRow("colon in a name") << QStringLiteral("1.0") << good << QStringLiteral("c:d.txt") << QStringList();
    QTest::newRow("trailing dot") << QStringLiteral("1.0") << good << QStringLiteral("sub./x.txt") << QStringList();
    for (const char *name : {"nul", "CON.txt", "sub/Aux.dll", "com1.log", "lpt9"})
        QTest::addRow("a device's name: %s", name)
                << QStringLiteral("1.0") << good << QString::fromLatin1(name) << QStringList();
    // Characters the updater's download address would take for its own.
    for (const char *name : {"a&b.txt", "#1.txt", "c++.dll", "100%.txt", "a=b.ini", "sub?/x.txt"})
        QTest::addRow("address character: %s", name)
                << QStringLiteral("1.0") << good << QString::fromLatin1(name) << QStringList();
    // One file on Windows, which ignores case.
    QTest::newRow("names differing in case")
            << QStringLiteral("1.0") << good << QStringLiteral("OK.txt") << QStringList();
    QTest::newRow("a file and a folder differing in case")
            << QStringLiteral("1.0") << good << QStringLiteral("Ok.TXT/x.txt") << QStringList();
    QTest::newRow("a link") << QStringLiteral("1.0") << good << QStringLiteral("link") << QStringList();
    QTest::newRow("not a regular file") << QStringLiteral("1.0") << good << QStringLiteral("fifo") << QStringList();
    for (const char *version : {"../1.0", "1/0", "1.7.0-beta", "v2", "1..0", ".1", "1.", ""})
        QTest::addRow("version \"%s\"", version) << QString::fromLatin1(version) << good << QString() << QStringList();
    QTest::newRow("version published already") << QStringLiteral("0.9") << good << QString() << QStringList();
    // One version to the updater, which compares part by part as numbers.
    for (const char *version : {"0.9.0", "00.9", "0.09.0.0"})
        QTest::addRow("version \"%s\", equal to one published", version)
                << QString::fromLatin1(version) << good << QString() << QStringList();
    for (const char *prefix :
         {"not a url", "127.0.0.1:8080", "/files/", "ftp://h/", "http:///files/", "http://h/?a=1", "http://h/#top", ""})
        QTest::addRow("prefix \"%s\"", prefix)
                << QStringLiteral("1.0") << QString::fromLatin1(prefix) << QString() << QStringList();
    const QString key = testSigningKey();
    QTest::newRow("both a key and --unsigned")
            << QStringLiteral("1.0") << good << QString()
            << QStringList{QStringLiteral("--signing-key"), key, QStringLiteral("--unsigned")};
    QTest::newRow("a public key to sign with")
            << QStringLiteral("1.0") << good << QString()
            << QStringList{QStringLiteral("--signing-key"),
                           QString(key).replace(QStringLiteral(".pem"), QStringLiteral(".pub.pem"))};
    for (const QStringList &patching : {QStringList{QStringLiteral("--patch-from"), QStringLiteral("17")},
                                        QStringList{QStringLiteral("--patch-from"), QStringLiteral("x")},
                                        QStringList{QStringLiteral("--patch-limit"), QStringLiteral("-1")}})
        QTest::addRow("%s", qPrintable(patching.join(QLatin1Char(' '))))
                << QStringLiteral("1.0") << good << QString() << patching;
    // The releases before were signed with the tests' key, which updaters trust.
    QTest::newRow("another key than the newest release's")
            << QStringLiteral("1.0") << good << QString()
            << QStringList{QStringLiteral("--signing-key"), otherTestSigningKey()};
    QTest::newRow("unsigned after a signed release")
            << QStringLiteral("1.0") << good << QString() << QStringList{QStringLiteral("--unsigned")};
    QTest::newRow("a key file that is not there")
            << QStringLiteral("1.0") << good << QString()
            << QStringList{QStringLiteral("--signing-key"), key + QStringLiteral(".missing")};
}

void tst_PublishAndServe::refusesWhatCannotBePublished()
{
    QFETCH(QString, version);
    QFETCH(QString, prefix);
    QFETCH(QString, trouble);
    QFETCH(QStringList, options);
    QString source = path(QStringLiteral("build"));
    QVERIFY(writeFile(path(QStringLiteral("good/ok.txt")), "ok"));
    QCOMPARE(publish(QStringLiteral("0.9"), path(QStringLiteral("good")), QStringLiteral("http://h/")), 0);

    if (trouble == QLatin1String("missing")) {
        source = path(QStringLiteral("nowhere"));
    } else if (trouble == QLatin1String("empty")) {
        QVERIFY(QDir().mkpath(source + QStringLiteral("/only/folders")));
    } else {
        QVERIFY(writeFile(source + QStringLiteral("/ok.txt"), "ok"));
        if (trouble != QLatin1String("no uninstaller"))
            QVERIFY(writeFile(source + QStringLiteral("/uninstall.exe"), "uninstaller"));
        if (trouble == QLatin1String("link"))
            QVERIFY(QFile::link(source + QStringLiteral("/ok.txt"), source + QStringLiteral("/link.txt")));
        else if (trouble == QLatin1String("fifo"))
            QCOMPARE(mkfifo(QFile::encodeName(source + QStringLiteral("/pipe")).constData(), 0600), 0);
        else if (!trouble.isEmpty() && trouble != QLatin1String("no uninstaller"))
            QVERIFY(writeFile(source + QLatin1Char('/') + trouble, "x"));
    }

    const QStringList before =
            QDir(path(QStringLiteral("releases"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QByteArray errors;
    const int status = runPublisher(path(QStringLiteral("releases")), version, source, prefix, options, &errors);
    QVERIFY2(status > 0, errors.constData());
    QVERIFY(errors.startsWith("loomi-publish: "));
    // Nothing half-written, and what was published stays as it was.
    QCOMPARE(QDir(path(QStringLiteral("releases"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             before);
    QCOMPARE(readFile(path(QStringLiteral("releases/0.9/files/ok.txt"))), QByteArray("ok"));
}

// A vendor learns of every problem in one run, of what the next update
// will miss, and may change the key on purpose.
void tst_PublishAndServe::tellsAVendorEverythingAtOnce()
{
    const QString source = path(QStringLiteral("build"));
    for (const char *name : {"a&b.txt", "nul", "sub/Aux.dll", "OK.txt", "ok.txt", "client.exe"})
        QVERIFY(writeFile(source + QLatin1Char('/') + QLatin1String(name), "x"));
    QVERIFY(QFile::link(source + QStringLiteral("/ok.txt"), source + QStringLiteral("/link.txt")));
    QByteArray errors;
    QCOMPARE(publish(QStringLiteral("1.0"), source, QStringLiteral("http://h/"), {}, &errors), 1);
    const QList<QByteArray> lines = errors.trimmed().split('\n');
    QCOMPARE(lines.size(), 5);
    for (const char *name : {"a&b.txt", "nul", "sub/Aux.dll", "link.txt", "ok.txt"}) {
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                             [&name](const QByteArray &line) {
                                 return line.startsWith("loomi-publish: ") && line.contains(name);
                             }),
                 errors.constData());
    }

    for (const char *name : {"a&b.txt", "nul", "sub/Aux.dll", "OK.txt", "link.txt"})
        QVERIFY(QFile::remove(source + QLatin1Char('/') + QLatin1String(name)));
    QCOMPARE(publish(QStringLiteral("1.0"), source, QStringLiteral("http://h/"), {}, &errors), 0);
    QVERIFY2(errors.contains("loomi-publish: warning: ") && errors.contains("no updater.exe"), errors.constData());
    QVERIFY(writeFile(source + QStringLiteral("/Updater.exe"), "updater"));
    QCOMPARE(publish(QStringLiteral("1.1"), source, QStringLiteral("http://h/"), {}, &errors), 0);
    QCOMPARE(errors, QByteArray());

    const QStringList otherKey{QStringLiteral("--signing-key"), otherTestSigningKey()};
    QCOMPARE(publish(QStringLiteral("1.2"), source, QStringLiteral("http://h/"), otherKey, &errors), 1);
    QVERIFY2(errors.contains("--key-changed"), errors.constData());
    QCOMPARE(publish(QStringLiteral("1.2"), source, QStringLiteral("http://h/"),
                     otherKey + QStringList{QStringLiteral("--key-changed")}, &errors),
             0);
    QCOMPARE(publish(QStringLiteral("1.3"), source, QStringLiteral("http://h/"), otherKey, &errors), 0);
}

void tst_PublishAndServe::publishesWithoutUninstallerOnlyWhenTold()
{
    QVERIFY(writeFile(path(QStringLiteral("build/client.exe")), "client"));
    QByteArray errors;
    QCOMPARE(runPublisher(path(QStringLiteral("releases")), QStringLiteral("1.0"), path(QStringLiteral("build")),
                          QStringLiteral("http://h/"), {}, &errors),
             1);
    QVERIFY2(errors.contains("--without-uninstaller"), errors.constData());
    QCOMPARE(runPublisher(path(QStringLiteral("releases")), QStringLiteral("1.0"), path(QStringLiteral("build")),
                          QStringLiteral("http://h/"), {QStringLiteral("--without-uninstaller")}),
             0);
    // Windows finds UNINSTALL.EXE under the name the updater registers.
    QVERIFY(writeFile(path(QStringLiteral("build/UNINSTALL.EXE")), "uninstaller"));
    QCOMPARE(runPublisher(path(QStringLiteral("releases")), QStringLiteral("1.1"), path(QStringLiteral("build")),
                          QStringLiteral("http://h/")),
             0);
}

// Patches come from the files of the last versions published before, one
// from each distinct file, only where they save enough, and only into a
// signed release, which lists them.
void tst_PublishAndServe::publishesPatchesFromTheLastVersions()
{
    const QByteArray program = randomBytes(200000, 5);
    const auto build = [&](const QString &version, char variant) {
        QByteArray changed = program;
        changed.replace(1000 * (variant - 'a'), 16, QByteArray(16, variant));
        const QByteArray noise = randomBytes(50000, quint32(variant)); // another in each version
        const QString source = path(QStringLiteral("build-") + version);
        return writeFile(source + QStringLiteral("/bin/client.exe"), changed)
                && writeFile(source + QStringLiteral("/noise.bin"), noise)
                && writeFile(source + QStringLiteral("/same.txt"), QByteArray("same\n").repeated(1000));
    };
    const auto publishVersion = [&](const QString &version, char variant, const QStringList &options = {}) {
        return build(version, variant)
                && publish(version, path(QStringLiteral("build-") + version), QStringLiteral("http://h/"), options)
                == 0;
    };
    const auto sha256 = [&](const QString &version) {
        return QString::fromLatin1(
                QCryptographicHash::hash(
                        readFile(path(QStringLiteral("releases/%1/files/bin/client.exe").arg(version))),
                        QCryptographicHash::Sha256)
                        .toHex());
    };
    const auto patchesOf = [&](const QString &version) {
        const QByteArray manifest = readFile(path(QStringLiteral("releases/%1/manifest.xml").arg(version)));
        const int begin = manifest.indexOf("<signed>") + 8;
        ReleaseContent content;
        QString why;
        QMap<QString, QStringList> sources;
        if (begin < 8
            || content.read(QByteArray::fromBase64(manifest.mid(begin, manifest.indexOf("</signed>") - begin)), &why)
                    != ReleaseContent::Refusal::None)
            return sources;
        for (const ReleaseFile &file : qAsConst(content.files)) {
            for (const FilePatch &patch : file.patches) {
                const QString patchFile =
                        path(QStringLiteral("releases/%1/patches/%2%3%4")
                                     .arg(version, patch.source,
                                          QString(file.path).replace(QLatin1Char('\\'), QLatin1Char('/')), file.name));
                const QByteArray bytes = readFile(patchFile);
                if (bytes.size() == patch.size
                    && QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())
                            == patch.sha256)
                    sources[file.name] << patch.source;
            }
        }
        return sources;
    };

    QVERIFY(publishVersion(QStringLiteral("1.0"), 'a'));
    QVERIFY(publishVersion(QStringLiteral("1.1"), 'b'));
    QVERIFY(publishVersion(QStringLiteral("1.2"), 'b'));
    QVERIFY(publishVersion(QStringLiteral("1.3"), 'c'));
    QVERIFY(publishVersion(QStringLiteral("2.0"), 'd'));
    // From 1.3 and from 1.2, which 1.1 repeats; 1.0 is one version too old.
    // The random file changed whole, the text not at all: no patch for either.
    QMap<QString, QStringList> expected{
            {QStringLiteral("client.exe"), {sha256(QStringLiteral("1.3")), sha256(QStringLiteral("1.2"))}}};
    QCOMPARE(patchesOf(QStringLiteral("2.0")), expected);
    QCOMPARE(QDir(path(QStringLiteral("releases/2.0/patches"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);

    QVERIFY(publishVersion(QStringLiteral("2.1"), 'e',
                           {QStringLiteral("--unsigned"), QStringLiteral("--key-changed")}));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("releases/2.1/patches"))));
    QVERIFY(publishVersion(QStringLiteral("2.2"), 'f', {QStringLiteral("--patch-from"), QStringLiteral("1")}));
    expected[QStringLiteral("client.exe")] = QStringList{sha256(QStringLiteral("2.1"))};
    QCOMPARE(patchesOf(QStringLiteral("2.2")), expected);
    QVERIFY(publishVersion(QStringLiteral("2.3"), 'g', {QStringLiteral("--patch-from"), QStringLiteral("0")}));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("releases/2.3/patches"))));
}

void tst_PublishAndServe::publishesUnsignedOnlyWhenTold()
{
    QVERIFY(writeFile(path(QStringLiteral("build/ok.txt")), "ok"));
    QProcess publisher;
    publisher.start(QStringLiteral(LOOMI_PUBLISH_PATH),
                    {QStringLiteral("--releases"), path(QStringLiteral("releases")), QStringLiteral("--version"),
                     QStringLiteral("1.0"), QStringLiteral("--source"), path(QStringLiteral("build")),
                     QStringLiteral("--prefix"), QStringLiteral("http://h/")});
    QVERIFY(publisher.waitForFinished(60000));
    QCOMPARE(publisher.exitCode(), 2);
    QVERIFY(publisher.readAllStandardError().contains("--unsigned"));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("releases/1.0"))));

    QCOMPARE(publish(QStringLiteral("1.0"), path(QStringLiteral("build")), QStringLiteral("http://h/"),
                     {QStringLiteral("--unsigned")}),
             0);
    const QByteArray unsignedManifest = readFile(path(QStringLiteral("releases/1.0/manifest.xml")));
    QVERIFY(unsignedManifest.contains("hashCode="));
    QVERIFY(!unsignedManifest.contains("<signed>") && !unsignedManifest.contains("<signature"));

    QCOMPARE(publish(QStringLiteral("1.1"), path(QStringLiteral("build")), QStringLiteral("http://h/")), 0);
    const QByteArray signedManifest = readFile(path(QStringLiteral("releases/1.1/manifest.xml")));
    QVERIFY(signedManifest.contains("<signed>") && signedManifest.contains("<signature key=\""));
}

void tst_PublishAndServe::killedPublishLeavesNothingBehind()
{
    // What a publish that was killed half-way leaves.
    const QString leftover = path(QStringLiteral("releases/.1.0.partial-Xk3b9Q"));
    QVERIFY(writeFile(leftover + QStringLiteral("/files/half.bin"), "half"));
    QVERIFY(writeFile(path(QStringLiteral("build/ok.txt")), "ok"));

    QCOMPARE(publish(QStringLiteral("1.0"), path(QStringLiteral("build")), QStringLiteral("http://h/")), 0);
    QCOMPARE(QDir(path(QStringLiteral("releases"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("1.0")});
    QCOMPARE(readFile(path(QStringLiteral("releases/1.0/files/ok.txt"))), QByteArray("ok"));
}

// A web server's user reads what the publisher wrote whatever its umask
// and the source's modes: every folder 0755, every file 0644, the releases
// folder too when the publisher made it.
void tst_PublishAndServe::publishedReleasesAreReadableByAll()
{
    const mode_t umaskBefore = umask(077);
    const auto restoreUmask = qScopeGuard([umaskBefore] { umask(umaskBefore); });
    const QString releases = path(QStringLiteral("srv/loomi/releases"));
    QByteArray program = randomBytes(100000, 3);
    for (const QString &version : {QStringLiteral("1.0"), QStringLiteral("1.1")}) {
        const QString source = path(QStringLiteral("build-") + version);
        program.replace(500, 8, version.toLatin1().repeated(4).left(8));
        QVERIFY(writeFile(source + QStringLiteral("/bin/client.exe"), program));
        QVERIFY(writeFile(source + QStringLiteral("/res/text.txt"), QByteArray("text\n").repeated(2000)));
        QVERIFY(QFile::setPermissions(source + QStringLiteral("/bin/client.exe"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::setPermissions(source + QStringLiteral("/res/text.txt"), QFile::ReadOwner));
        QCOMPARE(runPublisher(releases, version, source, QStringLiteral("http://h/"),
                              {QStringLiteral("--without-uninstaller")}),
                 0);
    }
    QVERIFY(QFileInfo(releases + QStringLiteral("/1.1/gzip/res/text.txt")).isFile());
    QVERIFY(QFileInfo(releases + QStringLiteral("/1.1/patches")).isDir());

    const auto modeOf = [](const QString &entry) {
        struct stat status;
        return lstat(QFile::encodeName(entry).constData(), &status) == 0 ? status.st_mode & 07777 : 0xffff;
    };
    QStringList wrong;
    for (const QString &made : {path(QStringLiteral("srv")), path(QStringLiteral("srv/loomi")), releases}) {
        if (modeOf(made) != 0755)
            wrong << made;
    }
    QDirIterator it(releases, {QStringLiteral("[0-9]*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList entries;
    while (it.hasNext()) {
        entries << it.next();
        QDirIterator inside(entries.last(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
        while (inside.hasNext())
            entries << inside.next();
    }
    QVERIFY(entries.size() > 15);
    for (const QString &entry : qAsConst(entries)) {
        if (modeOf(entry) != (QFileInfo(entry).isDir() ? 0755u : 0644u))
            wrong << QStringLiteral("%1 %2").arg(entry).arg(modeOf(entry), 0, 8);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

void tst_PublishAndServe::serverRefusesToStart()
{
    // A releases folder that is not there is a mistake in the command, not an empty server.
    QProcess missing;
    missing.start(QStringLiteral(LOOMI_SERVER_PATH),
                  {QStringLiteral("--releases"), path(QStringLiteral("nowhere")), QStringLiteral("--port"),
                   QStringLiteral("0")});
    QVERIFY(missing.waitForFinished(10000));
    QCOMPARE(missing.exitCode(), 2);
    QVERIFY(missing.readAllStandardError().contains("does not exist"));

    // A second server on a port in use fails instead of taking a share of the first one's requests.
    ReferenceServerProcess first(path(QStringLiteral("releases")));
    QVERIFY(!first.address().isEmpty());
    ReferenceServerProcess second(path(QStringLiteral("releases")),
                                  {QStringLiteral("--port"), QString::number(QUrl(first.address()).port())});
    QVERIFY(second.address().isEmpty());
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.errors().contains("cannot listen"));
    QCOMPARE(fetch(first.address() + QStringLiteral("getVersionFile.htm?version=7.7")).status, 404);
}

void tst_PublishAndServe::slowClientsDoNotStopTheServer()
{
    QVERIFY(writeFile(path(QStringLiteral("build/ok.txt")), "ok"));
    QCOMPARE(publish(QStringLiteral("1.0"), path(QStringLiteral("build")), QStringLiteral("http://h/")), 0);
    ReferenceServerProcess server(path(QStringLiteral("releases")),
                                  {QStringLiteral("--head-deadline"), QStringLiteral("2")});
    QVERIFY(!server.address().isEmpty());
    const QUrl url(server.address());

    // Clients that send their request a byte at a time, well inside the
    // per-read time-out, and would go on for minutes.
    const QByteArray request = "GET /getVersionFile.htm?version=1.0 HTTP/1.1\r\nHost: x\r\nX-Padding: "
            + QByteArray(2000, 'p') + "\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<QTcpSocket>());
        slow.back()->connectToHost(url.host(), quint16(url.port()));
        QVERIFY(slow.back()->waitForConnected(5000));
    }
    int sent = 0;
    QTimer dribble;
    connect(&dribble, &QTimer::timeout, this, [&] {
        for (auto &socket : slow) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(request.mid(sent, 1));
        }
        ++sent;
    });
    dribble.start(200);

    // Everyone else is answered meanwhile.
    const Reply reply = fetch(server.address() + QStringLiteral("getVersionFile.htm?version=1.0"));
    QCOMPARE(reply.status, 200);
    // And the slow ones are shown the door once their time is up.
    for (auto &socket : slow)
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 20000);
    QVERIFY(sent < request.size());
}

void tst_PublishAndServe::serverAnswers_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // null: not looked at

    QTest::newRow("manifest") << QStringLiteral("getVersionFile.htm?version=1.0") << 200 << QByteArray();
    QTest::newRow("file, the updater's form")
            << QStringLiteral("getVersionStream.htm?path=files/\\sub\\/b.bin&version=1.0") << 200
            << QByteArray(300000, 'b');
    QTest::newRow("unknown version") << QStringLiteral("getVersionFile.htm?version=7.7") << 404 << QByteArray();
    QTest::newRow("unknown version, file")
            << QStringLiteral("getVersionStream.htm?path=files/\\/a.txt&version=7.7") << 404 << QByteArray();
    QTest::newRow("missing file") << QStringLiteral("getVersionStream.htm?path=files/\\/nope&version=1.0") << 404
                                  << QByteArray();
    QTest::newRow("no version") << QStringLiteral("getVersionFile.htm") << 400 << QByteArray();
    QTest::newRow("version leaves the releases")
            << QStringLiteral("getVersionFile.htm?version=..") << 400 << QByteArray();
    QTest::newRow("no path") << QStringLiteral("getVersionStream.htm?version=1.0") << 400 << QByteArray();
    QTest::newRow("dot-dot") << QStringLiteral("getVersionStream.htm?path=files/../../secret.txt&version=1.0") << 403
                             << QByteArray();
    QTest::newRow("backslash dot-dot") << QStringLiteral(
            "getVersionStream.htm?path=files\\..\\..\\secret.txt&version=1.0")
                                       << 403 << QByteArray();
    QTest::newRow("drive") << QStringLiteral("getVersionStream.htm?path=C:\\secret.txt&version=1.0") << 403
                           << QByteArray();
    QTest::newRow("link out of the release")
            << QStringLiteral("getVersionStream.htm?path=files/out&version=1.0") << 403 << QByteArray();
    QTest::newRow("the release itself") << QStringLiteral("getVersionStream.htm?path=.&version=1.0") << 403
                                        << QByteArray();
    QTest::newRow("unknown page") << QStringLiteral("admin") << 404 << QByteArray();
}

void tst_PublishAndServe::serverAnswers()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    const QString source = path(QStringLiteral("build"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(source + QStringLiteral("/sub/b.bin"), QByteArray(300000, 'b')));
    QVERIFY(writeFile(path(QStringLiteral("releases/secret.txt")), "secret"));
    QVERIFY(writeFile(path(QStringLiteral("secret.txt")), "secret"));
    QCOMPARE(publish(QStringLiteral("1.0"), source, QStringLiteral("http://h/")), 0);
    QVERIFY(QFile::link(path(QStringLiteral("secret.txt")), path(QStringLiteral("releases/1.0/files/out"))));

    ReferenceServerProcess server(path(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());
    const Reply reply = fetch(server.address() + target);
    QCOMPARE(reply.status, status);
    if (!body.isNull())
        QCOMPARE(reply.body, body);
    QVERIFY(!reply.body.contains("secret"));
}

void tst_PublishAndServe::servesGzipCopies_data()
{
    QTest::addColumn<QByteArray>("acceptEncoding"); // null: no such header
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("gzipped");

    const QString text = QStringLiteral("text.txt");
    QTest::newRow("no header") << QByteArray() << text << false;
    QTest::newRow("gzip") << QByteArray("gzip") << text << true;
    QTest::newRow("what Qt sends") << QByteArray("gzip, deflate") << text << true;
    QTest::newRow("weight, capitals, blanks") << QByteArray("deflate , GZip ; q=0.5") << text << true;
    QTest::newRow("old name") << QByteArray("x-gzip") << text << true;
    QTest::newRow("any") << QByteArray("*") << text << true;
    QTest::newRow("refused by weight") << QByteArray("gzip;q=0") << text << false;
    QTest::newRow("refused by weight 0.000") << QByteArray("gzip;q=0.000") << text << false;
    QTest::newRow("refused, any else taken") << QByteArray("*, gzip;q=0") << text << false;
    QTest::newRow("others only") << QByteArray("deflate, br") << text << false;
    QTest::newRow("identity") << QByteArray("identity") << text << false;
    QTest::newRow("garbled weight") << QByteArray("gzip;q=high") << text << false;
    QTest::newRow("weight above one") << QByteArray("gzip;q=1.5") << text << false;
    QTest::newRow("empty") << QByteArray("") << text << false;
    QTest::newRow("no copy published") << QByteArray("gzip") << QStringLiteral("noise.bin") << false;
}

// The stored copy goes out as it lies, marked as gzip, to a client that
// accepts it; anyone else gets the file itself. Either way caches are told
// that the answer depends on Accept-Encoding.
void tst_PublishAndServe::servesGzipCopies()
{
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(QString, file);
    QFETCH(bool, gzipped);

    const QString source = path(QStringLiteral("build"));
    QByteArray text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + QByteArray::number(i) + '\n';
    QVERIFY(writeFile(source + QStringLiteral("/text.txt"), text));
    QByteArray noise(20000, Qt::Uninitialized);
    for (char &c : noise)
        c = char(QRandomGenerator::global()->generate());
    QVERIFY(writeFile(source + QStringLiteral("/noise.bin"), noise));
    QCOMPARE(publish(QStringLiteral("1.0"), source, QStringLiteral("http://h/")), 0);
    ReferenceServerProcess server(path(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());

    const QString target = QStringLiteral("getVersionStream.htm?path=files/%5C/%1&version=1.0").arg(file);
    const RawReply reply = rawGet(server.address(), target, acceptEncoding);
    QVERIFY2(reply.head.startsWith("HTTP/1.1 200"), reply.head.constData());
    QCOMPARE(reply.header("Vary"), QByteArray("Accept-Encoding"));
    QCOMPARE(reply.header("Content-Encoding"), gzipped ? QByteArray("gzip") : QByteArray());
    const QByteArray expected =
            readFile(path(QStringLiteral("releases/1.0/%1/%2")
                                  .arg(gzipped ? QStringLiteral("gzip") : QStringLiteral("files"), file)));
    QCOMPARE(reply.body.size(), expected.size());
    QVERIFY(reply.body == expected);
    QCOMPARE(reply.header("Content-Length"), QByteArray::number(expected.size()));
    // The log counts the bytes that went out.
    const QString logged =
            QStringLiteral(" 200 %1").arg(expected.size()) + (gzipped ? QStringLiteral(" gzip") : QString());
    QTRY_VERIFY(!server.log().filter(logged).isEmpty());
}

void tst_PublishAndServe::reasonsAndReports()
{
    const QByteArray reasons = R"({"rows":[{"id":7,"reason":"太慢","order":1}]})";
    QVERIFY(writeFile(path(QStringLiteral("reasons.json")), reasons));
    ReferenceServerProcess server(path(QStringLiteral("releases")),
                                  {QStringLiteral("--reasons"), path(QStringLiteral("reasons.json")),
                                   QStringLiteral("--reports"), path(QStringLiteral("reports.jsonl"))});
    QVERIFY(!server.address().isEmpty());
    QCOMPARE(fetch(server.address() + QStringLiteral("cms/uninstallReason/getPresent")).body, reasons);
    const QString report = server.address() + QStringLiteral("cms/uninstallReason/getUserUninstallReason");
    QCOMPARE(fetch(report, R"({"rows":[{"id":7}]})").status, 200);
    QCOMPARE(fetch(report, R"({"rows":[]})").status, 200);
    QCOMPARE(fetch(report, "not json").status, 400);
    // A body larger than any report is refused unread, and the server goes on.
    const QByteArray huge = R"({"rows":[{"id":7}],"padding":")" + QByteArray(2 << 20, 'x') + R"("})";
    QCOMPARE(fetch(report, huge).status, 413);
    // Line breaks between the tokens would spread a report over several lines.
    QCOMPARE(fetch(report, "{\n  \"b\": [1, 2],\r\n  \"a\": \"x y\\\"\\n z\"\n}\n").status, 200);
    QCOMPARE(readFile(path(QStringLiteral("reports.jsonl"))),
             QByteArray("{\"rows\":[{\"id\":7}]}\n{\"rows\":[]}\n{\"b\":[1,2],\"a\":\"x y\\\"\\n z\"}\n"));
}

QString tst_PublishAndServe::installedSandbox(const QString &version, const QMap<QString, QByteArray> &files)
{
    return RegistryFixture::installedSandbox(path(QStringLiteral("sandbox")), version, files);
}

void tst_PublishAndServe::updatesThroughTheReferenceServer()
{
    ReferenceServerProcess server(path(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());
    const QString v1 = path(QStringLiteral("build-2.1.0"));
    QVERIFY(writeFile(v1 + QStringLiteral("/client.exe"), "client 2.1"));
    QVERIFY(writeFile(v1 + QStringLiteral("/plugins/max/menu.ms"), "menu"));
    QVERIFY(writeFile(v1 + QStringLiteral("/res/a/b/c/deep.dat"), QByteArray(70000, 'd')));
    QCOMPARE(publish(QStringLiteral("2.1.0"), v1, server.address()), 0);
    const QString v2 = path(QStringLiteral("build-2.2.0"));
    QVERIFY(QDir().mkpath(v2));
    QVERIFY(writeFile(v2 + QStringLiteral("/client.exe"), "client 2.2"));
    QVERIFY(writeFile(v2 + QStringLiteral("/plugins/max/menu.ms"), "menu"));
    QVERIFY(writeFile(v2 + QStringLiteral("/res/a/b/c/deep.dat"), QByteArray(70000, 'd')));
    QCOMPARE(publish(QStringLiteral("2.2.0"), v2, server.address()), 0);
    const QString sandbox = installedSandbox();
    QVERIFY(!sandbox.isEmpty());

    auto update = [&](const QString &version) {
        return UpdaterRun::untilRegistered(sandbox, server.address(), version);
    };
    auto downloads = [&] {
        QStringList files;
        for (const QString &line : server.log()) {
            if (line.contains(QLatin1String("getVersionStream.htm")))
                files << line;
        }
        files.removeDuplicates(); // a resent request is the same download
        return files;
    };

    QVERIFY(update(QStringLiteral("2.1.0")));
    QTRY_COMPARE_WITH_TIMEOUT(downloads().size(), 3, 5000);
    // The file that compresses came as its gzip copy; the short texts, which
    // have none, came as they are.
    const QStringList deep = downloads().filter(QStringLiteral("deep.dat"));
    QCOMPARE(deep.size(), 1);
    const QByteArray copy = readFile(path(QStringLiteral("releases/2.1.0/gzip/res/a/b/c/deep.dat")));
    QVERIFY(!copy.isEmpty());
    QVERIFY2(deep.first().endsWith(QStringLiteral(" 200 %1 gzip").arg(copy.size())), qPrintable(deep.first()));
    QVERIFY(downloads().filter(QStringLiteral("client.exe")).first().endsWith(QLatin1String(" 200 10")));
    const QString first = UpdaterRun::registeredInstallation(sandbox);
    QCOMPARE(readFile(first + QStringLiteral("/res/a/b/c/deep.dat")), QByteArray(70000, 'd'));
    QCOMPARE(readFile(first + QStringLiteral("/plugins/max/menu.ms")), QByteArray("menu"));

    QVERIFY(update(QStringLiteral("2.2.0")));
    QTRY_COMPARE_WITH_TIMEOUT(downloads().size(), 4, 5000); // exactly the changed file
    const QStringList all = downloads();
    QVERIFY(all.last().contains(QLatin1String("client.exe")));
    QVERIFY(all.last().endsWith(QLatin1String(" 200 10")));
    const QString second = UpdaterRun::registeredInstallation(sandbox);
    QVERIFY(second != first);
    QCOMPARE(readFile(second + QStringLiteral("/client.exe")), QByteArray("client 2.2"));
    QCOMPARE(readFile(second + QStringLiteral("/res/a/b/c/deep.dat")), QByteArray(70000, 'd'));
}

// After a successful update: the installations of ours older than the one
// it replaced go, and so does a stopped run's private folder; the replaced
// one stays for a way back, and so does everything not ours, not older, in
// use or reached through a link.
void tst_PublishAndServe::clearsWhatEarlierUpdatesLeft()
{
    ReferenceServerProcess server(path(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());
    const QString build = path(QStringLiteral("build-2.1.0"));
    QVERIFY(writeFile(build + QStringLiteral("/client.exe"), "client 2.1"));
    QCOMPARE(publish(QStringLiteral("2.1.0"), build, server.address()), 0);
    const QMap<QString, QByteArray> installation{{QStringLiteral("client.exe"), "client"},
                                                 {QStringLiteral("uninstall.exe"), "uninstaller"},
                                                 {QStringLiteral("data/cfg.ini"), "cfg"}};
    const QString sandbox = installedSandbox(QStringLiteral("2.0.4"), installation);
    QVERIFY(!sandbox.isEmpty());
    {
        std::unique_ptr<QSettings> entry(Platform::openRegistryKey(QStringLiteral(
                "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi")));
        entry->setValue(QStringLiteral("DisplayVersion"), QStringLiteral("2.0.4"));
    }

    const QString apps = sandbox + QStringLiteral("/apps/KestravaLoomi/");
    const QStringList goes{QStringLiteral("2.0.1"), QStringLiteral("1.9.0.12345"), QStringLiteral("2.0.8.00042")};
    const QStringList stays{QStringLiteral("2.0.4"), QStringLiteral("2.0.9"), QStringLiteral("2.0.2"),
                            QStringLiteral("notes")};
    for (const QString &folder : goes + stays) {
        for (auto it = installation.cbegin(); it != installation.cend(); ++it)
            QVERIFY(writeFile(apps + folder + QLatin1Char('/') + it.key(), it.value()));
    }
    QVERIFY(QFile::setPermissions(apps + QStringLiteral("2.0.8.00042"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)); // private: a stopped run's
    QVERIFY(writeFile(apps + QStringLiteral("2.0.0/photo.jpg"), "the user's"));
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    for (auto it = installation.cbegin(); it != installation.cend(); ++it)
        QVERIFY(writeFile(elsewhere + QLatin1Char('/') + it.key(), it.value()));
    QVERIFY(QFile::link(elsewhere, apps + QStringLiteral("1.0.0")));
    // 2.0.2 is in use: a program runs from it.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), apps + QStringLiteral("2.0.2/sleeper")));
    QProcess inUse;
    inUse.start(apps + QStringLiteral("2.0.2/sleeper"), {QStringLiteral("60")});
    QVERIFY2(inUse.waitForStarted(), qPrintable(inUse.errorString()));
    const auto stopInUse = qScopeGuard([&inUse] {
        inUse.kill();
        inUse.waitForFinished();
    });

    QByteArray log;
    QVERIFY2(UpdaterRun::untilRegistered(sandbox, server.address(), QStringLiteral("2.1.0"), &log), log.constData());
    const QString installed = UpdaterRun::registeredInstallation(sandbox);
    QCOMPARE(readFile(installed + QStringLiteral("/client.exe")), QByteArray("client 2.1"));
    QVERIFY2(log.contains("removing an earlier installation:"), log.constData());
    for (const QString &folder : goes)
        QVERIFY2(!QFileInfo::exists(apps + folder), qPrintable(folder));
    for (const QString &folder : stays)
        QCOMPARE(fileTree(apps + folder).value(QStringLiteral("data/cfg.ini")), QByteArray("cfg"));
    QCOMPARE(readFile(apps + QStringLiteral("2.0.0/photo.jpg")), QByteArray("the user's"));
    QVERIFY(QFileInfo(apps + QStringLiteral("1.0.0")).isSymLink());
    QCOMPARE(fileTree(elsewhere).size(), installation.size());
}

void tst_PublishAndServe::corruptedGzipCopyFailsTheDownload_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("garbled deflate data") << QStringLiteral("garble");
    QTest::newRow("cut short") << QStringLiteral("cut");
    QTest::newRow("not gzip at all") << QStringLiteral("raw");
}

// A gzip copy that does not inflate to its file is a failed download: the
// updater says so and registers nothing.
void tst_PublishAndServe::corruptedGzipCopyFailsTheDownload()
{
    QFETCH(QString, damage);

    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += "row " + QByteArray::number(i * 7919 % 10007) + '\n';
    QVERIFY(writeFile(path(QStringLiteral("build/client.exe")), "client 2.1"));
    QVERIFY(writeFile(path(QStringLiteral("build/res/table.txt")), text));
    ReferenceServerProcess server(path(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());
    QCOMPARE(publish(QStringLiteral("2.1.0"), path(QStringLiteral("build")), server.address()), 0);
    const QString copyPath = path(QStringLiteral("releases/2.1.0/gzip/res/table.txt"));
    QByteArray copy = readFile(copyPath);
    QVERIFY(copy.size() > 1000);
    if (damage == QLatin1String("garble"))
        copy.replace(copy.size() / 2, 64, QByteArray(64, '\xa5'));
    else if (damage == QLatin1String("cut"))
        copy.truncate(copy.size() / 2);
    else
        copy = text;
    QVERIFY(writeFile(copyPath, copy));
    const QString sandbox = installedSandbox();
    QVERIFY(!sandbox.isEmpty());

    const auto updater = UpdaterRun::start(sandbox, server.address(), QStringLiteral("2.1.0"));
    QByteArray log;
    const bool failed = QTest::qWaitFor(
            [&] {
                log += updater->readAllStandardError();
                return log.contains("download failed:") || log.contains("hash mismatch:");
            },
            30000);
    QTest::qWait(300); // a registration, were there one, would follow now
    updater->kill();
    updater->waitForFinished();
    QVERIFY2(failed, log.constData());
    QVERIFY(!server.log().filter(QStringLiteral("table.txt")).filter(QStringLiteral(" gzip")).isEmpty());
    QVERIFY(!readFile(sandbox + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini")).contains("DisplayVersion=2.1.0"));
}

void tst_PublishAndServe::updatesWithPatches_data()
{
    PatchScenario::addRows();
}

// A changed program comes as a patch from the installed one; where the patch
// cannot make it, as the whole file. Either way the new installation is the
// release, byte for byte.
void tst_PublishAndServe::updatesWithPatches()
{
    QFETCH(int, scenario);
    ReferenceServerProcess server(path(QStringLiteral("releases")));
    QVERIFY(!server.address().isEmpty());
    updateWithPatches(PatchScenario(scenario), m_dir->path(), path(QStringLiteral("releases")),
                      path(QStringLiteral("sandbox")), server.address(), [&server] { return server.log(); });
}

QTEST_GUILESS_MAIN(tst_PublishAndServe)
#include "tst_publishandserve.moc"
