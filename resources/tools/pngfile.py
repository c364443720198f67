"""PNG files for the picture scripts: 8-bit pictures, rows unfiltered."""
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, header, chunks):
    """`header`: the IHDR data; `chunks`: (kind, data) pairs between it and IEND."""
    with open(path, "wb") as f:
        f.write(SIGNATURE + chunk(b"IHDR", header))
        for kind, data in chunks:
            f.write(chunk(kind, data))
        f.write(chunk(b"IEND", b""))


def write_rgba_png(path, w, h, rows):
    """`rows`: top row first, each a filter byte 0 and then w RGBA pixels."""
    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    write_png(path, header, [(b"IDAT", zlib.compress(bytes(rows), 9))])
