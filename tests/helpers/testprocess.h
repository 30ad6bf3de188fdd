#ifndef TESTPROCESS_H
#define TESTPROCESS_H

#include <QDir>
#include <QFile>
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

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

#endif // TESTPROCESS_H
