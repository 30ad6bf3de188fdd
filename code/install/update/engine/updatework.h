#ifndef UPDATEWORK_H
#define UPDATEWORK_H

#include "manifest.h"
#include "updatefailure.h"
#include "updateinputs.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class ProxyCredentials;
struct ReleaseContent;
class QNetworkAccessManager;
class QNetworkReply;
namespace Platform {
class HeldFolder;
}

// The update engine: one object performs one update run on the thread it was
// moved to. It fetches the manifest, finds the files that are unchanged in the
// current installation and builds the new installation from copies and
// verified downloads, reporting through its signals. It reads only its
// inputs; it writes the new installation through the folder it holds in
// newFolder, which its caller keeps from one run to the next (a retry
// continues there), and beside it only to continue or remove the folders
// of stopped runs (LeftoverRuns).
class UpdateWork : public QObject
{
    Q_OBJECT

public:
    // Proxies that ask who the user is are answered from proxyCredentials,
    // when given.
    UpdateWork(const UpdateInputs &inputs, Platform::HeldFolder *newFolder,
               ProxyCredentials *proxyCredentials = nullptr, QObject *parent = nullptr);
    ~UpdateWork() override;

    Q_INVOKABLE void start();

signals:
    // A failure: failed() with its cause, then error() with the window's code.
    void error(int err);
    void pro(int pro);
    void content(QString note);
    void failed(const UpdateFailure &failure);
    // Just before pro(100): where the new installation was built, which is
    // another name than the one wanted when that one was taken.
    void built(const QString &newInstallPath);
    // Before built() or failed(): the bytes of the new installation placed
    // so far, by the way they came (from this machine, patched, fetched whole).
    void tallied(qint64 copied, qint64 patched, qint64 downloaded);

private:
    void onVersionReply(QNetworkReply *reply);
    void readManifest(const QByteArray &body);
    void fail(UpdateFailure failure);
    void fail(UpdateFailure::Kind kind, const QString &detail);
    void failRefused(ManifestRefusal refusal, const QString &why);
    bool isDowngrade();
    bool readSignedContent(const QByteArray &body, ReleaseContent *release);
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
    QString currentFileName(const FileItem &item) const;
    QString shownFileName(const FileItem &item) const;

    const UpdateInputs m_inputs;
    Platform::HeldFolder *m_newFolder;
    ProxyCredentials *m_proxyCredentials;
    QString m_newInstallPath; // native separators
    QNetworkAccessManager *manager = nullptr;
    VersionInfo manifestInfo;
    VersionInfo workInfo;
    QString downloadBase;
    qint64 m_bytesCopied = 0;
    qint64 m_bytesPatched = 0;
    qint64 m_bytesDownloaded = 0;
};

#endif // UPDATEWORK_H
