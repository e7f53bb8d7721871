#!/usr/bin/python3
"""Checks the tap program's picture in a PNG of the window: the background
at the corners, the button's face beside its label, its light top edge.
Usage: check_tap.py FILE.png CENTRE_X CENTRE_Y"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from png_read import read_png  # noqa: E402  (the project's PNG reader)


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
