#ifndef RELEASECONTENT_H
#define RELEASECONTENT_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// A patch that turns a file of an earlier release into a release's file:
// RELEASES/VERSION/patches/SOURCE/PATH/NAME on the server, in bsdiff's
// BSDIFF40 form.
struct FilePatch
{
    QString source; // SHA-256 of the file it applies to, lower-case hexadecimal
    qint64 size = 0;
    QString sha256; // of the patch itself, lower-case hexadecimal
};

// One file of a release as its publisher vouches for it.
struct ReleaseFile
{
    QString path; // as the manifest's "path" gives it
    QString name;
    qint64 size = 0;
    QString sha256; // lower-case hexadecimal
    QString sha1;   // lower-case hexadecimal, as the manifest's "hashCode"
    QVector<FilePatch> patches;
};

// What a publisher signs of a release: a small line-based text, signed byte
// for byte, so that no XML normalisation ever stands between the signature
// and what it covers.
//
//   loomi-release 1
//   product KestravaLoomi
//   version 2.1.0
//   prefix http%3A%2F%2Fupdate.example%2F
//   note Faster%20start
//   file %5C client.exe 1234 SHA-256 SHA-1
//   patch SOURCE-SHA-256 567 PATCH-SHA-256
//
// Every field is UTF-8, percent-encoded in the one form that
// QByteArray::toPercentEncoding() gives (only letters, digits and "-._~"
// stand for themselves), so a text has exactly one encoding and the reader
// insists on it. Lines end in "\n". The header, product, version and prefix
// come once each, in this order, then any notes, then the files, each
// followed by its patches (at most maxPatches, from different sources). A
// release with patches says "loomi-release 2", one without "loomi-release 1",
// so that updaters that know no patches still read the latter.
struct ReleaseContent
{
    static constexpr int maxPatches = 16;

    QString product;
    QString version;
    QString prefix;
    QStringList notes;
    QVector<ReleaseFile> files;

    // Why a text was refused.
    enum class Refusal {
        None,               // read
        NoLastLineBreak,    // the text does not end with "\n"
        OtherFormat,        // the first line is no header this reader knows
        MalformedFixedLine, // the product, version or prefix is missing or not in its form
        MalformedLine,      // a line is not a note, file or patch in its form
        PatchesMissing,     // the header announces patches, and there are none
    };

    QByteArray toText() const;
    // Reads a text exactly in the form toText() writes; otherwise returns
    // the cause, and why describes it in one line.
    Refusal read(const QByteArray &text, QString *why);
};

#endif // RELEASECONTENT_H
