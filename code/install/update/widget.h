#ifndef UPDATE_WIDGET_H
#define UPDATE_WIDGET_H

#include "basewidget.h"
#include "platform/heldfolder.h"
#include "proxycredentials.h"
#include "updatefailure.h"
#include "updateinputs.h"

#include <QElapsedTimer>

class OutcomeReport;
class ProxyLoginForm;
class QThread;
class UpdateWork;

namespace Ui {
class Widget;
}

// The updater's window: shows the notes and progress of an update run.
// The run's inputs are the ones given (the server, the version, the keys,
// the limits), completed with the installation that the configuration names.
class Widget : public BaseWidget
{
    Q_OBJECT

public:
    explicit Widget(const UpdateInputs &inputs, BaseWidget *parent = nullptr);
    ~Widget() override;

    const UpdateInputs &inputs() const { return m_inputs; }
    // Where the new installation is: as wanted before a run has built it.
    QString newInstallation() const { return newDir; }
    // Once the window has gone: the outcome reports on their way get a
    // little longer before the program ends.
    void finishReports();

private slots:
    void on_minBtn_clicked();
    void on_closeBtn_clicked();
    void on_update_clicked();
    void error(int err);
    void pro(int pro);
    void content(QString note);
    void built(const QString &newInstallPath);

private:
    void startRun();
    void tearDownRun();
    void finishInstallation();
    void showFailure(const QString &message);
    QString failureText(int err) const;
    void askForProxyCredentials(int err, const ProxyCredentials::Challenge &challenge);
    // How the last run ended, for the vendor's reports when they are on.
    void reportOutcome(bool installed, const QString &cause = QString(), const QString &detail = QString());
    void reportRunFailure(); // as the engine said why

    Ui::Widget *ui;
    UpdateInputs m_inputs;
    // Made, or continued, by the first run and held from then on, through
    // every retry and the finishing, until the window goes.
    Platform::HeldFolder m_newFolder;
    QThread *workThread = nullptr;
    UpdateWork *updateWork = nullptr;
    QString newDir;
    // What the proxy was told, for every run of this window; in memory only.
    ProxyCredentials m_proxyCredentials;
    ProxyLoginForm *m_proxyLogin = nullptr;
    int m_proxyRefusals = 0;                  // in a row
    OutcomeReport *m_outcomeReport = nullptr; // when the vendor wants the reports
    // The last run's time, failure and bytes placed, for its report.
    QElapsedTimer m_runTimer;
    double m_runSeconds = 0;
    UpdateFailure m_runFailure;
    struct
    {
        qint64 copied = 0;
        qint64 patched = 0;
        qint64 downloaded = 0;
    } m_bytes;
};

#endif // UPDATE_WIDGET_H
