// The uninstall reason survey of the uninstaller's window.

#include "widget.h"
#include "ui_widget.h"

#include "transferguard.h"

#include <QButtonGroup>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegExpValidator>
#include <QTextCursor>
#include <QUrl>

namespace {

const int otherTextLimit = 100; // characters
const int otherBox = 5;
const int reasonBoxes = 4;
// A list of reasons takes a few hundred bytes; a reply beyond this is no list
// of ours, and reading it whole could take all the memory a 32-bit program has.
const qint64 maxReasonsBytes = 256 * 1024;

} // namespace

void Widget::setUpSurvey()
{
    buttonGroup = new QButtonGroup(this);
    buttonGroup->setExclusive(false);
    int id = 1;
    for (QAbstractButton *box : {static_cast<QAbstractButton *>(ui->check1), static_cast<QAbstractButton *>(ui->check2),
                                 static_cast<QAbstractButton *>(ui->check3), static_cast<QAbstractButton *>(ui->check4),
                                 static_cast<QAbstractButton *>(ui->checkOther)}) {
        buttonGroup->addButton(box, id++);
        box->setCheckable(true);
    }
    connect(buttonGroup, &QButtonGroup::idToggled, this, &Widget::checkToggle);

    manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &Widget::repllyFinished);
    proxyCredentials.serve(manager);
    // As it is: Qt would inflate a compressed answer whole, past any limit.
    const QNetworkRequest request =
            TransferGuard::request(serverBase + QStringLiteral("/cms/uninstallReason/getPresent"), "identity",
                                   TransferLimits::fromEnvironment().timeoutMs);
    // Given up past the limits, the survey shows as when the service cannot be reached.
    TransferGuard::watch(manager->get(request), maxReasonsBytes);

    ui->phone->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("[0-9a-zA-Z@.]+$")), this));
}

// Only the first reply that finishes is taken as the reasons; the boxes show
// the four reasons of lowest order, and an equal order keeps the later one.
void Widget::repllyFinished(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError)
        qDebug().noquote() << "reasons request failed:" << reply->url().toString() << "-"
                           << TransferGuard::failureOf(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply that finished before the guard's limit could stop it is held
    // whole already; one beyond the limit still counts as none.
    const QByteArray bytes = reply->isOpen() ? reply->read(maxReasonsBytes + 1) : QByteArray();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299 && bytes.size() <= maxReasonsBytes) {
        const QString body = QString::fromUtf8(bytes);
        qDebug() << body;
        const QJsonObject top = QJsonDocument::fromJson(body.toUtf8()).object();
        QMap<int, QJsonObject> byOrder;
        for (const QJsonValue &row : top.value(QStringLiteral("rows")).toArray()) {
            const QJsonObject reason = row.toObject();
            byOrder.insert(reason.value(QStringLiteral("order")).toInt(), reason);
        }
        int id = 1;
        for (auto it = byOrder.cbegin(); it != byOrder.cend() && id <= reasonBoxes; ++it, ++id) {
            if (QAbstractButton *box = buttonGroup->button(id)) {
                box->setText(it.value().value(QStringLiteral("reason")).toString());
                box->setToolTip(QString::number(it.value().value(QStringLiteral("id")).toInt()));
            }
        }
        if (QAbstractButton *other = buttonGroup->button(otherBox))
            other->setToolTip(QStringLiteral("-1"));
    }
    reply->deleteLater();
    disconnect(manager, nullptr, nullptr, nullptr);
}

void Widget::checkToggle(int idx, bool check)
{
    ui->uninstall_commit->setEnabled(buttonGroup->checkedId() != -1);
    if (idx == otherBox && !check)
        ui->textEdit->clear();
}

// Keeps the free text within its limit by dropping what was typed last,
// just before the cursor, and ties the "other" box to it.
void Widget::on_textEdit_textChanged()
{
    QString text = ui->textEdit->toPlainText();
    const int excess = text.length() - otherTextLimit;
    if (excess > 0) {
        const int position = ui->textEdit->textCursor().position();
        const int from = qMax(0, position - excess);
        text.remove(from, excess);
        ui->textEdit->setPlainText(text);
        QTextCursor cursor = ui->textEdit->textCursor();
        cursor.setPosition(from);
        ui->textEdit->setTextCursor(cursor);
    }
    ui->checkOther->setChecked(!text.isEmpty());
}

void Widget::sendReport()
{
    QJsonArray rows;
    for (const QAbstractButton *box : buttonGroup->buttons()) {
        if (!box->isChecked())
            continue;
        const int id = box->toolTip().toInt();
        if (id == -1) {
            rows.append(QJsonObject{{QStringLiteral("id"), 0},
                                    {QStringLiteral("other"), ui->textEdit->toPlainText().left(otherTextLimit)},
                                    {QStringLiteral("contact"), ui->phone->text()}});
        } else {
            rows.append(QJsonObject{{QStringLiteral("id"), id}});
        }
    }
    const QJsonObject report{{QStringLiteral("rows"), rows}};
    qDebug() << report;
    QNetworkRequest request =
            TransferGuard::request(serverBase + QStringLiteral("/cms/uninstallReason/getUserUninstallReason"),
                                   "identity", TransferLimits::fromEnvironment().timeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = manager->post(request, QJsonDocument(report).toJson(QJsonDocument::Compact));
    reportReply = reply;
    TransferGuard::watch(reply, maxReasonsBytes);
    connect(reply, &QNetworkReply::finished, reply, [reply] {
        if (reply->error() != QNetworkReply::NoError)
            qDebug().noquote() << "report request failed:" << reply->url().toString() << "-"
                               << TransferGuard::failureOf(reply);
        reply->deleteLater();
    });
}
