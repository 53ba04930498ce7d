"""The time a release is dated with, so two builds of one commit give the same bytes.

SOURCE_DATE_EPOCH (seconds since 1970, the convention of reproducible builds) when it is set,
else the time of the last commit of the source tree; file dates in the packages are this time,
never the moment of the build.
"""

import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def source_date_epoch() -> int:
    given = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if given:
        if not given.isdigit():
            raise ValueError(f"SOURCE_DATE_EPOCH is not a number of seconds: {given!r}")
        return int(given)
    try:
        out = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"], capture_output=True,
                             text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        # A tree without its history (an unpacked archive) still builds, dated now.
        print("no SOURCE_DATE_EPOCH and no git history: the files are dated now, so this build "
              "cannot be reproduced", file=sys.stderr)
        return int(time.time())


def date_tree(root: Path, epoch: int):
    """Gives every file and folder under ROOT (ROOT too) the time EPOCH."""
    for path in [*root.rglob("*"), root]:
        os.utime(path, (epoch, epoch), follow_symlinks=False)
