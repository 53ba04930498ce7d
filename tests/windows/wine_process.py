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
