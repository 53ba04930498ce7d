#!/usr/bin/env python3
"""The whole Windows update under Wine: the installed 0.3.1 program finds, downloads, verifies
and installs 0.3.2, and the installer starts the new program with the original arguments.

Everything is real but the web view runtime: pelvar.exe 0.3.1 and 0.3.2 are the root project
built for Windows with the end-to-end settings (variants of <build>/app, whose settings differ
only in their version and in the release server's port, see settings_for); their installers
are the NSIS script of packaging/windows built by release.py, carrying the engine stand-in as
their WebView2Loader.dll so the installed programs run; both releases are Authenticode-signed
with a throwaway certificate, as a real release is; 0.3.2 is signed with the committed test
key; a loopback HTTP server on 127.0.0.1 offers it. The test plays the page through the
stand-in and reads the program's update record from the pushes the stand-in logs.

Builds into <build>/app (shared with run_app_under_wine.py) and <build>/cross; runs in the
private prefix <build>/update-prefix, fresh for each run. Needs an X display: ctest runs it
under xvfb-run.

    update_under_wine.py --source REPO --build DIR
"""
import argparse
import hashlib
import http.server
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

import code_signing
import standin
import wine_prefix
import wine_process
from standin import call, event, windows_path

SOURCE: Path
BUILD: Path
APP: Path
CROSS: Path
FILES: Path
PREFIX: Path
ENV: dict
SERVER = None
TEMP: Path  # the user's temporary folder in the prefix, where the updater writes the installer
CERTIFICATE: code_signing.Certificate = None

OLD, NEW = "0.3.1", "0.3.2"
WEB_APP = "http://localhost:5173"
PAGE = WEB_APP + "/"
WINDOW_CLASS = "PelvarWindow"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.pelvar.desktop"
PUSH_PREFIX = "window.__pelvarUpdateState && window.__pelvarUpdateState("
# The menu bar by keyboard, as a user without a mouse goes: F10, then File, Edit, Window, Help
# to "Exibir", whose sixth item (separators are passed over) is "Reiniciar para atualizar".
# (Wine keeps a window's menus inside its process, so no other program can read or choose them.)
RESTART_KEYS = ["F10", "Right", "Right", "Right", "Right"] + ["Down"] * 6 + ["Return"]
# The program's own arguments, which the update must hand on: a space, non-ASCII letters, a
# "/" (the installer's quoting encloses it), an inner quote, a trailing backslash, and an
# argument that NSIS read as its own /S before the installer's quoting kept quotes apart.
ARGS = ["--perfil", "Área de trabalho", "--x=1/2", 'diz "oi"', "C:\\Meus Dados\\", '" x /S y']
REDEEM_PATH = "/api/desktop/redeem"
SIGNED_IN = WEB_APP + "/entrou"
# Only for a hung run; nothing waits for a time to pass.
DEADLINE = 300.0


# ---- the rules the test checks against, written out independently of the program ----------

def nsis_quote(arg: str) -> str:
    """The updater's quoting of one argument for the NSIS installer: runs of blanks and "/" in
    quotes of their own (so the installer never reads a switch in them), a backslash before an
    inner quote, and backslashes doubled before any quote."""
    if arg == "":
        return '""'
    out, backslashes, i = [], 0, 0
    while i < len(arg):
        c = arg[i]
        if c in " \t/":
            j = i
            while j < len(arg) and arg[j] in " \t/":
                j += 1
            out.append("\\" * backslashes + '"' + arg[i:j] + '"')
            backslashes, i = 0, j
            continue
        if c == "\\":
            backslashes += 1
        else:
            if c == '"':
                out.append("\\" * (backslashes + 1))
            backslashes = 0
        out.append(c)
        i += 1
    return "".join(out)


def packaged(program: Path, kind: str) -> bytes:
    """The program as a release of KIND packs it: the kind written after the label the program
    reads it from, the header checksum made right again."""
    data = program.read_bytes()
    label = b"@@PELVAR_PACKAGE_KIND@@"
    at = data.index(label) + len(label)
    return code_signing.with_checksum(data[:at] + kind.encode().ljust(16, b"\0") + data[at + 16:])


