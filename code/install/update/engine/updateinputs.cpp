#include "updateinputs.h"

#include "testsettings.h"
#include "trustedkeys.h"

#include <QCoreApplication>

UpdateInputs UpdateInputs::defaults()
{
    UpdateInputs inputs;
    // The environment's address is a seam for the tests and the demo; a
    // build to ship asks its built-in server only.
    inputs.server = TestSettings::text("LOOMI_UPDATE_SERVER", QStringLiteral(LOOMI_DEFAULT_UPDATE_SERVER));
    inputs.keys = builtInSigningKeys();
    inputs.limits = TransferLimits::fromEnvironment();
    inputs.programFolder = QCoreApplication::applicationDirPath();
    return inputs;
}
