/*
 * Defines the shared update globals; the trusted keys load at static initialization.
 */
#include "updatevalues.h"

#include "trustedkeys.h"

QString appVersion;
QString installPath;
QString newInstallPath;
QString installedVersion;
Platform::HeldFolder newFolder;
QList<SigningKey> trustedSigningKeys = builtInSigningKeys();
