#include "basewidget.h"

#include "installationkeys.h"
#include "platform/registry.h"
#include "treedeletion.h"

#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>

#include <cmath>
#include <cstdlib>

bool chineseUi = true;

QJsonObject parseJsonObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

BaseWidget::BaseWidget(QWidget *parent) : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground, true);

    openRegistryKeys();

    appDir = QCoreApplication::applicationDirPath();

    const QString iniPath = appDir + QStringLiteral("/ZQ.ini");
    if (QFile::exists(iniPath))
        readIniConfiguration(iniPath);
    else
        readRegisteredConfiguration();

    QSettings service(appDir + QStringLiteral("/service.ini"), QSettings::IniFormat);
    serverBase = service.value(QStringLiteral("server/bs")).toString();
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

void BaseWidget::readIniConfiguration(const QString &iniPath)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.setIniCodec("GB2312");
    exe = ini.value(QStringLiteral("info/exe")).toString();
    name = ini.value(QStringLiteral("info/name")).toString();
    nameEN = ini.value(QStringLiteral("info/nameEN")).toString();
    third = ini.value(QStringLiteral("info/third")).toString();
    mark = ini.value(QStringLiteral("info/mark")).toString();
    lang = ini.value(QStringLiteral("info/lang")).toString();
}

void BaseWidget::readRegisteredConfiguration()
{
    uninstallSettings->beginGroup(InstallationKeys::uninstallEntry());
    installDir = uninstallSettings->value(QStringLiteral("installDir")).toString();
    uninstallSettings->endGroup();

    // Nothing is installed: a copy started outside an installation quits without a word.
    if (installDir.isEmpty())
        std::exit(0);

    const QJsonObject info = parseJsonObject(clientSettings->value(QStringLiteral("info")).toString());
    third = info.value(QStringLiteral("third")).toString();
    name = info.value(QStringLiteral("name")).toString();
    nameEN = info.value(QStringLiteral("nameEN")).toString();
    exe = info.value(QStringLiteral("exe")).toString();
    mark = info.value(QStringLiteral("mark")).toString();
    lang = info.value(QStringLiteral("lang")).toString();
}

bool BaseWidget::isChinese()
{
    chineseUi = true;
    if (lang == QLatin1String("en_us"))
        chineseUi = false;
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
