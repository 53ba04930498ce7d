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
            # A name that is a path is saved under its last part, numbered as any other.
            ("link", {"href": attachment("../../relatorio.csv", 96)}, "relatorio (2).csv"),
            ("link", {"href": attachment("..\\..\\evil.csv")}, None),
            ("link", {"href": attachment("relatório de março.csv")}, "relatório de março.csv"),
            # An <a download> link of the page to such an answer, too.
            ("download", {"hrefs": [attachment("../pasta/planilha.csv")]}, "planilha.csv"),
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
                                      else self.served(fields["hrefs"][0]) if action == "download"
                                      else fields["text"].encode())
        # The server's "../" and "..\\" never became a path: the files are in the folder, and
        # nowhere else.
        escaped = self.desktop.recorded("notify")[3]["body"]
        self.assertNotIn("\\", escaped)
        self.assertTrue(escaped.endswith("evil.csv"), escaped)
        self.assertFalse(any(name.startswith(("evil", "relatorio")) for top, _, files in os.walk(self.desktop.root)
                             if top != folder for name in files))

        # A connection dropped half-way: the user hears of it and no piece of it stays.
        self.step("link", href=attachment("cortado.csv", 1 << 20, drop="1"))
        failure = self.notifications_shown(len(cases) + 1)[-1]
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

    def test_two_at_once_arrive_in_the_configured_folder_only_when_complete(self):
        # The desktop's own download folder, which does not exist yet.
        with open(self.desktop.path("config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Baixados"\n')
        folder = self.desktop.path("home", "Baixados")
        working = self.desktop.path("cache", "app.pelvar.desktop", "downloads")
        self.start()
        slow = attachment("lento.csv", 4 << 20, pace="25")
        self.step("download", hrefs=[slow, slow])

        def arriving():
            # Nothing of a file still arriving is in the download folder, not even an empty
            # placeholder; it grows in the program's own folder, which only the user may enter.
            listing = os.listdir(folder) if os.path.isdir(folder) else []
            self.assertEqual(listing, [])
            try:
                arrived = sum(os.path.getsize(os.path.join(top, n))
                              for top, _, names in os.walk(working) for n in names)
            except FileNotFoundError:
                return False
            if arrived == 0:
                return False
            self.assertEqual(os.stat(working).st_mode & 0o777, 0o700)
            return True
        wait_until(arriving, interval=0.02, what="data on disk in the working folder")

        notes = self.notifications_shown(2)
        self.assertEqual(sorted(n["summary"] for n in notes), [DONE, DONE])
        self.assertEqual(sorted(os.listdir(folder)), ["lento (1).csv", "lento.csv"])
        body = self.served(slow)
        for name in ("lento.csv", "lento (1).csv"):
            self.assertEqual(self.read(os.path.join(folder, name)), body, name)
        self.assertFalse(os.path.exists(self.desktop.path("home", "Downloads")))
        self.assertEqual(os.listdir(working), [])

    def test_entries_planted_under_the_working_names_are_never_followed_renamed_or_removed(self):
        # Someone who may add entries to the folder plants the user's files, a link to a
        # file of the user's elsewhere and a "~" backup under every working name the
        # downloads below could use.
        folder = self.desktop.path("home", "Downloads")
        os.makedirs(folder)
        secret = self.desktop.path("home", "segredo.txt")
        with open(secret, "wb") as f:
            f.write(b"o arquivo que o link aponta")
        suffixes = (".part.wkdownload", ".part.wkdownload~", ".wkdownload", ".wkdownload~")
        planted = {}
        for stem in ("vitima.txt", "cortado.csv"):
            for suffix in suffixes:
                planted[stem + suffix] = f"do usuário: {stem}{suffix}".encode()
        for suffix in suffixes:
            planted["link.txt" + suffix] = secret
        for name, content in planted.items():
            if isinstance(content, bytes):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(content)
            else:
                os.symlink(content, os.path.join(folder, name))

        self.start()
        downloads = [("vitima.txt", {}, DONE), ("link.txt", {}, DONE), ("cortado.csv", {"drop": "1"}, FAILED)]
        for count, (name, extra, summary) in enumerate(downloads, start=1):
            size = 1 << 20 if extra else 4096
            self.step("link", href=attachment(name, size, **extra))
            note = self.notifications_shown(count)[-1]
            self.assertEqual(note["summary"], summary, note)
            if summary == DONE:
                self.assertEqual(note["body"], name)

        # Every planted entry is as it was, links still links to the same file, and the file
        # they point at is untouched.
        for name, content in planted.items():
            path = os.path.join(folder, name)
            if isinstance(content, bytes):
                self.assertFalse(os.path.islink(path), name)
                self.assertEqual(self.read(path), content, name)
            else:
                self.assertEqual(os.readlink(path), content, name)
        self.assertEqual(self.read(secret), b"o arquivo que o link aponta")
        # The finished files are plain files of their own, with the bytes served, and the
        # notified names are the files on disk; the failed one left nothing.
        self.assertEqual(sorted(os.listdir(folder)), sorted([*planted, "vitima.txt", "link.txt"]))
        for name in ("vitima.txt", "link.txt"):
            path = os.path.join(folder, name)
            self.assertFalse(os.path.islink(path), name)
            self.assertEqual(self.read(path), self.served(attachment(name, 4096)), name)

if __name__ == "__main__":
    unittest.main()
