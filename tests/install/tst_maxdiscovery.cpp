#include "basewidget.h"
#include "registryfixture.h"
#include "sandbox.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// One registration of a 3ds Max installation.
struct MaxRegistration
{
    QString product;    // 3dsMax, 3dsMaxDesign, ...
    QString versionKey; // below the product's key: "18.0", "12.0\MAX-1:409"
    QString installDir; // below the test folder
    bool startupFolder; // whether the installation has scripts/Startup
};
Q_DECLARE_METATYPE(MaxRegistration)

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
    QCOMPARE(BaseWidget::readReg(QStringLiteral("SOFTWARE\\Autodesk\\3dsMax\\18.0"), QStringLiteral("Missing")),
             QString());
    QCOMPARE(BaseWidget::readReg(QStringLiteral("SOFTWARE\\Nobody"), QStringLiteral("Installdir")), QString());
}

void tst_MaxDiscovery::allMaxPath_data()
{
    QTest::addColumn<QVector<MaxRegistration>>("registrations");
    QTest::addColumn<QStringList>("expected"); // start-up folders below the test folder, in order
    const QString max = QStringLiteral("3dsMax");
    const QString design = QStringLiteral("3dsMaxDesign");

    QTest::newRow("one 3ds Max 18.0") << QVector<MaxRegistration>{{max, QStringLiteral("18.0"),
                                                                   QStringLiteral("max2016/"), true}}
                                      << QStringList{QStringLiteral("max2016/scripts/Startup")};
    QTest::newRow("one installation registered twice")
            << QVector<MaxRegistration>{{max, QStringLiteral("12.0\\MAX-1:409"), QStringLiteral("max2010/"), true},
                                        {max, QStringLiteral("12.0\\MAX-1:804"), QStringLiteral("max2010/"), true}}
            << QStringList{QStringLiteral("max2010/scripts/Startup"), QStringLiteral("max2010/scripts/Startup")};
    QTest::newRow("no trailing separator: skipped")
            << QVector<MaxRegistration>{{max, QStringLiteral("17.0"), QStringLiteral("max2015"), true}}
            << QStringList();
    QTest::newRow("no start-up folder: skipped")
            << QVector<MaxRegistration>{{max, QStringLiteral("17.0"), QStringLiteral("max2015/"), false}}
            << QStringList();
    QTest::newRow("above 20.0 and other products: never found")
            << QVector<MaxRegistration>{{max, QStringLiteral("21.0"), QStringLiteral("max2019/"), true},
                                        {QStringLiteral("3dsMaxIO"), QStringLiteral("18.0"), QStringLiteral("io/"),
                                         true},
                                        {max, QStringLiteral("18.0\\MAX-1:409"), QStringLiteral("odd/"), true}}
            << QStringList();
    QTest::newRow("scan order: versions, then Max before Design")
            << QVector<MaxRegistration>{{design, QStringLiteral("16.0"), QStringLiteral("design2014/"), true},
                                        {max, QStringLiteral("20.0"), QStringLiteral("max2018/"), true},
                                        {max, QStringLiteral("16.0"), QStringLiteral("max2014/"), true},
                                        {design, QStringLiteral("13.0\\MAX-1:804"), QStringLiteral("design2011/"),
                                         true}}
            << QStringList{QStringLiteral("design2011/scripts/Startup"), QStringLiteral("max2014/scripts/Startup"),
                           QStringLiteral("design2014/scripts/Startup"), QStringLiteral("max2018/scripts/Startup")};
}

void tst_MaxDiscovery::allMaxPath()
{
    QFETCH(QVector<MaxRegistration>, registrations);
    QFETCH(QStringList, expected);
    for (const MaxRegistration &registration : qAsConst(registrations)) {
        const QString installDir = m_dir->filePath(registration.installDir);
        registerMax(registration.product, registration.versionKey, installDir);
        if (registration.startupFolder)
            QVERIFY(QDir().mkpath(QDir::cleanPath(installDir) + QStringLiteral("/scripts/Startup")));
    }
    QStringList wanted;
    for (const QString &folder : expected)
        wanted << m_dir->filePath(folder);
    QCOMPARE(BaseWidget::allMaxPath(), wanted);
}

QTEST_GUILESS_MAIN(tst_MaxDiscovery)
#include "tst_maxdiscovery.moc"
