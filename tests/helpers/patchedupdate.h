#ifndef PATCHEDUPDATE_H
#define PATCHEDUPDATE_H

#include "patchscenario.h"
#include "registryfixture.h"
#include "updaterrun.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

// Publishes the scenario's releases into releases for the server at address,
// updates an installation of 2.0.4 in sandbox to 2.1.0 with the real updater
// through that server, and checks that the new installation is the release
// byte for byte with nothing of the patches left, and that the server, whose
// log serverLog gives, sent exactly what the scenario asks for; the update's
// outcome report counts the bytes the patches made.
inline void updateWithPatches(const PatchScenario &patches, const QString &work, const QString &releases,
                              const QString &sandbox, const QString &address,
                              const std::function<QStringList()> &serverLog)
{
    const QString published = patches.publish(work, releases, address);
    QVERIFY2(published.isEmpty(), qPrintable(published));
    QVERIFY(!RegistryFixture::installedSandbox(sandbox, QStringLiteral("2.0.4"), patches.installed(),
                                               QStringLiteral(R"({"exe":"client.exe","reports":true})"))
                     .isEmpty());

    // The report goes once the new installation is registered.
    QByteArray log;
    QVERIFY2(UpdaterRun::untilLogged(sandbox, address, QStringLiteral("2.1.0"), "outcome report: ", &log),
             log.constData());
    const int report = log.indexOf("outcome report: ") + 16;
    const QJsonObject outcome = QJsonDocument::fromJson(log.mid(report, log.indexOf('\n', report) - report)).object();
    QCOMPARE(outcome.value(QStringLiteral("result")).toString(), QStringLiteral("installed"));
    QCOMPARE(qint64(outcome.value(QStringLiteral("patched")).toDouble()), patches.patchedBytes());
    QCOMPARE(log.contains("patch failed, downloading the whole file instead:"), patches.fallsBack());
    const QString installation = UpdaterRun::registeredInstallation(sandbox);
    QVERIFY2(QFileInfo(installation).fileName().startsWith(QLatin1String("2.1.0")), qPrintable(installation));
    QVERIFY(fileTree(installation) == patches.expected());
    QVERIFY(PatchScenario::leftovers(installation).isEmpty());
    // Joined, so that a failure shows the lists.
    QTRY_COMPARE(PatchScenario::served(serverLog()).join(QLatin1String("; ")),
                 patches.expectedServed(releases).join(QLatin1String("; ")));
}

#endif // PATCHEDUPDATE_H
