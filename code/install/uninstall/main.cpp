#include "basewidget.h"
#include "msgbox.h"
#include "platform/fonts.h"
#include "singleapp.h"

#include <QFont>

int main(int argc, char *argv[])
{
    SingleApp a(argc, argv);
    if (a.exist())
        return 0;

    Platform::prepareFonts();
    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    BaseWidget base;
    base.isChinese();

    if (BaseWidget::isProcessRunning(QStringLiteral("3dsmax.exe"))) {
        MsgBox::prompt(chineseUi ? QStringLiteral("请先关闭max，再卸载客户端！")
                                 : QStringLiteral("Pleace close max first and uninstall client!"));
        return 0;
    }
    return 0;
}
