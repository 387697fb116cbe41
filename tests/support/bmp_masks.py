"""Turns a 16- or 32-bit BMP with a V4/V5 header (as ImageMagick writes them) into the
40-byte-header form: the red, green and blue masks follow the header (compression 3), or,
with --plain, no masks at all (compression 0, the default 5-5-5 or 8-8-8 layout; the masks
of the input must be that layout). With --top-down, turns a BMP of stored rows into the same
picture stored top row first (a negative height)."""
import struct
import sys

DEFAULT_MASKS = {16: (0x7C00, 0x03E0, 0x001F), 32: (0xFF0000, 0x00FF00, 0x0000FF)}


def to_info_header(data, plain=False):
    header_size = struct.unpack_from("<I", data, 14)[0]
    offset = struct.unpack_from("<I", data, 10)[0]
    bits = struct.unpack_from("<H", data, 28)[0]
    compression = struct.unpack_from("<I", data, 30)[0]
    if header_size < 52 or bits not in (16, 32) or compression != 3:
        raise ValueError("not a 16/32-bit BMP with masks in its header")
    masks = struct.unpack_from("<3I", data, 54)
    if plain and masks != DEFAULT_MASKS[bits]:
        raise ValueError("masks %s are not the default layout" % [hex(m) for m in masks])
    info = bytearray(data[14:14 + 40])
    struct.pack_into("<I", info, 0, 40)
    struct.pack_into("<I", info, 16, 0 if plain else 3)
    extra = b"" if plain else struct.pack("<3I", *masks)
    pixels = data[offset:]
    new_offset = 14 + 40 + len(extra)
    head = b"BM" + struct.pack("<IHHI", new_offset + len(pixels), 0, 0, new_offset)
    return head + bytes(info) + extra + pixels


def to_top_down(data):
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    if struct.unpack_from("<I", data, 30)[0] not in (0, 3) or height <= 0:
        raise ValueError("not a bottom-up BMP of stored rows")
    row = (width * bits + 31) // 32 * 4
    rows = [data[offset + y * row:offset + (y + 1) * row] for y in range(height)]
    out = bytearray(data[:offset]) + b"".join(reversed(rows))
    struct.pack_into("<i", out, 22, -height)
    return bytes(out)


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    with open(args[0], "rb") as f:
        data = f.read()
    with open(args[1], "wb") as f:
        f.write(to_top_down(data) if "--top-down" in sys.argv else to_info_header(data, "--plain" in sys.argv))
