#!/usr/bin/env python3
"""The shared page scenarios (tests/e2e/scenarios.py) against pelvar.exe under Wine, its page
in a real Chromium: the stand-in WebView2Loader.dll in its engine mode, with the driver of
tests/windows/engine behind it. The same pages and the same expected reports as the Linux
program's run; each program has its own browser recorder (here the shell's open verb for web
addresses, as run_app_under_wine.py sets it up).

    engine_under_wine.py --source REPO --build DIR
"""
import argparse
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE / "engine"), str(HERE.parent / "e2e")]

import releases  # noqa: E402
import run_app_under_wine as app  # noqa: E402
import standin  # noqa: E402
from chromium_engine import ChromiumEngine  # noqa: E402
from scenarios import (SCENARIOS, after_download, click_as_the_user, crash_the_renderer, named_fields,  # noqa: E402
                       post_plan, records, redeemed, save_through_the_dialog)
from wine_process import wait_for  # noqa: E402

FILES: Path


def setUpModule():
    app.build()
    if FILES.exists():
        shutil.rmtree(FILES)
    FILES.mkdir(parents=True)
    subprocess.run(["wineserver", "-p"], env=app.ENV, check=False)
    app.prepare_prefix()


def tearDownModule():
    subprocess.run(["wineserver", "--kill"], env=app.ENV, check=False)


# The name the program gives the installer it starts for an update.
INSTALLER_NAME = "\\pelvar-update-setup.exe"


def recorder_starts(record: Path) -> list:
    """(the recorder's own path, its parameters) for each start, in order (three lines a start)."""
    if not record.exists():
        return []
    lines = record.read_text().splitlines()
    return list(zip(lines[0::3], lines[1::3]))


def browser_addresses(record: Path) -> list:
    """The addresses the browser recorder was started with, in order."""
    return [parameters.strip().strip('"') for path, parameters in recorder_starts(record)
            if not path.endswith(INSTALLER_NAME)]


def installer_starts(record: Path) -> list:
    """(path, parameters) of each start of the recorder as the update's installer."""
    return [start for start in recorder_starts(record) if start[0].endswith(INSTALLER_NAME)]


def in_prefix(path: str) -> Path:
    """Where a path of the program's prefix is on this machine."""
    drive, rest = path.split(":", 1)
    return app.BUILD / "wine-prefix" / f"drive_{drive.lower()}" / rest.strip("\\").replace("\\", "/")


