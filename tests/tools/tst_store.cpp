/*
 * Tests Store against a SQLite file per row and against a PostgreSQL server that initTestCase
 * starts, with most tests run once per kind through addDatabases' kind column. freshDatabase hands
 * each row a clean address: a new numbered SQLite file, or the PostgreSQL address after its tables
 * are dropped. An empty string makes the row skip with the server's reason. Tests open a Store
 * with a pair of bounds (rows and days), add answers or outcomes, and often reopen it to check
 * what persisted. Some build an earlier schema by hand or change its version first, and the last
 * test checks how reason ids are read from an answer.
 */
#include "postgresqlserver.h"
#include "sandbox.h"
#include "store.h"
#include "surveyreasons.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What loomi-server keeps, against SQLite and against a PostgreSQL that the
// test starts: the schema it makes and insists on, the answers, the bounds,
// and the import of an earlier reports file.
class tst_Store : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsAnswersWithinItsBounds_data();
    void keepsAnswersWithinItsBounds();
    void importsAnEarlierFileOnce_data();
    void importsAnEarlierFileOnce();
    void keepsOutcomesWithinTheirBounds_data();
    void keepsOutcomesWithinTheirBounds();
    void bringsAnEarlierSchemaUp_data();
    void bringsAnEarlierSchemaUp();
    void reopensInAUsersOwnSchema();
    void refusesAnotherSchema();
    void refusesWhatIsNoDatabase_data();
    void refusesWhatIsNoDatabase();
    void readsTheReasonsAnAnswerGives_data();
    void readsTheReasonsAnAnswerGives();

private:
    void addDatabases();
    // A fresh database of the row's kind; empty (and the row skipped) when
    // PostgreSQL could not start.
    QString freshDatabase(const QString &kind);

    // Holds the SQLite files and reports files of every test for the whole run.
    QTemporaryDir m_folder;
    // Started once for the run. Its address is empty when it could not start, and why() gives the
    // reason the rows are skipped.
    std::unique_ptr<PostgreSqlServer> m_postgres;
    // Numbers the SQLite files so each row gets a new one: the third call yields store-3.sqlite.
    int m_databases = 0;
};

void tst_Store::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_postgres = std::make_unique<PostgreSqlServer>();
}

