"""XWD (the format of `xwd`) to PNG, with the standard library only, so a
screenshot needs no ImageMagick. Handles the TrueColor ZPixmap dumps that
Xvfb gives at depth 24 (32 bits per pixel) and 16."""

from __future__ import annotations

import struct
import zlib

_HEADER_FIELDS = 25
_ZPIXMAP = 2
_TRUE_COLOR = 4
_DIRECT_COLOR = 5


def _shift_of(mask: int) -> tuple[int, int]:
    """(shift, bit width) of a colour mask."""
    if mask == 0:
        raise ValueError("empty colour mask")
    shift = (mask & -mask).bit_length() - 1
    return shift, (mask >> shift).bit_length()


def xwd_to_rgb(data: bytes) -> tuple[int, int, bytes]:
    """(width, height, packed RGB rows) of an XWD dump."""
    header = struct.unpack(">25I", data[:_HEADER_FIELDS * 4])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order,
     _bitmap_unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, visual_class,
     red_mask, green_mask, blue_mask, _bits_per_rgb, _cmap_entries, ncolors) = header[:20]
    if version != 7 or pixmap_format != _ZPIXMAP:
        raise ValueError(f"unsupported XWD (version {version}, format {pixmap_format})")
    if visual_class not in (_TRUE_COLOR, _DIRECT_COLOR):
        raise ValueError(f"unsupported visual class {visual_class}")
    offset = header_size + ncolors * 12
    pixels = data[offset:offset + bytes_per_line * height]
    if len(pixels) < bytes_per_line * height:
        raise ValueError("truncated XWD")

    out = bytearray(width * height * 3)
    if bits_per_pixel == 32 and {red_mask, green_mask, blue_mask} == {0xFF0000, 0xFF00, 0xFF}:
        # The common case, done with slices: byte k of each pixel is one channel.
        def byte_index(mask):
            pos = {0xFF: 0, 0xFF00: 1, 0xFF0000: 2}[mask]
            return pos if byte_order == 0 else 3 - pos
        r, g, b = byte_index(red_mask), byte_index(green_mask), byte_index(blue_mask)
        for y in range(height):
            row = pixels[y * bytes_per_line:y * bytes_per_line + width * 4]
            dst = memoryview(out)[y * width * 3:(y + 1) * width * 3]
            dst[0::3] = row[r::4]
            dst[1::3] = row[g::4]
            dst[2::3] = row[b::4]
        return width, height, bytes(out)

    if bits_per_pixel not in (16, 24, 32):
        raise ValueError(f"unsupported {bits_per_pixel} bits per pixel")
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    channels = [_shift_of(m) for m in (red_mask, green_mask, blue_mask)]
    i = 0
    for y in range(height):
        base = y * bytes_per_line
        for x in range(width):
            value = int.from_bytes(pixels[base + x * step:base + (x + 1) * step], order)
            for shift, bits in channels:
                level = (value >> shift) & ((1 << bits) - 1)
                out[i] = level * 255 // ((1 << bits) - 1)
                i += 1
    return width, height, bytes(out)


def rgb_to_png(width: int, height: int, rgb: bytes) -> bytes:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6))
            + chunk(b"IEND", b""))


def xwd_to_png(data: bytes) -> bytes:
    return rgb_to_png(*xwd_to_rgb(data))


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    return struct.unpack(">II", data[16:24])
