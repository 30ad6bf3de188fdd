#include "basewidget.h"

#include "platform/processes.h"

// The name may be given with or without ".exe"; only a lower-case ending
// counts as one, so "X.EXE" is looked for as "X.EXE.exe".
bool BaseWidget::isProcessRunning(QString imageName)
{
    if (!imageName.endsWith(QLatin1String(".exe")))
        imageName += QStringLiteral(".exe");
    return Platform::isImageRunning(imageName);
}

void BaseWidget::killProcess(const QString &imageName)
{
    Platform::killImage(imageName);
}
