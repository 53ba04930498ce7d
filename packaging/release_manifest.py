"""What every platform's release script shares: signing a package with minisign, checking
the signature against the key the program trusts, and writing the entries of latest.json.

    from release_manifest import ReleaseError, sign, pubkey_line, write_manifest, ...
"""

import base64
import datetime
import json
import re
import subprocess
from pathlib import Path

SEMVER = re.compile(r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
                    r"(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$")
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$")


class ReleaseError(Exception):
    pass


def run(args, **kwargs):
    try:
        return subprocess.run([str(a) for a in args], check=True, **kwargs)
    except FileNotFoundError as error:
        raise ReleaseError(f"{args[0]} is missing: run `make deps`") from error
    except subprocess.CalledProcessError as error:
        raise ReleaseError(f"{Path(str(args[0])).name} failed with exit code {error.returncode}") from error


def check_version(version: str) -> str:
    if not SEMVER.match(version):
        raise ReleaseError(f"not a semantic version: {version!r}")
    return version


def publication_date(given) -> str:
    """GIVEN when it is an RFC 3339 date-time; now, in UTC, when it is None."""
    date = given or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    if not RFC3339.match(date):
        raise ReleaseError(f"not an RFC 3339 date-time: {date}")
    return date


def default_base_url(settings) -> str:
    """The folder of the settings' update endpoint: packages sit beside latest.json."""
    return settings["plugins"]["updater"]["endpoints"][0].rsplit("/", 1)[0]


def pubkey_line(settings) -> str:
    """The key line of the trusted public-key file, as `minisign -P` takes it."""
    text = base64.b64decode(settings["plugins"]["updater"]["pubkey"], validate=True).decode()
    return text.strip().splitlines()[-1]


def sign(package: Path, key: Path, pubkey: str) -> str:
    """Signs PACKAGE into PACKAGE.minisig and gives the manifest's "signature" (base64 of
    that file), once the signature verifies with the program's public key."""
    signature = package.with_name(package.name + ".minisig")
    # The password prompt of an encrypted key reads our standard input.
    run(["minisign", "-S", "-s", key, "-m", package, "-x", signature], stdout=subprocess.DEVNULL)
    result = subprocess.run(["minisign", "-V", "-q", "-P", pubkey, "-m", package, "-x", signature],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        signature.unlink()
        raise ReleaseError(f"{package.name}: the signature does not verify with the program's public "
                           f"key (wrong --key or --settings?): {result.stderr.strip()}")
    return base64.b64encode(signature.read_bytes()).decode()


def entry(base_url: str, package: Path, signature: str) -> dict:
    return {"url": f"{base_url.rstrip('/')}/{package.name}", "signature": signature}


def write_manifest(path: Path, version: str, notes, pub_date: str, entries: dict):
    """Writes PATH with ENTRIES among its platforms. An existing manifest of the same version
    keeps its other platforms (and its notes when NOTES is None), so each platform's half
    of a release can be added in either order."""
    manifest = {"version": version, "notes": notes, "pub_date": pub_date, "platforms": {}}
    if path.exists():
        previous = json.loads(path.read_text(encoding="utf-8"))
        if previous.get("version") == version:
            manifest["platforms"] = previous.get("platforms") or {}
            if notes is None:
                manifest["notes"] = previous.get("notes")
    if manifest["notes"] is None:
        del manifest["notes"]
    manifest["platforms"].update(entries)
    partial = path.with_name(path.name + ".partial")
    partial.write_text(json.dumps(manifest, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
    partial.replace(path)


def publish(out: Path, settings, version: str, notes, pub_date: str, base_url: str, packages: dict, key) -> Path:
    """Signs each of PACKAGES ({platform key: file}) and writes their entries into OUT/latest.json;
    returns the manifest's path."""
    pubkey = pubkey_line(settings)
    entries = {target: entry(base_url, package, sign(package, key, pubkey)) for target, package in packages.items()}
    manifest = out / "latest.json"
    write_manifest(manifest, version, notes, pub_date, entries)
    return manifest
