import json
import os
import signal
import unittest
import urllib.parse

from harness import (AppTestCase, Desktop, DevServer, RecordingServer, free_port, http, kill_web_processes,
                     offline_page_shown, wait_until)


class OfflineStartTest(unittest.TestCase):
    def test_a_retry_redirected_to_another_origin_does_not_end_the_retries(self):
        desktop = Desktop(notifications=False, file_manager=False)
        self.addCleanup(desktop.close)
        port = free_port()
        maintenance = RecordingServer()
        self.addCleanup(maintenance.stop)
        elsewhere = maintenance.url("/manutencao")
        app = desktop.start_app(env={"PELVAR_URL": f"http://localhost:{port}/e2e/startup"})
        wait_until(lambda: offline_page_shown(desktop), timeout=30, interval=0.5, what="the offline page")
        # The server comes back sending the app's address to a maintenance page elsewhere,
        # for two retries, then serves the app again.
        redirecting = RecordingServer(port=port, respond=lambda path: (302, {"Location": elsewhere}))
        wait_until(lambda: len(redirecting.requests) >= 2, timeout=60, interval=0.2, what="two redirected retries")
        redirecting.stop()
        server = DevServer(port=port)
        self.addCleanup(server.stop)
        seen = server.wait_report("startup", timeout=60)
        self.assertEqual(seen["origin"], f"http://localhost:{port}")
        wait_until(lambda: not offline_page_shown(desktop), interval=0.5, what="the web app's page")
        # The browser got the maintenance address once, and nothing reached that origin.
        self.assertEqual(desktop.xdg_open_calls(), [elsewhere])
        self.assertEqual(maintenance.requests, [])
        self.assertIsNone(app.poll())


class ResilienceTest(AppTestCase):
    def test_a_lost_web_process_reloads_once_then_the_own_page_shows(self):
        app = self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/startup")})
        self.server.wait_report("startup", timeout=30)
        for loss in range(2):
            self.server.clear_reports()
            kill_web_processes(app.pid)
            if loss == 0:
                self.assertEqual(self.server.wait_report("startup", timeout=30)["origin"],
                                 "http://localhost:5173")
        # Lost again within the minute: the program's own page, not a reload loop.
        wait_until(lambda: offline_page_shown(self.desktop), timeout=30, interval=0.5,
                   what="the offline page")
        self.assertIsNone(self.server.report("startup"))
        # "Recarregar" on that page loads the web app's address, not the page again.
        self.desktop.key(self.desktop.find_window("Pelvar"), "ctrl+r")
        self.assertEqual(self.server.wait_report("startup", timeout=30)["origin"], "http://localhost:5173")
        self.assertIsNone(app.poll())

    def test_other_origins_are_stopped_before_any_request_leaves(self):
        # A site of another origin that is up and notes every request, one that is down,
        # and the dev server itself, which answers as another origin than the page's.
        other = RecordingServer()
        self.addCleanup(other.stop)
        dead = f"http://127.0.0.1:{free_port()}/conta"
        leaked = "http://127.0.0.1:5173/__report/leaked"
        # Each address plain and with what a strict parser refuses but the engine sends: a
        # stray "%", odd escapes, a "%" in the fragment.
        targets = [other.url("/entrar"), other.url("/x?q=%"), other.url("/x%zz/%?q=%25%"), other.url("/y#%")]

        def redirect(target):
            return self.server.url("/__redirect?code=307&to=" + urllib.parse.quote(target, safe=""))

        steps = [{"how": "location", "to": dead}, {"how": "form", "to": leaked}]
        for target in targets:
            steps += [{"how": "location", "to": target},
                      {"how": "form", "to": target},
                      {"how": "refresh", "to": target},
                      {"how": "location", "to": redirect(target)},
                      # A 307 keeps the form's method and body for the next hop.
                      {"how": "form", "to": redirect(target)}]
        http("POST", self.server.url("/__report/leave-plan"), json.dumps({"steps": steps}).encode())
        self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/leave")})
        result = self.server.wait_report("leave-result", timeout=60)
        self.assertTrue(result["stayed"], result)
        self.assertEqual(result["loads"], 1)
        # Nothing reached the other origins: no request, no form body.
        self.assertEqual(other.requests, [])
        self.assertIsNone(self.server.report("leaked"))
        # The browser got each address instead. A step that the next one overtakes on a busy
        # machine is cancelled before its request exists, so not every attempt is counted.
        calls = self.desktop.xdg_open_calls()
        self.assertEqual(sorted(set(calls)), sorted({dead, leaked, *targets}))
        self.assertLessEqual(len(calls), len(steps))

    def test_replies_reach_a_page_that_wrote_itself_anew(self):
        self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/reopen")})
        self.assertEqual(self.server.wait_report("reopen", timeout=30),
                         {"settled": True, "version": "0.3.1"})

    def assert_cookie_kept_across_a_restart(self):
        env = {"PELVAR_URL": self.server.url("/e2e/cookie")}
        for expected in ("", "pelvar_session=kept"):
            self.server.clear_reports()
            app = self.desktop.start_app(env=env)
            self.assertEqual(self.server.wait_report("cookie", timeout=30), {"received": expected})
            os.killpg(app.pid, signal.SIGTERM)
            app.wait(10)

    def test_cookies_are_kept_across_a_restart(self):
        self.assert_cookie_kept_across_a_restart()
        jar = self.desktop.path("data", "app.pelvar.desktop", "cookies.sqlite")
        self.assertTrue(os.path.isfile(jar))

    def test_open_data_folders_are_tightened_and_a_damaged_jar_is_set_aside(self):
        # As an earlier version left them: folders other users can read, a jar of the
        # umask's mode, and that jar broken (a crash, a full disk).
        data = self.desktop.path("data", "app.pelvar.desktop")
        cache = self.desktop.path("cache", "app.pelvar.desktop")
        for folder in (data, cache):
            os.makedirs(folder)
            os.chmod(folder, 0o755)
        jar = os.path.join(data, "cookies.sqlite")
        damaged = b"not a cookie jar\n" * 300
        with open(jar, "wb") as f:
            f.write(damaged)
        os.chmod(jar, 0o644)

        self.assert_cookie_kept_across_a_restart()

        for path, mode in ((data, 0o700), (cache, 0o700), (jar, 0o600)):
            self.assertEqual(os.stat(path).st_mode & 0o777, mode, path)
        aside = [name for name in os.listdir(data) if name.startswith("cookies.sqlite.damaged-")]
        self.assertEqual(len(aside), 1, os.listdir(data))
        with open(os.path.join(data, aside[0]), "rb") as f:
            self.assertEqual(f.read(), damaged)


if __name__ == "__main__":
    unittest.main()
