#!/usr/bin/python3
"""Writes the benchmark's data: a tree of FILES files totalling SIZE_MIB MiB
in nested folders (random bytes from SEED), or a tree of FILES empty-ish
files spread over FOLDERS folders, or about SIZE_MIB MiB of this machine's
own shared libraries and programs from /usr/lib (data that compresses as a
real client's DLLs and executables do).

    makedata.py tree DIR FILES SIZE_MIB SEED
    makedata.py sparse DIR FILES FOLDERS
    makedata.py system DIR SIZE_MIB
"""
import os
import random
import re
import shutil
import sys


def tree(root, files, size_mib, seed):
    rng = random.Random(seed)
    each = size_mib * 1024 * 1024 // files
    for i in range(files):
        folder = os.path.join(root, "mod%02d" % (i % 20), "part%d" % (i // 20 % 5), "lvl%d" % (i % 3))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "file%05d.bin" % i), "wb") as out:
            out.write(rng.randbytes(each))


def sparse(root, files, folders):
    per = files // folders
    for f in range(folders):
        folder = os.path.join(root, "d%03d" % (f // 20), "e%02d" % (f % 20))
        os.makedirs(folder, exist_ok=True)
        for i in range(per):
            with open(os.path.join(folder, "f%03d.txt" % i), "wb") as out:
                out.write(b"x")


def system(root, size_mib):
    """Every few of the libraries and programs between 64 KiB and 16 MiB,
    spread over all of /usr/lib, in a fixed order; names get "_" for the
    characters a release cannot hold."""
    found = []
    for folder, dirs, names in os.walk("/usr/lib"):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            size = os.path.getsize(path)
            if 64 * 1024 <= size <= 16 * 1024 * 1024 and (".so" in name or os.access(path, os.X_OK)):
                found.append((path, size))
    target = size_mib * 1024 * 1024
    stride = max(1, sum(size for _, size in found) // target)
    total = 0
    for path, size in found[::stride]:
        if total >= target:
            break
        relative = re.sub(r'[&#+%=:\\<>"|?*]', "_", os.path.relpath(path, "/usr/lib"))
        copy = os.path.join(root, relative)
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copyfile(path, copy)
        total += size


if __name__ == "__main__":
    if sys.argv[1] == "system":
        system(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "tree":
        tree(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    else:
        sparse(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
