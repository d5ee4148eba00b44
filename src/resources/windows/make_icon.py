#!/usr/bin/env python3
"""Draws the launcher's icon and writes it as a Windows .ico: one 128 x 128 image, 24 bits per
pixel, stored as a bitmap (not PNG) so that every Windows version reads it.

The picture: a rounded square shading from deep blue to teal, with a white "play" triangle
over a downward stroke (fetch, then play). The corners outside the rounded square are
transparent through the icon's 1-bit mask. Standard library only.

    make_icon.py OUTPUT.ico
"""

import struct
import sys

SIZE = 128
SAMPLES = 4  # per axis, for smooth edges


def inside_rounded_square(x, y):
    margin, radius = 4.0, 22.0
    lo, hi = margin + radius, SIZE - margin - radius
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def inside_play(x, y):
    # A triangle pointing right, its centre of mass a little left of the middle.
    ax, ay, bx, by, cx, cy = 46.0, 30.0, 46.0, 88.0, 96.0, 59.0

    def side(px, py, qx, qy):
        return (qx - px) * (y - py) - (qy - py) * (x - px)

    d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    return (d1 >= 0 and d2 >= 0 and d3 >= 0) or (d1 <= 0 and d2 <= 0 and d3 <= 0)


def inside_bar(x, y):
    return 34.0 <= x <= 94.0 and 98.0 <= y <= 106.0


def background(y):
    t = y / (SIZE - 1)
    top, bottom = (28, 44, 120), (18, 150, 150)
    return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))


def pixel(px, py):
    """Returns ((r, g, b), transparent) for one pixel, sampling it SAMPLES^2 times."""
    covered, white = 0, 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if inside_rounded_square(x, y):
                covered += 1
                if inside_play(x, y) or inside_bar(x, y):
                    white += 1
    if covered * 2 < SAMPLES * SAMPLES:
        return (0, 0, 0), True
    base = background(py)
    w = white / covered
    return tuple(round(c + (255 - c) * w) for c in base), False


def icon_bytes():
    rows, mask_rows = [], []
    for y in range(SIZE):
        row, bits = bytearray(), 0
        for x in range(SIZE):
            (r, g, b), transparent = pixel(x, y)
            row += bytes((b, g, r))
            bits = (bits << 1) | int(transparent)
        rows.append(bytes(row))
        mask_rows.append(bits.to_bytes(SIZE // 8, "big"))
    # Bitmaps are stored bottom-up; 128 * 3 and 128 / 8 are already multiples of four.
    xor = b"".join(reversed(rows))
    mask = b"".join(reversed(mask_rows))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 24, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())


if __name__ == "__main__":
    main()
