import json
import os
import subprocess
import unittest

from harness import AppTestCase, Desktop, DevServer, http, wait_until


def post(server, name, value):
    http("POST", server.url(f"/__report/{name}"), json.dumps(value).encode())


class BridgeInTheWebViewTest(AppTestCase):
    """The bridge script and the facilities' page scripts, run by the real web view."""

    notifications = True
    file_manager = True

    def test_edge_cases_seen_from_the_page_and_from_the_desktop(self):
        reveal = self.desktop.path("home", "relatório.txt")
        with open(reveal, "w") as f:
            f.write("x")
        post(self.server, "bridge-plan", {"revealPath": reveal})
        self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/bridge")})
        try:
            seen = self.server.wait_report("bridge", timeout=60)
        except AssertionError:
            self.fail(f"no report; the page got to {self.server.report('bridge-progress')}")

        self.assertEqual(seen["shape"], {
            "desktop": True, "shell": "native", "platform": "linux", "scheme": "pelvar",
            "members": sorted(["desktop", "shell", "platform", "scheme", "openExternal", "attention",
                               "notify", "saveFile", "reveal", "updates"]),
            "updates": ["check", "install", "onChange", "state"], "hook": "function", "channel": "undefined"})
        self.assertEqual(seen["rerun"], {"sameBridge": True, "sameOpen": True})
        self.assertEqual(seen["returns"], {"openExternal": "undefined", "attention": "undefined",
                                           "reveal": "undefined"})
        self.assertEqual(seen["notify"], [{"resolved": None}] * 4)
        self.assertEqual(seen["saveFile"], {"rejected": "Invalid input length: 9", "type": "string"})
        self.assertEqual(seen["state"]["resolved"]["version"], "0.3.1")

        self.assertEqual(seen["onChange"], {"calls": ["counted:1", "after:1"],
                                            "removed": [True, False, True, True],
                                            "lonePush": "undefined"})
        self.assertEqual(seen["windowOpen"], {
            "absolute": "null",
            "externalAfterAbsolute": ["http://127.0.0.1:5173/e2e/elsewhere?via=open"],
            "externalAfterOthers": ["http://127.0.0.1:5173/e2e/elsewhere?via=open"]})

        clicks = seen["clicks"]
        left_alone = {"preventedAtTarget": False, "preventedAtEnd": False, "external": []}
        for name in ("fragment", "javascript", "sameOrigin"):
            self.assertEqual(clicks[name], left_alone, name)
        expected_outside = {
            "upperJavascript": "javascript:void(0)",
            "crossOrigin": "http://127.0.0.1:5173/e2e/elsewhere?via=link",
            "mailto": "mailto:someone@example.invalid",
            "tel": "tel:+5511999999999",
        }
        for name, url in expected_outside.items():
            self.assertEqual(clicks[name], {"preventedAtTarget": True, "preventedAtEnd": True,
                                            "external": [url]}, name)
        self.assertEqual(clicks["alreadyCancelled"],
                         {"preventedAtTarget": True, "preventedAtEnd": True, "external": []})
        # The opener facility's bubbling listener cancels modified same-origin clicks.
        for name in ("ctrlSameOrigin", "shiftSameOrigin"):
            self.assertEqual(clicks[name], {"preventedAtTarget": False, "preventedAtEnd": True,
                                            "external": []}, name)

        self.assertEqual(seen["alert"], "undefined")
        self.assertEqual(seen["confirm"], {"rejected": "Command plugin:dialog|confirm not allowed by ACL",
                                           "type": "string"})
        self.assertEqual(seen["notification"], {"permission": "denied", "asked": {"resolved": "denied"}})

        # A same-origin "_blank" link opened in place.
        landed = self.server.wait_report("bridge-landed", timeout=30)
        self.assertEqual(landed, {"href": self.server.url("/e2e/bridge/landed.html?from=blank"),
                                  "opener": None, "bridge": "object"})

        # Only http and https reached the browser launcher, in order, the marker last.
        marker = "https://example.invalid/marker"
        wait_until(lambda: marker in self.desktop.xdg_open_calls(), what="marker at xdg-open")
        self.assertEqual(self.desktop.xdg_open_calls(), [
            "http://127.0.0.1:5173/e2e/elsewhere?via=open",
            "http://127.0.0.1:5173/e2e/elsewhere?via=link",
            marker])

        shown = wait_until(lambda: self.desktop.recorded("show-items"), what="file manager call")
        self.assertEqual(len(shown), 1)
        self.assertEqual(len(shown[0]["uris"]), 1)
        self.assertTrue(shown[0]["uris"][0].startswith("file://"))
        self.assertTrue(shown[0]["uris"][0].endswith("/home/relat%C3%B3rio.txt"), shown[0]["uris"])

        notes = wait_until(lambda: len(self.desktop.recorded("notify")) >= 4 and self.desktop.recorded("notify"),
                           what="four notifications")
        self.assertEqual([(n["summary"], n["body"]) for n in notes],
                         [("Pelvar", ""), ("Pelvar", ""), ("Título", "Corpo da mensagem"),
                          ("Aviso \ufffd fim", "a\ufffdb")])
        for note in notes:
            self.assertEqual(note["app_name"], "Pelvar")
            # The icon the package installs under the identifier's name, and its entry.
            self.assertEqual(note["app_icon"], "app.pelvar.desktop")
            self.assertEqual(note["hints"].get("desktop-entry"), "app.pelvar.desktop")


