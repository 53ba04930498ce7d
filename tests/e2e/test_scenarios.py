import os
import unittest
import urllib.parse

from harness import Desktop, DevServer, kill_web_processes, offline_page_shown, wait_until
from releases import install_as_a_debian_package, make_debian_package, publish_release
from scenarios import (SCENARIOS, after_download, click_as_the_user, crash_the_renderer, named_fields, post_plan,
                       records, redeemed, save_through_the_dialog)


class ScenarioTableTest(unittest.TestCase):
    """The shared page scenarios against the Linux program (the same table runs against
    pelvar.exe under Wine with a real Chromium)."""

    @staticmethod
    def click_middle(desktop):
        """A real click of the pointer in the middle of the program's window."""
        # The visible one: the toolkit keeps a small hidden window of the same name.
        window = wait_until(lambda: desktop.command("xdotool", "search", "--onlyvisible", "--name",
                                                    "^Pelvar$").stdout.split(), what="the window")[0]
        geometry = dict(line.split("=", 1) for line in
                        desktop.command("xdotool", "getwindowgeometry", "--shell", window).stdout.split())
        # No --sync: from the second click on, the pointer is already there and would never move.
        desktop.command("xdotool", "mousemove", "--window", window, str(int(geometry["WIDTH"]) // 2),
                        str(int(geometry["HEIGHT"]) // 2), "click", "1")

    @staticmethod
    def answer_save_dialog(desktop, name, ask):
        """Lets the page ask, then answers the real save dialog: the home folder typed before the
        name the page suggested, which stays as it is."""
        def visible_windows():
            return desktop.command("xdotool", "search", "--onlyvisible", "--name", ".").stdout.split()
        main = wait_until(visible_windows, what="the window")
        ask()
        dialog = wait_until(lambda: [w for w in visible_windows() if w not in main], timeout=30,
                            what="the save dialog")[-1]
        desktop.key(dialog, "Home")
        desktop.command("xdotool", "type", "--delay", "10", desktop.path("home") + os.sep)
        desktop.key(dialog, "Return")
        chosen = desktop.path("home", name)
        return chosen, chosen

    @staticmethod
    def revealed(desktop, path):
        """Whether the file manager was asked to show the file."""
        return any([urllib.parse.unquote(uri) for uri in entry["uris"]] == ["file://" + path]
                   for entry in desktop.recorded("show-items"))

    def publish_release(self, desktop, scenario):
        """The scenario's release as a Debian package, and the program installed as one, with
        the stand-in for `pkexec dpkg` that puts a program which ends at once in its place.
        Returns the dev server's fixtures, the program to start and the check, given the
        program's process, that the installer got the package and the program restarted."""
        if "release" not in scenario:
            return None, None, lambda app: None
        fixtures, package = publish_release(desktop.path("state"), make_debian_package, version=scenario["release"])
        program, received = install_as_a_debian_package(desktop)

        def installed(app):
            self.assertEqual(app.wait(60), 0)
            with open(received, "rb") as got, open(package, "rb") as served:
                self.assertEqual(got.read(), served.read())
        return fixtures, program, installed

    def run_scenario(self, scenario):
        desktop = Desktop(notifications="notified" in scenario, file_manager=scenario.get("revealed", False))
        fixtures, program, installed = self.publish_release(desktop, scenario)
        server = None if scenario.get("offline_at_start") else DevServer(port=scenario["server_port"],
                                                                          fixtures=fixtures)
        try:
            if server:
                post_plan(server, scenario)
            env = {"PELVAR_URL": scenario["url"], **scenario.get("env", {})}
            app = desktop.start_app(*scenario.get("args", []), env=env, binary=program)
            if not server:
                wait_until(lambda: offline_page_shown(desktop), timeout=30, interval=0.5, what="the offline page")
                server = DevServer(port=scenario["server_port"], fixtures=fixtures)
                post_plan(server, scenario)
            if "second_launch" in scenario:
                server.wait_report(scenario["ready"], timeout=60)
                second = desktop.run_app(*scenario["second_launch"], env=env, timeout=60)
                self.assertEqual(second.returncode, 0, second.stderr.decode())
            def wait(test, what):
                wait_until(test, timeout=60, what=what)
            click_as_the_user(server, scenario, lambda: self.click_middle(desktop), wait,
                              lambda: len(desktop.xdg_open_calls()))
            crash_the_renderer(server, scenario, lambda: kill_web_processes(app.pid), wait)
            after_download(server, scenario, lambda name: os.path.exists(desktop.path("home", "Downloads", name)),
                           wait)
            expected, chosen = save_through_the_dialog(
                server, scenario, lambda name, ask: self.answer_save_dialog(desktop, name, ask))
            self.assertEqual(named_fields(server.wait_report(scenario["report"], timeout=60), expected), expected)
            installed(app)
            if scenario.get("offline_at_start"):
                wait_until(lambda: not offline_page_shown(desktop), interval=0.5, what="the web app's page")
            if scenario.get("offline_at_start") or "crash_renderer" in scenario:
                # Recovered in the same program, not by a new one.
                self.assertIsNone(app.poll())
            if chosen:
                with open(chosen, "rb") as saved:
                    self.assertEqual(saved.read(), scenario["save"][1])
            if scenario.get("revealed"):
                wait_until(lambda: self.revealed(desktop, chosen), what="the file manager")
            if "notified" in scenario:
                wait_until(lambda: len(desktop.recorded("notify")) >= len(scenario["notified"]), what="the notifications")
                self.assertEqual([(note["summary"], note["body"]) for note in desktop.recorded("notify")],
                                 scenario["notified"])
            if "redeemed" in scenario:
                self.assertEqual(redeemed(server), scenario["redeemed"])
            for report in scenario.get("absent", []):
                self.assertIsNone(server.report(report), report)
            for report, index, fields in scenario.get("records", []):
                wait_until(lambda: records(server, report, index), timeout=60, what=report)
                self.assertEqual(named_fields(records(server, report, index), fields), fields)
            if scenario["browser"]:
                wait_until(lambda: len(desktop.xdg_open_calls()) >= len(scenario["browser"]),
                           what="the browser launcher")
            self.assertEqual(desktop.xdg_open_calls(), scenario["browser"])
        finally:
            if server:
                server.stop()
            desktop.close()

    def test_every_scenario(self):
        for scenario in SCENARIOS:
            with self.subTest(scenario["name"]):
                self.run_scenario(scenario)


if __name__ == "__main__":
    unittest.main()
