#!/usr/bin/env python3
"""Prints the manifest resource (type 24, RT_MANIFEST) of a PE executable, read through the
resource directory as the loader reads it.  Usage: pe_manifest.py FILE.exe"""
import struct
import sys

RT_MANIFEST = 24


def main(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE file")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    section_table = optional + optional_size

    def offset_of(rva):
        for i in range(sections):
            base = section_table + 40 * i
            size, address, raw_size, raw = struct.unpack_from("<IIII", data, base + 8)
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        sys.exit(f"{path}: RVA {rva:#x} outside the sections")

    root = offset_of(rsrc_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            yield name, target

    def find(directory, wanted=None):
        for name, target in entries(directory):
            if wanted is None or name == wanted:
                return target
        return None

    level = find(root, RT_MANIFEST)
    if level is None or not level & 0x80000000:
        sys.exit(f"{path}: no manifest resource")
    level = find(root + (level & 0x7FFFFFFF))  # the resource id, 1 for a process
    language = find(root + (level & 0x7FFFFFFF))  # its language
    rva, size = struct.unpack_from("<II", data, root + language)
    sys.stdout.buffer.write(data[offset_of(rva):offset_of(rva) + size])


if __name__ == "__main__":
    main(sys.argv[1])
