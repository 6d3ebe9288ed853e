#!/usr/bin/env python3
"""Writes a ZIP archive whose entries the command line names, hostile ones included, for the tests.

    make_zip.py OUT.zip ENTRY...

Each ENTRY is KIND:NAME=CONTENT with KIND one of
    file     a plain file holding CONTENT
    dir      a folder entry (CONTENT ignored)
    symlink  a symbolic link pointing at CONTENT
    fifo     a named pipe (CONTENT ignored)
NAME is stored exactly as given: "../x", "/abs", "a\\b" and the empty name are all possible.
"""
import stat
import sys
import zipfile


def main():
    out, entries = sys.argv[1], sys.argv[2:]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            kind, _, rest = entry.partition(":")
            name, _, content = rest.partition("=")
            info = zipfile.ZipInfo(name)
            info.create_system = 3  # Unix, so that the mode bits count
            mode = {"file": stat.S_IFREG | 0o644, "dir": stat.S_IFDIR | 0o755,
                    "symlink": stat.S_IFLNK | 0o777, "fifo": stat.S_IFIFO | 0o644}[kind]
            info.external_attr = mode << 16
            if kind == "dir":
                info.external_attr |= 0x10  # the DOS folder bit
                content = ""
            if kind == "fifo":
                content = ""
            # ZipInfo would add a "/" to a folder name only through ZipFile.write; keep names as given.
            archive.writestr(info, content.encode())


if __name__ == "__main__":
    main()
