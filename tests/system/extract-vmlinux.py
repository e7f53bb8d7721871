#!/usr/bin/env python3
"""Writes the uncompressed kernel image (an ELF file) found inside a bzImage.

usage: extract-vmlinux.py VMLINUZ VMLINUX

The boot image carries the kernel as one compressed stream behind its
set-up code.  We look for the start of each stream format the kernel can be
built with, decompress from there, and keep the first result that is an ELF
file.  QEMU boots that file through its PVH entry point, which skips the
in-guest decompression (several seconds under TCG).
"""
import bz2
import gzip
import lzma
import sys
import zlib

ELF_MAGIC = b"\x7fELF"


def xz(data):
    return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data)


def gz(data):
    return zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data)


def bzip(data):
    return bz2.BZ2Decompressor().decompress(data)


# (start of a stream, decompressor)
FORMATS = [
    (b"\xfd7zXZ\x00", xz),
    (b"\x1f\x8b\x08", gz),
    (b"BZh", bzip),
]


def extract(image):
    for magic, decompress in FORMATS:
        start = image.find(magic)
        while start >= 0:
            try:
                out = decompress(image[start:])
            except (lzma.LZMAError, zlib.error, OSError, EOFError, ValueError):
                out = b""
            if out.startswith(ELF_MAGIC):
                return out
            start = image.find(magic, start + 1)
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: extract-vmlinux.py VMLINUZ VMLINUX")
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    kernel = extract(image)
    if kernel is None:
        sys.exit("extract-vmlinux.py: no ELF kernel found in " + sys.argv[1])
    with open(sys.argv[2] + ".tmp", "wb") as f:
        f.write(kernel)
    import os
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])


if __name__ == "__main__":
    main()
