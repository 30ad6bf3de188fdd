#include "peimage.h"

#include <QMap>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <functional>

namespace Platform {

namespace {

const quint16 dosMagic = 0x5A4D;       // "MZ"
const quint32 peSignature = 0x00004550; // "PE\0\0"
const quint16 pe32Magic = 0x10b;
const quint16 pe32PlusMagic = 0x20b;
const int resourceDirectory = 2;
const int securityDirectory = 4;        // holds a file offset, not an address
const quint32 subdirectoryFlag = 0x80000000;
const quint32 initializedData = 0x00000040;
const quint32 newSectionCharacteristics = 0x40000040; // initialized data, readable
const int maxResources = 65536;         // far beyond any real executable
const int dataAlignment = 8;
const quint64 maxImageEnd = 0x80000000; // an image of 2 GiB is more than any loader maps

// The fields of the PE format this file reads and writes, by their offsets
// from the start of the structure that holds them.
namespace DosHeader {
const int size = 0x40;
const int newHeader = 0x3C;             // file offset of the "PE\0\0" signature
} // namespace DosHeader
namespace CoffHeader {                  // after the 4-byte signature
const int signatureSize = 4;
const int sectionCount = 2;
const int symbolTable = 8;              // file offset of the COFF symbols, 0 for none
const int optionalHeaderSize = 16;
const int size = 20;
} // namespace CoffHeader
namespace OptionalHeader {
const int magic = 0;
const int initializedDataSize = 8;
const int sectionAlignment = 32;
const int fileAlignment = 36;
const int sizeOfImage = 56;
const int sizeOfHeaders = 60;
const int checkSum = 64;
const int pe32DirectoryCount = 92;      // where the data directories and their count lie
const int pe32Directories = 96;
const int pe32PlusDirectoryCount = 108;
const int pe32PlusDirectories = 112;
} // namespace OptionalHeader
namespace DataDirectory {
const int size = 8;                     // an address (4), then a size (4)
const int maxCount = 16;
} // namespace DataDirectory
namespace SectionHeader {
const int virtualSize = 8;
const int virtualAddress = 12;
const int rawSize = 16;
const int rawPointer = 20;
const int characteristics = 36;
const int size = 40;
} // namespace SectionHeader
namespace ResourceDirectory {
const int characteristics = 0;
const int timeStamp = 4;
const int version = 8;
const int namedEntries = 12;
const int idEntries = 14;
const int size = 16;                    // followed by its entries:
const int entrySize = 8;                //   a name or id (4), then a subdirectory or data entry (4)
const int entryTarget = 4;
} // namespace ResourceDirectory
namespace ResourceDataEntry {
const int address = 0;
const int dataSize = 4;
const int codePage = 8;
const int size = 16;
} // namespace ResourceDataEntry

quint32 alignUp(quint32 value, quint32 alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

bool isPowerOfTwo(quint32 value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// Little-endian access to a byte array; the caller has checked the bounds.
quint16 u16(const QByteArray &data, qint64 offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}
quint32 u32(const QByteArray &data, qint64 offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}
void put16(QByteArray &data, qint64 offset, quint16 value)
{
    qToLittleEndian<quint16>(value, data.data() + offset);
}
void put32(QByteArray &data, qint64 offset, quint32 value)
{
    qToLittleEndian<quint32>(value, data.data() + offset);
}

// The order of a resource directory: names first, by name, then numbers.
bool idLess(const PeImage::Id &a, const PeImage::Id &b)
{
    if (a.isString() != b.isString())
        return a.isString();
    if (a.isString())
        return a.name < b.name;
    return a.number < b.number;
}

} // namespace

bool PeImage::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool PeImage::load(const QByteArray &image)
{
    m_image = image;
    m_resources.clear();
    m_sections.clear();
    m_error.clear();
    m_readDirectories.clear();
    m_loaded = readHeaders() && readResources();
    return m_loaded;
}

bool PeImage::readHeaders()
{
    const QByteArray &d = m_image;
    if (d.size() < DosHeader::size || u16(d, 0) != dosMagic)
        return fail(QStringLiteral("not an executable (no MZ header)"));
    const quint32 peHeader = u32(d, DosHeader::newHeader);
    if (qint64(peHeader) + CoffHeader::signatureSize + CoffHeader::size > d.size() || u32(d, peHeader) != peSignature)
        return fail(QStringLiteral("not a PE image"));

    const int coff = int(peHeader) + CoffHeader::signatureSize;
    const int sectionCount = u16(d, coff + CoffHeader::sectionCount);
    m_symbolTable = u32(d, coff + CoffHeader::symbolTable);
    const int optionalSize = u16(d, coff + CoffHeader::optionalHeaderSize);
    m_optionalHeader = coff + CoffHeader::size;
    if (qint64(m_optionalHeader) + optionalSize > d.size() || optionalSize < 2)
        return fail(QStringLiteral("truncated optional header"));

    const quint16 magic = u16(d, m_optionalHeader + OptionalHeader::magic);
    int directories = 0;
    int countField = 0;
    if (magic == pe32Magic) {
        directories = OptionalHeader::pe32Directories;
        countField = OptionalHeader::pe32DirectoryCount;
    } else if (magic == pe32PlusMagic) {
        directories = OptionalHeader::pe32PlusDirectories;
        countField = OptionalHeader::pe32PlusDirectoryCount;
    } else {
        return fail(QStringLiteral("unknown optional header"));
    }
    if (optionalSize < directories)
        return fail(QStringLiteral("optional header too short"));
    m_directoryCount = int(qMin<quint32>(u32(d, m_optionalHeader + countField), DataDirectory::maxCount));
    if (m_directoryCount <= securityDirectory || optionalSize < directories + DataDirectory::size * m_directoryCount)
        return fail(QStringLiteral("no room for the resource directory entry"));
    m_dataDirectory = m_optionalHeader + directories;

    m_sectionAlignment = u32(d, m_optionalHeader + OptionalHeader::sectionAlignment);
    m_fileAlignment = u32(d, m_optionalHeader + OptionalHeader::fileAlignment);
    m_sizeOfHeaders = u32(d, m_optionalHeader + OptionalHeader::sizeOfHeaders);
    if (!isPowerOfTwo(m_sectionAlignment) || !isPowerOfTwo(m_fileAlignment))
        return fail(QStringLiteral("bad alignment"));

    m_sectionTable = m_optionalHeader + optionalSize;
    if (sectionCount == 0)
        return fail(QStringLiteral("no sections"));
    if (qint64(m_sectionTable) + qint64(sectionCount) * SectionHeader::size > d.size())
        return fail(QStringLiteral("truncated section table"));
    const qint64 headersEnd = qMax<qint64>(m_sizeOfHeaders, m_sectionTable + qint64(sectionCount) * SectionHeader::size);
    if (headersEnd > d.size())
        return fail(QStringLiteral("the headers run past the end of the file"));
    m_headersEnd = quint32(headersEnd);
    for (int i = 0; i < sectionCount; ++i) {
        const int h = m_sectionTable + i * SectionHeader::size;
        Section s{h, u32(d, h + SectionHeader::virtualSize), u32(d, h + SectionHeader::virtualAddress),
                  u32(d, h + SectionHeader::rawSize), u32(d, h + SectionHeader::rawPointer)};
        // Loaders ignore where a section without raw data says its data lies.
        if (s.rawSize == 0)
            s.rawOffset = 0;
        else if (qint64(s.rawOffset) + s.rawSize > d.size())
            return fail(QStringLiteral("a section lies beyond the end of the file"));
        else if (s.rawOffset < headersEnd)
            return fail(QStringLiteral("a section's data overlaps the headers"));
        if (quint64(s.virtualAddress) + qMax(s.virtualSize, s.rawSize) > maxImageEnd)
            return fail(QStringLiteral("a section lies beyond the address space"));
        m_sections.append(s);
    }
    // What the writer replaces must be one section's bytes alone.
    QVector<Section> byOffset = m_sections;
    std::sort(byOffset.begin(), byOffset.end(), [](const Section &a, const Section &b) { return a.rawOffset < b.rawOffset; });
    quint64 previousEnd = 0;
    for (const Section &s : qAsConst(byOffset)) {
        if (s.rawSize == 0)
            continue;
        if (s.rawOffset < previousEnd)
            return fail(QStringLiteral("the data of two sections overlap"));
        previousEnd = quint64(s.rawOffset) + s.rawSize;
    }
    m_resourceRva = u32(d, m_dataDirectory + DataDirectory::size * resourceDirectory);
    return true;
}

const PeImage::Section *PeImage::sectionAt(quint32 rva) const
{
    for (const Section &s : m_sections) {
        const quint32 extent = qMax(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent)
            return &s;
    }
    return nullptr;
}

qint64 PeImage::fileOffset(quint32 rva, quint32 size) const
{
    const Section *s = sectionAt(rva);
    if (!s)
        return -1;
    const quint64 inSection = rva - s->virtualAddress;
    if (inSection + size > s->rawSize)
        return -1;
    return qint64(s->rawOffset + inSection);
}

bool PeImage::readResources()
{
    if (m_resourceRva == 0)
        return true;
    return readDirectory(0, 0, Resource());
}

// Resource trees have three levels, and no directory is reached twice: a
// tree whose entries share directories would fan out without bound.
bool PeImage::readDirectory(quint32 offset, int level, Resource current)
{
    const QByteArray &d = m_image;
    if (m_readDirectories.contains(offset))
        return fail(QStringLiteral("a resource directory is reached twice"));
    m_readDirectories.insert(offset);
    const qint64 base = fileOffset(m_resourceRva + offset, ResourceDirectory::size);
    if (base < 0)
        return fail(QStringLiteral("resource directory outside the image"));
    const int count = u16(d, base + ResourceDirectory::namedEntries) + u16(d, base + ResourceDirectory::idEntries);
    if (level == 0) {
        m_rootCharacteristics = u32(d, base + ResourceDirectory::characteristics);
        m_rootTimeStamp = u32(d, base + ResourceDirectory::timeStamp);
        m_rootVersion = u32(d, base + ResourceDirectory::version);
    }
    for (int i = 0; i < count; ++i) {
        const qint64 entry = fileOffset(m_resourceRva + offset + ResourceDirectory::size + ResourceDirectory::entrySize * quint32(i),
                                        ResourceDirectory::entrySize);
        if (entry < 0)
            return fail(QStringLiteral("resource entry outside the image"));
        const quint32 nameField = u32(d, entry);
        const quint32 dataField = u32(d, entry + ResourceDirectory::entryTarget);

        Id id;
        if (nameField & subdirectoryFlag) {
            const quint32 stringRva = m_resourceRva + (nameField & ~subdirectoryFlag);
            const qint64 at = fileOffset(stringRva, 2);
            const quint16 length = at < 0 ? 0 : u16(d, at);
            const qint64 chars = fileOffset(stringRva + 2, 2u * length);
            if (at < 0 || chars < 0)
                return fail(QStringLiteral("resource name outside the image"));
            id.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(d.constData() + chars), length);
            if (id.name.isNull())
                id.name = QLatin1String("");
        } else {
            id.number = quint16(nameField);
        }
        if (level == 0)
            current.type = id;
        else if (level == 1)
            current.name = id;
        else
            current.language = id.number;

        if (dataField & subdirectoryFlag) {
            if (level >= 2)
                return fail(QStringLiteral("resource tree deeper than three levels"));
            if (!readDirectory(dataField & ~subdirectoryFlag, level + 1, current))
                return false;
            continue;
        }
        if (level != 2)
            return fail(QStringLiteral("resource data above the language level"));
        const qint64 dataEntry = fileOffset(m_resourceRva + dataField, ResourceDataEntry::size);
        if (dataEntry < 0)
            return fail(QStringLiteral("resource data entry outside the image"));
        const quint32 dataRva = u32(d, dataEntry + ResourceDataEntry::address);
        const quint32 size = u32(d, dataEntry + ResourceDataEntry::dataSize);
        const qint64 at = fileOffset(dataRva, size);
        if (at < 0)
            return fail(QStringLiteral("resource data outside the image"));
        if (m_resources.size() >= maxResources)
            return fail(QStringLiteral("too many resources"));
        current.codePage = u32(d, dataEntry + ResourceDataEntry::codePage);
        current.data = d.mid(at, size);
        m_resources.append(current);
    }
    return true;
}

QByteArray PeImage::resource(quint16 type, quint16 name, quint16 language) const
{
    for (const Resource &r : m_resources) {
        if (!r.type.isString() && r.type.number == type && !r.name.isString() && r.name.number == name
            && r.language == language)
            return r.data;
    }
    return QByteArray();
}

void PeImage::setResource(quint16 type, quint16 name, quint16 language, const QByteArray &data)
{
    for (Resource &r : m_resources) {
        if (!r.type.isString() && r.type.number == type && !r.name.isString() && r.name.number == name
            && r.language == language) {
            r.data = data;
            return;
        }
    }
    Resource added;
    added.type.number = type;
    added.name.number = name;
    added.language = language;
    added.data = data;
    m_resources.append(added);
}

// Lays out the resource tree as the loader reads it: the three levels of
// directories, the data entries, the name strings, then the data itself.
QByteArray PeImage::buildSection(quint32 virtualAddress) const
{
    struct NameNode
    {
        Id name;
        QVector<int> leaves; // indexes into m_resources, by language
    };
    struct TypeNode
    {
        Id type;
        QVector<NameNode> names;
    };

    QVector<TypeNode> types;
    for (int i = 0; i < m_resources.size(); ++i) {
        const Resource &r = m_resources.at(i);
        auto type = std::find_if(types.begin(), types.end(), [&](const TypeNode &t) { return t.type == r.type; });
        if (type == types.end())
            type = types.insert(types.end(), TypeNode{r.type, {}});
        auto name = std::find_if(type->names.begin(), type->names.end(),
                                 [&](const NameNode &n) { return n.name == r.name; });
        if (name == type->names.end())
            name = type->names.insert(type->names.end(), NameNode{r.name, {}});
        name->leaves.append(i);
    }
    std::sort(types.begin(), types.end(), [](const TypeNode &a, const TypeNode &b) { return idLess(a.type, b.type); });
    for (TypeNode &type : types) {
        std::sort(type.names.begin(), type.names.end(),
                  [](const NameNode &a, const NameNode &b) { return idLess(a.name, b.name); });
        for (NameNode &name : type.names) {
            std::sort(name.leaves.begin(), name.leaves.end(), [this](int a, int b) {
                return m_resources.at(a).language < m_resources.at(b).language;
            });
        }
    }

    // Sizes and offsets.
    quint32 offset = ResourceDirectory::size + ResourceDirectory::entrySize * quint32(types.size());
    QVector<quint32> typeDirs, nameDirs;
    for (const TypeNode &type : types) {
        typeDirs.append(offset);
        offset += ResourceDirectory::size + ResourceDirectory::entrySize * quint32(type.names.size());
    }
    for (const TypeNode &type : types) {
        for (const NameNode &name : type.names) {
            nameDirs.append(offset);
            offset += ResourceDirectory::size + ResourceDirectory::entrySize * quint32(name.leaves.size());
        }
    }
    const quint32 dataEntries = offset;
    offset += ResourceDataEntry::size * quint32(m_resources.size());
    QMap<QString, quint32> strings;
    for (const TypeNode &type : types) {
        QVector<Id> ids{type.type};
        for (const NameNode &name : type.names)
            ids.append(name.name);
        for (const Id &id : ids) {
            if (id.isString() && !strings.contains(id.name)) {
                strings.insert(id.name, offset);
                offset += 2 + 2 * quint32(id.name.size());
            }
        }
    }
    QVector<quint32> dataOffsets(m_resources.size());
    for (int i = 0; i < m_resources.size(); ++i) {
        offset = alignUp(offset, dataAlignment);
        dataOffsets[i] = offset;
        offset += quint32(m_resources.at(i).data.size());
    }

    QByteArray out(int(alignUp(offset, dataAlignment)), '\0');
    auto writeDirectory = [&](quint32 at, const QVector<Id> &ids, const std::function<quint32(int)> &target) {
        put32(out, at + ResourceDirectory::characteristics, m_rootCharacteristics);
        put32(out, at + ResourceDirectory::timeStamp, m_rootTimeStamp);
        put32(out, at + ResourceDirectory::version, m_rootVersion);
        const int named = int(std::count_if(ids.begin(), ids.end(), [](const Id &id) { return id.isString(); }));
        put16(out, at + ResourceDirectory::namedEntries, quint16(named));
        put16(out, at + ResourceDirectory::idEntries, quint16(ids.size() - named));
        for (int i = 0; i < ids.size(); ++i) {
            const quint32 entry = at + ResourceDirectory::size + ResourceDirectory::entrySize * quint32(i);
            put32(out, entry, ids.at(i).isString() ? (strings.value(ids.at(i).name) | subdirectoryFlag)
                                                   : ids.at(i).number);
            put32(out, entry + ResourceDirectory::entryTarget, target(i));
        }
    };

    QVector<Id> typeIds;
    for (const TypeNode &type : types)
        typeIds.append(type.type);
    writeDirectory(0, typeIds, [&](int i) { return typeDirs.at(i) | subdirectoryFlag; });

    int nameDir = 0;
    for (int t = 0; t < types.size(); ++t) {
        QVector<Id> nameIds;
        for (const NameNode &name : types.at(t).names)
            nameIds.append(name.name);
        const int first = nameDir;
        writeDirectory(typeDirs.at(t), nameIds, [&](int i) { return nameDirs.at(first + i) | subdirectoryFlag; });
        nameDir += types.at(t).names.size();
    }

    nameDir = 0;
    for (const TypeNode &type : types) {
        for (const NameNode &name : type.names) {
            QVector<Id> languages;
            for (int leaf : name.leaves) {
                Id language;
                language.number = m_resources.at(leaf).language;
                languages.append(language);
            }
            writeDirectory(nameDirs.at(nameDir++), languages,
                           [&](int i) { return dataEntries + ResourceDataEntry::size * quint32(name.leaves.at(i)); });
        }
    }

    for (int i = 0; i < m_resources.size(); ++i) {
        const Resource &r = m_resources.at(i);
        const quint32 entry = dataEntries + ResourceDataEntry::size * quint32(i);
        put32(out, entry + ResourceDataEntry::address, virtualAddress + dataOffsets.at(i));
        put32(out, entry + ResourceDataEntry::dataSize, quint32(r.data.size()));
        put32(out, entry + ResourceDataEntry::codePage, r.codePage);
        memcpy(out.data() + dataOffsets.at(i), r.data.constData(), size_t(r.data.size()));
    }
    for (auto it = strings.cbegin(); it != strings.cend(); ++it) {
        put16(out, it.value(), quint16(it.key().size()));
        for (int c = 0; c < it.key().size(); ++c)
            put16(out, it.value() + 2 + 2 * quint32(c), it.key().at(c).unicode());
    }
    return out;
}

QByteArray PeImage::save()
{
    if (!m_loaded) {
        fail(QStringLiteral("nothing loaded"));
        return QByteArray();
    }
    QByteArray image = m_image;
    const quint32 size = quint32(buildSection(0).size());
    const quint32 rawSize = alignUp(size, m_fileAlignment);

    // Where the resources live now: a section of their own that starts with them.
    int own = -1;
    for (int i = 0; i < m_sections.size(); ++i) {
        if (m_resourceRva != 0 && m_sections.at(i).virtualAddress == m_resourceRva)
            own = i;
    }
    // Raw data starts after the headers, even where no section has any.
    quint32 rawEnd = m_headersEnd;
    quint32 imageEnd = m_sizeOfHeaders; // the headers are mapped first, from address 0
    for (const Section &s : m_sections) {
        rawEnd = qMax(rawEnd, s.rawOffset + s.rawSize);
        imageEnd = qMax(imageEnd, s.virtualAddress + qMax(s.virtualSize, s.rawSize));
    }
    const int sizeOfImage = m_optionalHeader + OptionalHeader::sizeOfImage;
    const int initializedSize = m_optionalHeader + OptionalHeader::initializedDataSize;
    // File offsets of what lies after the sections: the certificate table
    // and the COFF symbol table of an unstripped program.
    const int coffHeader = m_optionalHeader - CoffHeader::size;
    const QVector<int> overlayFields{m_dataDirectory + DataDirectory::size * securityDirectory,
                                     coffHeader + CoffHeader::symbolTable};
    auto shiftOverlay = [&](quint32 from, qint64 by) {
        for (int field : overlayFields) {
            const quint32 offset = u32(image, field);
            if (offset != 0 && offset >= from && by != 0)
                put32(image, field, quint32(offset + by));
        }
    };

    quint32 virtualAddress = 0;
    if (own >= 0) {
        const Section &s = m_sections.at(own);
        quint32 nextVa = UINT32_MAX;
        for (const Section &other : m_sections) {
            if (other.virtualAddress > s.virtualAddress)
                nextVa = qMin(nextVa, other.virtualAddress);
        }
        const bool last = nextVa == UINT32_MAX && s.rawOffset + s.rawSize == rawEnd;
        if (size <= s.rawSize && s.virtualAddress + size <= nextVa) {
            virtualAddress = s.virtualAddress;
            const QByteArray section = buildSection(virtualAddress);
            image.replace(int(s.rawOffset), int(s.rawSize), section + QByteArray(int(s.rawSize) - section.size(), '\0'));
            put32(image, s.headerOffset + SectionHeader::virtualSize, size);
        } else if (last) {
            virtualAddress = s.virtualAddress;
            QByteArray section = buildSection(virtualAddress);
            section.append(QByteArray(int(rawSize) - section.size(), '\0'));
            image.replace(int(s.rawOffset), int(s.rawSize), section);
            put32(image, s.headerOffset + SectionHeader::virtualSize, size);
            put32(image, s.headerOffset + SectionHeader::rawSize, rawSize);
            if (u32(image, s.headerOffset + SectionHeader::characteristics) & initializedData)
                put32(image, initializedSize, u32(image, initializedSize) + rawSize - s.rawSize);
            shiftOverlay(rawEnd, qint64(rawSize) - s.rawSize);
        } else {
            own = -1;
        }
    }
    if (own < 0) {
        // A new section after all others; the old resources stay unused.
        const int header = m_sectionTable + m_sections.size() * SectionHeader::size;
        quint32 firstRaw = m_sizeOfHeaders;
        for (const Section &s : m_sections) {
            if (s.rawSize != 0)
                firstRaw = qMin(firstRaw, s.rawOffset);
        }
        if (quint32(header + SectionHeader::size) > firstRaw) {
            fail(QStringLiteral("no room for another section header"));
            return QByteArray();
        }
        if (quint64(alignUp(imageEnd, m_sectionAlignment)) + rawSize > maxImageEnd) {
            fail(QStringLiteral("no room in the address space for another section"));
            return QByteArray();
        }
        virtualAddress = alignUp(imageEnd, m_sectionAlignment);
        const quint32 rawOffset = alignUp(rawEnd, m_fileAlignment);
        QByteArray section = buildSection(virtualAddress);
        section.append(QByteArray(int(rawSize) - section.size(), '\0'));
        image.insert(int(rawEnd), QByteArray(int(rawOffset - rawEnd), '\0') + section);

        QByteArray table(SectionHeader::size, '\0');
        memcpy(table.data(), ".rsrc", 5);
        put32(table, SectionHeader::virtualSize, size);
        put32(table, SectionHeader::virtualAddress, virtualAddress);
        put32(table, SectionHeader::rawSize, rawSize);
        put32(table, SectionHeader::rawPointer, rawOffset);
        put32(table, SectionHeader::characteristics, newSectionCharacteristics);
        image.replace(header, SectionHeader::size, table);
        put16(image, coffHeader + CoffHeader::sectionCount, quint16(m_sections.size() + 1));
        put32(image, initializedSize, u32(image, initializedSize) + rawSize);
        shiftOverlay(rawEnd, qint64(rawOffset - rawEnd) + rawSize);
    }

    // The image ends where its last section ends in memory.
    const int sectionCount = u16(image, m_optionalHeader - CoffHeader::size + CoffHeader::sectionCount);
    quint32 end = 0;
    for (int i = 0; i < sectionCount; ++i) {
        const int h = m_sectionTable + i * SectionHeader::size;
        const quint32 extent = u32(image, h + SectionHeader::virtualSize) ? u32(image, h + SectionHeader::virtualSize)
                                                                         : u32(image, h + SectionHeader::rawSize);
        end = qMax(end, u32(image, h + SectionHeader::virtualAddress) + extent);
    }
    put32(image, sizeOfImage, alignUp(end, m_sectionAlignment));

    put32(image, m_dataDirectory + DataDirectory::size * resourceDirectory, virtualAddress);
    put32(image, m_dataDirectory + DataDirectory::size * resourceDirectory + 4, size);
    if (u32(image, m_optionalHeader + OptionalHeader::checkSum) != 0)
        updateChecksum(image);
    return image;
}

// The image checksum: a folded 16-bit sum of the file without its checksum
// field, plus the file's length.
void PeImage::updateChecksum(QByteArray &image) const
{
    const int field = m_optionalHeader + OptionalHeader::checkSum;
    quint64 sum = 0;
    const int size = image.size();
    for (int i = 0; i < size; i += 2) {
        if (i == field || i == field + 2)
            continue;
        const quint16 word = i + 1 < size ? u16(image, i) : quint16(quint8(image.at(i)));
        sum += word;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    put32(image, field, quint32(sum + quint64(size)));
}

} // namespace Platform
