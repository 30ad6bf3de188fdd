/*
 * Checks compareReleaseVersions with a table of version pairs and the expected sign of comparing
 * them. Each row is run in both argument orders, so the comparison must also be antisymmetric.
 */
#include "releaseversion.h"

#include <QTest>

class tst_ReleaseVersion : public QObject
{
    Q_OBJECT

private slots:
    void comparesPartByPartAsNumbers_data();
    void comparesPartByPartAsNumbers();
};

void tst_ReleaseVersion::comparesPartByPartAsNumbers_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");

    QTest::newRow("equal") << QStringLiteral("2.1.0") << QStringLiteral("2.1.0") << 0;
    QTest::newRow("a missing part is 0") << QStringLiteral("1.0") << QStringLiteral("1.0.0") << 0;
    QTest::newRow("leading zeros") << QStringLiteral("01.002") << QStringLiteral("1.2") << 0;
    QTest::newRow("zero written as zeros") << QStringLiteral("1.000") << QStringLiteral("1") << 0;
    // Compared as text, 1.10 would sort before 1.9. Compared as numbers, the second parts are 10
    // and 9, so 1.10 comes after.
    QTest::newRow("numbers, not text") << QStringLiteral("1.10") << QStringLiteral("1.9") << 1;
    QTest::newRow("a later part") << QStringLiteral("2.0.1") << QStringLiteral("2.0") << 1;
    QTest::newRow("an earlier part decides") << QStringLiteral("1.99.99") << QStringLiteral("2.0") << -1;
    // Both second parts exceed 64 bits, so the expected 1 holds only if parts are compared without
    // conversion to a fixed-width integer, where both would overflow.
    QTest::newRow("beyond any integer type")
            << QStringLiteral("1.99999999999999999999999") << QStringLiteral("1.99999999999999999999998") << 1;
}

void tst_ReleaseVersion::comparesPartByPartAsNumbers()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);

    QCOMPARE(compareReleaseVersions(a, b), order);
    // Swapping the arguments must flip the sign. For the equal rows -0 is 0, so the same check
    // covers them.
    QCOMPARE(compareReleaseVersions(b, a), -order);
}

QTEST_GUILESS_MAIN(tst_ReleaseVersion)
#include "tst_releaseversion.moc"
