"""Spelling in the real app, as a user sees it: a word the Portuguese dictionary does not
know is underlined in red as it is typed into a page field; a known word is not."""

import subprocess
import time
import unittest

from harness import AppTestCase, wait_until

PORT = 5274


def red_pixels(desktop):
    """How many pixels of the screen are plainly red: the engine's spelling underline."""
    shot = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=desktop.env,
                          capture_output=True, timeout=30).stdout
    header_end = 0
    for _ in range(3):
        header_end = shot.index(b"\n", header_end) + 1
    pixels = shot[header_end:]
    return sum(1 for i in range(0, len(pixels) - 2, 3)
               if pixels[i] > 160 and pixels[i + 1] < 90 and pixels[i + 2] < 90)


class SpellingTest(AppTestCase):
    port = PORT
    notifications = False
    file_manager = False

    def type_text(self, window, text):
        self.desktop.command("xdotool", "windowactivate", "--sync", window)
        self.desktop.command("xdotool", "type", "--delay", "30", text)

    def test_a_misspelled_word_is_underlined_and_a_known_one_is_not(self):
        self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/spelling"), "LANG": "pt_BR.UTF-8"})
        window = self.desktop.find_window("Pelvar")
        self.assertEqual(self.server.wait_report("spelling-ready", timeout=60)["focused"], "field")

        self.type_text(window, "uma palavra certa ")
        time.sleep(1.5)
        self.assertEqual(red_pixels(self.desktop), 0)

        self.type_text(window, "outra pallavra errrada ")
        wait_until(lambda: red_pixels(self.desktop) > 20, timeout=15, interval=0.5, what="a red underline")


if __name__ == "__main__":
    unittest.main()
