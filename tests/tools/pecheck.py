#!/usr/bin/python3
"""Describes a PE file as Debian's pefile reads it, as JSON: whether it
parses, its warnings, whether its checksum and image size agree with it,
a SHA-1 of every resource ("type/name/language") and of every section's
data except the resources'."""
import hashlib
import json
import sys

import pefile


def name_of(entry):
    return str(entry.name) if entry.name is not None else str(entry.id)


def main(path):
    pe = pefile.PE(path)
    out = {"warnings": pe.get_warnings(), "resources": {}, "sections": {}}
    header = pe.OPTIONAL_HEADER
    out["checksum"] = None if header.CheckSum == 0 else pe.verify_checksum()
    align = header.SectionAlignment
    end = max(s.VirtualAddress + (s.Misc_VirtualSize or s.SizeOfRawData) for s in pe.sections)
    out["sizeOfImageOk"] = header.SizeOfImage == (end + align - 1) // align * align
    resource_rva = header.DATA_DIRECTORY[2].VirtualAddress
    for i, section in enumerate(pe.sections):
        if section.contains_rva(resource_rva) and section.VirtualAddress <= resource_rva:
            continue
        out["sections"]["%d %s" % (i, section.Name.rstrip(b"\0").decode())] = \
            hashlib.sha1(section.get_data()).hexdigest()
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for type_entry in (root.entries if root else []):
        for name_entry in type_entry.directory.entries:
            for lang_entry in name_entry.directory.entries:
                data = pe.get_data(lang_entry.data.struct.OffsetToData, lang_entry.data.struct.Size)
                key = "%s/%s/%d" % (name_of(type_entry), name_of(name_entry), lang_entry.id)
                out["resources"][key] = hashlib.sha1(data).hexdigest()
    print(json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    main(sys.argv[1])
