/*
 * Keeps survey answers and update outcomes in SQLite or PostgreSQL, and runs every query on one
 * thread of its own. open() starts that thread, moves a Connection to it, and has it open the
 * database and make or upgrade the schema. Each public call then hands a lambda to onItsThread(),
 * which runs it there and blocks the caller until it returns. Posts pass addIfNotTooBusy() first,
 * which refuses them when too many are already waiting. Each added row is written in one
 * transaction together with the pruning of its table by age and by row count.
 */
#include "store.h"

#include "repeatedkeys.h"
#include "surveyreasons.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QVariant>

namespace {

// A text to keep: "" where there is none, since Qt binds a null QString as
// NULL, which the columns refuse.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// The reasons an answer gives as the store keeps them.
QString reasonsText(const QByteArray &answer)
{
    // The reason ids found in the answer, joined into the one text the reasons column holds;
    // surveyReasons() splits it back with splitReasonIds().
    return text(QString::fromLatin1(joinReasonIds(surveyReasonIds(answer))));
}

} // namespace

// The connection and everything done with it, on the store's thread.
class Store::Connection : public QObject
{
public:
    Connection(const Bounds &bounds) : m_bounds(bounds) { }
    // The handle is dropped before removeDatabase(), which Qt warns about and refuses to clean up
    // while a QSqlDatabase still refers to the connection.
    ~Connection() override
    {
        const QString name = m_database.connectionName();
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    bool open(const QString &address, QString *error)
    {
        const QString name = QStringLiteral("loomi-store");
        if (address.startsWith(QLatin1String("sqlite:"))) {
            m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            // "sqlite:" is 7 characters, so "sqlite:/var/lib/answers.db" opens
            // "/var/lib/answers.db".
            m_database.setDatabaseName(address.mid(7));
            // Waits up to 5000 ms for a locked database file instead of failing the query at once.
            m_database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            m_postgres = false;
        } else {
            const QUrl url(address, QUrl::StrictMode);
            // A path of at least 2 characters is a slash followed by a database name, as in
            // "/loomi".
            if (!url.isValid() || url.scheme() != QLatin1String("postgresql") || url.host().isEmpty()
                || url.path().size() < 2) {
                *error = QStringLiteral("not a database address: %1 (sqlite:FILE or postgresql://USER@HOST:PORT/DB)")
                                 .arg(address);
                return false;
            }
            m_database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            m_database.setHostName(url.host());
            // 5432 is used when the address gives no port.
            m_database.setPort(url.port(5432));
            m_database.setUserName(url.userName());
            m_database.setDatabaseName(url.path().mid(1));
            // A server that stops answering fails the post instead of holding it.
            m_database.setConnectOptions(QStringLiteral(
                    "connect_timeout=10;keepalives=1;keepalives_idle=30;keepalives_interval=10;keepalives_count=3;"
                    "options='-c statement_timeout=10000'"));
            m_postgres = true;
        }
        // The connection is invalid when the driver plugin for QSQLITE or QPSQL could not be
        // loaded.
        if (!m_database.isValid()) {
            *error = QStringLiteral("Qt has no driver for %1 (Debian's libqt5sql5-sqlite or libqt5sql5-psql)")
                             .arg(address);
            return false;
        }
        if (!m_database.open()) {
            *error = QStringLiteral("cannot open %1: %2").arg(address, m_database.lastError().text());
            return false;
        }
        return createSchema(error);
    }

    bool addSurveyAnswer(const QByteArray &answer, qint64 received)
    {
        // The table name lets addRow() prune that same table in the insert's transaction.
        return addRow(QStringLiteral("survey_answers"), [&] { return insertAnswer(answer, received); });
    }

    bool addUpdateOutcome(const UpdateOutcome &outcome, qint64 received)
    {
        return addRow(QStringLiteral("update_outcomes"), [&] {
            QSqlQuery insert(m_database);
            insert.prepare(QStringLiteral(
                    "INSERT INTO update_outcomes (received, from_version, to_version, installed, cause, detail, "
                    "seconds, copied, patched, downloaded) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            // The binds follow the column order of the statement; text() turns null strings into
            // "" for the NOT NULL columns.
            insert.addBindValue(received);
            insert.addBindValue(text(outcome.from));
            insert.addBindValue(text(outcome.to));
            insert.addBindValue(outcome.installed ? 1 : 0);
            insert.addBindValue(text(outcome.cause));
            insert.addBindValue(text(outcome.detail));
            insert.addBindValue(outcome.seconds);
            insert.addBindValue(outcome.bytesCopied);
            insert.addBindValue(outcome.bytesPatched);
            insert.addBindValue(outcome.bytesDownloaded);
            return insert.exec();
        });
    }

    QVector<Outcome> updateOutcomes()
    {
        QVector<Outcome> outcomes;
        QSqlQuery query(m_database);
        query.setForwardOnly(true);
        // If the query fails, the result is empty, the same as for an empty table.
        query.exec(QStringLiteral("SELECT received, from_version, to_version, installed, cause, detail, seconds, "
                                  "copied, patched, downloaded FROM update_outcomes ORDER BY id"));
        while (query.next()) {
            Outcome row;
            row.received = query.value(0).toLongLong();
            row.outcome.from = query.value(1).toString();
            row.outcome.to = query.value(2).toString();
            row.outcome.installed = query.value(3).toInt() != 0;
            row.outcome.cause = query.value(4).toString();
            row.outcome.detail = query.value(5).toString();
            row.outcome.seconds = query.value(6).toDouble();
            row.outcome.bytesCopied = query.value(7).toLongLong();
            row.outcome.bytesPatched = query.value(8).toLongLong();
            row.outcome.bytesDownloaded = query.value(9).toLongLong();
            outcomes << row;
        }
        return outcomes;
    }

    qint64 importAnswers(const QString &file, QString *error)
    {
        QFile answers(file);
        if (!answers.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(file, answers.errorString());
            return -1;
        }
        const QByteArray content = answers.readAll();
        const QString digest =
                QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        QSqlQuery taken(m_database);
        taken.prepare(QStringLiteral("SELECT 1 FROM loomi_imports WHERE digest = ?"));
        taken.addBindValue(digest);
        if (!taken.exec()) {
            *error = QStringLiteral("cannot read the imports: %1").arg(taken.lastError().text());
            return -1;
        }
        if (taken.next())
            return 0;
        // Every line gets the file's modification time as its received time.
        const qint64 received = QFileInfo(answers).lastModified().toSecsSinceEpoch();
        qint64 count = 0;
        m_database.transaction();
        bool stored = true;
        for (const QByteArray &raw : content.split('\n')) {
            const QByteArray line = raw.trimmed();
            // Blank lines, lines with repeated or escaped keys, and lines that are not a JSON
            // object are skipped and not counted.
            if (line.isEmpty() || hasRepeatedKeys(line) || !QJsonDocument::fromJson(line).isObject())
                continue;
            // After the first failed insert, the rest are not tried, and the check below rolls
            // everything back.
            stored = stored && insertAnswer(line, received);
            ++count;
        }
        QSqlQuery record(m_database);
        record.prepare(QStringLiteral("INSERT INTO loomi_imports (digest, name, imported) VALUES (?, ?, ?)"));
        record.addBindValue(digest);
        record.addBindValue(QFileInfo(file).fileName());
        record.addBindValue(QDateTime::currentSecsSinceEpoch());
        // The answers, the import record and the pruning are committed together, so a failed
        // import leaves no record and the same file can be tried again. Since received is the
        // file's time, answers older than the retention are dropped here at once.
        if (!stored || !record.exec() || !keepBounds(QStringLiteral("survey_answers")) || !m_database.commit()) {
            *error = QStringLiteral("cannot store the answers of %1: %2").arg(file, m_database.lastError().text());
            m_database.rollback();
            return -1;
        }
        return count;
    }

    QByteArrayList surveyAnswers()
    {
        QByteArrayList answers;
        QSqlQuery query(m_database);
        query.setForwardOnly(true);
        query.exec(QStringLiteral("SELECT answer FROM survey_answers ORDER BY id"));
        while (query.next())
            answers << query.value(0).toString().toUtf8();
        return answers;
    }

    QVector<Reasons> surveyReasons()
    {
        QVector<Reasons> reasons;
        QSqlQuery query(m_database);
        query.setForwardOnly(true);
        query.exec(QStringLiteral("SELECT received, reasons FROM survey_answers ORDER BY id"));
        while (query.next())
            reasons.append({query.value(0).toLongLong(), splitReasonIds(query.value(1).toString().toLatin1())});
        return reasons;
    }

    qint64 surveyAnswerCount()
    {
        QSqlQuery count(QStringLiteral("SELECT COUNT(*) FROM survey_answers"), m_database);
        // -1 when the count could not be read.
        return count.next() ? count.value(0).toLongLong() : -1;
    }

private:
    // The schema this server reads, made when the database has none, or
    // brought to this version from an earlier one; one of a later version
    // (a newer server's) is left alone.
    bool createSchema(QString *error)
    {
        QSqlQuery query(m_database);
        // Asked, not looked up in the list of tables, which names a table
        // of another PostgreSQL schema than public with that schema.
        int version = 0;
        // When this query fails, as it does without a loomi_schema table, version stays 0 and the
        // whole schema is made. A version-1 database skips the first block and only gets the later
        // steps.
        if (query.exec(QStringLiteral("SELECT version FROM loomi_schema"))) {
            if (!query.next()) {
                *error = QStringLiteral("the database's schema has no version");
                return false;
            }
            version = query.value(0).toInt();
            if (version == schemaVersion)
                return true;
            if (version < 1 || version > schemaVersion) {
                *error = QStringLiteral("the database has schema %1, this loomi-server reads %2")
                                 .arg(version)
                                 .arg(schemaVersion);
                return false;
            }
        }
        // Both kinds of key give ids that only grow and are never reused, which keepBounds()
        // relies on.
        const QString key = m_postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                       : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
        // All steps run in one transaction, so a failure part way through leaves the database as
        // it was.
        m_database.transaction();
        bool made = true;
        if (version == 0) {
            made = query.exec(QStringLiteral("CREATE TABLE loomi_schema (version INTEGER NOT NULL)"))
                    && query.exec(QStringLiteral("INSERT INTO loomi_schema (version) VALUES (1)"))
                    && query.exec(QStringLiteral("CREATE TABLE survey_answers (id %1, received BIGINT NOT NULL, "
                                                 "answer TEXT NOT NULL)")
                                          .arg(key))
                    && query.exec(QStringLiteral("CREATE INDEX survey_answers_received ON survey_answers (received)"))
                    && query.exec(QStringLiteral("CREATE TABLE loomi_imports (digest TEXT PRIMARY KEY, "
                                                 "name TEXT NOT NULL, imported BIGINT NOT NULL)"));
        }
        // These steps bring a version-1 schema up to the current version, and they also finish a
        // new one. The version row is set last, once everything before it has worked.
        made = made
                && query.exec(QStringLiteral("CREATE TABLE update_outcomes (id %1, received BIGINT NOT NULL, "
                                             "from_version TEXT NOT NULL, to_version TEXT NOT NULL, "
                                             "installed INTEGER NOT NULL, cause TEXT NOT NULL, detail TEXT NOT NULL, "
                                             "seconds DOUBLE PRECISION NOT NULL, copied BIGINT NOT NULL, "
                                             "patched BIGINT NOT NULL, downloaded BIGINT NOT NULL)")
                                      .arg(key))
                && query.exec(QStringLiteral("CREATE INDEX update_outcomes_received ON update_outcomes (received)"))
                && query.exec(QStringLiteral("ALTER TABLE survey_answers ADD COLUMN reasons TEXT NOT NULL DEFAULT ''"))
                && addReasonsToAnswers()
                && query.exec(QStringLiteral("UPDATE loomi_schema SET version = %1").arg(schemaVersion));
        if (!made || !m_database.commit()) {
            *error = QStringLiteral("cannot make the schema: %1").arg(query.lastError().text());
            m_database.rollback();
            return false;
        }
        return true;
    }

    // The reasons of the answers kept before the store kept them apart.
    bool addReasonsToAnswers()
    {
        QSqlQuery answers(m_database);
        answers.setForwardOnly(true);
        if (!answers.exec(QStringLiteral("SELECT id, answer FROM survey_answers")))
            return false;
        QVector<QPair<qint64, QString>> reasons;
        while (answers.next()) {
            const QByteArray answer = answers.value(1).toString().toUtf8();
            // An answer with repeated keys is not read, and keeps the column's default "".
            if (!hasRepeatedKeys(answer))
                reasons.append({answers.value(0).toLongLong(), reasonsText(answer)});
        }
        QSqlQuery update(m_database);
        update.prepare(QStringLiteral("UPDATE survey_answers SET reasons = ? WHERE id = ?"));
        // The ids and reasons are gathered before any update runs, so the table is not changed
        // while the read is still going.
        for (const auto &answer : qAsConst(reasons)) {
            update.addBindValue(answer.second);
            update.addBindValue(answer.first);
            if (!update.exec())
                return false;
        }
        return true;
    }

    // One row added in a transaction with the table's bounds kept; once
    // more on a new connection when the server went away meanwhile.
    template<typename Insert>
    bool addRow(const QString &table, Insert insert)
    {
        // Two attempts: the first, and one more after a reconnect.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_database.transaction() && insert() && keepBounds(table) && m_database.commit())
                return true;
            // Whether the connection was lost is read before the rollback, which may set an error
            // of its own.
            const bool lost = m_database.lastError().type() == QSqlError::ConnectionError || !m_database.isOpen();
            m_database.rollback();
            // Any other failure, or a reconnect that fails, ends the post with false.
            if (!lost || !reconnect())
                return false;
        }
        return false;
    }

    bool insertAnswer(const QByteArray &answer, qint64 received)
    {
        QSqlQuery insert(m_database);
        insert.prepare(QStringLiteral("INSERT INTO survey_answers (received, answer, reasons) VALUES (?, ?, ?)"));
        insert.addBindValue(received);
        insert.addBindValue(QString::fromUtf8(answer));
        // The reasons are taken from the answer now, so surveyReasons() can read them without
        // parsing the JSON.
        insert.addBindValue(reasonsText(answer));
        return insert.exec();
    }

    bool reconnect()
    {
        m_database.close();
        // Opens again with the settings given in open().
        return m_database.open();
    }

    // Drops the table's rows past their time, and the oldest beyond the cap.
    bool keepBounds(const QString &table)
    {
        QSqlQuery query(m_database);
        query.prepare(QStringLiteral("DELETE FROM %1 WHERE received < ?").arg(table));
        // With retentionDays 90, rows received more than 90 × 24 × 3600 = 7,776,000 seconds ago
        // are deleted.
        query.addBindValue(QDateTime::currentSecsSinceEpoch() - qint64(m_bounds.retentionDays) * 24 * 3600);
        if (!query.exec())
            return false;
        // Rows go from the oldest end only, so the newest maxRows ids are all
        // there is to keep (fewer where an id was never used): no count needed.
        query.prepare(QStringLiteral("DELETE FROM %1 WHERE id <= (SELECT MAX(id) FROM %1) - ?").arg(table));
        query.addBindValue(m_bounds.maxRows);
        return query.exec();
    }

    const Bounds m_bounds;
    QSqlDatabase m_database;
    bool m_postgres = false;
};

template<typename Result, typename Work>
Result Store::onItsThread(Work work)
{
    // Work runs on the connection's thread while the caller blocks, so the lambdas may capture the
    // caller's locals by reference. result stays value-initialised, as false, 0 or empty, when the
    // work never sets it.
    Result result{};
    QMetaObject::invokeMethod(
            m_connection, [&] { result = work(m_connection); }, Qt::BlockingQueuedConnection);
    return result;
}

std::unique_ptr<Store> Store::open(const QString &address, const Bounds &bounds, QString *error)
{
    std::unique_ptr<Store> store(new Store);
    store->m_thread = std::make_unique<QThread>();
    store->m_connection = new Connection(bounds);
    store->m_connection->moveToThread(store->m_thread.get());
    // The Connection is deleted when the thread finishes, so its destructor closes the database
    // there.
    QObject::connect(store->m_thread.get(), &QThread::finished, store->m_connection, &QObject::deleteLater);
    store->m_thread->start();
    QString why;
    // On failure the unique_ptr goes out of scope, and its destructor stops the thread, which
    // deletes the Connection.
    const bool opened = store->onItsThread<bool>([&](Connection *c) { return c->open(address, &why); });
    if (!opened) {
        *error = why;
        return nullptr;
    }
    return store;
}

Store::~Store()
{
    // The thread is quit and waited for, so the Connection and its database are gone once this
    // returns.
    m_thread->quit();
    m_thread->wait();
}

template<typename Work>
bool Store::addIfNotTooBusy(Work work)
{
    // The time is taken on arrival, so a post's received time does not include its wait in the
    // queue.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // m_waiting counts the posts that have gone past this check and not returned. Once maxWaiting
    // of them are in, the next is refused at once instead of queuing behind them.
    if (++m_waiting > maxWaiting) {
        --m_waiting;
        return false;
    }
    const bool added = onItsThread<bool>([&](Connection *c) { return work(c, now); });
    --m_waiting;
    return added;
}

bool Store::addSurveyAnswer(const QByteArray &answer)
{
    return addIfNotTooBusy([&](Connection *c, qint64 now) { return c->addSurveyAnswer(answer, now); });
}

bool Store::addUpdateOutcome(const UpdateOutcome &outcome)
{
    return addIfNotTooBusy([&](Connection *c, qint64 now) { return c->addUpdateOutcome(outcome, now); });
}

QByteArrayList Store::surveyAnswers()
{
    return onItsThread<QByteArrayList>([](Connection *c) { return c->surveyAnswers(); });
}

QVector<Store::Reasons> Store::surveyReasons()
{
    return onItsThread<QVector<Reasons>>([](Connection *c) { return c->surveyReasons(); });
}

QVector<Store::Outcome> Store::updateOutcomes()
{
    return onItsThread<QVector<Outcome>>([](Connection *c) { return c->updateOutcomes(); });
}

qint64 Store::importAnswers(const QString &file, QString *error)
{
    // error is written on the store's thread while the caller waits.
    return onItsThread<qint64>([&](Connection *c) { return c->importAnswers(file, error); });
}

qint64 Store::surveyAnswerCount()
{
    return onItsThread<qint64>([](Connection *c) { return c->surveyAnswerCount(); });
}
