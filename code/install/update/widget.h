#ifndef UPDATE_WIDGET_H
#define UPDATE_WIDGET_H

#include "basewidget.h"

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

private:
    Ui::Widget *ui;
    QString newDir;
};

#endif // UPDATE_WIDGET_H
