#!/usr/bin/env python3
"""Two release builds of the same sources in two fresh folders give the same files.

The source tree (as it is on disk, uncommitted changes included) is copied into two folders
of different names and depths; each copy builds what is released: the Linux program and its
Debian package, pelvar.exe, and the NSIS installer and MSI made from it without signatures.
packaging/compare_release.py then compares them (the MSI by its tables and streams) and names
the first file that differs. No output may hold the path of either folder.

Compiles go through ccache when it is installed, with both folders under one base folder, so
only the first run compiles: the second folder gets the objects the first one made. The path
check catches a folder that a shared object would carry into the other build; a compiler that
gave other bytes on every run would go unseen, which --fresh-compiles (ccache off, about twice
the first run's time) rules out.

    reproducible.py --source REPO --work DIR [--fresh-compiles]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

SOURCE: Path
WORK: Path
FRESH = False
# Different lengths and depths, so no offset in a file happens to match.
FOLDERS = ("one/pelvar", "second-build/somewhere/else/pelvar-desktop")
TIMES = []


def step(what, args, **kwargs):
    started = time.monotonic()
    result = subprocess.run([str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    TIMES.append((what, time.monotonic() - started))
    if result.returncode != 0:
        raise AssertionError(f"{what} failed ({result.returncode}):\n{result.stdout[-4000:]}")
    return result.stdout


def copy_sources(target: Path):
    """The files git knows of or would add, as they are on disk."""
    listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True).stdout.split(b"\0")
    for name in filter(None, (n.decode() for n in listed)):
        source = SOURCE / name
        if source.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target / name)


def launcher() -> list:
    ccache = None if FRESH else shutil.which("ccache")
    return [f"-DCMAKE_C_COMPILER_LAUNCHER={ccache}", f"-DCMAKE_CXX_COMPILER_LAUNCHER={ccache}"] if ccache else []


def build(tree: Path, env: dict):
    """The released files of one copy, into tree/out, as the Makefile's release targets make them."""
    out = tree / "out"
    linux, windows = tree / "build", tree / "build-windows"
    step("configure (Linux)", ["cmake", "-S", tree, "-B", linux, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                               "-DPELVAR_WERROR=ON", "-DPELVAR_BUILD_TESTS=OFF", *launcher()], env=env)
    step("build (Linux)", ["cmake", "--build", linux, "--target", "pelvar", "-j2"], env=env)
    step("Debian package", [sys.executable, tree / "packaging/linux/build-deb.py", "--build", linux, "--out", out],
         env=env)
    step("configure (Windows)", ["cmake", "-S", tree, "-B", windows, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                                 f"-DCMAKE_TOOLCHAIN_FILE={tree / 'cmake/mingw-w64-x86_64.cmake'}",
                                 "-DPELVAR_PLATFORM=windows", "-DPELVAR_WERROR=ON", *launcher()], env=env)
    step("build (Windows)", ["cmake", "--build", windows, "--target", "pelvar", "-j2"], env=env)
    step("installers", [sys.executable, tree / "packaging/windows/release.py", "--exe", windows / "pelvar.exe",
                        "--msi", "--unsigned", "--out", out], env=env)
    shutil.copy2(linux / "pelvar", out / "pelvar")
    shutil.copy2(windows / "pelvar.exe", out / "pelvar.exe")
    return out


class Reproducible(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WORK.exists():
            shutil.rmtree(WORK)
        epoch = os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
            ["git", "-C", SOURCE, "log", "-1", "--format=%ct"], check=True, capture_output=True,
            text=True).stdout.strip()
        env = {**os.environ, "SOURCE_DATE_EPOCH": epoch, "CCACHE_BASEDIR": str(WORK), "CCACHE_NOHASHDIR": "1"}
        cls.trees = [WORK / folder for folder in FOLDERS]
        cls.outs = []
        for tree in cls.trees:
            tree.mkdir(parents=True)
            copy_sources(tree)
            cls.outs.append(build(tree, env))

    @classmethod
    def tearDownClass(cls):
        total = sum(seconds for _, seconds in TIMES)
        print("\n" + "\n".join(f"  {what}: {seconds:.0f} s" for what, seconds in TIMES)
              + f"\n  two builds: {total:.0f} s", file=sys.stderr)

    def test_both_builds_give_the_same_release_files(self):
        version = json.loads((SOURCE / "settings" / "app.json").read_text(encoding="utf-8"))["version"]
        self.assertEqual(sorted(p.name for p in self.outs[0].iterdir()),
                         sorted(["pelvar", f"pelvar_{version}_amd64.deb", "pelvar.exe", f"pelvar-{version}-setup.exe",
                                 f"pelvar-{version}.msi"]))
        result = subprocess.run([sys.executable, SOURCE / "packaging" / "compare_release.py", *self.outs],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_no_file_holds_the_path_of_a_build_folder(self):
        for out in self.outs:
            for path in sorted(out.iterdir()):
                data = path.read_bytes()
                for tree in self.trees:
                    for encoding in ("utf-8", "utf-16-le"):
                        self.assertNotIn(str(tree).encode(encoding), data, f"{path.name} names {tree}")


def main():
    global SOURCE, WORK, FRESH
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--fresh-compiles", action="store_true", help="compile everything twice, without ccache")
    options, rest = parser.parse_known_args()
    SOURCE, WORK, FRESH = options.source.resolve(), options.work.resolve(), options.fresh_compiles
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
