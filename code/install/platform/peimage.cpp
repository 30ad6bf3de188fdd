#include "peimage.h"

#include <QMap>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <functional>

namespace Platform {

namespace {

const quint16 dosMagic = 0x5A4D;        // "MZ"
const quint32 peSignature = 0x00004550; // "PE\0\0"
const quint16 pe32Magic = 0x10b;
const quint16 pe32PlusMagic = 0x20b;
const int resourceDirectory = 2;
const int securityDirectory = 4; // holds a file offset, not an address
const quint32 subdirectoryFlag = 0x80000000;
const quint32 initializedData = 0x00000040;
const quint32 newSectionCharacteristics = 0x40000040; // initialized data, readable
const int maxResources = 65536;                       // far beyond any real executable
const int dataAlignment = 8;
const quint64 maxImageEnd = 0x80000000; // an image of 2 GiB is more than any loader maps

// The fields of the PE format this file reads and writes, by their offsets
// from the start of the structure that holds them.
namespace DosHeader {
const int size = 0x40;
const int newHeader = 0x3C; // file offset of the "PE\0\0" signature
} // namespace DosHeader
namespace CoffHeader { // after the 4-byte signature
const int signatureSize = 4;
const int sectionCount = 2;
const int symbolTable = 8; // file offset of the COFF symbols, 0 for none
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
const int pe32DirectoryCount = 92; // where the data directories and their count lie
const int pe32Directories = 96;
const int pe32PlusDirectoryCount = 108;
const int pe32PlusDirectories = 112;
} // namespace OptionalHeader
namespace DataDirectory {
const int size = 8; // an address (4), then a size (4)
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
const int size = 16;     // followed by its entries:
const int entrySize = 8; //   a name or id (4), then a subdirectory or data entry (4)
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
    const qint64 headersEnd =
            qMax<qint64>(m_sizeOfHeaders, m_sectionTable + qint64(sectionCount) * SectionHeader::size);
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
    std::sort(byOffset.begin(), byOffset.end(),
              [](const Section &a, const Section &b) { return a.rawOffset < b.rawOffset; });
    quint64 previousEnd = 0;
    for (const Section &s : qAsConst(byOffset)) {
        if (s.rawSize == 0)
            continue;
        if (s.rawOffset < previousEnd)
            return fail(QStringLiteral("the data of two sections overlap"));
        previousEnd = quint64(s.rawOffset) + s.rawSize;
    }
    // An address must lie in one section alone, or the writer could replace
    // one section's bytes while the reader (and the loader) took another's.
    QVector<Section> byAddress = m_sections;
    std::sort(byAddress.begin(), byAddress.end(),
              [](const Section &a, const Section &b) { return a.virtualAddress < b.virtualAddress; });
    quint64 previousAddressEnd = 0;
    for (const Section &s : qAsConst(byAddress)) {
        // A section of no size maps nothing: the writer's new section may
        // start where one says it is.
        if (s.virtualSize == 0 && s.rawSize == 0)
            continue;
        if (s.virtualAddress < previousAddressEnd)
            return fail(QStringLiteral("two sections overlap in memory"));
        // The loader maps a section's virtual size, or its raw size without one.
        previousAddressEnd = quint64(s.virtualAddress) + (s.virtualSize != 0 ? s.virtualSize : s.rawSize);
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
        const qint64 entry =
                fileOffset(m_resourceRva + offset + ResourceDirectory::size + ResourceDirectory::entrySize * quint32(i),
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

namespace {

// The resources grouped as the loader finds them: by type, then name, then language.
struct NameNode
{
    PeImage::Id name;
    QVector<int> leaves; // indexes into the resources, by language
};
struct TypeNode
{
    PeImage::Id type;
    QVector<NameNode> names;
};

QVector<TypeNode> resourceTree(const QVector<PeImage::Resource> &resources)
{
    QVector<TypeNode> types;
    for (int i = 0; i < resources.size(); ++i) {
        const PeImage::Resource &r = resources.at(i);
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
            std::sort(name.leaves.begin(), name.leaves.end(),
                      [&](int a, int b) { return resources.at(a).language < resources.at(b).language; });
        }
    }
    return types;
}

// Where each part of the resource section lies, from its start: the three
// levels of directories, the data entries, the name strings, then the data.
struct SectionLayout
{
    QVector<quint32> typeDirectories;
    QVector<quint32> nameDirectories; // of every type in turn
    quint32 dataEntries = 0;
    QMap<QString, quint32> strings;
    QVector<quint32> data;
    quint32 size = 0;
};

SectionLayout layOut(const QVector<TypeNode> &types, const QVector<PeImage::Resource> &resources)
{
    SectionLayout layout;
    quint32 offset = ResourceDirectory::size + ResourceDirectory::entrySize * quint32(types.size());
    for (const TypeNode &type : types) {
        layout.typeDirectories.append(offset);
        offset += ResourceDirectory::size + ResourceDirectory::entrySize * quint32(type.names.size());
    }
    for (const TypeNode &type : types) {
        for (const NameNode &name : type.names) {
            layout.nameDirectories.append(offset);
            offset += ResourceDirectory::size + ResourceDirectory::entrySize * quint32(name.leaves.size());
        }
    }
    layout.dataEntries = offset;
    offset += ResourceDataEntry::size * quint32(resources.size());
    for (const TypeNode &type : types) {
        QVector<PeImage::Id> ids{type.type};
        for (const NameNode &name : type.names)
            ids.append(name.name);
        for (const PeImage::Id &id : ids) {
            if (id.isString() && !layout.strings.contains(id.name)) {
                layout.strings.insert(id.name, offset);
                offset += 2 + 2 * quint32(id.name.size());
            }
        }
    }
    for (const PeImage::Resource &resource : resources) {
        offset = alignUp(offset, dataAlignment);
        layout.data.append(offset);
        offset += quint32(resource.data.size());
    }
    layout.size = alignUp(offset, dataAlignment);
    return layout;
}

// What every directory of the section repeats from the root directory that was read.
struct DirectoryStamp
{
    quint32 characteristics;
    quint32 timeStamp;
    quint32 version;
};

void writeDirectories(QByteArray &out, const QVector<TypeNode> &types, const SectionLayout &layout,
                      const QVector<PeImage::Resource> &resources, const DirectoryStamp &stamp)
{
    using Id = PeImage::Id;
    auto writeDirectory = [&](quint32 at, const QVector<Id> &ids, const std::function<quint32(int)> &target) {
        put32(out, at + ResourceDirectory::characteristics, stamp.characteristics);
        put32(out, at + ResourceDirectory::timeStamp, stamp.timeStamp);
        put32(out, at + ResourceDirectory::version, stamp.version);
        const int named = int(std::count_if(ids.begin(), ids.end(), [](const Id &id) { return id.isString(); }));
        put16(out, at + ResourceDirectory::namedEntries, quint16(named));
        put16(out, at + ResourceDirectory::idEntries, quint16(ids.size() - named));
        for (int i = 0; i < ids.size(); ++i) {
            const quint32 entry = at + ResourceDirectory::size + ResourceDirectory::entrySize * quint32(i);
            put32(out, entry,
                  ids.at(i).isString() ? (layout.strings.value(ids.at(i).name) | subdirectoryFlag) : ids.at(i).number);
            put32(out, entry + ResourceDirectory::entryTarget, target(i));
        }
    };

    QVector<Id> typeIds;
    for (const TypeNode &type : types)
        typeIds.append(type.type);
    writeDirectory(0, typeIds, [&](int i) { return layout.typeDirectories.at(i) | subdirectoryFlag; });

    int nameDirectory = 0;
    for (int t = 0; t < types.size(); ++t) {
        QVector<Id> nameIds;
        for (const NameNode &name : types.at(t).names)
            nameIds.append(name.name);
        const int first = nameDirectory;
        writeDirectory(layout.typeDirectories.at(t), nameIds,
                       [&](int i) { return layout.nameDirectories.at(first + i) | subdirectoryFlag; });
        nameDirectory += types.at(t).names.size();
    }

    nameDirectory = 0;
    for (const TypeNode &type : types) {
        for (const NameNode &name : type.names) {
            QVector<Id> languages;
            for (int leaf : name.leaves) {
                Id language;
                language.number = resources.at(leaf).language;
                languages.append(language);
            }
            writeDirectory(layout.nameDirectories.at(nameDirectory++), languages, [&](int i) {
                return layout.dataEntries + ResourceDataEntry::size * quint32(name.leaves.at(i));
            });
        }
    }
}

} // namespace

QByteArray PeImage::buildSection(quint32 virtualAddress) const
{
    const QVector<TypeNode> types = resourceTree(m_resources);
    const SectionLayout layout = layOut(types, m_resources);
    QByteArray out(int(layout.size), '\0');
    writeDirectories(out, types, layout, m_resources, {m_rootCharacteristics, m_rootTimeStamp, m_rootVersion});
    for (int i = 0; i < m_resources.size(); ++i) {
        const Resource &r = m_resources.at(i);
        const quint32 entry = layout.dataEntries + ResourceDataEntry::size * quint32(i);
        put32(out, entry + ResourceDataEntry::address, virtualAddress + layout.data.at(i));
        put32(out, entry + ResourceDataEntry::dataSize, quint32(r.data.size()));
        put32(out, entry + ResourceDataEntry::codePage, r.codePage);
        memcpy(out.data() + layout.data.at(i), r.data.constData(), size_t(r.data.size()));
    }
    for (auto it = layout.strings.cbegin(); it != layout.strings.cend(); ++it) {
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
    const int own = resourceSection();
    quint32 virtualAddress = 0;
    if (own < 0 || !rewriteSection(image, m_sections.at(own), size, &virtualAddress)) {
        if (!appendSection(image, size, &virtualAddress))
            return QByteArray();
    }
    finishHeaders(image, virtualAddress, size);
    return image;
}

int PeImage::resourceSection() const
{
    for (int i = 0; i < m_sections.size(); ++i) {
        if (m_resourceRva != 0 && m_sections.at(i).virtualAddress == m_resourceRva)
            return i;
    }
    return -1;
}

PeImage::Extent PeImage::extent() const
{
    // Raw data starts after the headers, even where no section has any;
    // the headers are mapped first, from address 0.
    Extent extent{m_headersEnd, m_sizeOfHeaders};
    for (const Section &s : m_sections) {
        extent.rawEnd = qMax(extent.rawEnd, s.rawOffset + s.rawSize);
        extent.imageEnd = qMax(extent.imageEnd, s.virtualAddress + qMax(s.virtualSize, s.rawSize));
    }
    return extent;
}

// File offsets of what lies after the sections: the certificate table and
// the COFF symbol table of an unstripped program.
void PeImage::shiftOverlay(QByteArray &image, quint32 from, qint64 by) const
{
    const int coffHeader = m_optionalHeader - CoffHeader::size;
    for (int field :
         {m_dataDirectory + DataDirectory::size * securityDirectory, coffHeader + CoffHeader::symbolTable}) {
        const quint32 offset = u32(image, field);
        if (offset != 0 && offset >= from && by != 0)
            put32(image, field, quint32(offset + by));
    }
}

bool PeImage::rewriteSection(QByteArray &image, const Section &s, quint32 size, quint32 *virtualAddress) const
{
    quint32 nextVa = UINT32_MAX;
    for (const Section &other : m_sections) {
        if (other.virtualAddress > s.virtualAddress)
            nextVa = qMin(nextVa, other.virtualAddress);
    }
    const quint32 rawEnd = extent().rawEnd;
    const bool last = nextVa == UINT32_MAX && s.rawOffset + s.rawSize == rawEnd;
    const bool fits = size <= s.rawSize && s.virtualAddress + size <= nextVa;
    if (!fits && !last)
        return false;

    *virtualAddress = s.virtualAddress;
    QByteArray section = buildSection(s.virtualAddress);
    // In place, or grown when it is the last section of the file and of the image.
    const quint32 rawSize = fits ? s.rawSize : alignUp(size, m_fileAlignment);
    section.append(QByteArray(int(rawSize) - section.size(), '\0'));
    image.replace(int(s.rawOffset), int(s.rawSize), section);
    put32(image, s.headerOffset + SectionHeader::virtualSize, size);
    if (!fits) {
        put32(image, s.headerOffset + SectionHeader::rawSize, rawSize);
        const int initializedSize = m_optionalHeader + OptionalHeader::initializedDataSize;
        if (u32(image, s.headerOffset + SectionHeader::characteristics) & initializedData)
            put32(image, initializedSize, u32(image, initializedSize) + rawSize - s.rawSize);
        shiftOverlay(image, rawEnd, qint64(rawSize) - s.rawSize);
    }
    return true;
}

// A new section after all others; the old resources stay unused.
bool PeImage::appendSection(QByteArray &image, quint32 size, quint32 *virtualAddress)
{
    const int header = m_sectionTable + m_sections.size() * SectionHeader::size;
    quint32 firstRaw = m_sizeOfHeaders;
    for (const Section &s : m_sections) {
        if (s.rawSize != 0)
            firstRaw = qMin(firstRaw, s.rawOffset);
    }
    if (quint32(header + SectionHeader::size) > firstRaw)
        return fail(QStringLiteral("no room for another section header"));
    const Extent end = extent();
    const quint32 rawSize = alignUp(size, m_fileAlignment);
    if (quint64(alignUp(end.imageEnd, m_sectionAlignment)) + rawSize > maxImageEnd)
        return fail(QStringLiteral("no room in the address space for another section"));

    *virtualAddress = alignUp(end.imageEnd, m_sectionAlignment);
    const quint32 rawOffset = alignUp(end.rawEnd, m_fileAlignment);
    QByteArray section = buildSection(*virtualAddress);
    section.append(QByteArray(int(rawSize) - section.size(), '\0'));
    image.insert(int(end.rawEnd), QByteArray(int(rawOffset - end.rawEnd), '\0') + section);

    QByteArray table(SectionHeader::size, '\0');
    memcpy(table.data(), ".rsrc", 5);
    put32(table, SectionHeader::virtualSize, size);
    put32(table, SectionHeader::virtualAddress, *virtualAddress);
    put32(table, SectionHeader::rawSize, rawSize);
    put32(table, SectionHeader::rawPointer, rawOffset);
    put32(table, SectionHeader::characteristics, newSectionCharacteristics);
    image.replace(header, SectionHeader::size, table);
    const int coffHeader = m_optionalHeader - CoffHeader::size;
    put16(image, coffHeader + CoffHeader::sectionCount, quint16(m_sections.size() + 1));
    const int initializedSize = m_optionalHeader + OptionalHeader::initializedDataSize;
    put32(image, initializedSize, u32(image, initializedSize) + rawSize);
    shiftOverlay(image, end.rawEnd, qint64(rawOffset - end.rawEnd) + rawSize);
    return true;
}

void PeImage::finishHeaders(QByteArray &image, quint32 virtualAddress, quint32 size) const
{
    // The image ends where its last section ends in memory.
    const int sectionCount = u16(image, m_optionalHeader - CoffHeader::size + CoffHeader::sectionCount);
    quint32 end = 0;
    for (int i = 0; i < sectionCount; ++i) {
        const int h = m_sectionTable + i * SectionHeader::size;
        const quint32 extent = u32(image, h + SectionHeader::virtualSize) ? u32(image, h + SectionHeader::virtualSize)
                                                                          : u32(image, h + SectionHeader::rawSize);
        end = qMax(end, u32(image, h + SectionHeader::virtualAddress) + extent);
    }
    put32(image, m_optionalHeader + OptionalHeader::sizeOfImage, alignUp(end, m_sectionAlignment));

    put32(image, m_dataDirectory + DataDirectory::size * resourceDirectory, virtualAddress);
    put32(image, m_dataDirectory + DataDirectory::size * resourceDirectory + 4, size);
    if (u32(image, m_optionalHeader + OptionalHeader::checkSum) != 0)
        updateChecksum(image);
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
