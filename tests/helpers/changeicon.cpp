// changeicon ICON EXE: writes an icon into an executable as the updater does,
// through Windows' own resource update; the Wine tests compare what it
// writes with the portable writer's result.

#include "exeicon.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    return writeExeIcon(arguments.at(1), arguments.at(2)) ? 0 : 1;
}
