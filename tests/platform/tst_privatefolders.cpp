#include "platform/heldfolder.h"
#include "platform/permissions.h"
#include "platform/security_win_p.h"
#include "sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>

namespace {

const wchar_t *nativeName(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16());
}

QString sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

QString userSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    alignas(TOKEN_USER) char buffer[512];
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    return ok ? sidText(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid) : QString();
}

const QString systemSid = QStringLiteral("S-1-5-18");
const QString administrators = QStringLiteral("S-1-5-32-544");
const QString everyone = QStringLiteral("S-1-1-0");

struct Ace
{
    int type;
    int flags;
    quint32 mask;
    QString sid;
};

// The DACL an entry has now, read by name: whether it is protected, whether
// it is NULL, and its ACEs in order.
struct Dacl
{
    bool read = false;
    bool isProtected = false;
    bool isNull = false;
    QVector<Ace> aces;
};

Dacl daclOf(const QString &path)
{
    Dacl result;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(nativeName(path), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor)
        != ERROR_SUCCESS)
        return result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    result.read = GetSecurityDescriptorControl(descriptor, &control, &revision);
    result.isProtected = control & SE_DACL_PROTECTED;
    result.isNull = !dacl;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            result.read = false;
            break;
        }
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace); // denials are laid out alike
        result.aces.append({allowed->Header.AceType, allowed->Header.AceFlags, quint32(allowed->Mask),
                            sidText(const_cast<DWORD *>(&allowed->SidStart))});
    }
    LocalFree(descriptor);
    return result;
}

// The descriptor of an SDDL text in which %USER% stands for our user's SID;
// an empty text gives a NULL DACL.
Platform::Security::Descriptor descriptorOf(const QString &sddl)
{
    if (sddl.isEmpty()) {
        auto *absolute = static_cast<SECURITY_DESCRIPTOR *>(LocalAlloc(LPTR, sizeof(SECURITY_DESCRIPTOR)));
        if (absolute && InitializeSecurityDescriptor(absolute, SECURITY_DESCRIPTOR_REVISION)
            && SetSecurityDescriptorDacl(absolute, TRUE, nullptr, FALSE))
            return Platform::Security::Descriptor(absolute);
        LocalFree(absolute);
        return Platform::Security::Descriptor();
    }
    const QString text = QString(sddl).replace(QStringLiteral("%USER%"), userSid());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t *>(text.utf16()),
                                                              SDDL_REVISION_1, &descriptor, nullptr))
        return Platform::Security::Descriptor();
    return Platform::Security::Descriptor(descriptor);
}

// Gives an existing entry the DACL of an SDDL text, on a handle. (Wine keeps
// it as the entry's Unix mode; set at creation, the mode would lose to the
// umask what it lets others do.)
bool setDacl(const QString &path, const QString &sddl)
{
    const Platform::Security::Descriptor descriptor = descriptorOf(sddl);
    const HANDLE handle = CreateFileW(nativeName(path), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (!descriptor || handle == INVALID_HANDLE_VALUE)
        return false;
    const bool set = SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.get());
    CloseHandle(handle);
    return set;
}

bool makeFolder(const QString &path, const QString &sddl)
{
    return CreateDirectoryW(nativeName(path), nullptr) && setDacl(path, sddl);
}

bool makeFile(const QString &path, const QString &sddl, const QByteArray &content)
{
    return writeFile(path, content) && setDacl(path, sddl);
}

// Wine keeps no descriptor of its own for a file: it reads one back from the
// Unix mode, with ACEs for SYSTEM, the owner and Everyone (the others' bits)
// alone, never protected.
bool underWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The DACL of the private descriptor: full access for SYSTEM, the
// Administrators and our user, passed on with flags, nothing for anyone
// else, and protected (as far as Wine keeps it).
bool isOursAlone(const Dacl &dacl, int flags)
{
    QStringList sids;
    for (const Ace &ace : dacl.aces) {
        if (ace.type != ACCESS_ALLOWED_ACE_TYPE || ace.flags != flags || ace.mask != FILE_ALL_ACCESS)
            return false;
        sids.append(ace.sid);
    }
    sids.sort();
    QStringList expected{systemSid, administrators, userSid()};
    if (underWine())
        expected.removeOne(administrators);
    expected.sort();
    return dacl.read && !dacl.isNull && sids == expected && (dacl.isProtected || underWine());
}

