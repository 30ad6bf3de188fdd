#include "patchedfiles.h"

#include "binarypatch.h"
#include "parallel.h"
#include "digest.h"
#include "platform/files.h"
#include "releaselayout.h"
#include "verifiedfile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Each application holds three bzip2 decoders of about 3.6 MB: two at once
// keep the updater well within its memory budget.
const int maxApplyThreads = 2;
// Hashing waits on the disk or uses a core, as the copies do.
const int maxHashThreads = 4;
// The patches' folder: this and six letters or digits, as QTemporaryDir makes them.
const QLatin1String folderPrefix(".patches-");

// The patch the release lists from the installed file, if any.
const FilePatch *patchFrom(const FileItem &item, const QString &installedSha256)
{
    for (const FilePatch &patch : item.patches) {
        if (patch.source == installedSha256)
            return &patch;
    }
    return nullptr;
}

} // namespace

struct PatchedFiles::Job
{
    Downloads::File file;
    QString patchFile;
};

PatchedFiles::PatchedFiles(QNetworkAccessManager *manager, const QThread *engine, const UpdateInputs &inputs,
                           const QString &downloadBase, const QString &newInstallation)
    : m_manager(manager),
      m_engine(engine),
      m_inputs(inputs),
      m_downloadBase(downloadBase),
      m_newInstallation(newInstallation)
{
}

bool PatchedFiles::isFolderName(const QString &name)
{
    static const QRegularExpression letters(QStringLiteral("^[A-Za-z0-9]{6}$"));
    return name.startsWith(folderPrefix) && letters.match(name.mid(folderPrefix.size())).hasMatch();
}

QVector<const FilePatch *> PatchedFiles::patchesFor(const QVector<Downloads::File> &files) const
{
    QVector<const FilePatch *> chosen(files.size(), nullptr);
    const FilePatch **picks = chosen.data(); // one slot a file: no thread detaches or resizes anything
    forEachIndex(files.size(), qBound(1, QThread::idealThreadCount(), maxHashThreads), [&](int i) {
        const Downloads::File &file = files.at(i);
        QFile installed;
        if (!file.item.patches.isEmpty() && !file.replaces.isEmpty()
            && Platform::openPlainFile(&installed, m_inputs.installPath, file.replaces))
            picks[i] = patchFrom(file.item, Crypto::Digest::hexHashOf(Crypto::Digest::Sha256, &installed, m_engine));
        return !m_engine->isInterruptionRequested();
    });
    return chosen;
}

QVector<Downloads::File> PatchedFiles::make(const QVector<Downloads::File> &files)
{
    const QVector<const FilePatch *> chosen = patchesFor(files);
    if (m_engine->isInterruptionRequested() || chosen.count(nullptr) == chosen.size())
        return files;

    // The patches wait in a folder made for them inside the new
    // installation, where the rest of the run writes too; it goes file by
    // file, never recursively, so nothing put in its place can lead the
    // removal elsewhere.
    QDir().mkpath(m_newInstallation);
    QTemporaryDir folder(m_newInstallation + QLatin1Char('/') + folderPrefix + QStringLiteral("XXXXXX"));
    folder.setAutoRemove(false);
    if (!folder.isValid())
        return files;
    QVector<Downloads::File> whole;
    QVector<Job> jobs;
    QVector<Downloads::File> patches;
    for (int i = 0; i < files.size(); ++i) {
        const Downloads::File &file = files.at(i);
        const FilePatch *patch = chosen.at(i);
        if (!patch) {
            whole.append(file);
            continue;
        }
        FileItem patchItem;
        patchItem.name = file.item.name;
        patchItem.size = patch->size;
        patchItem.sha256 = patch->sha256;
        const QString address = ReleaseLayout::patchAddress(m_downloadBase, patch->source, file.item.path,
                                                            file.item.name, m_inputs.version);
        const QString patchFile = folder.filePath(QString::number(jobs.size()));
        jobs.append({file, patchFile});
        patches.append({patchItem, address, patchFile, file.shown + QStringLiteral(" (its patch)"), QString()});
    }

    Downloads transfers(m_manager, m_inputs.limits, Downloads::Failure::EndsOne);
    transfers.run(patches);
    QVector<bool> made(jobs.size(), false);
    bool *results = made.data();
    forEachIndex(jobs.size(), qBound(1, QThread::idealThreadCount(), maxApplyThreads), [&](int i) {
        if (m_engine->isInterruptionRequested())
            return false;
        QString why = QStringLiteral("the patch did not arrive");
        results[i] = transfers.arrived(i) && apply(jobs.at(i), &why);
        if (!results[i] && !m_engine->isInterruptionRequested())
            qDebug() << "patch failed, downloading the whole file instead:" << jobs.at(i).file.shown << why;
        return true;
    });
    for (int i = 0; i < jobs.size(); ++i) {
        QFile::remove(jobs.at(i).patchFile);
        if (made.at(i))
            qDebug() << "patched" << jobs.at(i).file.shown;
        else
            whole.append(jobs.at(i).file);
    }
    QDir().rmdir(folder.path());
    return whole;
}

// Writes the patched file into its place; a file that is not the item's
// does not stay.
bool PatchedFiles::apply(const Job &job, QString *why) const
{
    const Downloads::File &file = job.file;
    QFile patch(job.patchFile);
    QFile old;
    VerifiedFile out(file.target, file.item);
    if (!patch.open(QIODevice::ReadOnly) || !Platform::openPlainFile(&old, m_inputs.installPath, file.replaces)
        || !out.open()) {
        *why = QStringLiteral("the patch, the installed file or the new file cannot be opened");
        return false;
    }
    const auto sink = [&](const char *data, int length) {
        if (m_engine->isInterruptionRequested())
            out.fail(VerifiedFile::Error::Write);
        return out.write(data, length);
    };
    if (BinaryPatch::apply(&patch, &old, file.item.size, sink, why) != BinaryPatch::Refusal::None)
        return false;
    if (!out.commit()) {
        *why = QStringLiteral("the patched file is not the release's");
        return false;
    }
    Platform::keepPermissions(file.replaces, file.target);
    return true;
}
