// loomi-server: the reference update server and reasons service, for local
// use, tests and demos, over HTTP or HTTPS. Put any HTTP cache or CDN in
// front of it for scale: every address it answers is stable for a published
// version (docs/vendors.md has nginx and a systemd unit for production).

#include "referenceserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>

namespace {
ReferenceServer *running = nullptr;
void stopOnSignal(int)
{
    if (running)
        running->stop();
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("loomi-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves the releases that loomi-publish wrote into RELEASES."));
    parser.addHelpOption();
    const QCommandLineOption releasesOption(QStringLiteral("releases"), QStringLiteral("Folder of all releases."),
                                            QStringLiteral("RELEASES"));
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
                                        QStringLiteral("PORT"), QStringLiteral("8080"));
    const QCommandLineOption reasonsOption(
            QStringLiteral("reasons"),
            QStringLiteral("JSON file of uninstall reasons: {\"rows\":[{\"id\",\"reason\",\"order\"}]}."),
            QStringLiteral("FILE"));
    const QCommandLineOption reportsOption(QStringLiteral("reports"),
                                           QStringLiteral("File the uninstall reports are appended to, one a line."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption headDeadlineOption(
            QStringLiteral("head-deadline"), QStringLiteral("Seconds a client may take to send a request head."),
            QStringLiteral("SECONDS"), QString::number(ReferenceServer::defaultHeadDeadline.count()));
    const QCommandLineOption tlsCertOption(
            QStringLiteral("tls-cert"),
            QStringLiteral("Serve HTTPS with this certificate (PEM: the server's, then any intermediates)."),
            QStringLiteral("FILE"));
    const QCommandLineOption tlsKeyOption(
            QStringLiteral("tls-key"), QStringLiteral("The certificate's private key (PEM)."), QStringLiteral("FILE"));
    parser.addOptions({releasesOption, hostOption, portOption, reasonsOption, reportsOption, headDeadlineOption,
                       tlsCertOption, tlsKeyOption});
    parser.process(app);

    QTextStream err(stderr);
    if (!parser.isSet(releasesOption)) {
        err << "loomi-server: --releases is required (see --help)\n";
        return 2;
    }
    if (!QFileInfo(parser.value(releasesOption)).isDir()) {
        err << "loomi-server: the releases folder " << parser.value(releasesOption) << " does not exist\n";
        return 2;
    }
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535) {
        err << "loomi-server: bad port " << parser.value(portOption) << '\n';
        return 2;
    }

    bool deadlineOk = false;
    const int headDeadline = parser.value(headDeadlineOption).toInt(&deadlineOk);
    if (!deadlineOk || headDeadline < 1) {
        err << "loomi-server: bad head deadline " << parser.value(headDeadlineOption) << '\n';
        return 2;
    }

    const QString tlsCert = parser.value(tlsCertOption);
    const QString tlsKey = parser.value(tlsKeyOption);
    if (tlsCert.isEmpty() != tlsKey.isEmpty()) {
        err << "loomi-server: --tls-cert and --tls-key go together\n";
        return 2;
    }

    ReferenceServer server(parser.value(releasesOption), parser.value(reasonsOption), parser.value(reportsOption),
                           tlsCert, tlsKey);
    if (!server.isValid()) {
        err << "loomi-server: cannot use the certificate " << tlsCert << " with the key " << tlsKey << '\n';
        return 2;
    }
    server.setHeadDeadline(std::chrono::seconds(headDeadline));
    QString error;
    if (!server.loadReasons(&error)) {
        err << "loomi-server: " << error << '\n';
        return 2;
    }
    const int bound = server.bind(parser.value(hostOption), port);
    if (bound < 0) {
        err << "loomi-server: cannot listen on " << parser.value(hostOption) << ':' << port
            << " (another program may be listening there)\n";
        return 1;
    }
    QTextStream(stdout) << "listening on " << (tlsCert.isEmpty() ? "http" : "https") << "://"
                        << parser.value(hostOption) << ':' << bound << "/" << Qt::endl;

    running = &server;
    std::signal(SIGINT, stopOnSignal);
    std::signal(SIGTERM, stopOnSignal);
    server.run();
    return 0;
}
