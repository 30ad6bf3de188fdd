#ifndef STOREDANSWERS_H
#define STOREDANSWERS_H

#include <QByteArrayList>
#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

// The rows of a table that loomi-server keeps in the SQLite file given, in
// the order they came, each as its columns' values by name: what the tests
// read back of what was posted.
inline QList<QJsonObject> storedRows(const QString &sqliteFile, const QString &table)
{
    QList<QJsonObject> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stored-rows"));
        db.setDatabaseName(sqliteFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table), db);
            while (query.next()) {
                QJsonObject row;
                for (int i = 0; i < query.record().count(); ++i)
                    row.insert(query.record().fieldName(i), QJsonValue::fromVariant(query.value(i)));
                rows << row;
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("stored-rows"));
    return rows;
}

// The survey answers kept, as they were posted.
inline QByteArrayList storedAnswers(const QString &sqliteFile)
{
    QByteArrayList answers;
    for (const QJsonObject &row : storedRows(sqliteFile, QStringLiteral("survey_answers")))
        answers << row.value(QStringLiteral("answer")).toString().toUtf8();
    return answers;
}

#endif // STOREDANSWERS_H
