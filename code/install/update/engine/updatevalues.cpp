#include "updatevalues.h"

#include "trustedkeys.h"

QString appVersion;
QString installPath;
QString newInstallPath;
QString installedVersion;
QList<SigningKey> trustedSigningKeys = builtInSigningKeys();
