#!/usr/bin/env python3
"""Compares two builds of one release file by file and names the first file that differs.

    compare_release.py FIRST SECOND [NAME ...]

FIRST and SECOND are folders holding the same file names (or two files). Without NAMEs every
file of FIRST is compared, in name order, except the minisign signatures and latest.json
(they carry the signing time and the publication date). The rules (docs/releasing.md):

- a PE file (.exe, .dll) signed with Authenticode is compared with its signature removed
  (`osslsigncode remove-signature`), as a signature carries its own time;
- an MSI is compared by its tables and streams, leaving out what wixl makes new on every
  build (the summary information: creation time and revision, and the ProductCode of
  Id="*");
- a Debian package that differs is opened, to name the first member that differs;
- anything else byte for byte.

Exit status 0 when all are the same, 1 naming the first difference, 2 on a usage error.
"""

import filecmp
import subprocess
import sys
import tempfile
from pathlib import Path

SKIPPED_SUFFIXES = (".minisig", ".json")


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, **kwargs)


def has_authenticode(path: Path) -> bool:
    data = path.read_bytes()
    if data[:2] != b"MZ" or len(data) < 0x40:
        return False
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if data[pe:pe + 4] != b"PE\0\0":
        return False
    optional = pe + 24
    # The certificate table is data directory 4; the directories start 96 bytes into a PE32
    # optional header and 112 into a PE32+ one.
    directories = optional + (112 if data[optional:optional + 2] == b"\x0b\x02" else 96)
    size = int.from_bytes(data[directories + 4 * 8 + 4:directories + 4 * 8 + 8], "little")
    return size != 0


def pe_bytes(path: Path, scratch: Path) -> bytes:
    if not has_authenticode(path):
        return path.read_bytes()
    unsigned = scratch / (path.name + ".unsigned")
    run(["osslsigncode", "remove-signature", "-in", path, "-out", unsigned])
    return unsigned.read_bytes()


def msi_parts(path: Path, scratch: Path) -> dict:
    """{part name: bytes} of the tables and streams that a build of the same sources gives
    unchanged."""
    path = path.resolve()
    parts = {}
    for table in run(["msiinfo", "tables", path], text=True).stdout.split():
        if table == "_SummaryInformation":
            continue
        # A table with binary columns (Icon, Binary) also writes their data into a folder of its
        # name in the working folder; the rows name those files.
        folder = scratch / f"{path.name}-{table}"
        folder.mkdir()
        rows = run(["msiinfo", "export", path, table], cwd=folder).stdout
        for data in sorted(p for p in folder.rglob("*") if p.is_file()):
            parts[f"table {table}: {data.relative_to(folder)}"] = data.read_bytes()
        if table == "Property":
            rows = b"".join(line for line in rows.splitlines(keepends=True) if not line.startswith(b"ProductCode\t"))
        parts[f"table {table}"] = rows
    for stream in run(["msiinfo", "streams", path], text=True).stdout.splitlines():
        if stream and not stream.endswith("SummaryInformation") and "DigitalSignature" not in stream:
            parts[f"stream {stream}"] = run(["msiinfo", "extract", path, stream]).stdout
    return parts


def first_difference(a: dict, b: dict):
    for name in sorted(set(a) | set(b)):
        if a.get(name) != b.get(name):
            return name
    return None


def deb_member(first: Path, second: Path, scratch: Path) -> str:
    """The first file inside two differing packages that differs (contents, then metadata)."""
    listings = []
    for n, deb in enumerate((first, second)):
        root = scratch / f"deb{n}"
        run(["dpkg-deb", "-R", deb, root])
        listings.append(run(["dpkg-deb", "--fsys-tarfile", deb]).stdout)
    roots = (scratch / "deb0", scratch / "deb1")
    names = [sorted(str(p.relative_to(r)) for p in r.rglob("*")) for r in roots]
    for name in sorted(set(names[0]) | set(names[1])):
        a, b = (r / name for r in roots)
        if a.is_file() != b.is_file() or (a.is_file() and not filecmp.cmp(a, b, shallow=False)):
            return name
    if listings[0] != listings[1]:
        return "the file list (dates, owners, order or modes)"
    return "the archive around the files (control member or compression)"


def compare(first: Path, second: Path, scratch: Path):
    """None when FIRST and SECOND count as the same, else what differs."""
    if not second.is_file():
        return "missing from the second build"
    suffix = first.suffix.lower()
    if suffix == ".msi":
        (scratch / "first").mkdir()
        (scratch / "second").mkdir()
        part = first_difference(msi_parts(first, scratch / "first"), msi_parts(second, scratch / "second"))
        return part and f"{part} differs"
    if suffix in (".exe", ".dll"):
        return None if pe_bytes(first, scratch) == pe_bytes(second, scratch) else "the bytes differ"
    if filecmp.cmp(first, second, shallow=False):
        return None
    if suffix == ".deb":
        return f"{deb_member(first, second, scratch)} differs"
    return "the bytes differ"


def main(argv):
    if len(argv) < 2 or any(a in ("-h", "--help") for a in argv):
        print(__doc__, file=sys.stderr)
        return 2
    first, second = Path(argv[0]), Path(argv[1])
    if first.is_file():
        pairs = [(first, second)]
    else:
        names = argv[2:] or sorted(p.name for p in first.iterdir()
                                    if p.is_file() and not p.name.endswith(SKIPPED_SUFFIXES))
        pairs = [(first / name, second / name) for name in names]
    with tempfile.TemporaryDirectory(prefix="pelvar-compare-") as scratch:
        for n, (a, b) in enumerate(pairs):
            if not a.is_file():
                print(f"first differing file: {a.name}: missing from the first build")
                return 1
            work = Path(scratch) / str(n)
            work.mkdir()
            difference = compare(a, b, work)
            if difference:
                print(f"first differing file: {a.name}: {difference}")
                return 1
            print(f"same: {a.name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
