#ifndef PROXYLOGINFORM_H
#define PROXYLOGINFORM_H

#include "proxycredentials.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// The question to the user when a proxy asks who he is, in place of the
// release notes: the proxy and its realm, fields for the user name and the
// password, "OK" and "Cancel". The user name takes the keyboard; Tab goes
// to the password, Enter sends, Escape cancels. It keeps no credentials:
// the fields are emptied as they are sent.
class ProxyLoginForm : public QWidget
{
    Q_OBJECT

public:
    ProxyLoginForm(bool chinese, QWidget *parent);

    void ask(const ProxyCredentials::Challenge &challenge);

signals:
    void sent(const QString &user, const QString &password);
    void cancelled();

private:
    void send();
    void cancel();

    bool m_chinese;
    QLabel *m_question;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};

#endif // PROXYLOGINFORM_H
