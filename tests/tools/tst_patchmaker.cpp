/*
 * Tests the publisher's PatchMaker on real folders: each test publishes earlier versions as
 * releases/<version>/manifest.xml, plus files/<relative> when given. It then stages the new file
 * under partial/files, records it in a ReleaseFile, and builds a PatchMaker over releases.
 * sourceVersions is checked against a releases folder that also holds things that are not
 * releases. addPatches is checked for which earlier files it patches from, where each patch lies,
 * its listed size and hash, the half-size rule, and that bspatch rebuilds the new file. Runs where
 * bsdiff is missing, fails or is killed are checked for the error the vendor reads.
 */
#include "patchmaker.h"
#include "releasecontent.h"
#include "sandbox.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The publisher's patches: which earlier versions a release patches from,
// which of their files give a patch worth keeping, the size limit, and what
// it says when bsdiff fails. Every patch kept is checked with bspatch.
class tst_PatchMaker : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every data row, so each row gets a fresh directory and sees no releases or
    // partial files of another row.
    void init();
    void patchesFromTheLastVersionsBefore_data();
    void patchesFromTheLastVersionsBefore();
    void keepsPatchesWorthFetching_data();
    void keepsPatchesWorthFetching();
    void failsWhenBsdiffDoes_data();
    void failsWhenBsdiffDoes();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // Publishes version into releases: a manifest, and the file at relative
    // unless content is null.
    bool publish(const QString &version, const QString &relative = QString(), const QByteArray &content = QByteArray());
    // The new release's file at relative in the partial release, as the
    // publisher lists it.
    bool stage(const QString &relative, const QByteArray &content, ReleaseFile *file);

    // Held by pointer so init can replace it; the replaced QTemporaryDir removes its directory
    // when destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// Lowercase hex SHA-256, used for ReleaseFile::sha256 and as a patch's source, so expected sources
// are hashes of the earlier contents.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The same relative path is used under files/, partial/files/, partial/gzip/ and
// partial/patches/<source>/.
const QString program = QStringLiteral("bin/client.exe"); // the file patched

} // namespace

void tst_PatchMaker::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// A null content skips the file, which is how rows leave a version without it; QByteArray("") is
// empty but not null, so an empty file is still written.
bool tst_PatchMaker::publish(const QString &version, const QString &relative, const QByteArray &content)
{
    const QString release = path(QStringLiteral("releases/") + version);
    return writeFile(release + QStringLiteral("/manifest.xml"), "<version/>")
            && (content.isNull() || writeFile(release + QStringLiteral("/files/") + relative, content));
}

bool tst_PatchMaker::stage(const QString &relative, const QByteArray &content, ReleaseFile *file)
{
    file->path = QStringLiteral("\\bin\\");
    file->name = QStringLiteral("client.exe");
    file->size = content.size();
    file->sha256 = sha256(content);
    return writeFile(path(QStringLiteral("partial/files/") + relative), content);
}

// versions is how many earlier releases to patch from, at most.
void tst_PatchMaker::patchesFromTheLastVersionsBefore_data()
{
    QTest::addColumn<QStringList>("published");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("versions");
    QTest::addColumn<QStringList>("expected"); // newest first

    const QStringList four{QStringLiteral("1.0"), QStringLiteral("1.1"), QStringLiteral("1.2"), QStringLiteral("1.3")};
    // From four published versions below 2.0, asking for three drops only the oldest, 1.0.
    QTest::newRow("the last three") << four << QStringLiteral("2.0") << 3
                                    << QStringList{QStringLiteral("1.3"), QStringLiteral("1.2"), QStringLiteral("1.1")};
    QTest::newRow("the last one") << four << QStringLiteral("2.0") << 1 << QStringList{QStringLiteral("1.3")};
    QTest::newRow("none asked for") << four << QStringLiteral("2.0") << 0 << QStringList();
    QTest::newRow("fewer published than asked for")
            << QStringList{QStringLiteral("1.0")} << QStringLiteral("2.0") << 3 << QStringList{QStringLiteral("1.0")};
    // As numbers 1.10 is above 1.9, and 1.10.1 is above 1.10; with three asked for, 1.2 is the one
    // left out.
    QTest::newRow("compared part by part as numbers")
            << QStringList{QStringLiteral("1.2"), QStringLiteral("1.9"), QStringLiteral("1.10"),
                           QStringLiteral("1.10.1")}
            << QStringLiteral("1.11") << 3
            << QStringList{QStringLiteral("1.10.1"), QStringLiteral("1.10"), QStringLiteral("1.9")};
    // A version published later than a newer one, or equal to it part by part.
    QTest::newRow("neither newer nor equal") << QStringList{QStringLiteral("1.0"), QStringLiteral("2.0.0"),
                                                            QStringLiteral("2.1"), QStringLiteral("10.0")}
                                             << QStringLiteral("2.0") << 3 << QStringList{QStringLiteral("1.0")};
    // With an empty releases folder, no version is chosen.
    QTest::newRow("nothing published") << QStringList() << QStringLiteral("1.0") << 3 << QStringList();
}

