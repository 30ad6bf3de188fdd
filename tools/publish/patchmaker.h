#ifndef PATCHMAKER_H
#define PATCHMAKER_H

#include <QString>
#include <QStringList>

struct ReleaseFile;

// Writes a release's patches: for a file of the new release, one patch from
// each distinct file at the same relative name in the last few versions
// published before it, made by Debian's bsdiff, into
// PARTIAL/patches/SOURCE-SHA-256/RELATIVE. A patch is kept only where it
// takes at most half the bytes of what a client would otherwise fetch (the
// smallest compressed copy, or the file itself); a changed program of a few megabytes
// typically patches in a few per cent of them.
class PatchMaker
{
public:
    // bsdiff holds about nine times the old file in memory while it works.
    static constexpr qint64 defaultSizeLimit = qint64(128) << 20;
    static constexpr int defaultVersions = 3;

    PatchMaker(const QString &releases, const QString &version, int versions, qint64 sizeLimit);

    // The versions patched from: those published before version, newest first.
    QStringList sourceVersions() const { return m_sources; }
    // Adds the patches of the file at relative in the partial release to
    // file; false, with errorString(), when one could not be written.
    bool addPatches(const QString &partial, const QString &relative, ReleaseFile *file);

    QString errorString() const { return m_error; }
    int patchCount() const { return m_patches; }
    qint64 patchBytes() const { return m_bytes; }

private:
    bool fail(const QString &message);

    QString m_releases;
    QStringList m_sources;
    qint64 m_sizeLimit;
    QString m_error;
    int m_patches = 0;
    qint64 m_bytes = 0;
};

#endif // PATCHMAKER_H
