// loomi-publish: turns the client's build output into a published release
// that the reference server serves and the updater installs.

#include "patchmaker.h"
#include "release.h"
#include "releasecontent.h"
#include "signer.h"
#include "withdrawal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

namespace {

int withdraw(const QCommandLineParser &parser, const QCommandLineOption &releasesOption,
             const QCommandLineOption &withdrawOption, QTextStream &err)
{
    if (!parser.isSet(releasesOption)) {
        err << "loomi-publish: --withdraw needs --releases (see --help)\n";
        return 2;
    }
    for (const QString &option : parser.optionNames()) {
        if (!releasesOption.names().contains(option) && !withdrawOption.names().contains(option)) {
            err << "loomi-publish: --withdraw takes --releases alone, not --" << option << '\n';
            return 2;
        }
    }
    const QString version = parser.value(withdrawOption);
    QString error;
    switch (Withdrawal::withdraw(parser.value(releasesOption), version, &error)) {
    case Withdrawal::Result::Withdrawn:
        QTextStream(stdout) << "withdrew " << version << ": its manifest and files are answered 410 from now on\n";
        return 0;
    case Withdrawal::Result::AlreadyWithdrawn:
        QTextStream(stdout) << "withdrew " << version << " already\n";
        return 0;
    case Withdrawal::Result::Failed:
        break;
    }
    err << "loomi-publish: " << error << '\n';
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("loomi-publish"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Publishes FOLDER as VERSION into RELEASES: RELEASES/VERSION/manifest.xml and the files under "
            "RELEASES/VERSION/files, as the reference server serves them."));
    parser.addHelpOption();
    const QCommandLineOption releasesOption(QStringLiteral("releases"), QStringLiteral("Folder of all releases."),
                                            QStringLiteral("RELEASES"));
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("The version to publish."),
                                           QStringLiteral("VERSION"));
    const QCommandLineOption sourceOption(QStringLiteral("source"), QStringLiteral("The client's build output."),
                                          QStringLiteral("FOLDER"));
    const QCommandLineOption prefixOption(
            QStringLiteral("prefix"),
            QStringLiteral("Base address the files are fetched from, e.g. http://update.example/."),
            QStringLiteral("URL"));
    const QCommandLineOption noteOption(QStringLiteral("note"),
                                        QStringLiteral("A line of the release note (may be repeated)."),
                                        QStringLiteral("TEXT"));
    const QCommandLineOption notesFileOption(QStringLiteral("notes-file"),
                                             QStringLiteral("A UTF-8 file whose text ends the release note."),
                                             QStringLiteral("FILE"));
    const QCommandLineOption signingKeyOption(
            QStringLiteral("signing-key"),
            QStringLiteral("The P-256 private key (PEM) that signs the release; updaters built with its public half "
                           "install nothing else."),
            QStringLiteral("KEY.pem"));
    const QCommandLineOption unsignedOption(
            QStringLiteral("unsigned"),
            QStringLiteral("Publish without a signature, for updaters built without keys."));
    const QCommandLineOption productOption(
            QStringLiteral("product"),
            QStringLiteral("The product a signed release names (default: %1).").arg(QStringLiteral(LOOMI_PRODUCT)),
            QStringLiteral("NAME"), QStringLiteral(LOOMI_PRODUCT));
    const QCommandLineOption withoutUninstallerOption(
            QStringLiteral("without-uninstaller"),
            QStringLiteral(
                    "Publish a release that holds no uninstall.exe; the installations it makes cannot be removed."));
    const QCommandLineOption keyChangedOption(
            QStringLiteral("key-changed"),
            QStringLiteral("Sign with another key than the newest release was signed with, on purpose: the updaters "
                           "installed trust the new key."));
    const QCommandLineOption patchFromOption(
            QStringLiteral("patch-from"),
            QStringLiteral("Write patches (with Debian's bsdiff) from the files of the last N versions published "
                           "before this one, 0 to %1 (default: %2; a signed release only).")
                    .arg(ReleaseContent::maxPatches)
                    .arg(PatchMaker::defaultVersions),
            QStringLiteral("N"), QString::number(PatchMaker::defaultVersions));
    const QCommandLineOption patchLimitOption(
            QStringLiteral("patch-limit"),
            QStringLiteral("Patch no file larger than this many MiB; bsdiff needs about nine times a file's size in "
                           "memory (default: %1).")
                    .arg(PatchMaker::defaultSizeLimit >> 20),
            QStringLiteral("MIB"), QString::number(PatchMaker::defaultSizeLimit >> 20));
    const QCommandLineOption copiesOption(
            QStringLiteral("copies"),
            QStringLiteral("The compressed copies written beside the files, for the clients that take them: zstd, "
                           "gzip, both (zstd,gzip, the default: updaters before zstd take gzip) or none."),
            QStringLiteral("LIST"), QStringLiteral("zstd,gzip"));
    const QCommandLineOption createOption(QStringLiteral("create"),
                                          QStringLiteral("Make the releases folder when it is not there yet."));
    const QCommandLineOption withdrawOption(
            QStringLiteral("withdraw"),
            QStringLiteral("Withdraw VERSION, published in RELEASES: the servers answer 410 for it from then on, and "
                           "its number is never published again. Takes --releases alone."),
            QStringLiteral("VERSION"));
    parser.addOptions({releasesOption, copiesOption, versionOption, sourceOption, prefixOption, noteOption,
                       notesFileOption, signingKeyOption, unsignedOption, keyChangedOption, productOption,
                       withoutUninstallerOption, patchFromOption, patchLimitOption, createOption, withdrawOption});
    parser.process(app);

    QTextStream err(stderr);
    if (parser.isSet(withdrawOption))
        return withdraw(parser, releasesOption, withdrawOption, err);
    for (const QCommandLineOption &required : {releasesOption, versionOption, sourceOption, prefixOption}) {
        if (!parser.isSet(required)) {
            err << "loomi-publish: --" << required.names().first() << " is required (see --help)\n";
            return 2;
        }
    }
    // A mistyped folder would take a release that no server serves, past
    // the check of the key against the releases before it.
    if (!QFileInfo::exists(parser.value(releasesOption)) && !parser.isSet(createOption)) {
        err << "loomi-publish: the releases folder " << parser.value(releasesOption)
            << " is not there (--create makes it)\n";
        return 2;
    }

    if (parser.isSet(signingKeyOption) && parser.isSet(unsignedOption)) {
        err << "loomi-publish: --unsigned and --signing-key exclude each other: a release is signed or it is not\n";
        return 2;
    }
    if (!parser.isSet(signingKeyOption) && !parser.isSet(unsignedOption)) {
        err << "loomi-publish: give --signing-key KEY.pem, or --unsigned for updaters built without keys\n";
        return 2;
    }
    Signer signer;
    if (parser.isSet(signingKeyOption) && !signer.load(parser.value(signingKeyOption))) {
        err << "loomi-publish: " << signer.errorString() << '\n';
        return 1;
    }

    bool versionsOk = false;
    bool limitOk = false;
    const int patchVersions = parser.value(patchFromOption).toInt(&versionsOk);
    const qint64 patchLimit = parser.value(patchLimitOption).toLongLong(&limitOk);
    // A limit over a pebibyte limits nothing, and its bytes would overflow.
    if (!versionsOk || patchVersions < 0 || patchVersions > ReleaseContent::maxPatches || !limitOk || patchLimit < 0
        || patchLimit > (qint64(1) << 30)) {
        err << "loomi-publish: --patch-from takes 0 to " << ReleaseContent::maxPatches
            << ", --patch-limit a number of MiB\n";
        return 2;
    }

    QVector<CompressedCopy::Coding> copies;
    const QString copiesList = parser.value(copiesOption).trimmed().toLower();
    if (copiesList != QLatin1String("none")) {
        for (const QString &name : copiesList.split(QLatin1Char(','))) {
            const auto known = {CompressedCopy::Coding::Zstd, CompressedCopy::Coding::Gzip};
            const auto coding = std::find_if(known.begin(), known.end(), [&name](CompressedCopy::Coding c) {
                return CompressedCopy::name(c) == name.trimmed();
            });
            if (coding == known.end()) {
                err << "loomi-publish: --copies takes zstd, gzip, zstd,gzip or none, not \""
                    << parser.value(copiesOption) << "\"\n";
                return 2;
            }
            if (!copies.contains(*coding))
                copies.append(*coding);
        }
    }

    Release release;
    release.copies = copies;
    release.patchVersions = patchVersions;
    release.patchSizeLimit = patchLimit << 20;
    release.product = parser.value(productOption);
    if (parser.isSet(signingKeyOption))
        release.signer = &signer;
    release.version = parser.value(versionOption);
    release.source = parser.value(sourceOption);
    release.withoutUninstaller = parser.isSet(withoutUninstallerOption);
    release.keyChanged = parser.isSet(keyChangedOption);
    release.prefix = parser.value(prefixOption);
    if (!release.prefix.endsWith(QLatin1Char('/')))
        release.prefix += QLatin1Char('/');
    // The updater's window shows one note: every --note is a line of it.
    QStringList noteLines = parser.values(noteOption);
    if (parser.isSet(notesFileOption)) {
        QFile notes(parser.value(notesFileOption));
        if (!notes.open(QIODevice::ReadOnly)) {
            err << "loomi-publish: cannot read " << notes.fileName() << ": " << notes.errorString() << '\n';
            return 1;
        }
        noteLines << QString::fromUtf8(notes.readAll());
    }
    if (!noteLines.isEmpty())
        release.notes = QStringList{noteLines.join(QLatin1Char('\n'))};

    if (!release.publishInto(parser.value(releasesOption))) {
        for (const QString &line : release.errorString().split(QLatin1Char('\n')))
            err << "loomi-publish: " << line << '\n';
        return 1;
    }
    for (const QString &warning : release.warnings())
        err << "loomi-publish: warning: " << warning << '\n';
    QTextStream(stdout) << "published " << release.version << ": " << release.fileCount() << " files, "
                        << release.byteCount() << " bytes; zstd copies of "
                        << release.copyCount(CompressedCopy::Coding::Zstd) << " files, "
                        << release.copyByteCount(CompressedCopy::Coding::Zstd) << " bytes; gzip copies of "
                        << release.copyCount(CompressedCopy::Coding::Gzip) << " files, "
                        << release.copyByteCount(CompressedCopy::Coding::Gzip)
                        << " bytes; patches: " << release.patchCount() << ", " << release.patchByteCount() << " bytes; "
                        << (release.signer ? QStringLiteral("signed with key %1").arg(signer.keyId())
                                           : QStringLiteral("unsigned"))
                        << '\n';
    return 0;
}
