"""Reads an X window dump (the output of `xwd`) into rows of (red, green, blue) pixels.

Only the formats a TrueColor screen gives are handled: ZPixmap with 16, 24 or 32 bits per
pixel and the channel masks stated in the header.
"""

import struct

_HEADER_FIELDS = (
    "header_size file_version pixmap_format pixmap_depth pixmap_width pixmap_height xoffset "
    "byte_order bitmap_unit bitmap_bit_order bitmap_pad bits_per_pixel bytes_per_line "
    "visual_class red_mask green_mask blue_mask bits_per_rgb colormap_entries ncolors "
    "window_width window_height window_x window_y window_bdrwidth"
).split()
_XWD_FILE_VERSION = 7
_ZPIXMAP = 2
_COLOR_ENTRY_SIZE = 12


class XwdError(ValueError):
    pass


def _channel(pixel, mask):
    """The channel selected by `mask`, scaled to 0..255."""
    if mask == 0:
        return 0
    shift = (mask & -mask).bit_length() - 1
    maximum = mask >> shift
    return ((pixel & mask) >> shift) * 255 // maximum


def read_xwd(data):
    """Returns (width, height, rows), rows[y][x] being an (r, g, b) tuple."""
    if len(data) < 4 * len(_HEADER_FIELDS):
        raise XwdError("file shorter than an xwd header")
    header = dict(zip(_HEADER_FIELDS, struct.unpack(">25I", data[:100])))
    if header["file_version"] != _XWD_FILE_VERSION:
        raise XwdError("not an xwd file (version %d)" % header["file_version"])
    if header["pixmap_format"] != _ZPIXMAP or header["bits_per_pixel"] not in (16, 24, 32):
        raise XwdError("unsupported pixel format")
    width, height = header["pixmap_width"], header["pixmap_height"]
    bytes_per_pixel = header["bits_per_pixel"] // 8
    stride = header["bytes_per_line"]
    offset = header["header_size"] + header["ncolors"] * _COLOR_ENTRY_SIZE
    if len(data) < offset + stride * height:
        raise XwdError("image data cut short")
    order = "little" if header["byte_order"] == 0 else "big"
    masks = header["red_mask"], header["green_mask"], header["blue_mask"]
    byte_indexes = [_byte_index(mask, bytes_per_pixel, order) for mask in masks]
    rows = []
    for y in range(height):
        line = data[offset + y * stride : offset + y * stride + width * bytes_per_pixel]
        if None not in byte_indexes:
            # Each channel is one whole byte of the pixel: slice the channels out at C speed.
            channels = [line[index::bytes_per_pixel] for index in byte_indexes]
            rows.append(list(zip(*channels)))
            continue
        row = []
        for x in range(0, len(line), bytes_per_pixel):
            pixel = int.from_bytes(line[x : x + bytes_per_pixel], order)
            row.append(tuple(_channel(pixel, mask) for mask in masks))
        rows.append(row)
    return width, height, rows


def _byte_index(mask, bytes_per_pixel, order):
    """The byte of a pixel that holds the channel `mask`, when it is exactly one whole byte."""
    for byte in range(bytes_per_pixel):
        if mask == 0xFF << (8 * byte):
            return byte if order == "little" else bytes_per_pixel - 1 - byte
    return None
