"""Private Wine prefixes for the Windows tests, copied from a template in the machine's cache.

`wineboot --init` takes about a minute; the template is made once per Wine version under
`$PELVAR_CACHE` (default ~/.cache/pelvar) and copied for each run, so every run still starts
from a clean registry and file system of its own.
"""
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path


def cache_root() -> Path:
    return Path(os.environ.get("PELVAR_CACHE") or Path.home() / ".cache" / "pelvar")


def wine_version() -> str:
    out = subprocess.run(["wine", "--version"], capture_output=True, text=True, check=True).stdout
    return re.sub(r"[^A-Za-z0-9.+-]+", "_", out.strip())


def template(env: dict) -> Path:
    """The cached template prefix, made on first use; an interrupted run never leaves a
    half-made template behind (it is built aside and renamed into place)."""
    root = cache_root()
    path = root / f"wine-prefix-{wine_version()}"
    if (path / ".done").exists():
        return path
    root.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="wine-prefix-", dir=root))
    try:
        boot_env = {**env, "WINEPREFIX": str(work), "WINEDEBUG": "-all",
                    # No Mono or Gecko installer dialogs: the tests need neither.
                    "WINEDLLOVERRIDES": "mscoree,mshtml="}
        subprocess.run(["wineboot", "--init"], env=boot_env, check=True, capture_output=True, timeout=600)
        subprocess.run(["wineserver", "--wait"], env=boot_env, check=False, timeout=120)
        (work / ".done").touch()
        if path.exists():
            shutil.rmtree(path)
        work.rename(path)
    finally:
        if work.exists():
            shutil.rmtree(work, ignore_errors=True)
    return path


def fresh(dest: Path, env: dict) -> Path:
    """A clean private prefix at `dest` (replacing what was there)."""
    source = template(env)
    if dest.exists():
        subprocess.run(["wineserver", "--kill"], env={**env, "WINEPREFIX": str(dest)}, check=False)
        shutil.rmtree(dest)
    dest.parent.mkdir(parents=True, exist_ok=True)
    # cp keeps the drive links (dosdevices/c: -> ../drive_c, z: -> /) as links.
    subprocess.run(["cp", "-a", str(source), str(dest)], check=True)
    (dest / ".done").unlink(missing_ok=True)
    return dest


def kept(dest: Path, env: dict) -> Path:
    """The private prefix at `dest`, made from the template the first time and kept after."""
    if not (dest / "system.reg").exists():
        fresh(dest, env)
    return dest
