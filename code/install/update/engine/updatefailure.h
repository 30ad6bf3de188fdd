#ifndef UPDATEFAILURE_H
#define UPDATEFAILURE_H

#include "downloads.h"
#include "signedmanifest.h"

#include <QMetaType>
#include <QString>

// Why an update run failed, as one value: the kind of failure, the lower
// layer's own cause where one decided it, and the line the log gave. The
// window shows it as one of its two failure texts (windowCode()); the log,
// the tests and the reports read the cause itself.
struct UpdateFailure
{
    enum class Kind {
        ManifestUnreachable, // the manifest's request failed (see detail)
        ManifestMalformed,   // not a well-formed manifest within its limits
        ManifestRefused,     // its signature or signed content refused (see refusal)
        Downgrade,           // older than the registered version
        ManifestUnsafe,      // no files, or one outside the installation, or two in one place
        NoFolder,            // no name free beside the installation for the new one
        CopyFailed,          // a file of this machine could not be written into the new installation
        DownloadFailed,      // a file did not arrive whole and right (see download)
    };

    Kind kind = Kind::ManifestUnreachable;
    ManifestRefusal refusal = ManifestRefusal::None;    // for ManifestRefused
    Downloads::Cause download = Downloads::Cause::None; // for DownloadFailed
    QString detail;                                     // as the log gave it

    // The window's code: -1 for the file list, -2 for the files.
    int windowCode() const;
    // The kind's name, for tests and reports: "manifest refused", ...
    QString kindName() const;
    // The lower layer's cause's name, where one decided it: "bad signature",
    // "cut short", ...; empty otherwise.
    QString causeName() const;
};

Q_DECLARE_METATYPE(UpdateFailure)

#endif // UPDATEFAILURE_H
