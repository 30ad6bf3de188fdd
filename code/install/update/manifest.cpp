#include "manifest.h"

#include "releasecontent.h"

#include <QDomDocument>
#include <QXmlStreamReader>

namespace {

FileItem fileItemFrom(const QDomElement &element)
{
    FileItem item;
    item.name = element.attribute(QStringLiteral("name"));
    item.path = element.attribute(QStringLiteral("path"));
    item.hashCode = element.attribute(QStringLiteral("hashCode"));
    return item;
}

// Whether the document stays within the depth a manifest can have. Read as a
// stream, which does not recurse, before the tree is built.
bool withinDepth(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > Manifest::maxDepth)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return true; // a malformed document is the tree parser's to refuse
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

bool Manifest::read(const QByteArray &body)
{
    QDomDocument document;
    if (body.size() > maxBytes || !withinDepth(body) || !document.setContent(body))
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
