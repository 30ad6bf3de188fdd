#include "basewidget.h"
#include "singleapp.h"
#include "trustedkeys.h"
#include "updatevalues.h"
#include "widget.h"

int main(int argc, char *argv[])
{
    SingleApp a(argc, argv);
    logTrustedKeys(trustedSigningKeys);
    if (a.exist())
        return 0;
    if (argc == 1)
        return 0;

    a.useProductLook();

    // Reads the configuration once (ending the process when nothing is
    // installed) and fixes the language for every window.
    BaseWidget base;
    base.isChinese();

    appVersion = QCoreApplication::arguments().at(1);

    Widget w;
    w.show();
    return a.exec();
}
