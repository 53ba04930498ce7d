import json
import os
import unittest
import urllib.parse

from harness import AppTestCase, http, wait_until

DONE = "Download concluído"
FAILED = "Falha no download"


def attachment(name=None, size=64, **extra):
    query = {"bytes": str(size), **extra}
    if name is not None:
        query["name"] = name
    return "/__download/export?" + urllib.parse.urlencode(query)


class DownloadTest(AppTestCase):
    notifications = True
    file_manager = True

    def start(self):
        self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/download")})
        self.ready = self.server.wait_report("download-ready", timeout=60)
        self.steps = 0

    def step(self, action, **fields):
        """Has the page carry out one action; returns what the page held afterwards."""
        self.steps += 1
        http("POST", self.server.url(f"/__report/download-step-{self.steps}"),
             json.dumps({"action": action, **fields}).encode())
        return self.server.wait_report(f"download-done-{self.steps}", timeout=30)

    def notifications_shown(self, count):
        return wait_until(lambda: len(self.desktop.recorded("notify")) >= count and self.desktop.recorded("notify"),
                          timeout=30, what=f"{count} notifications")

    def served(self, path):
        status, body = http("GET", self.server.url(path), timeout=30)
        self.assertEqual(status, 200)
        return body

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_attachments_blobs_and_data_arrive_under_safe_free_names_and_the_page_stays(self):
        folder = self.desktop.path("home", "Downloads")
        self.assertFalse(os.path.exists(folder))
        self.start()
        expected = {}
        cases = [
            ("link", {"href": attachment("relatorio.csv")}, "relatorio.csv"),
            # The same report again is kept beside the first, not lost and not over it.
            ("link", {"href": attachment("relatorio.csv", 80)}, "relatorio (1).csv"),
            ("link", {"href": attachment("..\\..\\evil.csv")}, None),
            ("link", {"href": attachment("relatório de março.csv")}, "relatório de março.csv"),
            ("blob", {"name": "gerado.csv", "text": "a;b\n1;2\n"}, "gerado.csv"),
            ("data", {"name": "dados.csv", "text": "x;y\n3;4\n"}, "dados.csv"),
            # No "attachment", but nothing the view can show: saved under the address's name.
            ("link", {"href": "/__download/planilha.xlsx?bytes=100&inline=1&type=application%2Fvnd.ms-excel"},
             "planilha.xlsx"),
        ]
        for count, (action, fields, name) in enumerate(cases, start=1):
            self.step(action, **fields)
            note = self.notifications_shown(count)[-1]
            self.assertEqual(note["summary"], DONE, note)
            if name is not None:
                self.assertEqual(note["body"], name)
            expected[note["body"]] = (self.served(fields["href"]) if action == "link"
                                      else fields["text"].encode())
        # The server's "..\\" never became a path: the file is in the folder, and nowhere else.
        escaped = self.desktop.recorded("notify")[2]["body"]
        self.assertNotIn("\\", escaped)
        self.assertTrue(escaped.endswith("evil.csv"), escaped)

        # A name with "/" is refused before WebKit reads it (its HTTP library cannot), and
        # the user hears of it; the downloads after it still work.
        self.step("link", href=attachment("../../evil.csv"))
        refused = self.notifications_shown(len(cases) + 1)[-1]
        self.assertEqual(refused["summary"], FAILED)
        self.assertFalse(any("evil.csv" in files for top, _, files in os.walk(self.desktop.root)
                             if top != folder))

        # A connection dropped half-way: the user hears of it and no piece of it stays.
        self.step("link", href=attachment("cortado.csv", 1 << 20, drop="1"))
        failure = self.notifications_shown(len(cases) + 2)[-1]
        self.assertEqual(failure["summary"], FAILED)
        self.assertIn("cortado.csv", failure["body"])
        self.assertEqual(failure["actions"], [])

        self.assertEqual(sorted(os.listdir(folder)), sorted(expected))
        for name, body in expected.items():
            self.assertEqual(self.read(os.path.join(folder, name)), body, name)

        # The page was never replaced: same document, same typed text, one load; nothing
        # went to the browser.
        after = self.step("state")
        self.assertEqual((after["marker"], after["loads"]), (self.ready["marker"], 1))
        self.assertEqual(after["typed"], "estado da página")
        self.assertEqual(self.desktop.xdg_open_calls(), [])

        # A click on "Download concluído" shows the file in the file manager.
        first = self.desktop.recorded("notify")[0]
        self.assertEqual(first["actions"][0], "default")
        self.desktop.click_notification(first["id"])
        shown = wait_until(lambda: self.desktop.recorded("show-items"), what="the file manager")
        self.assertEqual(shown[0]["uris"], ["file://" + urllib.parse.quote(os.path.join(folder, "relatorio.csv"))])

    def test_two_at_once_arrive_in_the_configured_folder_never_under_the_final_name_half_written(self):
        # The desktop's own download folder, which does not exist yet.
        with open(self.desktop.path("config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Baixados"\n')
        folder = self.desktop.path("home", "Baixados")
        self.start()
        slow = attachment("lento.csv", 4 << 20, pace="25")
        self.step("download", hrefs=[slow, slow])

        def arriving():
            listing = os.listdir(folder) if os.path.isdir(folder) else []
            partial = [n for n in listing if ".part" in n]
            # A file still arriving never has its final name yet, not even an empty one.
            for name in partial:
                self.assertNotIn(name.split(".part")[0], listing)
            try:
                return sum(os.path.getsize(os.path.join(folder, n)) for n in partial) > 0
            except FileNotFoundError:
                return False
        wait_until(arriving, interval=0.02, what="data on disk under a partial name")

        notes = self.notifications_shown(2)
        self.assertEqual(sorted(n["summary"] for n in notes), [DONE, DONE])
        self.assertEqual(sorted(os.listdir(folder)), ["lento (1).csv", "lento.csv"])
        body = self.served(slow)
        for name in ("lento.csv", "lento (1).csv"):
            self.assertEqual(self.read(os.path.join(folder, name)), body, name)
        self.assertFalse(os.path.exists(self.desktop.path("home", "Downloads")))


if __name__ == "__main__":
    unittest.main()
