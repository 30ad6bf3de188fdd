#include "msgbox.h"
#include "ui_msgbox.h"

MsgBox::MsgBox(int type, QWidget *parent) : BaseWidget(parent), ui(new Ui::MsgBox)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_ShowModal);
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    if (type == 1)
        ui->noBtn->hide();
    raise();
    show();
    if (!chineseUi) {
        ui->title->setText(QStringLiteral("Prompt"));
        ui->okBtn->setText(QStringLiteral("OK"));
        ui->noBtn->setText(QStringLiteral("Cancel"));
    }
}

MsgBox::~MsgBox()
{
    loop.exit(0);
    delete ui;
}

int MsgBox::showMessage(int type, const QString &text)
{
    // Deleted by the next outer event loop, after its answer was read here.
    auto *box = new MsgBox(type);
    box->ui->info->setText(text);
    box->loop.exec();
    return box->result;
}

int MsgBox::prompt(const QString &text)
{
    return showMessage(1, text);
}

void MsgBox::on_okBtn_clicked()
{
    answer(0);
}

void MsgBox::on_noBtn_clicked()
{
    answer(1);
}

void MsgBox::on_closeButton_clicked()
{
    answer(1);
}

void MsgBox::answer(int value)
{
    result = value;
    loop.exit(0);
    deleteLater();
}
