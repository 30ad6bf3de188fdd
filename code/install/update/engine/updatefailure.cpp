#include "updatefailure.h"

int UpdateFailure::windowCode() const
{
    switch (kind) {
    case Kind::ManifestUnreachable:
    case Kind::ManifestMalformed:
    case Kind::ManifestRefused:
    case Kind::Downgrade:
    case Kind::ManifestUnsafe:
        return -1;
    case Kind::NoFolder:
    case Kind::CopyFailed:
    case Kind::DownloadFailed:
        break;
    }
    return -2;
}

QString UpdateFailure::kindName() const
{
    switch (kind) {
    case Kind::ManifestUnreachable:
        return QStringLiteral("manifest unreachable");
    case Kind::ManifestMalformed:
        return QStringLiteral("manifest malformed");
    case Kind::ManifestRefused:
        return QStringLiteral("manifest refused");
    case Kind::Downgrade:
        return QStringLiteral("downgrade");
    case Kind::ManifestUnsafe:
        return QStringLiteral("manifest unsafe");
    case Kind::NoFolder:
        return QStringLiteral("no folder");
    case Kind::CopyFailed:
        return QStringLiteral("copy failed");
    case Kind::DownloadFailed:
        break;
    }
    return QStringLiteral("download failed");
}