void tst_Store::addDatabases()
{
    // Serves as the data function of most tests, so each one runs once on SQLite and once on
    // PostgreSQL.
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

QString tst_Store::freshDatabase(const QString &kind)
{
    // Counted for PostgreSQL rows too, so SQLite numbers skip some values. Only their being
    // distinct matters.
    ++m_databases;
    if (kind == QLatin1String("sqlite"))
        return QStringLiteral("sqlite:") + m_folder.filePath(QStringLiteral("store-%1.sqlite").arg(m_databases));
    if (m_postgres->address().isEmpty())
        return QString();
    // Each row its own tables: drop what an earlier row made.
    m_postgres->execute(
            QStringLiteral("DROP TABLE IF EXISTS loomi_schema, survey_answers, loomi_imports, update_outcomes"));
    return m_postgres->address();
}

void tst_Store::keepsAnswersWithinItsBounds_data()
{
    addDatabases();
}

// No more than maxRows, the newest kept; kept when the store is opened again.
void tst_Store::keepsAnswersWithinItsBounds()
{
    QFETCH(QString, kind);
    const QString address = freshDatabase(kind);
    if (address.isEmpty())
        QSKIP(qPrintable(m_postgres->why()));
    QString error;
    {
        // Bounds of 3 rows and 365 days. After five answers are added, ids 1 and 2 have been
        // dropped.
        auto store = Store::open(address, {3, 365}, &error);
        QVERIFY2(store, qPrintable(error));
        for (int i = 1; i <= 5; ++i)
            QVERIFY(store->addSurveyAnswer("{\"id\":" + QByteArray::number(i) + '}'));
        // The oldest went.
        QCOMPARE(store->surveyAnswers(), (QByteArrayList{"{\"id\":3}", "{\"id\":4}", "{\"id\":5}"}));
    }
    // Reopened with room for 10: the three kept rows remain, and a fourth is added without
    // anything being pruned.
    auto again = Store::open(address, {10, 365}, &error);
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(again->surveyAnswerCount(), 3);
    QVERIFY(again->addSurveyAnswer("{\"id\":6}"));
    QCOMPARE(again->surveyAnswers().last(), QByteArray("{\"id\":6}"));
    QCOMPARE(again->surveyAnswerCount(), 4);
}

void tst_Store::importsAnEarlierFileOnce_data()
{
    addDatabases();
}

// Every JSON line of the file, as received when the file was written, and
// only once; a file written longer ago than the answers are kept brings none.
void tst_Store::importsAnEarlierFileOnce()
{
    QFETCH(QString, kind);
    const QString address = freshDatabase(kind);
    if (address.isEmpty())
        QSKIP(qPrintable(m_postgres->why()));
    const QString file = m_folder.filePath(QStringLiteral("reports-%1.jsonl").arg(kind));
    // Four lines: two JSON answers, an empty line and a line that is not JSON. Only the two
    // answers count.
    QVERIFY(writeFile(file, "{\"rows\":[{\"id\":1}]}\n\nnot json\n{\"rows\":[{\"id\":2}]}\n"));
    QString error;
    auto store = Store::open(address, {100, 30}, &error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->importAnswers(file, &error), 2);
    // The same file a second time brings nothing, so the earlier import must have been recorded in
    // the store.
    QCOMPARE(store->importAnswers(file, &error), 0);
    QCOMPARE(store->surveyAnswers(), (QByteArrayList{"{\"rows\":[{\"id\":1}]}", "{\"rows\":[{\"id\":2}]}"}));

    const QString old = m_folder.filePath(QStringLiteral("old-%1.jsonl").arg(kind));
    QVERIFY(writeFile(old, "{\"rows\":[{\"id\":3}]}\n"));
    QFile written(old);
    QVERIFY(written.open(QIODevice::ReadWrite));
    // Moves the file's time 40 days back, beyond the 30 days these answers are kept.
    QVERIFY(written.setFileTime(QDateTime::currentDateTimeUtc().addDays(-40), QFileDevice::FileModificationTime));
    written.close();
    // The import reports the one line it read. Since the answer takes the file's time, the store
    // keeps it no longer than the bound allows.
    QCOMPARE(store->importAnswers(old, &error), 1);
    QCOMPARE(store->surveyAnswerCount(), 2); // past its 30 days
    // A missing file gives -1, and the error names the file.
    QCOMPARE(store->importAnswers(m_folder.filePath(QStringLiteral("missing.jsonl")), &error), -1);
    QVERIFY(error.contains(QStringLiteral("missing.jsonl")));
}

void tst_Store::keepsOutcomesWithinTheirBounds_data()
{
    addDatabases();
}

// Each outcome as it came, the newest maxRows of them: the outcomes' bound
// is their own, and does not take the survey's answers with it.
void tst_Store::keepsOutcomesWithinTheirBounds()
{
    QFETCH(QString, kind);
    const QString address = freshDatabase(kind);
    if (address.isEmpty())
        QSKIP(qPrintable(m_postgres->why()));
    QString error;
    // The bound of 3 applies to outcomes apart from answers. One answer is added first so that
    // pruning the outcomes can be seen to leave it alone.
    auto store = Store::open(address, {3, 365}, &error);
    QVERIFY2(store, qPrintable(error));
    QVERIFY(store->addSurveyAnswer("{\"id\":1}"));
    for (int i = 1; i <= 5; ++i) {
        UpdateOutcome outcome;
        outcome.from = QStringLiteral("2.0");
        outcome.to = QStringLiteral("2.%1").arg(i);
        // Only i == 4 fails, and it alone carries a cause and a detail.
        outcome.installed = i != 4;
        outcome.cause = i == 4 ? QStringLiteral("download failed") : QString();
        outcome.detail = i == 4 ? QStringLiteral("cut short") : QString();
        outcome.seconds = 12.5 * i;
        // (1 << 40) - i, so for i = 4 the value is 1099511627772, which only fits in 64 bits.
        outcome.bytesCopied = (qint64(1) << 40) - i; // past 32 bits
        outcome.bytesPatched = i;
        outcome.bytesDownloaded = 1000 * i;
        QVERIFY(store->addUpdateOutcome(outcome));
    }
    const QVector<Store::Outcome> kept = store->updateOutcomes();
    // Five were added and three kept: 2.3, 2.4 and 2.5, so index 1 is the failed 2.4.
    QCOMPARE(kept.size(), 3);
    QCOMPARE(kept.first().outcome.to, QStringLiteral("2.3"));
    const UpdateOutcome &failed = kept.at(1).outcome;
    // For i = 4: seconds 12.5 × 4 = 50, downloaded 4000, patched 4. The keys come out in
    // alphabetical order.
    QCOMPARE(failed.toJson(),
             QByteArray(R"({"cause":"download failed","copied":1099511627772,"detail":"cut short","downloaded":4000,)"
                        R"("from":"2.0","patched":4,"result":"failed","seconds":50,"to":"2.4"})"));
    // received is set in seconds since the epoch when the outcome is added; it must lie within ten
    // minutes of now.
    QVERIFY(qAbs(kept.at(1).received - QDateTime::currentSecsSinceEpoch()) < 600);
    QCOMPARE(store->surveyAnswerCount(), 1);
}

void tst_Store::bringsAnEarlierSchemaUp_data()
{
    addDatabases();
}

// A database of the first schema (answers only) keeps its answers and takes
// outcomes once opened by this server.
void tst_Store::bringsAnEarlierSchemaUp()
{
    QFETCH(QString, kind);
    const QString address = freshDatabase(kind);
    if (address.isEmpty())
        QSKIP(qPrintable(m_postgres->why()));
    // The autoincrementing key is spelled differently in each database.
    const QString key = kind == QLatin1String("sqlite") ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                                        : QStringLiteral("BIGSERIAL PRIMARY KEY");
    // Schema version 1: answers and imports only, with no outcome table. The one answer is dated
    // now, so no bound removes it.
    const QStringList firstSchema = {
            QStringLiteral("CREATE TABLE loomi_schema (version INTEGER NOT NULL)"),
            QStringLiteral("INSERT INTO loomi_schema (version) VALUES (1)"),
            QStringLiteral("CREATE TABLE survey_answers (id %1, received BIGINT NOT NULL, answer TEXT NOT NULL)")
                    .arg(key),
            QStringLiteral("CREATE TABLE loomi_imports (digest TEXT PRIMARY KEY, name TEXT NOT NULL, "
                           "imported BIGINT NOT NULL)"),
            QStringLiteral(
                    "INSERT INTO survey_answers (received, answer) VALUES (%1, '{\"rows\":[{\"id\":7},{\"id\":0}]}')")
                    .arg(QDateTime::currentSecsSinceEpoch())};
    if (kind == QLatin1String("sqlite")) {
        {
            // A separate named connection builds the file, and it is closed before Store opens the
            // same file.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first"));
            // Drops the 7 characters of sqlite: to get the file path.
            db.setDatabaseName(address.mid(7));
            QVERIFY(db.open());
            for (const QString &statement : firstSchema)
                QVERIFY2(QSqlQuery(db).exec(statement), qPrintable(statement));
            db.close();
        }
        // Removed only once db has gone out of scope, since Qt warns when a connection still in
        // use is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("first"));
    } else {
        // On PostgreSQL the statements go as one string joined by semicolons.
        QVERIFY(m_postgres->execute(firstSchema.join(QStringLiteral("; "))));
    }
    QString error;
    {
        auto store = Store::open(address, {}, &error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(store->surveyAnswers(), QByteArrayList{"{\"rows\":[{\"id\":7},{\"id\":0}]}"});
        // The reasons of the answer already stored are read while the schema is brought up: ids 7
        // and 0.
        QCOMPARE(store->surveyReasons().value(0).ids, (QVector<int>{7, 0})); // read once, as it is brought up
        UpdateOutcome outcome;
        outcome.to = QStringLiteral("3.0");
        outcome.installed = true;
        QVERIFY(store->addUpdateOutcome(outcome));
    }
    // The second open accepts the upgraded schema as its own and finds the outcome the first one
    // stored.
    auto again = Store::open(address, {}, &error); // as it is now: no second upgrade
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(again->updateOutcomes().size(), 1);
}

// PostgreSQL's usual set-up gives a user a schema of its own, where the
// tables then go: the store opens them there again.
void tst_Store::reopensInAUsersOwnSchema()
{
    const QString address = freshDatabase(QStringLiteral("postgresql"));
    if (address.isEmpty())
        QSKIP(qPrintable(m_postgres->why()));
    // Makes a schema named after the loomi role, which PostgreSQL's default search path puts first
    // for that role, so tables made while connected as it go there.
    QVERIFY(m_postgres->execute(
            QStringLiteral("DROP SCHEMA IF EXISTS loomi CASCADE; CREATE SCHEMA loomi AUTHORIZATION loomi")));
    QString error;
    // The count grows to 2 on the second open, so that open found the tables the first one made.
    for (int i = 0; i < 2; ++i) {
        auto store = Store::open(address, {}, &error);
        QVERIFY2(store, qPrintable(error));
        QVERIFY(store->addSurveyAnswer("{}"));
        QCOMPARE(store->surveyAnswerCount(), i + 1);
    }
    // Dropped so later rows find no tables left behind in that schema.
    QVERIFY(m_postgres->execute(QStringLiteral("DROP SCHEMA loomi CASCADE")));
}

// A database whose schema another version of the server made is left alone.
void tst_Store::refusesAnotherSchema()
{
    const QString file = m_folder.filePath(QStringLiteral("newer.sqlite"));
    {
        QString error;
        // The first open makes the schema, so there is a version row to change.
        QVERIFY2(Store::open(QStringLiteral("sqlite:") + file, {}, &error), qPrintable(error));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        // Sets a version no Store knows; opening must then fail and name it.
        QVERIFY(QSqlQuery(QStringLiteral("UPDATE loomi_schema SET version = 99"), db).exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    QString error;
    QVERIFY(!Store::open(QStringLiteral("sqlite:") + file, {}, &error));
    QVERIFY2(error.contains(QStringLiteral("schema 99")), qPrintable(error));
}

void tst_Store::refusesWhatIsNoDatabase_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("no scheme") << QStringLiteral("answers.sqlite");
    QTest::newRow("another scheme") << QStringLiteral("mysql://u@h/db");
    // Port 1 on the loopback address, and no database name after the slash.
    QTest::newRow("postgresql without a database") << QStringLiteral("postgresql://u@127.0.0.1:1/");
    QTest::newRow("postgresql where none listens") << QStringLiteral("postgresql://u@127.0.0.1:1/db");
    // SQLite cannot make a file in a folder that does not exist.
    QTest::newRow("sqlite in a folder that is not there") << QStringLiteral("sqlite:/nonexistent/folder/a.sqlite");
}

void tst_Store::refusesWhatIsNoDatabase()
{
    QFETCH(QString, address);
    QString error;
    QVERIFY(!Store::open(address, {}, &error));
    QVERIFY(!error.isEmpty());
}

void tst_Store::readsTheReasonsAnAnswerGives_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QVector<int>>("ids");
    QTest::newRow("as the uninstaller posts it")
            << QByteArray(R"({"rows":[{"id":3},{"id":0,"other":"x","contact":"1"}]})") << QVector<int>{3, 0};
    QTest::newRow("a reason given again counts once")
            << QByteArray(R"({"rows":[{"id":1},{"id":1},{"id":1}]})") << QVector<int>{1};
    // Strings, fractions, negatives, a row without an id and a number too large all count for
    // none; only 2 is kept.
    QTest::newRow("ids that are no whole number from 0 up count for none")
            << QByteArray(R"({"rows":[{"id":"<b>1</b>"},{"id":1.5},{"id":-1},{},{"id":1e12},{"id":2}]})")
            << QVector<int>{2};
    QTest::newRow("no rows") << QByteArray(R"({"id":7})") << QVector<int>{};
    QTest::newRow("no JSON") << QByteArray("{\"rows\":[{\"id\":") << QVector<int>{};
    QByteArray many = R"({"rows":[)";
    QVector<int> first;
    // Forty distinct ids are built, while the expected list holds only the first maxReasons of
    // them.
    for (int i = 1; i <= 40; ++i) {
        many += (i > 1 ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + '}';
        if (i <= maxReasons)
            first << i;
    }
    QTest::newRow("no more than a few") << many + "]}" << first;
}

void tst_Store::readsTheReasonsAnAnswerGives()
{
    QFETCH(QByteArray, answer);
    QFETCH(QVector<int>, ids);
    QCOMPARE(surveyReasonIds(answer), ids);
    // Joining the ids and splitting them again must give back the same list.
    QCOMPARE(splitReasonIds(joinReasonIds(ids)), ids);
}

QTEST_GUILESS_MAIN(tst_Store)
#include "tst_store.moc"
