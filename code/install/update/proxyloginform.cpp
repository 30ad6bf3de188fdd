#include "proxyloginform.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

ProxyLoginForm::ProxyLoginForm(bool chinese, QWidget *parent)
    : QWidget(parent),
      m_chinese(chinese),
      m_question(new QLabel(this)),
      m_user(new QLineEdit(this)),
      m_password(new QLineEdit(this)),
      m_ok(new QPushButton(chinese ? QStringLiteral("确定") : QStringLiteral("OK"), this)),
      m_cancel(new QPushButton(chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("proxyLogin"));
    setAttribute(Qt::WA_StyledBackground);
    // As the notes' box it stands in for, in the window's blue where the keyboard is.
    setStyleSheet(QStringLiteral("#proxyLogin { background-color: rgb(64, 64, 64); }"
                                 "QLabel { color: rgb(255, 255, 255); background-color: transparent; }"
                                 "QLineEdit { background-color: rgb(40, 40, 40); color: rgb(255, 255, 255);"
                                 " border: 1px solid rgb(96, 96, 96); padding: 3px; }"
                                 "QLineEdit:focus { border: 1px solid #167ef1; }"
                                 "QPushButton { background-color: rgb(96, 96, 96); color: rgb(255, 255, 255);"
                                 " border: none; padding: 5px 16px; }"
                                 "QPushButton:focus, QPushButton:hover { background-color: #167ef1; }"));
    m_question->setObjectName(QStringLiteral("proxyQuestion"));
    m_question->setWordWrap(true);
    m_question->setTextFormat(Qt::PlainText); // the realm is the proxy's text
    m_user->setObjectName(QStringLiteral("proxyUser"));
    m_password->setObjectName(QStringLiteral("proxyPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_ok->setObjectName(QStringLiteral("proxyOk"));
    m_cancel->setObjectName(QStringLiteral("proxyCancel"));
    // Enter presses the button that has the keyboard, as in a dialog.
    m_ok->setAutoDefault(true);
    m_cancel->setAutoDefault(true);

    auto *fields = new QGridLayout(this);
    fields->setContentsMargins(12, 10, 12, 10);
    fields->addWidget(m_question, 0, 0, 1, 2);
    fields->addWidget(new QLabel(chinese ? QStringLiteral("用户名") : QStringLiteral("User name"), this), 1, 0);
    fields->addWidget(m_user, 1, 1);
    fields->addWidget(new QLabel(chinese ? QStringLiteral("密码") : QStringLiteral("Password"), this), 2, 0);
    fields->addWidget(m_password, 2, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    fields->addLayout(buttons, 3, 0, 1, 2);
    fields->setRowStretch(0, 1);

    setTabOrder(m_user, m_password);
    setTabOrder(m_password, m_ok);
    setTabOrder(m_ok, m_cancel);
    // Enter in the user field goes on to an empty password rather than send it.
    connect(m_user, &QLineEdit::returnPressed, this, [this] {
        if (m_password->text().isEmpty())
            m_password->setFocus();
        else
            send();
    });
    connect(m_password, &QLineEdit::returnPressed, this, &ProxyLoginForm::send);
    connect(m_ok, &QPushButton::clicked, this, &ProxyLoginForm::send);
    connect(m_cancel, &QPushButton::clicked, this, &ProxyLoginForm::cancel);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &ProxyLoginForm::cancel);
    hide();
}

void ProxyLoginForm::ask(const ProxyCredentials::Challenge &challenge)
{
    QString question;
    if (challenge.refused)
        question = m_chinese ? QStringLiteral("代理服务器拒绝了用户名或密码。")
                             : QStringLiteral("The proxy refused the user name or password. ");
    question += m_chinese ? QStringLiteral("代理服务器 %1 要求输入用户名和密码").arg(challenge.proxy)
                          : QStringLiteral("The proxy %1 asks for a user name and password").arg(challenge.proxy);
    if (!challenge.realm.isEmpty())
        question += m_chinese ? QStringLiteral("（%1）").arg(challenge.realm)
                              : QStringLiteral(" (%1)").arg(challenge.realm);
    question += m_chinese ? QStringLiteral("。") : QStringLiteral(".");
    m_question->setText(question);
    m_password->clear();
    show();
    raise();
    m_user->setFocus();
    m_user->selectAll();
}

void ProxyLoginForm::send()
{
    const QString user = m_user->text();
    if (user.isEmpty()) {
        m_user->setFocus();
        return;
    }
    const QString password = m_password->text();
    m_password->clear();
    hide();
    emit sent(user, password);
}

void ProxyLoginForm::cancel()
{
    m_password->clear();
    hide();
    emit cancelled();
}
