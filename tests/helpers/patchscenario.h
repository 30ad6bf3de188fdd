#ifndef PATCHSCENARIO_H
#define PATCHSCENARIO_H

#include "publisherrun.h"
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

// Two releases, 2.0.4 and 2.1.0, whose program the later one patches, and
// the ways a patched update can go wrong: the rows that the updater on
// Linux and the Windows updater under Wine both go through.
class PatchScenario
{
public:
    enum Case { Patched, InstalledFileChanged, PatchMissing, PatchCorrupted, ResultDiffers, NoPatches };

    static void addRows()
    {
        QTest::addColumn<int>("scenario");
        QTest::newRow("a patched program") << int(Patched);
        QTest::newRow("the installed program changed: the whole file") << int(InstalledFileChanged);
        QTest::newRow("a patch missing on the server: the whole file") << int(PatchMissing);
        QTest::newRow("a corrupted patch: the whole file") << int(PatchCorrupted);
        QTest::newRow("a patch that makes another file: the whole file") << int(ResultDiffers);
        QTest::newRow("a release without patches") << int(NoPatches);
    }

    explicit PatchScenario(int scenario) : m_case(Case(scenario))
    {
        // Two programs that change a little, one in a folder; the rows
        // spoil the patch of the first.
        const QByteArray program = randomBytes(300000, 27);
        const QByteArray library = randomBytes(100000, 28);
        m_published = {{QStringLiteral("client.exe"), program},
                       {QStringLiteral("uninstall.exe"), "the uninstaller"},
                       {QStringLiteral("data/engine.dll"), library},
                       {QStringLiteral("data/table.txt"), QByteArray("row\n").repeated(20000)}};
        QByteArray rebuilt = program;
        rebuilt.replace(5000, 64, QByteArray(64, 'n'));
        rebuilt.insert(150000, program.mid(1000, 2000));
        QByteArray relinked = library;
        relinked.replace(40000, 16, QByteArray(16, 'l'));
        rebuilt[spoiledByte] = relinked[spoiledByte] = 0;
        m_new = m_published;
        m_new[QStringLiteral("client.exe")] = rebuilt;
        m_new[QStringLiteral("data/engine.dll")] = relinked;
        m_new[QStringLiteral("notes.txt")] = "what is new in 2.1.0";
        m_installed = m_published;
        if (m_case == InstalledFileChanged)
            m_installed[QStringLiteral("client.exe")][70000] = char(program.at(70000) ^ 1);
    }

    // The current installation's files and those the update must leave, by
    // relative name.
    QMap<QString, QByteArray> installed() const { return m_installed; }
    QMap<QString, QByteArray> expected() const { return m_new; }

