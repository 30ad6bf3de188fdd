#ifndef DISPLAYSCALE_H
#define DISPLAYSCALE_H

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <cmath>

// Checks of a window drawn at a display's scale. A Qt program's scale is
// fixed when its application object is made, so a test program runs one of
// its own functions again as a child at the factor (Qt's QT_SCALE_FACTOR),
// which grabs the window into the file LOOMI_GRAB names.
namespace DisplayScale {

// The labels and buttons whose one-line text does not fit their width in
// their font at the scale the process runs at: text that would be cut.
inline QStringList cutTexts(const QWidget *window)
{
    QStringList cut;
    const auto check = [&cut](const QWidget *widget, const QString &text) {
        if (!text.isEmpty() && QFontMetrics(widget->font()).horizontalAdvance(text) > widget->contentsRect().width())
            cut << widget->objectName() + QStringLiteral(": ") + text;
    };
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->wordWrap() && label->textFormat() != Qt::RichText)
            check(label, label->text());
    }
    for (const QAbstractButton *button : window->findChildren<QAbstractButton *>())
        check(button, button->text());
    return cut;
}

// The file a child run grabs into; empty in the test's own run.
inline QString grabFile()
{
    return qEnvironmentVariable("LOOMI_GRAB");
}

// Runs this test program's function again at factor; the window it grabbed,
// or a null image with what the child said in *log.
inline QImage grabAtScale(const char *function, double factor, const QString &file, QByteArray *log)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(factor));
    env.insert(QStringLiteral("LOOMI_GRAB"), file);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
    const bool ended = child.waitForFinished(60000);
    *log = child.readAll();
    if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QImage();
    return QImage(file);
}

// Whether the grab shows the picture pixel for pixel where the picture is
// opaque (a picture stretched from fewer pixels would not), with its top
// left at topLeft.
inline bool showsPicture(const QImage &grab, const QPoint &topLeft, const QImage &picture)
{
    const QImage shown = grab.convertToFormat(QImage::Format_ARGB32);
    const QImage wanted = picture.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < wanted.height(); ++y) {
        for (int x = 0; x < wanted.width(); ++x) {
            const QRgb pixel = wanted.pixel(x, y);
            if (qAlpha(pixel) != 255)
                continue;
            ++opaque;
            if (shown.pixel(topLeft.x() + x, topLeft.y() + y) != pixel)
                return false;
        }
    }
    return opaque > 0;
}

// The display scales a window must follow, as rows of a column "factor".
inline void addFactorRows()
{
    QTest::addColumn<double>("factor");
    QTest::newRow("100 %") << 1.0;
    QTest::newRow("150 %") << 1.5;
    QTest::newRow("200 %") << 2.0;
}

// The size a window of logical size has on a display at factor.
inline QSize scaled(const QSize &size, double factor)
{
    return QSize(int(std::lround(size.width() * factor)), int(std::lround(size.height() * factor)));
}

// The child's side: the shown window, its texts whole, grabbed into the
// file the parent gave; what went wrong, or nothing.
inline QString saveGrab(QWidget *window)
{
    const QStringList cut = cutTexts(window);
    if (!cut.isEmpty())
        return QStringLiteral("cut: ") + cut.join(QStringLiteral("; "));
    return window->grab().save(grabFile()) ? QString() : QStringLiteral("cannot write ") + grabFile();
}

// The parent's side, for a shown window: grabbed by function at factor, it
// is as large as the factor says and its texts are whole; at 100 % it is
// the window as it is here, pixel for pixel; at 200 % picture shows the
// pixels of the file pictureAt2x. What is wrong, or nothing.
inline QString checkAtScale(QWidget *window, double factor, const char *function, const QString &file,
                            const QWidget *picture, const QString &pictureAt2x)
{
    const QImage unscaled = window->grab().toImage();
    QByteArray log;
    const QImage grab = grabAtScale(function, factor, file, &log);
    if (grab.isNull())
        return QString::fromUtf8(log);
    if (grab.size() != scaled(window->size(), factor))
        return QStringLiteral("grabbed at %1x%2").arg(grab.width()).arg(grab.height());
    if (factor == 1.0 && grab != unscaled.convertToFormat(grab.format()))
        return QStringLiteral("not the window it was");
    if (factor == 2.0 && !showsPicture(grab, picture->mapTo(window, QPoint(0, 0)) * 2, QImage(pictureAt2x)))
        return QStringLiteral("the picture is not drawn from ") + pictureAt2x;
    return QString();
}

} // namespace DisplayScale

#endif // DISPLAYSCALE_H
