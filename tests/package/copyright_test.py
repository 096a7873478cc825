#!/usr/bin/env python3
"""debian/copyright gives every mail fixture the licence tests/mail/README.md
names for it, and the README names every fixture there is.

copyright_test.py SOURCE_TREE
"""
import fnmatch
import pathlib
import re
import sys

# The README's licence names as the copyright format spells them.
DEP5_NAMES = {"MIT": "Expat"}


def file_licences(copyright_text):
    """(patterns, licence) of each Files paragraph, in order."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", copyright_text):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += " " + line.strip()
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        if "Files" in fields:
            paragraphs.append((fields["Files"].split(), fields["License"].split()[0]))
    return paragraphs


def licence_of(path, paragraphs):
    """The last paragraph that matches decides, as the format says."""
    found = None
    for patterns, licence in paragraphs:
        if any(fnmatch.fnmatchcase(path, p) for p in patterns):
            found = licence
    return found


def main():
    top = pathlib.Path(sys.argv[1])
    paragraphs = file_licences((top / "debian/copyright").read_text(encoding="utf-8"))
    named = {}
    for line in (top / "tests/mail/README.md").read_text(encoding="utf-8").splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 4 and cells[0].startswith("`") and cells[0] != "`Fixture`":
            licence = cells[3].split()[0]
            named[cells[0].strip("`")] = DEP5_NAMES.get(licence, licence)
    failures = []
    fixtures = sorted(p.name for p in (top / "tests/mail/fixtures").iterdir())
    for name in fixtures:
        path = "tests/mail/fixtures/" + name
        if name not in named:
            failures.append(f"{path}: no row in tests/mail/README.md")
            continue
        licence = licence_of(path, paragraphs)
        if licence != named[name]:
            failures.append(f"{path}: debian/copyright says {licence}, the README {named[name]}")
    for name in sorted(set(named) - set(fixtures)):
        failures.append(f"tests/mail/README.md names {name}, which is not in tests/mail/fixtures")
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        return 1
    print(f"copyright: {len(fixtures)} fixtures under the licences the README names")
    return 0


if __name__ == "__main__":
    sys.exit(main())
