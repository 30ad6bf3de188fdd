#ifndef PEFILEVIEW_H
#define PEFILEVIEW_H

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

// How Debian's pefile sees a file: warnings about byte statistics aside.
inline QJsonObject pefileView(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/tools/pecheck.py"), path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return QJsonObject();
    }
    QJsonObject view = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    QJsonArray warnings;
    for (const QJsonValue &warning : view.value(QStringLiteral("warnings")).toArray()) {
        if (!warning.toString().contains(QLatin1String("makes up")))
            warnings.append(warning);
    }
    view.insert(QStringLiteral("warnings"), warnings);
    return view;
}

#endif // PEFILEVIEW_H
