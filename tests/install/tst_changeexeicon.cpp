#include "basewidget.h"
#include "iconwriter.h"
#include "pefileview.h"
#include "platform/peimage.h"
#include "registryfixture.h"
#include "sandbox.h"
#include "wine.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <string>

namespace {

const QString fixtures = QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/pe/");

// Whether Debian's pefile can look at the files: not from inside Wine.
bool havePefile()
{
    return !underWine() && QFileInfo::exists(QStringLiteral("/usr/bin/python3"));
}

template<typename T>
QByteArray littleEndian(T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    return QByteArray(bytes, sizeof(T));
}

QString sha1(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

} // namespace

// The few PE header fields the crafted images change, named once.
namespace PeLayout {
const int newHeaderPointer = 0x3C; // in the DOS header: where "PE\0\0" is
const int sectionCount = 4 + 2;    // COFF header fields, from the signature
const int symbolTablePointer = 4 + 8;
const int symbolCount = 4 + 12;
const int optionalHeaderSize = 4 + 16;
const int optionalHeader = 4 + 20;
const int sectionHeaderSize = 40;
const int sectionVirtualAddress = 12; // in a section header
const int sectionRawSize = 16;
const int sectionRawPointer = 20;
const int symbolSize = 18;                   // one COFF symbol record
const int resourceDirectoryRva = 96 + 8 * 2; // PE32 optional header: data directory 2

quint32 u32(const QByteArray &image, int offset)
{
    return qFromLittleEndian<quint32>(image.constData() + offset);
}
quint16 u16(const QByteArray &image, int offset)
{
    return qFromLittleEndian<quint16>(image.constData() + offset);
}
int peHeader(const QByteArray &image)
{
    return int(u32(image, newHeaderPointer));
}
int sectionHeader(const QByteArray &image, int index)
{
    const int pe = peHeader(image);
    return pe + optionalHeader + u16(image, pe + optionalHeaderSize) + index * sectionHeaderSize;
}
// The file offset of a relative virtual address inside the section that holds it.
int fileOffset(const QByteArray &image, quint32 rva)
{
    for (int i = 0; i < u16(image, peHeader(image) + sectionCount); ++i) {
        const int h = sectionHeader(image, i);
        const quint32 va = u32(image, h + 12);
        if (rva >= va && rva < va + u32(image, h + 8))
            return int(u32(image, h + sectionRawPointer) + (rva - va));
    }
    return -1;
}
} // namespace PeLayout

using Craft = std::function<void(QByteArray &)>;
Q_DECLARE_METATYPE(Craft)
Q_DECLARE_METATYPE(IconImage)

class tst_ChangeExeIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesTheSelectedImages_data();
    void writesTheSelectedImages();
    void leavesTheExecutableAlone_data();
    void leavesTheExecutableAlone();
    void craftedImages_data();
    void craftedImages();
    void doneMeansReadable_data();
    void doneMeansReadable();
    void symbolTableMovesWithTheData();

private:
    bool change(const QString &icon, const QString &exe);

    QTemporaryDir m_store;
};

void tst_ChangeExeIcon::initTestCase()
{
    QVERIFY(m_store.isValid());
    RegistryFixture::useStore(m_store.path());
    QVERIFY(RegistryFixture::registerInstallation(m_store.path()));
}

bool tst_ChangeExeIcon::change(const QString &icon, const QString &exe)
{
    BaseWidget widget;
    std::wstring iconPath = icon.toStdWString();
    std::wstring exePath = exe.toStdWString();
    return widget.ChangeExeIcon(iconPath.data(), exePath.data());
}

