// loomi-server: the reference update server and reasons service, for local
// use, tests and demos, over HTTP or HTTPS. Put any HTTP cache or CDN in
// front of it for scale: every address it answers is stable for a published
// version (docs/vendors.md has nginx and a systemd unit for production).

#include "referenceserver.h"
#include "store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTextStream>

#include <csignal>

namespace {
// Null until the server is bound and about to run, so a signal that arrives earlier does nothing
// here.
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
    // No default: the check below makes it required.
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
    const QCommandLineOption databaseOption(
            QStringLiteral("database"),
            QStringLiteral("Where the survey's answers and the updates' outcomes are kept: sqlite:FILE or "
                           "postgresql://USER@HOST:PORT/DB "
                           "(default: sqlite:STATE/loomi.sqlite with a state folder, else nowhere)."),
            QStringLiteral("ADDRESS"));
    const QCommandLineOption stateOption(
            QStringLiteral("state"),
            QStringLiteral("The server's state folder (default: $STATE_DIRECTORY, which systemd sets)."),
            QStringLiteral("DIR"), qEnvironmentVariable("STATE_DIRECTORY"));
    const QCommandLineOption importOption(
            QStringLiteral("import-answers"),
            QStringLiteral("Take the answers of an earlier reports file (one JSON text a line) into the database "
                           "once; the file is renamed FILE.imported."),
            QStringLiteral("FILE"));
    // Not const, so that it can be hidden. It is parsed only so that an old command line gets the
    // pointed message below instead of an unknown-option error.
    QCommandLineOption reportsOption(QStringLiteral("reports"), QStringLiteral("Gone: see --database."),
                                     QStringLiteral("FILE"));
    reportsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption maxRowsOption(QStringLiteral("max-rows"),
                                           QStringLiteral("The most answers, and outcomes, kept; the oldest go first."),
                                           QStringLiteral("N"), QString::number(Store::Bounds().maxRows));
    const QCommandLineOption retentionOption(QStringLiteral("retention-days"),
                                             QStringLiteral("Days an answer or outcome is kept."),
                                             QStringLiteral("DAYS"), QString::number(Store::Bounds().retentionDays));
    const QCommandLineOption maxBodyOption(
            QStringLiteral("max-body-bytes"),
            QStringLiteral("The largest answer or outcome taken; a larger one is refused (413)."),
            QStringLiteral("BYTES"), QString::number(ReferenceServer::defaultMaxBodyBytes));
    const QCommandLineOption rateOption(
            QStringLiteral("rate-limit"),
            QStringLiteral("Answers, and outcomes, each client address may post a minute; more are refused (429)."),
            QStringLiteral("N"), QString::number(ReferenceServer::defaultPostsPerMinute));
    const QCommandLineOption dashboardOption(
            QStringLiteral("dashboard-password-file"),
            QStringLiteral("Serve the dashboard at /dashboard to whoever gives this file's password (HTTP Basic, "
                           "any user name; over HTTPS in production)."),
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
    parser.addOptions({releasesOption, hostOption, portOption, reasonsOption, databaseOption, stateOption, importOption,
                       reportsOption, maxRowsOption, retentionOption, maxBodyOption, rateOption, dashboardOption,
                       headDeadlineOption, tlsCertOption, tlsKeyOption});
    // --help and unknown options end the program inside process().
    parser.process(app);

    QTextStream err(stderr);
    if (!parser.isSet(releasesOption)) {
        err << "loomi-server: --releases is required (see --help)\n";
        // Usage errors exit with 2, and failures at run time (opening the store, importing,
        // binding) exit with 1.
        return 2;
    }
    if (!QFileInfo(parser.value(releasesOption)).isDir()) {
        err << "loomi-server: the releases folder " << parser.value(releasesOption) << " does not exist\n";
        return 2;
    }
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    // 0 is let through: bind then picks a free port, and the port it reports is printed.
    if (!portOk || port < 0 || port > 65535) {
        err << "loomi-server: bad port " << parser.value(portOption) << '\n';
        return 2;
    }

    bool deadlineOk = false;
    const int headDeadline = parser.value(headDeadlineOption).toInt(&deadlineOk);
    // At least one second; headDeadline is also handed over as whole seconds.
    if (!deadlineOk || headDeadline < 1) {
        err << "loomi-server: bad head deadline " << parser.value(headDeadlineOption) << '\n';
        return 2;
    }

    const QString tlsCert = parser.value(tlsCertOption);
    const QString tlsKey = parser.value(tlsKeyOption);
    // Both or neither: one without the other is refused rather than served as plain HTTP.
    if (tlsCert.isEmpty() != tlsKey.isEmpty()) {
        err << "loomi-server: --tls-cert and --tls-key go together\n";
        return 2;
    }

    if (parser.isSet(reportsOption)) {
        err << "loomi-server: --reports is gone: the answers are kept in --database (by default in the state "
               "folder); --import-answers FILE takes an earlier file in once\n";
        return 2;
    }
    // Parses a 64-bit number and takes 1 to 2^40 (1099511627776). The callers add tighter
    // ceilings, so "0", "-5" or "abc" fail.
    const auto positive = [&parser](const QCommandLineOption &option, qint64 *value) {
        bool ok = false;
        *value = parser.value(option).toLongLong(&ok);
        return ok && *value > 0 && *value <= (qint64(1) << 40);
    };
    Store::Bounds bounds;
    qint64 retentionDays = 0;
    qint64 maxBody = 0;
    qint64 rate = 0;
    // Each has its own ceiling: 100000 days, which fits the int cast below, and 64 << 20 =
    // 67108864 bytes of body.
    if (!positive(maxRowsOption, &bounds.maxRows) || !positive(retentionOption, &retentionDays)
        || retentionDays > 100000 || !positive(maxBodyOption, &maxBody) || maxBody > (64 << 20)
        || !positive(rateOption, &rate) || rate > 1000000) {
        err << "loomi-server: --max-rows, --retention-days, --max-body-bytes and --rate-limit take a number "
               "above 0\n";
        return 2;
    }
    bounds.retentionDays = int(retentionDays);
    QString database = parser.value(databaseOption);
    // For example, --state /var/lib/loomi gives sqlite:/var/lib/loomi/loomi.sqlite. An explicit
    // --database always wins.
    if (database.isEmpty() && !parser.value(stateOption).isEmpty())
        database = QStringLiteral("sqlite:") + QDir(parser.value(stateOption)).filePath(QStringLiteral("loomi.sqlite"));
    std::unique_ptr<Store> store;
    if (database.isEmpty()) {
        // Without a store the server still runs: posts are answered as accepted and then dropped.
        err << "loomi-server: no --database nor state folder: the survey's answers and the updates' outcomes are taken "
               "and not kept\n";
    } else {
        QString error;
        store = Store::open(database, bounds, &error);
        if (!store) {
            err << "loomi-server: " << error << '\n';
            return 1;
        }
    }
    // Taken in once: the store remembers the file's digest, and the file is
    // renamed when it can be. Left in the service's command line, the
    // option then does nothing more.
    if (parser.isSet(importOption)) {
        const QString file = parser.value(importOption);
        const QString done = file + QStringLiteral(".imported");
        // Checked before the file, so a missing database is reported even when the file exists.
        if (!store) {
            err << "loomi-server: --import-answers needs a database\n";
            return 2;
        }
        // The file is gone and its renamed copy is present: an earlier start took it in. This only
        // prints a message, so the start goes on.
        if (!QFileInfo::exists(file) && QFileInfo::exists(done)) {
            err << "loomi-server: " << file << " was taken in already (" << done << ")\n";
        } else {
            QString error;
            const qint64 imported = store->importAnswers(file, &error);
            // A negative count is a failure. Zero means the store already knew the file's digest.
            if (imported < 0) {
                err << "loomi-server: " << error << '\n';
                return 1;
            }
            err << "loomi-server: took " << imported << " answers from " << file
                << (imported == 0 ? " (taken in before)" : "") << '\n';
            // Only a warning: the stored digest still keeps a second start from counting the
            // answers twice.
            if (!QFile::rename(file, done))
                err << "loomi-server: warning: cannot rename " << file << " to " << done << '\n';
        }
    }

    QByteArray dashboardPassword;
    if (parser.isSet(dashboardOption)) {
        const QString file = parser.value(dashboardOption);
        QFile passwordFile(file);
        if (!passwordFile.open(QIODevice::ReadOnly)) {
            err << "loomi-server: cannot read " << file << ": " << passwordFile.errorString() << '\n';
            return 2;
        }
        // The first line, as an editor or echo leaves it.
        dashboardPassword = passwordFile.readLine(4096);
        // Both line-end characters are stripped, so a file saved with CRLF gives the same
        // password.
        while (dashboardPassword.endsWith('\n') || dashboardPassword.endsWith('\r'))
            dashboardPassword.chop(1);
        // Guessed from many addresses at once, a short one would not hold.
        if (dashboardPassword.size() < 16) {
            // The length is checked before the database, so a short password is reported first.
            err << "loomi-server: the dashboard's password in " << file
                << " is shorter than 16 characters (openssl rand -base64 24 makes one)\n";
            return 2;
        }
        if (!store) {
            err << "loomi-server: the dashboard needs a database (--database or a state folder)\n";
            return 2;
        }
        // Only a warning: the server still starts with a password others may read.
        if (passwordFile.permissions() & (QFile::ReadGroup | QFile::ReadOther))
            err << "loomi-server: warning: other users may read " << file << '\n';
        // Only a literal address counts as loopback. With --host localhost, QHostAddress gets no
        // address, so the warning is given too.
        if (tlsCert.isEmpty() && !QHostAddress(parser.value(hostOption)).isLoopback())
            err << "loomi-server: warning: the dashboard's password would cross the network in clear: serve it "
                   "with --tls-cert, or behind the nginx site's HTTPS\n";
    }

    // Declared after the store, so that it goes first: its workers have
    // ended once run() returns, and none calls the store any more.
    ReferenceServer server(parser.value(releasesOption), parser.value(reasonsOption), store.get(), tlsCert, tlsKey);
    server.setMaxBodyBytes(size_t(maxBody));
    server.setPostsPerMinute(int(rate));
    server.setDashboardPassword(dashboardPassword);
    // Only an HTTPS server can be invalid here, when its certificate or key cannot be loaded.
    if (!server.isValid()) {
        err << "loomi-server: cannot use the certificate " << tlsCert << " with the key " << tlsKey << '\n';
        return 2;
    }
    // Set before bind, which builds the head deadline watcher with the time held then.
    server.setHeadDeadline(std::chrono::seconds(headDeadline));
    QString error;
    // With no --reasons file this succeeds, and the service answers an empty list of rows.
    if (!server.loadReasons(&error)) {
        err << "loomi-server: " << error << '\n';
        return 2;
    }
    // The port actually bound, or a negative number. With --port 0 it is the one picked.
    const int bound = server.bind(parser.value(hostOption), port);
    if (bound < 0) {
        err << "loomi-server: cannot listen on " << parser.value(hostOption) << ':' << port
            << " (another program may be listening there)\n";
        return 1;
    }
    // Flushed by endl, so a script or test reading stdout learns the port at once.
    QTextStream(stdout) << "listening on " << (tlsCert.isEmpty() ? "http" : "https") << "://"
                        << parser.value(hostOption) << ':' << bound << "/" << Qt::endl;

    // The handlers are installed only now, when there is a running server for them to stop.
    running = &server;
    std::signal(SIGINT, stopOnSignal);
    std::signal(SIGTERM, stopOnSignal);
    // Returns once stop() has ended listening. The server is then destroyed before the store.
    server.run();
    return 0;
}
