#include "basewidget.h"
#include "registryfixture.h"
#include "sandbox.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// 3ds Max installations registered in a registry store of the test's own.
class tst_MaxDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readRegBufferRule_data();
    void readRegBufferRule();
    void allMaxPath_data();
    void allMaxPath();

private:
    void registerMax(const QString &product, const QString &versionKey, const QString &installDir);
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_MaxDiscovery::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    RegistryFixture::useStore(m_dir->filePath(QStringLiteral("registry")));
}

void tst_MaxDiscovery::registerMax(const QString &product, const QString &versionKey, const QString &installDir)
{
    // 3ds Max is a 64-bit program: its entries lie in the 64-bit view.
    std::unique_ptr<QSettings> key(Platform::openRegistryKey(
            QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\%1\\%2").arg(product, versionKey),
            Platform::RegistryView::SixtyFourBit));
    key->setValue(QStringLiteral("Installdir"), installDir);
}

void tst_MaxDiscovery::readRegBufferRule_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("readWhole");
    QTest::newRow("511 units fit") << 511 << true;
    QTest::newRow("512 units do not") << 512 << false;
    QTest::newRow("empty") << 0 << true;
}

void tst_MaxDiscovery::readRegBufferRule()
{
    QFETCH(int, length);
    QFETCH(bool, readWhole);
    const QString value(length, QChar(0x4e2d));
    registerMax(QStringLiteral("3dsMax"), QStringLiteral("18.0"), value);
    QCOMPARE(BaseWidget::readReg(QStringLiteral("SOFTWARE\\Autodesk\\3dsMax\\18.0"), QStringLiteral("Installdir")),
             readWhole ? value : QString());
    QCOMPARE(BaseWidget::readReg(QStringLiteral("SOFTWARE\\Autodesk\\3dsMax\\18.0"), QStringLiteral("Missing")), QString());
    QCOMPARE(BaseWidget::readReg(QStringLiteral("SOFTWARE\\Nobody"), QStringLiteral("Installdir")), QString());
}

void tst_MaxDiscovery::allMaxPath_data()
{
    // Each registration: product, version key, installation folder below the
    // test folder, whether it gets a start-up folder.
    QTest::addColumn<QStringList>("registrations");
    QTest::addColumn<QStringList>("expected"); // start-up folders below the test folder, in order

    QTest::newRow("one 3ds Max 18.0") << QStringList{QStringLiteral("3dsMax|18.0|max2016/|yes")}
                                      << QStringList{QStringLiteral("max2016/scripts/Startup")};
    QTest::newRow("one installation registered twice")
            << QStringList{QStringLiteral("3dsMax|12.0\\MAX-1:409|max2010/|yes"),
                           QStringLiteral("3dsMax|12.0\\MAX-1:804|max2010/|yes")}
            << QStringList{QStringLiteral("max2010/scripts/Startup"), QStringLiteral("max2010/scripts/Startup")};
    QTest::newRow("no trailing separator: skipped")
            << QStringList{QStringLiteral("3dsMax|17.0|max2015|yes")} << QStringList();
    QTest::newRow("no start-up folder: skipped")
            << QStringList{QStringLiteral("3dsMax|17.0|max2015/|no")} << QStringList();
    QTest::newRow("above 20.0 and other products: never found")
            << QStringList{QStringLiteral("3dsMax|21.0|max2019/|yes"), QStringLiteral("3dsMaxIO|18.0|io/|yes"),
                           QStringLiteral("3dsMax|18.0\\MAX-1:409|odd/|yes")}
            << QStringList();
    QTest::newRow("scan order: versions, then Max before Design")
            << QStringList{QStringLiteral("3dsMaxDesign|16.0|design2014/|yes"), QStringLiteral("3dsMax|20.0|max2018/|yes"),
                           QStringLiteral("3dsMax|16.0|max2014/|yes"), QStringLiteral("3dsMaxDesign|13.0\\MAX-1:804|design2011/|yes")}
            << QStringList{QStringLiteral("design2011/scripts/Startup"), QStringLiteral("max2014/scripts/Startup"),
                           QStringLiteral("design2014/scripts/Startup"), QStringLiteral("max2018/scripts/Startup")};
}

void tst_MaxDiscovery::allMaxPath()
{
    QFETCH(QStringList, registrations);
    QFETCH(QStringList, expected);
    for (const QString &registration : registrations) {
        const QStringList parts = registration.split(QLatin1Char('|'));
        const QString installDir = m_dir->filePath(parts.at(2));
        registerMax(parts.at(0), parts.at(1), installDir);
        if (parts.at(3) == QLatin1String("yes"))
            QVERIFY(QDir().mkpath(QDir::cleanPath(installDir) + QStringLiteral("/scripts/Startup")));
    }
    QStringList wanted;
    for (const QString &folder : expected)
        wanted << m_dir->filePath(folder);
    QCOMPARE(BaseWidget::allMaxPath(), wanted);
}

QTEST_GUILESS_MAIN(tst_MaxDiscovery)
#include "tst_maxdiscovery.moc"
