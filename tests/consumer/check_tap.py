#!/usr/bin/python3
"""Checks the tap program's picture in a PNG of the window: the background
at the corners, the button's face beside its label, its light top edge.
Usage: check_tap.py FILE.png CENTRE_X CENTRE_Y"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 2, "expected 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def main():
    path, cx, cy = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    width, height, rows = read_png(path)
    pixel = lambda x, y: tuple(rows[y][3 * x:3 * x + 3])
    # 8-bit colours through RGB565: within 8 of what was asked for.
    near = lambda got, want: all(abs(g - w) <= 8 for g, w in zip(got, want))
    checks = [("top-left background", pixel(2, 2), (0, 0, 64)),
              ("bottom-right background", pixel(width - 3, height - 3), (0, 0, 64)),
              ("face left of the label", pixel(cx - 45, cy), (40, 140, 60))]
    bad = [f"{name}: {got}, not near {want}" for name, got, want in checks if not near(got, want)]
    # The top edge is lighter than the face.
    if sum(pixel(cx, cy - 29)) <= sum(pixel(cx - 45, cy)):
        bad.append(f"top edge {pixel(cx, cy - 29)} not lighter than the face")
    for line in bad:
        print("consumer: " + line, file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
