#ifndef LOOMI_PLATFORM_PEIMAGE_H
#define LOOMI_PLATFORM_PEIMAGE_H

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVector>

namespace Platform {

// The resources of a PE32 or PE32+ executable, read from and written back
// into its bytes. Saving rebuilds the resource section and makes the
// headers agree with it; every other byte of the image stays as it was.
class PeImage
{
public:
    // A type or name: an integer identifier, or a string when name is set.
    struct Id
    {
        quint16 number = 0;
        QString name;
        bool isString() const { return !name.isNull(); }
        bool operator==(const Id &other) const { return number == other.number && name == other.name; }
    };
    struct Resource
    {
        Id type;
        Id name;
        quint16 language = 0;
        quint32 codePage = 0;
        QByteArray data;
    };

    static constexpr quint16 iconType = 3;     // RT_ICON: one image of an icon
    static constexpr quint16 englishUs = 1033; // the language the client's icon images carry

    bool load(const QByteArray &image);
    QString errorString() const { return m_error; }

    const QVector<Resource> &resources() const { return m_resources; }
    // Where an unstripped image keeps its COFF symbol table; 0 for none.
    quint32 symbolTableOffset() const { return m_symbolTable; }
    // The data of one resource with integer type and name; null when absent.
    QByteArray resource(quint16 type, quint16 name, quint16 language) const;
    // Replaces that resource, or adds it.
    void setResource(quint16 type, quint16 name, quint16 language, const QByteArray &data);

    // The whole image with the resources as they are now; empty on failure.
    QByteArray save();

private:
    struct Section
    {
        int headerOffset;
        quint32 virtualSize;
        quint32 virtualAddress;
        quint32 rawSize;
        quint32 rawOffset;
    };

    bool fail(const QString &message);
    bool readHeaders();
    bool readResources();
    bool readDirectory(quint32 offset, int level, Resource current);
    const Section *sectionAt(quint32 rva) const;
    qint64 fileOffset(quint32 rva, quint32 size) const;
    // Where the file's raw data and the mapped image end.
    struct Extent
    {
        quint32 rawEnd;
        quint32 imageEnd;
    };
    Extent extent() const;
    int resourceSection() const; // the section that starts with the resources, or -1

    // The resource section laid out for the address it is mapped at.
    QByteArray buildSection(quint32 virtualAddress) const;
    // The three ways to place the resources: in their own section, by growing
    // that section when it is the last, or in a new one.
    bool rewriteSection(QByteArray &image, const Section &s, quint32 size, quint32 *virtualAddress) const;
    bool appendSection(QByteArray &image, quint32 size, quint32 *virtualAddress);
    void shiftOverlay(QByteArray &image, quint32 from, qint64 by) const;
    void finishHeaders(QByteArray &image, quint32 virtualAddress, quint32 size) const;
    void updateChecksum(QByteArray &image) const;

    QByteArray m_image;
    bool m_loaded = false;
    QString m_error;
    QVector<Resource> m_resources;
    QVector<Section> m_sections;
    QSet<quint32> m_readDirectories; // offsets in the resource section
    int m_optionalHeader = 0;
    int m_dataDirectory = 0;
    int m_directoryCount = 0;
    int m_sectionTable = 0;
    quint32 m_sectionAlignment = 0;
    quint32 m_fileAlignment = 0;
    quint32 m_sizeOfHeaders = 0;
    quint32 m_headersEnd = 0;
    quint32 m_symbolTable = 0; // the headers and the section table, in the file
    quint32 m_resourceRva = 0;
    quint32 m_rootCharacteristics = 0;
    quint32 m_rootTimeStamp = 0;
    quint32 m_rootVersion = 0;
};

} // namespace Platform

#endif // LOOMI_PLATFORM_PEIMAGE_H
