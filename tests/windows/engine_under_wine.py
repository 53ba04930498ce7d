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
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE / "engine"), str(HERE.parent / "e2e")]

import run_app_under_wine as app  # noqa: E402
import standin  # noqa: E402
from chromium_engine import ChromiumEngine  # noqa: E402
from scenarios import SCENARIOS, post_plan  # noqa: E402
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


def browser_addresses(record: Path) -> list:
    """The addresses the browser recorder was started with, in order (three lines a start)."""
    if not record.exists():
        return []
    return [line.strip().strip('"') for line in record.read_text().splitlines()[1::3]]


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
            app.probe("close", app.WINDOW_CLASS)
            program.wait(timeout=60)
        finally:
            if program.poll() is None:
                program.kill()
            app.output(program, log_name=log_name)

    def run_scenario(self, scenario):
        name = scenario["name"]
        record = FILES / f"{name}-browser.txt"
        page = standin.StandIn(FILES / name)
        page.folder.mkdir()
        env = {**page.environment(), "PELVAR_WEBVIEW2_ENGINE": self.engine.address, "PELVAR_URL": scenario["url"],
               "PELVAR_RECORD_FILE": standin.windows_path(record), "PELVAR_RECORD_APPEND": "1"}
        server = self.DevServer(port=scenario["server_port"])
        post_plan(server, scenario)
        program = app.start(self.folder, env=env, log_name=name)
        try:
            self.assertEqual(server.wait_report(scenario["report"], timeout=120), scenario["expected"])
            if scenario["browser"]:
                wait_for(lambda: len(browser_addresses(record)) >= len(scenario["browser"]), "the browser recorder")
            self.assertEqual(browser_addresses(record), scenario["browser"])
        finally:
            server.stop()
            self.close_program(program, name)

    def test_a_crashed_renderer_reloads_the_page(self):
        record = FILES / "crash-browser.txt"
        page = standin.StandIn(FILES / "crash")
        page.folder.mkdir()
        env = {**page.environment(), "PELVAR_WEBVIEW2_ENGINE": self.engine.address,
               "PELVAR_URL": "http://localhost:5173/e2e/startup/", "PELVAR_RECORD_FILE": standin.windows_path(record)}
        server = self.DevServer(port=5173)
        program = app.start(self.folder, env=env, log_name="crash")
        try:
            server.wait_report("startup", timeout=120)
            server.clear_reports()
            self.engine.crash_renderer()
            page.wait(standin.event("ProcessFailed", kind=standin.RENDER_PROCESS_EXITED), "the crash")
            page.wait(standin.call("WebView.Reload"), "the reload")
            self.assertEqual(server.wait_report("startup", timeout=60)["origin"], "http://localhost:5173")
        finally:
            server.stop()
            self.close_program(program, "crash")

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
