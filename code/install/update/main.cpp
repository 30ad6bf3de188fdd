#include "configuration.h"
#include "releaseversion.h"
#include "singleapp.h"
#include "trustedkeys.h"
#include "updateinputs.h"
#include "widget.h"

#include <QDebug>

int main(int argc, char *argv[])
{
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

    // Nothing installed: a copy started outside an installation ends without
    // a word. The language holds for every window.
    const Configuration config = readConfiguration(QCoreApplication::applicationDirPath());
    if (config.nothingInstalled())
        return 0;
    chineseUi = config.isChinese();

    Widget w(inputs);
    w.show();
    return a.exec();
}
