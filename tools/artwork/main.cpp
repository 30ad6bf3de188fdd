// Draws the programs' images. Run through the "artwork" build target, which
// writes them into the source tree; the results are committed, so a build
// needs nothing but this when the artwork changes.

#include "iconfile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextStream>
#include <QVector>
#include <QtEndian>

namespace {

const QColor glyphColor(0xcc, 0xcc, 0xcc);
// The product's gradient, as on the progress bars.
const QColor gradientStart(0x73, 0xb6, 0xff);
const QColor gradientEnd(0x03, 0xe0, 0xaf);

QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

QLinearGradient productGradient(const QPointF &from, const QPointF &to)
{
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0, gradientStart);
    gradient.setColorAt(1, gradientEnd);
    return gradient;
}

// The dark tile the start and finished pictures stand on.
void drawDarkTile(QPainter &p, const QRectF &tile)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(52, 52, 52));
    p.drawRoundedRect(tile, 14, 14);
}

// The product mark: a rounded tile in the progress bar's colours with a
// light loop in it.
QImage logo(int width, int height)
{
    QImage image = blank(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0.5, 0.5, width - 1.0, height - 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(productGradient(tile.topLeft(), tile.bottomRight()));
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

QImage minimizeGlyph(int scale)
{
    QImage image = blank(12 * scale, 12 * scale);
    QPainter p(&image);
    p.scale(scale, scale);
    p.fillRect(QRect(1, 6, 10, 1), glyphColor);
    return image;
}

QImage closeGlyph(int scale)
{
    QImage image = blank(12 * scale, 12 * scale);
    QPainter p(&image);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(glyphColor, 1.2));
    p.drawLine(QPointF(1.5, 1.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 1.5), QPointF(1.5, 10.5));
    return image;
}

// An edition's program icon: the product tile in the edition's colour with
// its code on it.
QImage editionImage(int size, const QColor &color, const QString &code)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF tile(0.5, 0.5, size - 1.0, size - 1.0);
    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    gradient.setColorAt(0, color.lighter(130));
    gradient.setColorAt(1, color.darker(130));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(tile, size * 0.2, size * 0.2);
    if (size >= 24) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setPixelSize(qMax(6, int(size * (code.size() > 2 ? 0.32 : 0.5))));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(tile, Qt::AlignCenter, code);
    } else {
        p.setPen(QPen(Qt::white, qMax(1.0, size / 8.0)));
        p.drawLine(QPointF(size * 0.3, size * 0.3), QPointF(size * 0.3, size * 0.7));
        p.drawLine(QPointF(size * 0.3, size * 0.7), QPointF(size * 0.7, size * 0.7));
    }
    return image;
}

// The start page's picture: a package leaving a tile, in the window's
// colours; the partner editions' variant has no product mark on it.
QImage startPicture(bool productMark, int scale)
{
    QImage image = blank(308 * scale, 154 * scale);
    QPainter p(&image);
    p.scale(scale, scale);
    drawDarkTile(p, QRectF(54, 12, 200, 130));
    p.setBrush(productGradient(QPointF(104, 40), QPointF(204, 120)));
    p.drawPolygon(QPolygonF({{154, 34}, {204, 56}, {154, 78}, {104, 56}}));
    p.setBrush(QColor(0x16, 0x7e, 0xf1));
    p.drawPolygon(QPolygonF({{104, 62}, {150, 83}, {150, 128}, {104, 106}}));
    p.setBrush(QColor(0x03, 0xb0, 0x8a));
    p.drawPolygon(QPolygonF({{158, 83}, {204, 62}, {204, 106}, {158, 128}}));
    if (productMark)
        p.drawImage(QRectF(220, 20, 26, 28), logo(26 * scale, 28 * scale));
    p.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(226, 100), QPointF(246, 120));
    p.drawLine(QPointF(246, 100), QPointF(226, 120));
    return image;
}

// The finished page's picture: an empty tile with a check mark.
QImage finishedPicture(int scale)
{
    QImage image = blank(306 * scale, 138 * scale);
    QPainter p(&image);
    p.scale(scale, scale);
    drawDarkTile(p, QRectF(63, 9, 180, 120));
    p.setBrush(productGradient(QPointF(113, 29), QPointF(193, 109)));
    p.drawEllipse(QPointF(153, 69), 40, 40);
    p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath check;
    check.moveTo(134, 70);
    check.lineTo(148, 84);
    check.lineTo(174, 56);
    p.drawPath(check);
    return image;
}

