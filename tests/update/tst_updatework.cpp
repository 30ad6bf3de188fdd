/*
 * Drives UpdateWork end to end against local FakeServer instances and checks what a run emits,
 * what failure it reports, which files it asked for and what trees it leaves behind. Each test
 * prepares a Stage, the server answers and the current installation, and startEngine then builds
 * UpdateInputs, moves a new UpdateWork onto its own QThread and invokes start. Slots on the test
 * object record the content, pro and error signals in order, and collect failed() into a list that
 * belongs to that run alone. runEngine waits for an error or pro 100. cleanup ends the thread
 * before the servers are reset. A message handler installed around each run catches log lines from
 * any thread, and the last tests exercise VerifiedFile directly.
 */
#include "fakeserver.h"
#include "manifestbuilder.h"
#include "sandbox.h"
#include "platform/heldfolder.h"
#include "updateinputs.h"
#include "downloads.h"
#include "updatework.h"
#include "verifiedfile.h"
#include "wine.h"

#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

#include <functional>
#include <memory>

using Answer = FakeServer::Answer;
using Mode = FakeServer::Mode;

// What a row prepares: the server's answers and the current installation.
struct Stage
{
    // The server whose address init puts in the update server variable, so the engine asks it for
    // the manifest unless a row points elsewhere.
    FakeServer &server;
    FakeServer &mirror; // another server, which redirects may lead to
    // The current installation; run snapshots it after setup and checks that the run left it
    // exactly as it was.
    QString current;
    QString fresh;     // the new installation
    // Set by a row's setup and handed by run to runEngine as the inputs' installedVersion.
    QString installed; // the registered version, empty for none
};
using Setup = std::function<void(Stage &)>;
// Setup must be a declared metatype to serve as a QTest data column; initTestCase registers it
// too. The three enum types below are columns of failureCauses.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(UpdateFailure::Kind)
Q_DECLARE_METATYPE(ManifestRefusal)
Q_DECLARE_METATYPE(Downloads::Cause)

namespace {

// What the engine logs, from any thread, while a run is recorded.
QMutex loggedMutex;
// Every message the handler sees is appended here under loggedMutex, because the worker logs from
// its own thread. run clears it before each recording.
QStringList logged;
// The handler returned by qInstallMessageHandler in run; recordMessage forwards to it, and run
// puts it back after the run.
QtMessageHandler previousHandler = nullptr;

// Records the message and then forwards it, so the usual output still appears while the test keeps
// a copy to search.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&loggedMutex);
        logged.append(message);
    }
    // The inner block has already released loggedMutex, so the earlier handler runs without
    // holding it.
    previousHandler(type, context, message);
}

// Three files of the release: one at the root, one two folders down (10000 'b' plus "end", 10003
// bytes), one one folder down. Paths use backslashes, which expectedTree turns into slashes.
const ManifestFile rootFile{QStringLiteral("\\"), QStringLiteral("a.txt"), "alpha", {}};
const ManifestFile deepFile{
        QStringLiteral("\\sub\\deep\\"), QStringLiteral("b.bin"), QByteArray(10000, 'b') + "end", {}};
const ManifestFile midFile{QStringLiteral("\\sub\\"), QStringLiteral("c.dll"), "gamma", {}};
// The release in this order: root, deep, mid. It is the tree most rows expect in the new
// installation.
const QVector<ManifestFile> release{rootFile, deepFile, midFile};

// data as one zstd frame of raw blocks, as a compressor writes what does
// not compress (no compressor needed, so that the Windows build's run of
// this test checks its decoder too): no size stated, a window of
// 2^windowLog bytes.
QByteArray zstdFrame(const QByteArray &data, int windowLog = 20)
{
    QByteArray frame("\x28\xb5\x2f\xfd\x00", 5);
    // The byte after the fixed start states the window as windowLog minus 10 in its upper bits: 20
    // gives 10 << 3 = 80 for 1 MiB, 23 gives 104 for 8 MiB, 24 gives 112 for 16 MiB.
    frame.append(char((windowLog - 10) << 3));
    // A raw block carries at most 128 KiB, so longer data is split over several blocks; the
    // 10003-byte file fits in one.
    const int largestBlock = 128 * 1024;
    int at = 0;
    // A do-while so that empty data still gives one block of size 0 marked last (header 1), a
    // whole frame of nothing, which the row that appends a second frame relies on.
    do {
        const int size = std::min(int(data.size()) - at, largestBlock);
        const bool last = at + size == data.size();
        // For the deep file: 10003 << 3 | 1 = 80025, and the block-type bits between them stay
        // zero, which marks the block as raw.
        const quint32 header = quint32(size) << 3 | (last ? 1 : 0); // size, raw, whether the last
        // The 24-bit header goes low byte first: 80025 is written as 0x99, 0x38, 0x01.
        frame.append(char(header & 0xff)).append(char(header >> 8 & 0xff)).append(char(header >> 16 & 0xff));
        frame.append(data.mid(at, size));
        at += size;
    } while (at < data.size());
    return frame;
}

// Makes the server answer each file's query with that file's own bytes, status 200.
void serve(Stage &stage, const QVector<ManifestFile> &files)
{
    for (const ManifestFile &file : files)
        stage.server.setFile(query(file), Answer{file.content});
}

// Writes each file into the current installation. A QVERIFY failure returns only from this helper,
// so the test is marked failed but its caller carries on.
void install(Stage &stage, const QVector<ManifestFile> &files)
{
    for (const ManifestFile &file : files)
        QVERIFY(writeFile(localFileOf(stage.current, file), file.content));
}

// Makes the manifest list these files with the server's address as the prefix, plus any notes.
void publish(Stage &stage, const QVector<ManifestFile> &files, const QStringList &notes = {})
{
    stage.server.setManifest(Answer{manifestXml(files, stage.server.address(), notes)});
}

// Builds the relative-path-to-content map that fileTree results are compared with. For deepFile:
// "\sub\deep\" + "/" + "b.bin" becomes "/sub/deep//b.bin", and splitting with empty parts skipped
// gives "sub/deep/b.bin". A later entry for the same path replaces an earlier one.
QMap<QString, QByteArray> expectedTree(const QVector<ManifestFile> &files)
{
    QMap<QString, QByteArray> tree;
    for (const ManifestFile &file : files) {
        const QString path =
                QString(file.path + QLatin1Char('/') + file.name).replace(QLatin1Char('\\'), QLatin1Char('/'));
        tree.insert(path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/')), file.content);
    }
    return tree;
}

// The signals of a run that completes. failedDownload ends in error -2 after pro 40; refusedList
// ends in error -1 after pro 20, once the manifest has been read.
const QStringList success{QStringLiteral("pro 10"), QStringLiteral("pro 20"), QStringLiteral("pro 30"),
                          QStringLiteral("pro 40"), QStringLiteral("pro 70"), QStringLiteral("pro 100")};
const QStringList failedDownload{QStringLiteral("pro 10"), QStringLiteral("pro 20"), QStringLiteral("pro 30"),
                                 QStringLiteral("pro 40"), QStringLiteral("error -2")};
const QStringList refusedList{QStringLiteral("pro 10"), QStringLiteral("pro 20"), QStringLiteral("error -1")};

} // namespace

// Each test function gets a fresh temporary folder, servers and held folder from init, and at most
// one run's thread, which cleanup ends.
class tst_UpdateWork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void run_data();
    void run();
    void leftoversFromAnEarlierRun();
    void continuesARunThatWasStopped();
    void failedCopyIsAnError();
    void stopsWhenItsThreadIsStopped();
    void downloadsKeepThePermissionsOfWhatTheyReplace();
    void copiesKeepTheTimeAndMarksOfTheirOriginals();
    void filesMadeAtOnceShareTheirNewFolders();
    void heldFileIsMadeOnlyWithTheItemsBytes_data();
    void heldFileIsMadeOnlyWithTheItemsBytes();
    void failureCauses_data();
    void failureCauses();
    void newFolderNamedWithoutDigits_data();
    void newFolderNamedWithoutDigits();

