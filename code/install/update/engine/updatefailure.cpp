/*
 * Turns a failure into the window's code and into short names for logs and tests. Each switch
 * names every enumerator without a default, so a new enumerator that is left out draws a compiler
 * warning. The return after each switch serves as the answer for its last case.
 */
#include "updatefailure.h"

int UpdateFailure::windowCode() const
{
    switch (kind) {
    case Kind::ManifestUnreachable:
    case Kind::ManifestMalformed:
    case Kind::ManifestRefused:
    case Kind::Downgrade:
    case Kind::ManifestUnsafe:
        // These failures all happen while fetching or checking the manifest, before any file is
        // touched, and map to -1.
        return -1;
    case Kind::NoFolder:
    case Kind::CopyFailed:
    case Kind::DownloadFailed:
        // These break out to the -2 after the switch, as does any value outside the enum.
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
        // DownloadFailed breaks out to the shared return below, which also answers any
        // out-of-range kind.
        break;
    }
    return QStringLiteral("download failed");
}

QString UpdateFailure::causeName() const
{
    // refusal is read only for ManifestRefused and download only for DownloadFailed. For any other
    // kind, or a cause of None, the name is empty.
    if (kind == Kind::ManifestRefused) {
        switch (refusal) {
        case ManifestRefusal::None:
            break;
        case ManifestRefusal::Unsigned:
            return QStringLiteral("unsigned");
        case ManifestRefusal::NotOneSignature:
            return QStringLiteral("not one signature");
        case ManifestRefusal::UntrustedKey:
            return QStringLiteral("untrusted key");
        case ManifestRefusal::NotBase64:
            return QStringLiteral("not base64");
        case ManifestRefusal::BadSignature:
            return QStringLiteral("bad signature");
        case ManifestRefusal::MalformedContent:
            return QStringLiteral("malformed content");
        case ManifestRefusal::OtherProduct:
            return QStringLiteral("other product");
        case ManifestRefusal::OtherVersion:
            return QStringLiteral("other version");
        case ManifestRefusal::ListsDiffer:
            return QStringLiteral("lists differ");
        }
    }
    if (kind == Kind::DownloadFailed) {
        switch (download) {
        case Downloads::Cause::None:
            break;
        case Downloads::Cause::Network:
            return QStringLiteral("network");
        case Downloads::Cause::Coding:
            return QStringLiteral("coding");
        case Downloads::Cause::CutShort:
            return QStringLiteral("cut short");
        case Downloads::Cause::TooLong:
            return QStringLiteral("too long");
        case Downloads::Cause::NotTheFile:
            return QStringLiteral("not the file");
        case Downloads::Cause::Write:
            return QStringLiteral("write");
        case Downloads::Cause::Stopped:
            return QStringLiteral("stopped");
        }
    }
    // For example, DownloadFailed with CutShort gives "cut short", while CopyFailed gives an empty
    // string.
    return QString();
}
