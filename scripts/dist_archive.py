#!/usr/bin/env python3
"""Packs one release folder into a .zip or a .tar.gz that depends only on the
folder's contents: entries sorted by path under the folder's name (a
subfolder right before its files), every entry dated at the given epoch,
fixed owners and modes, no gzip name or time.

    dist_archive.py FOLDER OUTPUT EPOCH

OUTPUT ends in .zip or .tar.gz. Folders and files whose owner-execute bit is
set are packed with mode 0755, all other files with 0644.
"""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def entries(folder, prefix=""):
    """(relative path, bytes, mode) of every file; bytes is None for a folder."""
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            sys.exit(f"dist_archive: {path} is a symbolic link")
        if os.path.isdir(path):
            yield prefix + name + "/", None, 0o755
            yield from entries(path, prefix + name + "/")
            continue
        if not os.path.isfile(path):
            sys.exit(f"dist_archive: {path} is not a plain file")
        with open(path, "rb") as f:
            data = f.read()
        mode = 0o755 if os.stat(path).st_mode & 0o100 else 0o644
        yield prefix + name, data, mode


def write_zip(folder, output, epoch):
    top = os.path.basename(os.path.normpath(folder))
    # Zip dates are local times from 1980 on, two-second steps; UTC here.
    date = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(output, "w") as z:
        info = zipfile.ZipInfo(top + "/", date)
        info.create_system = 3
        info.external_attr = (0o40755 << 16) | 0x10
        z.writestr(info, b"")
        for name, data, mode in entries(folder):
            info = zipfile.ZipInfo(f"{top}/{name}", date)
            info.create_system = 3
            if data is None:
                info.external_attr = (0o40000 | mode) << 16 | 0x10
                z.writestr(info, b"")
                continue
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)


def write_tar_gz(folder, output, epoch):
    top = os.path.basename(os.path.normpath(folder))
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        def add(info, data=None):
            info.mtime = epoch
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            tar.addfile(info, io.BytesIO(data) if data is not None else None)

        info = tarfile.TarInfo(top)
        info.type = tarfile.DIRTYPE
        info.mode = 0o755
        add(info)
        for name, data, mode in entries(folder):
            info = tarfile.TarInfo(f"{top}/{name}".rstrip("/"))
            info.mode = mode
            if data is None:
                info.type = tarfile.DIRTYPE
                add(info)
                continue
            info.size = len(data)
            add(info, data)
    with open(output, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as gz:
            gz.write(buffer.getvalue())


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    folder, output, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if output.endswith(".zip"):
        write_zip(folder, output, epoch)
    elif output.endswith(".tar.gz"):
        write_tar_gz(folder, output, epoch)
    else:
        sys.exit(f"dist_archive: {output}: neither .zip nor .tar.gz")


if __name__ == "__main__":
    main()
