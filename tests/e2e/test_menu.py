"""The View menu in the real app: its accelerators sent with xdotool, and its items reached
by keyboard navigation of the menu bar.

WebKitGTK's page zoom leaves window.devicePixelRatio and visualViewport.scale at 1 and
shows instead as a smaller (or larger) layout viewport in CSS pixels: the page measures
the zoom as the viewport width at 100 % divided by its current width."""

import unittest

from harness import AppTestCase, wait_until

# No page command is used here, so any loopback port serves; this one keeps clear of
# other runs on the usual development port.
PORT = 5273


class MenuTest(AppTestCase):
    port = PORT

    def start(self, path):
        self.app = self.desktop.start_app(env={"PELVAR_URL": self.server.url(path)})
        self.window = self.desktop.find_window("Pelvar")

    def wait_page(self, what, predicate):
        def check():
            seen = self.server.report("menu")
            return seen if seen and predicate(seen) else None
        return wait_until(check, timeout=30, what=what)

    def test_accelerators_zoom_and_reload_the_page(self):
        self.start("/e2e/menu")
        first = self.wait_page("first load", lambda seen: seen["loads"] == 1)
        width_at_100 = first["viewportWidth"]
        self.assertEqual(first["devicePixelRatio"], 1)

        def zoom_of(seen):
            return width_at_100 / seen["viewportWidth"]

        for key, factor in [("ctrl+equal", 1.1), ("ctrl+equal", 1.2), ("ctrl+minus", 1.1),
                            ("ctrl+0", 1.0), ("ctrl+minus", 0.9)]:
            self.desktop.key(self.window, key)
            self.wait_page(f"zoom {factor} after {key}",
                           lambda seen: abs(zoom_of(seen) - factor) < 0.005)

        self.desktop.key(self.window, "ctrl+r")
        reloaded = self.wait_page("reload", lambda seen: seen["loads"] == 2)
        self.assertEqual(reloaded["path"], "/e2e/menu/")
        self.assertIsNone(self.app.poll())

    def test_open_browser_opens_the_base_address_and_restart_is_disabled(self):
        self.start("/e2e/menu-away")
        self.wait_page("the page on another path", lambda seen: seen["path"] == "/e2e/menu/")

        # F10 opens the first menu, Left wraps round to "Exibir", and Up picks its last
        # item that can be chosen: "Abrir no navegador" only while the restart item under
        # it is disabled (were it enabled, Return would restart instead of opening).
        self.desktop.key(self.window, "F10", "Left", "Up", "Return")
        calls = wait_until(self.desktop.xdg_open_calls, timeout=30, what="xdg-open")
        self.assertEqual(calls, [self.server.url("/e2e/menu-away")])
        self.assertIsNone(self.app.poll())


if __name__ == "__main__":
    unittest.main()