class SlicedSaveTest(AppTestCase):
    """saveFile with payloads of more than one slice, through the real web view and save dialog."""

    def test_bad_symbols_in_slices_and_an_exact_multiple_of_the_slice(self):
        self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/save-sliced")})

        def visible_windows():
            return self.desktop.command("xdotool", "search", "--onlyvisible", "--name", ".").stdout.split()

        # Offsets of the whole text, answered before any dialog: the main window stands alone.
        # A slice made of characters JSON writes as themselves travels apart from its request,
        # the others inside it: both read the same.
        bad = self.server.wait_report("save-sliced-bad", timeout=60)
        self.assertEqual(bad, [{"rejected": f"Invalid symbol {symbol}, offset {offset}.", "type": "string"}
                               for symbol, offset in ((33, 1049576), (34, 1049600), (92, 100))])
        # Arguments the page object cannot send apart: read as JSON.stringify writes them.
        odd = self.server.wait_report("save-sliced-odd", timeout=30)
        self.assertEqual([pair[0] for pair in odd], [pair[1] for pair in odd])
        symbol = {"rejected": "Invalid symbol 33, offset 0.", "type": "string"}
        missing = {"rejected": "invalid args `data` for command `save_file`: command save_file missing required"
                               " key data", "type": "string"}
        self.assertEqual([pair[0] for pair in odd], [symbol, missing, missing, symbol, symbol, symbol, symbol])
        main = visible_windows()
        self.assertEqual(len(main), 1, main)

        post(self.server, "save-sliced-go", {})
        dialog = wait_until(lambda: [w for w in visible_windows() if w not in main], timeout=30,
                            what="the save dialog")
        # A whole path typed in the name field: the dialog's own folder is the working directory.
        target = self.desktop.path("home", "fatias.bin")
        self.desktop.key(dialog[-1], "ctrl+a")
        self.desktop.command("xdotool", "type", "--delay", "10", target)
        self.desktop.key(dialog[-1], "Return")
        saved = self.server.wait_report("save-sliced", timeout=30)
        self.assertEqual(saved, {"resolved": target})
        with open(target, "rb") as f:
            content = f.read()
        self.assertEqual(content, bytes((i * 7919 + 13) & 255 for i in range(1536 * 1024)))


