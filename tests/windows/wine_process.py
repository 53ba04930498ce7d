"""Running Windows programs under Wine from the test scripts, and waiting for their effects."""

import subprocess
import tempfile
import time


def run(base_env: dict, *args, env=None, timeout=120):
    """Runs a program to its end, its output as text. Output goes through a file, not a pipe:
    the programs Wine starts on the side inherit the standard handles and would hold a pipe open."""
    with tempfile.TemporaryFile() as out:
        result = subprocess.run(["wine", *map(str, args)], env={**base_env, **(env or {})},
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                timeout=timeout)
        out.seek(0)
        result.stdout = out.read().decode("utf-8", errors="replace").replace("\r\n", "\n")
    return result


def wait_for(predicate, what, deadline=60.0):
    """Waits for another process's effect; the deadline only stops a hung run."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def x_window(env: dict, title: str, deadline=60.0) -> str:
    """The X window of the top-level window titled `title`. Debian's xdotool (3.20160805) ends
    on a BadWindow error, printing nothing, when any window closes while it searches, as
    Wine's windows of a test's earlier steps may: the search is tried again until it names one."""
    found = []

    def search():
        found[:] = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True,
                                  timeout=60, env=env).stdout.split()
        return bool(found)
    wait_for(search, f"the X window titled {title}", deadline)
    return found[0]
