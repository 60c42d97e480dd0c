#!/usr/bin/env python3
"""Draws the product icon (a light ring on a dark rounded square, with a bar
through it) at every size of the program's icon group and writes
kestal-core.ico: 32-bit images, the three largest as PNG."""
import struct
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]


def pixel(x, y, n):
    # Coordinates in units of the image, centre at 0.
    u = (x + 0.5) / n * 2 - 1
    v = (y + 0.5) / n * 2 - 1
    r = 0.28  # corner radius of the square
    dx = max(abs(u) - (1 - r), 0)
    dy = max(abs(v) - (1 - r), 0)
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    d = (u * u + v * v) ** 0.5
    if 0.42 <= d <= 0.66 or (abs(v) <= 0.1 and -0.66 <= u <= 0.2):
        return (0xF2, 0xC1, 0x4E, 0xFF)  # amber mark
    t = (v + 1) / 2
    return (int(0x1E + 0x10 * t), int(0x29 + 0x10 * t), int(0x3B + 0x18 * t), 0xFF)


def bmp_image(n):
    rows = []
    for y in reversed(range(n)):  # bottom-up
        row = b"".join(bytes((b, g, r, a)) for (r, g, b, a) in (pixel(x, y, n) for x in range(n)))
        rows.append(row)
    xor = b"".join(rows)
    mask_stride = ((n + 31) // 32) * 4
    and_mask = bytes(mask_stride * n)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def png_image(n):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y, n)) for x in range(n)) for y in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    images = [(n, png_image(n) if n >= 96 else bmp_image(n)) for n in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in images:
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open("kestal-core.ico", "wb") as f:
        f.write(out)


main()
