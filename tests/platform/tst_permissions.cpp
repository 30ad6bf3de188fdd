#include "platform/permissions.h"
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_Permissions : public QObject
{
    Q_OBJECT

private slots:
    void grantsTheFolderAndNothingThroughALink();
};

// The grant opens a folder and what lies in it, but neither what a link
// named in its place leads to nor what a link inside it leads to.
void tst_Permissions::grantsTheFolderAndNothingThroughALink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("2.1.0.00001"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(folder + QStringLiteral("/data/config.ini"), "x"));
    QVERIFY(writeFile(victim + QStringLiteral("/secret"), "y"));
    QVERIFY(QFile::setPermissions(victim + QStringLiteral("/secret"), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::link(victim, folder + QStringLiteral("/inside")));
    QVERIFY(QFile::link(victim, dir.filePath(QStringLiteral("planted"))));
    const QFile::Permissions victimMode = QFile::permissions(victim);

    Platform::HeldFolder held;
    QVERIFY(held.adopt(folder));
    Platform::grantEveryoneFullAccess(held);
    QVERIFY(QFile::permissions(folder + QStringLiteral("/data/config.ini")) & QFile::WriteOther);
    // A link in the folder's place is never held, so nothing is granted through it.
    Platform::HeldFolder planted;
    QVERIFY(!planted.adopt(dir.filePath(QStringLiteral("planted"))));
    Platform::grantEveryoneFullAccess(planted);

    QCOMPARE(QFile::permissions(victim), victimMode);
    QCOMPARE(QFile::permissions(victim + QStringLiteral("/secret")) & QFile::Permissions(0x7077),
             QFile::ReadOwner | QFile::WriteOwner);
}

QTEST_GUILESS_MAIN(tst_Permissions)
#include "tst_permissions.moc"
