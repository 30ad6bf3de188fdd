#include "platform/fonts.h"
#include "wine.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStyle>
#include <QTest>

// How the system draws the windows, as Windows ships. The product's font family, by both of its names, resolves to a
// font that has Chinese and Latin letters: WenQuanYi Micro Hei here, the family itself on Windows, and under Wine the
// family's names as the test prefix's font replacements give them (without them, Qt fell back to a serif math font).
class tst_Look : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void productFamilyResolves_data();
    void productFamilyResolves();
    void focusFramesWaitForTheKeyboard();
};

void tst_Look::initTestCase()
{
    Platform::prepareFonts();
}

void tst_Look::productFamilyResolves_data()
{
    QTest::addColumn<QString>("requested");
    QTest::newRow("English name") << QStringLiteral("Microsoft Yahei");
    QTest::newRow("Chinese name, as the style sheets give it") << QStringLiteral("微软雅黑");
}

void tst_Look::productFamilyResolves()
{
    QFETCH(QString, requested);
    QFont font(requested);
    font.setPixelSize(12);
    const QString resolved = QFontInfo(font).family();
    if (onWindows())
        QVERIFY2(resolved.compare(requested, Qt::CaseInsensitive) == 0
                         || resolved.compare(QLatin1String("Microsoft YaHei"), Qt::CaseInsensitive) == 0,
                 qPrintable(resolved));
    else
        QCOMPARE(resolved, QStringLiteral("WenQuanYi Micro Hei"));
    const QFontMetrics metrics(font);
    QVERIFY(metrics.inFont(QChar(0x66f4))); // 更
    QVERIFY(metrics.inFont(QLatin1Char('A')));
}

// Windows shows focus frames and shortcut underlines only once a key has
// been used (the test prefix is set so, as Wine's default shows them).
void tst_Look::focusFramesWaitForTheKeyboard()
{
    if (!onWindows())
        QSKIP("focus frames that wait for the keyboard are the Windows style's");
    QCOMPARE(QApplication::style()->styleHint(QStyle::SH_UnderlineShortcut), 0);
}

QTEST_MAIN(tst_Look)
#include "tst_look.moc"
