#!/usr/bin/env python3
"""Authenticode signatures for the Windows release files, made with osslsigncode.

Only what Debian 12's osslsigncode (2.5) offers is used: SHA-256, the publisher's name and
address (-n, -i), an RFC 3161 time stamp (-ts) when a time-stamp address is given, and the
certificate as PKCS#12 (with its password) or PEM (certificate chain and key).

The certificate and key never come from the repository: command-line options or
PELVAR_AUTHENTICODE_PKCS12, or PELVAR_AUTHENTICODE_CERT with PELVAR_AUTHENTICODE_KEY; the
password only from PELVAR_AUTHENTICODE_PASSWORD or a file (--authenticode-password-file), so
it never shows in a process list. The publisher's name and address come from
packaging/windows/signing.json unless given on the command line.

Run as a script, it signs one file in place with a configuration written by the release
(makensis calls it so for the uninstaller, before packing it into the installer):

    authenticode.py CONFIG.json FILE
"""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
SETTINGS = HERE / "signing.json"


class SigningError(Exception):
    pass


def add_arguments(parser):
    group = parser.add_argument_group("Authenticode (without a certificate the Windows files are unsigned)")
    group.add_argument("--authenticode-pkcs12", type=Path, default=os.environ.get("PELVAR_AUTHENTICODE_PKCS12"),
                       help="certificate and key as PKCS#12 (default: $PELVAR_AUTHENTICODE_PKCS12)")
    group.add_argument("--authenticode-cert", type=Path, default=os.environ.get("PELVAR_AUTHENTICODE_CERT"),
                       help="PEM certificate chain, the signer's first (default: $PELVAR_AUTHENTICODE_CERT)")
    group.add_argument("--authenticode-key", type=Path, default=os.environ.get("PELVAR_AUTHENTICODE_KEY"),
                       help="PEM private key of that certificate (default: $PELVAR_AUTHENTICODE_KEY)")
    group.add_argument("--authenticode-password-file", type=Path,
                       help="file holding the password of the key (default: $PELVAR_AUTHENTICODE_PASSWORD)")
    group.add_argument("--publisher", help=f"publisher's name in the signature (default: {SETTINGS.name})")
    group.add_argument("--publisher-url", help=f"publisher's address in the signature (default: {SETTINGS.name})")
    group.add_argument("--timestamp-url", default=os.environ.get("PELVAR_TIMESTAMP_URL"),
                       help="RFC 3161 time-stamp server (default: $PELVAR_TIMESTAMP_URL, else none)")


def configuration(options, workdir: Path):
    """The signing configuration of OPTIONS written into WORKDIR (readable by its owner only),
    or None when no certificate is given."""
    if options.authenticode_pkcs12 and (options.authenticode_cert or options.authenticode_key):
        raise SigningError("give the certificate either as PKCS#12 or as PEM certificate and key, not both")
    if bool(options.authenticode_cert) != bool(options.authenticode_key):
        raise SigningError("a PEM certificate needs its key and a key its certificate "
                           "(--authenticode-cert and --authenticode-key)")
    if not (options.authenticode_pkcs12 or options.authenticode_cert):
        return None
    files = [options.authenticode_pkcs12] if options.authenticode_pkcs12 else \
        [options.authenticode_cert, options.authenticode_key]
    for path in files:
        if not path.is_file():
            raise SigningError(f"Authenticode certificate or key not found: {path}")
    settings = json.loads(SETTINGS.read_text(encoding="utf-8"))
    config = {
        "publisher": options.publisher or settings["publisher"],
        "url": options.publisher_url or settings["url"],
        "timestamp_url": options.timestamp_url or None,
        "pkcs12": str(options.authenticode_pkcs12.resolve()) if options.authenticode_pkcs12 else None,
        "cert": str(options.authenticode_cert.resolve()) if options.authenticode_cert else None,
        "key": str(options.authenticode_key.resolve()) if options.authenticode_key else None,
        "password_file": None,
    }
    workdir.mkdir(mode=0o700, parents=True, exist_ok=True)
    password = os.environ.get("PELVAR_AUTHENTICODE_PASSWORD")
    if options.authenticode_password_file:
        config["password_file"] = str(options.authenticode_password_file.resolve())
    elif password is not None:
        secret = workdir / "password"
        secret.touch(mode=0o600)
        secret.write_text(password, encoding="utf-8")
        config["password_file"] = str(secret)
    path = workdir / "authenticode.json"
    path.touch(mode=0o600)
    path.write_text(json.dumps(config), encoding="utf-8")
    return path


def sign_command(config: dict, source: Path, target: Path) -> list:
    args = ["osslsigncode", "sign", "-h", "sha256", "-n", config["publisher"], "-i", config["url"]]
    if config["pkcs12"]:
        args += ["-pkcs12", config["pkcs12"]]
    else:
        args += ["-certs", config["cert"], "-key", config["key"]]
    if config["password_file"]:
        args += ["-readpass", config["password_file"]]
    if config["timestamp_url"]:
        args += ["-ts", config["timestamp_url"]]
    return args + ["-in", str(source), "-out", str(target)]


def sign(config_path: Path, path: Path):
    """Signs PATH in place; a failed signing leaves it as it was."""
    config = json.loads(config_path.read_text(encoding="utf-8"))
    partial = path.with_name(path.name + ".signed")
    partial.unlink(missing_ok=True)
    try:
        result = subprocess.run(sign_command(config, path, partial), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
    except FileNotFoundError as error:
        raise SigningError("osslsigncode is missing: run `make deps`") from error
    if result.returncode != 0:
        partial.unlink(missing_ok=True)
        detail = (result.stderr.strip() or result.stdout.strip()).splitlines()
        raise SigningError(f"osslsigncode could not sign {path.name}: {detail[-1] if detail else 'no detail'}")
    shutil.copymode(path, partial)
    partial.replace(path)


def script_command(config_path: Path) -> str:
    """The shell command that signs the file whose path follows it (for makensis)."""
    return f'"{sys.executable}" "{Path(__file__).resolve()}" "{config_path}"'


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    try:
        sign(Path(argv[0]), Path(argv[1]))
        return 0
    except SigningError as error:
        print(f"authenticode.py: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
