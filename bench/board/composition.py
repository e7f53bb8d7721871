#!/usr/bin/env python3
"""What a statically linked program is made of, from its GNU ld map file:
the bytes of the sections kept in the file (code and data, not .bss), by
library or object, largest first, on one line.

Usage: composition.py PROGRAM.map
"""
import collections
import os
import re
import sys

# A kept input section: " .name 0xADDRESS 0xSIZE FILE", the name on a line of
# its own when it is long.
SECTION = re.compile(r"^ (\.\S+)\s*(?:\n\s+|\s+)0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)", re.M)
NO_FILE_BYTES = (".bss", ".tbss", ".debug", ".comment", ".ARM.attributes", ".note.gnu")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: composition.py PROGRAM.map")
    with open(sys.argv[1]) as f:
        text = f.read()
    # Before this line the map lists what was pulled in and what was dropped.
    body = text.split("Linker script and memory map", 1)[-1]
    sizes = collections.Counter()
    for name, address, size, source in SECTION.findall(body):
        if int(address, 16) == 0 or name.startswith(NO_FILE_BYTES):
            continue
        # libpng.a(pngread.o) counts as libpng; loose objects by name.
        member = os.path.basename(source.split("(")[0])
        owner = re.sub(r"\.a$|\.(c|cpp)\.o$|\.o$", "", member)
        sizes[owner] += int(size, 16)
    total = sum(sizes.values())
    parts = ["%s %d KB (%d%%)" % (k, (v + 512) // 1024, round(100 * v / total))
             for k, v in sizes.most_common() if v >= 1024]
    small = sum(v for v in sizes.values() if v < 1024)
    print("made of: " + ", ".join(parts) + ", the rest %d KB" % ((small + 512) // 1024))


main()
