#include "platform/fonts.h"
#include "wine.h"

#include <QFont>
#include <QFontInfo>
#include <QTest>

// The product's font family, by both of its names, resolves to a font that
// draws Chinese: WenQuanYi Micro Hei here and under Wine (the test prefix
// maps both names), the real one on Windows.
class tst_Fonts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void productFamilyResolves_data();
    void productFamilyResolves();
};

void tst_Fonts::initTestCase()
{
    Platform::prepareFonts();
}

void tst_Fonts::productFamilyResolves_data()
{
    QTest::addColumn<QString>("requested");
    QTest::newRow("English name") << QStringLiteral("Microsoft Yahei");
    QTest::newRow("Chinese name, as the style sheets give it") << QStringLiteral("微软雅黑");
}

void tst_Fonts::productFamilyResolves()
{
    QFETCH(QString, requested);
    QFont font(requested);
    font.setPixelSize(12);
    const QString resolved = QFontInfo(font).family();
    if (onWindows() && !underWine())
        QVERIFY2(resolved.compare(QLatin1String("Microsoft YaHei"), Qt::CaseInsensitive) == 0, qPrintable(resolved));
    else
        QCOMPARE(resolved, QStringLiteral("WenQuanYi Micro Hei"));
}

QTEST_MAIN(tst_Fonts)
#include "tst_fonts.moc"
