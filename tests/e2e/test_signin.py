"""Sign-in links in the real app: at launch, through the desktop's scheme handler while the
app runs, and handed over by a second launch."""

import json
import os
import signal
import socket
import subprocess
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import Desktop, DevServer, http, wait_until


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SignInTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(file_manager=False, notifications=False)
        # A port of its own: the test needs no page access, only the fake service.
        self.server = DevServer(port=free_port())
        self.env = {"PELVAR_URL": self.server.url("/e2e/startup"), "PELVAR_API_URL": self.server.url("/")}
        self.handler = self.desktop.path("data", "applications", "app.pelvar.desktop-handler.desktop")

    def tearDown(self):
        self.server.stop()
        self.desktop.close()

    # --- helpers --------------------------------------------------------------------------
    def redeemed(self):
        status, body = http("GET", self.server.url("/__redeemed"))
        self.assertEqual(status, 200)
        return json.loads(body)

    def start_first(self, *args):
        app = self.desktop.start_app(*args, env=self.env)
        self.desktop.find_window("Pelvar", timeout=30)
        # The scheme is registered in setup, once the main window exists.
        wait_until(lambda: os.path.exists(self.handler), what="scheme handler entry")
        return app

    def signed_in_as(self, code):
        report = self.server.wait_report("signed-in", timeout=30)
        self.assertTrue(report["href"].endswith(f"/e2e/signed-in/?code={code}"), report)
        return report

    def second_launch(self, *args, env=None, timeout=30):
        result = self.desktop.run_app(*args, env={**self.env, **(env or {})}, timeout=timeout)
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def focused_window(self):
        return self.desktop.command("xdotool", "getwindowfocus", "-f").stdout.strip()

    def focus_elsewhere(self):
        self.desktop.spawn(["xmessage", "-name", "elsewhere", "outra janela"])
        other = self.desktop.find_window("elsewhere")
        self.desktop.command("xdotool", "windowfocus", "--sync", other)
        self.assertEqual(self.focused_window(), other)

    def dialogs_named_pelvar(self):
        found = []
        for window in self.desktop.windows_named("^Pelvar$"):
            kind = self.desktop.command("xprop", "-id", window, "_NET_WM_WINDOW_TYPE").stdout
            if "_NET_WM_WINDOW_TYPE_DIALOG" in kind:
                found.append(window)
        return found

    # --- tests ----------------------------------------------------------------------------
    def test_a_launch_link_is_redeemed_and_its_address_loaded(self):
        app = self.start_first("pelvar://login?code=e2e-launch")
        self.signed_in_as("e2e-launch")
        self.assertEqual(self.redeemed(), ["e2e-launch"])
        self.assertIsNone(app.poll())

    def test_a_link_opened_on_the_desktop_reaches_the_running_app(self):
        app = self.start_first()
        with open(self.handler) as f:
            entry = f.read()
        self.assertIn("MimeType=x-scheme-handler/pelvar;", entry)
        self.focus_elsewhere()
        # The desktop's own opener, not the recorder the harness puts on PATH: it finds the
        # handler through mimeapps.list and starts a second process, which exits with 0.
        opened = self.desktop.command("/usr/bin/xdg-open", "pelvar://login?code=e2e-desktop", timeout=60)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        self.signed_in_as("e2e-desktop")
        self.assertEqual(self.redeemed(), ["e2e-desktop"])
        wait_until(lambda: self.focused_window() in self.desktop.windows_named("^Pelvar$"),
                   what="the main window to have the focus")
        self.assertIsNone(app.poll())

    def test_a_failing_code_shows_the_error_dialog(self):
        self.start_first("pelvar://login?code=expired")
        wait_until(self.dialogs_named_pelvar, timeout=30, what="error dialog")
        self.desktop.screenshot(self.desktop.path("logs", "signin-error.png"))
        self.assertEqual(self.redeemed(), ["expired"])

    def test_second_launches_without_a_single_link_redeem_nothing(self):
        app = self.start_first("pelvar://login?code=e2e-one", "--two")
        self.focus_elsewhere()
        self.second_launch()
        focused = wait_until(lambda: self.focused_window() in self.desktop.windows_named("^Pelvar$")
                             and self.focused_window(), what="the main window to come forward")
        # The launcher's startup-notification id travels with the hand-off to the window.
        self.second_launch(env={"DESKTOP_STARTUP_ID": "pelvar-e2e-launch-1"})
        wait_until(lambda: '"pelvar-e2e-launch-1"' in self.desktop.command(
            "xprop", "-id", focused, "_NET_STARTUP_ID").stdout, what="the startup id on the window")
        windows = self.desktop.windows_named("^Pelvar$")
        self.second_launch("pelvar://login?code=e2e-two", "extra")
        self.second_launch("pelvar://login?code=e2e-pipe|x")
        # A good link last: once it is in, everything before it has been handled.
        self.second_launch("pelvar://login?code=e2e-last")
        self.signed_in_as("e2e-last")
        self.assertEqual(self.redeemed(), ["e2e-last"])
        self.assertIsNone(app.poll())
        # No second window: each second process ended before building one.
        self.assertEqual(self.desktop.windows_named("^Pelvar$"), windows)

    def test_idle_peers_on_the_instance_socket_delay_no_second_launch(self):
        app = self.start_first()
        idle = []
        try:
            for _ in range(40):
                peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                idle.append(peer)
                peer.connect(self.desktop.path("runtime", "app.pelvar.desktop", "instance.sock"))
            # Far less than the peers would hold it if each waited for a slot in turn.
            self.second_launch("pelvar://login?code=e2e-idle", timeout=15)
            self.signed_in_as("e2e-idle")
            self.assertEqual(self.redeemed(), ["e2e-idle"])
        finally:
            for peer in idle:
                peer.close()
        self.assertIsNone(app.poll())

    def test_a_stopped_first_instance_fails_later_launches_in_time(self):
        app = self.start_first()
        windows = self.desktop.windows_named("^Pelvar$")
        os.kill(app.pid, signal.SIGSTOP)
        try:
            def launch(*args):
                started = time.monotonic()
                result = self.desktop.run_app(*args, env=self.env, timeout=30)
                return result, time.monotonic() - started

            # Two at once: the later one is bounded by the same deadline, not queued behind.
            with ThreadPoolExecutor(2) as pool:
                with_link = pool.submit(launch, "pelvar://login?code=e2e-stopped")
                without_link = pool.submit(launch)
                results = [with_link.result(), without_link.result()]
            messages = ["Pelvar: a instância aberta não respondeu; o link não foi entregue.\n",
                        "Pelvar: a instância aberta não respondeu.\n"]
            for (result, seconds), message in zip(results, messages):
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr.decode())
                # Five seconds of waiting, plus the program's own start under a loaded machine.
                self.assertLess(seconds, 9)
            self.assertEqual(self.desktop.windows_named("^Pelvar$"), windows)
        finally:
            os.kill(app.pid, signal.SIGCONT)
        # Running again, the instance takes new links, but not the one whose launch gave up.
        self.second_launch("pelvar://login?code=e2e-after")
        self.signed_in_as("e2e-after")
        self.assertEqual(self.redeemed(), ["e2e-after"])
        self.assertIsNone(app.poll())


if __name__ == "__main__":
    unittest.main()
