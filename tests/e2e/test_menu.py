"""The View and Edit menus in the real app: accelerators sent with xdotool, and items reached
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

    def test_edit_menu_items_act_on_the_focused_field(self):
        self.start("/e2e/edit")

        def wait_fields(what, **expected):
            def check():
                seen = self.server.report("edit")
                return seen if seen and all(seen[k] == v for k, v in expected.items()) else None
            return wait_until(check, timeout=30, what=what)

        # The items of "Edit" (the second menu) counted from its last one, since Up from
        # a menu just opened with F10 starts there.
        from_the_end = {"select all": 1, "paste": 2, "copy": 3, "cut": 4, "redo": 5, "undo": 6}

        def choose(*items):
            for item in items:
                self.desktop.key(self.window, "F10", "Right", *["Up"] * from_the_end[item], "Return")

        wait_fields("the page", focused="source", source="texto copiado")
        choose("select all", "copy")
        self.desktop.key(self.window, "Tab")
        choose("paste")
        wait_fields("copy and paste", source="texto copiado", target="texto copiado", focused="target")
        choose("undo")
        wait_fields("undo", target="")
        choose("redo")
        wait_fields("redo", target="texto copiado")
        self.desktop.key(self.window, "shift+Tab")
        choose("select all", "cut")
        wait_fields("cut", source="", target="texto copiado", focused="source")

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
