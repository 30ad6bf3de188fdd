#ifndef UNINSTALL_WIDGET_H
#define UNINSTALL_WIDGET_H

#include "basewidget.h"
#include "platform/folders.h"
#include "proxycredentials.h"

#include <QPointer>

class QButtonGroup;
class QNetworkAccessManager;
class QNetworkReply;

namespace Ui {
class Widget;
}

// The uninstaller's window: start page, reason survey, and the progress of
// the uninstall run underneath them.
class Widget : public BaseWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_uninstall_clicked();
    void on_uninstall_commit_clicked();
    void on_uninstall_ok_clicked();
    void on_minBtn_clicked();
    void on_closeBtn_clicked();
    void on_cancel_clicked();
    void checkToggle(int idx, bool check);
    void repllyFinished(QNetworkReply *reply);
    void on_textEdit_textChanged();

private:
    void setUpSurvey();
    void sendReport();
    void runUninstall();
    void progress(int value);
    QString cleanupTarget(const Platform::ProductFolders &ours) const;

    Ui::Widget *ui;
    QNetworkAccessManager *manager = nullptr;
    // Says what a proxy asks and answers with the logon alone (Windows):
    // the survey is not worth asking the user for credentials.
    ProxyCredentials proxyCredentials;
    QPointer<QNetworkReply> reportReply; // the survey's answer, while it is sent
    QButtonGroup *buttonGroup = nullptr;
    bool uninstallDone = false;
    QString cleanupFolder; // what the clean-up removes, fixed when the run starts
};

#endif // UNINSTALL_WIDGET_H
