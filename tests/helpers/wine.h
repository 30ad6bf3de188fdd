#ifndef WINE_H
#define WINE_H

#include <QString>
#include <QSysInfo>
#include <QtGlobal>

// Whether the test runs as a Windows program.
inline bool onWindows()
{
    return QSysInfo::productType() == QLatin1String("windows");
}

// Whether the test runs as a Windows program under Wine, where a few of the
// system's facilities are missing; tests skip what needs them, naming it.
inline bool underWine()
{
    return onWindows() && qEnvironmentVariableIsSet("WINEPREFIX");
}

#endif // WINE_H
