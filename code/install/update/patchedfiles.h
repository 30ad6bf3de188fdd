#ifndef PATCHEDFILES_H
#define PATCHEDFILES_H

#include "downloads.h"

#include <QString>
#include <QVector>

class QNetworkAccessManager;
class QThread;

// Makes files of the new installation from the current installation's file
// and a patch, where the release lists a patch from exactly that file: the
// patch is fetched into a folder of its own inside the new installation,
// checked against its
// signed size and SHA-256, applied, and the result checked against the
// file's. Whatever goes wrong on the way (no patch for the installed file,
// a missing or wrong patch, one that does not apply or makes another file)
// is logged, and the file is left to be downloaded whole.
class PatchedFiles
{
public:
    PatchedFiles(QNetworkAccessManager *manager, const QThread *engine, const QString &downloadBase,
                 const QString &version, const QString &newInstallation);

    // Of the files to fetch, makes those it can from patches; returns the
    // rest, to be fetched whole.
    QVector<Downloads::File> make(const QVector<Downloads::File> &files);

private:
    struct Job;
    bool apply(const Job &job, QString *why) const;

    QNetworkAccessManager *m_manager;
    const QThread *m_engine;
    QString m_downloadBase;
    QString m_version;
    QString m_newInstallation;
};

#endif // PATCHEDFILES_H
