#!/usr/bin/env python3
"""Windows release files: the NSIS installer (and optionally the MSI), their minisign
signatures and the release manifest entry.

    release.py --exe build-windows/pelvar.exe [--loader DLL] [--version 0.3.2]
               [--base-url https://releases.pelvar.app] [--out dist] [--key SECRET_KEY]
               [--settings DIR] [--notes TEXT] [--pub-date RFC3339] [--msi] [--unsigned]
               [--define NAME=VALUE ...] [Authenticode options, see --help]

Writes into OUT: pelvar-VERSION-setup.exe, its .minisig, and latest.json with the entry
"windows-x86_64-nsis" (url = BASE_URL/pelvar-VERSION-setup.exe, signature = base64 of the
.minisig file). An existing OUT/latest.json of the same version keeps its other platforms,
so the Linux and Windows halves of a release can be added one after the other. The program in
each installer is marked with that installer's kind ("nsis", "msi") before it is signed: it
asks the release server for a package of the same kind when it looks for an update.

The secret key comes from --key or PELVAR_SIGNING_KEY and never from the repository; an
encrypted key asks for its password on standard input. Every signature is checked with
`minisign -V` against the public key that the program trusts (the "pubkey" of
SETTINGS/app.json), so a release signed with any other key is never written out.
--unsigned builds the installers only (no key, no manifest).

With an Authenticode certificate (authenticode.py) the program, the uninstaller (before it is
packed into the installer), the installer and the MSI are signed, and the minisign signatures
are made over the signed files; without one the release says that it is unsigned. The files
packed are dated SOURCE_DATE_EPOCH (default: the last commit's time), so two unsigned builds
of one commit give the same installer (docs/releasing.md).
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "packaging"))
from release_manifest import (ReleaseError, SEMVER, default_base_url,  # noqa: E402
                              publication_date, publish, run)
from source_date import date_tree, source_date_epoch  # noqa: E402
import authenticode  # noqa: E402

TARGET_NSIS = "windows-x86_64-nsis"
TARGET_MSI = "windows-x86_64-msi"


def numeric_version(version: str) -> str:
    """The four numbers a Windows version block holds; pre-release and build parts go."""
    match = SEMVER.match(version)
    if not match:
        raise ReleaseError(f"not a semantic version: {version!r}")
    numbers = [int(match.group(i)) for i in (1, 2, 3)]
    if any(n > 65535 for n in numbers):
        raise ReleaseError(f"a Windows version block holds numbers up to 65535: {version}")
    return ".".join(map(str, numbers)) + ".0"


def exe_file_version(data: bytes):
    """The file version of a PE's version block, or None when it has none. The fixed part
    (VS_FIXEDFILEINFO) follows the UTF-16 key "VS_VERSION_INFO" at the next 4-byte boundary
    of the resource; resources are 4-byte aligned in the file, so the search is exact."""
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    at = data.find(key)
    while at >= 6:
        fixed = (at + len(key) + 3) & ~3
        if data[fixed:fixed + 4] == struct.pack("<I", 0xFEEF04BD):
            ms, ls = struct.unpack_from("<II", data, fixed + 8)
            return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
        at = data.find(key, at + 1)
    return None


# The program reads its package kind from the 16 bytes after this label (NUL-padded; empty in
# a build that was never packaged): src/platform/windows/install/package_kind_windows.cpp.
PACKAGE_KIND_LABEL = b"@@PELVAR_PACKAGE_KIND@@"
PACKAGE_KIND_SIZE = 16


def package_kind_slot(data: bytes) -> int:
    """Where the package kind goes in the program: exactly one empty slot, or the release fails."""
    at = data.find(PACKAGE_KIND_LABEL)
    if at < 0 or data.find(PACKAGE_KIND_LABEL, at + 1) >= 0:
        raise ReleaseError("the program has no single package-kind label: not a build of pelvar.exe")
    start = at + len(PACKAGE_KIND_LABEL)
    if data[start:start + PACKAGE_KIND_SIZE] != bytes(PACKAGE_KIND_SIZE):
        raise ReleaseError("the program was already packaged: give the program as built")
    return start


def with_pe_checksum(data: bytes) -> bytes:
    """DATA with the PE header's checksum computed afresh (the sum of its 16-bit words, the
    checksum field taken as 0, folded, plus the file's length), as a linker writes it."""
    data = bytearray(data)
    at = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    struct.pack_into("<I", data, at, 0)
    padded = bytes(data) + b"\0" * (len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", data, at, (total + len(data)) & 0xFFFFFFFF)
    return bytes(data)


def marked(data: bytes, kind: str) -> bytes:
    """The program telling the updater that it was installed from a package of KIND, so an
    update fetches the same kind of package."""
    start = package_kind_slot(data)
    data = data[:start] + kind.encode().ljust(PACKAGE_KIND_SIZE, b"\0") + data[start + PACKAGE_KIND_SIZE:]
    return with_pe_checksum(data)


def stage(options, workdir: Path, epoch: int, signing, kind: str) -> Path:
    """The files that go into the installer of KIND ("nsis", "msi"), copied into a folder of
    their own and dated EPOCH (NSIS and the MSI's cabinet keep file dates); the program marked
    with KIND, then signed when SIGNING is given."""
    files = workdir / f"files-{kind}"
    files.mkdir()
    for source, name in ((options.loader, "WebView2Loader.dll"), (options.icon, "icon.ico")):
        shutil.copyfile(source, files / name)
    (files / "pelvar.exe").write_bytes(marked(options.exe.read_bytes(), kind))
    if signing:
        sign(signing, files / "pelvar.exe")
    date_tree(files, epoch)
    return files


def sign(signing: Path, path: Path):
    try:
        authenticode.sign(signing, path)
    except authenticode.SigningError as error:
        raise ReleaseError(str(error)) from error


def build_nsis(options, settings, version, files: Path, workdir: Path, signing) -> Path:
    out = options.out / f"pelvar-{version}-setup.exe"
    scheme = settings["plugins"]["deep-link"]["desktop"]["schemes"][0]
    defines = {
        "VERSION": version,
        "VERSION_NUMERIC": numeric_version(version),
        "EXE": files / "pelvar.exe",
        "LOADER": files / "WebView2Loader.dll",
        "ICON": files / "icon.ico",
        "OUTFILE": out.resolve(),
        "IDENTIFIER": settings["identifier"],
        "SCHEME": scheme,
    }
    if signing:
        # makensis runs it on the uninstaller it has just made, before packing it.
        defines["SIGN_UNINSTALLER"] = authenticode.script_command(signing)
    for item in options.define:
        name, _, value = item.partition("=")
        defines[name] = value
    # Built into a scratch file and moved, so a failed build never leaves a half installer.
    partial = workdir / out.name
    defines["OUTFILE"] = partial
    run(["makensis", "-V2", "-WX", "-INPUTCHARSET", "UTF8",
         *[f"-D{name}={value}" for name, value in defines.items()],
         ROOT / "packaging" / "windows" / "pelvar.nsi"], stdout=subprocess.DEVNULL)
    if signing:
        sign(signing, partial)
    shutil.move(partial, out)
    return out


def build_msi(options, settings, version, files: Path, workdir: Path, signing) -> Path:
    out = options.out / f"pelvar-{version}.msi"
    # wixl takes source files by relative name only: it runs in the staging folder.
    partial = workdir / out.name
    run(["wixl", "--arch", "x64", "-D", f"Version={numeric_version(version)[:-2]}",
         "-D", "Exe=pelvar.exe", "-D", "Loader=WebView2Loader.dll", "-D", "Icon=icon.ico",
         "-D", f"Scheme={settings['plugins']['deep-link']['desktop']['schemes'][0]}",
         "-o", partial, ROOT / "packaging" / "windows" / "pelvar.wxs"],
        cwd=files, stdout=subprocess.DEVNULL)
    if signing:
        sign(signing, partial)
    shutil.move(partial, out)
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", type=Path, default=os.environ.get("PELVAR_EXE"),
                        help="the built pelvar.exe (default: $PELVAR_EXE)")
    parser.add_argument("--loader", type=Path, help="WebView2Loader.dll (default: beside the exe)")
    parser.add_argument("--icon", type=Path, default=ROOT / "assets" / "icons" / "icon.ico")
    parser.add_argument("--settings", type=Path, default=ROOT / "settings",
                        help="folder of the app.json the program was built with")
    parser.add_argument("--version", help="release version (default: the settings' version)")
    parser.add_argument("--base-url", help="where the packages will be served "
                        "(default: the folder of the settings' update endpoint)")
    parser.add_argument("--out", type=Path, default=ROOT / "dist")
    parser.add_argument("--key", type=Path, default=os.environ.get("PELVAR_SIGNING_KEY"),
                        help="minisign secret key (default: $PELVAR_SIGNING_KEY)")
    parser.add_argument("--notes")
    parser.add_argument("--pub-date", help="RFC 3339 date-time (default: now, UTC)")
    parser.add_argument("--msi", action="store_true", help="also build, sign and list the MSI")
    parser.add_argument("--unsigned", action="store_true",
                        help="no minisign signatures and no manifest: the installers only")
    parser.add_argument("--define", action="append", default=[], metavar="NAME=VALUE",
                        help="extra makensis define")
    authenticode.add_arguments(parser)
    options = parser.parse_args(argv)

    try:
        if not options.exe:
            raise ReleaseError("no program: pass --exe or PELVAR_EXE (or build it with `make windows`)")
        options.loader = options.loader or options.exe.with_name("WebView2Loader.dll")
        for label, path in (("program", options.exe), ("WebView2 loader", options.loader), ("icon", options.icon)):
            if not path.is_file():
                raise ReleaseError(f"{label} not found: {path}")
        settings = json.loads((options.settings / "app.json").read_text(encoding="utf-8"))
        version = options.version or settings["version"]
        numeric = numeric_version(version)
        exe = options.exe.read_bytes()
        if exe[:2] != b"MZ":
            raise ReleaseError(f"not a Windows program: {options.exe}")
        # The program compares the release with its own version: a mismatch would offer the
        # same update again after every install.
        own = exe_file_version(exe)
        if own is not None and own != numeric:
            raise ReleaseError(f"{options.exe} is version {own}, the release is {version}")
        package_kind_slot(exe)
        if not options.unsigned and not options.key:
            raise ReleaseError("no signing key: pass --key or PELVAR_SIGNING_KEY (or --unsigned)")
        pub_date = publication_date(options.pub_date)
        base_url = options.base_url or default_base_url(settings)
        try:
            epoch = source_date_epoch()
        except ValueError as error:
            raise ReleaseError(str(error)) from error

        options.out.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(prefix="pelvar-release-") as scratch:
            workdir = Path(scratch)
            try:
                signing = authenticode.configuration(options, workdir / "signing")
            except authenticode.SigningError as error:
                raise ReleaseError(str(error)) from error
            if not signing:
                print("release.py: UNSIGNED: pelvar.exe, the uninstaller, the installer and the MSI carry no "
                      "Authenticode signature (no certificate given; see docs/releasing.md). Windows will "
                      "name no publisher and SmartScreen will warn whoever runs them.", file=sys.stderr)
            files = stage(options, workdir, epoch, signing, "nsis")
            packages = {TARGET_NSIS: build_nsis(options, settings, version, files, workdir, signing)}
            if options.msi:
                files = stage(options, workdir, epoch, signing, "msi")
                packages[TARGET_MSI] = build_msi(options, settings, version, files, workdir, signing)
        for package in packages.values():
            print(package)
        if options.unsigned:
            return 0

        manifest = publish(options.out, settings, version, options.notes, pub_date, base_url,
                           packages, options.key)
        print(manifest)
        return 0
    except ReleaseError as error:
        print(f"release.py: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
