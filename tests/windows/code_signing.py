"""Authenticode in the Windows tests: a throwaway code-signing certificate made with openssl,
the release options that sign with it, and osslsigncode's verdict on a signed file."""
import os
import struct
import subprocess
from pathlib import Path

PUBLISHER = "Pelvar Teste Ltda"
PASSWORD = "senha de teste"
# A release manager's own settings must not leak into a test's release.
ENVIRONMENT = ("PELVAR_AUTHENTICODE_PKCS12", "PELVAR_AUTHENTICODE_CERT", "PELVAR_AUTHENTICODE_KEY",
               "PELVAR_AUTHENTICODE_PASSWORD", "PELVAR_TIMESTAMP_URL")


class Certificate:
    """A self-signed code-signing certificate for one day, as PEM (certificate and key) and as
    PKCS#12 with a password kept in a file."""

    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.cert, self.key = folder / "signer.pem", folder / "signer.key"
        self.pkcs12, self.password_file = folder / "signer.p12", folder / "password"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", f"/CN={PUBLISHER}/O={PUBLISHER}/C=BR", "-keyout", str(self.key), "-out", str(self.cert),
                        "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning"],
                       check=True, capture_output=True)
        self.password_file.write_text(PASSWORD)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(self.key), "-in", str(self.cert),
                        "-out", str(self.pkcs12), "-passout", f"pass:{PASSWORD}"], check=True, capture_output=True)

    def pkcs12_options(self) -> list:
        return ["--authenticode-pkcs12", self.pkcs12, "--authenticode-password-file", self.password_file]

    def pem_options(self) -> list:
        return ["--authenticode-cert", self.cert, "--authenticode-key", self.key]


def release_environment() -> dict:
    return {name: value for name, value in os.environ.items() if name not in ENVIRONMENT}


def verify(path: Path, certificate: Certificate):
    """(accepted, osslsigncode's report) for PATH, trusting only CERTIFICATE."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(certificate.cert), "-in", str(path)],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def without_signature(path: Path, scratch: Path) -> bytes:
    out = scratch / (path.name + ".unsigned")
    # osslsigncode writes no file that is already there.
    out.unlink(missing_ok=True)
    subprocess.run(["osslsigncode", "remove-signature", "-in", str(path), "-out", str(out)], check=True,
                   capture_output=True)
    return out.read_bytes()


def with_checksum(data: bytes) -> bytes:
    """A PE file padded to 8 bytes with its header checksum right: what a signature leaves
    behind when it is removed again (osslsigncode pads and sets the checksum)."""
    data = bytearray(data + b"\0" * (-len(data) % 8))
    at = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    struct.pack_into("<I", data, at, 0)
    total = 0
    for (word,) in struct.iter_unpack("<H", bytes(data)):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", data, at, total + len(data))
    return bytes(data)


def tampered(data: bytes) -> bytes:
    """DATA with one byte changed where the signature's digest covers it: inside the first
    code section of a PE file, inside the cabinet of an MSI."""
    data = bytearray(data)
    if data[:2] == b"MZ":
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        sections, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
        for n in range(sections):
            header = pe + 24 + optional + 40 * n
            size, offset = struct.unpack_from("<II", data, header + 16)
            if struct.unpack_from("<I", data, header + 36)[0] & 0x20 and size:
                at = offset + size // 2
                break
        else:
            raise AssertionError("no code section")
    else:
        at = data.index(b"MSCF") + 100
    data[at] ^= 0x01
    return bytes(data)
