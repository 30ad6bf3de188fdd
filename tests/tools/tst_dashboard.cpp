#include "httprequests.h"
#include "publisherrun.h"
#include "referenceserverprocess.h"
#include "registryfixture.h"
#include "sandbox.h"
#include "storedanswers.h"
#include "updaterrun.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

const QByteArray password = "vendor's long password";
const QByteArray reasons = R"({"rows":[{"id":1,"reason":"Too slow","order":1},)"
                           R"({"id":2,"reason":"Found <another> tool","order":2}]})";

// A section's table as the browser holds it: its rows of cell texts.
QList<QStringList> tableOf(const QString &dom, const QString &section)
{
    const QRegularExpression sectionPattern(QStringLiteral("<section id=\"%1\">(.*?)</section>").arg(section),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QString body = sectionPattern.match(dom).captured(1);
    QList<QStringList> rows;
    QRegularExpressionMatchIterator row = QRegularExpression(QStringLiteral("<tr>(.*?)</tr>")).globalMatch(body);
    row.next(); // the header
    while (row.hasNext()) {
        QStringList cells;
        QRegularExpressionMatchIterator cell =
                QRegularExpression(QStringLiteral("<td[^>]*>(.*?)</td>")).globalMatch(row.next().captured(1));
        while (cell.hasNext())
            cells << cell.next().captured(1);
        rows << cells;
    }
    return rows;
}

} // namespace

// The vendor's dashboard in a real browser (Debian's chromium, headless),
// over the store that real updates and survey answers filled: its numbers
// are the store's, it shows nothing without the password, and its picture
// is kept as the test's artifact (tests/artifacts/dashboard.png).
class tst_Dashboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsTheStoreInABrowser();

private:
    // The page as the browser's DOM after loading address, and a screenshot
    // into screenshot when given.
    QString load(const QString &address, const QString &screenshot = QString());
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    bool update(const QString &sandbox, const QString &from, const QString &to);

    QTemporaryDir m_dir;
    QString m_chromium;
    std::unique_ptr<ReferenceServerProcess> m_server;
};

void tst_Dashboard::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed (Debian's package chromium)");
}

QString tst_Dashboard::load(const QString &address, const QString &screenshot)
{
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("browser-home")));
    browser.setProcessEnvironment(env);
    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("--no-sandbox"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--user-data-dir=") + path(QStringLiteral("browser-profile")),
                          QStringLiteral("--window-size=1000,1900")};
    arguments << (screenshot.isEmpty() ? QStringLiteral("--dump-dom") : QStringLiteral("--screenshot=") + screenshot);
    browser.start(m_chromium, arguments << address);
    if (!browser.waitForFinished(60000))
        return QString();
    return QString::fromUtf8(browser.readAllStandardOutput());
}

bool tst_Dashboard::update(const QString &sandbox, const QString &from, const QString &to)
{
    // The data file is the same in every version: copied, never fetched.
    if (RegistryFixture::installedSandbox(sandbox, from,
                                          {{QStringLiteral("client.exe"), "client " + from.toUtf8()},
                                           {QStringLiteral("data/table.bin"), QByteArray(300000, 't')}},
                                          QStringLiteral(R"({"exe":"client.exe","reports":true})"))
                .isEmpty())
        return false;
    QByteArray log;
    const bool reported = UpdaterRun::untilLogged(sandbox, m_server->address(), to, "outcome report taken", &log);
    if (!reported)
        qWarning("%s", log.constData());
    return reported;
}

