#!/usr/bin/env python3
"""Linux release files: the Debian package, its minisign signature and its entry in the
release manifest.

    release.py [--deb PACKAGE | --build build [--program pelvar]] [--out dist]
               [--key SECRET_KEY] [--settings DIR] [--base-url URL] [--notes TEXT]
               [--pub-date RFC3339]

Without --deb the package is made from the build with build-deb.py. Writes into OUT: the
package (pelvar_VERSION_amd64.deb), its .minisig, and latest.json with the entry
"linux-x86_64-deb" (the key an installed copy asks for; url = BASE_URL/<package>, signature
= base64 of the .minisig file). An existing OUT/latest.json of the same version keeps its
other platforms, so the Windows and Linux halves can be added in either order.

The release version is the package's; it must be the version of SETTINGS/app.json, which
the program inside was built with (a copy reporting another version would be offered the
same update again). The secret key comes from --key or PELVAR_SIGNING_KEY, never from the
repository; the signature must verify with the settings' public key before anything is
listed.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "packaging"))
from release_manifest import (ReleaseError, check_version, default_base_url,  # noqa: E402
                              publication_date, publish, run)

TARGET_DEB = "linux-x86_64-deb"


def make_package(build: Path, program: str, out: Path) -> Path:
    result = subprocess.run([sys.executable, HERE / "build-deb.py", "--build", build, "--program", program,
                             "--out", out], stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise ReleaseError("the package could not be built (see above)")
    return Path(result.stdout.strip().splitlines()[-1])


def package_field(deb: Path, name: str) -> str:
    return run(["dpkg-deb", "--field", deb, name], capture_output=True, text=True).stdout.strip()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--deb", type=Path, help="an already built package")
    parser.add_argument("--build", type=Path, default=ROOT / "build", help="the CMake build folder")
    parser.add_argument("--program", default="pelvar", help="the packaged target (default: pelvar)")
    parser.add_argument("--settings", type=Path, default=ROOT / "settings",
                        help="folder of the app.json the program was built with")
    parser.add_argument("--base-url", help="where the packages will be served "
                        "(default: the folder of the settings' update endpoint)")
    parser.add_argument("--out", type=Path, default=ROOT / "dist")
    parser.add_argument("--key", type=Path, default=os.environ.get("PELVAR_SIGNING_KEY"),
                        help="minisign secret key (default: $PELVAR_SIGNING_KEY)")
    parser.add_argument("--notes")
    parser.add_argument("--pub-date", help="RFC 3339 date-time (default: now, UTC)")
    options = parser.parse_args(argv)

    try:
        if not options.key:
            raise ReleaseError("no signing key: pass --key or PELVAR_SIGNING_KEY")
        settings = json.loads((options.settings / "app.json").read_text(encoding="utf-8"))
        pub_date = publication_date(options.pub_date)
        options.out.mkdir(parents=True, exist_ok=True)
        if options.deb:
            if not options.deb.is_file():
                raise ReleaseError(f"package not found: {options.deb}")
            deb = options.out / options.deb.name
            if deb.resolve() != options.deb.resolve():
                shutil.copyfile(options.deb, deb)
        else:
            deb = make_package(options.build, options.program, options.out)
        version = check_version(package_field(deb, "Version"))
        if version != settings["version"]:
            raise ReleaseError(f"{deb.name} is version {version}, the settings say {settings['version']} "
                               "(wrong --settings?)")
        base_url = options.base_url or default_base_url(settings)
        manifest = publish(options.out, settings, version, options.notes, pub_date, base_url,
                           {TARGET_DEB: deb}, options.key)
        print(deb)
        print(manifest)
        return 0
    except ReleaseError as error:
        print(f"release.py: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
