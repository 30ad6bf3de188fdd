#ifndef STOREDANSWERS_H
#define STOREDANSWERS_H

#include <QByteArrayList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

// The survey answers that loomi-server keeps in the SQLite file given, in
// the order they came: what the tests read back of what they posted.
inline QByteArrayList storedAnswers(const QString &sqliteFile)
{
    QByteArrayList answers;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stored-answers"));
        db.setDatabaseName(sqliteFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT answer FROM survey_answers ORDER BY id"), db);
            while (query.next())
                answers << query.value(0).toString().toUtf8();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("stored-answers"));
    return answers;
}

#endif // STOREDANSWERS_H