void tst_Dashboard::showsTheStoreInABrowser()
{
    const QString database = path(QStringLiteral("loomi.sqlite"));
    QVERIFY(writeFile(path(QStringLiteral("reasons.json")), reasons));
    QVERIFY(writeFile(path(QStringLiteral("password")), password + '\n'));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("password")), QFile::ReadOwner | QFile::WriteOwner));
    m_server = std::make_unique<ReferenceServerProcess>(
            path(QStringLiteral("releases")),
            QStringList{QStringLiteral("--database"), QStringLiteral("sqlite:") + database, QStringLiteral("--reasons"),
                        path(QStringLiteral("reasons.json")), QStringLiteral("--dashboard-password-file"),
                        path(QStringLiteral("password"))});
    QVERIFY(!m_server->address().isEmpty());
    for (const QString &version : {QStringLiteral("2.1.0"), QStringLiteral("2.2.0")}) {
        const QString build = path(QStringLiteral("build-") + version);
        QVERIFY(writeFile(build + QStringLiteral("/client.exe"), "client " + version.toUtf8()));
        QVERIFY(writeFile(build + QStringLiteral("/data/table.bin"), QByteArray(300000, 't')));
        QCOMPARE(runPublisher(path(QStringLiteral("releases")), version, build, m_server->address(),
                              {QStringLiteral("--without-uninstaller")}),
                 0);
    }
    // Real updates: two that install, one to a version never published,
    // one that would go back; and answers as the uninstaller posts them.
    QVERIFY(update(path(QStringLiteral("a")), QStringLiteral("2.0.0"), QStringLiteral("2.1.0")));
    QVERIFY(update(path(QStringLiteral("b")), QStringLiteral("2.1.0"), QStringLiteral("2.2.0")));
    QVERIFY(update(path(QStringLiteral("c")), QStringLiteral("2.0.0"), QStringLiteral("2.5.0")));
    QVERIFY(update(path(QStringLiteral("d")), QStringLiteral("2.2.0"), QStringLiteral("2.1.0")));
    const QString survey = m_server->address() + QStringLiteral("cms/uninstallReason/getUserUninstallReason");
    for (const QByteArray &answer :
         {QByteArray(R"({"rows":[{"id":1}]})"), QByteArray(R"({"rows":[{"id":1},{"id":2}]})"),
          QByteArray(R"({"rows":[{"id":0,"other":"=1+1","contact":"555"}]})")})
        QCOMPARE(fetch(survey, answer).status, 200);

    const QString page = m_server->address() + QStringLiteral("dashboard");
    // Without the password: the browser's own empty page, nothing of the store.
    const QString refused = load(page);
    QVERIFY2(!refused.contains(QLatin1String("<table")) && !refused.contains(QLatin1String("2.1.0")),
             qPrintable(refused));

    QString withLogin = page;
    withLogin.replace(QLatin1String("http://"),
                      QStringLiteral("http://vendor:%1@")
                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(password)))));
    const QString dom = load(withLogin);
    QVERIFY2(dom.contains(QLatin1String("<svg")), qPrintable(dom));

    // Each version's updates by result, and the failures' causes, as the store has them.
    const QList<QJsonObject> outcomes = storedRows(database, QStringLiteral("update_outcomes"));
    QCOMPARE(outcomes.size(), 4);
    QMap<QString, QPair<int, int>> byVersion;
    QMap<QString, int> causes;
    QMap<QString, double> seconds;
    for (const QJsonObject &row : outcomes) {
        const QString to = row.value(QStringLiteral("to_version")).toString();
        if (row.value(QStringLiteral("installed")).toInt()) {
            ++byVersion[to].first;
            seconds[to] = row.value(QStringLiteral("seconds")).toDouble();
        } else {
            ++byVersion[to].second;
            ++causes[row.value(QStringLiteral("cause")).toString()];
        }
    }
    QList<QStringList> expectedUpdates;
    for (auto it = byVersion.cbegin(); it != byVersion.cend(); ++it) {
        const double share = 100.0 * it->first / (it->first + it->second);
        expectedUpdates.prepend(
                {it.key(), QString::number(it->first), QString::number(it->second), QString::number(share, 'f', 1)});
    }
    QCOMPARE(tableOf(dom, QStringLiteral("updates")), expectedUpdates); // the newest version first
    QCOMPARE(causes,
             (QMap<QString, int>{{QStringLiteral("manifest unreachable"), 1}, {QStringLiteral("downgrade"), 1}}));
    QList<QStringList> shownCauses = tableOf(dom, QStringLiteral("causes"));
    std::sort(shownCauses.begin(), shownCauses.end());
    QCOMPARE(shownCauses,
             (QList<QStringList>{{QStringLiteral("downgrade"), QString(), QStringLiteral("1")},
                                 {QStringLiteral("manifest unreachable"), QString(), QStringLiteral("1")}}));
    // One install each: its time is the median, the 90th percentile and the longest.
    for (const QStringList &row : tableOf(dom, QStringLiteral("durations"))) {
        const double taken = seconds.value(row.first());
        const QString shown = QString::number(taken, 'f', taken > 0 && taken < 1 ? 3 : 1);
        QCOMPARE(row, (QStringList{row.first(), QStringLiteral("1"), shown, shown, shown}));
    }
    // The reasons this month: each answer once for each reason it gives;
    // the vendor's texts and the user's shown as text, never as markup.
    const QString month = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM"));
    QCOMPARE(tableOf(dom, QStringLiteral("reasons")),
             (QList<QStringList>{
                     {month, QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("3")}}));
    QVERIFY(dom.contains(QLatin1String("Found &lt;another&gt; tool")));
    QVERIFY(!dom.contains(QLatin1String("555"))); // a contact stays in the store

    // The picture a vendor sees, kept for people to look at.
    QDir().mkpath(QStringLiteral(LOOMI_TEST_ARTIFACTS));
    const QString screenshot = QStringLiteral(LOOMI_TEST_ARTIFACTS "/dashboard.png");
    QFile::remove(screenshot);
    load(withLogin, screenshot);
    const QImage image(screenshot);
    QCOMPARE(image.size(), QSize(1000, 1900));
    int green = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            green += image.pixelColor(x, y) == QColor(0x2e, 0x9e, 0x44);
    }
    QVERIFY2(green > 100, "no bar of installed updates drawn");
}

QTEST_GUILESS_MAIN(tst_Dashboard)
#include "tst_dashboard.moc"
