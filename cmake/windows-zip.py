#!/usr/bin/env python3
"""Zips the portable folder the same byte for byte whoever makes it.

Usage: windows-zip.py FOLDER NAME ZIP EPOCH

Zips what FOLDER holds under the top folder NAME into ZIP: the entries in
the order of their names, every one dated EPOCH (seconds since 1970, UTC,
written as such whatever the time zone), with no owner, and the permissions
of a folder, a program or a file, whatever the umask that laid them out.
The folder's files are listed as the disk lists them, which differs from
one machine to the next: CPack's own ZIP generator keeps that order and
writes the owner's user ID.
"""

import os
import sys
import time
import zipfile

# The earliest date a zip entry can carry.
ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC


def entries(folder):
    """Every folder and file under folder, as (name in the zip, path), sorted."""
    found = []
    for parent, folders, files in os.walk(folder):
        for name in folders:
            path = os.path.join(parent, name)
            found.append((os.path.relpath(path, folder).replace(os.sep, "/") + "/", path))
        for name in files:
            path = os.path.join(parent, name)
            found.append((os.path.relpath(path, folder).replace(os.sep, "/"), path))
    return sorted(found)


def main(folder, top, output, epoch):
    date = time.gmtime(max(int(epoch), ZIP_EPOCH))[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for name, path in entries(folder):
            info = zipfile.ZipInfo(top + "/" + name, date)
            info.create_system = 3  # Unix, so that the permissions below are read
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
                continue
            executable = os.stat(path).st_mode & 0o111
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as data:
                archive.writestr(info, data.read(), compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
