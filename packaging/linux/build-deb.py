#!/usr/bin/env python3
"""The Debian package of a built program: pelvar_VERSION_ARCH.deb.

    build-deb.py [--build build] [--program pelvar] [--out DIR]

PROGRAM is a target that CMake's pelvar_install_program() declared (the product `pelvar`,
or a test build such as `pelvar_e2e`); its descriptor, BUILD/packaging/PROGRAM.json, names
the install component and the settings folder whose app.json gives the version. The package
root is staged by `cmake --install` (everything the install rules give, then the program's
own component over it), so a file added to the install rules ships without a change here.
Then: binaries stripped, manual pages and the changelog compressed, the copyright file,
Depends from dpkg-shlibdeps, the maintainer scripts, md5sums, and `dpkg-deb --build`.
Prints the package's path.

Every date in the package is SOURCE_DATE_EPOCH (default: the last commit's time), so two
builds of one commit give the same bytes (docs/releasing.md).
"""

import argparse
import datetime
import email.utils
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "packaging"))
from source_date import date_tree, source_date_epoch  # noqa: E402

PACKAGE = "pelvar"
MAINTAINER = "Equipe Pelvar <desktop@pelvar.app>"
DESCRIPTION = """\
Description: o Pelvar numa janela própria do seu computador
 O Pelvar desktop abre o aplicativo web do Pelvar (app.pelvar.app) numa janela
 própria, com notificações do sistema, arquivos salvos pela janela de diálogo do
 sistema, links de acesso (pelvar://) que entram direto na conta e atualizações
 verificadas e instaladas pelo próprio programa.
"""


class PackageError(Exception):
    pass


def run(args, **kwargs):
    try:
        return subprocess.run([str(a) for a in args], check=True, **kwargs)
    except FileNotFoundError as error:
        raise PackageError(f"{args[0]} is missing: run `make deps`") from error
    except subprocess.CalledProcessError as error:
        detail = (error.stderr or "").strip() if isinstance(error.stderr, str) else ""
        raise PackageError(f"{Path(str(args[0])).name} failed with exit code {error.returncode}"
                           + (f": {detail}" if detail else "")) from error


def is_elf(path: Path) -> bool:
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def stage(build: Path, component: str, root: Path):
    run(["cmake", "--install", build, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=str(root)),
        stdout=subprocess.DEVNULL)
    if component == "program":
        return
    # Staged apart and copied over: cmake --install skips a file whose time stamp equals the
    # one already there, as two programs linked in the same second have.
    own = root.parent / "component"
    run(["cmake", "--install", build, "--prefix", "/usr", "--component", component],
        env=dict(os.environ, DESTDIR=str(own)), stdout=subprocess.DEVNULL)
    shutil.copytree(own, root, dirs_exist_ok=True)
    shutil.rmtree(own)


def normalise(root: Path):
    """What dh_strip, dh_compress and dh_fixperms would do to the staged files."""
    for path in sorted(p for p in root.rglob("*") if p.is_file() and not p.is_symlink()):
        if is_elf(path):
            shared = ".so" in path.name
            run(["strip", "--remove-section=.comment", "--remove-section=.note",
                 *(["--strip-unneeded"] if shared else []), path])
            path.chmod(0o644 if shared else 0o755)
        else:
            path.chmod(0o755 if path.parent.name == "bin" else 0o644)
    man = root / "usr" / "share" / "man"
    for page in [p for p in man.rglob("*") if p.is_file() and p.suffix != ".gz"] if man.is_dir() else []:
        compress(page.read_bytes(), page.with_name(page.name + ".gz"))
        page.unlink()
    for directory in [root, *(p for p in root.rglob("*") if p.is_dir())]:
        directory.chmod(0o755)


def compress(data: bytes, target: Path):
    # mtime 0 and no file name: the same input gives the same bytes.
    with open(target, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw,
                                                  compresslevel=9, mtime=0) as out:
        out.write(data)
    target.chmod(0o644)


def changelog(version: str, epoch: int) -> bytes:
    """packaging/linux/changelog, with an entry for VERSION on top when it has none (a test
    build packaged at another version), dated EPOCH."""
    text = (HERE / "changelog").read_text(encoding="utf-8")
    if not text.startswith(f"{PACKAGE} ({version})"):
        date = email.utils.format_datetime(datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc))
        text = (f"{PACKAGE} ({version}) unstable; urgency=medium\n\n  * Versão {version}.\n\n"
                f" -- {MAINTAINER}  {date}\n\n") + text
    return text.encode("utf-8")


def documents(root: Path, version: str, epoch: int):
    doc = root / "usr" / "share" / "doc" / PACKAGE
    doc.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(HERE / "copyright", doc / "copyright")
    (doc / "copyright").chmod(0o644)
    # A native package (no Debian revision) keeps its changelog as changelog.gz.
    compress(changelog(version, epoch), doc / "changelog.gz")


