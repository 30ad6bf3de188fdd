/*
 * Writes and reads the line-based release text that a publisher signs. toText() picks the header
 * from whether any file has patches, then writes the fixed lines, the notes, and each file
 * followed by its patches. read() walks the lines in that same order and refuses at the first one
 * out of form. Fields go out through encoded() and come back through decoded() or decodedName(),
 * whose round-trip checks give each text a single accepted encoding.
 */
#include "releasecontent.h"

#include <QTextCodec>

#include <algorithm>

namespace {

const QByteArray header = "loomi-release 1";
const QByteArray headerWithPatches = "loomi-release 2";
const int sha256Length = 64;
const int sha1Length = 40;
const int maxSizeDigits = 15; // 1 PB: no installation file is larger

QByteArray encoded(const QString &text)
{
    return text.toUtf8().toPercentEncoding();
}

// The text of a field, or a null string when the field is not the one
// encoding of a valid UTF-8 text.
QString decoded(const QByteArray &field)
{
    // Any byte outside printable ASCII, blank included, cannot come from toPercentEncoding() and
    // refuses the field at once. A byte above 0x7f fails one of the two tests whether char is
    // signed or not.
    for (const char c : field) {
        if (c <= ' ' || c > '~')
            return QString();
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(field);
    // Without IgnoreHeader the codec would drop a leading byte order mark.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // Re-encoding must give back the exact field. "%41" decodes to "A", which encodes to itself,
    // so it is refused. Likewise "%c3%a9" decodes to é but re-encodes as "%C3%A9", so only the
    // upper-case form is taken.
    if (state.invalidChars != 0 || state.remainingChars != 0 || text.toUtf8() != bytes
        || bytes.toPercentEncoding() != field)
        return QString();
    // An empty field decodes to an empty text, returned non-null so that callers can keep null for
    // refusal alone.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// A file's folder or name: a text without control characters, which no
// file name holds.
QString decodedName(const QByteArray &field)
{
    const QString name = decoded(field);
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
    }
    return name;
}

bool isLowerHex(const QByteArray &field, int length)
{
    if (field.size() != length)
        return false;
    for (const char c : field) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A size in its one decimal form: digits, no sign, no leading zero.
bool readSize(const QByteArray &field, qint64 *size)
{
    // Fifteen digits at most keep toLongLong() within qint64. "0" alone passes; "007", "", "-1"
    // and "+1" do not.
    if (field.isEmpty() || field.size() > maxSizeDigits || (field.size() > 1 && field.startsWith('0')))
        return false;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return false;
    }
    *size = field.toLongLong();
    return true;
}

bool hasPatches(const QVector<ReleaseFile> &files)
{
    return std::any_of(files.cbegin(), files.cend(), [](const ReleaseFile &file) { return !file.patches.isEmpty(); });
}

ReleaseContent::Refusal refuse(QString *why, ReleaseContent::Refusal cause, const QString &reason)
{
    *why = reason;
    return cause;
}

} // namespace

QByteArray ReleaseContent::toText() const
{
    QByteArray text = (hasPatches(files) ? headerWithPatches : header) + '\n';
    text += "product " + encoded(product) + '\n';
    text += "version " + encoded(version) + '\n';
    text += "prefix " + encoded(prefix) + '\n';
    for (const QString &note : notes)
        text += "note " + encoded(note) + '\n';
    for (const ReleaseFile &file : files) {
        // Path and name are percent-encoded, but the size and both hashes are written as they
        // stand; read() accepts them only as plain decimal and lower-case hexadecimal.
        text += "file " + encoded(file.path) + ' ' + encoded(file.name) + ' ' + QByteArray::number(file.size) + ' '
                + file.sha256.toLatin1() + ' ' + file.sha1.toLatin1() + '\n';
        for (const FilePatch &patch : file.patches)
            text += "patch " + patch.source.toLatin1() + ' ' + QByteArray::number(patch.size) + ' '
                    + patch.sha256.toLatin1() + '\n';
    }
    return text;
}

ReleaseContent::Refusal ReleaseContent::read(const QByteArray &text, QString *why)
{
    if (!text.endsWith('\n'))
        return refuse(why, Refusal::NoLastLineBreak,
                      QStringLiteral("the signed content does not end with a line break"));
    // Dropping the final "\n" before splitting keeps a trailing empty line out of the list. Any
    // other empty line gives a key of "" and is refused as malformed.
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    const bool withPatches = lines.value(0) == headerWithPatches;
    if (lines.value(0) != header && !withPatches)
        return refuse(why, Refusal::OtherFormat,
                      QStringLiteral("the signed content is not a release description of this format"));

    // The fixed lines, in their order.
    const char *const fixedKeys[] = {"product", "version", "prefix"};
    QString *const fixedValues[] = {&product, &version, &prefix};
    int line = 1;
    for (int i = 0; i < 3; ++i, ++line) {
        const QList<QByteArray> fields = lines.value(line).split(' ');
        const QString value = fields.size() == 2 && fields.at(0) == fixedKeys[i] ? decoded(fields.at(1)) : QString();
        if (value.isNull())
            return refuse(why, Refusal::MalformedFixedLine,
                          QStringLiteral("line %1 of the signed content is not its %2")
                                  .arg(line + 1)
                                  .arg(QLatin1String(fixedKeys[i])));
        *fixedValues[i] = value;
    }

    for (; line < lines.size(); ++line) {
        const QList<QByteArray> fields = lines.at(line).split(' ');
        const QByteArray key = fields.at(0);
        // Notes are taken only while no file has been read, which keeps them ahead of the files.
        if (key == "note" && files.isEmpty() && fields.size() == 2) {
            const QString note = decoded(fields.at(1));
            if (!note.isNull()) {
                notes.append(note);
                continue;
            }
        } else if (key == "file" && fields.size() == 6) {
            ReleaseFile file;
            file.path = decodedName(fields.at(1));
            file.name = decodedName(fields.at(2));
            if (!file.path.isNull() && !file.name.isNull() && readSize(fields.at(3), &file.size)
                && isLowerHex(fields.at(4), sha256Length) && isLowerHex(fields.at(5), sha1Length)) {
                file.sha256 = QString::fromLatin1(fields.at(4));
                file.sha1 = QString::fromLatin1(fields.at(5));
                files.append(file);
                continue;
            }
        } else if (key == "patch" && withPatches && !files.isEmpty() && fields.size() == 4) {
            FilePatch patch;
            QVector<FilePatch> &patches = files.last().patches;
            const bool known = std::any_of(patches.cbegin(), patches.cend(), [&fields](const FilePatch &other) {
                return other.source == QLatin1String(fields.at(1));
            });
            if (isLowerHex(fields.at(1), sha256Length) && !known && patches.size() < maxPatches
                && readSize(fields.at(2), &patch.size) && isLowerHex(fields.at(3), sha256Length)) {
                patch.source = QString::fromLatin1(fields.at(1));
                patch.sha256 = QString::fromLatin1(fields.at(3));
                patches.append(patch);
                continue;
            }
        }
        // A line that matched no branch, or matched a key whose fields failed their checks, falls
        // through to here.
        return refuse(
                why, Refusal::MalformedLine,
                QStringLiteral("line %1 of the signed content is not a note, file or patch in its form").arg(line + 1));
    }
    if (withPatches && !hasPatches(files))
        return refuse(why, Refusal::PatchesMissing,
                      QStringLiteral("the signed content says it has patches, and has none"));
    return Refusal::None;
}
