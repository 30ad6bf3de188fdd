#include "basewidget.h"
#include "platform/librarysearch.h"
#include "releaseversion.h"
#include "singleapp.h"
#include "trustedkeys.h"
#include "updateinputs.h"
#include "widget.h"

#include <QDebug>

int main(int argc, char *argv[])
{
    Platform::restrictLibrarySearch(); // before anything is loaded
    SingleApp::followDisplayScale();
    SingleApp a(argc, argv);
    UpdateInputs inputs = UpdateInputs::defaults();
    logTrustedKeys(inputs.keys);
    if (a.exist())
        return 0;
    if (argc == 1)
        return 0;
    // The version names a folder and is sent in an address: digits and dots only.
    inputs.version = QCoreApplication::arguments().at(1);
    if (!isReleaseVersion(inputs.version)) {
        qDebug() << "not a version:" << inputs.version;
        return 0;
    }

    a.useProductLook();

    if (!takeStartupConfiguration())
        return 0;

    Widget w(inputs);
    w.show();
    const int code = a.exec();
    w.finishReports();
    return code;
}