class NotificationArea:
    """tray_probe.exe standing in for the notification area (as run_app_under_wine.py uses it),
    and the icons the program asked it to add: it sees no titles or texts."""

    def __init__(self):
        self.process = subprocess.Popen(["wine", app.CROSS / "tray_probe.exe"], env=app.ENV, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        self.requests = []
        if self.process.stdout.readline().strip() != b"ready":
            self.close()
            raise AssertionError("tray_probe.exe did not start")
        self.reader = threading.Thread(
            target=lambda: self.requests.extend(line.decode().split() for line in self.process.stdout))
        self.reader.start()

    def added(self) -> set:
        return {tuple(request[1:]) for request in self.requests if request[0] == "add"}

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        if getattr(self, "reader", None):
            self.reader.join(timeout=60)
        self.process.stdout.close()


class ScenariosInChromium(unittest.TestCase):
    """One Chromium for every scenario; one program run each."""

    @classmethod
    def setUpClass(cls):
        import harness  # after main() has named the development server's binary
        cls.DevServer = harness.DevServer
        cls.folder = FILES / "program"
        cls.folder.mkdir()
        shutil.copy(app.APP / "pelvar.exe", cls.folder)
        shutil.copy(app.CROSS / "WebView2Loader.dll", cls.folder)
        cls.engine = ChromiumEngine(FILES / "engine")

    @classmethod
    def tearDownClass(cls):
        cls.engine.close()

    @staticmethod
    def close_program(program, log_name):
        """Closes the window, which ends the program, before the next run (a second one would
        hand its start to the first)."""
        try:
            # One that installed an update has ended by itself.
            if program.poll() is None:
                app.probe("close", app.WINDOW_CLASS)
            program.wait(timeout=60)
        finally:
            if program.poll() is None:
                program.kill()
            app.output(program, log_name=log_name)

    def prepare_run(self, name, url):
        """A run of the program on `url`: its stand-in log in FILES/name and the program's
        environment (the browser recorder in FILES/name-browser.txt)."""
        page = standin.StandIn(FILES / name)
        page.folder.mkdir()
        env = {**page.environment(), "PELVAR_WEBVIEW2_ENGINE": self.engine.address, "PELVAR_URL": url,
               "PELVAR_RECORD_FILE": standin.windows_path(FILES / f"{name}-browser.txt"), "PELVAR_RECORD_APPEND": "1"}
        return page, env

    @staticmethod
    def answer_save_dialog(folder, name, ask):
        """Lets the page ask, then answers the save dialog with a file in a folder of its own."""
        folder.mkdir()
        chosen = folder / name
        ask()
        app.probe("save", "*", standin.windows_path(chosen))
        return chosen, standin.windows_path(chosen)

    def publish_release(self, name, scenario):
        """The scenario's release, its package the recorder standing in for the installer (and
        writing, as the browser's does, to the run's record file). Returns the dev server's
        fixtures and the check, given the program and the record file, that the program started
        it as the update's installer with the package served, then ended."""
        if "release" not in scenario:
            return None, lambda program, record: None
        work = FILES / f"{name}-release"
        work.mkdir()

        def stand_in_installer(path):
            # Padded, so the download takes many pieces; the padding is the file's, not the program's.
            Path(path).write_bytes((app.CROSS / "recorder.exe").read_bytes() + bytes(1 << 20))
        fixtures, package = releases.publish_release(
            str(work), stand_in_installer, platforms=["windows-x86_64"],
            name=f"pelvar-{scenario['release']}-setup.exe", version=scenario["release"])

        def installed(program, record):
            self.assertEqual(program.wait(timeout=120), 0)
            wait_for(lambda: installer_starts(record), "the installer")
            [(path, parameters)] = installer_starts(record)
            self.assertRegex(path, r"\\pelvar-update-[0-9-]+\\pelvar-update-setup\.exe$")
            self.assertEqual(parameters, "/P /UPDATE /R /ARGS")
            self.assertEqual(in_prefix(path).read_bytes(), Path(package).read_bytes())
        return fixtures, installed

    def wait_for_the_offline_page(self, page, address):
        """Until the program shows its own offline page, nothing listening yet: Chromium's refused
        connection, its error page, then the program's page at the web app's address, answered
        by its handler before the request leaves."""
        failed = page.wait(standin.event("NavigationCompleted", is_success=False), "the failed load", deadline=120)
        self.assertEqual(failed["web_error_status"], standin.CANNOT_CONNECT)
        page.wait(standin.event("ContentLoading", is_error_page=True), "the error page")
        answered = page.wait(standin.event("WebResourceRequested", uri=address, responded=True), "the program's answer")
        self.assertEqual(answered["status"], 200)
        page.wait(standin.event("NavigationCompleted", uri=address, is_success=True), "the offline page shown")
        self.assertEqual(self.engine.evaluate("location.href"), address)
        self.assertEqual(self.engine.evaluate("document.getElementById('retry').textContent"), "Tentar de novo")

    def crash_renderer(self, page):
        """Ends the page's renderer; the program is told, and asks for the page again."""
        mark = len(page.entries())
        self.engine.crash_renderer()
        page.wait(standin.event("ProcessFailed", kind=standin.RENDER_PROCESS_EXITED), "the crash", after=mark)
        page.wait(standin.call("WebView.Reload"), "the reload", after=mark)

    def run_scenario(self, scenario):
        name = scenario["name"]
        record = FILES / f"{name}-browser.txt"
        page, env = self.prepare_run(name, scenario["url"])
        fixtures, installed = self.publish_release(name, scenario)
        server = None if scenario.get("offline_at_start") else self.DevServer(port=scenario["server_port"],
                                                                              fixtures=fixtures)
        if server:
            post_plan(server, scenario)
        env.update(scenario.get("env", {}))
        tray = NotificationArea() if "notified" in scenario else None
        program = app.start(self.folder, *scenario.get("args", []), env=env, log_name=name)
        try:
            if not server:
                self.wait_for_the_offline_page(page, scenario["url"])
                server = self.DevServer(port=scenario["server_port"], fixtures=fixtures)
                post_plan(server, scenario)
            if "second_launch" in scenario:
                server.wait_report(scenario["ready"], timeout=120)
                second = app.wine(self.folder / "pelvar.exe", *scenario["second_launch"], env=env, timeout=120)
                self.assertEqual(second.returncode, 0, second.stdout)

            def wait(test, what):
                wait_for(test, what, deadline=120)
            click_as_the_user(server, scenario, self.engine.click_middle, wait,
                              lambda: len(browser_addresses(record)))
            crash_the_renderer(server, scenario, lambda: self.crash_renderer(page), wait)

            def downloaded(file):
                # The stand-in saves a download where the runtime does, and logs where.
                saved = page.find(standin.event("DownloadStarting", saved=True))
                return any(entry["result_file_path"].endswith("\\Downloads\\" + file) for entry in saved)
            after_download(server, scenario, downloaded, wait)
            folder = FILES / f"{name}-saved"
            expected, chosen = save_through_the_dialog(
                server, scenario, lambda file, ask: self.answer_save_dialog(folder, file, ask))
            self.assertEqual(named_fields(server.wait_report(scenario["report"], timeout=120), expected), expected)
            installed(program, record)
            if chosen:
                self.assertEqual(chosen.read_bytes(), scenario["save"][1])
            if scenario.get("revealed"):
                shown = standin.windows_path(folder)
                try:
                    wait_for(lambda: any(shown in args for args in app.explorer_folders().values()), "the file manager")
                finally:
                    # Wine's file manager window would stay over the program's own.
                    for pid, args in app.explorer_folders().items():
                        if shown in args:
                            os.kill(pid, 9)
            if tray:
                wait_for(lambda: len(tray.added()) >= len(scenario["notified"]), "the notification icons")
                self.assertEqual(len(tray.added()), len(scenario["notified"]), tray.requests)
            if "redeemed" in scenario:
                self.assertEqual(redeemed(server), scenario["redeemed"])
            for report in scenario.get("absent", []):
                self.assertIsNone(server.report(report), report)
            for report, index, fields in scenario.get("records", []):
                wait_for(lambda: records(server, report, index), report, deadline=90)
                self.assertEqual(named_fields(records(server, report, index), fields), fields)
            if scenario["browser"]:
                wait_for(lambda: len(browser_addresses(record)) >= len(scenario["browser"]), "the browser recorder")
            self.assertEqual(browser_addresses(record), scenario["browser"])
        finally:
            if server:
                server.stop()
            self.close_program(program, name)
            if tray:
                tray.close()

    def test_an_attachment_downloads_and_the_page_stays(self):
        page, env = self.prepare_run("download", "http://localhost:5173/e2e/download/")
        server = self.DevServer(port=5173)
        program = app.start(self.folder, env=env, log_name="download")
        try:
            ready = server.wait_report("download-ready", timeout=120)
            # The prefix, and its Downloads folder, are kept between runs: a new name each run.
            name = f"relatório {time.time_ns()}.csv"
            export = "/__download/export?" + urllib.parse.urlencode({"bytes": "64", "name": name})
            mark = len(page.entries())
            server.post_report("download-step-1", {"action": "link", "href": export})
            done = page.wait(standin.event("DownloadStarting"), "the download", after=mark)
            failed = page.find(standin.event("NavigationCompleted", uri=server.url(export)), after=mark)
            self.assertEqual([(e["is_success"], e["web_error_status"]) for e in failed],
                             [(False, standin.CONNECTION_ABORTED)])
            self.assertEqual((done["cancel"], done["saved"]), (False, True))
            self.assertTrue(done["result_file_path"].endswith("\\Downloads\\" + name), done["result_file_path"])
            # The app's document is the one that started the download, its state kept.
            server.post_report("download-step-2", {"action": "state"})
            kept = server.wait_report("download-done-2", timeout=60)
            self.assertEqual((kept["marker"], kept["loads"], kept["typed"]),
                             (ready["marker"], 1, "estado da página"))
            self.assertEqual(page.find(standin.event("ContentLoading"), after=mark), [])
        finally:
            server.stop()
            self.close_program(program, "download")

    def test_every_scenario(self):
        for scenario in SCENARIOS:
            with self.subTest(scenario["name"]):
                self.run_scenario(scenario)


def main():
    global FILES
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--build", required=True, type=Path)
    options, rest = parser.parse_known_args()
    app.SOURCE, app.BUILD = options.source.resolve(), options.build.resolve()
    app.APP, app.CROSS, app.FILES = app.BUILD / "app", app.BUILD / "cross", app.BUILD / "engine-files"
    FILES = app.FILES
    app.ENV = {**os.environ, "WINEPREFIX": str(app.BUILD / "wine-prefix"), "WINEDEBUG": "-all", "WINEARCH": "win64",
               "LANG": "C.UTF-8", "WINEDLLOVERRIDES": "mscoree,mshtml="}
    app.ENV.pop("LC_ALL", None)
    app.ENV.pop("PELVAR_URL", None)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
