// The patch applier against patches made by Debian's bsdiff, and against
// crafted ones that lie about their parts.
#include "binarypatch.h"
#include "sandbox.h"

#include <QBuffer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <bzlib.h>

#include <limits>

namespace {

QByteArray number(qint64 value)
{
    QByteArray bytes(8, '\0');
    quint64 magnitude = quint64(value < 0 ? -value : value);
    for (int i = 0; i < 8; ++i, magnitude >>= 8)
        bytes[i] = char(magnitude & 0xff);
    if (value < 0)
        bytes[7] = char(bytes[7] | 0x80);
    return bytes;
}

QByteArray bzip2(const QByteArray &data)
{
    QByteArray out(data.size() + data.size() / 100 + 600, '\0');
    unsigned length = unsigned(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char *>(data.constData()), unsigned(data.size()), 9, 0,
                                 0)
        != BZ_OK)
        qFatal("bzip2 failed");
    out.truncate(int(length));
    return out;
}

struct Triple
{
    qint64 added, inserted, seek;
};

// A patch in bsdiff's form from its parts, whatever they say.
QByteArray craft(const QVector<Triple> &control, const QByteArray &diff, const QByteArray &extra, qint64 newSize)
{
    QByteArray controlBytes;
    for (const Triple &t : control)
        controlBytes += number(t.added) + number(t.inserted) + number(t.seek);
    const QByteArray controlBlock = bzip2(controlBytes);
    const QByteArray diffBlock = bzip2(diff);
    return "BSDIFF40" + number(controlBlock.size()) + number(diffBlock.size()) + number(newSize) + controlBlock
            + diffBlock + bzip2(extra);
}

BinaryPatch::Sink collectingInto(QByteArray *result)
{
    return [result](const char *data, int length) {
        result->append(data, length);
        return true;
    };
}

BinaryPatch::Refusal applied(const QByteArray &patchBytes, const QByteArray &oldBytes, qint64 newSize,
                             const BinaryPatch::Sink &sink, QString *why)
{
    QBuffer patch;
    patch.setData(patchBytes);
    QBuffer old;
    old.setData(oldBytes);
    patch.open(QIODevice::ReadOnly);
    old.open(QIODevice::ReadOnly);
    return BinaryPatch::apply(&patch, &old, newSize, sink, why);
}

} // namespace

Q_DECLARE_METATYPE(BinaryPatch::Refusal)

class tst_BinaryPatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void makesWhatBsdiffDiffed_data();
    void makesWhatBsdiffDiffed();
    void refusesBrokenPatches_data();
    void refusesBrokenPatches();
    void addsNothingBeforeTheOldFileAndStopsWhenTold();

private:
    QByteArray bsdiff(const QByteArray &oldBytes, const QByteArray &newBytes);
    QTemporaryDir m_dir;
};

void tst_BinaryPatch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("bsdiff")).isEmpty())
        QFAIL("Debian's bsdiff is missing: bash tools/setup.sh installs it");
}

QByteArray tst_BinaryPatch::bsdiff(const QByteArray &oldBytes, const QByteArray &newBytes)
{
    const QString oldFile = m_dir.filePath(QStringLiteral("old"));
    const QString newFile = m_dir.filePath(QStringLiteral("new"));
    const QString patchFile = m_dir.filePath(QStringLiteral("patch"));
    for (const auto &[name, bytes] : {std::pair{oldFile, oldBytes}, std::pair{newFile, newBytes}}) {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QByteArray();
    }
    if (QProcess::execute(QStringLiteral("bsdiff"), {oldFile, newFile, patchFile}) != 0)
        return QByteArray();
    QFile patch(patchFile);
    return patch.open(QIODevice::ReadOnly) ? patch.readAll() : QByteArray();
}

void tst_BinaryPatch::makesWhatBsdiffDiffed_data()
{
    QTest::addColumn<QByteArray>("oldBytes");
    QTest::addColumn<QByteArray>("newBytes");

    const QByteArray program = randomBytes(3 << 20, 1); // three of the applier's pieces
    QByteArray rebuilt = program;
    rebuilt.replace(1000, 64, randomBytes(64, 2));
    rebuilt.insert(1500000, randomBytes(70000, 3));
    rebuilt.remove(2500000, 40000);
    rebuilt.append(randomBytes(5000, 4));

    QTest::newRow("a program rebuilt") << program << rebuilt;
    QTest::newRow("one byte changed") << QByteArray("hello world\n") << QByteArray("hello World\n");
    QTest::newRow("the same file") << program << program;
    QTest::newRow("a tail cut") << program << program.left(100000);
    QTest::newRow("from a byte") << QByteArray(1, 'x') << randomBytes(100000, 5);
    QTest::newRow("reversed halves") << program << program.mid(program.size() / 2) + program.left(program.size() / 2);
}

