#ifndef PATCHEDFILES_H
#define PATCHEDFILES_H

#include "downloads.h"
#include "updateinputs.h"

#include <QString>
#include <QVector>

class QNetworkAccessManager;
class QThread;

// Makes files of the new installation from the current installation's file
// and a patch, where the release lists a patch from exactly that file. The
// patch is fetched into a folder of its own inside the new installation and
// checked against its signed size and SHA-256; it is applied, and the result
// is checked against the file's signed size and SHA-256. A file that no
// listed patch starts from is left to be downloaded whole; so is one whose
// patch fails on the way (missing, wrong, not applying, or making another
// file), and that failure is logged.
class PatchedFiles
{
public:
    PatchedFiles(QNetworkAccessManager *manager, const QThread *engine, const UpdateInputs &inputs,
                 const QString &downloadBase, const QString &newInstallation);

    // Of the files to fetch, makes those it can from patches; returns the
    // rest, to be fetched whole.
    QVector<Downloads::File> make(const QVector<Downloads::File> &files);

    // Whether name is that of the folder the patches wait in, at the top of
    // the new installation: what a run killed while it patched leaves.
    static bool isFolderName(const QString &name);

private:
    struct Job;
    // The patch that applies to each file as installed, or null.
    QVector<const FilePatch *> patchesFor(const QVector<Downloads::File> &files) const;
    bool apply(const Job &job, QString *why) const;

    QNetworkAccessManager *m_manager;
    const QThread *m_engine;
    UpdateInputs m_inputs;
    QString m_downloadBase;
    QString m_newInstallation;
};

#endif // PATCHEDFILES_H
