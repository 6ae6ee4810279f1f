"""A real image on the GTK clipboard becomes a PNG in the local pastes folder."""

import os
import struct
import zlib

from harness import AppTestCase, setUpModule, tearDownModule  # noqa: F401


def png_chunks(data):
    """The (type, payload) pairs after the signature, CRCs checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG signature"
    chunks, pos = [], 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        payload = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + payload), f"bad CRC in {kind}"
        chunks.append((kind.decode("ascii"), payload))
        pos += 12 + length
    return chunks


def unfilter_rgba(idat, width, height):
    """The pixel bytes of an 8-bit RGBA, non-interlaced image."""
    raw, bpp, stride = zlib.decompress(idat), 4, width * 4
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b, c = prev[i], (prev[i - bpp] if i >= bpp else 0)
            if kind == 1:
                row[i] = (row[i] + a) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + b) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        out += row
        prev = row
    return bytes(out)


class ClipboardImage(AppTestCase):
    def test_an_rgb_image_of_odd_width_is_stored_as_rgba_png(self):
        width, height = 5, 3
        rgb = [(i * 23 + 7) % 256 for i in range(width * height * 3)]
        placed = self.session.test_op("clipboard_image", width=width, height=height, rgb=rgb)
        self.assertGreater(placed["rowstride"], width * 3)  # rows padded in the pixbuf

        status, path = self.session.invoke("upload_clipboard_image", {})
        self.assertEqual(status, "ok", path)
        pastes = os.path.join(self.env.home, ".korvalin", "pastes")
        self.assertEqual(os.path.dirname(path), pastes)
        name = os.path.basename(path)
        self.assertRegex(name, r"^paste-\d{8}-\d{6}\.\d{3}\.png$")

        with open(path, "rb") as f:
            chunks = png_chunks(f.read())
        self.assertEqual([kind for kind, _ in chunks], ["IHDR", "IDAT", "IEND"])
        self.assertEqual(struct.unpack(">IIBBBBB", chunks[0][1]), (width, height, 8, 6, 0, 0, 0))
        want = b"".join(bytes(rgb[i:i + 3]) + b"\xff" for i in range(0, len(rgb), 3))
        self.assertEqual(unfilter_rgba(chunks[1][1], width, height), want)