# Opened with dlopen when the first request is made, the first signature checked and the
# first package unpacked, so dpkg-shlibdeps cannot see them; libcurl's version is the first
# with CURLOPT_PROTOCOLS_STR. Debian 13 has libzip5 where Debian 12 and Ubuntu 24.04 have
# libzip4; the program opens either. glib-networking is GIO's proxy resolver, which names
# the desktop's proxy for the program's own requests.
LOADED_AT_RUN_TIME = "libcurl4 (>= 7.85.0), libzip4 | libzip5, libsodium23, glib-networking"


def shlib_depends(root: Path) -> str:
    elves = [p for p in root.rglob("*") if p.is_file() and not p.is_symlink() and is_elf(p)]
    if not elves:
        return ""
    with tempfile.TemporaryDirectory(prefix="pelvar-shlibdeps-") as work:
        # dpkg-shlibdeps reads the package list of a source tree: a minimal one will do.
        (Path(work) / "debian").mkdir()
        (Path(work) / "debian" / "control").write_text(
            f"Source: {PACKAGE}\n\nPackage: {PACKAGE}\nArchitecture: any\n")
        result = run(["dpkg-shlibdeps", "-O", *[f"-e{p}" for p in elves]], cwd=work,
                     capture_output=True, text=True)
    for line in result.stdout.splitlines():
        if line.startswith("shlibs:Depends="):
            return line.split("=", 1)[1].strip()
    raise PackageError("dpkg-shlibdeps gave no shlibs:Depends")


def installed_size_kib(root: Path) -> int:
    total = 0
    for path in root.rglob("*"):
        if path.is_file() and not path.is_symlink():
            total += (path.stat().st_size + 1023) // 1024
        else:
            total += 1
    return total


def control(root: Path, version: str, arch: str, settings: dict):
    debian = root / "DEBIAN"
    debian.mkdir(mode=0o755)
    fields = [
        ("Package", PACKAGE),
        ("Version", version),
        ("Architecture", arch),
        ("Maintainer", MAINTAINER),
        ("Installed-Size", str(installed_size_kib(root))),
        ("Depends", ", ".join(part for part in (shlib_depends(root), LOADED_AT_RUN_TIME) if part)),
        # xdg-open opens links in the browser; pkexec installs updates; the page's fields
        # are spell-checked in Brazilian Portuguese.
        ("Recommends", "xdg-utils, pkexec, hunspell-pt-br"),
        ("Section", "web"),
        ("Priority", "optional"),
        ("Homepage", settings["frontendUrl"].rstrip("/") + "/"),
    ]
    text = "".join(f"{name}: {value}\n" for name, value in fields if value) + DESCRIPTION
    (debian / "control").write_text(text, encoding="utf-8")
    for script in ("postinst", "postrm"):
        shutil.copyfile(HERE / script, debian / script)
        (debian / script).chmod(0o755)
    sums = []
    for path in sorted(p for p in root.rglob("*") if p.is_file() and "DEBIAN" not in p.relative_to(root).parts):
        sums.append(f"{hashlib.md5(path.read_bytes()).hexdigest()}  {path.relative_to(root)}\n")
    (debian / "md5sums").write_text("".join(sums))
    for name in ("control", "md5sums"):
        (debian / name).chmod(0o644)


def build_package(build: Path, program: str, out: Path) -> Path:
    descriptor = build / "packaging" / f"{program}.json"
    if not descriptor.is_file():
        raise PackageError(f"{descriptor} not found: is `{program}` a packaged program of this build?")
    info = json.loads(descriptor.read_text(encoding="utf-8"))
    if not Path(info["program"]).is_file():
        raise PackageError(f"{info['program']} is not built: cmake --build {build} --target {program}")
    settings = json.loads((Path(info["settings"]) / "app.json").read_text(encoding="utf-8"))
    version = settings["version"]
    arch = run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    out.mkdir(parents=True, exist_ok=True)
    target = out / f"{PACKAGE}_{version}_{arch}.deb"
    try:
        epoch = source_date_epoch()
    except ValueError as error:
        raise PackageError(str(error)) from error
    with tempfile.TemporaryDirectory(prefix="pelvar-deb-") as work:
        root = Path(work) / "root"
        root.mkdir()
        stage(build, info["component"], root)
        normalise(root)
        documents(root, version, epoch)
        control(root, version, arch, settings)
        date_tree(root, epoch)
        partial = Path(work) / target.name
        # dpkg-deb dates the archive's members with SOURCE_DATE_EPOCH too.
        run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, partial],
            stdout=subprocess.DEVNULL, env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
        shutil.move(partial, target)
    return target


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build", help="the CMake build folder")
    parser.add_argument("--program", default="pelvar", help="the packaged target (default: pelvar)")
    parser.add_argument("--out", type=Path, help="where the package goes (default: the build folder)")
    options = parser.parse_args(argv)
    try:
        print(build_package(options.build.resolve(), options.program, (options.out or options.build).resolve()))
        return 0
    except PackageError as error:
        print(f"build-deb.py: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
