// Runs one update with the real engine and no window, the way the updater's
// window drives it: a worker on a thread of its own, started by name.
//   updatebench VERSION CURRENT_INSTALLATION NEW_INSTALLATION
// The update server comes from LOOMI_UPDATE_SERVER. Prints the wall time in
// milliseconds and the process's peak resident memory in KiB; exits 0 when
// the run reached 100 percent.

#include "peakmemory.h"
#include "platform/heldfolder.h"
#include "updateinputs.h"
#include "updatework.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: updatebench VERSION CURRENT_INSTALLATION NEW_INSTALLATION\n";
        return 2;
    }
    UpdateInputs inputs = UpdateInputs::defaults();
    inputs.version = args.at(1);
    inputs.installPath = QDir::toNativeSeparators(args.at(2));
    inputs.newInstallPath = QDir::toNativeSeparators(args.at(3));

    QThread thread;
    Platform::HeldFolder newFolder;
    auto *work = new UpdateWork(inputs, &newFolder);
    QObject::connect(&thread, &QThread::finished, work, &QObject::deleteLater);
    int result = 1;
    QObject::connect(work, &UpdateWork::pro, &app, [&](int pro) {
        if (pro == 100) {
            result = 0;
            app.quit();
        }
    });
    QObject::connect(work, &UpdateWork::error, &app, [&](int err) {
        QTextStream(stderr) << "error " << err << '\n';
        app.quit();
    });
    work->moveToThread(&thread);
    QElapsedTimer timer;
    timer.start();
    thread.start();
    QMetaObject::invokeMethod(work, "start");
    app.exec();
    const qint64 elapsed = timer.elapsed();
    thread.quit();
    thread.wait();
    QTextStream(stdout) << "wall_ms " << elapsed << "\npeak_rss_kib " << peakResidentKiB() << '\n';
    return result;
}
