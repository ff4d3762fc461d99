#!/usr/bin/env python3
"""Draws the demo game's pictures (PNG, standard library only).

Run: python3 make_assets.py (it writes into the assets folder next to it). The pictures are
committed; this script is how they were made and how to change them. The build packs the
assets folder into the demo's data.kpf with krpack.
"""
import math
import os
import random
import struct
import zlib

W, H = 640, 480


ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "assets")


def write_png(name, width, height, pixels, alpha=True):
    """pixels: list of rows, each a list of (r, g, b, a) tuples."""
    path = os.path.join(ASSETS, name)
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a) if alpha else (r, g, b))
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    colour = 6 if alpha else 2
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def clamp(v):
    return max(0, min(255, int(v)))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# A 5x7 pixel font for the logo and the button labels.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01111", "10000", "10000", "10011", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    " ": ["00000"] * 7,
}


def text_mask(text, scale):
    width = (len(text) * 6 - 1) * scale
    height = 7 * scale
    mask = [[0] * width for _ in range(height)]
    for i, ch in enumerate(text):
        glyph = FONT[ch]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit == "1":
                    for y in range(gy * scale, (gy + 1) * scale):
                        for x in range((i * 6 + gx) * scale, (i * 6 + gx + 1) * scale):
                            mask[y][x] = 1
    return mask, width, height


def title_background():
    rnd = random.Random(7)
    top, bottom = (12, 14, 48), (160, 70, 110)
    rows = []
    stars = {(rnd.randrange(W), rnd.randrange(300)) for _ in range(160)}
    for y in range(H):
        t = y / (H - 1)
        base = mix(top, bottom, t ** 1.6)
        row = []
        for x in range(W):
            r, g, b = base
            if (x, y) in stars:
                r, g, b = 255, 250, 220
            # A moon with a soft halo.
            d = math.hypot(x - 560, y - 70)
            if d < 34:
                r, g, b = 250, 244, 214
            elif d < 90:
                k = (90 - d) / 56 * 0.35
                r, g, b = r + (250 - r) * k, g + (240 - g) * k, b + (210 - b) * k
            # Hills in two layers.
            h1 = 360 + 30 * math.sin(x / 70.0) + 12 * math.sin(x / 23.0)
            h2 = 410 + 20 * math.sin(x / 50.0 + 1.3)
            if y > h2:
                r, g, b = 18, 20, 34
            elif y > h1:
                r, g, b = 40, 32, 64
            row.append((clamp(r), clamp(g), clamp(b), 255))
        rows.append(row)
    # The logo in the sky.
    mask, mw, mh = text_mask("KR DEMO", 8)
    ox, oy = (W - mw) // 2, 120
    for y in range(mh):
        for x in range(mw):
            if mask[y][x]:
                rows[oy + y][ox + x] = (255, 236, 180, 255)
            elif y + 4 < mh and x + 4 < mw and mask[y][x] == 0 and y >= 4 and x >= 4 and mask[y - 4][x - 4]:
                rows[oy + y][ox + x] = (40, 20, 60, 255)  # a drop shadow
    return rows


def room_background():
    rows = []
    for y in range(H):
        t = y / (H - 1)
        row = []
        for x in range(W):
            if y < 300:
                r, g, b = mix((110, 180, 240), (200, 230, 250), t / 0.625)
                d = math.hypot(x - 140, y - 90)
                if d < 40:
                    r, g, b = 255, 240, 170
            else:
                u = (y - 300) / 180
                r, g, b = mix((90, 170, 80), (40, 110, 50), u)
                if (x // 40 + y // 20) % 2 == 0:
                    r, g, b = r * 0.93, g * 0.93, b * 0.93
            # A house.
            if 380 <= x < 540 and 200 <= y < 320:
                r, g, b = (230, 210, 180) if not (430 <= x < 470 and 260 <= y < 320) else (120, 70, 40)
            if 360 <= x < 560 and 140 <= y < 200 and abs(x - 460) < (y - 140) * 100 / 60:
                r, g, b = 170, 50, 40
            row.append((clamp(r), clamp(g), clamp(b), 255))
        rows.append(row)
    return rows


def rounded_distance(x, y, w, h, radius):
    """Distance of pixel (x, y) outside a w x h rounded rectangle (negative inside), for a
    smooth edge."""
    cx = min(max(x + 0.5, radius), w - radius)
    cy = min(max(y + 0.5, radius), h - radius)
    return math.hypot(x + 0.5 - cx, y + 0.5 - cy) - radius


def button(label, hover):
    bw, bh, radius = 220, 52, 14
    fill = (250, 200, 90) if hover else (70, 60, 120)
    edge = (255, 250, 230) if hover else (190, 180, 240)
    text = (60, 30, 10) if hover else (240, 236, 255)
    mask, mw, mh = text_mask(label, 4)
    ox, oy = (bw - mw) // 2, (bh - mh) // 2
    rows = []
    for y in range(bh):
        row = []
        for x in range(bw):
            d = rounded_distance(x, y, bw, bh, radius)
            a = clamp((0.5 - d) * 255)
            r, g, b = fill
            if -3 < d <= 0:
                r, g, b = edge
            if 0 <= y - oy < mh and 0 <= x - ox < mw and mask[y - oy][x - ox]:
                r, g, b = text
            row.append((r, g, b, a) if a else (0, 0, 0, 0))
        rows.append(row)
    return rows, bw, bh


def panel(pw, ph, radius, fill, edge, opacity):
    """A rounded, translucent panel with a light edge: the dialogue box and the name plate."""
    rows = []
    for y in range(ph):
        row = []
        for x in range(pw):
            d = rounded_distance(x, y, pw, ph, radius)
            a = clamp((0.5 - d) * 255)
            r, g, b = mix(fill, (0, 0, 0), 0.35 * y / ph)
            if -2.5 < d <= 0:
                r, g, b = edge
            else:
                a = a * opacity // 255
            row.append((clamp(r), clamp(g), clamp(b), a) if a else (0, 0, 0, 0))
        rows.append(row)
    return rows


def orb():
    size = 64
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            d = math.hypot(x - 31.5, y - 31.5) / 32
            a = clamp((1 - d) ** 1.5 * 255) if d < 1 else 0
            r, g, b = mix((255, 255, 255), (255, 170, 80), min(d * 1.4, 1))
            row.append((clamp(r), clamp(g), clamp(b), a))
        rows.append(row)
    return rows, size


def rule_wipe():
    """A grey rule picture: a diagonal wipe with a ripple, dark pixels change first."""
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            v = (x / W * 0.7 + y / H * 0.3) * 235 + 10 * math.sin(y / 9.0)
            v = clamp(v)
            row.append((v, v, v, 255))
        rows.append(row)
    return rows


if __name__ == "__main__":
    write_png("title.png", W, H, title_background(), alpha=False)
    write_png("room.png", W, H, room_background(), alpha=False)
    for name, label, hover in (("start.png", "START", False), ("start_hover.png", "START", True)):
        rows, bw, bh = button(label, hover)
        write_png(name, bw, bh, rows)
    rows, size = orb()
    write_png("orb.png", size, size, rows)
    write_png("rule_wipe.png", W, H, rule_wipe(), alpha=False)
    write_png("box.png", 600, 124, panel(600, 124, 12, (30, 40, 90), (200, 210, 255), 200))
    write_png("plate.png", 128, 34, panel(128, 34, 10, (150, 70, 40), (255, 220, 170), 235))
