/*
 * Tests UpdateOutcome's JSON form. toJson writes members in name order with seconds rounded to one
 * decimal, and fromJson must read that text back so that writing it again gives the same bytes.
 * For anything outside the report's shape, fromJson returns an empty optional. The rows cover
 * unknown members, bad result values, causes that are not short single-spaced words, versions that
 * are not dotted digits, and counts or times that are negative, fractional, textual, missing or
 * out of range.
 */
#include "updateoutcome.h"

#include <QTest>

#include <cmath>

// The outcome report as the updater writes it and the server takes it:
// whole and exact, or refused whole.
class tst_UpdateOutcome : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatItWrites();
    void refusesWhatIsNotAReport_data();
    void refusesWhatIsNotAReport();
};

void tst_UpdateOutcome::readsWhatItWrites()
{
    UpdateOutcome failed;
    failed.from = QStringLiteral("2.0.4");
    failed.to = QStringLiteral("2.10.0");
    failed.cause = QStringLiteral("download failed");
    failed.detail = QStringLiteral("cut short");
    failed.seconds = 81.26;
    // 2^40 - 3 is 1099511627773, which needs more than 32 bits yet stays below the terabyte value
    // refused further down.
    failed.bytesCopied = (qint64(1) << 40) - 3; // past 32 bits
    failed.bytesPatched = 7;
    failed.bytesDownloaded = 0;
    const QByteArray text = failed.toJson();
    // 81.26 is written as 81.3. bytesCopied, bytesPatched and bytesDownloaded appear as copied,
    // patched and downloaded. result is failed because installed was not set.
    QCOMPARE(text,
             QByteArray(R"({"cause":"download failed","copied":1099511627773,"detail":"cut short",)"
                        R"("downloaded":0,"from":"2.0.4","patched":7,"result":"failed","seconds":81.3,)"
                        R"("to":"2.10.0"})"));
    const std::optional<UpdateOutcome> read = UpdateOutcome::fromJson(text);
    QVERIFY(read);
    QCOMPARE(read->toJson(), text);

    UpdateOutcome installed;
    installed.to = QStringLiteral("3.0");
    installed.installed = true;
    installed.cause = QStringLiteral("ignored when installed");
    // When installed is true, cause is left out even though it was set. from is an empty string
    // and the zero counts are still written.
    QCOMPARE(installed.toJson(),
             QByteArray(R"({"copied":0,"downloaded":0,"from":"","patched":0,)"
                        R"("result":"installed","seconds":0,"to":"3.0"})"));
    QVERIFY(UpdateOutcome::fromJson(installed.toJson()));
    // A time of -0 reads as 0, and shows so.
    const std::optional<UpdateOutcome> zero = UpdateOutcome::fromJson(
            R"({"from":"","to":"3.0","result":"installed","seconds":-0,"copied":0,"patched":0,"downloaded":0})");
    QVERIFY(zero);
    // std::signbit tells -0 from 0, which an equality comparison cannot.
    QVERIFY(!std::signbit(zero->seconds));
}

void tst_UpdateOutcome::refusesWhatIsNotAReport_data()
{
    QTest::addColumn<QByteArray>("text");
    const QByteArray counts = R"("copied":1,"patched":0,"downloaded":2)";
    const auto report = [&counts](const QByteArray &members) -> QByteArray {
        return "{" + members + "," + counts + "}";
    };
    QTest::newRow("not JSON") << QByteArray("{\"from\":");
    QTest::newRow("an array") << QByteArray("[]");
    QTest::newRow("a member of no report")
            << report(R"("from":"1","to":"2","result":"installed","seconds":1,"user":"alice")");
    QTest::newRow("a result of no report") << report(R"("from":"1","to":"2","result":"maybe","seconds":1)");
    QTest::newRow("installed, with a cause")
            << report(R"("from":"1","to":"2","result":"installed","cause":"downgrade","seconds":1)");
    QTest::newRow("failed, without a cause") << report(R"("from":"1","to":"2","result":"failed","seconds":1)");
    QTest::newRow("a cause that is a text of the log") << report(
            R"("from":"1","to":"2","result":"failed","cause":"cannot write C:\\Users\\alice\\x","seconds":1)");
    QTest::newRow("markup for a cause") << report(
            R"("from":"1","to":"2","result":"failed","cause":"<script>","seconds":1)");
    QTest::newRow("a cause with a blank at its end")
            << report(R"("from":"1","to":"2","result":"failed","cause":"downgrade ","seconds":1)");
    QTest::newRow("a cause with two blanks")
            << report(R"("from":"1","to":"2","result":"failed","cause":"copy  failed","seconds":1)");
    QTest::newRow("an empty cause") << report(R"("from":"1","to":"2","result":"failed","cause":"","seconds":1)");
    // A cause of 41 letters is refused for its length alone.
    QTest::newRow("a cause too long") << report(R"("from":"1","to":"2","result":"failed","cause":")"
                                                + QByteArray(41, 'a') + R"(","seconds":1)");
    QTest::newRow("a version of no release")
            << report(R"("from":"1","to":"2.1-beta","result":"installed","seconds":1)");
    QTest::newRow("no version to") << report(R"("from":"1","result":"installed","seconds":1)");
    // Forty nines form a well-shaped version that is still refused, for its length.
    QTest::newRow("a version of 40 digits")
            << report(R"("from":"1","to":")" + QByteArray(40, '9') + R"(","result":"installed","seconds":1)");
    QTest::newRow("seconds below 0") << report(R"("from":"1","to":"2","result":"installed","seconds":-1)");
    QTest::newRow("seconds as text") << report(R"("from":"1","to":"2","result":"installed","seconds":"1")");
    // 604801 is one second past a week of 7 × 86400 = 604800 seconds.
    QTest::newRow("more than a week of seconds")
            << report(R"("from":"1","to":"2","result":"installed","seconds":604801)");
    QTest::newRow("bytes below 0") << QByteArray(
            R"({"from":"1","to":"2","result":"installed","seconds":1,"copied":-1,"patched":0,"downloaded":0})");
    QTest::newRow("a part of a byte") << QByteArray(
            R"({"from":"1","to":"2","result":"installed","seconds":1,"copied":0.5,"patched":0,"downloaded":0})");
    QTest::newRow("bytes beyond any disk") << QByteArray(
            R"({"from":"1","to":"2","result":"installed","seconds":1,"copied":1e300,"patched":0,"downloaded":0})");
    // 1099511627777 is 2^40 + 1, just past a terabyte, while 2^40 - 3 in readsWhatItWrites is
    // accepted.
    QTest::newRow("more than a terabyte") << QByteArray(
            R"({"from":"1","to":"2","result":"installed","seconds":1,"copied":1099511627777,"patched":0,"downloaded":0})");
    // Every count member must be present, even one that would be zero.
    QTest::newRow("no bytes downloaded") << QByteArray(
            R"({"from":"1","to":"2","result":"installed","seconds":1,"copied":0,"patched":0})");
}

void tst_UpdateOutcome::refusesWhatIsNotAReport()
{
    QFETCH(QByteArray, text);
    // Each row checks only that fromJson returns no value.
    QVERIFY(!UpdateOutcome::fromJson(text));
}

QTEST_GUILESS_MAIN(tst_UpdateOutcome)
#include "tst_updateoutcome.moc"