void tst_PatchMaker::patchesFromTheLastVersionsBefore()
{
    QFETCH(QStringList, published);
    QFETCH(QString, version);
    QFETCH(int, versions);
    QFETCH(QStringList, expected);
    // Each published version gets only its manifest, with no files.
    for (const QString &earlier : qAsConst(published))
        QVERIFY(publish(earlier));
    // What a releases folder holds besides published versions: a version
    // without its manifest, a publish that was stopped, another name, and a
    // link to a version.
    QVERIFY(QDir().mkpath(path(QStringLiteral("releases/1.5/files"))));
    // None of 1.5, 1.6, 1.7-beta or 1.8 ever shows up in the expected lists, even though all sort
    // below 2.0: "the last three" still expects 1.3, 1.2 and 1.1.
    QVERIFY(writeFile(path(QStringLiteral("releases/.1.6.partial-Xk3b9Q/manifest.xml")), "<version/>"));
    QVERIFY(writeFile(path(QStringLiteral("releases/1.7-beta/manifest.xml")), "<version/>"));
    QVERIFY(writeFile(path(QStringLiteral("elsewhere/1.8/manifest.xml")), "<version/>"));
    QVERIFY(QFile::link(path(QStringLiteral("elsewhere/1.8")), path(QStringLiteral("releases/1.8"))));

    // The maker is const here, so choosing source versions needs no call to addPatches.
    const PatchMaker maker(path(QStringLiteral("releases")), version, versions, PatchMaker::defaultSizeLimit);
    QCOMPARE(maker.sourceVersions(), expected);
}

void tst_PatchMaker::keepsPatchesWorthFetching_data()
{
    QTest::addColumn<QList<QByteArray>>("earlier"); // the file in 1.0, 1.1, ...; null: not there
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<int>("gzipCopy");    // the size of the file's gzip copy; 0: none
    QTest::addColumn<qint64>("limit");    // bytes
    QTest::addColumn<QList<int>>("from"); // the earlier files patched from, newest first

    // 100000 bytes from randomBytes; the variants below differ from it by 32 bytes each, so a
    // patch between any two of them is far smaller than the file.
    const QByteArray original = randomBytes(100000, 1);
    // Overwrites 32 bytes at at with one letter, 'a' + at % 26: at 50000 gives 'c', at 1000 'm',
    // at 2000 'y'.
    const auto changed = [&original](int at) {
        QByteArray bytes = original;
        bytes.replace(at, 32, QByteArray(32, char('a' + at % 26)));
        return bytes;
    };
    const QByteArray current = changed(50000);
    const QByteArray older = changed(1000);
    const QByteArray old = changed(2000);
    const qint64 limit = PatchMaker::defaultSizeLimit;

    // older is version 1.0 and old is 1.1; newest first gives indexes {1, 0}.
    QTest::newRow("one from each earlier version")
            << QList<QByteArray>{older, old} << current << 0 << limit << QList<int>{1, 0};
    // 1.0 and 1.1 hold the same bytes, so only one patch comes from them, from 1.1, plus one from
    // 1.2.
    QTest::newRow("one from each distinct file")
            << QList<QByteArray>{old, old, older} << current << 0 << limit << QList<int>{2, 1};
    // 1.1 already holds the current file, so only 1.0 is patched from.
    QTest::newRow("none from the same file")
            << QList<QByteArray>{old, current} << current << 0 << limit << QList<int>{0};
    QTest::newRow("a file new in this version")
            << QList<QByteArray>{QByteArray()} << current << 0 << limit << QList<int>();
    // A file with other random content shares nothing with current, and no patch is kept.
    QTest::newRow("changed whole: the patch saves too little")
            << QList<QByteArray>{randomBytes(100000, 2)} << current << 0 << limit << QList<int>();
    // A patch must take at most half of what a client would fetch otherwise.
    QTest::newRow("a gzip copy large enough") << QList<QByteArray>{old} << current << 60000 << limit << QList<int>{0};
    QTest::newRow("a gzip copy too small") << QList<QByteArray>{old} << current << 20 << limit << QList<int>();
    // An empty new file gets no patch.
    QTest::newRow("an empty file") << QList<QByteArray>{old} << QByteArray("") << 0 << limit << QList<int>();
    // The empty file in 1.0 is skipped, while 1.1 is still patched from.
    QTest::newRow("from an empty file") << QList<QByteArray>{QByteArray(""), old} << current << 0 << limit
                                        << QList<int>{1};
    // The limit holds for the file and for what it is patched from.
    QTest::newRow("at the size limit") << QList<QByteArray>{old} << current << 0 << qint64(current.size())
                                       << QList<int>{0};
    QTest::newRow("over the size limit") << QList<QByteArray>{old} << current << 0 << qint64(current.size() - 1)
                                         << QList<int>();
    // 1.0 holds 100010 bytes, over the 100000 limit, so only 1.1 is used.
    QTest::newRow("from a file over the size limit") << QList<QByteArray>{old + QByteArray(10, 'x'), old} << current
                                                     << 0 << qint64(current.size()) << QList<int>{1};
}