private:
    // Starts a run and waits up to timeout ms for it to end, then returns every signal recorded,
    // including any that came in the grace period.
    QStringList runEngine(int timeout = 30000, const QString &installed = QString());
    // Shared pointers, because the lambdas connected in startEngine keep appending after
    // startEngine returns and must stay valid however long the run lasts.
    struct Events
    {
        std::shared_ptr<QStringList> emitted;
        std::shared_ptr<bool> ended;
    };
    Events startEngine(const QString &installed);

    // Holds the current, new and sibling folders; replacing it in the next init deletes whatever
    // the previous test left.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<FakeServer> m_mirror;
    QString m_current;
    QString m_fresh;
    // Owned here and deleted by cleanup after it has ended. m_work is never deleted directly:
    // finished() sends it to deleteLater.
    QThread *m_thread = nullptr;
    UpdateWork *m_work = nullptr;
    // Held by a run, as the window holds it, until the test ends.
    std::unique_ptr<Platform::HeldFolder> m_newFolder;
    // What the last run's failed() gave: a list of that run's own, so that
    // a run stopped late cannot add to the next one's.
    std::shared_ptr<QVector<UpdateFailure>> m_failures;
    // The keys of the runs: none, as in a build without keys, which
    // installs unsigned releases; signed ones go through the real updater
    // in the end-to-end tests.
    QList<SigningKey> m_keys;
};

void tst_UpdateWork::initTestCase()
{
    qRegisterMetaType<Setup>();
    // A short idle limit so the stalling rows fail well inside runEngine's 30 s wait; the stall
    // row's expected log line names these 700 ms. cleanup puts it back because some tests raise
    // it.
    qputenv("LOOMI_TRANSFER_TIMEOUT_MS", "700");
}

void tst_UpdateWork::init()
{
    // Replacing the directory deletes the previous test's one and everything left in it.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Current and new installations are siblings under client/, the new one named by version plus
    // digits; continuesARunThatWasStopped places other folders of that form beside it.
    m_current = m_dir->filePath(QStringLiteral("client/2.0.4"));
    m_fresh = m_dir->filePath(QStringLiteral("client/2.1.0.07093"));
    // Only the current folder is made. The new one is left to the run, and error -1 rows check
    // that it never appears.
    QVERIFY(QDir().mkpath(m_current));
    m_newFolder = std::make_unique<Platform::HeldFolder>();
    m_keys.clear();
    m_server.reset(new FakeServer);
    m_mirror.reset(new FakeServer);
    // Points the engine at this test's server; rows that change it are undone here by the next
    // init.
    qputenv("LOOMI_UPDATE_SERVER", m_server->address().toUtf8());
}

void tst_UpdateWork::cleanup()
{
    // Interruption and quit together, as stopsWhenItsThreadIsStopped does it, make the worker
    // stop. The servers are reset only after the thread has ended, so no run is still asking them.
    if (m_thread) {
        m_thread->requestInterruption();
        m_thread->quit();
        QVERIFY(m_thread->wait(30000));
        delete m_thread; // the worker went with the thread's end
        m_thread = nullptr;
        // The worker itself went to deleteLater when the thread finished, so only the pointer is
        // cleared.
        m_work = nullptr;
    }
    m_server.reset();
    m_mirror.reset();
    // Rows and tests change these variables; restoring them keeps one test's limits from reaching
    // the next.
    qputenv("LOOMI_TRANSFER_TIMEOUT_MS", "700");
    qunsetenv("LOOMI_SPEED_TIME_MS");
    qunsetenv("LOOMI_SPEED_LIMIT");
}

// Starts a run the way the window does and records its signals in order
// until it has ended (or timeout ms have passed).
tst_UpdateWork::Events tst_UpdateWork::startEngine(const QString &installed)
{
    UpdateInputs inputs = UpdateInputs::defaults(); // the server and limits the test set
    inputs.version = QStringLiteral("2.1.0");
    // The paths go in with native separators, the form the engine receives from the window.
    inputs.installPath = QDir::toNativeSeparators(m_current);
    inputs.newInstallPath = QDir::toNativeSeparators(m_fresh);
    inputs.installedVersion = installed;
    inputs.keys = m_keys;
    // A new list per run, captured by value below, so a failed() that a late run emits lands in
    // its own list and never in the one run reads.
    auto failures = std::make_shared<QVector<UpdateFailure>>();
    m_failures = failures;
    m_thread = new QThread;
    m_work = new UpdateWork(inputs, m_newFolder.get());
    auto events = std::make_shared<QStringList>();
    auto ended = std::make_shared<bool>(false);
    // The receiver is this object, and once the worker has moved threads each emission reaches
    // these lambdas as a queued call on the test's thread, in emission order.
    connect(m_work, &UpdateWork::content, this,
            [events](const QString &note) { events->append(QStringLiteral("content ") + note); });
    connect(m_work, &UpdateWork::failed, this, [failures](const UpdateFailure &failure) { failures->append(failure); });
    connect(m_work, &UpdateWork::error, this, [events, ended](int err) {
        events->append(QStringLiteral("error %1").arg(err));
        *ended = true;
    });
    // A run ends either with an error or with pro 100; the || keeps ended true once an error has
    // set it.
    connect(m_work, &UpdateWork::pro, this, [events, ended](int pro) {
        events->append(QStringLiteral("pro %1").arg(pro));
        *ended = *ended || pro == 100;
    });
    // The worker is deleted as its thread finishes, which is why cleanup deletes only the thread.
    connect(m_thread, &QThread::finished, m_work, &QObject::deleteLater);
    // Moved before the thread starts, so start and all the work run on the worker thread.
    m_work->moveToThread(m_thread);
    m_thread->start();
    // Invoked by name across threads, so it is queued and runs once the worker thread's event loop
    // is up.
    QMetaObject::invokeMethod(m_work, "start");
    return {events, ended};
}

QStringList tst_UpdateWork::runEngine(int timeout, const QString &installed)
{
    const Events events = startEngine(installed);
    (void)QTest::qWaitFor([&events] { return *events.ended; }, timeout);
    QTest::qWait(100); // anything emitted after the end would show now
    return *events.emitted;
}

