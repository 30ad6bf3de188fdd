#include "updatevalues.h"

QString appVersion;
QString installPath;
QString newInstallPath;
