#include "manifest.h"

#include "releasecontent.h"

#include <QDomDocument>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

FileItem fileItemFrom(const QDomElement &element)
{
    FileItem item;
    item.name = element.attribute(QStringLiteral("name"));
    item.path = element.attribute(QStringLiteral("path"));
    item.hashCode = element.attribute(QStringLiteral("hashCode"));
    return item;
}

// What one pass over the document as a stream, which neither recurses nor
// builds anything, tells before a tree is built: whether it stays within the
// depth a manifest can have, how many nodes its tree would hold (elements,
// texts, comments, processing instructions), and, into signedPart when one
// is given, the root's signed content and signature elements.
struct Survey
{
    bool withinDepth = true;
    bool wellFormed = true;
    qint64 nodes = 0;
};

Survey survey(const QByteArray &body, Manifest *signedPart)
{
    Survey result;
    QXmlStreamReader reader(body);
    int depth = 0;
    QByteArray *text = nullptr; // the signed part's element being read
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++result.nodes;
            if (++depth > Manifest::maxDepth) {
                result.withinDepth = false;
                return result;
            }
            if (depth == 2 && signedPart && reader.name() == QLatin1String(SignedManifestXml::contentElement)) {
                text = &signedPart->signedContent;
                text->clear();
                ++signedPart->signedCount;
            } else if (depth == 2 && signedPart
                       && reader.name() == QLatin1String(SignedManifestXml::signatureElement)) {
                text = &signedPart->signature;
                text->clear();
                signedPart->signatureKey =
                        reader.attributes().value(QLatin1String(SignedManifestXml::keyAttribute)).toString();
                ++signedPart->signatureCount;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (--depth == 1)
                text = nullptr;
            break;
        case QXmlStreamReader::Characters:
            // The tree keeps no text of blanks alone.
            if (!reader.isWhitespace()) {
                ++result.nodes;
                if (text)
                    *text += reader.text().toLatin1();
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            ++result.nodes;
            break;
        default:
            break;
        }
    }
    result.wellFormed = !reader.hasError();
    return result;
}

// The entries of a list: every child node but comments and processing
// instructions, which carry nothing. Any other node is an entry, and one
// that is no element is an entry without a name.
QList<QDomElement> entriesOf(const QDomElement &list)
{
    QList<QDomElement> entries;
    for (QDomNode node = list.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isComment() && !node.isProcessingInstruction())
            entries.append(node.toElement());
    }
    return entries;
}

} // namespace

bool Manifest::read(const QByteArray &body, qint64 maxNodes)
{
    if (body.size() > maxBytes)
        return false;
    // A malformed document is the tree parser's to refuse.
    const Survey surveyed = survey(body, nullptr);
    if (!surveyed.withinDepth || (maxNodes != noLimit && surveyed.nodes > maxNodes))
        return false;
    QDomDocument document;
    if (!document.setContent(body))
        return false;
    const QDomElement root = document.documentElement();
    version = root.attribute(QStringLiteral("version"));

    const QDomNodeList children = root.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement element = children.at(i).toElement();
        const QString tag = element.tagName();
        if (tag == QLatin1String("files")) {
            for (const QDomElement &entry : entriesOf(element))
                lists.files.append(fileItemFrom(entry));
        } else if (tag == QLatin1String("plugins")) {
            for (const QDomElement &entry : entriesOf(element))
                lists.plugins.append(fileItemFrom(entry));
        } else if (tag == QLatin1String("regs")) {
            for (const QDomElement &entry : entriesOf(element))
                lists.regs.append(entry.attribute(QStringLiteral("name")));
        } else if (tag == QLatin1String("bats")) {
            for (const QDomElement &entry : entriesOf(element))
                lists.bats.append(entry.attribute(QStringLiteral("name")));
        } else if (tag == QLatin1String("prefix")) {
            prefix = element.firstChild().nodeValue();
            hasPrefix = true;
        } else if (tag == QLatin1String("note")) {
            notes.append(element.firstChild().nodeValue());
        } else if (tag == QLatin1String(SignedManifestXml::contentElement)) {
            signedContent = element.text().toLatin1();
            ++signedCount;
        } else if (tag == QLatin1String(SignedManifestXml::signatureElement)) {
            signature = element.text().toLatin1();
            signatureKey = element.attribute(QLatin1String(SignedManifestXml::keyAttribute));
            ++signatureCount;
        }
    }
    return true;
}

bool Manifest::readSignature(const QByteArray &body)
{
    if (body.size() > maxBytes)
        return false;
    const Survey surveyed = survey(body, this);
    return surveyed.withinDepth && surveyed.wellFormed;
}

namespace {

void writeFiles(QXmlStreamWriter *xml, const QString &list, const QList<FileItem> &items)
{
    xml->writeStartElement(list);
    for (const FileItem &item : items) {
        xml->writeEmptyElement(QStringLiteral("file"));
        xml->writeAttribute(QStringLiteral("name"), item.name);
        xml->writeAttribute(QStringLiteral("path"), item.path);
        xml->writeAttribute(QStringLiteral("hashCode"), item.hashCode);
    }
    xml->writeEndElement();
}

void writeNames(QXmlStreamWriter *xml, const QString &list, const QString &entry, const QStringList &names)
{
    if (names.isEmpty())
        return;
    xml->writeStartElement(list);
    for (const QString &name : names) {
        xml->writeEmptyElement(entry);
        xml->writeAttribute(QStringLiteral("name"), name);
    }
    xml->writeEndElement();
}

} // namespace

QByteArray Manifest::toXml() const
{
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("version"));
    xml.writeAttribute(QStringLiteral("version"), version);
    for (const QString &note : notes)
        xml.writeTextElement(QStringLiteral("note"), note);
    if (hasPrefix)
        xml.writeTextElement(QStringLiteral("prefix"), prefix);
    writeFiles(&xml, QStringLiteral("files"), lists.files);
    if (!lists.plugins.isEmpty())
        writeFiles(&xml, QStringLiteral("plugins"), lists.plugins);
    writeNames(&xml, QStringLiteral("regs"), QStringLiteral("reg"), lists.regs);
    writeNames(&xml, QStringLiteral("bats"), QStringLiteral("bat"), lists.bats);
    if (!signedContent.isEmpty()) {
        xml.writeTextElement(QLatin1String(SignedManifestXml::contentElement), QString::fromLatin1(signedContent));
        xml.writeStartElement(QLatin1String(SignedManifestXml::signatureElement));
        xml.writeAttribute(QLatin1String(SignedManifestXml::keyAttribute), signatureKey);
        xml.writeCharacters(QString::fromLatin1(signature));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return body;
}
