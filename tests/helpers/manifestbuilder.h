#ifndef MANIFESTBUILDER_H
#define MANIFESTBUILDER_H

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QString>
#include <QVector>

// The key the tests sign their releases with; the default build trusts it.
inline QString testSigningKey()
{
    return QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/signing/test-signing-key.pem");
}

// A second key of the tests', which updaters built with the first do not trust.
inline QString otherTestSigningKey()
{
    return QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/signing/other-test-signing-key.pem");
}

// Builds version manifests for the tests.
struct ManifestFile
{
    QString path;
    QString name;
    QByteArray content;   // what the server and the fixtures hold
    QString hashOverride; // the manifest's hashCode, when not the content's
};

inline QString sha1Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// Where a manifest file lies below an installation folder, backslashes
// taken as separators.
inline QString localFileOf(const QString &folder, const ManifestFile &file)
{
    return QDir::cleanPath(
            QString(folder + file.path + QLatin1Char('/') + file.name).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// The path a fake server is asked for to fetch a file, as the updater builds it.
inline QString query(const ManifestFile &file)
{
    return QStringLiteral("files/") + file.path + QLatin1Char('/') + file.name;
}

inline QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

inline QString fileElements(const QVector<ManifestFile> &files)
{
    QString xml;
    for (const ManifestFile &file : files) {
        xml += QStringLiteral("    <file name=\"%1\" path=\"%2\" hashCode=\"%3\"/>\n")
                       .arg(xmlEscaped(file.name), xmlEscaped(file.path),
                            file.hashOverride.isNull() ? sha1Of(file.content) : file.hashOverride);
    }
    return xml;
}

inline QByteArray manifestXml(const QVector<ManifestFile> &files, const QString &prefix, const QStringList &notes = {},
                              const QString &version = QStringLiteral("2.1.0"))
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<version version=\"%1\">\n")
                          .arg(xmlEscaped(version));
    for (const QString &note : notes)
        xml += QStringLiteral("  <note>%1</note>\n").arg(xmlEscaped(note));
    if (!prefix.isNull())
        xml += QStringLiteral("  <prefix>%1</prefix>\n").arg(xmlEscaped(prefix));
    xml += QStringLiteral("  <files>\n") + fileElements(files) + QStringLiteral("  </files>\n</version>\n");
    return xml.toUtf8();
}

#endif // MANIFESTBUILDER_H
