#!/usr/bin/env python3
"""The Windows platform layer as real processes under Wine.

Cross-builds tests/windows with mingw-w64, then runs platform_test.exe and recorder.exe in a
private Wine prefix kept in the build tree (copied once from the cached template of
wine_prefix.py, reused by later runs). Needs an X display for Wine's windows: ctest runs it
under xvfb-run. With the WebView2 SDK at hand (scripts/fetch-webview2-sdk.sh), also proves
the engine stand-in with standin_host.exe.

    run_under_wine.py --source REPO --build DIR
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import standin
import wine_prefix
from wine_process import wait_for

SOURCE: Path
BUILD: Path
CROSS: Path
FILES: Path
ENV: dict
SDK = None  # the WebView2 SDK folder, when it could be had

IDENTIFIER = "app.pelvar.desktop"


def windows_path(path: Path) -> str:
    """Wine maps the Unix root to drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


def unix_path(path: str) -> Path:
    """A path on drive C: of the prefix."""
    drive, rest = path.split(":", 1)
    assert drive.upper() == "C", path
    return Path(ENV["WINEPREFIX"]) / "drive_c" / rest.strip("\\").replace("\\", "/")


def wine(*args, cwd=None, env=None, timeout=120):
    """Runs a program to its end. Output goes through a file, not a pipe: programs that
    Wine starts on the side (system services, the desktop window) inherit the standard
    handles and outlive the program, and would hold a pipe open."""
    started = time.monotonic()
    with tempfile.TemporaryFile() as out:
        try:
            result = subprocess.run(["wine", *map(str, args)], cwd=cwd, env={**ENV, **(env or {})},
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                    timeout=timeout)
        finally:
            if os.environ.get("PELVAR_WINE_TRACE"):
                print(f"  wine {args[1] if len(args) > 1 else ''}: {time.monotonic() - started:.1f} s",
                      file=sys.stderr)
        out.seek(0)
        result.stdout = out.read()
    return result


def lines(result) -> list:
    return result.stdout.decode("utf-8").replace("\r\n", "\n").splitlines()


def webview2_sdk():
    """The SDK's folder, restored from NuGet once per version; None when it cannot be had."""
    try:
        out = subprocess.run([SOURCE / "scripts" / "fetch-webview2-sdk.sh"], check=True, capture_output=True,
                             text=True, timeout=600)
    except (OSError, subprocess.SubprocessError):
        return None
    folder = Path(out.stdout.strip().splitlines()[-1])
    return folder if (folder / "include" / "WebView2.h").exists() else None


def build():
    global SDK
    CROSS.mkdir(parents=True, exist_ok=True)
    toolchain = SOURCE / "cmake" / "mingw-w64-x86_64.cmake"
    SDK = webview2_sdk()
    sdk_option = [f"-DWEBVIEW2_SDK_DIR={SDK}"] if SDK else []
    subprocess.run(["cmake", "-S", SOURCE / "tests" / "windows", "-B", CROSS, "-G", "Ninja",
                    f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_BUILD_TYPE=Release", *sdk_option],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", CROSS, "-j2"], check=True)


SESSION = None


