/*
 * Feeds a table of JSON texts to hasRepeatedKeys and compares its verdict with each row's expected
 * flag. A repeat counts only within one object: the same key in sibling or nested objects, or a
 * key's text appearing as a value, is not one. Text that is not JSON yields false rather than
 * failing.
 */
#include "repeatedkeys.h"

#include <QTest>

// The check that keeps the texts Qt's JSON reader loses memory on away from it.
class tst_RepeatedKeys : public QObject
{
    Q_OBJECT

private slots:
    void findsAKeyGivenTwice_data();
    void findsAKeyGivenTwice();
};

void tst_RepeatedKeys::findsAKeyGivenTwice_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("repeated");
    QTest::newRow("an answer") << QByteArray(R"({"rows":[{"id":1},{"id":0,"other":"a \"b\" c","contact":"1"}]})")
                               << false;
    QTest::newRow("one key in two objects") << QByteArray(R"([{"a":1},{"a":{"a":[{"a":2}]}}])") << false;
    QTest::newRow("a value that looks like a key") << QByteArray(R"({"a":"b","b":["a","a"]})") << false;
    QTest::newRow("escapes in values") << QByteArray(R"({"a":"\"}\\","b":"\u0061"})") << false;
    QTest::newRow("no JSON") << QByteArray("not json") << false;
    QTest::newRow("twice at the top") << QByteArray(R"({"a":[1],"a":0})") << true;
    QTest::newRow("twice, deep down") << QByteArray(R"({"rows":[{"id":1},{"id":{"x":1},"id":2}]})") << true;
    QTest::newRow("twice after a nested object") << QByteArray(R"({"a":{"b":1,"c":{"d":2}},"b":3,"a":4})") << true;
    // The escape spells the same key as the plain one, so keys must be compared after their
    // escapes are decoded.
    QTest::newRow("a key spelt with an escape") << QByteArray(R"({"a":1,"\u0061":2})") << true;
    // The text stops inside a string, but both empty keys of the inner object come before that
    // point, so the repeat is still found.
    QTest::newRow("twice, in a text that never ends") << QByteArray(R"({"":[{"":1,"":0},{"":"\")") << true;
    QTest::newRow("an empty key twice") << QByteArray(R"({"":1,"":2})") << true;
}

void tst_RepeatedKeys::findsAKeyGivenTwice()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, repeated);
    QCOMPARE(hasRepeatedKeys(json), repeated);
}

QTEST_GUILESS_MAIN(tst_RepeatedKeys)
#include "tst_repeatedkeys.moc"