// One icon image as a 32-bit device-independent bitmap: the header with
// twice the height, the colour rows bottom-up, then an empty AND mask; the
// largest, as Windows takes it since Vista, as PNG.
QByteArray bitmap32(const QImage &source)
{
    if (source.width() >= 256) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        source.save(&buffer, "PNG");
        return png;
    }
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const int maskRow = (w + 31) / 32 * 4;
    QByteArray out(40, '\0');
    qToLittleEndian<quint32>(40, out.data());
    qToLittleEndian<qint32>(w, out.data() + 4);
    qToLittleEndian<qint32>(2 * h, out.data() + 8);
    qToLittleEndian<quint16>(1, out.data() + 12);
    qToLittleEndian<quint16>(32, out.data() + 14);
    qToLittleEndian<quint32>(quint32(w * h * 4 + maskRow * h), out.data() + 20);
    for (int y = h - 1; y >= 0; --y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const char bgra[4] = {char(qBlue(row[x])), char(qGreen(row[x])), char(qRed(row[x])), char(qAlpha(row[x]))};
            out.append(bgra, 4);
        }
    }
    out.append(QByteArray(maskRow * h, '\0'));
    return out;
}

QByteArray iconFile(const QVector<QImage> &images)
{
    using namespace IconFile;
    QByteArray header(headerSize + entrySize * images.size(), '\0');
    qToLittleEndian<quint16>(1, header.data() + 2); // type: icon
    qToLittleEndian<quint16>(quint16(images.size()), header.data() + countOffset);
    QByteArray data;
    for (int i = 0; i < images.size(); ++i) {
        const QByteArray bitmap = bitmap32(images.at(i));
        char *entry = header.data() + headerSize + entrySize * i;
        entry[entryWidth] = char(images.at(i).width() & 0xff); // 0 stands for 256
        entry[entryHeight] = char(images.at(i).height() & 0xff);
        qToLittleEndian<quint16>(1, entry + entryPlanes);
        qToLittleEndian<quint16>(32, entry + entryBitCount);
        qToLittleEndian<quint32>(quint32(bitmap.size()), entry + entryBytes);
        qToLittleEndian<quint32>(quint32(header.size() + data.size()), entry + entryOffset);
        data.append(bitmap);
    }
    return header + data;
}

bool saveBytes(const QByteArray &bytes, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        return true;
    QTextStream(stderr) << "cannot write " << path << '\n';
    return false;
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
    const QString shared = args.at(1) + QStringLiteral("/code/install/images/");
    const QString uninstall = args.at(1) + QStringLiteral("/code/install/uninstall/images/");
    const QString editionIcons = args.at(1) + QStringLiteral("/code/install/update/icons/");

    // Every picture the windows show, and twice as large for displays at
    // 150 % and more, where Qt takes "NAME@2x.png" in place of "NAME.png".
    bool ok = true;
    for (int scale : {1, 2}) {
        const QString suffix = scale == 1 ? QStringLiteral(".png") : QStringLiteral("@2x.png");
        ok = save(logo(13 * scale, 14 * scale), shared + QStringLiteral("logo") + suffix) && ok;
        ok = save(minimizeGlyph(scale), shared + QStringLiteral("min") + suffix) && ok;
        ok = save(closeGlyph(scale), shared + QStringLiteral("close") + suffix) && ok;
        ok = save(startPicture(true, scale), uninstall + QStringLiteral("bg1") + suffix) && ok;
        ok = save(startPicture(false, scale), uninstall + QStringLiteral("bg1_third") + suffix) && ok;
        ok = save(finishedPicture(scale), uninstall + QStringLiteral("bg2") + suffix) && ok;
    }
    // The program's icon in the sizes Windows asks for from 100 % to 200 %:
    // 16 to 32 in title bars and lists, 32 to 64 on the desktop, up to 256
    // in Explorer's large views.
    QVector<QImage> programIcon;
    for (int size : {256, 128, 96, 64, 48, 40, 32, 24, 20, 16})
        programIcon.append(logo(size, size));
    ok = saveBytes(iconFile(programIcon), uninstall + QStringLiteral("uninstall.ico")) && ok;

    // The partner editions' program icons, largest image first, as the
    // client's icon group expects them.
    const struct
    {
        const char *code;
        QColor color;
        bool hasTwentyPixelImage; // HOP's icon has six images, without the 20-pixel one
    } editions[] = {
            {"TAV", QColor(0x16, 0x7e, 0xf1), true},  {"N", QColor(0x2e, 0x9d, 0x5b), true},
            {"RB", QColor(0xd0, 0x3a, 0x3a), true},   {"W", QColor(0x8a, 0x4f, 0xd8), true},
            {"HOP", QColor(0xe0, 0x8a, 0x1e), false}, {"FEK", QColor(0x1b, 0xa3, 0xa8), true},
    };
    for (const auto &edition : editions) {
        QVector<QImage> images;
        for (int size : {128, 64, 48, 32, 24, 20, 16}) {
            if (size != 20 || edition.hasTwentyPixelImage)
                images.append(editionImage(size, edition.color, QLatin1String(edition.code)));
        }
        const QString name = QStringLiteral("ZQ-%1.ico").arg(QLatin1String(edition.code));
        ok = saveBytes(iconFile(images), editionIcons + name) && ok;
    }
    return ok ? 0 : 1;
}