void tst_UpdateWork::run_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("signalsExpected");
    // The files asked for: exactly these when the run completes; at least
    // these when it fails, as the others may have been in flight beside them.
    QTest::addColumn<QStringList>("downloads");
    QTest::addColumn<bool>("complete");  // the new tree is exactly the release
    QTest::addColumn<QString>("logged"); // a failure's cause, as one line of the log says it

    // The queries of every release file: the requests of a run that downloads all three.
    QStringList all;
    for (const ManifestFile &file : release)
        all << query(file);

    // Every file is installed with the right bytes, so all are copied and nothing is requested;
    // the note comes out as a content signal between pro 10 and pro 20.
    QTest::newRow("all unchanged: copies only") << Setup([](Stage &s) {
        install(s, release);
        publish(s, release, {QStringLiteral("What is new")});
    }) << QStringList{QStringLiteral("pro 10"), QStringLiteral("content What is new"),
                      QStringLiteral("pro 20"), QStringLiteral("pro 30"),
                      QStringLiteral("pro 40"), QStringLiteral("pro 70"),
                      QStringLiteral("pro 100")} << QStringList()
                                                << true << QString();
    // Only the root file is present, with other bytes, and deep and mid are absent, so all three
    // are downloaded.
    QTest::newRow("all changed: downloads into nested folders") << Setup([](Stage &s) {
        QVERIFY(writeFile(localFileOf(s.current, rootFile), "older alpha"));
        serve(s, release);
        publish(s, release);
    }) << success << all << true << QString();
    QTest::newRow("all changed: one of them as its zstd copy") << Setup([](Stage &s) {
        serve(s, release);
        // The deep file is served in the zstd coding, so the decoder must give back exactly its
        // bytes.
        s.server.setFile(query(deepFile), Answer{zstdFrame(deepFile.content), 200, Mode::Normal, "zstd"});
        publish(s, release);
    }) << success << all << true << QString();
    // windowLog 23, 2^23 bytes, is still accepted; the row with 24, 16 MiB, is refused.
    QTest::newRow("all changed: a zstd copy with the largest window HTTP allows, 8 MiB") << Setup([](Stage &s) {
        serve(s, release);
        s.server.setFile(query(deepFile), Answer{zstdFrame(deepFile.content, 23), 200, Mode::Normal, "zstd"});
        publish(s, release);
    }) << success << all << true << QString();
    // Only the root file is installed, so exactly deep and mid are fetched, through the later
    // prefix; the empty second note appears as "content " with nothing after it.
    QTest::newRow("mixed; DOM walk rules") << Setup([](Stage &s) {
        install(s, {rootFile});
        serve(s, release);
        // Another root version, a dead prefix replaced by a later
        // one, two lists merged, a comment and an unknown element
        // skipped, notes in document order (the second one empty).
        const QString xml =
                QStringLiteral("<v version=\"9.9\">\n"
                               "  <prefix>http://127.0.0.1:9/</prefix>\n"
                               "  <note>one</note>\n  <!-- skipped -->\n"
                               "  <files>\n%1  </files>\n  <unknown/>\n  <note/>\n"
                               "  <files>\n%2  </files>\n  <prefix>%3</prefix>\n</v>\n")
                        .arg(fileElements({rootFile, deepFile}), fileElements({midFile}), s.server.address());
        s.server.setManifest(Answer{xml.toUtf8()});
    }) << QStringList{QStringLiteral("pro 10"), QStringLiteral("content one"), QStringLiteral("content "),
                      QStringLiteral("pro 20"), QStringLiteral("pro 30"),      QStringLiteral("pro 40"),
                      QStringLiteral("pro 70"), QStringLiteral("pro 100")}
                                           << QStringList{query(deepFile), query(midFile)} << true << QString();
    // Nothing listens, so the run fails before pro 10; only a manifest that arrives brings pro 10.
    QTest::newRow("manifest: nothing listens")
            << Setup([](Stage &) { qputenv("LOOMI_UPDATE_SERVER", "http://127.0.0.1:9/"); })
            << QStringList{QStringLiteral("error -1")} << QStringList() << false
            << QStringLiteral("connection refused");
    // The manifest comes back with status 500 and a valid body, which must not be used.
    QTest::newRow("manifest: HTTP error status") << Setup([](Stage &s) {
        s.server.setManifest(Answer{manifestXml(release, s.server.address()), 500});
    }) << QStringList{QStringLiteral("error -1")} << QStringList()
                                                 << false << QStringLiteral("HTTP 500");
    // The server never answers, so the 700 ms idle limit ends the request.
    QTest::newRow("manifest: stalls") << Setup([](Stage &s) {
        s.server.setManifest(Answer{{}, 200, Mode::Stall});
    }) << QStringList{QStringLiteral("error -1")}
                                      << QStringList() << false
                                      << QStringLiteral("timed out: nothing received for 700 ms");
    // A body that arrives but does not parse fails after pro 10, unlike the rows whose manifest
    // never arrives.
    QTest::newRow("manifest: not XML") << Setup([](Stage &s) { s.server.setManifest(Answer{"<version><files>"}); })
                                       << QStringList{QStringLiteral("pro 10"), QStringLiteral("error -1")}
                                       << QStringList() << false << QString();
    QTest::newRow("manifest: empty body")
            << Setup([](Stage &s) { s.server.setManifest(Answer{""}); })
            << QStringList{QStringLiteral("pro 10"), QStringLiteral("error -1")} << QStringList() << false << QString();
    // Notes are reported before the refusal, which comes after pro 20: a manifest listing no files
    // is not accepted.
    QTest::newRow("manifest: a note, no files") << Setup([](Stage &s) { publish(s, {}, {QStringLiteral("n")}); })
                                                << QStringList{QStringLiteral("pro 10"), QStringLiteral("content n"),
                                                               QStringLiteral("pro 20"), QStringLiteral("error -1")}
                                                << QStringList() << false << QString();
    // Comments and processing instructions among the entries are skipped; all is installed, so
    // nothing is requested.
    QTest::newRow("manifest: comments and processing instructions in the lists") << Setup([](Stage &s) {
        install(s, release);
        QByteArray xml = manifestXml(release, s.server.address());
        xml.replace("<files>", "<files><!-- generated --><?build 7?>");
        s.server.setManifest(Answer{xml});
    }) << success << QStringList() << true << QString();
    // A text node inside the list counts as an entry without a name, and that refuses the whole
    // manifest.
    QTest::newRow("manifest: text in a list is an entry without a name") << Setup([](Stage &s) {
        QByteArray xml = manifestXml(release, s.server.address());
        s.server.setManifest(Answer{xml.replace("<files>", "<files>text")});
    }) << refusedList << QStringList() << false << QString();
    // 50000 nested elements must fail as malformed after pro 10 rather than exhaust the stack.
    QTest::newRow("manifest: nested deeper than any real one") << Setup([](Stage &s) {
        const int depth = 50000; // the tree parser's recursion would end the stack
        s.server.setManifest(Answer{"<version><files>" + QByteArray("<a>").repeated(depth)
                                    + QByteArray("</a>").repeated(depth) + "</files></version>"});
    }) << QStringList{QStringLiteral("pro 10"), QStringLiteral("error -1")}
                                                               << QStringList() << false << QString();
    // A 17 << 20 byte (17 MiB) comment makes the body too large; the error comes before pro 10, so
    // the size check stops it before parsing.
    QTest::newRow("manifest: larger than any real one") << Setup([](Stage &s) {
        install(s, release);
        QByteArray xml = manifestXml(release, s.server.address());
        xml.replace("<files>", "<!--" + QByteArray(17 << 20, ' ') + "--><files>");
        s.server.setManifest(Answer{xml});
    }) << QStringList{QStringLiteral("error -1")} << QStringList()
                                                        << false << QStringLiteral("larger than");
    // Replacing "files>" changes both the opening and the closing tag to "Files", which must not
    // be read as a list.
    QTest::newRow("manifest: tag names are case-sensitive") << Setup([](Stage &s) {
        install(s, release);
        QByteArray xml = manifestXml(release, s.server.address());
        s.server.setManifest(Answer{xml.replace("files>", "Files>")});
    }) << refusedList << QStringList() << false << QString();
    // No file is served, so the first request gets 404. Only the root file's request is required,
    // since the others may never be made once one fails.
    QTest::newRow("download: not found") << Setup([](Stage &s) { publish(s, release); }) << failedDownload
                                         << QStringList{query(rootFile)} << false << QStringLiteral("HTTP 404");
    // The character reference puts a line end into the prefix; the expected log text shows it
    // printed as '?', keeping the entry on one line.
    QTest::newRow("download: a line end in the prefix stays in its line of the log") << Setup([](Stage &s) {
        QByteArray xml = manifestXml(release, s.server.address());
        s.server.setManifest(Answer{xml.replace("</prefix>", "&#10;forged: </prefix>")});
    }) << failedDownload << QStringList() << false << QStringLiteral("?forged: ");
    // The deep file arrives with other bytes, and the check of its hash fails.
    QTest::newRow("download: wrong SHA-1") << Setup([](Stage &s) {
        serve(s, release);
        s.server.setFile(query(deepFile), Answer{"tampered"});
        publish(s, release);
    }) << failedDownload << QStringList{query(rootFile), query(deepFile)}
                                           << false << QStringLiteral("hash mismatch");
    // The upper-case hash is installed and served with the right bytes, yet the root file is still
    // requested and the run fails: the hash matches neither the copy nor the download.
    QTest::newRow("download: upper-case hashCode never matches") << Setup([](Stage &s) {
        ManifestFile upper = rootFile;
        upper.hashOverride = sha1Of(rootFile.content).toUpper();
        install(s, {upper});
        serve(s, {upper});
        publish(s, {upper});
    }) << failedDownload << QStringList{query(rootFile)} << false << QString();
    // The frame is 9 header bytes plus 10003 data bytes; cutting at 5000 ends it inside its one
    // block.
    QTest::newRow("download: a zstd copy cut short") << Setup([](Stage &s) {
        serve(s, release);
        s.server.setFile(query(deepFile), Answer{zstdFrame(deepFile.content).left(5000), 200, Mode::Normal, "zstd"});
        publish(s, release);
    }) << failedDownload << QStringList() << false << QStringLiteral("the zstd stream ended early");
    // Any second frame after the first, even an empty one, refuses the whole reply.
    QTest::newRow("download: a zstd copy followed by another frame") << Setup([](Stage &s) {
        serve(s, release);
        s.server.setFile(query(deepFile),
                         Answer{zstdFrame(deepFile.content) + zstdFrame(QByteArray()), 200, Mode::Normal, "zstd"});
        publish(s, release);
    }) << failedDownload << QStringList() << false << QStringLiteral("not a zstd stream");
    // windowLog 24 asks for a 16 MiB window, above what is accepted.
    QTest::newRow("download: a zstd copy with a window of 16 MiB") << Setup([](Stage &s) {
        serve(s, release);
        s.server.setFile(query(deepFile), Answer{zstdFrame(deepFile.content, 24), 200, Mode::Normal, "zstd"});
        publish(s, release);
    }) << failedDownload << QStringList() << false << QStringLiteral("not a zstd stream");
    // The plain bytes sent under the zstd coding do not start a frame and are refused.
    QTest::newRow("download: the file as it is, said to be zstd") << Setup([](Stage &s) {
        serve(s, release);
        s.server.setFile(query(deepFile), Answer{deepFile.content, 200, Mode::Normal, "zstd"});
        publish(s, release);
    }) << failedDownload << QStringList() << false << QStringLiteral("not a zstd stream");
    // A reply in a coding the client did not ask for is refused, and its name appears in the log
    // line.
    QTest::newRow("download: a coding not asked for") << Setup([](Stage &s) {
        serve(s, release);
        s.server.setFile(query(deepFile), Answer{deepFile.content, 200, Mode::Normal, "br"});
        publish(s, release);
    }) << failedDownload << QStringList() << false << QStringLiteral("content coding not asked for: br");
    // The server closes the connection partway through the 200000-byte body.
    QTest::newRow("download: connection closes mid-body") << Setup([](Stage &s) {
        serve(s, release); // the others arrive; this one alone fails
        s.server.setFile(query(rootFile), Answer{QByteArray(200000, 'x'), 200, Mode::Cut});
        publish(s, release);
    }) << failedDownload << QStringList{query(rootFile)} << false
                                                          << QStringLiteral("cut short");
    // The server stops sending partway through the body, and the idle limit ends that reply.
    QTest::newRow("download: stalls mid-body") << Setup([](Stage &s) {
        serve(s, release); // the others arrive; this one alone fails
        s.server.setFile(query(rootFile), Answer{QByteArray(200000, 'x'), 200, Mode::StallMidBody});
        publish(s, release);
    }) << failedDownload << QStringList{query(rootFile)}
                                               << false << QStringLiteral("timed out: nothing received");
    // A 3 MiB body under a ten-minute idle limit: only the 404 status can end this download in
    // time.
    QTest::newRow("download: error status with a large body") << Setup([](Stage &s) {
        qputenv("LOOMI_TRANSFER_TIMEOUT_MS", "600000"); // only the status may end it
        s.server.setFile(query(rootFile), Answer{QByteArray(3 << 20, 'e'), 404});
        publish(s, release);
    }) << failedDownload << QStringList{query(rootFile)} << false
                                                              << QStringLiteral("HTTP 404");
    QTest::newRow("download: a trickle") << Setup([](Stage &s) {
        qputenv("LOOMI_SPEED_TIME_MS", "500"); // fewer than 512 bytes in it are too slow
        serve(s, release);                     // the others arrive; this one alone fails
        s.server.setFile(query(rootFile), Answer{QByteArray(200000, 't'), 200, Mode::Trickle});
        publish(s, release);
    }) << failedDownload << QStringList{query(rootFile)}
                                         << false << QStringLiteral("too slow");
    // 80 bytes a second each: below a floor of 200 alone, above it together.
    QVector<ManifestFile> slow;
    // One file per slot of Downloads::window, each 120 bytes of its own letter, so all of them
    // trickle at the same time.
    QStringList slowQueries;
    for (int i = 0; i < Downloads::window; ++i) {
        slow.append({QStringLiteral("\\"), QStringLiteral("slow%1.bin").arg(i), QByteArray(120, char('a' + i)), {}});
        slowQueries << query(slow.last());
    }
    // A 1000 ms speed window with a floor of 200, and a 5000 ms idle limit so a trickle is never
    // ended as idle. The tree is not the release, so complete is false, yet every file must have
    // been requested.
    QTest::newRow("six trickles together keep above the run's floor") << Setup([slow](Stage &s) {
        qputenv("LOOMI_SPEED_TIME_MS", "1000");
        qputenv("LOOMI_SPEED_LIMIT", "200");
        qputenv("LOOMI_TRANSFER_TIMEOUT_MS", "5000");
        for (const ManifestFile &file : slow)
            s.server.setFile(query(file), Answer{file.content, 200, Mode::Trickle});
        publish(s, slow);
    }) << success << slowQueries << false << QString();
    // The mirror's manifest gives the first server as its prefix, so every file request still goes
    // to the first server and is redirected, which is why all of them appear in its request list.
    QTest::newRow("manifest and files redirected to another server") << Setup([](Stage &s) {
        // Every answer of the first server sends the client on to the mirror.
        s.mirror.setManifest(Answer{manifestXml(release, s.server.address())});
        s.server.setManifest(
                Answer{{},
                       302,
                       Mode::Normal,
                       {},
                       (s.mirror.address() + QStringLiteral("getVersionFile.htm?version=2.1.0")).toUtf8()});
        for (const ManifestFile &file : release) {
            s.mirror.setFile(query(file), Answer{file.content});
            s.server.setFile(query(file),
                             Answer{{},
                                    301,
                                    Mode::Normal,
                                    {},
                                    (s.mirror.address() + QStringLiteral("getVersionStream.htm?path=")
                                     + QString::fromLatin1(QUrl::toPercentEncoding(query(file))))
                                            .toUtf8()});
        }
    }) << success << all << true << QString();
    // The redirect leads to other bytes, so the hash is checked on what finally arrives.
    QTest::newRow("a redirect to other bytes") << Setup([](Stage &s) {
        serve(s, release);
        s.mirror.setFile(query(rootFile), Answer{"not alpha"});
        s.server.setFile(query(rootFile),
                         Answer{{},
                                302,
                                Mode::Normal,
                                {},
                                (s.mirror.address() + QStringLiteral("getVersionStream.htm?path=")
                                 + QString::fromLatin1(QUrl::toPercentEncoding(query(rootFile))))
                                        .toUtf8()});
        publish(s, release);
    }) << failedDownload << QStringList{query(rootFile)}
                                               << false << QStringLiteral("hash mismatch");
    // The manifest redirects to itself until the limit on redirects ends it.
    QTest::newRow("manifest: redirects in a loop") << Setup([](Stage &s) {
        s.server.setManifest(
                Answer{{},
                       302,
                       Mode::Normal,
                       {},
                       (s.server.address() + QStringLiteral("getVersionFile.htm?version=2.1.0")).toUtf8()});
    }) << QStringList{QStringLiteral("error -1")} << QStringList()
                                                   << false << QStringLiteral("more than 5 redirects");
    // A redirect to a scheme other than http is not followed, and the manifest request fails.
    QTest::newRow("manifest: a redirect out of http") << Setup([](Stage &s) {
        s.server.setManifest(Answer{{}, 302, Mode::Normal, {}, "file:///etc/passwd"});
    }) << QStringList{QStringLiteral("error -1")} << QStringList()
                                                      << false << QStringLiteral("manifest request failed:");
    // A name that cannot be resolved fails the manifest request before pro 10.
    QTest::newRow("manifest: name not found")
            << Setup([](Stage &) { qputenv("LOOMI_UPDATE_SERVER", "http://updates.loomi.invalid/"); })
            << QStringList{QStringLiteral("error -1")} << QStringList() << false
            << QStringLiteral("name not found: updates.loomi.invalid");
    // Without a prefix no file can be fetched: the run fails at the download step and asks the
    // server for nothing.
    QTest::newRow("download: no prefix") << Setup([](Stage &s) {
        serve(s, release);
        s.server.setManifest(Answer{manifestXml(release, QString())});
    }) << failedDownload << QStringList() << false
                                         << QString();
    // Without a prefix, but with nothing to download, the run completes from copies alone.
    QTest::newRow("no prefix, all unchanged") << Setup([](Stage &s) {
        install(s, release);
        s.server.setManifest(Answer{manifestXml(release, QString())});
    }) << success << QStringList() << true << QString();
    // An empty file still has to be downloaded and placed. The tree is not the release, so
    // complete is false; the expected request shows the query's form for a root file.
    QTest::newRow("an empty file") << Setup([](Stage &s) {
        const QVector<ManifestFile> files{{QStringLiteral("\\"), QStringLiteral("empty.cfg"), "", {}}};
        serve(s, files);
        publish(s, files);
    }) << success << QStringList{QStringLiteral("files/\\/empty.cfg")}
                                   << false << QString();

    // Paths that climb out through parent segments, a drive path, a forward-slash climb, and paths
    // without the leading backslash; each refuses the manifest after pro 20.
    const QStringList unsafe{QStringLiteral("\\..\\..\\"),
                             QStringLiteral("\\sub\\..\\..\\evil\\"),
                             QStringLiteral("C:\\Windows\\"),
                             QStringLiteral("/../"),
                             QStringLiteral("x"),
                             QStringLiteral("sub\\")};
    for (const QString &path : unsafe) {
        QTest::addRow("unsafe path %s", qPrintable(path)) << Setup([path](Stage &s) {
            serve(s, release);
            publish(s, {rootFile, ManifestFile{path, QStringLiteral("x.dll"), "x", {}}});
        }) << refusedList << QStringList() << false << QString();
    }
    // The current installation is read only as regular files reached without
    // a link: whatever else stands in a file's place is downloaded.
    QTest::newRow("a link to the right bytes in place of a file") << Setup([](Stage &s) {
        install(s, {deepFile, midFile});
        // The target lies beside the current installation, outside it; only the link sits in the
        // file's place.
        const QString outside = s.current + QStringLiteral("/../outside/a.txt");
        QVERIFY(writeFile(outside, rootFile.content));
        QVERIFY(QFile::link(outside, localFileOf(s.current, rootFile)));
        serve(s, release);
        publish(s, release);
    }) << success << QStringList{query(rootFile)} << true << QString();
    QTest::newRow("a link to the right files in place of a folder") << Setup([](Stage &s) {
        install(s, {rootFile, midFile});
        const QString outside = s.current + QStringLiteral("/../outside/deep");
        QVERIFY(writeFile(outside + QStringLiteral("/b.bin"), deepFile.content));
        // The whole deep folder is a link to a folder with the right file, so deep is downloaded
        // all the same.
        QVERIFY(QFile::link(outside, s.current + QStringLiteral("/sub/deep")));
        serve(s, release);
        publish(s, release);
    }) << success << QStringList{query(deepFile)} << true << QString();
    // Reading the device would never end, so the run must fetch the file instead of hashing what
    // the link leads to.
    QTest::newRow("a link to an endless device in place of a file") << Setup([](Stage &s) {
        install(s, {deepFile, midFile});
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), localFileOf(s.current, rootFile)));
        serve(s, release);
        publish(s, release);
    }) << success << QStringList{query(rootFile)} << true << QString();
    if (!onWindows()) {
        // Opening a pipe for reading would block with no writer; the run must download this file
        // instead.
        QTest::newRow("a pipe in place of a file") << Setup([](Stage &s) {
            install(s, {deepFile, midFile});
            QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {localFileOf(s.current, rootFile)}), 0);
            serve(s, release);
            publish(s, release);
        }) << success << QStringList{query(rootFile)}
                                                   << true << QString();
    }

    // The registered version against 2.1.0, part by part as numbers.
    const QStringList refusedDowngrade{QStringLiteral("pro 10"), QStringLiteral("error -1")};
    for (const char *installed : {"3.0.0", "2.1.0.1", "2.10", "02.01.1"}) {
        QTest::addRow("installed %s: a downgrade, refused", installed) << Setup([installed](Stage &s) {
            s.installed = QString::fromLatin1(installed);
            serve(s, release);
            publish(s, release);
        }) << refusedDowngrade << QStringList() << false << QString();
    }
    // 2.1 counts as equal to 2.1.0 and is allowed, as are older versions; a registered value that
    // is not a version does not block the run.
    for (const char *installed : {"2.1", "2.1.0", "2.0.4", "1.99.99", "not a version"}) {
        QTest::addRow("installed %s: installed", installed) << Setup([installed](Stage &s) {
            s.installed = QString::fromLatin1(installed);
            install(s, release);
            publish(s, release);
        }) << success << QStringList() << true << QString();
    }
    // The root file listed twice is fetched and placed once, and the run completes.
    QTest::newRow("an entry listed twice: kept once") << Setup([](Stage &s) {
        serve(s, release);
        publish(s, release + QVector<ManifestFile>{rootFile});
    }) << success << all << true << QString();
    // "A.TXT" and "a.txt" name one file where names ignore case, and their contents differ, so the
    // manifest is refused on every platform.
    QTest::newRow("two entries for one file on Windows, with other contents: refused") << Setup([](Stage &s) {
        serve(s, release);
        publish(s, release + QVector<ManifestFile>{{QStringLiteral("\\"), QStringLiteral("A.TXT"), "other", {}}});
    }) << refusedList << QStringList() << false << QString();
    // Parent segments in the file name refuse the manifest just as they do in the path.
    QTest::newRow("unsafe name") << Setup([](Stage &s) {
        publish(s, {rootFile, ManifestFile{QStringLiteral("\\"), QStringLiteral("..\\..\\x.dll"), "x", {}}});
    }) << refusedList << QStringList()
                                 << false << QString();
}

