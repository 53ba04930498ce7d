"""The update cycle in the real app: the end-to-end build, whose embedded settings point at
the dev server's release manifest and trust the test key, finds 0.3.2 after a short first
delay, downloads it with live progress, and installs it on the page's request."""

import os
import shutil
import unittest

from harness import PELVAR_BIN, Desktop, DevServer, http, wait_until
from releases import copy_program, install_as_a_debian_package, make_debian_package, publish_release


def make_release_package(path):
    """A runnable program marked as an AppImage (type 2 at offset 8), padded so that the
    download takes many chunks. When the app restarts into it, it prints the environment
    and exits with 0, which tells the test that the new image really ran."""
    with open("/usr/bin/env", "rb") as f:
        program = bytearray(f.read())
    program[8:11] = b"AI\x02"
    with open(path, "wb") as f:
        f.write(bytes(program) + b"\0" * (3 * 1024 * 1024))
    os.chmod(path, 0o755)


# The page reports every record pushed to it. The dev server holds each report this long
# and refuses the name if a page sends another meanwhile: reports sent side by side can land
# out of order and hide the last record, which would show only now and then.
REPORT_HOLD_MS = 150


class UpdatesTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(file_manager=False, notifications=False)
        fixtures, self.package = publish_release(self.desktop.path("state"), make_release_package)
        self.server = DevServer(fixtures=fixtures, hold_reports_ms=REPORT_HOLD_MS)
        self.server.clear_reports()
        # The app runs "as an AppImage" whose image file is this placeholder: from a copy
        # inside the folder that stands for the image's mount.
        self.image = self.desktop.path("home", "Pelvar.AppImage")
        shutil.copyfile("/bin/false", self.image)
        os.chmod(self.image, 0o755)
        self.appdir = self.desktop.path("mount_Pelvar")
        os.makedirs(os.path.join(self.appdir, "usr", "bin"))
        self.program = os.path.join(self.appdir, "usr", "bin", "pelvar")
        copy_program(self.program)

    def tearDown(self):
        self.server.stop()
        self.desktop.close()

    def start_and_wait_for_download(self, binary=None, appdir=None):
        app = self.desktop.start_app(binary=binary or self.program, env={
            "PELVAR_URL": self.server.url("/e2e/updates/"), "APPIMAGE": self.image,
            "APPDIR": appdir or self.appdir})

        def downloaded():
            pushes = self.server.report("update-pushes") or []
            return pushes if pushes and pushes[-1]["status"] in ("downloaded", "error") else None
        return app, wait_until(downloaded, timeout=60, what="the download to end")

    def assert_restarted_into_the_release(self, app):
        self.assertEqual(app.wait(30), 0)
        with open(self.image, "rb") as f, open(self.package, "rb") as g:
            self.assertEqual(f.read(), g.read())
        log = [name for name in os.listdir(self.desktop.path("logs")) if name.startswith("app-")]
        with open(self.desktop.path("logs", log[0])) as f:
            self.assertIn("APPIMAGE=" + self.image, f.read())

    def test_release_found_downloaded_with_progress_and_installed_on_request(self):
        app, pushes = self.start_and_wait_for_download()
        self.assertEqual(pushes[-1]["status"], "downloaded", pushes[-1])
        self.assertEqual(pushes[-1]["latest"], "0.3.2")
        self.assertEqual(pushes[-1]["progress"], 100)
        self.assertIsNone(pushes[-1]["error"])
        self.assertIsNone(pushes[-1]["downloadUrl"])

        # The page may load after the "checking" push; from the download on it sees all.
        statuses = [p["status"] for p in pushes]
        self.assertIn(statuses[0], ("checking", "downloading"))
        first = statuses.index("downloading")
        self.assertEqual(set(statuses[first:-1]), {"downloading"})
        progress = [p["progress"] for p in pushes if p["status"] == "downloading"]
        self.assertEqual(progress[0], 0)
        self.assertEqual(progress, sorted(progress))
        self.assertGreater(len(set(progress)), 5, progress)
        self.assertEqual(progress[-1], 100)
        self.assertIsInstance(pushes[first]["checkedAt"], int)
        self.assertIsNone(app.poll())

        # The page asks to install: the image is replaced and the app restarts into it.
        http("POST", self.server.url("/__report/update-install-go"), b"{}")
        self.assert_restarted_into_the_release(app)

    def test_an_appimage_inherited_from_another_program_is_not_replaced(self):
        # Started by "another AppImage": its APPIMAGE and APPDIR, this program elsewhere.
        other_mount = self.desktop.path("mount_Browser")
        os.makedirs(other_mount)
        app, pushes = self.start_and_wait_for_download(binary=PELVAR_BIN, appdir=other_mount)
        self.assertEqual(pushes[-1]["status"], "downloaded", pushes[-1])
        http("POST", self.server.url("/__report/update-install-go"), b"{}")
        reply = self.server.wait_report("update-install-reply", timeout=30)
        self.assertEqual(reply["resolved"]["error"],
                         "o AppImage indicado em APPIMAGE não é o desta cópia do Pelvar; a atualização foi recusada")
        self.assertIsNone(app.poll())
        with open(self.image, "rb") as f, open("/bin/false", "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_the_restart_item_is_enabled_once_downloaded_and_installs(self):
        app, pushes = self.start_and_wait_for_download()
        self.assertEqual(pushes[-1]["status"], "downloaded", pushes[-1])
        window = self.desktop.find_window("Pelvar")
        # F10 opens the first menu, Left wraps round to "Exibir" and Up picks its last
        # enabled item: "Reiniciar para atualizar" now, "Abrir no navegador" while the
        # restart item is still disabled.
        self.desktop.key(window, "F10", "Left", "Up", "Return")
        self.assert_restarted_into_the_release(app)
        self.assertEqual(self.desktop.xdg_open_calls(), [])


# Stands for pkexec when the user dismisses the password prompt: it answers 126 once the
# test lets it go (or after a minute), and marks when it has started.
REFUSED_DPKG = """#!/bin/sh
touch "{started}"
for i in $(seq 600); do [ -e "{release}" ] && break; sleep 0.1; done
exit 126
"""


class DebianUpdateTest(unittest.TestCase):
    """An installed program (not an AppImage) updated by the package installer restarts
    into the file the installer put in its place, not into the deleted old one."""

    def setUp(self):
        self.desktop = Desktop(file_manager=False, notifications=False)
        fixtures, self.package = publish_release(self.desktop.path("state"), make_debian_package)
        self.server = DevServer(fixtures=fixtures, hold_reports_ms=REPORT_HOLD_MS)
        self.server.clear_reports()
        self.program, self.received = install_as_a_debian_package(self.desktop)

    def tearDown(self):
        self.server.stop()
        self.desktop.close()

    def start_and_wait_for_download(self, env):
        app = self.desktop.start_app(binary=self.program, env=env)

        def downloaded():
            pushes = self.server.report("update-pushes") or []
            return pushes if pushes and pushes[-1]["status"] in ("downloaded", "error") else None
        pushes = wait_until(downloaded, timeout=60, what="the download to end")
        self.assertEqual(pushes[-1]["status"], "downloaded", pushes[-1])
        return app, pushes

    def test_restart_runs_the_newly_installed_program(self):
        app, _ = self.start_and_wait_for_download({"PELVAR_URL": self.server.url("/e2e/updates/")})
        http("POST", self.server.url("/__report/update-install-go"), b"{}")
        # The new program prints its environment and ends; the old one would stay open.
        self.assertEqual(app.wait(30), 0)
        with open(self.received, "rb") as f, open(self.package, "rb") as g:
            self.assertEqual(f.read(), g.read())
        log = [name for name in os.listdir(self.desktop.path("logs")) if name.startswith("app-")]
        with open(self.desktop.path("logs", log[0])) as f:
            self.assertIn("PELVAR_URL=" + self.server.url("/e2e/updates/"), f.read())

    def test_a_refused_install_keeps_the_window_turning_and_the_single_instance(self):
        started = self.desktop.path("state", "installer-started")
        release = self.desktop.path("state", "installer-release")
        self.desktop.install_command("pelvar-test-dpkg", REFUSED_DPKG.format(started=started, release=release))
        env = {"PELVAR_URL": self.server.url("/e2e/updates/"), "PELVAR_API_URL": self.server.url("/")}
        app, pushes = self.start_and_wait_for_download(env)
        http("POST", self.server.url("/__report/update-install-go"), b"{}")
        wait_until(lambda: os.path.exists(started), what="the package installer to start")

        # While the password prompt is up, the window's event loop turns: a second launch is
        # taken by this instance and ends with 0, instead of waiting for the installer or
        # starting a second program.
        windows = self.desktop.windows_named("^Pelvar$")
        second = self.desktop.run_app(binary=self.program, env=env, timeout=20)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        self.assertFalse(os.path.exists(release))

        # Dismissed: the page's install answers with the failure, status unchanged, and the
        # record asked for after it is answered after it.
        with open(release, "w"):
            pass
        reply = self.server.wait_report("update-install-reply", timeout=30)
        record = reply["resolved"]
        self.assertEqual(record["error"], "o instalador de pacotes terminou com o código 126")
        self.assertEqual(record["status"], "downloaded")
        self.assertEqual({k: v for k, v in record.items() if k != "error"},
                         {k: v for k, v in pushes[-1].items() if k != "error"})
        self.assertEqual(reply["order"], ["install_update", "update_state"])
        self.assertEqual(reply["state"], record)

        # The instance still holds its claim: a sign-in link is handed to it.
        second = self.desktop.run_app("pelvar://login?code=e2e-after-refusal", binary=self.program, env=env)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        report = self.server.wait_report("signed-in", timeout=30)
        self.assertTrue(report["href"].endswith("/e2e/signed-in/?code=e2e-after-refusal"), report)
        self.assertIsNone(app.poll())
        self.assertEqual(self.desktop.windows_named("^Pelvar$"), windows)


if __name__ == "__main__":
    unittest.main()
