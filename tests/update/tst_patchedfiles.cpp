/*
 * Runs PatchedFiles::make on one file against a fake server, once for each way a patch can fail,
 * with the patch made by the bsdiff program between two versions of the file. Each row states two
 * things: whether the file should come out patched, and whether the patch should be fetched at
 * all. A file that is not patched must stay in the returned list, and nothing of it may be left in
 * the target folder.
 */
#include "fakeserver.h"
#include "patchedfiles.h"
#include "releaselayout.h"
#include "sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using Answer = FakeServer::Answer;

namespace {

// Hex of the SHA-256, in the lowercase that QByteArray::toHex gives.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Debian's bsdiff, as the publisher makes patches.
QByteArray bsdiff(const QTemporaryDir &work, const QByteArray &from, const QByteArray &to)
{
    const QString old = work.filePath(QStringLiteral("old")), made = work.filePath(QStringLiteral("new")),
                  patch = work.filePath(QStringLiteral("patch"));
    // Any failed step yields an empty patch, which the caller rejects at once. This includes
    // bsdiff not starting, when execute returns a negative value.
    if (!writeFile(old, from) || !writeFile(made, to)
        || QProcess::execute(QStringLiteral("bsdiff"), {old, made, patch}) != 0)
        return QByteArray();
    return readFile(patch);
}

} // namespace

// The installed file and a listed patch from it make the new file, checked
// against its signed size and SHA-256; every way that can fail leaves the
// file to be downloaded whole, and nothing of the attempt stays.
class tst_PatchedFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void make_data();
    void make();
};

void tst_PatchedFiles::initTestCase()
{
    // Every row needs bsdiff to make its patch, so without it the whole test is skipped rather
    // than failed.
    if (QStandardPaths::findExecutable(QStringLiteral("bsdiff")).isEmpty())
        QSKIP("Debian's bsdiff is not installed (tools/setup.sh installs it)");
}

void tst_PatchedFiles::make_data()
{
    QTest::addColumn<QString>("spoil");  // what goes wrong, or nothing
    QTest::addColumn<bool>("patched");   // the file was made from the patch
    QTest::addColumn<bool>("requested"); // the patch was asked for

    QTest::newRow("a patch from the installed file") << QString() << true << true;
    QTest::newRow("the installed file changed") << QStringLiteral("installed") << false << false;
    QTest::newRow("no patch listed") << QStringLiteral("unlisted") << false << false;
    QTest::newRow("the patch is missing") << QStringLiteral("missing") << false << true;
    QTest::newRow("the patch is not the signed one") << QStringLiteral("corrupted") << false << true;
    QTest::newRow("the patch makes another file") << QStringLiteral("other result") << false << true;
}

void tst_PatchedFiles::make()
{
    QFETCH(QString, spoil);
    QFETCH(bool, patched);
    QFETCH(bool, requested);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The edits below turn these 200000 bytes into 203000: 64 bytes are overwritten and 3000 are
    // inserted, so item.size is 203000.
    const QByteArray older = randomBytes(200000, 5);
    QByteArray newer = older;
    newer.replace(1000, 64, QByteArray(64, 'n'));
    newer.insert(90000, older.mid(500, 3000));
    QByteArray other = newer;
    // Flipping one bit of byte 7 keeps newer's size but changes its hash. A patch to this is
    // listed and intact, yet its result fails the file's check.
    other[7] = char(other.at(7) ^ 1);
    QByteArray patch = bsdiff(work, older, spoil == QLatin1String("other result") ? other : newer);
    QVERIFY(!patch.isEmpty());

    const QString installed = work.filePath(QStringLiteral("current/client.exe"));
    // A trailing byte changes the installed file's hash, so no listed patch starts from it and
    // none is requested.
    QVERIFY(writeFile(installed, spoil == QLatin1String("installed") ? older + "x" : older));
    const QString fresh = work.filePath(QStringLiteral("fresh"));
    QVERIFY(QDir().mkpath(fresh));

    FileItem item;
    item.name = QStringLiteral("client.exe");
    item.path = QStringLiteral("\\");
    item.size = newer.size();
    item.sha256 = sha256Of(newer);
    // The patch is listed by three things: the hash of the file it starts from, its size and its
    // own hash. All three are taken before the corruption below.
    if (spoil != QLatin1String("unlisted"))
        item.patches.append({sha256Of(older), patch.size(), sha256Of(patch)});
    FakeServer server;
    // The patch is fetched from the patches folder, then the source file's hash, then the item's
    // path and name.
    const QString patchPath =
            QStringLiteral("%1/%2%3/%4")
                    .arg(QLatin1String(ReleaseLayout::patchesFolder), sha256Of(older), item.path, item.name);
    // One flipped bit in the middle keeps the listed size but not the listed hash.
    if (spoil == QLatin1String("corrupted"))
        patch[patch.size() / 2] = char(patch.at(patch.size() / 2) ^ 1);
    if (spoil != QLatin1String("missing"))
        server.setFile(patchPath, Answer{patch});

    UpdateInputs inputs = UpdateInputs::defaults();
    inputs.version = QStringLiteral("2.1.0");
    inputs.installPath = work.filePath(QStringLiteral("current"));
    inputs.limits.timeoutMs = 5000;
    const QString target = fresh + QStringLiteral("/client.exe");
    const Downloads::File file{item, QString(), target, target, installed};
    QNetworkAccessManager manager;
    const QVector<Downloads::File> whole = PatchedFiles(&manager, QThread::currentThread(), inputs,
                                                        ReleaseLayout::downloadBase(server.address()), fresh)
                                                   .make({file});

    // make returns the files still to be downloaded whole, so an empty list means the patch made
    // the file.
    QCOMPARE(whole.isEmpty(), patched);
    QCOMPARE(server.fileRequests().contains(patchPath), requested);
    if (patched)
        QCOMPARE(readFile(target), newer);
    else
        QVERIFY(!QFileInfo::exists(target));
    // Nothing of the attempt stays: no patch, no folder for them.
    QCOMPARE(QDir(fresh).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             patched ? QStringList{QStringLiteral("client.exe")} : QStringList());
}

QTEST_GUILESS_MAIN(tst_PatchedFiles)
#include "tst_patchedfiles.moc"