def setUpModule():
    global SESSION
    build()
    # Made once from the machine's cached template (settled: its wineboot was waited for),
    # then kept; shared with run_app_under_wine.py.
    wine_prefix.kept(BUILD / "wine-prefix", ENV)
    if FILES.exists():
        shutil.rmtree(FILES)
    FILES.mkdir(parents=True)
    # One idle program keeps the Wine session (server and system services) up between
    # the runs below, so each start is short. The services it starts get no pipe of ours.
    SESSION = subprocess.Popen(["wine", CROSS / "platform_test.exe", "idle"], env=ENV, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wine(CROSS / "platform_test.exe", "read", timeout=300)


def tearDownModule():
    SESSION.stdin.close()
    SESSION.wait(timeout=60)
    subprocess.run(["wineserver", "--kill"], env=ENV, check=False)


class SingleInstance(unittest.TestCase):
    exe = None

    @classmethod
    def setUpClass(cls):
        cls.exe = CROSS / "platform_test.exe"

    def test_a_first_instance_that_does_not_take_the_hand_off_fails_the_launch(self):
        # Exit code 10: the launch reports its hand-off as unanswered, within the shared
        # deadline of 5 s (the run's own time limit stops a launch that waits for good).
        for holder_args in (["hold-mutex"], ["broken-first", "hang"], ["broken-first", "refuse"]):
            with self.subTest(first=holder_args):
                holder = subprocess.Popen(["wine", self.exe, *holder_args], env=ENV, stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE)
                try:
                    self.assertEqual(holder.stdout.readline().strip(), b"held")
                    second = wine(self.exe, "second", "pelvar://login?code=1", timeout=40)
                    self.assertEqual(second.returncode, 10)
                finally:
                    holder.stdin.close()
                    holder.wait(timeout=60)
                    holder.stdout.close()

    def test_second_launch_hands_off_to_the_first(self):
        out = FILES / "primary.txt"
        primary = subprocess.Popen(["wine", self.exe, "primary", windows_path(out)], env=ENV,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        try:
            wait_for(lambda: out.exists() and "ready" in out.read_text(), "the first instance")

            # Another tag is answered without effect: the first instance records nothing.
            self.assertEqual(wine(self.exe, "other-tag").returncode, 0)

            cwd = FILES / "hand off dir"
            cwd.mkdir()
            second = wine(self.exe, "second", "pelvar://login?code=a b", "x|y", cwd=cwd)
            self.assertEqual(second.returncode, 0, second.stdout.decode(errors="replace"))
            self.assertEqual(primary.wait(timeout=60), 0)
        finally:
            if primary.poll() is None:
                primary.kill()

        sent = lines(second)
        self.assertEqual(sent[0], "cwd=" + windows_path(cwd))
        self.assertEqual(sent[2:], ["arg=second", "arg=pelvar://login?code=a b", "arg=x|y"])
        # The receiving side splits at every "|", so "x|y" arrives as two arguments.
        received = out.read_text(encoding="utf-8").splitlines()
        expected = ["ready", "handoff", sent[0], sent[1], "arg=second", "arg=pelvar://login?code=a b",
                    "arg=x", "arg=y", "end"]
        self.assertEqual(received, expected)


class SchemeRegistration(unittest.TestCase):
    def read(self):
        result = wine(CROSS / "platform_test.exe", "read")
        self.assertEqual(result.returncode, 0)
        return lines(result)

    def expected(self, exe):
        return [r"Software\Classes\pelvar|=URL:app.pelvar.desktop protocol",
                r"Software\Classes\pelvar|URL Protocol=",
                rf"Software\Classes\pelvar\DefaultIcon|={exe},0",
                rf'Software\Classes\pelvar\shell\open\command|="{exe}" "%1"']

    def test_values_read_back_and_rewritten_at_every_start(self):
        cases = [r"C:\Program Files\Pelvar\pelvar.exe", r"C:\Program Files\Pelvar Ação\pelvar.exe"]
        for exe in cases:
            with self.subTest(exe=exe):
                source = FILES / "exe-path.txt"
                source.write_bytes(exe.encode("utf-8"))
                self.assertEqual(wine(CROSS / "platform_test.exe", "register-from", windows_path(source)).returncode, 0)
                self.assertEqual(self.read(), self.expected(exe))

    def test_registers_the_running_program_from_a_folder_with_spaces(self):
        folder = FILES / "Program Files" / "Pelvar Desktop"
        folder.mkdir(parents=True)
        exe = folder / "pelvar app.exe"
        shutil.copy(CROSS / "platform_test.exe", exe)
        self.assertEqual(wine(exe, "register-self").returncode, 0)
        self.assertEqual(self.read(), self.expected(windows_path(exe)))


class InstallerLaunch(unittest.TestCase):
    def launch(self, name, kind, mode, package, extra_env=None):
        record = FILES / f"record-{name}.txt"
        cleanup = FILES / f"cleanup-{name}.txt"
        env = {"PELVAR_TEST_PACKAGE": windows_path(package), "PELVAR_RECORD_FILE": windows_path(record),
               "PELVAR_TEST_CLEANUP": windows_path(cleanup), **(extra_env or {})}
        result = wine(CROSS / "platform_test.exe", "install", kind, mode, "two words", "/x", env=env)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
        self.assertEqual(cleanup.read_text(), "cleanup\n")
        wait_for(record.exists, f"the installer of {name}")
        program, parameters, *self.seen = record.read_text(encoding="utf-8").splitlines()
        return program, parameters

    def test_nsis_installer_gets_the_argument_list_of_each_mode(self):
        app_args = r'/ARGS install nsis {mode} two" "words "/"x'
        cases = [("basicUi", "/UPDATE " + app_args), ("quiet", "/S /UPDATE /R " + app_args),
                 ("passive", "/P /UPDATE /R " + app_args)]
        folders = set()
        for mode, expected in cases:
            with self.subTest(mode=mode):
                program, parameters = self.launch(f"nsis-{mode}", "nsis", mode, CROSS / "recorder.exe")
                self.assertEqual(parameters, expected.format(mode=mode))
                folder, name = program.rsplit("\\", 1)
                self.assertEqual(name, "pelvar-update-setup.exe")
                self.assertRegex(folder, r"\\Temp\\pelvar-update-[^\\]+$")
                folders.add(folder)
        self.assertEqual(len(folders), len(cases), "each install uses a new folder")

    def test_the_installer_cannot_be_changed_until_it_started_and_its_folder_goes_at_the_next_start(self):
        for kind, package, extra in (
                ("nsis", CROSS / "recorder.exe", {}),
                ("msi", FILES / "held.msi", {"PELVAR_TEST_SYSTEMROOT": windows_path(FILES / "held root")})):
            with self.subTest(kind=kind):
                if kind == "msi":
                    (FILES / "held root" / "System32").mkdir(parents=True, exist_ok=True)
                    shutil.copy(CROSS / "recorder.exe", FILES / "held root" / "System32" / "msiexec.exe")
                    package.write_bytes(bytes.fromhex("D0CF11E0A1B11AE1") + b"not really a database")
                record = FILES / f"record-held-{kind}.txt"
                # The updater waits in its exit clean-up, holding the file, until the installer
                # has tried to change it.
                program, _ = self.launch(f"held-{kind}", kind, "passive", package, {
                    **extra, "PELVAR_RECORD_TRY_CHANGE": "1", "PELVAR_TEST_CLEANUP_AWAITS": windows_path(record)})
                self.assertEqual(self.seen, ["write denied", "rename denied"])
                folder = unix_path(program.rsplit("\\", 1)[0] if kind == "nsis" else self.msi_folder(record))
                self.assertTrue(folder.is_dir())
                # Something of the user's in a folder with our name is left alone.
                foreign = folder.parent / f"pelvar-update-foreign-{kind}"
                foreign.mkdir(exist_ok=True)
                (foreign / "notas.txt").write_text("minhas notas")
                wait_for(lambda: wine(CROSS / "platform_test.exe", "start-updater").returncode == 0
                         and not folder.exists(), "the folder to go at the next start")
                self.assertEqual((foreign / "notas.txt").read_text(), "minhas notas")

    @staticmethod
    def msi_folder(record: Path) -> str:
        parameters = record.read_text(encoding="utf-8").splitlines()[1]
        return re.match(r"/i (\S+)\\pelvar-update\.msi ", parameters).group(1)

    def test_arguments_longer_than_the_installer_reads_are_refused(self):
        # NSIS reads 1023 characters of its command line and drops the rest without a word.
        record = FILES / "record-too-long.txt"
        cleanup = FILES / "cleanup-too-long.txt"
        result = wine(CROSS / "platform_test.exe", "install", "nsis", "passive", "x" * 1000,
                      env={"PELVAR_TEST_PACKAGE": windows_path(CROSS / "recorder.exe"),
                           "PELVAR_RECORD_FILE": windows_path(record), "PELVAR_TEST_CLEANUP": windows_path(cleanup)})
        self.assertEqual(result.returncode, 2)
        self.assertIn("error=os argumentos do programa não cabem na linha de comando do instalador",
                      result.stdout.decode("utf-8", errors="replace"))
        self.assertFalse(record.exists(), "no installer started")
        self.assertFalse(cleanup.exists())

    def test_an_installer_that_does_not_start_keeps_the_instance(self):
        # Not a program: the shell cannot start it, the call returns with the failure, and
        # the exit clean-up (the single-instance claim) has not run.
        package = FILES / "not-a-program.exe"
        package.write_bytes(b"not a program at all")
        cleanup = FILES / "cleanup-refused.txt"
        result = wine(CROSS / "platform_test.exe", "install", "nsis", "passive",
                      env={"PELVAR_TEST_PACKAGE": windows_path(package), "PELVAR_TEST_CLEANUP": windows_path(cleanup)})
        self.assertEqual(result.returncode, 2, result.stdout.decode(errors="replace"))
        self.assertIn("error=", result.stdout.decode(errors="replace"))
        self.assertFalse(cleanup.exists())

    def test_msi_goes_to_msiexec_under_systemroot(self):
        root = FILES / "fake root"
        (root / "System32").mkdir(parents=True)
        shutil.copy(CROSS / "recorder.exe", root / "System32" / "msiexec.exe")
        package = FILES / "package.msi"
        package.write_bytes(bytes.fromhex("D0CF11E0A1B11AE1") + b"not really a database")
        program, parameters = self.launch("msi", "msi", "passive", package,
                                          {"PELVAR_TEST_SYSTEMROOT": windows_path(root)})
        self.assertEqual(program, windows_path(root / "System32" / "msiexec.exe"))
        match = re.fullmatch(r'/i (\S+\\pelvar-update\.msi) /passive /promptrestart AUTOLAUNCHAPP=True '
                             r'LAUNCHAPPARGS="install msi passive ""two words"" /x"', parameters)
        self.assertIsNotNone(match, parameters)


class Resources(unittest.TestCase):
    def test_version_block_icon_group_and_manifest(self):
        manifest_out = FILES / "manifest.xml"
        result = wine(CROSS / "platform_test.exe", "resources",
                      env={"PELVAR_TEST_MANIFEST_OUT": windows_path(manifest_out)})
        self.assertEqual(result.returncode, 0)
        version = json.loads((SOURCE / "settings" / "app.json").read_text())["version"]
        self.assertEqual(lines(result), [
            f"FileVersion#={version}.0", f"ProductVersion#={version}.0",
            "FileType=1", f"FileOS={0x40004}",
            "CompanyName=pelvar", "FileDescription=Pelvar", f"FileVersion={version}",
            "ProductName=Pelvar", f"ProductVersion={version}", "Translation=0,1200",
            "icon=32:32:png", "icon=16:32:png", "icon=24:32:png", "icon=48:32:png", "icon=64:32:png",
            "icon=256:32:png"])
        self.assertEqual(manifest_out.read_bytes(), (SOURCE / "assets" / "windows" / "pelvar.manifest").read_bytes())


class WebView2StandIn(unittest.TestCase):
    """The engine stand-in that replaces WebView2Loader.dll in the program's tests, and the real
    loader's answers on this machine, which has no runtime."""
    START = "https://app.example/index.html"
    BLOCKED = "https://blocked.example/"

    @classmethod
    def setUpClass(cls):
        if SDK is None:
            raise unittest.SkipTest("the WebView2 SDK could not be restored")

    def host_beside(self, name, loader):
        folder = FILES / name
        folder.mkdir()
        shutil.copy(CROSS / "standin_host.exe", folder)
        shutil.copy(loader, folder / "WebView2Loader.dll")
        return folder

    def test_real_loader_finds_no_runtime_and_the_stand_in_answers_alike(self):
        real = wine(self.host_beside("real-loader", SDK / "x64" / "WebView2Loader.dll") / "standin_host.exe", "probe")
        # HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), returned at once: the missing-runtime case.
        self.assertIn("create=0x80070002", lines(real))
        self.assertIn("version=0x80070002 null", lines(real))
        folder = self.host_beside("no-runtime", CROSS / "WebView2Loader.dll")
        page = standin.StandIn(folder)
        mirrored = wine(folder / "standin_host.exe", "probe", env=page.environment(no_runtime=True))
        self.assertEqual(lines(mirrored), lines(real))
        self.assertEqual(page.find(standin.call("CreateCoreWebView2EnvironmentWithOptions"))[0]["hr"], "0x80070002")

    def test_replayed_navigations_and_messages(self):
        folder = self.host_beside("stand-in", CROSS / "WebView2Loader.dll")
        page = standin.StandIn(folder)
        user_data = folder / "user data"
        host = subprocess.Popen(["wine", folder / "standin_host.exe", "run", windows_path(user_data)],
                                env={**ENV, **page.environment()}, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            page.wait(standin.event("NavigationCompleted", uri=self.START, is_success=True), "the first page")
            page.send("navigate", uri=self.BLOCKED)
            page.wait(standin.event("NavigationCompleted", uri=self.BLOCKED, is_success=False,
                                    web_error_status=standin.OPERATION_CANCELED), "the cancelled navigation")
            page.send("navigate", uri="https://app.example/next")
            page.wait(standin.event("NavigationCompleted", uri="https://app.example/next", is_success=True), "next")
            page.send("web_message", json={"n": 1, "text": "ação"})
            page.wait(standin.call("WebView.PostWebMessageAsJson"), "the answer to a JSON message")
            page.send("web_message", source="https://other.example/", json="hi")
            page.wait(standin.call("WebView.PostWebMessageAsString", text="text from https://other.example/: hi"),
                      "the answer to a string message")
            page.send("close_requested")
            self.assertEqual(host.wait(timeout=60), 0)
        finally:
            if host.poll() is None:
                host.kill()

        log = page.entries()
        created = page.find(standin.call("CreateCoreWebView2EnvironmentWithOptions"))[0]
        self.assertEqual((created["user_data_folder"], created["apartment"]), (windows_path(user_data), "STA"))
        script = page.find(standin.call("WebView.AddScriptToExecuteOnDocumentCreated"))[0]
        self.assertEqual(script["script"], "window.__host = { ready: true };\n// a second line")
        settings = [(e["call"], e["value"]) for e in log if e.get("call", "").startswith("Settings.put_")]
        self.assertEqual(settings, [("Settings.put_AreDevToolsEnabled", False), ("Settings.put_IsStatusBarEnabled", False)])
        self.assertTrue(page.find(standin.call("WebView.QueryInterface", interface="ICoreWebView2_5",
                                               hr="0x80004002")))
        starts = [(e["uri"], e["user_initiated"], e["cancel"]) for e in page.find(standin.event("NavigationStarting"))]
        self.assertEqual(starts, [(self.START, False, False), (self.BLOCKED, True, True),
                                  ("https://app.example/next", True, False)])
        self.assertEqual([e["uri"] for e in page.find(standin.event("SourceChanged"))],
                         [self.START, "https://app.example/next"])
        self.assertEqual(page.find(standin.call("WebView.PostWebMessageAsJson"))[0]["json"],
                         '{"echo":{"n":1,"text":"ação"}}')
        self.assertEqual([e["source"] for e in page.find(standin.event("WebMessageReceived"))],
                         ["https://app.example/next", "https://other.example/"])
        # What the host saw: completions with the script's id and "null", never a callback
        # inside a call into the loader or on another thread.
        reports = [e["text"] for e in page.find(standin.call("WebView.PostWebMessageAsString"))]
        self.assertEqual(reports[:2], [f"script id 0 {script['id']}", "script result 0 null"])
        self.assertFalse([r for r in reports if r.startswith(("synchronous", "callback off"))], reports)
        self.assertTrue(page.find(standin.call("Controller.Close")))


def main():
    global SOURCE, BUILD, CROSS, FILES, ENV
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--build", required=True, type=Path)
    options, rest = parser.parse_known_args()
    SOURCE, BUILD = options.source.resolve(), options.build.resolve()
    CROSS, FILES = BUILD / "cross", BUILD / "files"
    ENV = {**os.environ, "WINEPREFIX": str(BUILD / "wine-prefix"), "WINEDEBUG": "-all",
           "WINEARCH": "win64", "LANG": "C.UTF-8",
           # No Mono or Gecko download prompts while the prefix is made.
           "WINEDLLOVERRIDES": "mscoree,mshtml="}
    ENV.pop("LC_ALL", None)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