// Whether an ACE of the entry's own lets Everyone write and delete it.
bool everyoneWrites(const Dacl &dacl)
{
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    const DWORD writing = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;
    return std::any_of(dacl.aces.cbegin(), dacl.aces.cend(), [&mapping, writing](const Ace &ace) {
        DWORD rights = ace.mask;
        MapGenericMask(&rights, &mapping);
        return ace.sid == everyone && ace.type == ACCESS_ALLOWED_ACE_TYPE && !(ace.flags & INHERIT_ONLY_ACE)
                && (rights & writing) == writing;
    });
}

const QString privateSddl = QStringLiteral("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;%USER%)");

} // namespace

// What an elevated program makes stays its own, whatever the folder it is
// made in lets users do; what it finds is trusted only when its DACL says
// the same. Wine neither inherits nor enforces rights and keeps them as Unix
// modes: there, these tests read back what survives of what was set (who
// gets anything at all, and whether Everyone may write).
class tst_PrivateFolders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void createMakesAPrivateFolder();
    void daclJudgement_data();
    void daclJudgement();
    void adoptionReadsTheDacl_data();
    void adoptionReadsTheDacl();
    void grantReachesEveryEntryOnce();
    void grantLeavesAJunction();
    void cleanupBatchIsPrivate_data();
    void cleanupBatchIsPrivate();
    void checkedFile_data();
    void checkedFile();

private:
    QTemporaryDir m_dir;
};

void tst_PrivateFolders::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(!userSid().isEmpty());
}