def program_and_rest(line: str):
    """The program token and the text after it and its blanks, as Windows reads a command line."""
    if line.startswith('"'):
        end = line.find('"', 1)
        end = len(line) if end < 0 else end + 1
        program = line[1:end - 1]
    else:
        end = len(line)
        for i, c in enumerate(line):
            if c in " \t":
                end = i
                break
        program = line[:end]
    return program, line[end:].lstrip(" \t")


def split_arguments(text: str) -> list:
    """Arguments as CommandLineToArgvW reads them (after the program token)."""
    args, i, n = [], 0, len(text)
    while True:
        while i < n and text[i] in " \t":
            i += 1
        if i >= n:
            return args
        arg, quoted = [], False
        while i < n and (quoted or text[i] not in " \t"):
            c = text[i]
            if c == "\\":
                j = i
                while j < n and text[j] == "\\":
                    j += 1
                if j < n and text[j] == '"':
                    arg.append("\\" * ((j - i) // 2))
                    if (j - i) % 2:
                        arg.append('"')
                        j += 1
                else:
                    arg.append("\\" * (j - i))
                i = j
            elif c == '"':
                if quoted and i + 1 < n and text[i + 1] == '"':
                    arg.append('"')
                    i += 2
                else:
                    quoted = not quoted
                    i += 1
            else:
                arg.append(c)
                i += 1
        args.append("".join(arg))


# ---- building ---------------------------------------------------------------------------------

def run_quiet(args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, stdout=subprocess.DEVNULL, **kwargs)


def settings_for(version: str, port: int) -> Path:
    """The end-to-end settings with another version and the release server's port. Rewritten
    only when they change, so a build of them is reused; kept, as the build tree names them."""
    app = json.loads((SOURCE / "tests" / "e2e" / "settings" / "app.json").read_text(encoding="utf-8"))
    app["version"] = version
    # The kind of package the program was installed from shows in its request.
    app["plugins"]["updater"]["endpoints"] = [f"http://127.0.0.1:{port}/latest.json?kind={{{{bundle_type}}}}"]
    folder = BUILD / "update-settings" / version
    folder.mkdir(parents=True, exist_ok=True)
    text = json.dumps(app, indent=2, ensure_ascii=False) + "\n"
    path = folder / "app.json"
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")
    return folder


def variant_exe(version: str) -> Path:
    return APP / f"update-{version}" / "pelvar.exe"


def build(port: int):
    """The two programs (variants of the tree run_app_under_wine.py builds, so its objects are
    reused) and the stand-in and window probe."""
    sdk = subprocess.run([SOURCE / "scripts" / "fetch-webview2-sdk.sh"], check=True, capture_output=True,
                         text=True).stdout.strip().splitlines()[-1]
    toolchain = SOURCE / "cmake" / "mingw-w64-x86_64.cmake"
    run_quiet(["cmake", "-S", SOURCE / "tests" / "windows", "-B", CROSS, "-G", "Ninja",
               f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_BUILD_TYPE=Release", f"-DWEBVIEW2_SDK_DIR={sdk}"])
    subprocess.run(["cmake", "--build", CROSS, "-j2", "--target", "window_probe", "webview2_standin"], check=True)
    variants = ";".join(f"update-{v}={settings_for(v, port)}" for v in (OLD, NEW))
    # A prefix of the mingw libraries may be given; by default the build makes its own.
    deps = [f"-DPELVAR_MINGW_DEPS={os.environ['PELVAR_MINGW_DEPS']}"] if os.environ.get("PELVAR_MINGW_DEPS") else []
    run_quiet(["cmake", "-S", SOURCE, "-B", APP, "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", *deps,
               "-DCMAKE_BUILD_TYPE=Release", "-DPELVAR_PLATFORM=windows", "-DPELVAR_WERROR=ON",
               "-DPELVAR_BUILD_TESTS=OFF", f"-DPELVAR_WEBVIEW2_SDK={sdk}",
               f"-DPELVAR_SETTINGS_DIR={SOURCE / 'tests' / 'e2e' / 'settings'}", f"-DPELVAR_VARIANTS={variants}"])
    subprocess.run(["cmake", "--build", APP, "-j2", "--target", "pelvar_variant_update_0_3_1",
                    "pelvar_variant_update_0_3_2"], check=True)


def release_folder(version: str) -> Path:
    return BUILD / f"update-release-{version}"


def installer(version: str) -> Path:
    return release_folder(version) / f"pelvar-{version}-setup.exe"


def make_release(version: str, port: int, *extra):
    """An installer of one program with the stand-in as its loader, by release.py; made again
    only when what goes into it changed."""
    out = release_folder(version)
    inputs = [variant_exe(version), CROSS / "WebView2Loader.dll", SOURCE / "packaging" / "windows" / "pelvar.nsi",
              SOURCE / "packaging" / "windows" / "release.py", settings_for(version, port) / "app.json",
              CERTIFICATE.cert]
    digest = hashlib.sha256()
    for path in inputs:
        digest.update(path.read_bytes())
    digest.update(repr(extra).encode())
    stamp = out / ".inputs"
    if stamp.exists() and stamp.read_text() == digest.hexdigest() and installer(version).exists():
        return
    if out.exists():
        shutil.rmtree(out)
    run_quiet([sys.executable, SOURCE / "packaging" / "windows" / "release.py", "--exe", variant_exe(version),
               "--loader", CROSS / "WebView2Loader.dll", "--version", version, "--out", out,
               "--settings", settings_for(version, port), *CERTIFICATE.pem_options(), *extra],
              stdin=subprocess.DEVNULL, env=code_signing.release_environment())
    stamp.write_text(digest.hexdigest())


def make_releases(port: int):
    global CERTIFICATE
    CERTIFICATE = code_signing.Certificate(BUILD / "update-code-signing")
    key = SOURCE / "tests" / "e2e" / "settings" / "release-test.key"
    make_release(OLD, port, "--unsigned", "--msi")
    # The installer the update starts records how it was started (a define of tests only).
    make_release(NEW, port, "--key", key, "--pub-date", "2026-12-15T12:00:00Z", "--notes", "Versão de teste",
                 "--define", "RECORD_COMMAND_LINE=1")
    # The same release with one byte of the installer changed; its signature is the original's.
    tampered = BUILD / "update-release-tampered"
    if tampered.exists():
        shutil.rmtree(tampered)
    tampered.mkdir()
    shutil.copy(release_folder(NEW) / "latest.json", tampered)
    data = bytearray(installer(NEW).read_bytes())
    data[len(data) // 2] ^= 0x01
    (tampered / installer(NEW).name).write_bytes(bytes(data))


# ---- the release server -------------------------------------------------------------------

class ReleaseServer(http.server.ThreadingHTTPServer):
    """Serves one release folder at a time on loopback; remembers every request."""
    daemon_threads = True

    def __init__(self, port: int):
        self.folder = None
        self.requests = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def translate_path(self, path):
                name = urllib.parse.unquote(urllib.parse.urlsplit(path).path).lstrip("/")
                if not name or "/" in name or name.startswith("."):
                    return str(server.folder / ".missing")
                return str(server.folder / name)

            def do_GET(self):
                # Listed before the answer, so whoever saw the answer finds the request.
                request = {"path": self.path, "accept": self.headers.get("Accept"), "start": time.monotonic()}
                server.requests.append(request)
                try:
                    if self.path.startswith(REDEEM_PATH):
                        # The service's answer to a sign-in code: where the window goes next.
                        body = json.dumps({"url": SIGNED_IN}).encode()
                        self.send_response(200)
                        self.send_header("Content-Type", "application/json")
                        self.send_header("Content-Length", str(len(body)))
                        self.end_headers()
                        self.wfile.write(body)
                        return
                    super().do_GET()
                finally:
                    request["end"] = time.monotonic()

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", port), Handler)

    def serve(self, folder: Path):
        self.folder = folder
        self.requests = []


def start_release_server() -> ReleaseServer:
    """On the port this build tree used last (its programs embed it), else on a free one. The
    port is held from here on, so no other program on the machine can take it meanwhile."""
    saved = BUILD / "update-settings" / "port"
    saved.parent.mkdir(parents=True, exist_ok=True)
    ports = [int(saved.read_text())] if saved.exists() else []
    for port in ports + [0]:
        try:
            server = ReleaseServer(port)
        except OSError:
            continue
        saved.write_text(str(server.server_address[1]))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server
    raise AssertionError("no port for the release server")


# ---- Wine -------------------------------------------------------------------------------------

def wine(*args, env=None, timeout=300):
    return wine_process.run(ENV, *args, env=env, timeout=timeout)


def probe(*args):
    result = wine(CROSS / "window_probe.exe", *args)
    if result.returncode != 0:
        raise AssertionError(f"window_probe {' '.join(args)} failed")
    return result.stdout.splitlines()


def press(keys):
    """Presses keys in the program's window, as the user would."""
    window = wine_process.x_window(ENV, "Pelvar")
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", *keys], check=True, timeout=120)


def display_version():
    result = wine("reg", "query", UNINSTALL_KEY, "/v", "DisplayVersion")
    match = re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", result.stdout)
    return match.group(1) if match else None


def install_location() -> str:
    result = wine("reg", "query", UNINSTALL_KEY, "/v", "InstallLocation")
    match = re.search(r"InstallLocation\s+REG_SZ\s+(.+)$", result.stdout, re.M)
    assert match, "no InstallLocation"
    return match.group(1).strip()


def unix_path(path: str) -> Path:
    drive, rest = path.split(":", 1)
    assert drive.upper() == "C", path
    return PREFIX / "drive_c" / rest.strip("\\").replace("\\", "/")


def install_old():
    """0.3.1 by its own installer, silently, over whatever is installed. The installer waits
    for a program still ending from the previous run."""
    code = wine(installer(OLD), "/S").returncode
    assert code == 0, f"the {OLD} installer ended with {code}"
    assert display_version() == OLD


def folder_digest(folder: Path) -> dict:
    return {str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def pushed_record(entry):
    """The update record a log entry pushes to the page, with the pushing pid; else None."""
    script = entry.get("script", "")
    if entry.get("call") != "WebView.ExecuteScript" or not script.startswith(PUSH_PREFIX) or not script.endswith(")"):
        return None
    return {**json.loads(script[len(PUSH_PREFIX):-1]), "pid": entry["pid"]}


def pushes(page, pid=None) -> list:
    """The update records the program pushed to the page, in order."""
    records = (pushed_record(entry) for entry in page.entries())
    return [r for r in records if r and (pid is None or r["pid"] == pid)]


def pushed(predicate):
    """Matches a log entry that pushes a record for which predicate holds."""
    return lambda entry: (record := pushed_record(entry)) is not None and predicate(record)


def collapse(values) -> list:
    out = []
    for value in values:
        if not out or out[-1] != value:
            out.append(value)
    return out


class Run:
    """One start of the installed program with the original arguments, on the stand-in, with a
    log folder of its own."""

    def __init__(self, name: str, location: str, args=ARGS, env=None):
        self.folder = FILES / name
        self.folder.mkdir(parents=True)
        self.page = standin.StandIn(self.folder)
        self.record = self.folder / "installer-command-line.txt"
        self.env = {**self.page.environment(), "PELVAR_URL": WEB_APP,
                    "PELVAR_INSTALLER_RECORD": windows_path(self.record), **(env or {})}
        self.out = open(self.folder / "program.out", "wb")
        self.process = subprocess.Popen(["wine", location + r"\pelvar.exe", *args], env={**ENV, **self.env},
                                        stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT)
        created = self.page.wait(call("CreateCoreWebView2EnvironmentWithOptions"), "the program's web view",
                                 deadline=DEADLINE)
        self.pid = created["pid"]
        self.command_line = created["command_line"]

    def wait_for_push(self, predicate, what):
        return self.page.wait(pushed(predicate), what, deadline=DEADLINE)

    def ask(self, command):
        """Posts a request from the web app, as the page's IPC object does."""
        key = f"test-{time.monotonic_ns()}"
        self.page.send("web_message", source=PAGE, json=json.dumps(
            {"ipc": key, "id": 1, "cmd": command, "bytes": False, "args": {}}))
        return key

    def answer(self, key):
        entry = self.page.wait(lambda e: e.get("call") == "WebView.PostWebMessageAsJson" and key in e.get("json", ""),
                               "the answer", deadline=DEADLINE)
        return json.loads(entry["json"])

    def finish(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.out.close()


def setUpModule():
    global SERVER, TEMP
    SERVER = start_release_server()
    port = SERVER.server_address[1]
    build(port)
    make_releases(port)
    if FILES.exists():
        shutil.rmtree(FILES)
    FILES.mkdir(parents=True)
    wine_prefix.fresh(PREFIX, ENV)
    # One Wine server for every run below, so each start is short.
    subprocess.run(["wineserver", "-p"], env=ENV, check=False)
    TEMP = unix_path(wine("cmd", "/c", "echo %TEMP%").stdout.strip())
    assert TEMP.is_dir(), TEMP


def tearDownModule():
    subprocess.run(["wineserver", "--kill"], env=ENV, check=False)
    if SERVER:
        SERVER.shutdown()
        SERVER.server_close()


class CompanyProxy:
    """A proxy on loopback as a company network has one: it tunnels CONNECT and forwards
    requests in absolute form, and keeps the first line of every request it gets. Host names
    under .pelvar.test, which no resolver knows, it takes to 127.0.0.1: a request for one
    can only have come through the proxy."""

    def __init__(self):
        self.lines = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def close(self):
        self.listener.close()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    @staticmethod
    def upstream(host: str, port: int):
        return socket.create_connection(("127.0.0.1" if host.endswith(".pelvar.test") else host, port), timeout=30)

    def serve(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                data = client.recv(65536)
                if not data:
                    return
                head += data
            line, rest = head.split(b"\r\n", 1)
            method, target, version = line.decode("latin-1").split(" ", 2)
            self.lines.append(f"{method} {target}")
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                server = self.upstream(host, int(port))
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = rest.split(b"\r\n\r\n", 1)[1]
            else:
                url = urllib.parse.urlsplit(target)
                server = self.upstream(url.hostname, url.port or 80)
                path = url.path + ("?" + url.query if url.query else "")
                rest = f"{method} {path} {version}\r\n".encode("latin-1") + rest
            with server:
                if rest:
                    server.sendall(rest)
                self.pipe(client, server)

    @staticmethod
    def pipe(a, b):
        def copy(source, target):
            try:
                while data := source.recv(65536):
                    target.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    target.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
        other = threading.Thread(target=copy, args=(b, a), daemon=True)
        other.start()
        copy(a, b)
        other.join(timeout=60)


INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"


def connection_settings(proxy: str, bypass: str, script: str = "") -> str:
    """The user's connection settings as Windows stores them (the DefaultConnectionSettings
    value that WinINet writes and WinHTTP reads): version, counter, flags (direct 1, proxy 2,
    script 4), then the proxy, the bypass list and the script address, each after its length;
    then the fields this program does not read."""
    flags = 1 | (2 if proxy else 0) | (4 if script else 0)
    data = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, script):
        data += struct.pack("<I", len(text)) + text.encode("ascii")
    return (data + bytes(32)).hex()


def set_internet_settings(proxy: str, bypass: str, script: str = ""):
    """The user's proxy as the Settings app leaves it."""
    values = [(INTERNET_SETTINGS, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1" if proxy else "0"),
              (INTERNET_SETTINGS + r"\Connections", "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
               "/d", connection_settings(proxy, bypass, script))]
    if proxy:
        values += [(INTERNET_SETTINGS, "/v", "ProxyServer", "/t", "REG_SZ", "/d", proxy),
                   (INTERNET_SETTINGS, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", bypass)]
    if script:
        values.append((INTERNET_SETTINGS, "/v", "AutoConfigURL", "/t", "REG_SZ", "/d", script))
    for args in values:
        assert wine("reg", "add", *args, "/f").returncode == 0, args


def clear_internet_settings():
    for args in ((INTERNET_SETTINGS, "/v", "ProxyEnable"), (INTERNET_SETTINGS, "/v", "ProxyServer"),
                 (INTERNET_SETTINGS, "/v", "ProxyOverride"), (INTERNET_SETTINGS, "/v", "AutoConfigURL"),
                 (INTERNET_SETTINGS + r"\Connections", "/v", "DefaultConnectionSettings")):
        wine("reg", "delete", *args, "/f")


class CompanyNetwork(unittest.TestCase):
    """A company network: the way out is the proxy in the user's Internet Settings, which the
    web view follows. Sign-in and the update cycle follow it too; without one they go direct
    (every other test here)."""

    def setUp(self):
        install_old()
        self.location = install_location()
        self.proxy = CompanyProxy()
        self.addCleanup(self.proxy.close)
        self.addCleanup(clear_internet_settings)

    def test_sign_in_and_update_go_through_the_system_proxy(self):
        port = SERVER.server_address[1]
        # Loopback goes direct unless the bypass list says otherwise, as in Windows itself.
        set_internet_settings(f"127.0.0.1:{self.proxy.port}", "<-loopback>")
        SERVER.serve(release_folder(NEW))
        run = Run("company-proxy", self.location, args=["pelvar://login?code=abc"],
                  env={"PELVAR_API_URL": f"http://api.pelvar.test:{port}"})
        try:
            run.page.wait(call("WebView.Navigate", uri=SIGNED_IN), "the signed-in page", deadline=DEADLINE)
            run.wait_for_push(lambda r: r["status"] in ("downloaded", "error"), "the end of the download")
            self.assertEqual(pushes(run.page, run.pid)[-1]["status"], "downloaded")
            probe("close", WINDOW_CLASS)
            self.assertEqual(run.process.wait(timeout=DEADLINE), 0)
        finally:
            run.finish()
        self.assertEqual(sorted(self.proxy.lines), sorted([
            f"GET http://api.pelvar.test:{port}{REDEEM_PATH}?code=abc",
            f"GET http://127.0.0.1:{port}/latest.json?kind=nsis",
            f"GET http://127.0.0.1:{port}/{installer(NEW).name}"]))

    def test_a_proxy_script_names_the_proxy(self):
        port = SERVER.server_address[1]
        script = release_folder(NEW).parent / "company-proxy"
        script.mkdir(exist_ok=True)
        (script / "proxy.pac").write_text(
            'function FindProxyForURL(url, host) {\n'
            f'  if (shExpMatch(host, "*.pelvar.test")) return "PROXY 127.0.0.1:{self.proxy.port}";\n'
            '  return "DIRECT";\n}\n')
        SERVER.serve(script)
        set_internet_settings("", "", f"http://127.0.0.1:{port}/proxy.pac")
        run = Run("company-proxy-script", self.location, args=["pelvar://login?code=pac"],
                  env={"PELVAR_API_URL": f"http://api.pelvar.test:{port}"})
        try:
            run.page.wait(call("WebView.Navigate", uri=SIGNED_IN), "the signed-in page", deadline=DEADLINE)
            probe("close", WINDOW_CLASS)
            self.assertEqual(run.process.wait(timeout=DEADLINE), 0)
        finally:
            run.finish()
        self.assertEqual(self.proxy.lines, [f"GET http://api.pelvar.test:{port}{REDEEM_PATH}?code=pac"])


class MsiInstall(unittest.TestCase):
    """The program installed from the MSI asks the release server for the MSI: an update by
    the NSIS installer would make a second install that fights the first over one folder."""

    def test_the_msi_install_asks_for_the_msi(self):
        SERVER.serve(release_folder(NEW))  # lists only the NSIS installer
        package = windows_path(release_folder(OLD) / f"pelvar-{OLD}.msi")
        msiexec = r"C:\windows\system32\msiexec.exe"
        self.assertEqual(wine(msiexec, "/i", package, "/quiet").returncode, 0)
        location = wine("cmd", "/c", "echo %LOCALAPPDATA%").stdout.strip() + r"\Programs\Pelvar"
        self.assertTrue((unix_path(location) / "pelvar.exe").is_file(), location)
        run = Run("msi", location)
        try:
            last = pushed_record(run.wait_for_push(lambda r: r["status"] in ("error", "up-to-date", "downloading"),
                                                   "the end of the check"))
            self.assertEqual([r["path"] for r in SERVER.requests], ["/latest.json?kind=msi"])
            self.assertEqual((last["status"], last["error"]),
                             ("error", "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` "
                                       "were found in the response `platforms` object"))
            probe("close", WINDOW_CLASS)
            self.assertEqual(run.process.wait(timeout=DEADLINE), 0)
        finally:
            run.finish()
        self.assertEqual(wine(msiexec, "/x", package, "/quiet").returncode, 0)


class Update(unittest.TestCase):
    """Each test installs 0.3.1 first, so each starts from the same place."""

    def setUp(self):
        install_old()
        self.location = install_location()
        self.install = unix_path(self.location)
        accepted, report = code_signing.verify(self.install / "pelvar.exe", CERTIFICATE)
        self.assertTrue(accepted, f"the installed {OLD} is signed: {report}")
        self.before = folder_digest(self.install)
        self.updated_program_may_run = False

    def tearDown(self):
        # The program the installer started is not ours to wait for: it is asked to close, and
        # the next install waits for it to end.
        if self.updated_program_may_run:
            wine(CROSS / "window_probe.exe", "close", WINDOW_CLASS)

    def downloaded(self, run: Run):
        """The first cycle of the loop, seen through the pushes: checking, downloading with
        rising progress, downloaded."""
        run.wait_for_push(lambda r: r["status"] in ("downloaded", "error"), "the end of the download")
        records = pushes(run.page, run.pid)
        self.assertEqual(collapse(r["status"] for r in records), ["checking", "downloading", "downloaded"],
                         records[-1])
        progress = [r["progress"] for r in records if r["status"] == "downloading"]
        self.assertEqual(progress[0], 0)
        self.assertEqual(progress, sorted(progress))
        self.assertGreater(len(set(progress)), 2, "the progress moves")
        last = records[-1]
        self.assertEqual({k: last[k] for k in ("version", "status", "latest", "progress", "error", "downloadUrl")},
                         {"version": OLD, "status": "downloaded", "latest": NEW, "progress": 100, "error": None,
                          "downloadUrl": None})
        self.assertIsInstance(last["checkedAt"], int)
        self.assertEqual([(r["path"], r["accept"]) for r in SERVER.requests],
                         [("/latest.json?kind=nsis", "application/json"),
                          (f"/{installer(NEW).name}", "application/octet-stream")])

    def installed_and_restarted(self, run: Run):
        """The program ended; the installer was started as the updater starts it, replaced the
        files in the same folder and started the new program with the original arguments."""
        self.assertEqual(run.process.wait(timeout=DEADLINE), 0)
        self.updated_program_may_run = True
        self.assertEqual(split_arguments(program_and_rest(run.command_line)[1]), ARGS)
        quoted = " ".join(nsis_quote(a) for a in ARGS)

        new = run.wait_for_push(lambda r: r["pid"] != run.pid and r["status"] == "up-to-date",
                                "the new program's first check")
        record = run.record.read_bytes().decode("utf-16-le").lstrip("\ufeff").split("\r\n")
        program, parameters = program_and_rest(record[0])
        self.assertEqual(parameters, f"/P /UPDATE /R /ARGS {quoted}")
        self.assertEqual(record[1], "visible", "the installer read no /S of its own")
        self.assertRegex(program, r"\\pelvar-update-[0-9-]+\\pelvar-update-setup\.exe$")
        self.assertEqual(unix_path(program).parents[1], TEMP)
        self.assertEqual(unix_path(program).read_bytes(), installer(NEW).read_bytes(),
                         "the installer written is the package served")

        started = run.page.find(lambda e: e.get("call") == "CreateCoreWebView2EnvironmentWithOptions"
                                and e["pid"] == new["pid"])[0]
        self.assertEqual(started["command_line"], f'"{self.location}\\pelvar.exe" {quoted}')
        records = pushes(run.page, new["pid"])
        self.assertEqual([(r["version"], r["status"]) for r in records], [(NEW, "checking"), (NEW, "up-to-date")])
        self.assertEqual(records[-1]["latest"], NEW)

        self.assertEqual(install_location(), self.location)
        self.assertEqual(display_version(), NEW)
        self.assertEqual(sorted(os.listdir(self.install)), ["WebView2Loader.dll", "pelvar.exe", "uninstall.exe"])
        # What runs is the program as built, signed by the release.
        for name in ("pelvar.exe", "uninstall.exe"):
            accepted, report = code_signing.verify(self.install / name, CERTIFICATE)
            self.assertTrue(accepted, f"{name}: {report}")
        self.assertEqual(code_signing.without_signature(self.install / "pelvar.exe", FILES),
                         packaged(variant_exe(NEW), "nsis"))
        self.assertEqual((self.install / "WebView2Loader.dll").read_bytes(),
                         (CROSS / "WebView2Loader.dll").read_bytes())

    def test_1_install_from_the_page_command(self):
        SERVER.serve(release_folder(NEW))
        run = Run("page-command", self.location)
        try:
            self.downloaded(run)
            run.ask("install_update")
            run.page.wait(event("WebMessageReceived", delivered=True), "the command delivered", deadline=DEADLINE)
            # The new program reads the same command file from its start: it must not get this
            # command again.
            run.page.commands.rename(run.folder / "commands-of-0.3.1.jsonl")
            self.installed_and_restarted(run)
        finally:
            run.finish()

    def test_2_install_from_the_restart_item(self):
        SERVER.serve(release_folder(NEW))
        run = Run("restart-item", self.location)
        try:
            self.downloaded(run)
            # Choosing the item only works once it is enabled, which the download did.
            press(RESTART_KEYS)
            self.installed_and_restarted(run)
        finally:
            run.finish()

    def test_3_tampered_package_is_refused_and_nothing_changes(self):
        SERVER.serve(BUILD / "update-release-tampered")
        temp_before = sorted(p.name for p in TEMP.glob("pelvar-update-*"))
        run = Run("tampered", self.location)
        try:
            run.wait_for_push(lambda r: r["status"] in ("downloaded", "error"), "the end of the download")
            records = pushes(run.page, run.pid)
            self.assertEqual(collapse(r["status"] for r in records), ["checking", "downloading", "error"])
            last = records[-1]
            self.assertEqual((last["version"], last["latest"], last["error"]),
                             (OLD, NEW, "The signature verification failed"))

            # Nothing is held, so nothing can be installed.
            answer = run.answer(run.ask("install_update"))
            self.assertEqual((answer["ok"], answer["payload"]["status"], answer["payload"]["error"]),
                             (True, "error", "nenhuma atualização baixada"))
            self.assertIsNone(run.process.poll(), "the program still runs")
            probe("close", WINDOW_CLASS)
            self.assertEqual(run.process.wait(timeout=DEADLINE), 0)
        finally:
            run.finish()
        self.assertFalse(run.record.exists(), "no installer started")
        self.assertEqual({e["pid"] for e in run.page.entries()}, {run.pid}, "no other program started")
        # No folder of its own (the start removed the ones earlier installs left).
        self.assertEqual(sorted(set(p.name for p in TEMP.glob("pelvar-update-*")) - set(temp_before)), [])
        self.assertEqual(folder_digest(self.install), self.before)
        self.assertEqual(display_version(), OLD)


def configure(source: Path, build_dir: Path):
    global SOURCE, BUILD, APP, CROSS, FILES, PREFIX, ENV
    SOURCE, BUILD = source.resolve(), build_dir.resolve()
    APP, CROSS, FILES, PREFIX = BUILD / "app", BUILD / "cross", BUILD / "update-files", BUILD / "update-prefix"
    ENV = {**os.environ, "WINEPREFIX": str(PREFIX), "WINEDEBUG": "-all", "WINEARCH": "win64", "LANG": "C.UTF-8",
           "WINEDLLOVERRIDES": "mscoree,mshtml="}
    # The programs see this environment: no address of another machine and no proxy for the
    # loopback release server.
    for name in ("LC_ALL", "PELVAR_URL", "PELVAR_API_URL", "http_proxy", "https_proxy", "all_proxy",
                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        ENV.pop(name, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--build", required=True, type=Path)
    options, rest = parser.parse_known_args()
    configure(options.source, options.build)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
