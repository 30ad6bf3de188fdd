#ifndef UPDATEOUTCOME_H
#define UPDATEOUTCOME_H

#include <QByteArray>
#include <QString>

#include <optional>

// How one update run ended, as the updater reports it to the update server
// when its vendor turned the reports on: the versions, the result, the
// cause's kind (names, never the log's text), the time taken and where the
// new installation's bytes came from. Nothing that names the user, a path
// or the machine.
struct UpdateOutcome
{
    QString from; // the registered version; empty when none was registered
    QString to;   // the version asked for
    bool installed = false;
    QString cause;  // why it failed: "download failed", ...; empty when installed
    QString detail; // the cause's own kind where it has one: "cut short", ...
    double seconds = 0;
    // The new installation's bytes by the way they came, so far as the run got:
    qint64 bytesCopied = 0;     // from this machine (the installation, or an earlier run)
    qint64 bytesPatched = 0;    // made from the installed file and a patch
    qint64 bytesDownloaded = 0; // fetched whole

    QByteArray toJson() const;
    // The report a client posted, when it is one in every member: known
    // names, versions, non-negative bounded numbers. Anything else is
    // refused whole.
    static std::optional<UpdateOutcome> fromJson(const QByteArray &text);

    static constexpr int maxNameLength = 40; // of cause and detail
};

#endif // UPDATEOUTCOME_H
