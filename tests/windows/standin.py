"""Test-side utilities for the WebView2 engine stand-in (webview2_standin/README.md).

Starts nothing: a test starts its program under Wine with environment() added, plays the page
with send(), and reads what the program did from the log.

    page = StandIn(folder)
    program = subprocess.Popen(["wine", exe], env={**wine_env, **page.environment()})
    page.wait(event("NavigationCompleted", is_success=True), "the first page")
    page.send("web_message", json={"cmd": "ping"})
    page.wait(call("WebView.PostWebMessageAsJson"), "the answer")
"""
import json
import time
from pathlib import Path

LOG = "PELVAR_WEBVIEW2_LOG"
COMMANDS = "PELVAR_WEBVIEW2_COMMANDS"
NO_RUNTIME = "PELVAR_WEBVIEW2_NO_RUNTIME"

# COREWEBVIEW2_WEB_ERROR_STATUS values tests name.
OPERATION_CANCELED = 14
CONNECTION_ABORTED = 9
CANNOT_CONNECT = 12
# COREWEBVIEW2_PROCESS_FAILED_KIND values.
BROWSER_PROCESS_EXITED = 0
RENDER_PROCESS_EXITED = 1
RENDER_PROCESS_UNRESPONSIVE = 2


def windows_path(path: Path) -> str:
    """Wine maps the Unix root to drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def call(name: str, **fields):
    """Matches a call the program made, e.g. call("WebView.Navigate", uri=...)."""
    return lambda entry: entry.get("call") == name and all(entry.get(k) == v for k, v in fields.items())


def event(name: str, **fields):
    """Matches an event the stand-in raised, with its outcome, e.g. event("NavigationStarting", cancel=True)."""
    return lambda entry: entry.get("event") == name and all(entry.get(k) == v for k, v in fields.items())


class StandIn:
    """The log and command files of one run, kept in folder."""

    def __init__(self, folder: Path):
        self.folder = Path(folder)
        self.log = self.folder / "webview2-log.jsonl"
        self.commands = self.folder / "webview2-commands.jsonl"

    def environment(self, no_runtime: bool = False) -> dict:
        env = {LOG: windows_path(self.log), COMMANDS: windows_path(self.commands)}
        if no_runtime:
            env[NO_RUNTIME] = "1"
        return env

    def send(self, name: str, **fields) -> None:
        """Appends one command, e.g. send("navigate", uri=...) or send("web_message", json={...}).
        The line is written whole, so the stand-in never reads half of it."""
        line = json.dumps({"event": name, **fields}, ensure_ascii=False, separators=(",", ":"))
        with open(self.commands, "a", encoding="utf-8") as out:
            out.write(line + "\n")

    def entries(self) -> list:
        """Every complete line of the log so far, parsed."""
        if not self.log.exists():
            return []
        text = self.log.read_text(encoding="utf-8")
        return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]

    def find(self, predicate, after: int = 0) -> list:
        return [entry for entry in self.entries()[after:] if predicate(entry)]

    def wait(self, predicate, what: str, after: int = 0, deadline: float = 60.0) -> dict:
        """The first entry at index `after` or later that matches; the deadline only stops a hung run."""
        end = time.monotonic() + deadline
        while True:
            found = self.find(predicate, after)
            if found:
                return found[0]
            if time.monotonic() > end:
                raise AssertionError(f"timed out waiting for {what}; the log ends with {self.entries()[-5:]}")
            time.sleep(0.05)
