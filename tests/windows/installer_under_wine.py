#!/usr/bin/env python3
"""The Windows installers as a user and the updater run them, under Wine.

Builds the release files with packaging/windows/release.py from a stand-in pelvar.exe (it
records how it was started, and can be held open), signs the 0.3.2 release with the
end-to-end test key and with a throwaway Authenticode certificate (0.3.1 stays unsigned),
checks them with the program's own manifest and signature code and with osslsigncode, then
runs the real NSIS installer, its uninstaller and the MSI in a private Wine prefix of the
build tree, fresh for each run (copied from the cached template, see wine_prefix.py). Needs
an X display for Wine: ctest runs it under xvfb-run.

    installer_under_wine.py --source REPO --build DIR --release-check PATH
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

import code_signing
import wine_prefix
import wine_process
from wine_process import wait_for

SOURCE: Path
BUILD: Path
CROSS: Path
FILES: Path
RELEASE_CHECK: Path
INSTALLER_COMMAND_LINE: Path
ENV: dict
PREFIX: Path

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.pelvar.desktop"
SCHEME_KEY = r"HKCU\Software\Classes\pelvar"
MSI_KEY = r"HKCU\Software\pelvar"
BASE_URL = "http://127.0.0.1:5173/releases"
LINK_ARGS = '"pelvar://login?code=a b" --x --nome=Conceição'
# Arguments a program may have been started with that the installer must not read as its own
# switches (/S silent, /D= another folder, /NCRC), each handed on unchanged: quotes that a
# backslash escapes for the program but not for NSIS, trailing backslashes, blanks, empty
# arguments, text outside the code page. The last one ends the command line, where NSIS also
# takes a bare "/S" for its switch.
HOSTILE_ARGS = ['" x /S y', "/D=C:\\x", 'a\\" /NCRC b', "C:\\Meus Dados\\", "C:\\dir\\\\", 'diz "oi"',
                '""', "", "/S", "  dois  espaços  ", "Conceição", "中文 🎉 /D=Z:\\y", 'x" /S']
INSTALLED = ["WebView2Loader.dll", "pelvar.exe", "uninstall.exe"]
STARTED = time.monotonic()


def windows_path(path: Path) -> str:
    """Wine maps the Unix root to drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


def unix_path(path: str) -> Path:
    drive, rest = path.split(":", 1)
    assert drive.upper() == "C", path
    return PREFIX / "drive_c" / rest.strip("\\").replace("\\", "/")


def wine(*args, env=None, timeout=180):
    return wine_process.run(ENV, *args, env=env, timeout=timeout)