void tst_ChangeExeIcon::writesTheSelectedImages_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QVector<IconImage>>("images");
    QTest::addColumn<QVector<int>>("expected"); // image index for identifiers 1 to 7

    auto image = [](int i, quint16 bits, int size = 700) {
        return IconImage{bits, QByteArray(size + i, char('A' + i))};
    };
    QVector<IconImage> seven, nine, three, one, hop, mixed, large;
    for (int i = 0; i < 7; ++i)
        seven << image(i, 32);
    for (int i = 0; i < 9; ++i)
        nine << image(i, 32);
    for (int i = 0; i < 3; ++i)
        three << image(i, 32);
    one << image(0, 32);
    for (int i = 0; i < 6; ++i)
        hop << image(i, 32);
    // 32-bit images between 8-bit ones: only the 32-bit ones count.
    mixed << image(0, 8) << image(1, 32) << image(2, 32) << image(3, 8) << image(4, 32) << image(5, 32) << image(6, 32)
          << image(7, 32) << image(8, 4) << image(9, 32);
    for (int i = 0; i < 7; ++i)
        large << image(i, 32, 120000); // the resources no longer fit where they were

    for (const QString &fixture : {QStringLiteral("client-pe32.exe"), QStringLiteral("client-pe64.exe")}) {
        const QByteArray tag = fixture.toLatin1();
        QTest::addRow("%s, seven", tag.constData()) << fixture << seven << QVector<int>{0, 1, 2, 3, 4, 5, 6};
        QTest::addRow("%s, nine", tag.constData()) << fixture << nine << QVector<int>{0, 1, 2, 3, 4, 5, 6};
        QTest::addRow("%s, three", tag.constData()) << fixture << three << QVector<int>{0, 0, 0, 0, 0, 1, 2};
        QTest::addRow("%s, one", tag.constData()) << fixture << one << QVector<int>{0, 0, 0, 0, 0, 0, 0};
        QTest::addRow("%s, six (HOP)", tag.constData()) << fixture << hop << QVector<int>{0, 0, 1, 2, 3, 4, 5};
        QTest::addRow("%s, mixed depths", tag.constData()) << fixture << mixed << QVector<int>{1, 2, 4, 5, 6, 7, 9};
        QTest::addRow("%s, larger images", tag.constData()) << fixture << large << QVector<int>{0, 1, 2, 3, 4, 5, 6};
    }
}

