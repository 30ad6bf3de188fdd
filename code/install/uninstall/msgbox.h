#ifndef MSGBOX_H
#define MSGBOX_H

#include "basewidget.h"

#include <QEventLoop>

namespace Ui {
class MsgBox;
}

// The uninstaller's own modal message box. It runs an event loop of its own,
// so it answers also before the application's loop has started.
class MsgBox : public BaseWidget
{
    Q_OBJECT

public:
    // type 1: information, OK only; any other: question with OK and Cancel.
    explicit MsgBox(int type, QWidget *parent = nullptr);
    ~MsgBox() override;

    // 0 after OK, 1 after Cancel or the close button.
    static int showMessage(int type, const QString &text);
    static int prompt(const QString &text);

private slots:
    void on_okBtn_clicked();
    void on_noBtn_clicked();
    void on_closeButton_clicked();

private:
    void answer(int value);

    Ui::MsgBox *ui;
    QEventLoop loop;
    int result = 0;
};

#endif // MSGBOX_H
