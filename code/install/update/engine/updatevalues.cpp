#include "updatevalues.h"

#include "trustedkeys.h"

QString appVersion;
QString installPath;
QString newInstallPath;
QList<SigningKey> trustedSigningKeys = builtInSigningKeys();
