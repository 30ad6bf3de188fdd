/*
 * Checks that RegistryWrites commits its queued values to every key or to none. Each registry hive
 * is kept as a QDataStream file in a temporary folder, through a QSettings format of the test's
 * own. A global names the hive whose write should fail. The test first stores one old value in
 * each key, then sets that global. It then queues three values across both keys, commits them and
 * reads every value back.
 */
#include "registrywrites.h"

#include <QDataStream>
#include <QFileDevice>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A store of the test's own, one file a hive, whose writes fail for the hive
// named in failingHive: it takes the check of a write (the file can be
// opened for writing) and then fails the write itself, as a full disk would.
QString failingHive;

// A hive file that is still empty reads as an empty map rather than as a stream error.
bool readHive(QIODevice &device, QSettings::SettingsMap &map)
{
    QDataStream in(&device);
    in >> map;
    return in.status() == QDataStream::Ok || device.size() == 0;
}

bool writeHive(QIODevice &device, const QSettings::SettingsMap &map)
{
    const auto *file = qobject_cast<QFileDevice *>(&device);
    // Returning false before anything is streamed makes QSettings see this hive's write as failed.
    if (file && !failingHive.isEmpty() && file->fileName().endsWith(failingHive + QStringLiteral(".hive")))
        return false;
    QDataStream out(&device);
    out << map;
    return out.status() == QDataStream::Ok;
}

const QString userKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Client");
const QString machineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Uninstall\\Client");

} // namespace

class tst_RegistryWrites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void allOrNothing_data();
    void allOrNothing();

private:
    QSettings *open(const QString &key) const;
    QString valueOf(const QString &key, const QString &name) const;

    QSettings::Format m_format = QSettings::InvalidFormat;
    std::unique_ptr<QTemporaryDir> m_store;
};

void tst_RegistryWrites::initTestCase()
{
    m_format = QSettings::registerFormat(QStringLiteral("hive"), readHive, writeHive);
    QVERIFY(m_format != QSettings::InvalidFormat);
}

QSettings *tst_RegistryWrites::open(const QString &key) const
{
    const int slash = key.indexOf(QLatin1Char('\\'));
    // For HKEY_CURRENT_USER\Software\Client, the first backslash splits off the hive, stored as
    // HKEY_CURRENT_USER.hive. The rest becomes the group Software/Client. The caller owns the
    // returned object.
    auto *settings = new QSettings(m_store->filePath(key.left(slash) + QStringLiteral(".hive")), m_format);
    settings->beginGroup(key.mid(slash + 1).replace(QLatin1Char('\\'), QLatin1Char('/')));
    return settings;
}

QString tst_RegistryWrites::valueOf(const QString &key, const QString &name) const
{
    const std::unique_ptr<QSettings> settings(open(key));
    // (none) marks a value that is absent, so a value never written cannot pass for an empty one.
    return settings->contains(name) ? settings->value(name).toString() : QStringLiteral("(none)");
}

void tst_RegistryWrites::allOrNothing_data()
{
    QTest::addColumn<QString>("failing"); // the hive whose write fails, or none
    QTest::newRow("every hive takes its write") << QString();
    QTest::newRow("the user's hive fails, before the machine's is written") << QStringLiteral("HKEY_CURRENT_USER");
    QTest::newRow("the machine's hive fails, after the user's was written") << QStringLiteral("HKEY_LOCAL_MACHINE");
}

void tst_RegistryWrites::allOrNothing()
{
    QFETCH(QString, failing);
    // A fresh store for each row, so values from an earlier row cannot make this one pass.
    m_store = std::make_unique<QTemporaryDir>();
    QVERIFY(m_store->isValid());
    // Cleared while the old values are written, so their sync when the scope ends succeeds.
    failingHive.clear();
    {
        // What was registered before: one value of each key is there.
        const std::unique_ptr<QSettings> user(open(userKey));
        user->setValue(QStringLiteral("InstallDir"), QStringLiteral("old"));
        const std::unique_ptr<QSettings> machine(open(machineKey));
        machine->setValue(QStringLiteral("installDir"), QStringLiteral("old"));
    }
    failingHive = failing;

    // RegistryWrites reaches each key through open(). The three values span both hives, and two of
    // them go into the machine's key.
    RegistryWrites writes([this](const QString &key) { return open(key); });
    writes.set(userKey, QStringLiteral("InstallDir"), QStringLiteral("new"));
    writes.set(machineKey, QStringLiteral("installDir"), QStringLiteral("new"));
    writes.set(machineKey, QStringLiteral("DisplayVersion"), QStringLiteral("2.1.0"));
    const bool written = writes.commit();
    // Cleared before the values are read back, so that only the commit meets the failing write.
    failingHive.clear();

    const QStringList after{valueOf(userKey, QStringLiteral("InstallDir")),
                            valueOf(machineKey, QStringLiteral("installDir")),
                            valueOf(machineKey, QStringLiteral("DisplayVersion"))};
    if (failing.isEmpty()) {
        QVERIFY(written);
        QCOMPARE(after, (QStringList{QStringLiteral("new"), QStringLiteral("new"), QStringLiteral("2.1.0")}));
    } else {
        QVERIFY(!written);
        // After a failed commit both old values hold, even where the user's hive took its write
        // before the machine's failed. The value new to the machine's key is absent.
        QCOMPARE(after, (QStringList{QStringLiteral("old"), QStringLiteral("old"), QStringLiteral("(none)")}));
    }
}

QTEST_GUILESS_MAIN(tst_RegistryWrites)
#include "tst_registrywrites.moc"
