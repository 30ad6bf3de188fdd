#ifndef UPDATEVALUES_H
#define UPDATEVALUES_H

#include "platform/heldfolder.h"
#include "signingkey.h"

#include <QList>
#include <QString>

// Written once on the GUI thread before the first update run starts and only
// read afterwards, by the window and by the update engine on its thread.
extern QString appVersion;     // the version to install
extern QString installPath;    // the current installation, native separators
extern QString newInstallPath; // the new installation beside it, native separators
// The registered installation's version (its Uninstall entry's
// DisplayVersion), empty when none is registered for this run.
extern QString installedVersion;
// The new installation's folder: made, or continued, by the update run and
// held by it from then on until the program ends, through the finishing.
extern Platform::HeldFolder newFolder;
// The keys a manifest must be signed with: the built-in ones. Empty only in
// a build without keys (or in a test of such a build's engine).
extern QList<SigningKey> trustedSigningKeys;

#endif // UPDATEVALUES_H
