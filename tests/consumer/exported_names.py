#!/usr/bin/python3
"""Checks that a library exports exactly the functions its installed headers
declare, and that the README names each of them.

    exported_names.py LIBRARY README HEADER...

LIBRARY is a static archive (its defined global names, nm -g) or a shared
library (its dynamic symbols, nm -D).  Prints what differs and exits 1 when
anything does.
"""
import re
import subprocess
import sys


def declared(paths):
    names = set()
    for path in paths:
        text = open(path, encoding="utf-8").read()
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        # The C++ guards hold only the extern "C" braces.
        text = re.sub(r"#ifdef __cplusplus.*?#endif", " ", text, flags=re.S)
        text = "\n".join(l for l in text.splitlines() if not l.lstrip().startswith("#"))
        depth = 0
        statement = ""
        for ch in text:
            if ch == "{":
                depth += 1
            elif ch == "}":
                depth -= 1
            elif ch == ";" and depth == 0:
                s = " ".join(statement.split())
                statement = ""
                if s.startswith("typedef") or "(" not in s:
                    continue
                m = re.search(r"([A-Za-z_]\w*)\s*\($", s[: s.index("(") + 1])
                if m:
                    names.add(m.group(1))
                continue
            if depth == 0:
                statement += ch
    return names


def exported(library):
    dynamic = ".so" in library.rsplit("/", 1)[-1]
    args = ["nm", "--defined-only"] + (["-D"] if dynamic else ["-g"]) + [library]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] not in ("U", "w", "v"):
            names.add(fields[2].split("@")[0])
    return names


def main():
    library, readme, headers = sys.argv[1], sys.argv[2], sys.argv[3:]
    want = declared(headers)
    have = exported(library)
    readme_text = open(readme, encoding="utf-8").read()
    failed = False
    for name in sorted(have - want):
        print(f"{library}: exports {name}, which no installed header declares")
        failed = True
    for name in sorted(want - have):
        print(f"{library}: does not export {name}, which an installed header declares")
        failed = True
    for name in sorted(want):
        if not re.search(r"\b" + re.escape(name) + r"\b", readme_text):
            print(f"README.md: does not document {name}")
            failed = True
    if not want:
        print("no declarations found in the headers")
        failed = True
    if not failed:
        print(f"{library}: exports exactly the {len(want)} functions of its headers")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
