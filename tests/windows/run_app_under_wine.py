#!/usr/bin/env python3
"""The real pelvar.exe under Wine: its window, menus, web view, page channel and second launch.

Cross-builds the program (the root project for Windows, with the end-to-end settings, whose
release server is on loopback) into <build>/app and the helpers of tests/windows into
<build>/cross, then runs pelvar.exe in the private Wine prefix <build>/wine-prefix (made once
from the cached template of wine_prefix.py, shared with run_under_wine.py): once with the real WebView2Loader.dll, which finds no runtime
on this machine, and once with the engine stand-in in its place. The web app's address is the
development server's origin, http://localhost:5173, where nothing needs to listen. Needs an X
display: ctest runs it under xvfb-run.

    run_app_under_wine.py --source REPO --build DIR
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

import standin
import wine_prefix
import wine_process
from wine_process import wait_for
from standin import call, event, windows_path

SOURCE: Path
BUILD: Path
APP: Path
CROSS: Path
FILES: Path
ENV: dict
SDK: Path

WEB_APP = "http://localhost:5173"
PAGE = WEB_APP + "/"
WINDOW_CLASS = "PelvarWindow"
# The program's offline page: its own answer to the request for the web app's document.
OFFLINE_PAGE = event("WebResourceRequested", uri=PAGE, responded=True)
# The calls that replace, reload or leave the page the user is on.
PAGE_CHANGES = ("WebView.NavigateToString", "WebView.Navigate", "WebView.Reload")


def wine(*args, env=None, timeout=120):
    return wine_process.run(ENV, *args, env=env, timeout=timeout)


def probe(verb, *names, timeout=120):
    result = wine(CROSS / "window_probe.exe", verb, *names, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"window_probe {verb} {' '.join(names)} failed")
    return result.stdout.splitlines()


def build():
    global SDK
    SDK = Path(subprocess.run([SOURCE / "scripts" / "fetch-webview2-sdk.sh"], check=True, capture_output=True,
                              text=True).stdout.strip().splitlines()[-1])
    toolchain = SOURCE / "cmake" / "mingw-w64-x86_64.cmake"
    subprocess.run(["cmake", "-S", SOURCE / "tests" / "windows", "-B", CROSS, "-G", "Ninja",
                    f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_BUILD_TYPE=Release", f"-DWEBVIEW2_SDK_DIR={SDK}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", CROSS, "-j2", "--target", "window_probe", "tray_probe", "recorder", "webview2_standin",
                    "platform_test"],
                   check=True)
    # A prefix of the mingw libraries may be given; by default the build makes its own.
    deps = [f"-DPELVAR_MINGW_DEPS={os.environ['PELVAR_MINGW_DEPS']}"] if os.environ.get("PELVAR_MINGW_DEPS") else []
    subprocess.run(["cmake", "-S", SOURCE, "-B", APP, "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", *deps,
                    "-DCMAKE_BUILD_TYPE=Release", "-DPELVAR_PLATFORM=windows", "-DPELVAR_WERROR=ON",
                    "-DPELVAR_BUILD_TESTS=OFF", f"-DPELVAR_WEBVIEW2_SDK={SDK}",
                    f"-DPELVAR_SETTINGS_DIR={SOURCE / 'tests' / 'e2e' / 'settings'}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", APP, "-j2", "--target", "pelvar"], check=True)


def browser_command() -> str:
    """The shell's "open" command for web addresses in the test prefix: the recorder."""
    return f'"{windows_path(CROSS / "recorder.exe")}" "%1"'


def prepare_prefix():
    # Made once (a copy of the machine's cached template), then kept; shared with run_under_wine.py.
    wine_prefix.kept(BUILD / "wine-prefix", ENV)
    # The shell's "open" verb for web addresses starts the recorder instead of Wine's browser
    # hand-off (which would reach the host's browser); the recorder writes what it was given to
    # PELVAR_RECORD_FILE, which the program passes on. Wine's class root does not merge the
    # user's classes, so the machine's are replaced, in this private prefix only.
    for scheme in ("http", "https"):
        wine("reg", "add", rf"HKCR\{scheme}\shell\open\command", "/ve", "/t", "REG_SZ", "/d", browser_command(), "/f")


def setUpModule():
    build()
    if FILES.exists():
        shutil.rmtree(FILES)
    FILES.mkdir(parents=True)
    # One Wine server for every run below, so each start is short.
    subprocess.run(["wineserver", "-p"], env=ENV, check=False)
    prepare_prefix()


def tearDownModule():
    subprocess.run(["wineserver", "--kill"], env=ENV, check=False)