class RefusedOriginsTest(unittest.TestCase):
    """Origins the access table does not grant: every command refused with the exact text."""

    def setUp(self):
        self.desktop = Desktop(file_manager=False)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.stop()
        self.desktop.close()

    def check_refused(self, server, page_url, origin):
        self.desktop.start_app(env={"PELVAR_URL": page_url})
        seen = server.wait_report("access", timeout=60)
        self.assertEqual(seen["origin"], origin)
        self.assertEqual(seen["bridge"], "object")
        for key, command in (("state", "update_state"), ("check", "check_updates"),
                             ("install", "install_update"), ("saveFile", "save_file"),
                             ("direct", "open_external")):
            self.assertEqual(seen[key], {"rejected": f"Command {command} not allowed by ACL",
                                         "type": "string"}, key)
        self.assertEqual(seen["notify"], {"resolved": "<undefined>"})
        self.assertEqual(seen["unknown"], {"rejected": "Command Notify not found", "type": "string"})
        self.assertEqual(self.desktop.recorded("notify"), [])
        self.assertEqual(self.desktop.xdg_open_calls(), [])

    def test_loopback_address_instead_of_the_host_name(self):
        server = DevServer()
        self.servers.append(server)
        self.check_refused(server, "http://127.0.0.1:5173/e2e/access/", "http://127.0.0.1:5173")

    def test_another_port_of_the_host_name(self):
        server = DevServer(port=5174)
        self.servers.append(server)
        self.check_refused(server, server.url("/e2e/access/"), "http://localhost:5174")


class SubFrameTest(AppTestCase):
    def test_a_frame_of_another_origin_cannot_run_a_command(self):
        self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/bridge-frame/")})
        seen = self.server.wait_report("bridge-frame", timeout=60)
        self.assertEqual(seen, {"ipc": "undefined", "bridge": "undefined", "channel": "undefined",
                                "topIpc": "SecurityError", "topChannel": "SecurityError",
                                "topDocument": "SecurityError"})
        marker = "https://example.invalid/top-marker"
        wait_until(lambda: marker in self.desktop.xdg_open_calls(), what="top page marker")
        self.assertEqual(self.desktop.xdg_open_calls(), [marker])


class AttentionTest(AppTestCase):
    def main_window(self):
        # GTK's hidden group leader carries the same name; the frame is the one with hints.
        def search():
            for window in self.desktop.windows_named("^Pelvar$"):
                props = self.desktop.command("xprop", "-id", window, "WM_NAME", "WM_HINTS").stdout
                if '"Pelvar"' in props and "group leader" in props:
                    return window
            return None
        return wait_until(search, what="the main window")

    def watch_hints(self, window):
        # The informational hint clears itself after a few seconds: record every change.
        log = open(self.desktop.path("logs", "wm-hints.log"), "w")
        spy = subprocess.Popen(["xprop", "-spy", "-id", window, "WM_HINTS"], env=self.desktop.env, stdout=log,
                               stderr=subprocess.DEVNULL, start_new_session=True)
        self.desktop.processes.append(spy)
        self.addCleanup(log.close)
        return log.name

    @staticmethod
    def urgent_seen(log):
        with open(log) as f:
            return "urgency hint bit is set" in f.read()

    def step(self, number, focused):
        post(self.server, f"attention-go-{number}", {"focused": focused})
        done = self.server.wait_report(f"attention-done-{number}", timeout=30)
        self.assertEqual(done, {"reply": {"resolved": None}, "focused": focused})

    def test_urgency_hint_only_when_the_window_is_not_focused(self):
        self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/attention/")})
        window = self.main_window()
        hints = self.watch_hints(window)
        self.desktop.command("xdotool", "windowfocus", "--sync", window)
        self.step(1, True)
        self.assertFalse(self.urgent_seen(hints))

        # Focus moves to another application's window, as when the user switches away.
        self.desktop.spawn(["xmessage", "-title", "pelvar-other", "outra janela"])
        other = wait_until(lambda: self.desktop.windows_named("^pelvar-other$"), what="other window")[0]
        self.desktop.command("xdotool", "windowfocus", "--sync", other)
        self.step(2, False)
        wait_until(lambda: self.urgent_seen(hints), what="urgency hint")


if __name__ == "__main__":
    unittest.main()
