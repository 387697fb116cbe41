"""Writes a 24-bit BMP with smooth colour gradients and a few shapes: a sample to convert."""
import math
import struct
import sys

W, H = 320, 200
rows = []
for y in range(H):
    row = bytearray()
    for x in range(W):
        r = int(255 * x / (W - 1))
        g = int(255 * y / (H - 1))
        b = int(127 + 127 * math.sin((x + y) / 23.0))
        if (x - 220) ** 2 + (y - 90) ** 2 < 40 ** 2:
            r, g, b = 250, 240, 40
        if 30 <= x < 110 and 120 <= y < 170:
            r, g, b = 20, 30, 160
        row += bytes((b, g, r))
    row += b"\0" * ((4 - len(row) % 4) % 4)
    rows.append(bytes(row))
pixels = b"".join(reversed(rows))
header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
with open(sys.argv[1], "wb") as f:
    f.write(header + info + pixels)
