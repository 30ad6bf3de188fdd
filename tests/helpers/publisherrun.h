#ifndef PUBLISHERRUN_H
#define PUBLISHERRUN_H

#include "manifestbuilder.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the project's publisher to its end: source published as version into
// releases, its files fetched from prefix, signed with the tests' key unless
// extra says how to sign. Returns its exit status, or -1 when it did not end
// normally; its error output goes to errors.
inline int runPublisher(const QString &releases, const QString &version, const QString &source, const QString &prefix,
                        const QStringList &extra = {}, QByteArray *errors = nullptr,
                        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    // The tests publish into folders of their own, made by the first publish.
    QStringList arguments{QStringLiteral("--releases"), releases, QStringLiteral("--version"), version,
                          QStringLiteral("--source"),   source,   QStringLiteral("--prefix"),  prefix,
                          QStringLiteral("--create")};
    if (!extra.contains(QStringLiteral("--unsigned")) && !extra.contains(QStringLiteral("--signing-key")))
        arguments << QStringLiteral("--signing-key") << testSigningKey();
    QProcess publisher;
    publisher.setProcessEnvironment(environment);
    publisher.start(QStringLiteral(LOOMI_PUBLISH_PATH), arguments + extra);
    if (!publisher.waitForFinished(60000))
        return -1;
    if (errors)
        *errors = publisher.readAllStandardError();
    return publisher.exitStatus() == QProcess::NormalExit ? publisher.exitCode() : -1;
}

#endif // PUBLISHERRUN_H
