#include "basewidget.h"
#include "platform/librarysearch.h"
#include "msgbox.h"
#include "singleapp.h"
#include "widget.h"

int main(int argc, char *argv[])
{
    Platform::restrictLibrarySearch(); // before anything is loaded
    SingleApp::followDisplayScale();
    SingleApp a(argc, argv);
    if (a.exist())
        return 0;

    a.useProductLook();

    if (!takeStartupConfiguration())
        return 0;

    if (BaseWidget::isProcessRunning(QStringLiteral("3dsmax.exe"))) {
        MsgBox::prompt(chineseUi ? QStringLiteral("请先关闭max，再卸载客户端！")
                                 : QStringLiteral("Pleace close max first and uninstall client!"));
        return 0;
    }

    Widget w;
    w.show();
    return a.exec();
}
