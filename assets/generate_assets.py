#!/usr/bin/env python3
"""Draws the brand image and the program icon, and synthesises the ring sound of Quelto.

    python3 assets/generate_assets.py        # rewrites the brand image and the ring sound next to
                                             # this script, and host/win/quelto.ico

Uses only the standard library and writes the same bytes on every run, so the committed files can
be compared with a fresh run.
"""

import math
import struct
import wave
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent

# Brand colours (the main theme's gold and blues).
GOLD_LIGHT = (0xE6, 0xCB, 0x86)
GOLD = (0xC7, 0xA6, 0x5C)
GOLD_DARK = (0xA8, 0x87, 0x42)
BLUE_TOP = (0x23, 0x3B, 0x58)
BLUE_BOTTOM = (0x12, 0x22, 0x38)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def rounded_square_distance(x, y, size, radius):
    """Signed distance to a square [0,size]^2 with rounded corners (negative inside)."""
    half = size / 2.0
    qx = abs(x - half) - (half - radius)
    qy = abs(y - half) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def segment_distance(x, y, ax, ay, bx, by):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t)


def brand_pixel(x, y, size):
    """Colour and coverage of the mark at one sample point, in a size x size square."""
    s = size / 144.0
    tile = rounded_square_distance(x, y, size, 34 * s)
    if tile > 0:
        return None
    # Tile: a vertical blue gradient with a thin gold rim.
    colour = mix(BLUE_TOP, BLUE_BOTTOM, y / size)
    if tile > -2.2 * s:
        colour = mix(colour, GOLD_DARK, 0.55)
    # The mark: a ring open at the lower right, crossed by a tail that leaves the ring there.
    cx, cy, radius, stroke = 70 * s, 68 * s, 36 * s, 12 * s
    ring = abs(math.hypot(x - cx, y - cy) - radius) - stroke / 2
    angle = math.degrees(math.atan2(y - cy, x - cx))
    if 22 < angle < 58:
        ring = max(ring, 3 * s)  # the gap that the tail runs through
    tail = segment_distance(x, y, 84 * s, 82 * s, 112 * s, 110 * s) - stroke / 2
    dot = math.hypot(x - cx, y - cy) - 7 * s
    mark = min(ring, tail, dot)
    if mark <= 0:
        # Light falls from the upper left across the gold.
        shade = max(0.0, min(1.0, (x + y) / (2 * size)))
        colour = mix(GOLD_LIGHT, GOLD_DARK, shade) if shade > 0.5 else mix(GOLD_LIGHT, GOLD, shade * 2)
    return colour


def draw_brand(size=144, samples=4):
    # The drawing is in a 144-unit square; smaller sizes get more samples so thin strokes stay
    # smooth.
    samples = max(samples, 144 // size + 1) if size < 144 else samples
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    colour = brand_pixel(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples, size)
                    if colour is None:
                        continue
                    r += colour[0]
                    g += colour[1]
                    b += colour[2]
                    a += 1
            n = samples * samples
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(png_bytes(rows))


ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def png_bytes(rows):
    height = len(rows)
    width = len(rows[0]) // 4

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    return png


def dib_bytes(rows):
    """One 32-bit icon image as a device-independent bitmap: BGRA rows bottom-up, then the 1-bit
    mask (all zero: the alpha channel decides), each mask row padded to 32 bits."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * size)


def icon_bytes(sizes=ICON_SIZES):
    """An icon group with one 32-bit image per size; the 256-pixel image is stored as PNG, the
    others as bitmaps, as the system's own icons are."""
    images = []
    for size in sizes:
        rows = draw_brand(size)
        images.append((size, png_bytes(rows) if size >= 256 else dib_bytes(rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        edge = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def ring_samples(rate=22050):
    """Two rising three-note chimes and a pause; the file loops while a call rings."""
    notes = (659.26, 830.61, 987.77)  # E5, G#5, B5
    note_gap = 0.16
    chime_starts = (0.0, 0.95)
    total = 2.8
    out = [0.0] * int(total * rate)
    for chime in chime_starts:
        for i, freq in enumerate(notes):
            start = chime + i * note_gap
            length = 0.9
            for n in range(int(length * rate)):
                t = n / rate
                attack = min(1.0, t / 0.006)
                decay = math.exp(-t * 5.5)
                tone = (math.sin(2 * math.pi * freq * t)
                        + 0.35 * math.sin(2 * math.pi * 2 * freq * t)
                        + 0.12 * math.sin(2 * math.pi * 3.01 * freq * t))
                k = int(start * rate) + n
                if k < len(out):
                    out[k] += 0.28 * attack * decay * tone
    # Fade the last 60 ms so the loop point clicks neither way.
    fade = int(0.06 * rate)
    for n in range(fade):
        out[-1 - n] *= n / fade
    peak = max(abs(v) for v in out) or 1.0
    scale = 0.85 / peak
    return [max(-32767, min(32767, round(v * scale * 32767))) for v in out]


def write_wav(path, samples, rate=22050):
    path.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(struct.pack("<h", s) for s in samples))


def main():
    write_png(HERE / "images" / "velmora_brand.png", draw_brand())
    write_wav(HERE / "sounds" / "velmora_kavrisa_call.wav", ring_samples())
    icon = HERE.parent / "host" / "win" / "quelto.ico"
    icon.write_bytes(icon_bytes())


if __name__ == "__main__":
    main()
