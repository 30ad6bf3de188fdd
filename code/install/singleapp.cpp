#include "singleapp.h"

#include "platform/fonts.h"
#include "platform/look.h"

#include <QDebug>
#include <QFont>
#include <QLocalServer>
#include <QLocalSocket>

static const QString instanceName = QStringLiteral("loominet_install");

void SingleApp::followDisplayScale()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

SingleApp::SingleApp(int &argc, char **argv) : QApplication(argc, argv) { }

bool SingleApp::exist()
{
    socket = new QLocalSocket(this);
    socket->connectToServer(instanceName, QIODevice::ReadWrite);
    if (socket->waitForConnected(1000)) {
        qDebug() << "server exist";
        return true;
    }

    // Nobody answered, so a leftover name belongs to a dead instance.
    server = new QLocalServer(this);
    QLocalServer::removeServer(instanceName);
    server->listen(instanceName);
    connect(server, &QLocalServer::newConnection, this, &SingleApp::showUp);
    return false;
}

void SingleApp::useProductLook()
{
    Platform::prepareLook(this);
    Platform::prepareFonts();
    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(12);
    setFont(font);
}
