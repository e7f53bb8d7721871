#!/usr/bin/env python3
"""The board benchmark's pictures for the peer: a PNG of the benchmark's as the
binary PPM (P6) that busybox's fbsplash reads.
Usage: png_to_ppm.py IN.png OUT.ppm"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from png_read import read_png  # noqa: E402  (the project's PNG reader)


def main():
    width, height, rows = read_png(sys.argv[1])
    with open(sys.argv[2], "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows))


if __name__ == "__main__":
    main()
