#!/usr/bin/env python3
"""Makes a signed release for the dev server and the settings of an app build that finds it.

    make_release_fixtures.py FIXTURES [--settings DIR] [--key SECRET_KEY] [--base-url URL]
                             [--version 0.3.2] [--first-delay-ms N] [--package FILE]
                             [--size BYTES] [--name FILE_NAME] [--platform KEY ...]

FIXTURES receives releases/ and latest.json (serve it with `devserver --fixtures`).
With --key the release is signed with that minisign key (its public half beside it, with
".pub" in place of ".key"), e.g. the end-to-end build's tests/e2e/settings/release-test.key,
which `pelvar_e2e` already trusts. Without it a key is made in FIXTURES/keys (reused when
there), and --settings DIR receives app.json: the repository's settings with the updater
pointed at BASE_URL/latest.json, that key, and a short first delay; build the app with
-DPELVAR_SETTINGS_DIR=DIR to see a real update cycle. The manifest offers the package under
each --platform key (by default linux-x86_64-appimage and linux-x86_64).
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def fake_appimage(size):
    # An ELF header with the AppImage type-2 mark at offset 8, then filler.
    head = b"\x7fELF\x02\x01\x01\x00AI\x02"
    body = os.urandom(max(0, size - len(head)))
    return head + body


def write_if_changed(path, text):
    # An unchanged settings file keeps its time stamp, so the app build is not redone.
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixtures")
    parser.add_argument("--settings")
    parser.add_argument("--key")
    parser.add_argument("--base-url", default="http://localhost:5173")
    parser.add_argument("--version", default="0.3.2")
    parser.add_argument("--first-delay-ms", type=int, default=3000)
    parser.add_argument("--package", help="file to publish instead of a made-up AppImage")
    parser.add_argument("--size", type=int, default=4 * 1024 * 1024)
    parser.add_argument("--name", help="the package's file name on the server")
    parser.add_argument("--platform", action="append", help="a manifest key the package is offered under")
    args = parser.parse_args()

    releases = os.path.join(args.fixtures, "releases")
    os.makedirs(releases, exist_ok=True)
    if args.key:
        secret = args.key
        public = args.key[: -len(".key")] + ".pub" if args.key.endswith(".key") else args.key + ".pub"
    else:
        keys = os.path.join(args.fixtures, "keys")
        os.makedirs(keys, exist_ok=True)
        secret = os.path.join(keys, "release.key")
        public = os.path.join(keys, "release.pub")
    if not (os.path.exists(secret) and os.path.exists(public)):
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", public, "-s", secret], check=True,
                       stdout=subprocess.DEVNULL)

    name = args.name or f"Pelvar_{args.version}_amd64.AppImage"
    package = os.path.join(releases, name)
    if args.package:
        shutil.copyfile(args.package, package)
    else:
        with open(package, "wb") as f:
            f.write(fake_appimage(args.size))
    subprocess.run(["minisign", "-S", "-s", secret, "-m", package, "-x", package + ".sig",
                    "-t", f"Pelvar {args.version}"], check=True, stdout=subprocess.DEVNULL)

    def b64(path):
        with open(path, "rb") as f:
            return base64.b64encode(f.read()).decode()

    entry = {"url": f"{args.base_url}/releases/{name}", "signature": b64(package + ".sig")}
    manifest = {
        "version": args.version,
        "notes": "Versão de demonstração",
        "pub_date": "2026-12-15T12:00:00Z",
        "platforms": {key: entry for key in args.platform or ["linux-x86_64-appimage", "linux-x86_64"]},
    }
    with open(os.path.join(args.fixtures, "latest.json"), "w") as f:
        json.dump(manifest, f, indent=2)

    if not args.settings:
        print(package)
        return 0
    os.makedirs(args.settings, exist_ok=True)
    with open(os.path.join(ROOT, "settings", "app.json")) as f:
        app = json.load(f)
    app["plugins"]["updater"] = {
        "endpoints": [f"{args.base_url}/latest.json"],
        "pubkey": b64(public),
        "dangerousInsecureTransportProtocol": True,
        "pelvarFirstDelayMs": args.first_delay_ms,
    }
    write_if_changed(os.path.join(args.settings, "app.json"),
                     json.dumps(app, indent=2, ensure_ascii=False) + "\n")
    with open(os.path.join(ROOT, "settings", "access.json")) as f:
        write_if_changed(os.path.join(args.settings, "access.json"), f.read())
    print(package)


if __name__ == "__main__":
    sys.exit(main())
