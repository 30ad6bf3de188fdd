#include "platform/registry.h"
#include "registryfixture.h"
#include "sandbox.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Key = std::unique_ptr<QSettings>;

static Key open(const QString &path)
{
    return Key(Platform::openRegistryKey(path));
}

class tst_Registry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keyPathsMapToHiveFiles_data();
    void keyPathsMapToHiveFiles();
    void handlesShareWrites();
    void removingAKeyRemovesItsSubkeys();
    void missingStoreIsCreatedOnWrite();
    void unwritableStoreFailsQuietly();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_Registry::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    RegistryFixture::useStore(m_dir->path());
}

void tst_Registry::keyPathsMapToHiveFiles_data()
{
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QString>("hiveFile");
    QTest::addColumn<QString>("group");
    QTest::newRow("machine") << QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run")
                             << QStringLiteral("HKEY_LOCAL_MACHINE.ini")
                             << QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Run");
    QTest::newRow("user") << QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist")
                          << QStringLiteral("HKEY_CURRENT_USER.ini") << QStringLiteral("Software/Velquist");
    QTest::newRow("colon and blanks") << QStringLiteral(
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax\\12.0\\MAX-1:409")
                                      << QStringLiteral("HKEY_LOCAL_MACHINE.ini")
                                      << QStringLiteral("SOFTWARE/Autodesk/3dsMax/12.0/MAX-1:409");
}

void tst_Registry::keyPathsMapToHiveFiles()
{
    QFETCH(QString, keyPath);
    QFETCH(QString, hiveFile);
    QFETCH(QString, group);

    const QString value = QStringLiteral("D:\\Apps\\客户端 2\\client.exe RegAutoRun");
    {
        Key key = open(keyPath);
        key->setValue(QStringLiteral("Display Icon"), value);
        key->sync();
        QCOMPARE(key->status(), QSettings::NoError);
    }
    // What another process reads from the store after the write was synced.
    QSettings file(m_dir->filePath(hiveFile), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    QCOMPARE(file.value(group + QStringLiteral("/Display Icon")).toString(), value);
    QCOMPARE(open(keyPath)->value(QStringLiteral("Display Icon")).toString(), value);
}

void tst_Registry::handlesShareWrites()
{
    Key vendor = open(QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist"));
    Key client = open(QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist\\KestravaLoomi\\Settings"));
    client->setValue(QStringLiteral("InstallDir"), QStringLiteral("/apps/2.1.0"));
    QCOMPARE(vendor->value(QStringLiteral("KestravaLoomi/Settings/InstallDir")).toString(),
             QStringLiteral("/apps/2.1.0"));
}

void tst_Registry::removingAKeyRemovesItsSubkeys()
{
    Key user = open(QStringLiteral("HKEY_CURRENT_USER\\Software"));
    user->setValue(QStringLiteral("Velquist/KestravaLoomi/Settings/info"), QStringLiteral("{}"));
    user->setValue(QStringLiteral("Velquist/top"), 1);
    user->setValue(QStringLiteral("Other/keep"), 2);

    Key vendor = open(QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist"));
    vendor->remove(QString());
    vendor->sync();

    QCOMPARE(user->childGroups(), QStringList{QStringLiteral("Other")});
    QCOMPARE(user->value(QStringLiteral("Other/keep")).toInt(), 2);
    QVERIFY(vendor->allKeys().isEmpty());
}

void tst_Registry::missingStoreIsCreatedOnWrite()
{
    const QString store = m_dir->filePath(QStringLiteral("deeper/registry"));
    RegistryFixture::useStore(store);
    Key run = open(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    QVERIFY(!run->contains(QStringLiteral("client.exe")));
    QCOMPARE(run->value(QStringLiteral("client.exe")).toString(), QString());
    run->setValue(QStringLiteral("client.exe"), QStringLiteral("x"));
    run->sync();
    QCOMPARE(run->status(), QSettings::NoError);
    QVERIFY(QFile::exists(store + QStringLiteral("/HKEY_LOCAL_MACHINE.ini")));
}

void tst_Registry::unwritableStoreFailsQuietly()
{
    // A store "folder" below a plain file can be neither created nor written.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("file")), "x"));
    RegistryFixture::useStore(m_dir->filePath(QStringLiteral("file/registry")));
    Key run = open(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    QCOMPARE(run->value(QStringLiteral("client.exe")).toString(), QString());
    run->setValue(QStringLiteral("client.exe"), QStringLiteral("x"));
    run->sync();
    QCOMPARE(run->status(), QSettings::AccessError);
}

QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