void tst_PatchMaker::keepsPatchesWorthFetching()
{
    QFETCH(QList<QByteArray>, earlier);
    QFETCH(QByteArray, current);
    QFETCH(int, gzipCopy);
    QFETCH(qint64, limit);
    QFETCH(QList<int>, from);

    QStringList versions;
    // Versions are named 1.0, 1.1, ... so an index in from is the minor number of its version.
    for (int i = 0; i < earlier.size(); ++i) {
        versions << QStringLiteral("1.%1").arg(i);
        QVERIFY(publish(versions.last(), program, earlier.at(i)));
    }
    ReleaseFile file;
    QVERIFY(stage(program, current, &file));
    // Only the size of the gzip copy matters; its bytes are never read back by the test.
    if (gzipCopy > 0)
        QVERIFY(writeFile(path(QStringLiteral("partial/gzip/") + program), QByteArray(gzipCopy, 'z')));

    // Asking for as many versions as were published, for 2.0 above them all, makes every earlier
    // version a candidate.
    PatchMaker maker(path(QStringLiteral("releases")), QStringLiteral("2.0"), earlier.size(), limit);
    QVERIFY2(maker.addPatches(path(QStringLiteral("partial")), program, &file), qPrintable(maker.errorString()));

    QStringList sources;
    for (const int index : qAsConst(from))
        sources << sha256(earlier.at(index));
    QStringList made;
    qint64 bytes = 0;
    // The patches must come in the order of from, newest first, not only as the same set.
    for (const FilePatch &patch : qAsConst(file.patches)) {
        made << patch.source;
        bytes += patch.size;
    }
    QCOMPARE(made, sources);
    for (int i = 0; i < from.size(); ++i) {
        // The patch lies where the server looks for it, is what the release
        // lists, saves enough, and makes the new file from the earlier one.
        const FilePatch &patch = file.patches.at(i);
        const QString patchFile = path(QStringLiteral("partial/patches/%1/%2").arg(patch.source, program));
        const QByteArray patchBytes = readFile(patchFile);
        QCOMPARE(patchBytes.size(), patch.size);
        QCOMPARE(sha256(patchBytes), patch.sha256);
        // The half rule: twice the patch must fit in the gzip copy when there is one, else in the
        // whole file.
        QVERIFY(patch.size * 2 <= (gzipCopy > 0 ? gzipCopy : current.size()));
        const QString source = path(QStringLiteral("source"));
        QVERIFY(writeFile(source, earlier.at(from.at(i))));
        // bspatch takes the old file, the file to write and the patch; exit code 0 means it
        // applied.
        QCOMPARE(QProcess::execute(QStringLiteral("bspatch"), {source, path(QStringLiteral("made")), patchFile}), 0);
        QVERIFY(readFile(path(QStringLiteral("made"))) == current);
    }
    // The maker's totals count only the patches kept in file.patches.
    QCOMPARE(maker.patchCount(), from.size());
    QCOMPARE(maker.patchBytes(), bytes);
    // Nothing else under patches/, not even the folder of a patch dropped.
    QStringList expectedTree;
    for (const QString &source : qAsConst(sources))
        expectedTree << source + QLatin1Char('/') + program;
    expectedTree.sort();
    QCOMPARE(fileTree(path(QStringLiteral("partial/patches"))).keys(), expectedTree);
    // Walks every folder under patches/ to catch one left empty by a dropped patch.
    QDirIterator folders(path(QStringLiteral("partial/patches")), QDir::Dirs | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    QStringList empty;
    while (folders.hasNext()) {
        const QString folder = folders.next();
        if (QDir(folder).isEmpty())
            empty << folder;
    }
    QVERIFY2(empty.isEmpty(), qPrintable(empty.join(QLatin1Char('\n'))));
}

void tst_PatchMaker::failsWhenBsdiffDoes_data()
{
    // A null script means no bsdiff is placed in bin, so none is found.
    QTest::addColumn<QByteArray>("bsdiff"); // the script found as bsdiff; null: none found

    QTest::newRow("no bsdiff") << QByteArray();
    // Exits with 1 and a message on stderr.
    QTest::newRow("bsdiff fails") << QByteArray("#!/bin/sh\necho 'bsdiff: out of memory' >&2\nexit 1\n");
    // Kills itself with signal 9, so there is no exit code.
    QTest::newRow("bsdiff is killed") << QByteArray("#!/bin/sh\nkill -9 $$\n");
}

// The publisher stops, and tells the vendor what to do.
void tst_PatchMaker::failsWhenBsdiffDoes()
{
    QFETCH(QByteArray, bsdiff);
    const QByteArray bytes = randomBytes(100000, 3);
    QVERIFY(publish(QStringLiteral("1.0"), program, bytes));
    ReleaseFile file;
    QVERIFY(stage(program, bytes + "1.1", &file));

    // PATH is set to this folder alone, so only the script, or nothing, can be found as bsdiff.
    const QString bin = path(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    if (!bsdiff.isNull()) {
        QVERIFY(writeFile(bin + QStringLiteral("/bsdiff"), bsdiff));
        QVERIFY(QFile::setPermissions(bin + QStringLiteral("/bsdiff"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray pathBefore = qgetenv("PATH");
    // The guard puts PATH back even when a QVERIFY below returns from the test early.
    const auto restorePath = qScopeGuard([pathBefore] { qputenv("PATH", pathBefore); });
    qputenv("PATH", QFile::encodeName(bin));
    // Confirms the lookup finds exactly what the row meant before the maker runs.
    QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("bsdiff")),
             bsdiff.isNull() ? QString() : bin + QStringLiteral("/bsdiff"));

    // Only 1.0 is published, and the new file differs from it by its last three bytes, so a patch
    // would be tried from 1.0.
    PatchMaker maker(path(QStringLiteral("releases")), QStringLiteral("1.1"), PatchMaker::defaultVersions,
                     PatchMaker::defaultSizeLimit);
    QVERIFY(!maker.addPatches(path(QStringLiteral("partial")), program, &file));
    const QString error = maker.errorString();
    // The message names the file and the version it tried to patch from, then gives details in
    // parentheses.
    QVERIFY2(error.startsWith(QStringLiteral("bsdiff could not patch bin/client.exe of version 1.0 (")),
             qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("install Debian's bsdiff, or give --patch-from 0")), qPrintable(error));
    // After the failure nothing is recorded in the ReleaseFile and nothing is counted.
    QVERIFY(file.patches.isEmpty());
    QCOMPARE(maker.patchCount(), 0);
}

QTEST_GUILESS_MAIN(tst_PatchMaker)
#include "tst_patchmaker.moc"
