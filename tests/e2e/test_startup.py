import json
import time
import unittest

from harness import AppTestCase, Desktop, DevServer, http


class StartupTest(AppTestCase):
    def test_bridge_is_there_before_the_page_scripts(self):
        app = self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/startup")})
        seen = self.server.wait_report("startup", timeout=30)
        self.assertEqual(seen["bridgeType"], "object")
        self.assertTrue(seen["desktop"])
        self.assertEqual(seen["scheme"], "pelvar")
        self.assertEqual(seen["ipcType"], "object")
        self.assertEqual(seen["updateHook"], "function")
        self.assertEqual(seen["origin"], "http://localhost:5173")
        self.assertIsNone(app.poll())
        self.desktop.find_window("Pelvar")
        # What only requests and updates use is loaded by their first use, not by a start-up.
        with open(f"/proc/{app.pid}/maps") as maps:
            mapped = maps.read()
        for library in ("libcurl.so", "libzip.so", "libsodium.so", "libboost_url.so"):
            self.assertNotIn(library, mapped)

    def test_other_origins_go_to_the_browser_and_other_schemes_nowhere(self):
        other = "http://127.0.0.1:5173/e2e/startup/?from=leave"
        http("POST", self.server.url("/__report/leave-plan"),
             json.dumps({"targets": ["mailto:someone@example.invalid",
                                     "pelvar://login?code=x", other]}).encode())
        self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/leave")})
        result = self.server.wait_report("leave-result", timeout=30)
        self.assertTrue(result["stayed"], result)
        self.assertEqual(result["loads"], 1)
        self.assertEqual(self.desktop.xdg_open_calls(), [other])
        # The other origin's page never ran inside the window.
        self.assertIsNone(self.server.report("startup"))

    def test_a_frame_of_another_origin_loads_inside_the_page(self):
        self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/framed")})
        seen = self.server.wait_report("frame", timeout=30)
        self.assertEqual(seen["origin"], "http://127.0.0.1:5173")
        self.assertFalse(seen["top"])
        self.assertEqual(seen["bridgeType"], "undefined")
        self.assertEqual(seen["ipcType"], "undefined")
        self.assertFalse(seen["parentReachable"])
        self.assertEqual(self.desktop.xdg_open_calls(), [])

    def test_an_address_that_does_not_parse_ends_start_up(self):
        result = self.desktop.run_app(env={"PELVAR_URL": ""})
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("PELVAR_URL inválida: ", result.stderr.decode())
        self.assertEqual(self.desktop.windows_named("Pelvar"), [])


class Ipv6StartTest(unittest.TestCase):
    def test_an_ipv6_address_in_a_long_spelling_opens_the_app_in_the_window(self):
        desktop = Desktop(notifications=False, file_manager=False)
        self.addCleanup(desktop.close)
        server = DevServer(host="::1")
        self.addCleanup(server.stop)
        desktop.start_app(env={"PELVAR_URL": "http://[0:0::1]:5173/e2e/startup"})
        seen = server.wait_report("startup", timeout=30)
        self.assertEqual(seen["origin"], "http://[::1]:5173")
        self.assertEqual(desktop.xdg_open_calls(), [])


if __name__ == "__main__":
    unittest.main()
