#include "basewidget.h"
#include "releaseversion.h"
#include "singleapp.h"
#include "trustedkeys.h"
#include "updatevalues.h"
#include "widget.h"

#include <QDebug>

int main(int argc, char *argv[])
{
    SingleApp::followDisplayScale();
    SingleApp a(argc, argv);
    logTrustedKeys(trustedSigningKeys);
    if (a.exist())
        return 0;
    if (argc == 1)
        return 0;
    // The version names a folder and is sent in an address: digits and dots only.
    appVersion = QCoreApplication::arguments().at(1);
    if (!isReleaseVersion(appVersion)) {
        qDebug() << "not a version:" << appVersion;
        return 0;
    }

    a.useProductLook();

    // Reads the configuration once (ending the process when nothing is
    // installed) and fixes the language for every window.
    BaseWidget base;
    base.isChinese();

    Widget w;
    w.show();
    return a.exec();
}
