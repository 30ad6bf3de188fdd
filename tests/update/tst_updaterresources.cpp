#include "iconfile.h"

#include <QFile>
#include <QImage>
#include <QTest>
#include <QtEndian>

// The images and edition icons compiled into the updater.
class tst_UpdaterResources : public QObject
{
    Q_OBJECT

private slots:
    void images_data();
    void images();
    void editionIcons_data();
    void editionIcons();
};

void tst_UpdaterResources::images_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QSize>("size");
    QTest::newRow("logo") << QStringLiteral(":/logo.png") << QSize(13, 14);
    QTest::newRow("min") << QStringLiteral(":/min.png") << QSize(12, 12);
    QTest::newRow("close") << QStringLiteral(":/close.png") << QSize(12, 12);
}

void tst_UpdaterResources::images()
{
    QFETCH(QString, resource);
    QFETCH(QSize, size);
    const QImage image(resource);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

void tst_UpdaterResources::editionIcons_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QVector<int>>("sizes");
    const QVector<int> seven{128, 64, 48, 32, 24, 20, 16};
    for (const char *code : {"TAV", "N", "RB", "W", "FEK"})
        QTest::newRow(code) << QString::fromLatin1(code) << seven;
    QTest::newRow("HOP") << QStringLiteral("HOP") << QVector<int>{128, 64, 48, 32, 24, 16};
}

void tst_UpdaterResources::editionIcons()
{
    QFETCH(QString, code);
    QFETCH(QVector<int>, sizes);
    QFile file(QStringLiteral(":/ZQ-%1.ico").arg(code));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray icon = file.readAll();
    QVector<IconFile::Image> images;
    QVERIFY(IconFile::readDirectory(icon, &images));
    QCOMPARE(images.size(), sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        QCOMPARE(images.at(i).width, sizes.at(i));
        QCOMPARE(int(images.at(i).bitsPerPixel), 32);
        QVERIFY(images.at(i).liesInside(icon));
    }
    QVERIFY(!QImage(file.fileName()).isNull());
}

QTEST_GUILESS_MAIN(tst_UpdaterResources)
#include "tst_updaterresources.moc"
