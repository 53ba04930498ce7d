"""The Debian package: made from the install rules by packaging/linux/build-deb.py, checked
with Debian's own tools, installed with dpkg into a private root, run from there under Xvfb
with its desktop entry as the handler of sign-in links, and updated there by the program
itself from a signed package on the loopback release server."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import BUILD_DIR, Desktop, DevServer, http, wait_until

SOURCE_DIR = os.environ.get("PELVAR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DEB = os.path.join(SOURCE_DIR, "packaging", "linux", "build-deb.py")
RELEASE = os.path.join(SOURCE_DIR, "packaging", "linux", "release.py")
TEST_KEY = os.path.join(SOURCE_DIR, "tests", "e2e", "settings", "release-test.key")
IDENTIFIER = "app.pelvar.desktop"
ENTRY = f"usr/share/applications/{IDENTIFIER}.desktop"
ICON_DIRS = ["16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "128x128@2"]


def settings_version(folder):
    with open(os.path.join(folder, "app.json"), encoding="utf-8") as f:
        return json.load(f)["version"]


def build_package(program, out):
    result = subprocess.run([sys.executable, BUILD_DEB, "--build", BUILD_DIR, "--program", program,
                             "--out", out], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"build-deb.py {program}: {result.stderr}")
    return result.stdout.strip()


def field(deb, name):
    return subprocess.run(["dpkg-deb", "--field", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def desktop_entry_values(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith(("#", "[")):
                key, _, value = line.rstrip("\n").partition("=")
                values[key] = value
    return values


class PrivateRoot:
    """A root folder with its own dpkg database. Maintainer scripts run outside a chroot
    (the root has no shell of its own) and see the folder in DPKG_ROOT; the libraries the
    package depends on are the host's, so dependencies are not checked."""

    def __init__(self, path):
        self.path = path
        admin = os.path.join(path, "var", "lib", "dpkg")
        for folder in ("info", "updates"):
            os.makedirs(os.path.join(admin, folder), exist_ok=True)
        open(os.path.join(admin, "status"), "a").close()

    def dpkg_install_command(self):
        return ["dpkg", f"--root={self.path}", "--force-depends", "--force-script-chrootless", "-i"]

    def install(self, deb):
        result = subprocess.run([*self.dpkg_install_command(), deb], capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError(f"dpkg -i {deb}: {result.stdout}{result.stderr}")

    def installed_version(self):
        return subprocess.run(["dpkg-query", f"--admindir={self.path}/var/lib/dpkg", "-W", "-f=${Version}",
                               "pelvar"], capture_output=True, text=True).stdout.strip()

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def show_to(self, desktop):
        """The desktop's view of the root: its programs on PATH (after the desktop's own
        commands), its share folder first among the data folders (the host's after it, for
        GTK's own files)."""
        desktop.env["PATH"] = desktop.path("bin") + os.pathsep + self.file("usr", "bin") + os.pathsep + \
            desktop.env["PATH"].split(os.pathsep, 1)[1]
        desktop.env["XDG_DATA_DIRS"] = self.file("usr", "share") + ":/usr/local/share:/usr/share"


class PackageTest(unittest.TestCase):
    """The product package, as `make package` builds it."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pelvar-deb-")
        cls.deb = build_package("pelvar", cls.work)
        cls.unpacked = os.path.join(cls.work, "unpacked")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.unpacked], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_named_versioned_and_depending_on_what_the_program_links_and_loads(self):
        version = settings_version(os.path.join(SOURCE_DIR, "settings"))
        self.assertEqual(os.path.basename(self.deb), f"pelvar_{version}_amd64.deb")
        self.assertEqual(field(self.deb, "Package"), "pelvar")
        self.assertEqual(field(self.deb, "Version"), version)
        self.assertEqual(field(self.deb, "Architecture"), "amd64")
        depends = field(self.deb, "Depends")
        for library in ("libc6", "libwebkit2gtk-4.1-0", "libwxgtk3.2-1", "libcurl4 (>= 7.85.0)",
                        "libzip4 | libzip5", "libsodium23", "glib-networking"):
            self.assertIn(library, depends)

    def test_needs_nothing_that_debian_13_and_ubuntu_24_04_no_longer_ship(self):
        # WebKitGTK's 4.0 API (with its JavaScriptCore) and libsoup 2.4 are gone from both: a
        # package that names them, or a program or web extension that loads them, cannot be
        # installed or cannot start there.
        gone = re.compile(r"(webkit2gtk|javascriptcoregtk)-4\.0|soup-?2\.4")
        names = [name.strip().split(" ")[0] for name in re.split(r"[,|]", field(self.deb, "Depends"))]
        self.assertEqual([name for name in names if gone.search(name)], [])
        self.assertIn("libsoup-3.0-0", names)
        elves = []
        for top, _, files in os.walk(self.unpacked):
            for name in files:
                path = os.path.join(top, name)
                with open(path, "rb") as f:
                    if not os.path.islink(path) and f.read(4) == b"\x7fELF":
                        elves.append(path)
        self.assertEqual(sorted(os.path.basename(p) for p in elves), ["pelvar", "pelvar-navigation-guard.so"])
        for elf in elves:
            dynamic = subprocess.run(["readelf", "-d", elf], capture_output=True, text=True, check=True).stdout
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
            self.assertTrue(any(name.startswith("libwebkit2gtk-4.1.so") for name in needed), (elf, needed))
            self.assertEqual([name for name in needed if gone.search(name)], [], elf)

    def test_holds_the_program_its_desktop_files_and_debian_documents(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True,
                                 check=True).stdout
        files = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
        expected = {"/usr/bin/pelvar", "/" + ENTRY, f"/usr/share/metainfo/{IDENTIFIER}.metainfo.xml",
                    "/usr/share/doc/pelvar/copyright", "/usr/share/doc/pelvar/changelog.gz",
                    "/usr/share/man/man1/pelvar.1.gz", f"/usr/share/icons/hicolor/scalable/apps/{IDENTIFIER}.svg"}
        expected |= {f"/usr/share/icons/hicolor/{size}/apps/{IDENTIFIER}.png" for size in ICON_DIRS}
        self.assertEqual(expected - files, set())
        self.assertIn("root/root", listing.splitlines()[0])

        # The notifications and the window name this icon; the dock matches the window by its
        # class, which GTK takes from the same identifier.
        entry = desktop_entry_values(os.path.join(self.unpacked, ENTRY))
        self.assertEqual(entry["Exec"], "pelvar %u")
        self.assertEqual(entry["Icon"], IDENTIFIER)
        self.assertEqual(entry["StartupWMClass"], IDENTIFIER)
        self.assertEqual(entry["MimeType"], "x-scheme-handler/pelvar;")
        self.assertEqual(entry["Categories"], "Office;")

    def test_debian_tools_find_no_errors(self):
        lintian = subprocess.run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", self.deb],
                                 capture_output=True, text=True)
        self.assertEqual(lintian.returncode, 0, lintian.stdout + lintian.stderr)
        self.assertNotIn("E: ", lintian.stdout)
        desktop = subprocess.run(["desktop-file-validate", os.path.join(self.unpacked, ENTRY)],
                                 capture_output=True, text=True)
        self.assertEqual(desktop.returncode, 0, desktop.stdout + desktop.stderr)
        self.assertNotIn("error", desktop.stdout)
        appstream = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", os.path.join(
            self.unpacked, "usr", "share", "metainfo", f"{IDENTIFIER}.metainfo.xml")], capture_output=True, text=True)
        self.assertEqual(appstream.returncode, 0, appstream.stdout + appstream.stderr)

    def test_version_and_help_answer_without_a_display_and_no_display_is_said_plainly(self):
        program = os.path.join(self.unpacked, "usr", "bin", "pelvar")
        home, runtime = os.path.join(self.work, "home"), os.path.join(self.work, "runtime")
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")
               and not k.startswith(("XDG_", "DBUS_"))}
        env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime})

        def run(*args):
            return subprocess.run([program, *args], env=env, capture_output=True, text=True, timeout=30)

        version = run("--version")
        self.assertEqual((version.returncode, version.stdout, version.stderr),
                         (0, f"Pelvar {settings_version(os.path.join(SOURCE_DIR, 'settings'))}\n", ""))
        usage = run("--help")
        self.assertEqual(usage.returncode, 0)
        self.assertTrue(usage.stdout.startswith("Uso: pelvar [LINK]\n"), usage.stdout)
        for args in ((), ("pelvar://login?code=x",)):
            ended = run(*args)
            self.assertEqual(ended.returncode, 1, ended.stderr)
            self.assertIn("nenhuma tela gráfica disponível", ended.stderr)
            self.assertNotIn("Gtk", ended.stderr)
        self.assertEqual(os.listdir(home), [], "nothing registered without a window")


class InstalledProgramTest(unittest.TestCase):
    """The end-to-end build's package installed into a private root and run from there."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pelvar-deb-")
        cls.deb = build_package("pelvar_e2e", cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.desktop = Desktop(file_manager=False, notifications=False)
        self.addCleanup(self.desktop.close)
        self.root = PrivateRoot(self.desktop.path("root"))
        self.root.install(self.deb)
        self.root.show_to(self.desktop)

    def test_runs_from_the_root_and_takes_sign_in_links_through_its_desktop_entry(self):
        server = DevServer()
        self.addCleanup(server.stop)
        env = {"PELVAR_URL": server.url("/e2e/startup"), "PELVAR_API_URL": server.url("/")}
        app = self.desktop.start_app(env=env, binary=self.root.file("usr", "bin", "pelvar"))
        self.assertEqual(server.wait_report("startup", timeout=30)["origin"], "http://localhost:5173")
        self.desktop.find_window("Pelvar", timeout=30)

        # The frame, not GTK's hidden client-leader window, which carries the name too.
        frames = wait_until(lambda: [w for w in self.desktop.windows_named("^Pelvar$") if "Icon (" in
                                     self.desktop.command("xprop", "-id", w, "_NET_WM_ICON").stdout],
                            what="the window's icons")
        self.assertEqual(len(frames), 1, frames)
        wm_class = self.desktop.command("xprop", "-id", frames[0], "WM_CLASS").stdout
        self.assertIn(f'"{IDENTIFIER}", "{IDENTIFIER}"', wm_class)
        icons = self.desktop.command("xprop", "-len", "4000000", "-id", frames[0], "_NET_WM_ICON").stdout
        self.assertEqual(re.findall(r"Icon \((\d+) x \1\)", icons), ["16", "24", "32", "48", "64", "128", "256"])

        # The package's entry is the handler (the postinst refreshed the root's desktop
        # database); the installed program writes no registration of its own.
        with open(self.root.file("usr", "share", "applications", "mimeinfo.cache")) as f:
            self.assertIn(f"x-scheme-handler/pelvar={IDENTIFIER}.desktop;", f.read())
        self.assertFalse(os.path.exists(self.desktop.path("data", "applications", f"{IDENTIFIER}-handler.desktop")))
        self.assertFalse(os.path.exists(self.desktop.path("config", "mimeapps.list")))

        # The desktop's own xdg-open (not the harness's recorder) finds the package's entry and
        # starts `pelvar %u`, which hands the link to the running program.
        opened = self.desktop.command("/usr/bin/xdg-open", "pelvar://login?code=e2e-package", timeout=30)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        report = server.wait_report("signed-in", timeout=30)
        self.assertTrue(report["href"].endswith("/e2e/signed-in/?code=e2e-package"), report)
        self.assertEqual(json.loads(http("GET", server.url("/__redeemed"))[1]), ["e2e-package"])
        self.assertIsNone(app.poll())

    def test_the_installed_program_takes_back_links_a_development_build_held(self):
        server = DevServer()
        self.addCleanup(server.stop)
        mimeapps = self.desktop.path("config", "mimeapps.list")
        with open(mimeapps, "w") as f:
            f.write("[Default Applications]\n"
                    f"x-scheme-handler/pelvar={IDENTIFIER}-handler.desktop\n"
                    "text/html=browser.desktop\n")
        self.desktop.start_app(env={"PELVAR_URL": server.url("/e2e/startup")},
                               binary=self.root.file("usr", "bin", "pelvar"))
        server.wait_report("startup", timeout=30)

        def defaults():
            with open(mimeapps) as f:
                text = f.read()
            return text if f"x-scheme-handler/pelvar={IDENTIFIER}.desktop" in text else None
        text = wait_until(defaults, timeout=30, what="the package's entry as the default")
        self.assertIn("text/html=browser.desktop", text)

    def test_a_development_build_leaves_the_installed_programs_links_alone(self):
        server = DevServer()
        self.addCleanup(server.stop)
        # The end-to-end build from the build tree, with the package installed: no default
        # is set, so the package's entry holds the links and the build writes nothing.
        self.desktop.start_app(env={"PELVAR_URL": server.url("/e2e/startup")})
        server.wait_report("startup", timeout=30)
        self.desktop.find_window("Pelvar", timeout=30)
        self.assertFalse(os.path.exists(self.desktop.path("config", "mimeapps.list")))
        self.assertFalse(os.path.exists(self.desktop.path("data", "applications", f"{IDENTIFIER}-handler.desktop")))


class PackageUpdateTest(unittest.TestCase):
    """0.3.1 installed from its package updates itself to a signed 0.3.2 package: the program
    hands the package to the system's installer (here a stand-in for pkexec that runs dpkg
    on the private root) and restarts into the new version."""

    def setUp(self):
        self.desktop = Desktop(file_manager=False, notifications=False)
        self.addCleanup(self.desktop.close)
        work = self.desktop.path("state")
        installed = build_package("pelvar_e2e", work)
        next_settings = os.path.join(BUILD_DIR, "e2e-next-settings")
        self.next_version = settings_version(next_settings)
        release = build_package("pelvar_e2e_next", os.path.join(work, "next"))

        # The release as `make release-linux` makes it, signed with the key the build trusts.
        fixtures = os.path.join(work, "fixtures")
        subprocess.run([sys.executable, RELEASE, "--deb", release, "--settings", next_settings,
                        "--key", TEST_KEY, "--out", os.path.join(fixtures, "releases"),
                        "--base-url", "http://127.0.0.1:5173/releases"], check=True, stdout=subprocess.DEVNULL)
        os.replace(os.path.join(fixtures, "releases", "latest.json"), os.path.join(fixtures, "latest.json"))
        self.server = DevServer(fixtures=fixtures)
        self.addCleanup(self.server.stop)
        self.server.clear_reports()

        self.root = PrivateRoot(self.desktop.path("root"))
        self.root.install(installed)
        self.root.show_to(self.desktop)
        # The end-to-end settings name `pelvar-test-dpkg -i` in place of `pkexec dpkg -i`.
        self.installer_log = self.desktop.path("logs", "installer.log")
        command = " ".join(self.root.dpkg_install_command()[:-1])
        self.desktop.install_command("pelvar-test-dpkg", f"""#!/bin/sh
printf '%s\\n' "$*" >> "{self.installer_log}"
exec {command} "$@" >> "{self.installer_log}" 2>&1
""")

    def test_the_installed_program_updates_itself_from_a_signed_package(self):
        app = self.desktop.start_app(env={"PELVAR_URL": self.server.url("/e2e/updates/")},
                                     binary=self.root.file("usr", "bin", "pelvar"))

        def pushes_where(condition):
            pushes = self.server.report("update-pushes") or []
            return pushes if pushes and condition(pushes[-1]) else None

        pushes = wait_until(lambda: pushes_where(lambda p: p["status"] in ("downloaded", "error")),
                            timeout=60, what="the download to end")
        self.assertEqual(pushes[-1]["status"], "downloaded", pushes[-1])
        self.assertEqual((pushes[-1]["version"], pushes[-1]["latest"]), ("0.3.1", self.next_version))

        http("POST", self.server.url("/__report/update-install-go"), b"{}")
        # The same process (restarted in place) loads the page again as the new version.
        try:
            restarted = wait_until(lambda: pushes_where(lambda p: p["version"] == self.next_version),
                                   timeout=90, what="the restarted program")
        except AssertionError:
            self.fail(f"no restart: install replied {self.server.report('update-install-reply')}, "
                      f"last record {(self.server.report('update-pushes') or [None])[-1]}")
        self.assertEqual(restarted[-1]["version"], self.next_version)
        self.assertIsNone(app.poll())
        self.assertEqual(self.root.installed_version(), self.next_version)
        with open(self.installer_log) as f:
            calls = [line for line in f if line.rstrip().endswith(".deb")]
        self.assertEqual(len(calls), 1, calls)
        version = subprocess.run([self.root.file("usr", "bin", "pelvar"), "--version"], capture_output=True,
                                 text=True, timeout=30)
        self.assertEqual(version.stdout, f"Pelvar {self.next_version}\n")


if __name__ == "__main__":
    unittest.main()
