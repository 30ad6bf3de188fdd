/*
 * Runs the publisher executable end to end, each test in a fresh temporary folder, and checks what
 * it leaves in the releases folder: manifest, copied files, gzip and zstd copies, patches,
 * signatures and file modes, along with its error text and exit status. init() gives each test its
 * own QTemporaryDir, path() resolves names inside it, and publish() wraps runPublisher so that
 * every run skips the uninstaller rule. Tests that need that rule call runPublisher directly, and
 * tests that need raw argument handling start the executable with QProcess, without the helper's
 * defaults. The tests expect 0 for a publish, 1 for refused content or releases, and 2 for a
 * command line the publisher rejects.
 */
#include "publisherrun.h"
#include "releasecontent.h"
#include "sandbox.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#define ZSTD_STATIC_LINKING_ONLY // for the frame header
#include <zstd.h>

// The publisher, loomi-publish, from its command line to the releases
// folder it writes: what it publishes, what it refuses and says, the
// patches and the signature it adds, and what it leaves on disk.
class tst_Publish : public QObject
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
    void writesTheCopiesAsked_data();
    void writesTheCopiesAsked();
    void guardsItsVendor_data();
    void guardsItsVendor();
    void withdrawsAVersion();

private:
    // Publishes into the temporary folder's "releases" and returns the exit status; when errors is
    // given, it receives what the publisher wrote to its error stream.
    int publish(const QString &version, const QString &source, const QString &prefix, const QStringList &extra = {},
                QByteArray *errors = nullptr);
    // Only valid after init(), because m_dir is created there.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // Owns the current test's folder; replacing it deletes the previous QTemporaryDir, which
    // removes that folder from disk.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_Publish::init()
{
    // Qt Test calls init() before every test function, so no test sees another's releases or
    // builds.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// These sources hold only what each test needs; the uninstaller's own rule
// has tests of its own.
int tst_Publish::publish(const QString &version, const QString &source, const QString &prefix, const QStringList &extra,
                         QByteArray *errors)
{
    // The flag is appended after the caller's options; refusesWhatCannotBePublished and
    // publishesWithoutUninstallerOnlyWhenTold call runPublisher directly so that the uninstaller
    // rule applies to them.
    return runPublisher(path(QStringLiteral("releases")), version, source, prefix,
                        extra + QStringList{QStringLiteral("--without-uninstaller")}, errors);
}

void tst_Publish::publishesNestedFolder()
{
    const QString source = path(QStringLiteral("build"));
    // The source covers a root file, a folder three levels deep, and a non-ASCII folder name with
    // a space holding a dotfile whose text needs XML escaping.
    QVERIFY(writeFile(source + QStringLiteral("/client.exe"), "client"));
    QVERIFY(writeFile(source + QStringLiteral("/res/img/deep/logo.png"), QByteArray(5000, 'p')));
    QVERIFY(writeFile(source + QStringLiteral("/客户端 data/.config"), "hidden & <odd>"));
    // The notes file lies outside the source, so it must not appear among the published files.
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
    // The --note lines come first and the file's text follows, joined by a newline into a single
    // element.
    QCOMPARE(notes.at(0).toElement().text(), QStringLiteral("one\n多行\nnotes"));
    QCOMPARE(root.elementsByTagName(QStringLiteral("prefix")).at(0).toElement().text(),
             QStringLiteral("http://127.0.0.1:1/"));

    QStringList items;
    // Every child of the first files element is read as an element; its path and name attributes
    // are checked below.
    const QDomNodeList files = root.elementsByTagName(QStringLiteral("files")).at(0).childNodes();
    for (int i = 0; i < files.size(); ++i) {
        const QDomElement file = files.at(i).toElement();
        const QString path = file.attribute(QStringLiteral("path"));
        const QString name = file.attribute(QStringLiteral("name"));
        items << path + QLatin1Char('|') + name;
        // The hash is the file's, and the file lies where the server looks for it.
        const QString local = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')) + name;
        // hashCode is the hex SHA-1 of the source file's bytes, so a file changed on the way would
        // fail here.
        QCOMPARE(file.attribute(QStringLiteral("hashCode")),
                 QString::fromLatin1(
                         QCryptographicHash::hash(readFile(source + local), QCryptographicHash::Sha1).toHex()));
        QCOMPARE(readFile(release + QStringLiteral("/files") + local), readFile(source + local));
    }
    // The expected list also fixes the order of the manifest entries: the root file first, then
    // the nested folders.
    QCOMPARE(items,
             (QStringList{QStringLiteral("\\|client.exe"), QStringLiteral("\\res\\img\\deep\\|logo.png"),
                          QStringLiteral("\\客户端 data\\|.config")}));
    // A gzip copy only where it saves a tenth or more: the 5000 equal bytes,
    // not the short texts, which gzip's header alone makes longer.
    const QString gzip = release + QStringLiteral("/gzip");
    QCOMPARE(fileTree(gzip).keys(), QStringList{QStringLiteral("res/img/deep/logo.png")});
    // The file starts with gzip's two-byte header, so it is a real gzip stream and not a plain
    // copy.
    QVERIFY(readFile(gzip + QStringLiteral("/res/img/deep/logo.png")).startsWith("\x1f\x8b"));
    // 5000 equal bytes must shrink below 500, far more than the one-tenth saving required.
    QVERIFY(QFileInfo(gzip + QStringLiteral("/res/img/deep/logo.png")).size() < 500);
    // The zstd copy on the same terms: one frame that names its file's size.
    const QString zstd = release + QStringLiteral("/zstd");
    QCOMPARE(fileTree(zstd).keys(), QStringList{QStringLiteral("res/img/deep/logo.png")});
    const QByteArray frame = readFile(zstd + QStringLiteral("/res/img/deep/logo.png"));
    // The first frame's compressed size equals the whole file, so the file holds exactly one frame
    // with nothing after it.
    QCOMPARE(ZSTD_findFrameCompressedSize(frame.constData(), size_t(frame.size())), size_t(frame.size()));
    // The frame header records the content size of 5000 bytes; the literal is unsigned long long
    // to match the function's return type.
    QCOMPARE(ZSTD_getFrameContentSize(frame.constData(), size_t(frame.size())), 5000ull);
    // Hidden entries are listed too, so a leftover partial folder from this publish would fail the
    // comparison.
    QCOMPARE(QDir(path(QStringLiteral("releases"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("2.1.0")});
}

void tst_Publish::refusesWhatCannotBePublished_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("trouble");     // what the source folder holds besides a good release
    QTest::addColumn<QStringList>("options"); // how to sign, when not with the tests' key, and more
    const QString good = QStringLiteral("http://h/");
    QTest::newRow("no such folder") << QStringLiteral("1.0") << good << QStringLiteral("missing") << QStringList();
    // The folder holds only empty folders, so there is no file to publish.
    QTest::newRow("empty folder") << QStringLiteral("1.0") << good << QStringLiteral("empty") << QStringList();
    QTest::newRow("no uninstall.exe") << QStringLiteral("1.0") << good << QStringLiteral("no uninstaller")
                                      << QStringList();
    QTest::newRow("backslash in a name") << QStringLiteral("1.0") << good << QStringLiteral("a\\b.txt")
                                         << QStringList();
    QTest::newRow("colon in a name") << QStringLiteral("1.0") << good << QStringLiteral("c:d.txt") << QStringList();
    QTest::newRow("trailing dot") << QStringLiteral("1.0") << good << QStringLiteral("sub./x.txt") << QStringList();
    // Device names are refused whatever their case or extension, and inside subfolders too.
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
    // This creates a folder "Ok.TXT", which clashes with the file ok.txt when case is ignored.
    QTest::newRow("a file and a folder differing in case")
            << QStringLiteral("1.0") << good << QStringLiteral("Ok.TXT/x.txt") << QStringList();
    QTest::newRow("a link") << QStringLiteral("1.0") << good << QStringLiteral("link") << QStringList();
    QTest::newRow("not a regular file") << QStringLiteral("1.0") << good << QStringLiteral("fifo") << QStringList();
    // Versions with a path part, a slash, a suffix, a letter, an empty part, or no text at all.
    for (const char *version : {"../1.0", "1/0", "1.7.0-beta", "v2", "1..0", ".1", "1.", ""})
        QTest::addRow("version \"%s\"", version) << QString::fromLatin1(version) << good << QString() << QStringList();
    // 0.9 is published at the start of every row, so publishing it again must be refused.
    QTest::newRow("version published already") << QStringLiteral("0.9") << good << QString() << QStringList();
    // One version to the updater, which compares part by part as numbers.
    for (const char *version : {"0.9.0", "00.9", "0.09.0.0"})
        QTest::addRow("version \"%s\", equal to one published", version)
                << QString::fromLatin1(version) << good << QString() << QStringList();
    // Prefixes with no scheme, no host, another scheme, a query or fragment, or nothing at all.
    for (const char *prefix :
         {"not a url", "127.0.0.1:8080", "/files/", "ftp://h/", "http:///files/", "http://h/?a=1", "http://h/#top", ""})
        QTest::addRow("prefix \"%s\"", prefix)
                << QStringLiteral("1.0") << QString::fromLatin1(prefix) << QString() << QStringList();
    // The tests' key file path ends in ".pem"; the next row swaps that ending to point at its
    // public half.
    const QString key = testSigningKey();
    QTest::newRow("both a key and --unsigned")
            << QStringLiteral("1.0") << good << QString()
            << QStringList{QStringLiteral("--signing-key"), key, QStringLiteral("--unsigned")};
    QTest::newRow("a public key to sign with")
            << QStringLiteral("1.0") << good << QString()
            << QStringList{QStringLiteral("--signing-key"),
                           QString(key).replace(QStringLiteral(".pem"), QStringLiteral(".pub.pem"))};
    // Patch options the publisher refuses: a --patch-from of 17, a count that is not a number, and
    // a negative limit.
    for (const QStringList &patching : {QStringList{QStringLiteral("--patch-from"), QStringLiteral("17")},
                                        QStringList{QStringLiteral("--patch-from"), QStringLiteral("x")},
                                        QStringList{QStringLiteral("--patch-limit"), QStringLiteral("-1")}})
        QTest::addRow("%s", qPrintable(patching.join(QLatin1Char(' '))))
                << QStringLiteral("1.0") << good << QString() << patching;
    // The releases before were signed with the tests' key, which updaters trust.
    QTest::newRow("another key than the newest release's")
            << QStringLiteral("1.0") << good << QString()
            << QStringList{QStringLiteral("--signing-key"), otherTestSigningKey()};
    // Only --unsigned is given, without --key-changed; publishesPatchesFromTheLastVersions shows
    // the same switch accepted once both are given.
    QTest::newRow("unsigned after a signed release")
            << QStringLiteral("1.0") << good << QString() << QStringList{QStringLiteral("--unsigned")};
    QTest::newRow("a key file that is not there")
            << QStringLiteral("1.0") << good << QString()
            << QStringList{QStringLiteral("--signing-key"), key + QStringLiteral(".missing")};
}

void tst_Publish::refusesWhatCannotBePublished()
{
    QFETCH(QString, version);
    QFETCH(QString, prefix);
    QFETCH(QString, trouble);
    QFETCH(QStringList, options);
    QString source = path(QStringLiteral("build"));
    QVERIFY(writeFile(path(QStringLiteral("good/ok.txt")), "ok"));
    // The earlier release, signed through the helper, gives the rows a version to clash with and a
    // key to compare against.
    QCOMPARE(publish(QStringLiteral("0.9"), path(QStringLiteral("good")), QStringLiteral("http://h/")), 0);

    if (trouble == QLatin1String("missing")) {
        // A path that is never created, so the source folder does not exist.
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

    // A snapshot that includes hidden entries, to show that the refused run left no partial folder
    // behind.
    const QStringList before =
            QDir(path(QStringLiteral("releases"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QByteArray errors;
    const int status = runPublisher(path(QStringLiteral("releases")), version, source, prefix, options, &errors);
    // Any non-zero status counts, since rows differ between 1 and 2; on failure the publisher's
    // errors are printed.
    QVERIFY2(status > 0, errors.constData());
    QVERIFY(errors.startsWith("loomi-publish: "));
    // Nothing half-written, and what was published stays as it was.
    QCOMPARE(QDir(path(QStringLiteral("releases"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             before);
    // The refused run must not have touched the earlier release's files.
    QCOMPARE(readFile(path(QStringLiteral("releases/0.9/files/ok.txt"))), QByteArray("ok"));
}

// A vendor learns of every problem in one run, of what the next update
// will miss, and may change the key on purpose.
void tst_Publish::tellsAVendorEverythingAtOnce()
{
    const QString source = path(QStringLiteral("build"));
    // One name with an address character, two device names, a pair differing in case, and a good
    // client.exe.
    for (const char *name : {"a&b.txt", "nul", "sub/Aux.dll", "OK.txt", "ok.txt", "client.exe"})
        QVERIFY(writeFile(source + QLatin1Char('/') + QLatin1String(name), "x"));
    QVERIFY(QFile::link(source + QStringLiteral("/ok.txt"), source + QStringLiteral("/link.txt")));
    QByteArray errors;
    // Exit 1 means the content was refused.
    QCOMPARE(publish(QStringLiteral("1.0"), source, QStringLiteral("http://h/"), {}, &errors), 1);
    const QList<QByteArray> lines = errors.trimmed().split('\n');
    // Five lines: one each for a&b.txt, nul, Aux.dll and the link, and a single line for the case
    // clash.
    QCOMPARE(lines.size(), 5);
    for (const char *name : {"a&b.txt", "nul", "sub/Aux.dll", "link.txt", "ok.txt"}) {
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                             [&name](const QByteArray &line) {
                                 // The clash line must contain "ok.txt" in that case, because
                                 // contains() compares case-sensitively.
                                 return line.startsWith("loomi-publish: ") && line.contains(name);
                             }),
                 errors.constData());
    }

    // Only ok.txt and client.exe remain, so the next publish has nothing to refuse.
    for (const char *name : {"a&b.txt", "nul", "sub/Aux.dll", "OK.txt", "link.txt"})
        QVERIFY(QFile::remove(source + QLatin1Char('/') + QLatin1String(name)));
    QCOMPARE(publish(QStringLiteral("1.0"), source, QStringLiteral("http://h/"), {}, &errors), 0);
    // A source without an updater still publishes, but the vendor is warned that the next update
    // will lack one.
    QVERIFY2(errors.contains("loomi-publish: warning: ") && errors.contains("no updater.exe"), errors.constData());
    // The name differs in case from "updater.exe", and the warning still goes away, so the name is
    // matched ignoring case.
    QVERIFY(writeFile(source + QStringLiteral("/Updater.exe"), "updater"));
    QCOMPARE(publish(QStringLiteral("1.1"), source, QStringLiteral("http://h/"), {}, &errors), 0);
    // Each call refills the error buffer, so an empty one means this run wrote nothing to its
    // error stream.
    QCOMPARE(errors, QByteArray());

    const QStringList otherKey{QStringLiteral("--signing-key"), otherTestSigningKey()};
    // The newest release was signed with the tests' key, so another key is refused, and the
    // message names the option that allows it.
    QCOMPARE(publish(QStringLiteral("1.2"), source, QStringLiteral("http://h/"), otherKey, &errors), 1);
    QVERIFY2(errors.contains("--key-changed"), errors.constData());
    QCOMPARE(publish(QStringLiteral("1.2"), source, QStringLiteral("http://h/"),
                     otherKey + QStringList{QStringLiteral("--key-changed")}, &errors),
             0);
    // After 1.2 the newest release carries the other key, so 1.3 needs no --key-changed.
    QCOMPARE(publish(QStringLiteral("1.3"), source, QStringLiteral("http://h/"), otherKey, &errors), 0);
}

void tst_Publish::publishesWithoutUninstallerOnlyWhenTold()
{
    QVERIFY(writeFile(path(QStringLiteral("build/client.exe")), "client"));
    QByteArray errors;
    // A direct call without --without-uninstaller, with no uninstall.exe in the source, is refused
    // with exit 1.
    QCOMPARE(runPublisher(path(QStringLiteral("releases")), QStringLiteral("1.0"), path(QStringLiteral("build")),
                          QStringLiteral("http://h/"), {}, &errors),
             1);
    QVERIFY2(errors.contains("--without-uninstaller"), errors.constData());
    QCOMPARE(runPublisher(path(QStringLiteral("releases")), QStringLiteral("1.0"), path(QStringLiteral("build")),
                          QStringLiteral("http://h/"), {QStringLiteral("--without-uninstaller")}),
             0);
    // Windows finds UNINSTALL.EXE under the name the updater registers.
    QVERIFY(writeFile(path(QStringLiteral("build/UNINSTALL.EXE")), "uninstaller"));
    // No flag this time: the upper-case file satisfies the rule, so the name is matched ignoring
    // case.
    QCOMPARE(runPublisher(path(QStringLiteral("releases")), QStringLiteral("1.1"), path(QStringLiteral("build")),
                          QStringLiteral("http://h/")),
             0);
}

// Patches come from the files of the last versions published before, one
// from each distinct file, only where they save enough, and only into a
// signed release, which lists them.
void tst_Publish::publishesPatchesFromTheLastVersions()
{
    // The shared program is made once; each version changes only 16 of its bytes.
    const QByteArray program = randomBytes(200000, 5);
    const auto build = [&](const QString &version, char variant) {
        QByteArray changed = program;
        // The variant letter chooses the offset: 'a' writes at 0, 'b' at 1000, 'c' at 2000. Two
        // versions built with the same letter therefore have identical client.exe files.
        changed.replace(1000 * (variant - 'a'), 16, QByteArray(16, variant));
        const QByteArray noise = randomBytes(50000, quint32(variant)); // another in each version
        const QString source = path(QStringLiteral("build-") + version);
        return writeFile(source + QStringLiteral("/bin/client.exe"), changed)
                && writeFile(source + QStringLiteral("/noise.bin"), noise)
                && writeFile(source + QStringLiteral("/same.txt"), QByteArray("same\n").repeated(1000));
    };
    // True only if both the build and the publish succeed.
    const auto publishVersion = [&](const QString &version, char variant, const QStringList &options = {}) {
        return build(version, variant)
                && publish(version, path(QStringLiteral("build-") + version), QStringLiteral("http://h/"), options)
                == 0;
    };
    // The hex SHA-256 of a version's published client.exe, which is also how a patch names its
    // source.
    const auto sha256 = [&](const QString &version) {
        return QString::fromLatin1(
                QCryptographicHash::hash(
                        readFile(path(QStringLiteral("releases/%1/files/bin/client.exe").arg(version))),
                        QCryptographicHash::Sha256)
                        .toHex());
    };
    // Returns a map from file name to the source hashes whose patch files exist with the listed
    // size and SHA-256; a manifest with no signed block gives an empty map.
    const auto patchesOf = [&](const QString &version) {
        const QByteArray manifest = readFile(path(QStringLiteral("releases/%1/manifest.xml").arg(version)));
        // When the tag is missing, indexOf returns -1, so begin is 7; the check begin < 8 below
        // catches that.
        const int begin = manifest.indexOf("<signed>") + 8;
        ReleaseContent content;
        QString why;
        QMap<QString, QStringList> sources;
        // The signed block is base64 between the tags; content that ReleaseContent refuses also
        // gives an empty map.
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
                // A patch is counted only if its file exists with the size and hash the manifest
                // lists.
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
    // 1.2 reuses variant 'b', so its client.exe is identical to 1.1's.
    QVERIFY(publishVersion(QStringLiteral("1.2"), 'b'));
    QVERIFY(publishVersion(QStringLiteral("1.3"), 'c'));
    QVERIFY(publishVersion(QStringLiteral("2.0"), 'd'));
    // From 1.3 and from 1.2, which 1.1 repeats; 1.0 is one version too old.
    // The random file changed whole, the text not at all: no patch for either.
    QMap<QString, QStringList> expected{
            {QStringLiteral("client.exe"), {sha256(QStringLiteral("1.3")), sha256(QStringLiteral("1.2"))}}};
    QCOMPARE(patchesOf(QStringLiteral("2.0")), expected);
    // One folder for each source hash, so neither noise.bin nor same.txt received a patch from
    // anywhere.
    QCOMPARE(QDir(path(QStringLiteral("releases/2.0/patches"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);

    // Switching to unsigned after a signed release needs --key-changed; an unsigned release gets
    // no patches folder.
    QVERIFY(publishVersion(QStringLiteral("2.1"), 'e',
                           {QStringLiteral("--unsigned"), QStringLiteral("--key-changed")}));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("releases/2.1/patches"))));
    // With --patch-from 1 only the previous version, 2.1, is a source, even though it was
    // unsigned.
    QVERIFY(publishVersion(QStringLiteral("2.2"), 'f', {QStringLiteral("--patch-from"), QStringLiteral("1")}));
    expected[QStringLiteral("client.exe")] = QStringList{sha256(QStringLiteral("2.1"))};
    QCOMPARE(patchesOf(QStringLiteral("2.2")), expected);
    // --patch-from 0 asks for no patches at all, so no folder is made.
    QVERIFY(publishVersion(QStringLiteral("2.3"), 'g', {QStringLiteral("--patch-from"), QStringLiteral("0")}));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("releases/2.3/patches"))));
}

void tst_Publish::publishesUnsignedOnlyWhenTold()
{
    QVERIFY(writeFile(path(QStringLiteral("build/ok.txt")), "ok"));
    QProcess publisher;
    // No --signing-key and no --unsigned; --create is given so that a missing releases folder is
    // not what gets refused.
    publisher.start(QStringLiteral(LOOMI_PUBLISH_PATH),
                    {QStringLiteral("--releases"), path(QStringLiteral("releases")), QStringLiteral("--version"),
                     QStringLiteral("1.0"), QStringLiteral("--source"), path(QStringLiteral("build")),
                     QStringLiteral("--prefix"), QStringLiteral("http://h/"), QStringLiteral("--create")});
    QVERIFY(publisher.waitForFinished(60000));
    // Exit 2 signals a command-line refusal, given before any release folder is made.
    QCOMPARE(publisher.exitCode(), 2);
    QVERIFY(publisher.readAllStandardError().contains("--unsigned"));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("releases/1.0"))));

    QCOMPARE(publish(QStringLiteral("1.0"), path(QStringLiteral("build")), QStringLiteral("http://h/"),
                     {QStringLiteral("--unsigned")}),
             0);
    const QByteArray unsignedManifest = readFile(path(QStringLiteral("releases/1.0/manifest.xml")));
    // An unsigned manifest still carries each file's hashCode, but neither the signed block nor a
    // signature.
    QVERIFY(unsignedManifest.contains("hashCode="));
    QVERIFY(!unsignedManifest.contains("<signed>") && !unsignedManifest.contains("<signature"));

    QCOMPARE(publish(QStringLiteral("1.1"), path(QStringLiteral("build")), QStringLiteral("http://h/")), 0);
    const QByteArray signedManifest = readFile(path(QStringLiteral("releases/1.1/manifest.xml")));
    // A signed manifest carries both, and its signature element names a key.
    QVERIFY(signedManifest.contains("<signed>") && signedManifest.contains("<signature key=\""));
}

void tst_Publish::killedPublishLeavesNothingBehind()
{
    // What a publish that was killed half-way leaves.
    const QString leftover = path(QStringLiteral("releases/.1.0.partial-Xk3b9Q"));
    QVERIFY(writeFile(leftover + QStringLiteral("/files/half.bin"), "half"));
    QVERIFY(writeFile(path(QStringLiteral("build/ok.txt")), "ok"));

    QCOMPARE(publish(QStringLiteral("1.0"), path(QStringLiteral("build")), QStringLiteral("http://h/")), 0);
    // Hidden entries are listed too, so a surviving leftover would show up here.
    QCOMPARE(QDir(path(QStringLiteral("releases"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("1.0")});
    QCOMPARE(readFile(path(QStringLiteral("releases/1.0/files/ok.txt"))), QByteArray("ok"));
}

// A web server's user reads what the publisher wrote whatever its umask
// and the source's modes: every folder 0755, every file 0644, the releases
// folder too when the publisher made it.
void tst_Publish::publishedReleasesAreReadableByAll()
{
    // With umask 077, new entries would be readable by their owner only; the scope guard restores
    // the old umask even when a QVERIFY returns early.
    const mode_t umaskBefore = umask(077);
    const auto restoreUmask = qScopeGuard([umaskBefore] { umask(umaskBefore); });
    // None of srv, srv/loomi or releases exist yet, so the publisher creates all three levels.
    const QString releases = path(QStringLiteral("srv/loomi/releases"));
    QByteArray program = randomBytes(100000, 3);
    for (const QString &version : {QStringLiteral("1.0"), QStringLiteral("1.1")}) {
        const QString source = path(QStringLiteral("build-") + version);
        // The version is repeated and cut to 8 bytes, "1.01.01." then "1.11.11.", so the two
        // builds differ slightly and 1.1 gets a patch.
        program.replace(500, 8, version.toLatin1().repeated(4).left(8));
        QVERIFY(writeFile(source + QStringLiteral("/bin/client.exe"), program));
        QVERIFY(writeFile(source + QStringLiteral("/res/text.txt"), QByteArray("text\n").repeated(2000)));
        // Source modes of 0700 and 0400 show that the published modes are set by the publisher and
        // not copied.
        QVERIFY(QFile::setPermissions(source + QStringLiteral("/bin/client.exe"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::setPermissions(source + QStringLiteral("/res/text.txt"), QFile::ReadOwner));
        QCOMPARE(runPublisher(releases, version, source, QStringLiteral("http://h/"),
                              {QStringLiteral("--without-uninstaller")}),
                 0);
    }
    // The gzip copy and the patches folder must exist so that their modes are checked below.
    QVERIFY(QFileInfo(releases + QStringLiteral("/1.1/gzip/res/text.txt")).isFile());
    QVERIFY(QFileInfo(releases + QStringLiteral("/1.1/patches")).isDir());

    const auto modeOf = [](const QString &entry) {
        struct stat status;
        // lstat judges a link by itself rather than its target; 07777 keeps the permission and
        // special bits; 0xffff on failure never equals an expected mode.
        return lstat(QFile::encodeName(entry).constData(), &status) == 0 ? status.st_mode & 07777 : 0xffff;
    };
    QStringList wrong;
    // Each folder the publisher created, not only the releases folder, must be 0755.
    for (const QString &made : {path(QStringLiteral("srv")), path(QStringLiteral("srv/loomi")), releases}) {
        if (modeOf(made) != 0755)
            wrong << made;
    }
    // Only entries starting with a digit, which means version folders; each is collected together
    // with everything under it.
    QDirIterator it(releases, {QStringLiteral("[0-9]*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList entries;
    while (it.hasNext()) {
        entries << it.next();
        QDirIterator inside(entries.last(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
        while (inside.hasNext())
            entries << inside.next();
    }
    // Guards against a walk that found almost nothing, which would pass the mode check trivially.
    QVERIFY(entries.size() > 15);
    for (const QString &entry : qAsConst(entries)) {
        if (modeOf(entry) != (QFileInfo(entry).isDir() ? 0755u : 0644u))
            wrong << QStringLiteral("%1 %2").arg(entry).arg(modeOf(entry), 0, 8);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

void tst_Publish::writesTheCopiesAsked_data()
{
    QTest::addColumn<QString>("copies");
    // The single entry "refused" marks rows the publisher must reject.
    QTest::addColumn<QStringList>("folders"); // the release's folders of copies; none: refused
    const QStringList both{QStringLiteral("gzip"), QStringLiteral("zstd")};
    // A null string means that no --copies option is passed at all.
    QTest::newRow("default") << QString() << both;
    // Codings are matched ignoring case and order; the expected list is sorted by name like
    // entryList.
    QTest::newRow("both, the other way round, in capitals") << QStringLiteral("GZIP,zstd") << both;
    QTest::newRow("zstd only") << QStringLiteral("zstd") << QStringList{QStringLiteral("zstd")};
    QTest::newRow("gzip only") << QStringLiteral("gzip") << QStringList{QStringLiteral("gzip")};
    QTest::newRow("none") << QStringLiteral("none") << QStringList();
    QTest::newRow("an unknown coding") << QStringLiteral("zstd,br") << QStringList{QStringLiteral("refused")};
    QTest::newRow("none with another") << QStringLiteral("none,gzip") << QStringList{QStringLiteral("refused")};
}

// The copies a vendor asks for, and only those. A file larger than the
// window the updater holds for a zstd copy still gets one it can decode.
void tst_Publish::writesTheCopiesAsked()
{
    QFETCH(QString, copies);
    QFETCH(QStringList, folders);
    const QString source = path(QStringLiteral("build"));
    QByteArray large;
    // About 6 MiB of text (6 << 20 = 6291456 bytes), with rows repeating every 100003 numbers:
    // more than the 4 MiB window checked below.
    for (int i = 0; large.size() < (6 << 20); ++i)
        large += "row " + QByteArray::number(i % 100003) + '\n';
    QVERIFY(writeFile(source + QStringLiteral("/client.exe"), large));
    // Only the null string of the default row leaves the option out.
    const QStringList options = copies.isNull() ? QStringList() : QStringList{QStringLiteral("--copies"), copies};
    QByteArray errors;
    const int status = publish(QStringLiteral("1.0"), source, QStringLiteral("http://h/"), options, &errors);
    if (folders == QStringList{QStringLiteral("refused")}) {
        // A bad --copies value is a command-line refusal, exit 2, and nothing is written.
        QCOMPARE(status, 2);
        QVERIFY2(errors.contains("--copies takes"), errors.constData());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("releases/1.0"))));
        return;
    }
    QCOMPARE(status, 0);
    const QString release = path(QStringLiteral("releases/1.0"));
    QStringList present = QDir(release).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Without files, what remains are the copy folders, sorted by name.
    present.removeAll(QStringLiteral("files"));
    QCOMPARE(present, folders);
    if (!folders.contains(QStringLiteral("zstd")))
        return;
    const QByteArray frame = readFile(release + QStringLiteral("/zstd/client.exe"));
    ZSTD_frameHeader header{};
    QCOMPARE(ZSTD_getFrameHeader(&header, frame.constData(), size_t(frame.size())), size_t(0));
    // The frame's window must fit in 4 MiB (4u << 20 = 4194304) even though the file is 6 MiB.
    QVERIFY2(header.windowSize <= (4u << 20), qPrintable(QString::number(header.windowSize)));
    // The buffer is exactly the original size; ZSTD_decompress returns the decoded size, or an
    // error code that would not match.
    QByteArray decoded(large.size(), Qt::Uninitialized);
    QCOMPARE(ZSTD_decompress(decoded.data(), size_t(decoded.size()), frame.constData(), size_t(frame.size())),
             size_t(large.size()));
    QVERIFY(decoded == large);
}

void tst_Publish::guardsItsVendor_data()
{
    // The test adds these options after its own fixed ones.
    QTest::addColumn<QStringList>("arguments"); // after --version 1.0 --source --prefix
    QTest::addColumn<QByteArray>("said");
    // "typo" is resolved against the working directory, does not exist, and --create is not given.
    QTest::newRow("a releases folder that is not there")
            << QStringList{QStringLiteral("--releases"), QStringLiteral("typo"), QStringLiteral("--signing-key"),
                           testSigningKey()}
            << QByteArray("the releases folder");
    // --create is given, yet the contradiction must be refused before any releases folder is made.
    QTest::newRow("a key and --unsigned")
            << QStringList{QStringLiteral("--releases"),    QStringLiteral("releases"), QStringLiteral("--create"),
                           QStringLiteral("--signing-key"), testSigningKey(),           QStringLiteral("--unsigned")}
            << QByteArray("--unsigned and --signing-key exclude each other");
}

// A mistyped folder or a contradiction is refused before anything is written.
void tst_Publish::guardsItsVendor()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    QVERIFY(writeFile(path(QStringLiteral("build/ok.txt")), "ok"));
    QProcess publisher;
    // Relative paths such as "releases" and "typo" land in the temporary folder.
    publisher.setWorkingDirectory(m_dir->path());
    publisher.start(QStringLiteral(LOOMI_PUBLISH_PATH),
                    QStringList{QStringLiteral("--version"), QStringLiteral("1.0"), QStringLiteral("--source"),
                                path(QStringLiteral("build")), QStringLiteral("--prefix"), QStringLiteral("http://h/"),
                                QStringLiteral("--without-uninstaller")}
                            + arguments);
    QVERIFY(publisher.waitForFinished(60000));
    const QByteArray errors = publisher.readAllStandardError();
    QCOMPARE(publisher.exitCode(), 2);
    QVERIFY2(errors.startsWith("loomi-publish: ") && errors.contains(said), errors.constData());
    // Only build may remain, so neither row created a releases folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("build")});
}

// A withdrawn version keeps its files and its number: it is marked, and
// never published again.
void tst_Publish::withdrawsAVersion()
{
    QVERIFY(writeFile(path(QStringLiteral("build/ok.txt")), "ok"));
    QCOMPARE(publish(QStringLiteral("1.0"), path(QStringLiteral("build")), QStringLiteral("http://h/")), 0);
    // Starts the executable directly and returns its exit code, with standard output and error
    // joined; the result of waitForFinished is not checked.
    const auto withdraw = [this](const QStringList &arguments, QByteArray *output) {
        QProcess publisher;
        publisher.start(QStringLiteral(LOOMI_PUBLISH_PATH), arguments);
        publisher.waitForFinished(60000);
        *output = publisher.readAllStandardOutput() + publisher.readAllStandardError();
        return publisher.exitCode();
    };
    const QString releases = path(QStringLiteral("releases"));
    QByteArray output;
    QCOMPARE(withdraw({QStringLiteral("--releases"), releases, QStringLiteral("--withdraw"), QStringLiteral("1.0")},
                      &output),
             0);
    QVERIFY2(output.startsWith("withdrew 1.0:"), output.constData());
    // The version is marked with a file whose text starts with "withdrawn ", and its published
    // files stay.
    QVERIFY(readFile(path(QStringLiteral("releases/1.0/withdrawn"))).startsWith("withdrawn "));
    QCOMPARE(readFile(path(QStringLiteral("releases/1.0/files/ok.txt"))), QByteArray("ok"));
    // Withdrawing twice still succeeds, and says the version was already withdrawn.
    QCOMPARE(withdraw({QStringLiteral("--releases"), releases, QStringLiteral("--withdraw"), QStringLiteral("1.0")},
                      &output),
             0);
    QVERIFY2(output.contains("already"), output.constData());

    // A withdrawn number is still taken, so publishing it again is refused with exit 1.
    QCOMPARE(publish(QStringLiteral("1.0"), path(QStringLiteral("build")), QStringLiteral("http://h/"), {}, &output),
             1);
    QVERIFY2(output.contains("published already"), output.constData());
    QVERIFY(QFileInfo::exists(path(QStringLiteral("releases/1.0/withdrawn"))));

    // A version that was never published cannot be withdrawn.
    QCOMPARE(withdraw({QStringLiteral("--releases"), releases, QStringLiteral("--withdraw"), QStringLiteral("2.0")},
                      &output),
             1);
    QVERIFY2(output.contains("not published"), output.constData());
    // A version containing a path part is refused as well.
    QCOMPARE(withdraw({QStringLiteral("--releases"), releases, QStringLiteral("--withdraw"), QStringLiteral("../1.0")},
                      &output),
             1);
    // --withdraw combined with --version is refused as a command line, exit 2.
    QCOMPARE(withdraw({QStringLiteral("--releases"), releases, QStringLiteral("--withdraw"), QStringLiteral("1.0"),
                       QStringLiteral("--version"), QStringLiteral("1.0")},
                      &output),
             2);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("releases/2.0"))));
}

// Builds a main function with a non-GUI application object; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(tst_Publish)
#include "tst_publish.moc"
