#!/usr/bin/env bash
# Renders every icon the product ships from the one drawing, assets/icons/pelvar.svg.
# Run it after changing the drawing and commit what it writes: the build itself needs
# neither rsvg-convert nor python3 for the icons.
#
# Writes to assets/icons/:
#   16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 128x128.png 256x256.png 128x128@2x.png
#   icon.ico    six PNG-compressed images, in the order 32, 16, 24, 48, 64, 256
#   icon.icns   PNG entries for the macOS sizes we have
#   32x32.rgba  the raw RGBA pixels of 32x32.png, the embedded default window icon
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
icons="$here/assets/icons"
svg="$icons/pelvar.svg"

for size in 16 24 32 48 64 128 256; do
  rsvg-convert --format=png --width="$size" --height="$size" "$svg" -o "$icons/${size}x${size}.png"
done
rsvg-convert --format=png --width=256 --height=256 "$svg" -o "$icons/128x128@2x.png"

# The containers are written here rather than by ImageMagick, which may reorder the
# images or store them as bitmaps; both the order and the PNG form are fixed.
python3 - "$icons" <<'PY'
import struct, sys, zlib
from pathlib import Path

icons = Path(sys.argv[1])
png = {size: (icons / f"{size}x{size}.png").read_bytes() for size in (16, 24, 32, 48, 64, 128, 256)}

# ICO: ICONDIR, one 16-byte ICONDIRENTRY per image, then the PNG streams.
order = [32, 16, 24, 48, 64, 256]
offset = 6 + 16 * len(order)
head = struct.pack("<HHH", 0, 1, len(order))
body = b""
for size in order:
    data = png[size]
    side = 0 if size == 256 else size  # 0 stands for 256 in the one-byte fields
    head += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(body))
    body += data
(icons / "icon.ico").write_bytes(head + body)

# ICNS: big-endian (type, length including the 8-byte header) chunks of PNG data.
chunks = [(b"icp4", png[16]), (b"icp5", png[32]), (b"icp6", png[64]), (b"ic07", png[128]),
          (b"ic08", png[256]), (b"ic11", png[32]), (b"ic12", png[64]), (b"ic13", png[256])]
icns = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in chunks)
(icons / "icon.icns").write_bytes(b"icns" + struct.pack(">I", 8 + len(icns)) + icns)

# RGBA pixels of the 32-pixel PNG: decoded here so the embedded window icon is exactly
# the image of the icon group. rsvg-convert writes 8-bit RGBA, non-interlaced.
def decode_rgba(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
    width, height, depth, colour, _, _, interlace = ihdr
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit(f"unexpected PNG form depth={depth} colour={colour} interlace={interlace}")
    raw, stride, bpp = zlib.decompress(idat), width * 4, 4
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 0xFF
        out += line
        prev = line
    return bytes(out)

rgba = decode_rgba(png[32])
assert len(rgba) == 32 * 32 * 4
(icons / "32x32.rgba").write_bytes(rgba)
PY

echo "icons written to $icons"