void tst_ChangeExeIcon::writesTheSelectedImages()
{
    QFETCH(QString, fixture);
    QFETCH(QVector<IconImage>, images);
    QFETCH(QVector<int>, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = copyProgram(fixtures + fixture, dir.path());
    QVERIFY(!exe.isEmpty());
    const QString icon = dir.filePath(QStringLiteral("ZQ.ico"));
    QVERIFY(writeFile(icon, iconFile(images)));
    const QJsonObject before = havePefile() ? pefileView(exe) : QJsonObject();
    QVERIFY(!havePefile() || !before.isEmpty());
    Platform::PeImage original;
    QVERIFY2(original.load(readFile(exe)), qPrintable(original.errorString()));

    QVERIFY(change(icon, exe));

    // Our reader: identifiers 1 to 7 hold the chosen images, all else is as it was.
    Platform::PeImage changed;
    QVERIFY2(changed.load(readFile(exe)), qPrintable(changed.errorString()));
    QCOMPARE(changed.resources().size(), original.resources().size());
    for (int id = 1; id <= 7; ++id)
        QCOMPARE(changed.resource(Platform::PeImage::iconType, quint16(id), Platform::PeImage::englishUs),
                 images.at(expected.at(id - 1)).data);
    for (const Platform::PeImage::Resource &r : original.resources()) {
        if (r.type.isString() || r.type.number != 3) {
            const auto same = std::find_if(changed.resources().begin(), changed.resources().end(), [&](const auto &c) {
                return c.type == r.type && c.name == r.name && c.language == r.language;
            });
            QVERIFY(same != changed.resources().end());
            QCOMPARE(same->data, r.data);
            QCOMPARE(same->codePage, r.codePage);
        }
    }

    QVERIFY(QFileInfo(exe).permissions() & QFileDevice::ExeOwner);
    if (!havePefile())
        return;

    // Debian's pefile: still a well-formed image with consistent headers.
    const QJsonObject after = pefileView(exe);
    QVERIFY(!after.isEmpty());
    QCOMPARE(after.value(QStringLiteral("warnings")), before.value(QStringLiteral("warnings")));
    QCOMPARE(after.value(QStringLiteral("checksum")), before.value(QStringLiteral("checksum")));
    QVERIFY(after.value(QStringLiteral("sizeOfImageOk")).toBool());
    const QJsonObject resources = after.value(QStringLiteral("resources")).toObject();
    QJsonObject wanted = before.value(QStringLiteral("resources")).toObject();
    for (int id = 1; id <= 7; ++id)
        wanted.insert(
                QStringLiteral("%1/%2/%3").arg(Platform::PeImage::iconType).arg(id).arg(Platform::PeImage::englishUs),
                sha1(images.at(expected.at(id - 1)).data));
    QCOMPARE(resources, wanted);
    const QJsonObject sections = after.value(QStringLiteral("sections")).toObject();
    const QJsonObject oldSections = before.value(QStringLiteral("sections")).toObject();
    for (auto it = oldSections.begin(); it != oldSections.end(); ++it)
        QCOMPARE(sections.value(it.key()), it.value());
}

void tst_ChangeExeIcon::leavesTheExecutableAlone_data()
{
    QTest::addColumn<QByteArray>("icon");    // null: no icon file
    QTest::addColumn<QString>("executable"); // a fixture, "text", "missing" or "read-only"

    const QByteArray good = iconFile({{32, QByteArray(500, 'x')}});
    const QByteArray countTooLarge = QByteArray(good).replace(4, 2, littleEndian<quint16>(40));
    const QByteArray beyondTheEnd = QByteArray(good).replace(6 + 12, 4, littleEndian<quint32>(quint32(good.size())));

    QTest::newRow("no icon file") << QByteArray() << QStringLiteral("client-pe64.exe");
    QTest::newRow("icon shorter than its header") << QByteArray("\0\0\1", 3) << QStringLiteral("client-pe64.exe");
    QTest::newRow("count larger than the file") << countTooLarge << QStringLiteral("client-pe64.exe");
    QTest::newRow("image beyond the end") << beyondTheEnd << QStringLiteral("client-pe32.exe");
    QTest::newRow("no 32-bit image") << iconFile({{8, "abc"}, {24, "def"}}) << QStringLiteral("client-pe32.exe");
    QTest::newRow("not a PE file") << good << QStringLiteral("text");
    if (!underWine()) // Wine, run by root here, writes read-only files
        QTest::newRow("read-only executable") << good << QStringLiteral("read-only");
    QTest::newRow("no executable") << good << QStringLiteral("missing");
}

void tst_ChangeExeIcon::leavesTheExecutableAlone()
{
    QFETCH(QByteArray, icon);
    QFETCH(QString, executable);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString exe = dir.filePath(QStringLiteral("client.exe"));
    if (executable == QLatin1String("text")) {
        QVERIFY(writeFile(exe, "MZ but nothing more\n"));
    } else if (executable != QLatin1String("missing")) {
        const QString source =
                executable == QLatin1String("read-only") ? QStringLiteral("client-pe64.exe") : executable;
        QVERIFY(QFile::copy(fixtures + source, exe));
        if (executable == QLatin1String("read-only"))
            QVERIFY(QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    }
    const QString iconPath = dir.filePath(QStringLiteral("ZQ.ico"));
    if (!icon.isNull())
        QVERIFY(writeFile(iconPath, icon));
    const QByteArray before = readFile(exe);

    QVERIFY(!change(iconPath, exe));
    QCOMPARE(readFile(exe), before);
    QCOMPARE(QFileInfo::exists(exe), executable != QLatin1String("missing"));
}

void tst_ChangeExeIcon::craftedImages_data()
{
    using namespace PeLayout;
    QTest::addColumn<Craft>("craft");
    QTest::addColumn<bool>("changed"); // false: refused and left as it was

    // Loaders ignore where a section without raw data (.bss) says it lies.
    for (quint32 pointer : {0x90000000u, 0x60000000u}) {
        QTest::addRow("empty section pointing to %x", pointer) << Craft([pointer](QByteArray &image) {
            for (int i = 0; i < u16(image, peHeader(image) + sectionCount); ++i) {
                const int h = sectionHeader(image, i);
                if (u32(image, h + sectionRawSize) == 0)
                    image.replace(h + sectionRawPointer, 4, littleEndian<quint32>(pointer));
            }
        }) << true;
    }
    QTest::newRow("no sections") << Craft([](QByteArray &image) {
        image.replace(peHeader(image) + sectionCount, 2, littleEndian<quint16>(0));
    }) << false;
    QTest::newRow("raw data overlapping the headers") << Craft([](QByteArray &image) {
        image.replace(sectionHeader(image, 0) + sectionRawPointer, 4, littleEndian<quint32>(0x200));
    }) << false;
    QTest::newRow("two sections at one address") << Craft([](QByteArray &image) {
        image.replace(sectionHeader(image, 1) + sectionVirtualAddress, 4,
                      image.mid(sectionHeader(image, 0) + sectionVirtualAddress, 4));
    }) << false;
    QTest::newRow("raw data of two sections overlapping") << Craft([](QByteArray &image) {
        image.replace(sectionHeader(image, 1) + sectionRawSize, 4, littleEndian<quint32>(0x10000));
    }) << false;
    // Every type entry leads to the first type's directory: a tree that
    // would be read over and over.
    QTest::newRow("resource directories shared") << Craft([](QByteArray &image) {
        const int root = fileOffset(image, u32(image, peHeader(image) + optionalHeader + resourceDirectoryRva));
        const int entries = u16(image, root + 12) + u16(image, root + 14);
        const QByteArray first = image.mid(root + 16 + 4, 4);
        for (int i = 1; i < entries; ++i)
            image.replace(root + 16 + 8 * i + 4, 4, first);
    }) << false;
}

void tst_ChangeExeIcon::craftedImages()
{
    QFETCH(Craft, craft);
    QFETCH(bool, changed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray image = readFile(fixtures + QStringLiteral("client-pe32.exe"));
    QVERIFY(!image.isEmpty());
    craft(image);
    const QString exe = dir.filePath(QStringLiteral("client.exe"));
    QVERIFY(writeFile(exe, image));
    const QString icon = dir.filePath(QStringLiteral("ZQ.ico"));
    const IconImage large{32, QByteArray(150000, 'L')}; // too large for the old place
    QVERIFY(writeFile(icon, iconFile({large})));

    QCOMPARE(change(icon, exe), changed);
    if (!changed) {
        QCOMPARE(readFile(exe), image);
        return;
    }
    const QByteArray after = readFile(exe);
    QVERIFY(after.size() < image.size() + 1024 * 1024);
    Platform::PeImage changedImage;
    QVERIFY2(changedImage.load(after), qPrintable(changedImage.errorString()));
    QCOMPARE(changedImage.resource(Platform::PeImage::iconType, 1, Platform::PeImage::englishUs), large.data);
    if (!havePefile())
        return;
    const QJsonObject view = pefileView(exe);
    QVERIFY(!view.isEmpty());
    QVERIFY(view.value(QStringLiteral("sizeOfImageOk")).toBool());
    QCOMPARE(
            view.value(QStringLiteral("resources"))
                    .toObject()
                    .value(QStringLiteral("%1/1/%2").arg(Platform::PeImage::iconType).arg(Platform::PeImage::englishUs))
                    .toString(),
            sha1(large.data));
}

// Inputs the fuzzer found: whatever becomes of them, a change reported as
// done leaves an image whose resources read back as written.
void tst_ChangeExeIcon::doneMeansReadable_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("changed");
    QTest::newRow("sections at address zero") << QStringLiteral("crafted/sections-at-address-zero.exe") << true;
    QTest::newRow("headers beyond the end") << QStringLiteral("crafted/no-raw-data.exe") << false;
    QTest::newRow("a section beyond the address space")
            << QStringLiteral("crafted/section-beyond-address-space.exe") << false;
}

void tst_ChangeExeIcon::doneMeansReadable()
{
    QFETCH(QString, fixture);
    QFETCH(bool, changed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = dir.filePath(QStringLiteral("client.exe"));
    QVERIFY(QFile::copy(fixtures + fixture, exe));
    QVERIFY(QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner));
    const QString icon = dir.filePath(QStringLiteral("ZQ.ico"));
    const IconImage image{32, QByteArray(3000, 'r')};
    QVERIFY(writeFile(icon, iconFile({image})));
    const QByteArray before = readFile(exe);

    const bool done = change(icon, exe);
    if (QSysInfo::productType() != QLatin1String("windows")) // the system's writer decides there
        QCOMPARE(done, changed);
    if (!done) {
        QCOMPARE(readFile(exe), before);
        return;
    }
    Platform::PeImage written;
    QVERIFY2(written.load(readFile(exe)), qPrintable(written.errorString()));
    QCOMPARE(written.resource(Platform::PeImage::iconType, 1, Platform::PeImage::englishUs), image.data);
}

void tst_ChangeExeIcon::symbolTableMovesWithTheData()
{
    using namespace PeLayout;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = copyProgram(fixtures + QStringLiteral("client-pe32-symbols.exe"), dir.path());
    QVERIFY(!exe.isEmpty());
    const QByteArray before = readFile(exe);
    const int coff = peHeader(before);
    const quint32 symbols = u32(before, coff + symbolTablePointer);
    QVERIFY(symbols != 0);
    // The symbols and the string table after them run to the end of the file.
    const QByteArray table = before.mid(int(symbols));
    QVERIFY(table.size() > int(u32(before, coff + symbolCount)) * symbolSize);
    const QString icon = dir.filePath(QStringLiteral("ZQ.ico"));
    QVERIFY(writeFile(icon, iconFile({{32, QByteArray(150000, 'S')}})));

    if (QSysInfo::productType() == QLatin1String("windows")) {
        // The system's writer would leave the table behind: such a file stays as it is.
        QVERIFY(!change(icon, exe));
        QCOMPARE(readFile(exe), before);
        return;
    }
    QVERIFY(change(icon, exe));
    const QByteArray after = readFile(exe);
    const quint32 moved = u32(after, coff + symbolTablePointer);
    QVERIFY(moved != symbols);
    QCOMPARE(after.mid(int(moved), table.size()), table);
}

QTEST_MAIN(tst_ChangeExeIcon)
#include "tst_changeexeicon.moc"
