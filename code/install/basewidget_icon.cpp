#include "basewidget.h"

#include "exeicon.h"

bool BaseWidget::ChangeExeIcon(wchar_t *iconPath, wchar_t *exePath)
{
    return writeExeIcon(QString::fromWCharArray(iconPath), QString::fromWCharArray(exePath));
}
