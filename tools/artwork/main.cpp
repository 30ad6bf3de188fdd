// Draws the programs' images. Run through the "artwork" build target, which
// writes them into the source tree; the results are committed, so a build
// needs nothing but this when the artwork changes.

#include <QCoreApplication>
#include <QFileInfo>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

namespace {

const QColor glyphColor(0xcc, 0xcc, 0xcc);

QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// The product mark: a rounded tile in the progress bar's colours with a
// light loop in it.
QImage logo(int width, int height)
{
    QImage image = blank(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0.5, 0.5, width - 1.0, height - 1.0);
    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    gradient.setColorAt(0, QColor(0x73, 0xb6, 0xff));
    gradient.setColorAt(1, QColor(0x03, 0xe0, 0xaf));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(tile, width * 0.25, height * 0.25);
    QPen pen(Qt::white, qMax(1.0, width / 8.0));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal inset = width * 0.28;
    p.drawLine(QPointF(inset, height * 0.25), QPointF(inset, height * 0.72));
    p.drawLine(QPointF(inset, height * 0.72), QPointF(width - inset, height * 0.72));
    return image;
}

QImage minimizeGlyph()
{
    QImage image = blank(12, 12);
    QPainter p(&image);
    p.fillRect(QRect(1, 6, 10, 1), glyphColor);
    return image;
}

QImage closeGlyph()
{
    QImage image = blank(12, 12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(glyphColor, 1.2));
    p.drawLine(QPointF(1.5, 1.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 1.5), QPointF(1.5, 10.5));
    return image;
}

bool save(const QImage &image, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (image.save(path, "PNG"))
        return true;
    QTextStream(stderr) << "cannot write " << path << '\n';
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: artwork SOURCE_DIR\n";
        return 2;
    }
    const QString update = args.at(1) + QStringLiteral("/code/install/update/images/");

    bool ok = save(logo(13, 14), update + QStringLiteral("logo.png"));
    ok = save(minimizeGlyph(), update + QStringLiteral("min.png")) && ok;
    ok = save(closeGlyph(), update + QStringLiteral("close.png")) && ok;
    return ok ? 0 : 1;
}