void tst_UpdateWork::run()
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, signalsExpected);
    QFETCH(QStringList, downloads);
    QFETCH(bool, complete);
    QFETCH(QString, logged);
    // Qt 5.15 under Wine now and then loses the end of a reply that a
    // redirect sent on to another server: the file arrives whole, the reply
    // never finishes, and only the run's speed floor ends it (a minute on).
    if (underWine() && QByteArray(QTest::currentDataTag()) == "manifest and files redirected to another server")
        QSKIP("a redirected reply's end is lost now and then under Wine");

    // The Stage refers to the test's own servers and paths, so setup changes exactly what the run
    // uses.
    Stage stage{*m_server, *m_mirror, m_current, m_fresh, QString()};
    setup(stage);
    // Taken after setup, so the files setup wrote are part of what must stay unchanged.
    const auto before = fileTree(m_current);

    {
        // Cleared before the handler goes in, so only this run's lines are searched.
        QMutexLocker lock(&loggedMutex);
        ::logged.clear();
    }
    previousHandler = qInstallMessageHandler(recordMessage);
    const QStringList events = runEngine(30000, stage.installed);
    qInstallMessageHandler(previousHandler);
    QCOMPARE(events, signalsExpected);
    // Every failure gives its cause once, with the code the window shows.
    if (signalsExpected.last().startsWith(QLatin1String("error"))) {
        QCOMPARE(m_failures->size(), 1);
        QCOMPARE(QStringLiteral("error %1").arg(m_failures->first().windowCode()), signalsExpected.last());
    } else {
        QVERIFY(m_failures->isEmpty());
    }
    // logged here is the fetched column, which hides the global; the global list is reached as
    // ::logged.
    if (!logged.isEmpty()) {
        QMutexLocker lock(&loggedMutex);
        const QStringList failures =
                ::logged.filter(QRegularExpression(QStringLiteral("request failed:|download failed:")));
        QVERIFY2(failures.join(QLatin1Char('\n')).contains(logged), qPrintable(::logged.join(QLatin1Char('\n'))));
    }
    // Qt's network layer may send a request again when the server closed
    // the connection under it, and requests in flight together arrive in
    // any order: what counts is which files were asked for.
    QStringList requested = m_server->fileRequests();
    requested.removeDuplicates();
    requested.sort();
    downloads.sort();
    // A completed run asked for exactly these files; a failed one asked for at least these.
    if (signalsExpected.last().startsWith(QLatin1String("pro"))) {
        QCOMPARE(requested, downloads);
    } else {
        for (const QString &file : qAsConst(downloads))
            QVERIFY2(requested.contains(file), qPrintable(file));
    }
    QCOMPARE(fileTree(m_current), before); // the current installation is only read
    if (complete)
        QCOMPARE(fileTree(m_fresh), expectedTree(release));
    // A run refused before downloading never creates the new folder.
    if (signalsExpected.endsWith(QStringLiteral("error -1")))
        QVERIFY(!QFileInfo::exists(m_fresh));
    if (signalsExpected.endsWith(QStringLiteral("error -2")) && QFileInfo::exists(m_fresh)) {
        // What was placed before the failure is right; only the file that
        // failed its check may be left, as it arrived.
        const auto placed = fileTree(m_fresh);
        const auto wanted = expectedTree(release);
        // A file the release does not list counts as wrong too, since its expected value is an
        // empty QByteArray.
        int wrong = 0;
        for (auto it = placed.begin(); it != placed.end(); ++it)
            wrong += it.value() != wanted.value(it.key()) ? 1 : 0;
        QVERIFY(wrong <= 1);
    }
}

