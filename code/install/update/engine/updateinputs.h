#ifndef UPDATEINPUTS_H
#define UPDATEINPUTS_H

#include "signingkey.h"
#include "transferguard.h"

#include <QList>
#include <QString>

// What one update run needs, fixed before it starts and only read by it:
// the window fills it from the command line, the configuration and the
// registry; a test or a benchmark fills it as it likes.
struct UpdateInputs
{
    QString server;           // the update server's address
    QString version;          // the version to install
    QString installPath;      // the current installation, native separators; empty for none
    QString installedVersion; // the registered installation's version; empty when none is registered
    QString newInstallPath;   // the new installation's folder as wanted, native separators
    QString programFolder;    // the updater's own: never continued, cleared or removed
    // The keys a manifest must be signed with. Empty only in a build
    // without keys, which installs unsigned releases.
    QList<SigningKey> keys;
    TransferLimits limits; // of every request of the run

    // The built-in server and keys and the transfers' limits, with
    // nothing else filled in.
    static UpdateInputs defaults();
};

#endif // UPDATEINPUTS_H
