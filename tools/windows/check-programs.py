#!/usr/bin/python3
"""Checks that Windows programs are what we ship: 32-bit PE images for the
GUI subsystem, with the manifest that asks for administrator rights, a
version resource, the icon only where a program has one, and importing
nothing but DLLs that come with Windows.
Usage: check-programs.py updater.exe uninstall.exe"""
import os
import sys

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
# Runtime libraries that would have to ship beside a program.
NOT_SYSTEM = ("qt5", "libstdc++", "libgcc", "libwinpthread", "zlib", "libpng", "libfreetype", "libssl", "libcrypto",
              "ssleay", "libeay")
MANIFEST_MUST_HOLD = (b'level="requireAdministrator"', b'uiAccess="false"',
                      b'name="Microsoft.Windows.Common-Controls"', b'version="6.0.0.0"')


def resources(pe):
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name_entry in type_entry.directory.entries:
            for language in name_entry.directory.entries:
                data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                found.setdefault(type_entry.id, []).append(data)
    return found


def check(path, wants_icon):
    problems = []
    pe = pefile.PE(path)
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"] or \
            pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        problems.append("not a 32-bit (PE32, i386) image")
    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
        problems.append("not a GUI-subsystem program")
    found = resources(pe)
    manifests = found.get(RT_MANIFEST, [])
    if len(manifests) != 1 or not all(part in manifests[0] for part in MANIFEST_MUST_HOLD):
        problems.append("manifest missing or without administrator rights and Common Controls 6.0")
    version = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                version.update({k.decode(): v.decode() for k, v in table.entries.items()})
    if version.get("ProductName") != "KestravaLoomi" or not version.get("FileVersion"):
        problems.append("no version resource with the product's name and version: %r" % version)
    if bool(found.get(RT_GROUP_ICON)) != wants_icon or bool(found.get(RT_ICON)) != wants_icon:
        problems.append("program icon %s" % ("missing" if wants_icon else "present, though it has none"))
    imports = [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    foreign = [dll for dll in imports if dll.startswith(NOT_SYSTEM)]
    if foreign:
        problems.append("imports DLLs that do not come with Windows: %s" % ", ".join(foreign))
    return problems


def main(paths):
    failed = False
    for path in paths:
        problems = check(path, wants_icon=os.path.basename(path) == "uninstall.exe")
        for problem in problems:
            print("%s: %s" % (path, problem))
        failed = failed or bool(problems)
        if not problems:
            print("%s: PE32, GUI, manifest, version resource, system DLLs only" % path)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