def focus_window(*then):
    """Gives the program's window the keyboard focus, as a click on its frame would, then runs
    the xdotool commands `then` (keys to press, say)."""
    window = wine_process.x_window(ENV, "Pelvar")
    # A click in the page activates the window again after another program (the browser a
    # test started) took the activation; keyboard focus alone would not. The keys wait until
    # the system has made it the active window.
    subprocess.run(["xdotool", "mousemove", "--window", window, "400", "300", "click", "1"], check=True, timeout=60)
    probe("activate", WINDOW_CLASS)
    subprocess.run(["xdotool", "windowfocus", "--sync", window, *then], check=True, timeout=60)


def start(folder: Path, *args, env=None, log_name="run"):
    out = open(FILES / f"{log_name}.out", "wb")
    process = subprocess.Popen(["wine", folder / "pelvar.exe", *args], env={**ENV, **(env or {})},
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    process.output_file = out
    return process


def output(process, log_name="run") -> str:
    process.output_file.close()
    return (FILES / f"{log_name}.out").read_bytes().decode("utf-8", errors="replace")


def dialog_then_end(program, title):
    """Reads the texts of the dialog titled `title`, dismisses it, and waits for the program to
    end; returns the texts, one a line, and the exit code."""
    try:
        texts = [line.removeprefix("text=") for line in probe("dialog", title)]
        code = program.wait(timeout=60)
    finally:
        if program.poll() is None:
            program.kill()
    return "\n".join(texts), code


def wait_for_web_app(page, what, after=0, deadline=60.0):
    """Waits for a load of the web app itself: one that succeeded and that the program did
    not answer with its offline page."""
    def loaded():
        entries = page.entries()
        answered = {(e.get("webview"), e.get("navigation_id")) for e in entries
                    if e.get("event") == "WebResourceRequested" and e.get("responded")}
        return any(e.get("event") == "NavigationCompleted" and e.get("uri") == PAGE and e.get("is_success")
                   and (e.get("webview"), e.get("navigation_id")) not in answered for e in entries[after:])
    wait_for(loaded, what, deadline=deadline)


def ask(page, command, source=PAGE, args=None):
    """Posts a request as the page's IPC object does; returns the program's answer."""
    key = f"test-{time.monotonic_ns()}"
    message = {"ipc": key, "id": 1, "cmd": command, "bytes": False, "args": args or {}}
    if command is None:
        del message["cmd"]
    page.send("web_message", source=source, json=json.dumps(message))
    answer = page.wait(lambda e: e.get("call") == "WebView.PostWebMessageAsJson" and key in e.get("json", ""),
                       f"the answer to {command} from {source}")
    return json.loads(answer["json"])


class MissingRuntime(unittest.TestCase):
    """The real loader on a machine without the runtime."""

    def test_error_dialog_then_the_fatal_start_up_failure(self):
        program = start(APP, log_name="missing-runtime")
        content, code = dialog_then_end(program, "Error")
        self.assertIn("WebView2 Runtime could not be found", content)
        self.assertIn("https://developer.microsoft.com/microsoft-edge/webview2/", content)
        self.assertIn("installed for another user account only", content)
        self.assertNotEqual(code, 0)
        self.assertIn("falha ao iniciar o Pelvar: setup failed: the WebView2 Runtime could not be found: ",
                      output(program, "missing-runtime"))


class NotificationIcons(unittest.TestCase):
    """The notification area keeps the icon of a program that has ended until the pointer
    passes over it; every icon the program added is deleted before it ends. The area is
    played by tray_probe.exe, which the shell finds before the desktop's own."""

    def test_no_icon_is_left_after_the_window_closes(self):
        folder = FILES / "tray"
        folder.mkdir()
        shutil.copy(APP / "pelvar.exe", folder)
        shutil.copy(CROSS / "WebView2Loader.dll", folder)
        page = standin.StandIn(folder)
        tray = subprocess.Popen(["wine", CROSS / "tray_probe.exe"], env=ENV, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        requests = []
        reader = threading.Thread(target=lambda: requests.extend(line.decode().split() for line in tray.stdout))
        program = None
        code = None
        try:
            self.assertEqual(tray.stdout.readline().strip(), b"ready")
            reader.start()
            program = start(folder, env={**page.environment(), "PELVAR_URL": WEB_APP}, log_name="tray")
            page.wait(event("NavigationCompleted", uri=PAGE, is_success=True), "the web app", deadline=120)
            for title in ("Exportação concluída", "Relatório pronto"):
                self.assertTrue(ask(page, "notify", args={"title": title, "body": "Veja a pasta Downloads."})["ok"])
            wait_for(lambda: len([r for r in requests if r[0] == "add"]) == 2, "both icons in the notification area")
            probe("close", WINDOW_CLASS)
            code = program.wait(timeout=60)
        finally:
            if program and program.poll() is None:
                program.kill()
            if program:
                output(program, "tray")
            tray.stdin.close()
            tray.wait(timeout=60)
            reader.join(timeout=60)
            tray.stdout.close()
        self.assertEqual(code, 0)
        added = {tuple(r[1:]) for r in requests if r[0] == "add"}
        deleted = {tuple(r[1:]) for r in requests if r[0] == "delete"}
        self.assertEqual(len(added), 2, requests)
        self.assertEqual(added - deleted, set(), requests)


class UnansweredHandOff(unittest.TestCase):
    """A running instance (played by platform_test.exe, same identifier) whose hand-off window
    never answers: its thread does not read its messages."""

    def test_second_launch_opens_no_window_says_so_and_fails(self):
        holder = subprocess.Popen(["wine", CROSS / "platform_test.exe", "broken-first", "hang"], env=ENV,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        second = None
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            second = start(APP, "pelvar://login?code=abc", log_name="unanswered")
            # A launch that opened its own window would show the missing runtime's "Error"
            # dialog instead (the real loader is beside it).
            texts = probe("dialog", "Pelvar")
            code = second.wait(timeout=60)
        finally:
            if second and second.poll() is None:
                second.kill()
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()
        self.assertIn("text=A instância aberta não respondeu; o link não foi entregue.", texts)
        self.assertEqual(code, 1)
        self.assertIn("Pelvar: a instância aberta não respondeu; o link não foi entregue.\n",
                      output(second, "unanswered").replace("\r\n", "\n"))


def stand_in_folder(name: str) -> Path:
    """A folder of its own with pelvar.exe and the engine stand-in beside it."""
    folder = FILES / name
    folder.mkdir()
    shutil.copy(APP / "pelvar.exe", folder)
    shutil.copy(CROSS / "WebView2Loader.dll", folder)
    return folder


def explorer_folders() -> dict:
    """The folders Wine's explorer.exe processes were started with, by process id: what the shell
    opens for SHOpenFolderAndSelectItems."""
    found = {}
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            args = (proc / "cmdline").read_bytes().decode("utf-8", errors="replace").split("\0")
        except OSError:
            continue
        if args and args[0].lower().endswith("explorer.exe") and len(args) > 1 and args[1] != "/desktop":
            found[int(proc.name)] = " ".join(args[1:]).strip()
    return found


class StartFailure(unittest.TestCase):
    """A web view that never starts: the runtime refuses the user data folder or fails
    otherwise, or never answers. Each ends the program after a native error dialog that says why."""

    def test_each_failure_is_shown_in_a_dialog_before_the_program_ends(self):
        rows = [
            ("environment:0x80070005", {}, ["a pasta de dados não pode ser usada.", "código 0x80070005"], True),
            ("environment:0x8007139f", {}, ["a pasta de dados está em uso por outro programa."], True),
            ("controller:0x80004005", {}, ["o Microsoft Edge WebView2 não pôde ser iniciado.", "código 0x80004005"],
             False),
            ("environment:never", {"PELVAR_TEST_WEB_VIEW_START_MS": "1500"},
             ["o Microsoft Edge WebView2 não respondeu em 2 segundos."], False),
            ("controller:never", {"PELVAR_TEST_WEB_VIEW_START_MS": "1500"},
             ["o Microsoft Edge WebView2 não respondeu em 2 segundos."], False),
        ]
        for number, (mode, extra, expected, names_folder) in enumerate(rows):
            with self.subTest(mode=mode):
                folder = stand_in_folder(f"start-failure-{number}")
                page = standin.StandIn(folder)
                program = start(folder, env={**page.environment(), "PELVAR_URL": WEB_APP,
                                             "PELVAR_WEBVIEW2_START": mode, **extra}, log_name=f"start-failure-{number}")
                content, code = dialog_then_end(program, "Pelvar")
                self.assertIn("O Pelvar não conseguiu abrir a janela: ", content)
                for text in expected:
                    self.assertIn(text, content)
                # A problem of the data folder names it, so the user knows where to look.
                self.assertEqual("\\app.pelvar.desktop" in content, names_folder, content)
                self.assertNotEqual(code, 0)
                self.assertIn("falha ao iniciar o Pelvar: setup failed: ", output(program, f"start-failure-{number}"))


class CommandLine(unittest.TestCase):
    """The program's own options, read before anything starts."""

    def test_version_and_help_print_and_open_no_window(self):
        folder = stand_in_folder("command-line")
        page = standin.StandIn(folder)
        rows = [("--version", "Pelvar 0.3.1\n"), ("--help", "Uso: pelvar [LINK]\n")]
        for option, text in rows:
            with self.subTest(option=option):
                done = wine(folder / "pelvar.exe", option, env=page.environment(), timeout=60)
                self.assertEqual(done.returncode, 0)
                self.assertTrue(done.stdout.replace("\r\n", "\n").startswith(text), done.stdout)
        # No web view was ever asked for.
        self.assertEqual(page.find(call("CreateCoreWebView2EnvironmentWithOptions")), [])


class TextOutsideTheCodePage(unittest.TestCase):
    """Environment values and paths with Portuguese accents, CJK and emoji, which the ANSI code
    page cannot hold."""

    NAME = "relatório 日本 😀"

    def test_web_app_address_from_the_environment(self):
        folder = stand_in_folder("address")
        page = standin.StandIn(folder)
        program = start(folder, env={**page.environment(), "PELVAR_URL": f"{WEB_APP}/{self.NAME}"}, log_name="address")
        try:
            navigated = page.wait(call("WebView.Navigate"), "the first navigation", deadline=120)
            probe("close", WINDOW_CLASS)
            program.wait(timeout=60)
        finally:
            if program.poll() is None:
                program.kill()
            output(program, "address")
        self.assertEqual(navigated["uri"], f"{WEB_APP}/{urllib.parse.quote(self.NAME)}/")


class WithStandIn(unittest.TestCase):
    """pelvar.exe with the engine stand-in beside it. The first load fails (as with no network)
    and the offline page shows; once the web app can be reached, the page's own retry loads
    it, and the tests play the page."""

    @classmethod
    def setUpClass(cls):
        cls.folder = FILES / "stand-in"
        cls.folder.mkdir()
        shutil.copy(APP / "pelvar.exe", cls.folder)
        shutil.copy(CROSS / "WebView2Loader.dll", cls.folder)
        cls.browser = FILES / "browser.txt"
        cls.page = standin.StandIn(cls.folder)
        # Every start of the browser adds its record, so a test sees each address it was given.
        cls.env = {**cls.page.environment(), "PELVAR_URL": WEB_APP, "PELVAR_RECORD_FILE": windows_path(cls.browser),
                   "PELVAR_RECORD_APPEND": "1"}
        # Read before the program starts: its first navigation cannot connect.
        cls.page.send("fail_uri", prefix=PAGE, status=standin.CANNOT_CONNECT)
        cls.program = start(cls.folder, env=cls.env)
        cls.page.wait(OFFLINE_PAGE, "the offline page", deadline=120)
        # The server comes up; nobody touches the window.
        cls.page.send("fail_uri", prefix=PAGE, status=0)
        wait_for_web_app(cls.page, "the web app by itself")
        # The window is active from its start, before its web view exists.
        cls.focused_at_start = bool(cls.page.find(event("GotFocus", webview=1)))

    @classmethod
    def tearDownClass(cls):
        code = None
        try:
            probe("close", WINDOW_CLASS)
            code = cls.program.wait(timeout=60)
        finally:
            if cls.program.poll() is None:
                cls.program.kill()
            output(cls.program)
        # Closing the only window ends the program.
        if code != 0:
            raise AssertionError(f"pelvar.exe ended with {code} after its window closed")

    def request(self, command, source=PAGE, args=None) -> str:
        """Posts a request as the page's IPC object does; returns its key for answer()."""
        key = f"test-{time.monotonic_ns()}"
        message = {"ipc": key, "id": 1, "cmd": command, "bytes": False, "args": args or {}}
        if command is None:
            del message["cmd"]
        self.page.send("web_message", source=source, json=json.dumps(message))
        return key

    def answer(self, key, what) -> dict:
        answer = self.page.wait(lambda e: e.get("call") == "WebView.PostWebMessageAsJson" and key in e.get("json", ""),
                                f"the answer to {what}")
        return json.loads(answer["json"])


    def ask(self, command, source=PAGE, args=None):
        return ask(self.page, command, source, args)

    def ask(self, command, source=PAGE, args=None):
        """Posts a request as the page's IPC object does; returns the program's answer."""
        return self.answer(self.request(command, source, args), f"{command} from {source}")

    def test_window_title_client_size_and_minimum(self):
        self.assertEqual(probe("show", WINDOW_CLASS), ["title=Pelvar", "client=1280x820"])
        self.assertEqual(probe("shrink", WINDOW_CLASS), ["client=960x600"])
        # The web view follows the client area.
        self.page.wait(call("Controller.put_Bounds", bounds=[0, 0, 960, 600]), "the web view's new bounds")

    def test_scripts_are_added_before_the_first_navigation(self):
        log = self.page.entries()
        created = self.page.find(call("CreateCoreWebView2EnvironmentWithOptions"))[0]
        self.assertTrue(created["user_data_folder"].endswith(r"\app.pelvar.desktop"), created["user_data_folder"])
        self.assertEqual(created["apartment"], "STA")
        first = next(i for i, e in enumerate(log) if e.get("call") == "WebView.Navigate")
        self.assertEqual(log[first]["uri"], PAGE)
        before = log[:first]
        scripts = [e["script"] for e in before if e.get("call") == "WebView.AddScriptToExecuteOnDocumentCreated"]
        self.assertEqual(len(scripts), 3)
        # The runtime runs them in frames too; each one runs in the top-level document only.
        for script in scripts:
            self.assertTrue(script.startswith("if (window === window.top) {\n"), script[:80])
        self.assertIn("window.chrome && window.chrome.webview", scripts[0])
        self.assertIn("__PELVAR_IPC__", scripts[0])
        self.assertIn("__pelvarPageShims", scripts[1])
        self.assertIn("scheme: 'pelvar'", scripts[2])
        self.assertNotIn("__PELVAR_SCHEME__", scripts[2])
        # Each one confirmed by the runtime before the navigation was asked for.
        self.assertEqual(len([e for e in before if e.get("event") == "AddScriptToExecuteOnDocumentCreatedCompleted"]), 3)

    def test_offline_page_when_the_web_app_cannot_be_reached(self):
        # Served at the web app's own address, so that a reload loads the web app.
        offline = self.page.find(OFFLINE_PAGE)[0]
        self.assertEqual((offline["status"], offline["headers"]), (200, "Content-Type: text/html; charset=utf-8"))
        html = offline["content"]
        self.assertIn("Tentar de novo", html)
        self.assertIn("Não foi possível abrir o Pelvar", html)
        self.assertIn(f'location.replace("{PAGE}")', html)
        self.assertEqual(self.page.find(call("WebView.NavigateToString")), [])

    def test_offline_page_retries_when_the_network_changes(self):
        mark = len(self.page.entries())
        self.page.send("fail_uri", prefix=PAGE, status=standin.CANNOT_CONNECT)
        self.page.send("navigation_failed", uri=PAGE, status=standin.CANNOT_CONNECT)
        self.page.wait(OFFLINE_PAGE, "the offline page", after=mark)
        # Retries after 1, 2 and 4 s fail; the next one would wait 8 s.
        failed = event("NavigationCompleted", uri=PAGE, is_success=False, web_error_status=standin.CANNOT_CONNECT)
        wait_for(lambda: len(self.page.find(failed, after=mark)) >= 4, "three retries", deadline=30)
        self.page.send("fail_uri", prefix=PAGE, status=0)
        changed = len(self.page.entries())
        probe("network-changed", WINDOW_CLASS)
        wait_for_web_app(self.page, "the web app after the change", after=changed, deadline=5)

    def test_process_failure_reloads_once_then_shows_the_offline_page(self):
        shown = len(self.page.find(OFFLINE_PAGE))
        mark = len(self.page.entries())
        self.page.send("process_failed", kind=standin.RENDER_PROCESS_EXITED)
        self.page.wait(call("WebView.Reload"), "the reload", after=mark)
        self.page.send("process_failed", kind=standin.RENDER_PROCESS_EXITED)
        self.page.wait(OFFLINE_PAGE, "the offline page", after=mark)
        self.assertEqual(len(self.page.find(OFFLINE_PAGE)), shown + 1)
        # It waits for the user; the View menu's "Recarregar" (Ctrl+R) loads the web app.
        shown_at = len(self.page.entries())
        focus_window("key", "ctrl+r")
        self.page.wait(event("NavigationStarting", uri=PAGE), "the reload", after=shown_at)
        wait_for_web_app(self.page, "the web app again", after=shown_at)

    def assert_page_kept(self, mark):
        """Nothing replaced, reloaded or navigated the app's page since the log entry `mark`."""
        for name in PAGE_CHANGES:
            self.assertEqual(self.page.find(call(name), after=mark), [], name)

    def test_download_keeps_the_page_and_goes_to_the_downloads_folder(self):
        mark = len(self.page.entries())
        export = WEB_APP + "/export?format=csv"
        # The prefix is kept between runs, and so is its Downloads folder: a new name each run.
        name = f"relatório-{time.time_ns()}.csv"
        self.page.send("download", uri=export, file_name=name, content="a;b\n")
        done = self.page.wait(event("DownloadStarting", uri=export), "the download", after=mark)
        failed = self.page.find(event("NavigationCompleted", uri=export), after=mark)[0]
        self.assertEqual((failed["is_success"], failed["web_error_status"]), (False, standin.CONNECTION_ABORTED))
        # The runtime's own download dialog, and the file in the user's Downloads folder.
        self.assertEqual((done["cancel"], done["download_dialog"], done["saved"]), (False, True, True))
        self.assertTrue(done["result_file_path"].endswith("\\Downloads\\" + name), done["result_file_path"])
        self.assert_page_kept(mark)

    def test_busy_page_is_neither_reloaded_nor_replaced(self):
        mark = len(self.page.entries())
        # The runtime reports an unresponsive page again every few seconds until it answers.
        self.page.send("unresponsive", times=4, interval_ms=250)
        unresponsive = event("ProcessFailed", kind=standin.RENDER_PROCESS_UNRESPONSIVE)
        wait_for(lambda: len(self.page.find(unresponsive, after=mark)) == 4
                 or self.page.find(lambda e: e.get("call") in PAGE_CHANGES, after=mark), "four reports or a reload")
        self.assertEqual(len(self.page.find(unresponsive, after=mark)), 4)
        self.assert_page_kept(mark)

    def test_pop_up_nobody_asked_for_opens_nothing(self):
        mark = len(self.page.entries())
        unasked = "https://example.net/unasked"
        self.page.send("new_window", uri=unasked, user_initiated=False)
        asked = "https://example.net/asked"
        self.page.send("new_window", uri=asked)
        self.assertEqual(self.page.wait(event("NewWindowRequested", uri=unasked), "the pop-up", after=mark)["outcome"],
                         "handled")
        wait_for(lambda: self.browser.exists() and asked in self.browser.read_text(), "the browser with the asked page")
        self.assertNotIn(unasked, self.browser.read_text())

    def browser_started(self, address) -> int:
        """When the browser process given `address` was created (FILETIME units, as the stand-in's `at`)."""
        wait_for(lambda: self.browser.exists() and address in self.browser.read_text(), f"the browser with {address}")
        lines = self.browser.read_text().splitlines()
        given = next(i for i in range(1, len(lines), 3) if address in lines[i])
        return int(lines[given + 1].removeprefix("created "))

    def test_browser_opens_after_the_engine_event_returns(self):
        # The runtime forbids a nested message loop or modal UI inside its event handlers, and
        # the shell's open verb may run either: the browser starts once the handler has returned.
        rows = [("navigate", "https://example.net/after-navigation", "NavigationStarting"),
                ("new_window", "https://example.net/after-new-window", "NewWindowRequested")]
        for command, address, name in rows:
            with self.subTest(command=command):
                mark = len(self.page.entries())
                self.page.send(command, uri=address)
                handled = self.page.wait(event(name, uri=address), f"the {name} handlers", after=mark)
                self.assertGreater(self.browser_started(address), handled["at"])
                self.assertEqual(self.page.find(event("NestedMessageLoop"), after=mark), [])

    def test_minimised_window_hides_the_page(self):
        # The page's visibility follows the window: hidden while minimised, visible again after.
        for verb, state in (("minimize", "hidden"), ("restore", "visible")):
            mark = len(self.page.entries())
            probe(verb, WINDOW_CLASS)
            self.page.wait(event("DocumentVisibilityChanged", visibility_state=state), f"the page {state}",
                           after=mark, deadline=20)

    def test_first_web_view_takes_the_keyboard_focus(self):
        self.assertTrue(self.focused_at_start, "the first web view never got the focus")

    def test_lost_browser_process_gets_a_new_web_view(self):
        mark = len(self.page.entries())
        self.page.send("process_failed", kind=standin.BROWSER_PROCESS_EXITED)
        self.page.wait(call("Controller.Close"), "the dead web view closed", after=mark)
        self.page.wait(call("CreateCoreWebView2EnvironmentWithOptions"), "a new environment", after=mark)
        self.page.wait(event("NavigationCompleted", uri=PAGE, is_success=True), "the web app in it", after=mark)
        # Once more within a minute: the new web view starts on the offline page.
        mark = len(self.page.entries())
        self.page.send("process_failed", kind=standin.BROWSER_PROCESS_EXITED)
        offline = self.page.wait(event("WebResourceRequested", uri=PAGE), "the offline page", after=mark)
        self.assertTrue(offline["responded"], "the new web view loaded the web app")
        self.assertIn("Tentar de novo", offline["content"])
        # Its button.
        self.page.send("navigate", uri=PAGE)
        wait_for_web_app(self.page, "the web app again", after=mark)

    def test_page_commands_answered_for_the_web_app_and_refused_elsewhere(self):
        state = self.ask("update_state")
        self.assertTrue(state["ok"], state)
        self.assertEqual(list(state["payload"]),
                         ["version", "status", "latest", "progress", "error", "downloadUrl", "checkedAt"])
        self.assertEqual(state["payload"]["version"], "0.3.1")
        rows = [
            ("update_state", "https://other.example/", "Command update_state not allowed by ACL"),
            ("update_state", "http://localhost:5174/", "Command update_state not allowed by ACL"),
            ("nope", PAGE, "Command nope not found"),
            (None, PAGE, "invalid request"),
        ]
        for command, source, text in rows:
            with self.subTest(command=command, source=source):
                answer = self.ask(command, source)
                self.assertEqual((answer["id"], answer["ok"], answer["payload"]), (1, False, text))

    def test_save_file_slices_are_one_text_bound_to_their_opener_and_its_document(self):
        def refused(answer, text):
            self.assertEqual((answer["ok"], answer["payload"]), (False, text))

        opened = self.ask("save_file", args={"name": "a.bin", "size": "16"})
        self.assertTrue(opened["ok"], opened)
        key = opened["payload"]
        refused(self.ask("save_file", "http://localhost:5174/", {"transfer": key, "data": "Zm9v"}),
                "Command save_file not allowed by ACL")
        refused(self.ask("save_file", args={"transfer": "nope", "data": "Zm9v"}), "transferência desconhecida")
        self.assertEqual(self.ask("save_file", args={"transfer": key, "data": "Zm9vYmFy"})["ok"], True)
        # Offsets of the whole text; the transfer ends with its failure.
        refused(self.ask("save_file", args={"transfer": key, "data": "Zm9v!mFy"}), "Invalid symbol 33, offset 12.")
        refused(self.ask("save_file", args={"transfer": key, "data": "YmFy"}), "transferência desconhecida")

        # The document that opened a transfer is gone once its window navigates.
        opened = self.ask("save_file", args={"name": "a.bin", "size": "8"})
        mark = len(self.page.entries())
        self.page.send("navigate", uri=PAGE)
        self.page.wait(event("NavigationCompleted", uri=PAGE, is_success=True), "the page again", after=mark)
        refused(self.ask("save_file", args={"transfer": opened["payload"], "data": "Zm9v"}),
                "transferência desconhecida")

        # What leaves the document in place leaves a transfer open: a window of the app's own
        # origin, an attachment. The menu's reload of the same address, fragment and all, puts a
        # new document in its place, and the transfer is gone with the old one. Each row has a
        # transfer of its own.
        fragment = PAGE + "#secao"
        mark = len(self.page.entries())
        self.page.send("navigate", uri=fragment)
        self.page.wait(event("NavigationCompleted", uri=fragment, is_success=True), "the page's fragment", after=mark)
        rows = [
            ("a new window", lambda: self.page.send("new_window", uri=WEB_APP + "/janela"),
             event("NewWindowRequested"), (True, None)),
            ("a download", lambda: self.page.send("download", uri=WEB_APP + "/exportar",
                                                  file_name=f"guardado {time.time_ns()}.csv", content="a;b\n"),
             event("DownloadStarting"), (True, None)),
            ("the reload", lambda: focus_window("key", "ctrl+r"),
             event("NavigationCompleted", uri=fragment, is_success=True), (False, "transferência desconhecida")),
        ]
        for what, act, done, outcome in rows:
            with self.subTest(what):
                opened = self.ask("save_file", fragment, {"name": "a.bin", "size": "20"})
                self.assertTrue(opened["ok"], opened)
                mark = len(self.page.entries())
                act()
                self.page.wait(done, what, after=mark)
                answer = self.ask("save_file", fragment, {"transfer": opened["payload"], "data": "QUJD"})
                self.assertEqual((answer["ok"], answer["payload"]), outcome)
        mark = len(self.page.entries())
        self.page.send("navigate", uri=PAGE)
        self.page.wait(event("NavigationCompleted", uri=PAGE, is_success=True), "the page again", after=mark)

    def test_other_origins_go_to_the_browser(self):
        mark = len(self.page.entries())
        outside = "https://example.com/page?q=1"
        self.page.send("navigate", uri=outside)
        self.page.wait(event("NavigationStarting", uri=outside, cancel=True), "the cancelled navigation", after=mark)
        wait_for(lambda: self.browser.exists() and outside in self.browser.read_text(), "the browser")
        popup = "https://example.org/popup"
        self.page.send("new_window", uri=popup)
        self.assertEqual(self.page.wait(event("NewWindowRequested"), "the new window", after=mark)["outcome"], "handled")
        wait_for(lambda: popup in self.browser.read_text(), "the browser with the popup's address")
        inside = WEB_APP + "/other/path"
        self.page.send("navigate", uri=inside)
        self.page.wait(event("NavigationStarting", uri=inside, cancel=False), "the allowed navigation", after=mark)
        self.page.wait(event("NavigationCompleted", uri=inside, is_success=True), "the page", after=mark)

    def keys(self, *keys):
        """Presses keys in the program's window, as the user would."""
        mark = len(self.page.entries())
        focus_window("key", *keys)
        return self.page.wait(call("Controller.put_ZoomFactor"), f"the zoom factor after {keys}", after=mark)["value"]

    def test_accelerators_and_the_view_menu_change_the_zoom_factor(self):
        self.assertEqual(self.keys("ctrl+0"), 1.0)
        self.assertAlmostEqual(self.keys("ctrl+equal"), 1.1)
        self.assertAlmostEqual(self.keys("ctrl+minus"), 1.0)
        # The menu bar by keyboard: File, Edit, Window, Help, then "Exibir", whose third item
        # (after "Recarregar" and a separator, "Tamanho real") is "Aumentar".
        self.assertAlmostEqual(self.keys("F10", "Right", "Right", "Right", "Right", "Down", "Down", "Down", "Return"),
                               1.1)

    def test_menu_steps_from_the_zoom_the_user_gave_the_page(self):
        # Ctrl with the wheel or a pinch zooms the page to 150 %: the menu's next step is 160 %,
        # from the keypad's keys as from the main ones.
        mark = len(self.page.entries())
        self.page.send("user_zoom", value=1.5)
        self.page.wait(event("ZoomFactorChanged", value=1.5), "the user's zoom", after=mark)
        self.assertAlmostEqual(self.keys("ctrl+KP_Add"), 1.6)
        self.assertAlmostEqual(self.keys("ctrl+KP_Subtract"), 1.5)
        # Beyond the menu's range, the page is brought back to 300 %, and the steps go on from there.
        mark = len(self.page.entries())
        self.page.send("user_zoom", value=4.0)
        self.assertEqual(self.page.wait(call("Controller.put_ZoomFactor"), "the zoom within range", after=mark)["value"],
                         3.0)
        self.assertAlmostEqual(self.keys("ctrl+minus"), 2.9)
        mark = len(self.page.entries())
        self.page.send("user_zoom", value=0.25)
        self.assertEqual(self.page.wait(call("Controller.put_ZoomFactor"), "the zoom within range", after=mark)["value"],
                         0.5)
        self.assertAlmostEqual(self.keys("ctrl+equal"), 0.6)
        self.assertEqual(self.keys("ctrl+KP_0"), 1.0)

    def test_update_push_reaches_the_page(self):
        mark = len(self.page.entries())
        answer = self.ask("install_update")
        self.assertEqual(answer["payload"]["error"], "nenhuma atualização baixada")
        pushed = self.page.wait(lambda e: e.get("call") == "WebView.ExecuteScript"
                                and "nenhuma atualização baixada" in e.get("script", ""), "the push", after=mark)
        self.assertTrue(pushed["script"].startswith("window.__pelvarUpdateState && window.__pelvarUpdateState({"))

    def test_saved_file_outside_the_code_page_is_revealed(self):
        # A folder and a file whose names the ANSI code page cannot hold, chosen in the save dialog.
        folder = FILES / f"João 日本 😀 {time.time_ns()}"
        folder.mkdir()
        target = folder / "relatório 日本 😀.csv"
        key = self.request("save_file", args={"name": target.name, "data": base64.b64encode(b"a;b\n").decode()})
        probe("save", "*", windows_path(target))
        saved = self.answer(key, "save_file")
        self.assertEqual((saved["ok"], saved["payload"]), (True, windows_path(target)))
        self.assertEqual(target.read_bytes(), b"a;b\n")
        shown = windows_path(folder)
        try:
            answer = self.ask("reveal_path", args={"path": saved["payload"]})
            self.assertTrue(answer["ok"], answer)
            wait_for(lambda: any(shown in args for args in explorer_folders().values()), "the folder in explorer.exe")
        finally:
            # Wine's file manager window would stay over the program's own.
            for pid, args in explorer_folders().items():
                if shown in args:
                    os.kill(pid, 9)

    def test_version_while_an_instance_runs_is_not_handed_over(self):
        done = wine(self.folder / "pelvar.exe", "--version", env=self.env, timeout=60)
        self.assertEqual((done.returncode, done.stdout.replace("\r\n", "\n")), (0, "Pelvar 0.3.1\n"))

    def test_second_launch_hands_the_link_over_and_exits(self):
        second = wine(self.folder / "pelvar.exe", "pelvar://login?code=abc", env=self.env)
        self.assertEqual(second.returncode, 0)
        # The running instance redeems the code; nothing listens on the service's address, so
        # the redemption ends in its error dialog.
        texts = probe("dialog", "Pelvar")
        self.assertTrue(any(t.startswith("text=Não consegui entrar com o código: ") for t in texts), texts)

    def test_scheme_registered_for_this_program(self):
        exe = windows_path(self.folder / "pelvar.exe")
        rows = [(r"HKCU\Software\Classes\pelvar", "URL:app.pelvar.desktop protocol"),
                (r"HKCU\Software\Classes\pelvar\DefaultIcon", f"{exe},0"),
                (r"HKCU\Software\Classes\pelvar\shell\open\command", f'"{exe}" "%1"')]
        for key, value in rows:
            with self.subTest(key=key):
                shown = wine("reg", "query", key, "/ve").stdout
                self.assertIn(f"REG_SZ    {value}", shown)


def main():
    global SOURCE, BUILD, APP, CROSS, FILES, ENV
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--build", required=True, type=Path)
    options, rest = parser.parse_known_args()
    SOURCE, BUILD = options.source.resolve(), options.build.resolve()
    APP, CROSS, FILES = BUILD / "app", BUILD / "cross", BUILD / "app-files"
    ENV = {**os.environ, "WINEPREFIX": str(BUILD / "wine-prefix"), "WINEDEBUG": "-all", "WINEARCH": "win64",
           "LANG": "C.UTF-8", "WINEDLLOVERRIDES": "mscoree,mshtml="}
    ENV.pop("LC_ALL", None)
    ENV.pop("PELVAR_URL", None)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