void tst_BinaryPatch::makesWhatBsdiffDiffed()
{
    QFETCH(QByteArray, oldBytes);
    QFETCH(QByteArray, newBytes);

    const QByteArray patch = bsdiff(oldBytes, newBytes);
    QVERIFY(patch.startsWith("BSDIFF40"));
    QByteArray result;
    QString why;
    QVERIFY2(applied(patch, oldBytes, newBytes.size(), collectingInto(&result), &why) == BinaryPatch::Refusal::None,
             qPrintable(why));
    QVERIFY(result == newBytes);
}

void tst_BinaryPatch::refusesBrokenPatches_data()
{
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<qint64>("newSize");
    QTest::addColumn<BinaryPatch::Refusal>("refusal");
    using Refusal = BinaryPatch::Refusal;

    const QByteArray oldBytes = randomBytes(200000, 6);
    QByteArray newBytes = oldBytes;
    newBytes.replace(5000, 100, randomBytes(100, 7));
    const QByteArray good = bsdiff(oldBytes, newBytes);
    const qint64 size = newBytes.size();
    QByteArray flipped = good;
    flipped[40] = char(flipped[40] ^ 0x10); // inside the control's bzip2 stream

    QTest::newRow("not a patch") << QByteArray("MZ\x90\0 a program, not a patch") << size << Refusal::NotAPatch;
    QTest::newRow("empty") << QByteArray() << size << Refusal::NotAPatch;
    QTest::newRow("another size") << good << size + 1 << Refusal::OtherSize;
    QTest::newRow("cut short") << good.left(good.size() - 20) << size << Refusal::PartsDoNotFit;
    QTest::newRow("a flipped bit") << flipped << size << Refusal::ControlCorrupt;
    QTest::newRow("parts longer than the patch")
            << good.left(8) + number(good.size()) + good.mid(16) << size << Refusal::PartsDoNotFit;
    QTest::newRow("a negative part") << good.left(16) + number(-1) + good.mid(24) << size << Refusal::PartsDoNotFit;
    QTest::newRow("control: a negative length")
            << craft({{-5, 10, 0}}, QByteArray(), QByteArray(10, 'x'), 5) << qint64(5) << Refusal::ControlOutside;
    QTest::newRow("control: more than the new file")
            << craft({{4, 4, 0}}, QByteArray(4, '\0'), QByteArray(4, 'x'), 6) << qint64(6) << Refusal::ControlOutside;
    QTest::newRow("control: a seek to the end of numbers")
            << craft({{1, 0, std::numeric_limits<qint64>::max()}, {1, 0, 0}}, QByteArray(2, '\0'), QByteArray(), 2)
            << qint64(2) << Refusal::ControlOutside;
    const qint64 farthest = qint64(1) << 60; // the farthest one seek may go
    QTest::newRow("control: seeks that add up beyond any file")
            << craft({{1, 0, farthest}, {1, 0, farthest}}, QByteArray(2, '\0'), QByteArray(), 2) << qint64(2)
            << Refusal::ControlOutside;
    QTest::newRow("control: too short for the new file")
            << craft({{1, 1, 0}}, QByteArray(1, '\0'), QByteArray(1, 'x'), 4) << qint64(4) << Refusal::ControlCorrupt;
    QTest::newRow("control: a million triples that make nothing")
            << craft(QVector<Triple>(1000000, {0, 0, 0}), QByteArray(), QByteArray(1, 'x'), 1) << qint64(1)
            << Refusal::NoProgress;
    QTest::newRow("fewer new bytes than the control says")
            << craft({{0, 8, 0}}, QByteArray(), QByteArray(3, 'x'), 8) << qint64(8) << Refusal::PartCorrupt;
}

void tst_BinaryPatch::refusesBrokenPatches()
{
    QFETCH(QByteArray, patch);
    QFETCH(qint64, newSize);
    QFETCH(BinaryPatch::Refusal, refusal);

    QByteArray result;
    QString why;
    QVERIFY2(applied(patch, randomBytes(200000, 6), newSize, collectingInto(&result), &why) == refusal,
             qPrintable(why));
    QVERIFY(!why.isEmpty());
    QVERIFY(result.size() <= newSize);
}

// A seek before the old file's start adds nothing there, as in bspatch; a
// sink that refuses ends the patching.
void tst_BinaryPatch::addsNothingBeforeTheOldFileAndStopsWhenTold()
{
    const QByteArray patch = craft({{4, 0, -100}, {4, 0, 0}}, QByteArray(8, '\1'), QByteArray(), 8);
    QByteArray result;
    QString why;
    QVERIFY2(applied(patch, QByteArray("abcdefgh"), 8, collectingInto(&result), &why) == BinaryPatch::Refusal::None,
             qPrintable(why));
    QCOMPARE(result, QByteArray("bcde\1\1\1\1"));

    QCOMPARE(applied(
                     patch, QByteArray("abcdefgh"), 8, [](const char *, int) { return false; }, &why),
             BinaryPatch::Refusal::SinkRefused);
}

QTEST_GUILESS_MAIN(tst_BinaryPatch)
#include "tst_binarypatch.moc"
