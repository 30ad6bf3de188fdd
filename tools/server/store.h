#ifndef STORE_H
#define STORE_H

#include "updateoutcome.h"

#include <QByteArrayList>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class QThread;
class QObject;

// Where loomi-server keeps what clients send it (the survey's answers and
// the updates' outcomes), in
// SQLite or PostgreSQL through Qt SQL, with the schema made and versioned
// here. Within its bounds: no more rows than maxRows, none older than
// retentionDays, in each table. One connection, on a thread of its own: Qt SQL uses a
// connection only on the thread that made it, so the server's workers hand
// their rows to it and wait.
class Store
{
public:
    struct Bounds
    {
        qint64 maxRows = 100000; // at most 800 MiB of answers at 8 KiB each
        int retentionDays = 365;
    };
    // 1: the survey's answers; 2: the updates' outcomes too, and the
    // reasons each answer gave. A database of an earlier version is brought
    // to this one when opened.
    static constexpr int schemaVersion = 2;

    // An update's outcome as kept, with the time it came (seconds since 1970).
    struct Outcome
    {
        qint64 received = 0;
        UpdateOutcome outcome;
    };
    // The reasons a survey answer gave (surveyreasons.h), with the time it came.
    struct Reasons
    {
        qint64 received = 0;
        QVector<int> ids;
    };

    // address: "sqlite:FILE" or "postgresql://USER@HOST:PORT/DB" (the
    // password, if any, from PGPASSWORD or ~/.pgpass, as libpq reads them).
    // Null, with error said, when it cannot be opened or its schema is
    // another than this server's.
    static std::unique_ptr<Store> open(const QString &address, const Bounds &bounds, QString *error);
    ~Store();

    // A survey answer (a JSON text), received now. False when it could not
    // be kept, or when too many workers wait on the store already: a store
    // that hangs must not take every worker of the server with it.
    bool addSurveyAnswer(const QByteArray &answer);
    // An earlier flat file of answers, one JSON text a line, each taken as
    // received when the file was last written, in one transaction with the
    // file's SHA-256: a file taken once is not taken again. How many were
    // taken (0 for a file taken before), or -1 with error.
    qint64 importAnswers(const QString &file, QString *error);
    qint64 surveyAnswerCount();
    QByteArrayList surveyAnswers();   // oldest first
    QVector<Reasons> surveyReasons(); // oldest first

    // An update's outcome, received now; false as for an answer.
    bool addUpdateOutcome(const UpdateOutcome &outcome);
    QVector<Outcome> updateOutcomes(); // oldest first

private:
    class Connection;
    Store() = default;
    template<typename Result, typename Work>
    Result onItsThread(Work work);
    // A post's work, unless too many wait on the store already.
    template<typename Work>
    bool addIfNotTooBusy(Work work);

    static constexpr int maxWaiting = 32;

    std::unique_ptr<QThread> m_thread;
    Connection *m_connection = nullptr; // lives on m_thread
    std::atomic<int> m_waiting{0};
};

#endif // STORE_H