void tst_PrivateFolders::createMakesAPrivateFolder()
{
    // A folder of versions whose ACEs let everyone write it and what is
    // made in it.
    const QString versions = m_dir.filePath(QStringLiteral("open-versions"));
    QVERIFY(makeFolder(versions, privateSddl + QStringLiteral("(A;OICI;FA;;;WD)")));
    QVERIFY(everyoneWrites(daclOf(versions)));
    QVERIFY(!Platform::isOwnPrivateEntry(versions));
    const QString fresh = versions + QStringLiteral("/2.1.0.00001");

    Platform::HeldFolder held;
    QVERIFY(held.create(fresh));
    QVERIFY(isOursAlone(daclOf(fresh), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
    QVERIFY(Platform::isOwnPrivateEntry(fresh));
}

// The rules a DACL is judged by, on DACLs that no file system changes.
void tst_PrivateFolders::daclJudgement_data()
{
    QTest::addColumn<QString>("sddl"); // empty: a NULL DACL
    QTest::addColumn<bool>("accepted");
    const QString mine = privateSddl;
    QTest::newRow("private") << mine << true;
    QTest::newRow("users may read and execute") << mine + QStringLiteral("(A;OICI;FRFX;;;BU)") << true;
    QTest::newRow("users denied writing") << QStringLiteral("D:P(D;OICI;FW;;;BU)") + mine.mid(3) << true;
    QTest::newRow("everyone may write") << mine + QStringLiteral("(A;;FW;;;WD)") << false;
    QTest::newRow("everyone may append") << mine + QStringLiteral("(A;;0x4;;;WD)") << false;
    QTest::newRow("users may delete, inherited") << mine + QStringLiteral("(A;ID;SD;;;BU)") << false;
    QTest::newRow("users may delete what it holds") << mine + QStringLiteral("(A;;0x40;;;BU)") << false;
    QTest::newRow("users may change its attributes") << mine + QStringLiteral("(A;;0x100;;;BU)") << false;
    QTest::newRow("authenticated users may change its rights") << mine + QStringLiteral("(A;;WD;;;AU)") << false;
    QTest::newRow("authenticated users may take it") << mine + QStringLiteral("(A;;WO;;;AU)") << false;
    QTest::newRow("everyone, generic all") << mine + QStringLiteral("(A;;GA;;;WD)") << false;
    QTest::newRow("everyone, generic write passed on only") << mine + QStringLiteral("(A;OICIIO;GW;;;WD)") << false;
    QTest::newRow("a NULL DACL") << QString() << false;
}

void tst_PrivateFolders::daclJudgement()
{
    QFETCH(QString, sddl);
    QFETCH(bool, accepted);
    const Platform::Security::Descriptor descriptor = descriptorOf(sddl);
    QVERIFY(descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    QVERIFY(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) && present);
    QCOMPARE(Platform::Security::isPrivateDacl(dacl), accepted);
}

// The same, as read from a folder or file on its handle: what Wine, too,
// keeps.
void tst_PrivateFolders::adoptionReadsTheDacl_data()
{
    QTest::addColumn<QString>("sddl"); // empty: a NULL DACL
    QTest::addColumn<bool>("accepted");
    QTest::newRow("private") << privateSddl << true;
    QTest::newRow("everyone may write") << privateSddl + QStringLiteral("(A;;FW;;;WD)") << false;
    QTest::newRow("everyone, generic all") << privateSddl + QStringLiteral("(A;;GA;;;WD)") << false;
    QTest::newRow("a NULL DACL") << QString() << false;
}

void tst_PrivateFolders::adoptionReadsTheDacl()
{
    QFETCH(QString, sddl);
    QFETCH(bool, accepted);
    static int row = 0;
    const QString folder = m_dir.filePath(QStringLiteral("adopted-%1").arg(++row));
    const QString file = m_dir.filePath(QStringLiteral("entry-%1").arg(row));
    QVERIFY(makeFolder(folder, sddl));
    QVERIFY(makeFile(file, sddl, "x"));

    Platform::HeldFolder held;
    QCOMPARE(held.adopt(folder), accepted);
    QCOMPARE(held.isHeld(), accepted);
    QCOMPARE(Platform::isOwnPrivateEntry(folder), accepted);
    QCOMPARE(Platform::isOwnPrivateEntry(file), accepted);
}

// Every entry, nested, read-only or hidden, gets an ACE that lets Everyone
// write it and keeps the ACEs it had; a second grant adds nothing.
void tst_PrivateFolders::grantReachesEveryEntryOnce()
{
    const QString top = m_dir.filePath(QStringLiteral("granted"));
    Platform::HeldFolder held;
    QVERIFY(held.create(top));
    QVERIFY(writeFile(top + QStringLiteral("/a/b/c/deep.txt"), "deep"));
    QVERIFY(writeFile(top + QStringLiteral("/readonly.txt"), "r"));
    QVERIFY(writeFile(top + QStringLiteral("/a/hidden.txt"), "h"));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/empty")));
    QVERIFY(SetFileAttributesW(nativeName(top + QStringLiteral("/readonly.txt")), FILE_ATTRIBUTE_READONLY));
    QVERIFY(SetFileAttributesW(nativeName(top + QStringLiteral("/a/hidden.txt")), FILE_ATTRIBUTE_HIDDEN));
    QStringList entries{top};
    QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next());
    QCOMPARE(entries.size(), 8);
    for (const QString &entry : qAsConst(entries))
        QVERIFY2(!everyoneWrites(daclOf(entry)), qPrintable(entry));

    Platform::grantEveryoneFullAccess(held);
    QMap<QString, int> granted;
    for (const QString &entry : qAsConst(entries)) {
        const Dacl dacl = daclOf(entry);
        QVERIFY2(everyoneWrites(dacl), qPrintable(entry));
        granted.insert(entry, dacl.aces.size());
        if (!underWine()) {
            // As icacls /grant EveryOne:F: full access, of the entry's own.
            QVERIFY2(std::any_of(dacl.aces.cbegin(), dacl.aces.cend(),
                                 [](const Ace &ace) {
                                     return ace.sid == everyone && ace.type == ACCESS_ALLOWED_ACE_TYPE && ace.flags == 0
                                             && ace.mask == FILE_ALL_ACCESS;
                                 }),
                     qPrintable(entry));
        }
    }
    Platform::grantEveryoneFullAccess(held);
    for (const QString &entry : qAsConst(entries))
        QCOMPARE(daclOf(entry).aces.size(), granted.value(entry));
    // The top keeps its own ACEs.
    const Dacl dacl = daclOf(top);
    QVERIFY(dacl.isProtected || underWine());
    for (const QString &sid : {systemSid, userSid()}) {
        QVERIFY(std::any_of(dacl.aces.cbegin(), dacl.aces.cend(), [&sid](const Ace &ace) {
            return ace.sid == sid && ace.type == ACCESS_ALLOWED_ACE_TYPE && ace.mask == FILE_ALL_ACCESS;
        }));
    }
}

// A junction inside the granted folder stays as it is, and so does what it
// leads to.
void tst_PrivateFolders::grantLeavesAJunction()
{
    const QString top = m_dir.filePath(QStringLiteral("with-junction"));
    const QString victim = m_dir.filePath(QStringLiteral("victim"));
    QVERIFY(makeFolder(victim, privateSddl));
    QVERIFY(makeFile(victim + QStringLiteral("/secret.txt"), privateSddl, "s"));
    Platform::HeldFolder held;
    QVERIFY(held.create(top));
    const QString junction = top + QStringLiteral("/inside");
    QVERIFY(QDir().mkdir(junction));

    // A mount point's reparse data: the target in NT form, then an empty
    // name to print, each ended by a zero.
    const QString target = QStringLiteral("\\??\\") + QDir::toNativeSeparators(victim);
    struct MountPoint
    {
        DWORD tag;
        WORD dataLength;
        WORD reserved;
        WORD substituteOffset;
        WORD substituteLength;
        WORD printOffset;
        WORD printLength;
        wchar_t names[1024];
    } data{};
    const WORD targetBytes = WORD(target.size() * sizeof(wchar_t));
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    data.substituteLength = targetBytes;
    data.printOffset = targetBytes + sizeof(wchar_t);
    target.toWCharArray(data.names);
    data.dataLength = WORD(offsetof(MountPoint, names) - offsetof(MountPoint, substituteOffset)) + targetBytes
            + 2 * sizeof(wchar_t);
    const HANDLE handle = CreateFileW(nativeName(junction), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    QVERIFY(handle != INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    const bool made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &data,
                                      DWORD(offsetof(MountPoint, substituteOffset)) + data.dataLength, nullptr, 0,
                                      &returned, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!made)
        QSKIP(qPrintable(QStringLiteral("no junction could be made here (error %1): Wine 8 makes none").arg(error)));

    Platform::grantEveryoneFullAccess(held);
    QVERIFY(!everyoneWrites(daclOf(victim)));
    QVERIFY(!everyoneWrites(daclOf(victim + QStringLiteral("/secret.txt"))));
    QVERIFY(RemoveDirectoryW(nativeName(junction))); // the junction alone
}

void tst_PrivateFolders::cleanupBatchIsPrivate_data()
{
    QTest::addColumn<bool>("squatter"); // a file someone left at the batch's name
    QTest::newRow("at the root of the system drive") << false;
    QTest::newRow("in the Windows folder, the root's name taken") << true;
}

void tst_PrivateFolders::cleanupBatchIsPrivate()
{
    QFETCH(bool, squatter);
    const QString fixedName = QDir::rootPath() + QStringLiteral("ClearLoomi.bat");
    QVERIFY(!QFileInfo::exists(fixedName));
    const auto removeFixed = qScopeGuard([fixedName] { QFile::remove(fixedName); });
    if (squatter)
        QVERIFY(writeFile(fixedName, "echo someone else's"));

    const QByteArray text = "echo private\r\ndel %0";
    QString path;
    const HANDLE checked = Platform::Security::placeCleanupBatch(text, &path);
    QVERIFY(checked != INVALID_HANDLE_VALUE);
    const auto removeBatch = qScopeGuard([path] { QFile::remove(path); });
    // Held open as checked: nobody may write it meanwhile.
    QVERIFY(!QFile(path).open(QIODevice::WriteOnly | QIODevice::Append));
    CloseHandle(checked);

    if (squatter) {
        QCOMPARE(QFileInfo(path).absolutePath().toLower(), QDir(qEnvironmentVariable("SystemRoot")).path().toLower());
        QCOMPARE(readFile(fixedName), QByteArray("echo someone else's"));
    } else {
        QCOMPARE(path, fixedName);
    }
    QCOMPARE(readFile(path), text);
    QVERIFY(isOursAlone(daclOf(path), 0));
}

// The check before the batch starts: only the private file as written.
void tst_PrivateFolders::checkedFile_data()
{
    QTest::addColumn<QByteArray>("written"); // empty: a folder stands at its name
    QTest::addColumn<QString>("added");      // ACEs added to the private DACL afterwards
    QTest::addColumn<bool>("accepted");
    const QByteArray expected = "echo one";
    QTest::newRow("as written") << expected << QString() << true;
    QTest::newRow("changed") << QByteArray("echo two") << QString() << false;
    QTest::newRow("longer") << QByteArray("echo one more") << QString() << false;
    QTest::newRow("everyone may write it") << expected << QStringLiteral("(A;;FW;;;WD)") << false;
    QTest::newRow("a private folder at its name") << QByteArray() << QString() << false;
}

void tst_PrivateFolders::checkedFile()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, added);
    QFETCH(bool, accepted);
    static int row = 0;
    const QString path = m_dir.filePath(QStringLiteral("checked-%1.bat").arg(++row));
    if (written.isEmpty()) {
        QVERIFY(makeFolder(path, privateSddl));
    } else {
        QVERIFY(Platform::Security::createPrivateFile(path, written));
        QVERIFY(!Platform::Security::createPrivateFile(path, written)); // only ever anew
    }
    if (!added.isEmpty())
        QVERIFY(setDacl(path, QStringLiteral("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;%USER%)") + added));
    const HANDLE checked = Platform::Security::openCheckedFile(path, "echo one");
    QCOMPARE(checked != INVALID_HANDLE_VALUE, accepted);
    if (checked != INVALID_HANDLE_VALUE)
        CloseHandle(checked);
}

QTEST_GUILESS_MAIN(tst_PrivateFolders)
#include "tst_privatefolders.moc"