void tst_UpdateWork::leftoversFromAnEarlierRun()
{
    Stage stage{*m_server, *m_mirror, m_current, m_fresh, QString()};
    // The current installation has the right root and mid files but no deep file.
    install(stage, {rootFile, midFile});
    serve(stage, release);
    publish(stage, release);
    // An earlier run left a right file, a wrong copy and a wrong download.
    QVERIFY(writeFile(localFileOf(m_fresh, deepFile), deepFile.content));
    QVERIFY(writeFile(localFileOf(m_fresh, rootFile), "stale"));
    QVERIFY(writeFile(localFileOf(m_fresh, midFile), "stale too"));
    // If the run fetched the deep file, the 500 would fail it: the leftover right copy must be
    // reused.
    m_server->setFile(query(deepFile), Answer{"must not be fetched", 500});

    QCOMPARE(runEngine(), success);
    // No request at all: deep comes from the leftover, while root and mid are copied again over
    // their stale versions.
    QCOMPARE(m_server->fileRequests(), QStringList());
    QCOMPARE(fileTree(m_fresh), expectedTree(release));
}

// Runs for this version that were killed left folders beside the new one:
// the run continues in the one that got furthest, removes the others of
// ours, and leaves alone any that holds what it cannot account for.
void tst_UpdateWork::continuesARunThatWasStopped()
{
    Stage stage{*m_server, *m_mirror, m_current, m_fresh, QString()};
    serve(stage, release);
    publish(stage, release);
    // The furthest folder holds a right deep file, a wrong root file and a leftover patch folder;
    // the shorter one holds only a right mid file.
    const QString furthest = m_dir->filePath(QStringLiteral("client/2.1.0.11111"));
    QVERIFY(writeFile(localFileOf(furthest, deepFile), deepFile.content));
    QVERIFY(writeFile(localFileOf(furthest, rootFile), "half of it"));
    QVERIFY(writeFile(furthest + QStringLiteral("/.patches-Ab12Cd/0"), "a patch it was applying"));
    const QString shorter = m_dir->filePath(QStringLiteral("client/2.1.0.22222"));
    QVERIFY(writeFile(localFileOf(shorter, midFile), midFile.content));
    QVERIFY(writeFile(shorter + QStringLiteral("/.patches-Xy34Zw/1"), "a patch it was fetching"));
    // A file that no run writes means this folder is not taken for a run's, so it stays with both
    // its files.
    const QString foreign = m_dir->filePath(QStringLiteral("client/2.1.0.33333"));
    QVERIFY(writeFile(localFileOf(foreign, midFile), midFile.content));
    QVERIFY(writeFile(foreign + QStringLiteral("/photo.jpg"), "someone's"));
    // A folder for another version is untouched, whatever it holds.
    const QString otherVersion = m_dir->filePath(QStringLiteral("client/2.0.9.44444"));
    QVERIFY(writeFile(localFileOf(otherVersion, midFile), midFile.content));
    // A link inside leads elsewhere: such a folder is not taken for ours.
    const QString linking = m_dir->filePath(QStringLiteral("client/2.1.0.55555"));
    QVERIFY(QDir().mkpath(linking));
    // The current mid file gets other bytes, so mid has to be downloaded, and the run must not
    // reach this file through the link.
    QVERIFY(writeFile(m_current + QStringLiteral("/sub/c.dll"), "the current one's"));
    QVERIFY(QFile::link(m_current + QStringLiteral("/sub"), linking + QStringLiteral("/sub")));

    QCOMPARE(runEngine(), success);
    QCOMPARE(fileTree(m_fresh), expectedTree(release));
    QVERIFY(QDir(m_fresh).entryList({QStringLiteral(".patches-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    QStringList requested = m_server->fileRequests();
    requested.sort();
    // Deep is reused from the furthest folder, root was half written, and mid is fetched even
    // though the shorter folder held it right.
    QCOMPARE(requested, (QStringList{query(rootFile), query(midFile)}));
    QVERIFY(!QFileInfo::exists(furthest));
    QVERIFY(!QFileInfo::exists(shorter));
    QCOMPARE(fileTree(foreign).size(), 2);
    QCOMPARE(fileTree(otherVersion).size(), 1);
    QVERIFY(QFileInfo::exists(linking));
    // The link's target, inside the current installation, still has its bytes after the linking
    // folder was left alone.
    QCOMPARE(readFile(m_current + QStringLiteral("/sub/c.dll")), QByteArray("the current one's"));
}

void tst_UpdateWork::failedCopyIsAnError()
{
    Stage stage{*m_server, *m_mirror, m_current, m_fresh, QString()};
    install(stage, release);
    publish(stage, release);
    // A plain file where the copy's folder has to go.
    QVERIFY(writeFile(m_fresh + QStringLiteral("/sub"), "in the way"));

    // A copy that cannot be written ends the run as a download failure does, with error -2 after
    // pro 40.
    QCOMPARE(runEngine(), failedDownload);
}

void tst_UpdateWork::stopsWhenItsThreadIsStopped()
{
    Stage stage{*m_server, *m_mirror, m_current, m_fresh, QString()};
    serve(stage, release);
    // Only the root file stalls; the other two arrive, because the requests run side by side.
    m_server->setFile(query(rootFile), Answer{QByteArray(100000, 'x'), 200, Mode::StallMidBody});
    // Raised around startEngine so this run's stalled reply is not ended by the 700 ms idle limit
    // before the thread is stopped.
    qputenv("LOOMI_TRANSFER_TIMEOUT_MS", "60000");
    publish(stage, release);
    const Events events = startEngine(QString());
    qputenv("LOOMI_TRANSFER_TIMEOUT_MS", "700");
    // The requests overlap: the files after the stalled one arrive.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(localFileOf(m_fresh, midFile)) == midFile.content
                                     && readFile(localFileOf(m_fresh, deepFile)) == deepFile.content,
                             20000);
    // Four progress steps and no error: the run is still in its download step when the thread is
    // stopped.
    QCOMPARE(*events.emitted, failedDownload.mid(0, 4)); // still downloading

    // What the window does when it goes during a run: the thread ends soon.
    m_thread->requestInterruption();
    m_thread->quit();
    QVERIFY(m_thread->wait(10000));
    // The stalled, unfinished file is not left behind in the new folder.
    QVERIFY(!QFileInfo::exists(localFileOf(m_fresh, rootFile)));
}

void tst_UpdateWork::downloadsKeepThePermissionsOfWhatTheyReplace()
{
    Stage stage{*m_server, *m_mirror, m_current, m_fresh, QString()};
    const QString program = localFileOf(m_current, rootFile);
    QVERIFY(writeFile(program, "older"));
    // Owner read, write and execute plus group execute: bits a download would not set on its own.
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup));
    serve(stage, release);
    publish(stage, release);

    QCOMPARE(runEngine(), success);
    // The mask keeps the four hex digits of owner, user, group and other flags, so the two files'
    // permissions are compared only on those.
    QCOMPARE(QFile::permissions(localFileOf(m_fresh, rootFile)) & 0x7777, QFile::permissions(program) & 0x7777);
    // The deep file has nothing in the current installation to take permissions from, so it gets
    // no owner execute bit.
    QVERIFY(!(QFile::permissions(localFileOf(m_fresh, deepFile)) & QFile::ExeOwner)); // nothing to take it from
}

// As a copy by the system would: the modification time, and on Windows the
// hidden and system marks, which the client may rely on.
void tst_UpdateWork::copiesKeepTheTimeAndMarksOfTheirOriginals()
{
    Stage stage{*m_server, *m_mirror, m_current, m_fresh, QString()};
    install(stage, release);
    const QDateTime old(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    for (const ManifestFile &file : release) {
        QFile original(localFileOf(m_current, file));
        // Opened for append so setFileTime has an open handle without cutting the file.
        QVERIFY(original.open(QIODevice::Append));
        QVERIFY(original.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // On Windows the mid file is marked hidden and system, and its copy must carry the same marks.
    if (onWindows())
        QCOMPARE(QProcess::execute(QStringLiteral("attrib"),
                                   {QStringLiteral("+h"), QStringLiteral("+s"),
                                    QDir::toNativeSeparators(localFileOf(m_current, midFile))}),
                 0);
    m_server->setManifest(Answer{manifestXml(release, m_server->address())});

    QCOMPARE(runEngine(), success);
    for (const ManifestFile &file : release)
        QCOMPARE(QFileInfo(localFileOf(m_fresh, file)).lastModified().toUTC(), old);
    if (onWindows()) {
        // Wine keeps the system mark but not the hidden one: the copy has
        // what the original has, and the system mark at least.
        const auto marks = [](const QString &file) {
            QProcess attrib;
            attrib.start(QStringLiteral("attrib"), {QDir::toNativeSeparators(file)});
            attrib.waitForFinished();
            // The flag columns come first in attrib's output, before the path, so only the start
            // is searched for H and S.
            const QByteArray flags = attrib.readAllStandardOutput().left(12);
            return QByteArray(QByteArray(flags.contains('H') ? "H" : "") + (flags.contains('S') ? "S" : ""));
        };
        QVERIFY(marks(localFileOf(m_current, midFile)).contains('S'));
        QCOMPARE(marks(localFileOf(m_fresh, midFile)), marks(localFileOf(m_current, midFile)));
        // The root file had no marks, so its copy must have none.
        QCOMPARE(marks(localFileOf(m_fresh, rootFile)), QByteArray());
    }
}

// The copies run on several threads, each making the folders above its
// file; one thread making a folder must never make another's fail.
void tst_UpdateWork::filesMadeAtOnceShareTheirNewFolders()
{
    const int threads = 8;
    // Forty rounds, each in a new root, so a race between folder creations gets many chances to
    // show.
    for (int round = 0; round < 40; ++round) {
        const QString root = m_fresh + QStringLiteral("/round%1").arg(round);
        std::atomic<int> waiting{threads};
        std::atomic<int> opened{0};
        std::vector<std::unique_ptr<QThread>> running;
        for (int i = 0; i < threads; ++i) {
            // i % 2 picks c0 or c1, so the eight threads share a/b, pairs of four share a c
            // folder, and each makes its own d folder.
            const QString name = root + QStringLiteral("/a/b/c%1/d%2/f.bin").arg(i % 2).arg(i);
            running.emplace_back(QThread::create([name, &waiting, &opened] {
                // Made before the countdown, so every thread only has to open once all are ready.
                VerifiedFile file(name, FileItem());
                --waiting;
                // A busy wait until all eight have decremented, so the opens, and the folders they
                // make, race.
                while (waiting > 0) { } // all start at once
                if (file.open())
                    ++opened;
            }));
            running.back()->start();
        }
        for (const auto &thread : running)
            QVERIFY(thread->wait());
        // Every one of the eight opens must succeed, whichever thread made a shared folder first.
        QCOMPARE(opened.load(), threads);
    }
}

// A writer that holds the first bytes makes its file only once more come,
// or at the commit of the item's bytes: a wrong file that fits never
// touches the disk, and one that does not fit is removed as before.
void tst_UpdateWork::heldFileIsMadeOnlyWithTheItemsBytes_data()
{
    QTest::addColumn<QByteArray>("item");       // the signed file
    QTest::addColumn<QByteArrayList>("pieces"); // what is written
    QTest::addColumn<bool>("madeBeforeCommit");
    QTest::addColumn<bool>("committed");
    const QByteArray eight("12345678");
    // Eight bytes within the ten the writer holds: nothing reaches the disk before commit, and the
    // right bytes commit.
    QTest::newRow("the item's bytes, held") << eight << QByteArrayList{"1234", "5678"} << false << true;
    // The right size with other bytes: never made on disk, and commit fails.
    QTest::newRow("other bytes of its size, held") << eight << QByteArrayList{"1234", "567x"} << false << false;
    // Six then two bytes, a split that is not even, still held and committed.
    QTest::newRow("a bare piece, held") << eight << QByteArrayList{"123456", "78"} << false << true;
    const QByteArray twenty = eight + eight + "abcd";
    // Twenty bytes go past the ten held, so the file exists before commit and commits when the
    // bytes match.
    QTest::newRow("the item's bytes, beyond what it holds")
            << twenty << QByteArrayList{eight, eight, "abcd"} << true << true;
    // Past the held bytes with a wrong last byte: the file was made, and the failed commit removes
    // it.
    QTest::newRow("other bytes, beyond what it holds")
            << twenty << QByteArrayList{eight, eight, "abcx"} << true << false;
    // Five bytes for a four-byte item fail while still held, so no file ever appears.
    QTest::newRow("too long while held") << QByteArray("1234") << QByteArrayList{"12345"} << false << false;
}

void tst_UpdateWork::heldFileIsMadeOnlyWithTheItemsBytes()
{
    QFETCH(QByteArray, item);
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, madeBeforeCommit);
    QFETCH(bool, committed);
    FileItem signedItem;
    signedItem.size = item.size();
    // The item's hash as lower-case hex SHA-256 of its bytes, with its size beside it.
    signedItem.sha256 = QString::fromLatin1(Crypto::Digest::hash(Crypto::Digest::Sha256, item).toHex());
    const QString name = m_fresh + QStringLiteral("/sub/held.bin");
    // The 10 is the number of bytes the rows above treat as held before the file is made.
    VerifiedFile file(name, signedItem, 10);
    QVERIFY(file.open());
    for (int i = 0; i < pieces.size(); ++i) {
        // Both ways in: a piece of a QByteArray is held without a copy.
        const bool written =
                i % 2 ? file.write(pieces.at(i).constData(), pieces.at(i).size()) : file.write(pieces.at(i));
        // A refused write ends the writing; commit then has to fail and leave no file.
        if (!written)
            break;
    }
    QCOMPARE(QFileInfo::exists(name), madeBeforeCommit);
    QCOMPARE(file.commit(), committed);
    QCOMPARE(QFileInfo::exists(name), committed);
    if (committed)
        QCOMPARE(readFile(name), item);
}

// Each way a run fails gives its own cause, with the lower layer's where one
// decided it.
void tst_UpdateWork::failureCauses_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("signedOnly"); // with the tests' key, as a build with keys
    QTest::addColumn<UpdateFailure::Kind>("kind");
    QTest::addColumn<ManifestRefusal>("refusal");
    QTest::addColumn<Downloads::Cause>("download");

    using Kind = UpdateFailure::Kind;
    using Cause = Downloads::Cause;
    // Nothing answers, so the failure is the manifest being out of reach, with no refusal and no
    // download cause.
    QTest::newRow("no server") << Setup([](Stage &) { qputenv("LOOMI_UPDATE_SERVER", "http://127.0.0.1:9/"); }) << false
                               << Kind::ManifestUnreachable << ManifestRefusal::None << Cause::None;
    QTest::newRow("not XML") << Setup([](Stage &s) { s.server.setManifest(Answer{"<v><files>"}); }) << false
                             << Kind::ManifestMalformed << ManifestRefusal::None << Cause::None;
    // With the test key loaded, an unsigned manifest is refused as unsigned.
    QTest::newRow("unsigned, with keys") << Setup([](Stage &s) { publish(s, release); }) << true
                                         << Kind::ManifestRefused << ManifestRefusal::Unsigned << Cause::None;
    QTest::newRow("older than installed") << Setup([](Stage &s) {
        s.installed = QStringLiteral("3.0.0");
        publish(s, release);
    }) << false << Kind::Downgrade << ManifestRefusal::None
                                          << Cause::None;
    QTest::newRow("outside the installation") << Setup([](Stage &s) {
        publish(s, {rootFile, ManifestFile{QStringLiteral("\\"), QStringLiteral("..\\x.dll"), "x", {}}});
    }) << false << Kind::ManifestUnsafe << ManifestRefusal::None
                                              << Cause::None;
    // A plain file where the sub folder must go makes a copy fail, with no download cause.
    QTest::newRow("a copy cannot be written") << Setup([](Stage &s) {
        install(s, release);
        publish(s, release);
        QVERIFY(writeFile(s.fresh + QStringLiteral("/sub"), "in the way"));
    }) << false << Kind::CopyFailed << ManifestRefusal::None
                                              << Cause::None;
    // Files that are not served give a network cause.
    QTest::newRow("not found") << Setup([](Stage &s) { publish(s, release); }) << false << Kind::DownloadFailed
                               << ManifestRefusal::None << Cause::Network;
    // Bytes that fail the check give the cause that the file is not the one listed.
    QTest::newRow("another file") << Setup([](Stage &s) {
        serve(s, release);
        s.server.setFile(query(deepFile), Answer{"tampered"});
        publish(s, release);
    }) << false << Kind::DownloadFailed
                                  << ManifestRefusal::None << Cause::NotTheFile;
    QTest::newRow("cut short") << Setup([](Stage &s) {
        serve(s, release);
        s.server.setFile(query(rootFile), Answer{QByteArray(200000, 'x'), 200, Mode::Cut});
        publish(s, release);
    }) << false << Kind::DownloadFailed
                               << ManifestRefusal::None << Cause::CutShort;
}

void tst_UpdateWork::failureCauses()
{
    QFETCH(Setup, setup);
    QFETCH(bool, signedOnly);
    QFETCH(UpdateFailure::Kind, kind);
    QFETCH(ManifestRefusal, refusal);
    QFETCH(Downloads::Cause, download);

    Stage stage{*m_server, *m_mirror, m_current, m_fresh, QString()};
    setup(stage);
    // The key is loaded after setup and before the run, since startEngine copies m_keys into the
    // inputs.
    if (signedOnly) {
        QFile pem(QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/signing/test-signing-key.pub.pem"));
        QVERIFY(pem.open(QIODevice::ReadOnly));
        m_keys = {SigningKey::fromPem(pem.readAll())};
    }
    runEngine(30000, stage.installed);
    QCOMPARE(m_failures->size(), 1);
    QCOMPARE(m_failures->first().kind, kind);
    QCOMPARE(m_failures->first().refusal, refusal);
    QCOMPARE(m_failures->first().download, download);
    // Each failure also carries a non-empty detail.
    QVERIFY(!m_failures->first().detail.isEmpty());
}

// A caller may want a name without the window's digits: the run builds it
// there, or beside it when the name is taken, never in the working folder.
void tst_UpdateWork::newFolderNamedWithoutDigits_data()
{
    QTest::addColumn<bool>("taken"); // by a file
    QTest::addColumn<QString>("built");
    QTest::newRow("free") << false << QStringLiteral("client/fresh");
    // When a file takes the name, the run builds beside it under the name with ".00000" added.
    QTest::newRow("taken") << true << QStringLiteral("client/fresh.00000");
}

void tst_UpdateWork::newFolderNamedWithoutDigits()
{
    QFETCH(bool, taken);
    QFETCH(QString, built);
    // Changed before runEngine, because startEngine reads m_fresh as the new installation path.
    m_fresh = m_dir->filePath(QStringLiteral("client/fresh"));
    if (taken)
        QVERIFY(writeFile(m_fresh, "not a folder"));
    // The working folder's entries before the run; the run must add nothing there.
    const QDir working = QDir::current();
    const QStringList before = working.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    Stage stage{*m_server, *m_mirror, m_current, m_fresh, QString()};
    install(stage, release);
    publish(stage, release);
    QCOMPARE(runEngine(), success);
    QCOMPARE(fileTree(m_dir->filePath(built)), expectedTree(release));
    QCOMPARE(working.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// Provides main and the application object whose event loop qWait and qWaitFor rely on.
QTEST_MAIN(tst_UpdateWork)
#include "tst_updatework.moc"
