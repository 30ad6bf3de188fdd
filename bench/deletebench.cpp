// Removes a tree with BaseWidget::veryDel, logging every entry as it does.
//   deletebench TREE
// A registry store of its own (under the system's temporary folder) holds the
// installation that a BaseWidget needs to exist.

#include "basewidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include "platform/registry.h"

#include <memory>

int main(int argc, char *argv[])
{
    QTemporaryDir store;
    qputenv("LOOMI_REGISTRY", store.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 || !store.isValid()) {
        QTextStream(stderr) << "usage: deletebench TREE\n";
        return 2;
    }
    {
        std::unique_ptr<QSettings> uninstall(Platform::openRegistryKey(
                QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")));
        uninstall->setValue(QStringLiteral("KestravaLoomi/installDir"), store.path());
    }
    BaseWidget widget;
    QElapsedTimer timer;
    timer.start();
    widget.veryDel(args.at(1));
    QTextStream(stdout) << "wall_ms " << timer.elapsed() << '\n';
    return QDir(args.at(1)).exists() ? 1 : 0;
}
