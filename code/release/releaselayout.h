#ifndef RELEASELAYOUT_H
#define RELEASELAYOUT_H

#include <QString>

// How a published version lies in the folder of releases, and how a client
// asks the server for it. Spelled here only: the publisher writes this
// layout, the reference server serves it, the updater asks for it.
//
//   RELEASES/VERSION/manifest.xml
//   RELEASES/VERSION/files/PATH              every file as it is
//   RELEASES/VERSION/gzip/PATH               its gzip copy, where that saves a tenth or more
//   RELEASES/VERSION/zstd/PATH               its zstd copy, on the same terms
//   RELEASES/VERSION/patches/SOURCE/PATH     a patch from the file whose SHA-256 is SOURCE
//   RELEASES/VERSION/withdrawn               there once the version is withdrawn: the server
//                                            answers 410 for its manifest and files
namespace ReleaseLayout {

constexpr char manifestName[] = "manifest.xml";
constexpr char filesFolder[] = "files";
constexpr char gzipFolder[] = "gzip";
constexpr char zstdFolder[] = "zstd";
constexpr char patchesFolder[] = "patches";
constexpr char withdrawnName[] = "withdrawn";

// The largest window of a zstd copy, as a power of two: 4 MiB, which the
// updater holds for each download in flight. A larger one barely shrinks a
// client's files (by 0.1%), and over 8 MiB the updater refuses it.
constexpr int zstdWindowLog = 22;

// The server's pages: the manifest of a version, one of its files, and
// where an updater posts how its run ended, when its vendor wants that.
constexpr char manifestPage[] = "getVersionFile.htm";
constexpr char filePage[] = "getVersionStream.htm";
constexpr char reportPage[] = "postUpdateOutcome.htm";

// A file's place inside a version's folder, from its path relative to the
// installation with "/" between folders.
QString filePath(const QString &relative);
QString gzipPath(const QString &relative);
QString zstdPath(const QString &relative);
QString patchPath(const QString &source, const QString &relative);

// The manifest's address on the update server (which ends in "/").
QString manifestAddress(const QString &server, const QString &version);
// Where the outcome of a run is posted on the update server.
QString reportAddress(const QString &server);
// The address that a manifest's prefix gives the files.
QString downloadBase(const QString &prefix);
// The address of a file's bytes, from its manifest entry (its folder
// starts with a separator, which the server takes "\" for), or of its patch
// from the file whose SHA-256 is source.
QString fileAddress(const QString &downloadBase, const QString &folder, const QString &name, const QString &version);
QString patchAddress(const QString &downloadBase, const QString &source, const QString &folder, const QString &name,
                     const QString &version);

} // namespace ReleaseLayout

#endif // RELEASELAYOUT_H
