#ifndef UPDATEVALUES_H
#define UPDATEVALUES_H

#include <QString>

// Written once on the GUI thread before the first update run starts and only
// read afterwards, by the window and by the update engine on its thread.
extern QString appVersion;     // the version to install
extern QString installPath;    // the current installation, native separators
extern QString newInstallPath; // the new installation beside it, native separators

#endif // UPDATEVALUES_H
