"""Releases the development server offers (`devserver --fixtures`), signed with the test key
that the end-to-end builds trust, and the stand-ins the update tests install them with."""

import os
import shutil
import subprocess
import sys

from harness import PELVAR_BIN

SOURCE_DIR = os.environ.get("PELVAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TEST_KEY = os.path.join(SOURCE_DIR, "tests", "e2e", "settings", "release-test.key")


def publish_release(work, make_package, platforms=(), name=None, version="0.3.2"):
    """A signed release in `work`: make_package(path) writes its package, offered under the
    manifest keys `platforms` (the Linux ones when none). Returns (fixtures, package)."""
    package = os.path.join(work, "release-package")
    make_package(package)
    fixtures = os.path.join(work, "fixtures")
    options = [option for key in platforms for option in ("--platform", key)] + (["--name", name] if name else [])
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "devserver", "make_release_fixtures.py"),
                    fixtures, "--key", TEST_KEY, "--base-url", "http://localhost:5173",
                    "--package", package, "--version", version, *options], check=True, stdout=subprocess.DEVNULL)
    return fixtures, package


def make_debian_package(path):
    """Only the first bytes of a Debian package: the stand-in installer does not open it."""
    with open(path, "wb") as f:
        f.write(b"!<arch>\ndebian-binary   " + b"d" * (1024 * 1024))


# Installs "the package" as dpkg does: the new program is renamed over the installed one.
STAND_IN_DPKG = """#!/bin/sh
cp "$2" "{received}"
cp /usr/bin/env "{program}.dpkg-new" && mv "{program}.dpkg-new" "{program}"
"""


def copy_program(path):
    """The end-to-end program at `path`, finding the web-process extension (which carries
    the page's requests) beside it as the build tree's programs do."""
    shutil.copyfile(PELVAR_BIN, path)
    os.chmod(path, 0o755)
    os.symlink(os.path.join(os.path.dirname(os.path.abspath(PELVAR_BIN)), "web-extensions"),
               os.path.join(os.path.dirname(path), "web-extensions"))


def install_as_a_debian_package(desktop):
    """The program copied where a package would put it, the stand-in for `pkexec dpkg` on the
    desktop's PATH. Returns (the program, where the stand-in copies the package it gets)."""
    os.makedirs(desktop.path("usr", "bin"))
    program = desktop.path("usr", "bin", "pelvar")
    copy_program(program)
    received = desktop.path("state", "received.deb")
    desktop.install_command("pelvar-test-dpkg", STAND_IN_DPKG.format(received=received, program=program))
    return program, received
