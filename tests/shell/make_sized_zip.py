#!/usr/bin/env python3
"""Writes ZIP archives of given sizes and entry counts for the tests of the archive limits.

    make_sized_zip.py OUT.zip ENTRY...

Each ENTRY is KIND:NAME=ARGUMENT with KIND one of
    zeros  a file of ARGUMENT zero bytes, deflated
    many   ARGUMENT files NAME0, NAME1, ... holding one byte each
    lie    a file of zero bytes, deflated, whose headers claim ARGUMENT bytes; written as
           "BYTES/CLAIMED"
    claim  ARGUMENT stored files NAME0, NAME1, ... of one byte each, whose headers claim 4,000,000,000
           bytes, compressed to a hundredth of that
"""
import struct
import sys
import zipfile


def main():
    out, entries = sys.argv[1], sys.argv[2:]
    lies = {}
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            kind, _, rest = entry.partition(":")
            name, _, argument = rest.partition("=")
            if kind == "zeros":
                archive.writestr(name, bytes(int(argument)))
            elif kind == "many":
                for i in range(int(argument)):
                    archive.writestr(name + str(i), b"x")
            elif kind == "lie":
                size, _, claimed = argument.partition("/")
                archive.writestr(name, bytes(int(size)))
                lies[name] = (int(claimed), None)
            elif kind == "claim":
                for i in range(int(argument)):
                    archive.writestr(zipfile.ZipInfo(name + str(i)), b"x", compress_type=zipfile.ZIP_STORED)
                    lies[name + str(i)] = (4000000000, 40000000)
    if not lies:
        return
    # Headers rewritten in place: the local header's sizes at offsets 18 (compressed) and 22, the
    # central directory's at 20 and 24.
    data = bytearray(open(out, "rb").read())
    with zipfile.ZipFile(out) as archive:
        infos = archive.infolist()
    for info in infos:
        if info.filename not in lies:
            continue
        claimed, compressed = lies[info.filename]
        struct.pack_into("<I", data, info.header_offset + 22, claimed)
        if compressed is not None:
            struct.pack_into("<I", data, info.header_offset + 18, compressed)
        central = data.find(b"PK\x01\x02")
        while central >= 0:
            length = struct.unpack_from("<H", data, central + 28)[0]
            if data[central + 46:central + 46 + length].decode() == info.filename:
                struct.pack_into("<I", data, central + 24, claimed)
                if compressed is not None:
                    struct.pack_into("<I", data, central + 20, compressed)
            central = data.find(b"PK\x01\x02", central + 4)
    open(out, "wb").write(bytes(data))


if __name__ == "__main__":
    main()
