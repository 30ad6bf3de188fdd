#include "leftoverruns.h"

#include "patchedfiles.h"
#include "treedeletion.h"
#include "platform/folders.h"
#include "platform/heldfolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace LeftoverRuns {

namespace {

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

QFileInfoList entriesOf(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The folder a run's patches waited in, at the top of the leftover and
// holding nothing but plain files.
bool isPatchFolder(const QDir &root, const QFileInfo &entry)
{
    if (!entry.isDir() || entry.absolutePath() != root.absolutePath() || !PatchedFiles::isFolderName(entry.fileName()))
        return false;
    const QFileInfoList files = entriesOf(entry.absoluteFilePath());
    return std::none_of(files.cbegin(), files.cend(),
                        [](const QFileInfo &file) { return Platform::isLinkOrJunction(file) || !file.isFile(); });
}

// Inside a held private folder, where nobody else can put anything.
bool removePatchFolder(const QFileInfo &folder)
{
    return emptyFolder(folder.absoluteFilePath()) && QDir().rmdir(folder.absoluteFilePath());
}

// Walks a leftover folder without ever following a link or a junction, and
// says whether it holds nothing but release files (and folders, and its
// patches' folder), all of them the updater's own and private.
bool isOurs(const QDir &root, const QString &folder, const QSet<QString> &releaseFiles, int *files)
{
    for (const QFileInfo &entry : entriesOf(folder)) {
        if (Platform::isLinkOrJunction(entry) || !Platform::isOwnPrivateEntry(entry.absoluteFilePath()))
            return false;
        if (isPatchFolder(root, entry))
            continue;
        if (entry.isDir()) {
            if (!isOurs(root, entry.absoluteFilePath(), releaseFiles, files))
                return false;
            continue;
        }
        if (!entry.isFile() || !releaseFiles.contains(root.relativeFilePath(entry.absoluteFilePath())))
            return false;
        ++*files;
    }
    return true;
}

} // namespace

bool sameFolder(const QString &a, const QString &b)
{
    if (cleanAbsolute(a).compare(cleanAbsolute(b), Qt::CaseInsensitive) == 0)
        return true;
    const QString realA = QFileInfo(QDir::fromNativeSeparators(a)).canonicalFilePath();
    return !realA.isEmpty()
            && realA.compare(QFileInfo(QDir::fromNativeSeparators(b)).canonicalFilePath(), Qt::CaseInsensitive) == 0;
}

void remove(const QString &path, Platform::HeldFolder &held)
{
    const bool emptied = emptyFolder(held.workPath());
    const bool stillThere = held.isStillAt(path);
    held.release();
    qDebug() << "removing the folder of a run that was stopped:" << path
             << (emptied && stillThere && QDir().rmdir(path));
}

QString adopt(const QString &newInstallation, const QString &version, const QSet<QString> &releaseFiles,
              const QStringList &spared)
{
    const QString target = cleanAbsolute(newInstallation);
    const QRegularExpression ourName(QStringLiteral("^%1\\.[0-9]{5}$").arg(QRegularExpression::escape(version)));
    // Each leftover is held while it is looked at and worked on, and walked
    // through the hold: a name swapped for a link meanwhile leads nowhere.
    struct Leftover
    {
        QString path;
        int files;
        std::shared_ptr<Platform::HeldFolder> held;
    };
    QVector<Leftover> leftovers;
    const QFileInfoList siblings = QFileInfo(target).dir().entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &sibling : siblings) {
        const QString path = QDir::cleanPath(sibling.absoluteFilePath());
        const auto isPath = [&path](const QString &folder) { return sameFolder(path, folder); };
        if (!ourName.match(sibling.fileName()).hasMatch() || Platform::isLinkOrJunction(sibling) || isPath(target)
            || std::any_of(spared.cbegin(), spared.cend(), isPath) || Platform::isProtectedFolder(path))
            continue;
        auto held = std::make_shared<Platform::HeldFolder>();
        int files = 0;
        if (!held->adopt(path) || !isOurs(QDir(held->workPath()), held->workPath(), releaseFiles, &files))
            continue;
        leftovers.append({path, files, held});
    }
    if (leftovers.isEmpty())
        return QString();

    // The one that got furthest is continued in.
    std::stable_sort(leftovers.begin(), leftovers.end(),
                     [](const Leftover &a, const Leftover &b) { return a.files > b.files; });
    // A held folder cannot be moved or removed where holding keeps others
    // from it (Windows): the hold goes just before, and the folder moved is
    // held again, and checked again, under its new name.
    QString continued;
    if (!QFileInfo::exists(target)) {
        leftovers.first().held->release();
        Platform::HeldFolder moved;
        QFile stopped(leftovers.first().path);
        if (!stopped.rename(target)) {
            qDebug().noquote() << "the folder of a run that was stopped is not continued:" << stopped.fileName() << "-"
                               << stopped.errorString();
        } else if (!moved.adopt(target)) {
            qDebug().noquote() << "the folder of a run that was stopped is not continued:" << target
                               << "- no longer the updater's own once moved";
        } else {
            continued = leftovers.first().path;
            qDebug() << "continuing the folder of a run that was stopped:" << continued;
            for (const QFileInfo &entry : entriesOf(moved.workPath())) {
                if (isPatchFolder(QDir(moved.workPath()), entry))
                    removePatchFolder(entry);
            }
        }
        leftovers.removeFirst();
    }
    for (const Leftover &leftover : qAsConst(leftovers))
        remove(leftover.path, *leftover.held);
    return continued;
}

} // namespace LeftoverRuns
