#ifndef UPDATE_WIDGET_H
#define UPDATE_WIDGET_H

#include "basewidget.h"

class QThread;
class UpdateWork;

namespace Ui {
class Widget;
}

// The updater's window: shows the notes and progress of an update run.
class Widget : public BaseWidget
{
    Q_OBJECT

public:
    explicit Widget(BaseWidget *parent = nullptr);
    ~Widget() override;

private slots:
    void on_minBtn_clicked();
    void on_closeBtn_clicked();
    void on_update_clicked();
    void error(int err);
    void pro(int pro);
    void content(QString note);

private:
    void startRun();
    void tearDownRun();
    void finishInstallation();
    void showFailure(const QString &message);

    Ui::Widget *ui;
    QThread *workThread = nullptr;
    UpdateWork *updateWork = nullptr;
    QString newDir;
};

#endif // UPDATE_WIDGET_H
