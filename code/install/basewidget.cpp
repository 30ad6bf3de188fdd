#include "basewidget.h"

#include "configuration.h"
#include "installationkeys.h"
#include "platform/registry.h"
#include "treedeletion.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>

#include <cmath>
#include <cstdlib>

bool chineseUi = true;

bool takeStartupConfiguration()
{
    const Configuration config = readConfiguration(QCoreApplication::applicationDirPath());
    chineseUi = config.isChinese();
    return !config.nothingInstalled();
}

BaseWidget::BaseWidget(QWidget *parent) : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground, true);

    openRegistryKeys();

    const Configuration config = readConfiguration(QCoreApplication::applicationDirPath());
    // Nothing is installed: a copy started outside an installation quits without a word.
    if (config.nothingInstalled())
        std::exit(0);
    exe = config.exe;
    name = config.name;
    nameEN = config.nameEN;
    third = config.third;
    mark = config.mark;
    lang = config.lang;
    appDir = config.appDir;
    installDir = config.installDir;
    installedVersion = config.installedVersion;
    serverBase = config.serverBase;
    outcomeReports = config.outcomeReports;
}

BaseWidget::~BaseWidget()
{
    closeRegistryKeys();
}

// A settings object keeps the first error it met for good, so a write can
// only be tried again, and checked, on keys opened anew.
void BaseWidget::openRegistryKeys()
{
    closeRegistryKeys();
    runSettings = Platform::openRegistryKey(InstallationKeys::runKey());
    uninstallSettings = Platform::openRegistryKey(InstallationKeys::uninstallKey());
    clientSettings = Platform::openRegistryKey(InstallationKeys::clientKey());
    vendorSettings = Platform::openRegistryKey(InstallationKeys::vendorKey());
}

void BaseWidget::closeRegistryKeys()
{
    delete runSettings;
    delete uninstallSettings;
    delete clientSettings;
    delete vendorSettings;
    runSettings = uninstallSettings = clientSettings = vendorSettings = nullptr;
}

bool BaseWidget::isChinese()
{
    chineseUi = isChineseLanguage(lang);
    return chineseUi;
}

void BaseWidget::veryDel(const QString &path)
{
    deleteTree(path);
}

QString BaseWidget::programsPath()
{
    return InstallationKeys::programsFolder();
}

QString BaseWidget::desktopPath()
{
    return InstallationKeys::desktopFolder();
}

QPixmap BaseWidget::partnerLogo() const
{
    return QIcon(installDir + QStringLiteral("/ZQ.ico")).pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off);
}

bool BaseWidget::canDrag(QMouseEvent *)
{
    return true;
}

void BaseWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && canDrag(event))
        dragOffset = event->globalPos() - pos();
    QWidget::mousePressEvent(event);
}

void BaseWidget::mouseMoveEvent(QMouseEvent *event)
{
    // Only x is tested: a press in the window's own left column starts no drag.
    if (dragOffset.x() != 0)
        move(event->globalPos() - dragOffset);
    QWidget::mouseMoveEvent(event);
}

void BaseWidget::mouseReleaseEvent(QMouseEvent *)
{
    dragOffset = QPoint(0, 0);
}

// The rounded rectangle of roundness 1 that the window outline is made of:
// the corner radius is scaled by the rectangle's aspect, which truncates to
// square corners for any window that is not square.
static void addOutlineRect(QPainterPath &path, const QRectF &rect)
{
    const int roundness = 1;
    int xRound = roundness;
    int yRound = roundness;
    if (rect.width() > rect.height())
        xRound = int(roundness * rect.height() / rect.width());
    else
        yRound = int(roundness * rect.width() / rect.height());
    path.addRoundedRect(rect, xRound, yRound, Qt::RelativeSize);
}

void BaseWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color(40, 40, 40);
    const qreal w = width();
    const qreal h = height();
    for (int i = 0; i < 3; ++i) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        addOutlineRect(path, QRectF(3 - i, 3 - i, w - 6 + 2 * i, h - 6 + 2 * i));
        color.setAlpha(int(150 - 70 * std::sqrt(double(i))));
        painter.setPen(color);
        painter.drawPath(path);
    }
}
