#include "widget.h"
#include "ui_widget.h"

#include "updatevalues.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QIcon>

Widget::Widget(BaseWidget *parent)
    : BaseWidget(parent)
    , ui(new Ui::Widget)
{
    ui->setupUi(this);

    if (!chineseUi) {
        // The shortcuts made after the run are named in English too.
        name = nameEN;
        ui->update->setText(QStringLiteral("Update"));
        ui->ut->setText(QStringLiteral("Updates"));
    }
    ui->title->setText(name);

    if (!third.isEmpty()) {
        const QIcon icon(installDir + QStringLiteral("/ZQ.ico"));
        ui->label->setPixmap(icon.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off));
    } else {
        ui->label->setStyleSheet(QStringLiteral("background-image: url(:/logo.png)"));
    }

    installPath = QDir::toNativeSeparators(installDir);

    // The new installation lies beside the current one; an empty installDir
    // stands for the working directory, and cdUp() stays put without a parent.
    QDir parentDir(installDir);
    parentDir.cdUp();
    const QString suffix = QDateTime::currentDateTime().toString(QStringLiteral("sszzz"));
    newDir = QDir::toNativeSeparators(parentDir.absolutePath() + QDir::separator()
                                      + QStringLiteral("%1.%2").arg(appVersion, suffix));
    newInstallPath = newDir;

    qDebug() << installDir;
    qDebug() << newDir;
}

Widget::~Widget()
{
    delete ui;
}

void Widget::on_minBtn_clicked()
{
    showMinimized();
}

void Widget::on_closeBtn_clicked()
{
    close();
}
