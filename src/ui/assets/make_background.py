#!/usr/bin/env python3
"""Paints the window's background picture: a dusk landscape with layered ridges over a lake.

Standard library only, deterministic (fixed seed), so the committed PNG can be regenerated
byte for byte:  python3 make_background.py background.png
"""

import math
import random
import struct
import sys
import zlib

WIDTH, HEIGHT = 1551, 881
HORIZON = 520  # lake surface; the window covers the picture's lower part with its panels


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    return tuple(lerp(x, y, t) for x, y in zip(c1, c2))


def smoothstep(t):
    t = min(1.0, max(0.0, t))
    return t * t * (3.0 - 2.0 * t)


def ridge_profile(rng, base, amplitude, octaves, roughness):
    """One ridge line: height per column from summed octaves of smooth value noise."""
    heights = [0.0] * WIDTH
    freq = 3
    amp = amplitude
    for _ in range(octaves):
        knots = [rng.uniform(-1.0, 1.0) for _ in range(freq + 2)]
        for x in range(WIDTH):
            u = x / WIDTH * freq
            i = int(u)
            heights[x] += lerp(knots[i], knots[i + 1], smoothstep(u - i)) * amp
        freq *= 2
        amp *= roughness
    return [base - h for h in heights]


def sky_colour(y):
    stops = [
        (0.0, (22, 24, 58)),
        (0.35, (70, 52, 110)),
        (0.7, (196, 96, 104)),
        (1.0, (250, 178, 112)),
    ]
    t = y / HORIZON
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return stops[-1][1]


def main(path):
    rng = random.Random(20240611)
    sun_x, sun_y, sun_r = 1060.0, 292.0, 58.0
    haze = (238, 150, 120)
    layers = [
        # base height, amplitude, octaves, roughness, colour, haze amount
        (300, 120, 6, 0.5, (92, 70, 128), 0.55),
        (360, 90, 6, 0.52, (64, 48, 102), 0.38),
        (420, 70, 7, 0.55, (40, 32, 74), 0.2),
        (485, 40, 7, 0.6, (22, 20, 44), 0.0),
    ]
    ridges = [(ridge_profile(rng, b, a, o, r), mix(c, haze, h)) for b, a, o, r, c, h in layers]
    stars = {(rng.randrange(WIDTH), rng.randrange(int(HORIZON * 0.45))): rng.uniform(0.3, 1.0)
             for _ in range(260)}

    def scene(x, y):
        """Colour above the lake surface (y < HORIZON)."""
        colour = sky_colour(y)
        d = math.hypot(x - sun_x, y - sun_y)
        glow = math.exp(-d / 170.0) * 0.55
        colour = mix(colour, (255, 214, 150), glow)
        if d < sun_r:
            colour = mix(colour, (255, 236, 190), smoothstep((sun_r - d) / 2.0))
        star = stars.get((x, y))
        if star:
            colour = mix(colour, (255, 255, 240), star * (1.0 - y / (HORIZON * 0.45)))
        for heights, ridge_colour in ridges:
            if y >= heights[x]:
                depth = smoothstep((y - heights[x]) / 160.0) * 0.25
                colour = mix(ridge_colour, (10, 10, 24), depth)
        return colour

    rows = []
    for y in range(HEIGHT):
        row = bytearray([2])  # PNG filter "Up", applied below
        for x in range(WIDTH):
            if y < HORIZON:
                r, g, b = scene(x, y)
            else:
                # The lake mirrors the scene, darker and rippled further out.
                depth = (y - HORIZON) / (HEIGHT - HORIZON)
                ripple = math.sin(y * 0.9 + math.sin(x * 0.013 + y * 0.2) * 2.0) * (2 + 10 * depth)
                mirror_y = max(0, min(HORIZON - 1, 2 * HORIZON - y))
                mirror_x = max(0, min(WIDTH - 1, int(x + ripple)))
                r, g, b = mix(scene(mirror_x, mirror_y), (14, 16, 36), 0.35 + 0.45 * depth)
            row += bytes((int(r + 0.5), int(g + 0.5), int(b + 0.5), 255))
        rows.append(row)

    raw = bytearray()
    previous = bytes(WIDTH * 4)
    for row in rows:
        pixels = row[1:]
        raw.append(2)
        raw += bytes((a - b) & 0xFF for a, b in zip(pixels, previous))
        previous = pixels

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "background.png")
