#ifndef POSTGRESQLSERVER_H
#define POSTGRESQLSERVER_H

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

// A PostgreSQL server of the test's own: a cluster made by initdb in a
// temporary folder and started by pg_ctl on a free port of 127.0.0.1, its
// superuser "loomi" trusted there. PostgreSQL refuses to run as root, so
// under root it runs as the user nobody (through setpriv). Debian's
// binaries are found on PATH or under /usr/lib/postgresql.
class PostgreSqlServer
{
public:
    PostgreSqlServer()
    {
        const QString initdb = tool(QStringLiteral("initdb"));
        m_pgCtl = tool(QStringLiteral("pg_ctl"));
        if (initdb.isEmpty() || m_pgCtl.isEmpty() || !m_folder.isValid()) {
            m_why = QStringLiteral("no initdb and pg_ctl (Debian's package postgresql)");
            return;
        }
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return;
        m_port = probe.serverPort();
        probe.close();
        if (geteuid() == 0
            && QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody:nogroup"), m_folder.path()}) != 0)
            return;
        const QString data = m_folder.filePath(QStringLiteral("data"));
        if (run(initdb,
                {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("loomi"),
                 QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8")})
            != 0) {
            m_why = QStringLiteral("initdb failed");
            return;
        }
        const QString options = QStringLiteral("-h 127.0.0.1 -p %1 -k %2").arg(m_port).arg(m_folder.path());
        if (run(m_pgCtl,
                {QStringLiteral("-D"), data, QStringLiteral("-o"), options, QStringLiteral("-l"),
                 m_folder.filePath(QStringLiteral("log")), QStringLiteral("-w"), QStringLiteral("start")})
            != 0) {
            m_why = QStringLiteral("pg_ctl could not start it");
            return;
        }
        m_started = true;
    }
    ~PostgreSqlServer()
    {
        if (m_started)
            run(m_pgCtl,
                {QStringLiteral("-D"), m_folder.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                 QStringLiteral("immediate"), QStringLiteral("stop")});
    }

    // Empty when it did not start; why() says why.
    QString address() const
    {
        return m_started ? QStringLiteral("postgresql://loomi@127.0.0.1:%1/postgres").arg(m_port) : QString();
    }
    QString why() const { return m_why + QLatin1Char('\n') + QString::fromUtf8(m_output.right(2000)); }

    // Runs SQL (statements separated by ";") as the superuser; whether all went.
    bool execute(const QString &sql) const
    {
        bool done = true;
        {
            const QUrl url(address());
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("postgresql-admin"));
            db.setHostName(url.host());
            db.setPort(url.port());
            db.setUserName(url.userName());
            db.setDatabaseName(url.path().mid(1));
            done = db.open();
            for (const QString &statement : sql.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                done = done && QSqlQuery(db).exec(statement.trimmed());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("postgresql-admin"));
        return done;
    }

private:
    static QString tool(const QString &name)
    {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                             .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
        for (const QString &version : versions) {
            const QString candidate = QStringLiteral("/usr/lib/postgresql/%1/bin/%2").arg(version, name);
            if (QFile::exists(candidate))
                return candidate;
        }
        return QString();
    }
    int run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(m_folder.path());
        if (geteuid() == 0)
            process.start(QStringLiteral("setpriv"),
                          QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                      QStringLiteral("--clear-groups"), program}
                                  + arguments);
        else
            process.start(program, arguments);
        if (!process.waitForFinished(120000))
            return -1;
        m_output += process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QTemporaryDir m_folder;
    QString m_pgCtl;
    quint16 m_port = 0;
    bool m_started = false;
    QString m_why = QStringLiteral("PostgreSQL did not start");
    QByteArray m_output;
};

#endif // POSTGRESQLSERVER_H
