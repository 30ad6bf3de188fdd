#ifndef UPDATEWORK_H
#define UPDATEWORK_H

#include "manifest.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

struct ReleaseContent;
class QNetworkAccessManager;
class QNetworkReply;

// The update engine: one object performs one update run on the thread it was
// moved to. It fetches the manifest, finds the files that are unchanged in the
// current installation and builds the new installation from copies and
// verified downloads, reporting through its three signals.
class UpdateWork : public QObject
{
    Q_OBJECT

public:
    explicit UpdateWork(QObject *parent = nullptr);
    ~UpdateWork() override;

    Q_INVOKABLE void start();

signals:
    void error(int err);
    void pro(int pro);
    void content(QString note);

private:
    void onVersionReply(QNetworkReply *reply);
    void readManifest(const QByteArray &body);
    bool isDowngrade() const;
    bool readSignedContent(const QByteArray &body, ReleaseContent *release) const;
    bool adoptSignedContent(Manifest *manifest, const ReleaseContent &release);
    void checkFile();
    void continueStoppedRun();
    bool holdNewFolder();
    void downFile();
    enum class Placed { Done, ToDownload, Failed };
    QVector<Placed> placeAllLocally(const QStringList &targets);
    Placed placeLocally(const FileItem &item, const QString &target);
    bool interrupted() const; // the engine's thread is being stopped
    bool isCopyCandidate(const QString &fileName, const FileItem &item);
    bool fileMatches(const QString &fileName, const FileItem &item);

    QNetworkAccessManager *manager = nullptr;
    VersionInfo manifestInfo;
    VersionInfo workInfo;
    QString downloadBase;
};

#endif // UPDATEWORK_H