    // Publishes both releases into releases, served at prefix, and spoils
    // the later one as the row says; what went wrong, or nothing.
    QString publish(const QString &work, const QString &releases, const QString &prefix) const
    {
        for (const auto &[version, files] :
             {std::pair{QStringLiteral("2.0.4"), m_published}, std::pair{QStringLiteral("2.1.0"), m_new}}) {
            const QString build = work + QStringLiteral("/build-") + version;
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                if (!writeFile(build + QLatin1Char('/') + it.key(), it.value()))
                    return QStringLiteral("cannot write the build");
            }
            QStringList options;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (m_case == NoPatches)
                options << QStringLiteral("--patch-from") << QStringLiteral("0");
            if (m_case == ResultDiffers) {
                const QString fake = work + QStringLiteral("/fake-bsdiff");
                if (!writeFakeBsdiff(fake + QStringLiteral("/bsdiff")))
                    return QStringLiteral("cannot write the fake bsdiff");
                environment.insert(QStringLiteral("PATH"),
                                   fake + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
            }
            QByteArray errors;
            if (runPublisher(releases, version, build, prefix, options, &errors, environment) != 0)
                return QString::fromUtf8(errors);
        }
        const QString patch = patchFile(releases, QStringLiteral("client.exe"));
        if (m_case == PatchMissing && !QFile::remove(patch))
            return QStringLiteral("no patch was published");
        if (m_case == PatchCorrupted) {
            QByteArray bytes = readFile(patch);
            if (bytes.size() < 100)
                return QStringLiteral("no patch was published");
            bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x40);
            if (!writeFile(patch, bytes))
                return QStringLiteral("cannot spoil the patch");
        }
        return QString();
    }

    // What the update asked for, from the server's log: "files/NAME STATUS
    // BYTES" or "patches/NAME STATUS BYTES" a request, sorted.
    static QStringList served(const QStringList &log)
    {
        QStringList served;
        for (const QString &line : log) {
            const QStringList fields = line.split(QLatin1Char(' '));
            if (fields.size() < 4 || !fields.at(1).startsWith(QLatin1String("/getVersionStream.htm?")))
                continue;
            const QString path =
                    QUrlQuery(QUrl(fields.at(1)).query()).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
            const QString kind = path.section(QLatin1Char('/'), 0, 0);
            const QString name =
                    QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).section(QLatin1Char('/'), -1);
            served << kind + QLatin1Char('/') + name + QLatin1Char(' ') + fields.at(2) + QLatin1Char(' ')
                            + fields.at(3);
        }
        served.removeDuplicates(); // a resent request is the same download
        served.sort();
        return served;
    }

    // What it should have fetched: each program's patch where one applies,
    // its whole file where not or where the patch failed, and the new file.
    QStringList expectedServed(const QString &releases) const
    {
        QStringList served{
                QStringLiteral("files/notes.txt 200 %1").arg(m_new.value(QStringLiteral("notes.txt")).size())};
        for (const QString &program : {QStringLiteral("client.exe"), QStringLiteral("data/engine.dll")}) {
            const QString name = program.section(QLatin1Char('/'), -1);
            const Fate fate = fateOf(program);
            if (fate == Fate::Applied || fate == Fate::Fails)
                served << QStringLiteral("patches/%1 200 %2")
                                  .arg(name)
                                  .arg(QFileInfo(patchFile(releases, program)).size());
            if (fate == Fate::Missing)
                served << QStringLiteral("patches/%1 404 0").arg(name);
            if (fate != Fate::Applied)
                served << QStringLiteral("files/%1 200 %2")
                                  .arg(name)
                                  .arg(QFileInfo(releases + QStringLiteral("/2.1.0/files/") + program).size());
        }
        served.sort();
        return served;
    }

    // What the patches' own folder left in an installation.
    static QStringList leftovers(const QString &installation)
    {
        return QDir(installation).entryList({QStringLiteral(".patches-*")}, QDir::AllEntries | QDir::Hidden);
    }

    // The bytes of the new installation that patches made.
    qint64 patchedBytes() const
    {
        qint64 bytes = 0;
        for (const QString &program : {QStringLiteral("client.exe"), QStringLiteral("data/engine.dll")}) {
            if (fateOf(program) == Fate::Applied)
                bytes += m_new.value(program).size();
        }
        return bytes;
    }

    // Whether the updater's log tells of a patch that failed.
    bool fallsBack() const { return m_case == PatchMissing || m_case == PatchCorrupted || m_case == ResultDiffers; }

private:
    static constexpr int spoiledByte = 100;

    enum class Fate { Applied, Fails, Missing, None };
    Fate fateOf(const QString &program) const
    {
        const bool spoiled = program == QLatin1String("client.exe");
        switch (m_case) {
        case Patched:
            return Fate::Applied;
        case InstalledFileChanged:
            return spoiled ? Fate::None : Fate::Applied;
        case PatchMissing:
            return spoiled ? Fate::Missing : Fate::Applied;
        case PatchCorrupted:
            return spoiled ? Fate::Fails : Fate::Applied;
        case ResultDiffers:
            return Fate::Fails; // the fake bsdiff spoils every patch
        case NoPatches:
            break;
        }
        return Fate::None;
    }

    // The one patch of a release file, under the folder of its source.
    static QString patchFile(const QString &releases, const QString &relative)
    {
        QDir patches(releases + QStringLiteral("/2.1.0/patches"));
        for (const QString &source : patches.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (QFileInfo::exists(patches.filePath(source + QLatin1Char('/') + relative)))
                return patches.filePath(source + QLatin1Char('/') + relative);
        }
        return QString();
    }

    // A bsdiff that patches to a file one byte off the one it is asked for:
    // a publisher's fault that only the result's hash shows.
    static bool writeFakeBsdiff(const QString &path)
    {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("bsdiff"));
        const QByteArray script = "#!/bin/sh\ncp \"$2\" \"$3.wanted\" || exit 1\nprintf '\\377' | dd of=\"$3.wanted\" "
                                  "bs=1 seek="
                + QByteArray::number(spoiledByte) + " conv=notrunc 2>/dev/null || exit 1\n" + real.toUtf8()
                + " \"$1\" \"$3.wanted\" \"$3\"\nstatus=$?\nrm -f \"$3.wanted\"\nexit $status\n";
        return !real.isEmpty() && writeFile(path, script)
                && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    Case m_case;
    QMap<QString, QByteArray> m_published; // 2.0.4 as published
    QMap<QString, QByteArray> m_installed;
    QMap<QString, QByteArray> m_new;
};

#endif // PATCHSCENARIO_H
