#!/usr/bin/python3
"""Writes the benchmark's data: a tree of FILES files totalling SIZE_MIB MiB
in nested folders (random bytes from SEED), or a tree of FILES empty-ish
files spread over FOLDERS folders.

    makedata.py tree DIR FILES SIZE_MIB SEED
    makedata.py sparse DIR FILES FOLDERS
"""
import os
import random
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


if __name__ == "__main__":
    if sys.argv[1] == "tree":
        tree(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    else:
        sparse(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
