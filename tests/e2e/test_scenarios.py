import unittest

from harness import Desktop, DevServer, wait_until
from scenarios import SCENARIOS, post_plan


class ScenarioTableTest(unittest.TestCase):
    """The shared page scenarios against the Linux program (the same table runs against
    pelvar.exe under Wine with a real Chromium)."""

    def test_every_scenario(self):
        for scenario in SCENARIOS:
            with self.subTest(scenario["name"]):
                desktop = Desktop(notifications=False, file_manager=False)
                server = DevServer(port=scenario["server_port"])
                try:
                    post_plan(server, scenario)
                    desktop.start_app(env={"PELVAR_URL": scenario["url"]})
                    self.assertEqual(server.wait_report(scenario["report"], timeout=60), scenario["expected"])
                    if scenario["browser"]:
                        wait_until(lambda: len(desktop.xdg_open_calls()) >= len(scenario["browser"]),
                                   what="the browser launcher")
                    self.assertEqual(desktop.xdg_open_calls(), scenario["browser"])
                finally:
                    server.stop()
                    desktop.close()


if __name__ == "__main__":
    unittest.main()
