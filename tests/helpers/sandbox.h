#ifndef SANDBOX_H
#define SANDBOX_H

// Files and folders for tests: copying programs, reading and writing files,
// bytes to fill them with, and the environment that keeps a program inside
// a sandbox folder.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QTest>

// Copies a built program into a folder, so that the files a test writes
// beside it ("ZQ.ini", "service.ini") are the ones it reads.
inline QString copyProgram(const QString &program, const QString &folder)
{
    const QString target = folder + QLatin1Char('/') + QFileInfo(program).fileName();
    QFile::remove(target);
    if (!QFile::copy(program, target))
        return QString();
    return target;
}

// Bytes that compress as a program does not: the same for the same seed.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// A file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below a folder (hidden ones too) with its content, by relative path.
inline QMap<QString, QByteArray> fileTree(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Starts a Python script as the unprivileged user "nobody" (through
// setpriv; the caller is root), with only the environment given: a local
// user's moves beside an elevated program.
inline void startAsNobody(QProcess *process, const QString &script, const QProcessEnvironment &env)
{
    process->setProcessEnvironment(env);
    process->start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                    QStringLiteral("--clear-groups"), QStringLiteral("python3"), QStringLiteral("-c"), script});
}

// The environment of a program run in a sandbox folder: its registry store,
// home (with the XDG folders under it) and temporary folder, so that it
// touches nothing of the machine's.
inline QProcessEnvironment sandboxEnvironment(const QString &sandbox)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOOMI_REGISTRY"), sandbox + QStringLiteral("/registry"));
    env.insert(QStringLiteral("HOME"), sandbox + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), sandbox + QStringLiteral("/home/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox + QStringLiteral("/home/config"));
    env.insert(QStringLiteral("TMPDIR"), sandbox + QStringLiteral("/tmp"));
    return env;
}

// Gives this process the sandbox folder's home, with the XDG folders under
// it: for windows built in-process, whose runs make shortcuts there.
inline void useSandboxHome(const QString &sandbox)
{
    qputenv("HOME", QString(sandbox + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_DATA_HOME", QString(sandbox + QStringLiteral("/home/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QString(sandbox + QStringLiteral("/home/config")).toUtf8());
}

#endif // SANDBOX_H
