"""A private desktop for end-to-end tests: Xvfb, a session bus, XDG folders in a temp dir,
recorders for the browser launcher, notifications and the file manager, the dev server,
and the real app binary."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import unittest
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("PELVAR_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
PELVAR_BIN = os.environ.get("PELVAR_BIN", os.path.join(BUILD_DIR, "pelvar_e2e"))
DEVSERVER_BIN = os.environ.get("DEVSERVER_BIN", os.path.join(BUILD_DIR, "devserver"))


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def free_port():
    """A loopback port on which nothing listens (it was free a moment ago)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def child_processes(pid, name_prefix):
    """Process ids of `pid`'s children whose command name starts with `name_prefix`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == pid and name.startswith(name_prefix):
            found.append(int(entry))
    return found


def kill_web_processes(pid):
    """Kills the web processes of the program `pid`, as a crash of its page's renderer would end
    them; only that program's own children, never another run's."""
    web_processes = child_processes(pid, "WebKitWebProces")
    if not web_processes:
        raise AssertionError(f"no web process under {pid}")
    for web_process in web_processes:
        os.kill(web_process, signal.SIGKILL)


# The "Tentar de novo" button of the program's own offline page (assets/offline.html); the
# engine's error page has nothing of this colour.
OFFLINE_BUTTON = (0x25, 0x63, 0xEB)


def offline_page_shown(desktop):
    return desktop.pixels_of_color(OFFLINE_BUTTON) > 1000


def http(method, url, body=None, timeout=5):
    request = urllib.request.Request(url, data=body, method=method)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()
    except (urllib.error.URLError, ConnectionError, socket.timeout):
        return None, b""


class DevServer:
    def __init__(self, port=5173, host="127.0.0.1", fixtures=None, root=None, hold_reports_ms=0):
        self.port = port
        args = [DEVSERVER_BIN, "--port", str(port), "--host", host]
        if fixtures:
            args += ["--fixtures", fixtures]
        if root:
            args += ["--root", root]
        if hold_reports_ms:
            args += ["--hold-reports-ms", str(hold_reports_ms)]
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Pages are served as localhost, except on an IPv6 address, which this machine's
        # localhost does not name.
        self.origin = f"http://[{host}]:{port}" if ":" in host else f"http://localhost:{port}"
        try:
            wait_until(lambda: http("GET", self.url("/__health"))[0] == 200 or self.process.poll() is not None,
                       what=f"dev server on port {port}")
        except AssertionError:
            # No test holds it yet to stop it: it must not outlive this one.
            self.stop()
            raise
        time.sleep(0.2)
        if self.process.poll() is not None:
            # Another server answering on the port is not ours: fail loudly.
            raise RuntimeError(f"dev server failed: {self.process.stderr.read().decode()}")

    def url(self, path="/"):
        return f"{self.origin}{path}"

    def report(self, name):
        status, body = http("GET", self.url(f"/__report/{name}"))
        if status == 409:
            raise AssertionError(f"report {name}: {body.decode()}")
        return json.loads(body) if status == 200 else None

    def wait_report(self, name, timeout=20.0):
        return wait_until(lambda: self.report(name), timeout=timeout, what=f"report {name}")

    def post_report(self, name, value):
        http("POST", self.url(f"/__report/{name}"), json.dumps(value).encode())

    def clear_reports(self):
        http("DELETE", self.url("/__report"))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.process.stderr.close()


class RecordingServer:
    """A loopback HTTP server of another origin than the page's, which notes every request
    it receives (method, path, body). `respond(path)` gives (status, headers) for each; by
    default a small page is served, as a site would."""

    def __init__(self, port=0, respond=None):
        self.requests = []
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                owner.requests.append((self.command, self.path, self.rfile.read(length)))
                status, headers = respond(self.path) if respond else (200, {})
                body = b"<!doctype html><title>outro site</title>"
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = answer

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


RECORDER_XDG_OPEN = """#!/bin/sh
printf '%s\\n' "$*" >> "{log}"
"""


class Desktop:
    """Xvfb + a private session bus + temp XDG folders + recorders on PATH."""

    def __init__(self, notifications=True, file_manager=True, screen="1400x900x24"):
        self.root = tempfile.mkdtemp(prefix="pelvar-e2e-")
        self.processes = []
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("DBUS_", "XDG_", "WAYLAND", "DESKTOP_STARTUP"))}
        for name in ("home", "data", "config", "cache", "runtime", "bin", "logs", "state"):
            os.makedirs(self.path(name), mode=0o700, exist_ok=True)
        self.env.update({
            "HOME": self.path("home"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_STATE_HOME": self.path("state"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "PATH": self.path("bin") + os.pathsep + self.env.get("PATH", "/usr/bin:/bin"),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        self.xdg_open_log = self.path("logs", "xdg-open.log")
        self.install_command("xdg-open", RECORDER_XDG_OPEN.format(log=self.xdg_open_log))
        self._start_xvfb(screen)
        self._start_bus()
        self.recorder_log = self.path("logs", "recorder.jsonl")
        if notifications or file_manager:
            services = []
            if notifications:
                services.append("notifications")
            if file_manager:
                services.append("filemanager")
            self.spawn([sys.executable, os.path.join(HERE, "desktop_recorder.py"),
                        self.recorder_log, *services])
            wait_until(lambda: os.path.exists(self.recorder_log), what="desktop recorder")

    # --- set-up -------------------------------------------------------------------------
    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def install_command(self, name, script):
        target = self.path("bin", name)
        with open(target, "w") as f:
            f.write(script)
        os.chmod(target, 0o755)
        return target

    def spawn(self, args, **kwargs):
        process = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def _start_xvfb(self, screen):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen,
                                 "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        self.processes.append(xvfb)
        self.env["DISPLAY"] = f":{display}"

    def _start_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True, text=True)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        bus.stdout.close()

    # --- the app ------------------------------------------------------------------------
    def start_app(self, *args, env=None, binary=None):
        app_env = dict(self.env)
        app_env.update(env or {})
        with open(self.path("logs", f"app-{len(self.processes)}.log"), "w") as log:
            process = subprocess.Popen([binary or PELVAR_BIN, *args], env=app_env, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        self.processes.append(process)
        return process

    def run_app(self, *args, env=None, timeout=30, binary=None):
        app_env = dict(self.env)
        app_env.update(env or {})
        return subprocess.run([binary or PELVAR_BIN, *args], env=app_env, capture_output=True,
                              timeout=timeout)

    # --- observing the desktop ----------------------------------------------------------
    def xdg_open_calls(self):
        if not os.path.exists(self.xdg_open_log):
            return []
        with open(self.xdg_open_log) as f:
            return [line.rstrip("\n") for line in f]

    def recorded(self, kind=None):
        if not os.path.exists(self.recorder_log):
            return []
        with open(self.recorder_log) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e for e in entries if kind is None or e.get("kind") == kind]

    def click_notification(self, notification_id, action="default"):
        """The user clicks a notification the recorder showed."""
        self.command("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                     "/org/freedesktop/Notifications", "org.pelvar.Recorder.Click",
                     f"uint32:{notification_id}", f"string:{action}")

    def command(self, *args, timeout=10):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def find_window(self, name="Pelvar", timeout=20.0):
        def search():
            out = self.command("xdotool", "search", "--name", f"^{name}$").stdout.split()
            return out[0] if out else None
        return wait_until(search, timeout=timeout, what=f"window {name}")

    def windows_named(self, name):
        return self.command("xdotool", "search", "--name", name).stdout.split()

    def key(self, window, *keys):
        self.command("xdotool", "windowactivate", "--sync", window)
        self.command("xdotool", "windowfocus", "--sync", window)
        for k in keys:
            self.command("xdotool", "key", "--clearmodifiers", k)

    def pixels_of_color(self, rgb):
        """How many pixels of the screen have exactly this colour (r, g, b)."""
        shot = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, timeout=30).stdout
        # A binary PPM: three header lines (format, size, maximum), then RGB triplets.
        header_end = 0
        for _ in range(3):
            header_end = shot.index(b"\n", header_end) + 1
        pixels = memoryview(shot)[header_end:]
        wanted = bytes(rgb)
        return sum(1 for i in range(0, len(pixels) - 2, 3) if pixels[i:i + 3] == wanted)

    def screenshot(self, target):
        self.command("import", "-window", "root", target, timeout=30)
        return target

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if os.environ.get("PELVAR_KEEP_E2E") is None:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class AppTestCase(unittest.TestCase):
    """A private desktop and a dev server for each test; subclasses pick the recorders."""

    notifications = False
    file_manager = False
    port = 5173

    def setUp(self):
        self.desktop = Desktop(notifications=self.notifications, file_manager=self.file_manager)
        self.addCleanup(self.desktop.close)
        self.server = DevServer(port=self.port)
        self.addCleanup(self.server.stop)