def shell_open(program: str, parameters: str, env=None, wait=True):
    """Starts `program` with the shell's open verb and exactly `parameters`, as the updater
    does; with `wait`, returns the program's exit code."""
    args = ["wine", CROSS / "shell_open.exe", program]
    full_env = {**ENV, "PELVAR_TEST_PARAMETERS": parameters, **(env or {})}
    if not wait:
        return subprocess.Popen(list(map(str, args)), env=full_env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return subprocess.run(list(map(str, args)), env=full_env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180).returncode


def reg_values(key: str):
    """The values of a registry key as {name: text}, or None when the key is missing."""
    result = wine("reg", "query", key)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        match = re.match(r"^    (.+?)    (REG_\w+)    ?(.*)$", line)
        if match:
            values[match.group(1)] = match.group(3)
    return values


def record(name: str) -> Path:
    return FILES / f"{name}.txt"


def recorded(name: str) -> list:
    return record(name).read_text(encoding="utf-8").splitlines()


def compile_standins():
    """The stand-in program and the shell launcher, cross-built with mingw-w64."""
    CROSS.mkdir(parents=True, exist_ok=True)
    flags = ["-std=c++20", "-O1", "-s", "-static", "-Wall", "-Wextra", "-Werror", "-DUNICODE", "-D_UNICODE"]
    # The stand-in reads the package kind with the program's own code.
    kind = [f"-I{SOURCE / 'src'}", SOURCE / "src/platform/windows/install/package_kind_windows.cpp",
            SOURCE / "src/shell/install/package_kind.cpp"]
    for name, extra in (("installed_standin", kind), ("shell_open", ["-municode"])):
        source = SOURCE / "tests" / "windows" / f"{name}.cpp"
        target = CROSS / f"{name}.exe"
        inputs = [source] + [p for p in extra if isinstance(p, Path)]
        if not target.exists() or target.stat().st_mtime < max(p.stat().st_mtime for p in inputs):
            subprocess.run(["x86_64-w64-mingw32-g++-posix", *flags, "-o", target, source, *extra], check=True)
    # The stand-in with the product's resources, version block included.
    target = CROSS / "versioned_standin.exe"
    if not target.exists() or target.stat().st_mtime < (CROSS / "installed_standin.exe").stat().st_mtime:
        assets = SOURCE / "assets" / "windows"
        subprocess.run(["x86_64-w64-mingw32-windres", "-I", assets, "-i", assets / "pelvar.rc", "-O", "coff",
                        "-o", CROSS / "resources.o"], check=True)
        subprocess.run(["x86_64-w64-mingw32-g++-posix", *flags, "-o", target,
                        SOURCE / "tests" / "windows" / "installed_standin.cpp", CROSS / "resources.o", *kind],
                       check=True)


def make_payload(version: str) -> Path:
    """pelvar.exe and WebView2Loader.dll of one version. The versions differ in their bytes
    (data after the program image does not change how it runs)."""
    folder = BUILD / f"payload-{version}"
    folder.mkdir(parents=True, exist_ok=True)
    program = (CROSS / "installed_standin.exe").read_bytes() + f"\0pelvar stand-in {version}".encode()
    (folder / "pelvar.exe").write_bytes(code_signing.with_checksum(program))
    (folder / "WebView2Loader.dll").write_text(f"WebView2Loader stand-in {version}\n")
    return folder


def release(payload: Path, version: str, out: Path, *extra) -> str:
    """Builds a release; gives what release.py said on its error output."""
    if out.exists():
        shutil.rmtree(out)
    result = subprocess.run([sys.executable, SOURCE / "packaging" / "windows" / "release.py",
                             "--exe", payload / "pelvar.exe", "--version", version, "--out", out, *extra],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                            env=code_signing.release_environment())
    assert result.returncode == 0, result.stderr
    return result.stderr


def packaged(payload: Path, kind: str) -> bytes:
    """The program of PAYLOAD as a release of KIND packs it: the kind written after the label
    the program reads it from, the header checksum made right again."""
    data = payload.read_bytes()
    label = b"@@PELVAR_PACKAGE_KIND@@"
    at = data.index(label) + len(label)
    return code_signing.with_checksum(data[:at] + kind.encode().ljust(16, b"\0") + data[at + 16:])


def program_as_built(path: Path, signed: bool) -> bytes:
    """The bytes of an installed program as the build made them: a signed release's copy must
    carry a valid signature, which is then taken off."""
    accepted, report = code_signing.verify(path, CERTIFICATE)
    assert accepted == signed, f"{path.name}: signed {accepted}, expected {signed}\n{report}"
    return code_signing.without_signature(path, FILES) if signed else path.read_bytes()


SESSION = None
CERTIFICATE: code_signing.Certificate = None
UNSIGNED_RELEASE_SAID = ""


def setUpModule():
    global SESSION, CERTIFICATE, UNSIGNED_RELEASE_SAID
    compile_standins()
    old, new = make_payload("0.3.1"), make_payload("0.3.2")
    e2e = SOURCE / "tests" / "e2e" / "settings"
    CERTIFICATE = code_signing.Certificate(BUILD / "code-signing")
    # Records how it was started and whether it read /S, when PELVAR_INSTALLER_RECORD says where.
    UNSIGNED_RELEASE_SAID = release(old, "0.3.1", BUILD / "release-0.3.1", "--unsigned",
                                    "--define", "RECORD_COMMAND_LINE=1")
    release(new, "0.3.2", BUILD / "release-0.3.2", "--key", e2e / "release-test.key", "--settings", e2e,
            "--base-url", BASE_URL, "--msi", "--pub-date", "2026-12-15T12:00:00Z", "--notes", "Versão de teste",
            *CERTIFICATE.pkcs12_options())
    # The same installer with a one-second wait for the program, to see it give up.
    release(new, "0.3.2", BUILD / "release-short-wait", "--unsigned", "--define", "WAIT_SECONDS=1")
    wine_prefix.fresh(PREFIX, ENV)
    if FILES.exists():
        shutil.rmtree(FILES)
    FILES.mkdir(parents=True)
    # One idle program keeps the Wine session (server and system services) up between the
    # runs below, so each start is short.
    SESSION = subprocess.Popen(["wine", CROSS / "installed_standin.exe"], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env={**ENV, "PELVAR_RECORD_FILE": windows_path(record("session")),
                                    "PELVAR_STANDIN_HOLD": "1"})
    wait_for(record("session").exists, "the Wine session", deadline=300)


def tearDownModule():
    SESSION.stdin.close()
    SESSION.wait(timeout=60)
    subprocess.run(["wineserver", "--kill"], env=ENV, check=False)
    print(f"\ninstaller tests took {time.monotonic() - STARTED:.0f} s", file=sys.stderr)


def check_authenticode(test: unittest.TestCase, path: Path):
    """osslsigncode accepts PATH, signed with SHA-256 by the test publisher with the release's
    name and address, and refuses a copy with one byte of its code changed."""
    accepted, report = code_signing.verify(path, CERTIFICATE)
    test.assertTrue(accepted, report)
    test.assertIn(f"Subject: /CN={code_signing.PUBLISHER}/", report)
    test.assertRegex(report, r"Message digest algorithm\s*: SHA256")
    test.assertIn("Text description: Pelvar", report)
    test.assertIn("URL description: https://app.pelvar.app/", report)
    changed = FILES / f"tampered-{path.name}"
    changed.write_bytes(code_signing.tampered(path.read_bytes()))
    accepted, report = code_signing.verify(changed, CERTIFICATE)
    test.assertFalse(accepted, report)
    test.assertRegex(report, r"Calculated (message digest|DigitalSignature)\s*: [0-9A-F]+\s+MISMATCH")


class ReleaseFiles(unittest.TestCase):
    """What the release server would serve, read with the program's own code."""

    def setUp(self):
        self.folder = BUILD / "release-0.3.2"
        self.manifest = self.folder / "latest.json"
        self.package = self.folder / "pelvar-0.3.2-setup.exe"

    def check(self, settings: Path, package: Path):
        result = subprocess.run([RELEASE_CHECK, self.manifest, settings / "app.json", package],
                                capture_output=True, text=True)
        return result.returncode, result.stdout.strip()

    def test_manifest_entries_name_the_packages_and_carry_their_signatures(self):
        manifest = json.loads(self.manifest.read_text(encoding="utf-8"))
        self.assertEqual(manifest["version"], "0.3.2")
        self.assertEqual(manifest["pub_date"], "2026-12-15T12:00:00Z")
        self.assertEqual(manifest["notes"], "Versão de teste")
        self.assertEqual(sorted(manifest["platforms"]), ["windows-x86_64-msi", "windows-x86_64-nsis"])
        for target, name in (("windows-x86_64-nsis", "pelvar-0.3.2-setup.exe"), ("windows-x86_64-msi", "pelvar-0.3.2.msi")):
            entry = manifest["platforms"][target]
            self.assertEqual(entry["url"], f"{BASE_URL}/{name}")
            signature = (self.folder / f"{name}.minisig").read_bytes()
            self.assertEqual(base64.b64decode(entry["signature"]), signature)

    def test_the_program_accepts_the_installer_and_refuses_a_tampered_one(self):
        e2e = SOURCE / "tests" / "e2e" / "settings"
        self.assertEqual(self.check(e2e, self.package), (0, "verified nsis"))

        tampered = FILES / "tampered-setup.exe"
        data = bytearray(self.package.read_bytes())
        data[len(data) // 2] ^= 0x01
        tampered.write_bytes(bytes(data))
        self.assertEqual(self.check(e2e, tampered), (1, "The signature verification failed"))

        # The product build trusts the release key, not the test key.
        self.assertEqual(self.check(SOURCE / "settings", self.package),
                         (1, "The signature was created with a different key than the one provided"))


    def test_authenticode_signatures_name_the_publisher_and_cover_the_code(self):
        # The program and the uninstaller inside the installer are checked where the install
        # writes them (Installer.test_2).
        for name in ("pelvar-0.3.2-setup.exe", "pelvar-0.3.2.msi"):
            with self.subTest(name):
                check_authenticode(self, self.folder / name)

    def test_a_release_without_certificate_says_that_it_is_unsigned(self):
        self.assertIn("UNSIGNED", UNSIGNED_RELEASE_SAID)
        self.assertFalse(code_signing.verify(BUILD / "release-0.3.1" / "pelvar-0.3.1-setup.exe", CERTIFICATE)[0])

    def test_a_program_not_fit_for_release_is_refused(self):
        own = json.loads((SOURCE / "settings" / "app.json").read_text())["version"]
        cases = [("another version", CROSS / "versioned_standin.exe", "0.0.1",
                  f"is version {own}.0, the release is 0.0.1"),
                 ("no package-kind label", CROSS / "shell_open.exe", "0.3.2", "no single package-kind label")]
        for name, exe, version, said in cases:
            with self.subTest(name):
                out = FILES / f"refused-{version}"
                result = subprocess.run([sys.executable, SOURCE / "packaging" / "windows" / "release.py",
                                         "--exe", exe, "--loader", BUILD / "payload-0.3.2" / "WebView2Loader.dll",
                                         "--version", version, "--unsigned", "--out", out],
                                        capture_output=True, text=True, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 1)
                self.assertIn(said, result.stderr)
                self.assertFalse(out.exists() and any(out.iterdir()))


class Installer(unittest.TestCase):
    """One install's life, step by step: the steps build on each other and run in order."""

    install: Path = None
    location: str = None

    def installer(self, folder: str, version: str) -> str:
        return windows_path(BUILD / folder / f"pelvar-{version}-setup.exe")

    def assert_installed(self, version: str, extra=()):
        cls = type(self)
        self.assertEqual(sorted(os.listdir(cls.install)), sorted(INSTALLED + list(extra)))
        payload = BUILD / f"payload-{version}"
        self.assertEqual(program_as_built(cls.install / "pelvar.exe", signed=version == "0.3.2"),
                         packaged(payload / "pelvar.exe", "nsis"))
        self.assertEqual((cls.install / "WebView2Loader.dll").read_bytes(), (payload / "WebView2Loader.dll").read_bytes())
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], version)

    def hold_program(self, name: str):
        held = subprocess.Popen(["wine", self.location + r"\pelvar.exe", name], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env={**ENV, "PELVAR_RECORD_FILE": windows_path(record(name)),
                                     "PELVAR_STANDIN_HOLD": "1"})
        wait_for(record(name).exists, "the installed program to start")
        return held

    def test_1_silent_install(self):
        self.assertEqual(shell_open(self.installer("release-0.3.1", "0.3.1"), "/S"), 0)

        values = reg_values(UNINSTALL_KEY)
        self.assertIsNotNone(values, "the Uninstall key")
        location = values["InstallLocation"]
        self.assertRegex(location, r"^C:\\users\\[^\\]+\\AppData\\Local\\Programs\\Pelvar$")
        type(self).location, type(self).install = location, unix_path(location)
        self.assert_installed("0.3.1")

        total = sum((self.install / name).stat().st_size for name in INSTALLED)
        estimated = int(values.pop("EstimatedSize"), 16)
        self.assertLessEqual(abs(estimated - total // 1024), 1)
        self.assertEqual(values, {
            "DisplayName": "Pelvar", "DisplayVersion": "0.3.1", "Publisher": "pelvar",
            "DisplayIcon": location + r"\pelvar.exe,0", "InstallLocation": location,
            "UninstallString": f'"{location}\\uninstall.exe"',
            "QuietUninstallString": f'"{location}\\uninstall.exe" /S',
            "NoModify": "0x1", "NoRepair": "0x1"})

        shortcut = self.install.parents[2] / "Roaming/Microsoft/Windows/Start Menu/Programs/Pelvar.lnk"
        self.assertTrue(shortcut.is_file(), shortcut)
        target = (location + r"\pelvar.exe").encode()
        self.assertTrue(target in shortcut.read_bytes() or target.decode().encode("utf-16-le") in shortcut.read_bytes())

    def test_2_update_waits_for_the_running_program_then_starts_it_with_its_arguments(self):
        # Where the updater puts it: the temporary folder, whose path may hold spaces and accents.
        temp = FILES / "Usuário Com Espaço" / "Temp" / "pelvar-update-1"
        temp.mkdir(parents=True)
        shutil.copy(BUILD / "release-0.3.2" / "pelvar-0.3.2-setup.exe", temp / "pelvar-update-setup.exe")
        held = self.hold_program("held-during-update")
        try:
            update = shell_open(windows_path(temp / "pelvar-update-setup.exe"), f"/S /UPDATE /R /ARGS {LINK_ARGS}",
                                env={"PELVAR_RECORD_FILE": windows_path(record("started-after-update"))}, wait=False)
            # The uninstaller is the last file written beside the old ones.
            wait_for((self.install / "uninstall.exe.new").exists, "the new files")
        finally:
            held.stdin.close()
        self.assertEqual(held.wait(timeout=60), 0)
        self.assertEqual(update.wait(timeout=120), 0)

        # When the program ended, the new files waited beside the old ones, untouched.
        self.assertEqual(recorded("held-during-update")[2], "folder at exit: " + "|".join(
            ["WebView2Loader.dll", "WebView2Loader.dll.new", "pelvar.exe", "pelvar.exe.new",
             "uninstall.exe", "uninstall.exe.new"]))
        self.assert_installed("0.3.2")
        for name in ("pelvar.exe", "uninstall.exe"):
            with self.subTest(name):
                check_authenticode(self, self.install / name)
        self.assertEqual(reg_values(UNINSTALL_KEY)["InstallLocation"], self.location)
        wait_for(record("started-after-update").exists, "the updated program to start")
        self.assertEqual(recorded("started-after-update"), [self.location + r"\pelvar.exe", LINK_ARGS])

    def test_3_passive_update_needs_no_one(self):
        # The updater's default mode: a progress window that closes by itself.
        self.assertEqual(shell_open(self.installer("release-0.3.1", "0.3.1"), "/P /UPDATE /R /ARGS --passive",
                                    env={"PELVAR_RECORD_FILE": windows_path(record("started-after-passive")),
                                         "PELVAR_RECORD_KIND": "1"}), 0)
        self.assert_installed("0.3.1")
        wait_for(record("started-after-passive").exists, "the updated program to start")
        self.assertEqual(recorded("started-after-passive"), [self.location + r"\pelvar.exe", "--passive", "kind nsis"])

    def test_3b_hostile_arguments_reach_the_program_and_never_the_installer(self):
        parameters = subprocess.run([INSTALLER_COMMAND_LINE, *HOSTILE_ARGS], capture_output=True, text=True,
                                    check=True).stdout
        self.assertTrue(parameters.startswith("/P /UPDATE /R /ARGS "), parameters)
        installer_record = record("hostile-installer")
        self.assertEqual(shell_open(self.installer("release-0.3.1", "0.3.1"), parameters,
                                    env={"PELVAR_RECORD_FILE": windows_path(record("started-hostile")),
                                         "PELVAR_RECORD_ARGV": "1",
                                         "PELVAR_INSTALLER_RECORD": windows_path(installer_record)}), 0)
        command_line, mode = installer_record.read_bytes().decode("utf-16-le").lstrip("\ufeff").split("\r\n")
        self.assertTrue(command_line.endswith(parameters), "the installer kept its whole command line")
        self.assertEqual(mode, "visible", "no /S reached the installer")
        self.assertEqual(reg_values(UNINSTALL_KEY)["InstallLocation"], self.location)
        self.assert_installed("0.3.1")

        wait_for(record("started-hostile").exists, "the updated program to start")
        lines = recorded("started-hostile")
        self.assertEqual(lines[0], self.location + r"\pelvar.exe")
        got = [bytes.fromhex(line[len("arg "):]).decode() for line in lines[2:] if line.startswith("arg ")]
        for index, arg in enumerate(HOSTILE_ARGS):
            with self.subTest(arg=arg):
                self.assertEqual(got[index] if index < len(got) else None, arg)
        self.assertEqual(len(got), len(HOSTILE_ARGS), got)

    def test_3c_a_build_never_packaged_has_no_package_kind(self):
        result = wine(CROSS / "installed_standin.exe", env={"PELVAR_RECORD_FILE": windows_path(record("unpackaged")),
                                                             "PELVAR_RECORD_KIND": "1"})
        self.assertEqual(result.returncode, 0)
        self.assertEqual(recorded("unpackaged")[2:], ["kind unknown"])

    def test_4_update_gives_up_while_the_program_stays_open(self):
        held = self.hold_program("held-open")
        try:
            self.assertEqual(shell_open(self.installer("release-short-wait", "0.3.2"), "/S /UPDATE"), 3)
            self.assert_installed("0.3.1")
        finally:
            held.stdin.close()
            held.wait(timeout=60)

    def test_5_failed_copy_leaves_the_installed_program_as_it_was(self):
        blocker = self.install / "WebView2Loader.dll.new"
        blocker.mkdir()
        try:
            self.assertEqual(shell_open(self.installer("release-0.3.2", "0.3.2"), "/S /UPDATE"), 4)
            self.assert_installed("0.3.1", extra=["WebView2Loader.dll.new"])
        finally:
            blocker.rmdir()
        result = wine(self.location + r"\pelvar.exe", "still", "runs",
                      env={"PELVAR_RECORD_FILE": windows_path(record("after-failed-copy"))})
        self.assertEqual(result.returncode, 0)
        self.assertEqual(recorded("after-failed-copy"), [self.location + r"\pelvar.exe", "still runs"])

    def test_6_uninstall_removes_files_shortcut_and_keys(self):
        # The link scheme as the program registers it at every start.
        command = f'"{self.location}\\pelvar.exe" "%1"'
        for key, value_args in ((SCHEME_KEY, ["/ve", "/d", "URL:app.pelvar.desktop protocol"]),
                                (SCHEME_KEY, ["/v", "URL Protocol", "/d", ""]),
                                (SCHEME_KEY + r"\DefaultIcon", ["/ve", "/d", self.location + r"\pelvar.exe,0"]),
                                (SCHEME_KEY + r"\shell\open\command", ["/ve", "/d", command])):
            self.assertEqual(wine("reg", "add", key, *value_args, "/f").returncode, 0)
        self.assertEqual(reg_values(SCHEME_KEY + r"\shell\open\command"), {"(Default)": command})

        # The uninstaller copies itself away and runs from there, so its first process ends at once.
        self.assertEqual(shell_open(self.location + r"\uninstall.exe", "/S"), 0)
        wait_for(lambda: reg_values(UNINSTALL_KEY) is None, "the uninstaller")
        self.assertFalse(self.install.exists())
        self.assertFalse((self.install.parents[2] / "Roaming/Microsoft/Windows/Start Menu/Programs/Pelvar.lnk").exists())
        self.assertIsNone(reg_values(SCHEME_KEY))

    def test_7_msi_installs_starts_the_program_and_uninstalls(self):
        package = windows_path(BUILD / "release-0.3.2" / "pelvar-0.3.2.msi")
        msiexec = r"C:\windows\system32\msiexec.exe"
        # The updater's command line for two arguments that need no quotes.
        parameters = f'/i {package} /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="pelvar://login?code=abc --x"'
        self.assertEqual(shell_open(msiexec, parameters, env={"PELVAR_RECORD_FILE": windows_path(record("msi")),
                                                              "PELVAR_RECORD_KIND": "1"}), 0)
        wait_for(record("msi").exists, "the program started by the MSI")
        # The program installed by the MSI knows it: its updates fetch the MSI, never the NSIS
        # installer, which would make a second install of its own.
        self.assertEqual(recorded("msi"), [self.location + r"\pelvar.exe", "pelvar://login?code=abc --x", "kind msi"])
        self.assertEqual(sorted(os.listdir(self.install)), ["WebView2Loader.dll", "pelvar.exe"])
        self.assertEqual(program_as_built(self.install / "pelvar.exe", signed=True),
                         packaged(BUILD / "payload-0.3.2" / "pelvar.exe", "msi"))
        self.assertEqual(reg_values(SCHEME_KEY + r"\shell\open\command"), {"(Default)": f'"{self.location}\\pelvar.exe" "%1"'})
        self.assertTrue((self.install.parents[2] / "Roaming/Microsoft/Windows/Start Menu/Programs/Pelvar.lnk").is_file())

        # The started program may still be ending; a file in use would keep the uninstall from
        # removing it.
        self.assertEqual(wine(CROSS / "shell_open.exe", "--until-free", self.location + r"\pelvar.exe").returncode, 0)
        log = windows_path(FILES / "msi-uninstall.log")
        self.assertEqual(shell_open(msiexec, f"/x {package} /quiet /l*v {log}"), 0)
        self.assertFalse(self.install.exists())
        self.assertIsNone(reg_values(SCHEME_KEY))
        self.assertIsNone(reg_values(MSI_KEY))


def main():
    global SOURCE, BUILD, CROSS, FILES, RELEASE_CHECK, INSTALLER_COMMAND_LINE, ENV, PREFIX
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--release-check", required=True, type=Path)
    parser.add_argument("--installer-command-line", required=True, type=Path)
    options, rest = parser.parse_known_args()
    SOURCE, BUILD = options.source.resolve(), options.build.resolve()
    CROSS, FILES, PREFIX = BUILD / "cross", BUILD / "files", BUILD / "wine-prefix"
    RELEASE_CHECK = options.release_check.resolve()
    INSTALLER_COMMAND_LINE = options.installer_command_line.resolve()
    ENV = {**os.environ, "WINEPREFIX": str(PREFIX), "WINEDEBUG": "-all", "WINEARCH": "win64", "LANG": "C.UTF-8",
           # No Mono or Gecko download prompts while the prefix is made.
           "WINEDLLOVERRIDES": "mscoree,mshtml="}
    ENV.pop("LC_ALL", None)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
