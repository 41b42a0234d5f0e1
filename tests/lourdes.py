#!/usr/bin/python3
"""Writes pictures whose decoding costs the most processor time for their
size and weight, a kind a file, as photos, screenshots and editors' files
have them: JPEG XL (layers blended at full size, lossless, patches,
progressive, 16 bits), AVIF (10 and 12 bits, 4:2:2 and 4:4:4), HEIF (10
bits), lossless WebP, OpenEXR, and a large 16-bit TIFF and PSD. The encoders are Debian's
(libjxl-tools, libavif-bin, libheif-examples); OpenEXR, TIFF and PSD are
written byte by byte. The tests show each within a quarter of its
processor allowance; scripts/bench measures them.

Usage: lourdes.py FOLDER
Prints a JSON list of [file name, width, height], one a picture written.
"""

import json
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image, ImageChops, ImageDraw, ImageFilter


def photo(width, height):
    """Broad fields of colour, soft edges and a sensor's grain."""
    gradient = Image.linear_gradient("L").resize((width, height))
    radial = Image.radial_gradient("L").resize((width, height))
    shapes = Image.effect_mandelbrot((width, height), (-2.0, -1.2, 1.0, 1.2), 60).filter(ImageFilter.GaussianBlur(3))
    grain = Image.effect_noise((width, height), 12)
    return Image.merge("RGB", (ImageChops.add(ImageChops.multiply(gradient, shapes), grain, 1, -128),
                               ImageChops.add(radial.transpose(Image.FLIP_LEFT_RIGHT), grain, 1, -128),
                               ImageChops.add(ImageChops.screen(shapes, gradient.transpose(Image.ROTATE_180)),
                                              grain, 1, -128)))


def screenshot(width, height):
    """Flat buttons and their text, as a screen shows them."""
    image = Image.new("RGB", (width, height), (240, 240, 235))
    draw = ImageDraw.Draw(image)
    for k in range(width * height // 12800):
        x, y = k * 397 % width, k * 211 % height
        draw.rectangle((x, y, x + 180, y + 40), fill=(k * 37 % 256, k * 91 % 256, k * 53 % 256))
        draw.text((x + 5, y + 10), "Choose an image %d" % k, fill=(0, 0, 0))
    return image


def blocks(width, height, across=8, down=6):
    """A grid of flat colours, each sample a 16-bit value whose two bytes
    are the same: rows of runs, as editors' and renderers' flat grounds."""
    return [[((x * 37 + y * 91) % 251, (x * 53 + y * 17) % 241, (x * 29 + y * 67) % 239) for x in range(across)]
            for y in range(down)], width, height


def row_of(grid, y, channel):
    """The bytes of one row of one channel of blocks(), 16 bits a sample."""
    cells, width, height = grid
    colours = cells[y * len(cells) // height]
    row = b""
    for x, colour in enumerate(colours):
        end = (x + 1) * width // len(colours)
        row += bytes([colour[channel]]) * (2 * (end - x * width // len(colours)))
    return row


def ppm16(image, path):
    """A 16-bit PPM, which cjxl reads as 16 bits a channel."""
    data = image.tobytes()
    wide = bytearray(2 * len(data))
    wide[0::2] = data
    wide[1::2] = data
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n65535\n" % image.size + wide)


def apng_layers(path, size=1024, layers=8):
    """Eight layers of half-transparent shapes, all but the last lasting no
    time: one picture, its layers blended at full size. Each layer's
    corners differ from the last's, so that Pillow keeps every frame whole
    (a frame cut to what changed trips libjxl 0.11's APNG reader)."""
    frames = []
    for i in range(layers):
        frame = Image.new("RGBA", (size, size), (0, 0, 0, 0))
        draw = ImageDraw.Draw(frame)
        for k in range(40):
            x, y = (k * 97 + i * 131) % size, (k * 53 + i * 71) % size
            draw.ellipse((x, y, x + 200, y + 150), fill=((k * 40 + i * 30) % 256, k * 70 % 256, i * 50 % 256, 128))
        for corner in ((0, 0), (size - 1, size - 1)):
            frame.putpixel(corner, (i * 30, 255 - i * 30, 0, 255))
        frames.append(frame)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=[0] * (layers - 1) + [1000],
                   loop=0, disposal=0, blend=1, default_image=False)


def exr(grid, path):
    """An OpenEXR of blocks(): half floats, ZIP in blocks of 16 rows (its
    bytes split into halves, each delta-coded), as renderers write them."""
    cells, width, height = grid
    half = [struct.unpack("<H", struct.pack("<e", v / 255))[0] for v in range(256)]

    def attribute(name, kind, value):
        return name + b"\0" + kind + b"\0" + struct.pack("<i", len(value)) + value
    channels = b"".join(c + b"\0" + struct.pack("<iBxxxii", 1, 0, 1, 1) for c in (b"B", b"G", b"R")) + b"\0"
    header = (b"\x76\x2f\x31\x01" + struct.pack("<i", 2)
              + attribute(b"channels", b"chlist", channels) + attribute(b"compression", b"compression", b"\x03")
              + attribute(b"dataWindow", b"box2i", struct.pack("<4i", 0, 0, width - 1, height - 1))
              + attribute(b"displayWindow", b"box2i", struct.pack("<4i", 0, 0, width - 1, height - 1))
              + attribute(b"lineOrder", b"lineOrder", b"\0") + attribute(b"pixelAspectRatio", b"float",
                                                                          struct.pack("<f", 1))
              + attribute(b"screenWindowCenter", b"v2f", struct.pack("<2f", 0, 0))
              + attribute(b"screenWindowWidth", b"float", struct.pack("<f", 1)) + b"\0")
    chunks = []
    for first in range(0, height, 16):
        # Runs of equal halves, the rows in order, in each B, G, R.
        runs = []
        for y in range(first, min(first + 16, height)):
            colours = cells[y * len(cells) // height]
            for channel in (2, 1, 0):
                for x, colour in enumerate(colours):
                    count = (x + 1) * width // len(colours) - x * width // len(colours)
                    runs.append((half[colour[channel]], count))
        # ZIP's reordering (every low byte, then every high byte) and its
        # predictor (each byte less the one before, plus 128), run by run.
        data, before = bytearray(), 0
        for shift in (0, 8):
            for value, count in runs:
                byte = value >> shift & 0xFF
                data += bytes([(byte - before + 128) & 0xFF]) + b"\x80" * (count - 1)
                before = byte
        packed = zlib.compress(bytes(data), 6)
        chunks.append(struct.pack("<ii", first, len(packed)) + packed)
    at = len(header) + 8 * len(chunks)
    offsets = []
    for chunk in chunks:
        offsets.append(at)
        at += len(chunk)
    with open(path, "wb") as f:
        f.write(header + struct.pack("<%dQ" % len(offsets), *offsets) + b"".join(chunks))


def tiff16(grid, path, rows=64):
    """A TIFF of blocks(), RGB at 16 bits a sample, deflated in strips."""
    _, width, height = grid
    strips = []
    for first in range(0, height, rows):
        data = bytearray()
        for y in range(first, min(first + rows, height)):
            planes = [row_of(grid, y, c) for c in range(3)]
            row = bytearray(6 * width)
            for c in range(3):
                row[2 * c::6] = planes[c][0::2]
                row[2 * c + 1::6] = planes[c][1::2]
            data += row
        strips.append(zlib.compress(bytes(data), 6))
    count = len(strips)
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [16, 16, 16]), (259, 3, [8]), (262, 3, [2]),
               (273, 4, None), (277, 3, [3]), (278, 4, [rows]), (279, 4, [len(s) for s in strips]), (284, 3, [1])]
    extra_at = 8 + 2 + 12 * len(entries) + 4
    extra, directory = b"", struct.pack("<2sHIH", b"II", 42, 8, len(entries))
    offsets_at = None
    for tag, kind, values in entries:
        values = values if values is not None else [0] * count
        packed = struct.pack("<%d%s" % (len(values), "H" if kind == 3 else "I"), *values)
        if len(packed) <= 4:
            directory += struct.pack("<HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
        else:
            if tag == 273:
                offsets_at = extra_at + len(extra)
            directory += struct.pack("<HHII", tag, kind, len(values), extra_at + len(extra))
            extra += packed + b"\0" * (len(packed) % 2)
    directory += struct.pack("<I", 0)
    data_at = extra_at + len(extra)
    places, at = [], data_at
    for strip in strips:
        places.append(at)
        at += len(strip)
    extra = extra[:offsets_at - extra_at] + struct.pack("<%dI" % count, *places) + extra[offsets_at - extra_at + 4 * count:]
    with open(path, "wb") as f:
        f.write(directory + extra + b"".join(strips))


def packbits(row):
    """A row in PackBits runs, as PSD's RLE stores them."""
    out, i = bytearray(), 0
    while i < len(row):
        j = i
        while j < len(row) and j - i < 128 and row[j] == row[i]:
            j += 1
        if j - i >= 2:
            out += bytes([257 - (j - i), row[i]])
            i = j
        else:
            out += bytes([0, row[i]])
            i += 1
    return bytes(out)


def psd16(grid, path):
    """A PSD of blocks(), RGB at 16 bits a channel, RLE, no layers: its
    merged picture."""
    _, width, height = grid
    counts, data = [], b""
    for channel in range(3):
        cache = {}
        for y in range(height):
            row = row_of(grid, y, channel)
            if row not in cache:
                cache[row] = packbits(row)
            packed = cache[row]
            counts.append(len(packed))
            data += packed
    with open(path, "wb") as f:
        f.write(b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, height, width, 16, 3) + struct.pack(">III", 0, 0, 0)
                + struct.pack(">H", 1) + struct.pack(">%dH" % len(counts), *counts) + data)


def write(folder):
    os.makedirs(folder, exist_ok=True)
    written = []

    def run(*command):
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)

    def path(name):
        return os.path.join(folder, name)

    shot, scene = screenshot(1600, 1200), photo(1600, 1200)
    shot.save(path("ecran.png"))
    scene.save(path("photo.png"))
    ppm16(scene, path("photo16.ppm"))
    apng_layers(path("calques.apng"))
    encodings = [
        # Effort 3: every sample through the weighted predictor, the slowest to decode.
        ("jxl-calques-sans-perte.jxl", ["cjxl", path("calques.apng"), path("jxl-calques-sans-perte.jxl"), "-d", "0",
                                        "-e", "3"], (1024, 1024)),
        ("jxl-ecran-sans-perte.jxl", ["cjxl", path("ecran.png"), path("jxl-ecran-sans-perte.jxl"), "-d", "0"],
         shot.size),
        ("jxl-ecran-motifs.jxl", ["cjxl", path("ecran.png"), path("jxl-ecran-motifs.jxl"), "--patches=1"], shot.size),
        ("jxl-progressif.jxl", ["cjxl", path("photo.png"), path("jxl-progressif.jxl"), "-p"], scene.size),
        ("jxl-16-bits.jxl", ["cjxl", path("photo16.ppm"), path("jxl-16-bits.jxl")], scene.size),
        ("avif-10-bits-422.avif", ["avifenc", "-s", "10", "-d", "10", "-y", "422", path("photo.png"),
                                   path("avif-10-bits-422.avif")], scene.size),
        ("avif-12-bits-444.avif", ["avifenc", "-s", "10", "-d", "12", "-y", "444", path("photo.png"),
                                   path("avif-12-bits-444.avif")], scene.size),
        ("heif-10-bits.heic", ["heif-enc", "-b", "10", "-o", path("heif-10-bits.heic"), path("photo.png")],
         scene.size),
    ]
    for name, command, size in encodings:
        run(*command)
        written.append([name, *size])
    # Lossless WebP, which Qt's reader decodes whole.
    shot.save(path("webp-ecran-sans-perte.webp"), "WEBP", lossless=True)
    written.append(["webp-ecran-sans-perte.webp", *shot.size])
    grid = blocks(4000, 3000)
    exr(blocks(3000, 2000), path("exr-aplats.exr"))
    written.append(["exr-aplats.exr", 3000, 2000])
    tiff16(grid, path("tiff-16-bits.tif"))
    written.append(["tiff-16-bits.tif", 4000, 3000])
    psd16(grid, path("psd-16-bits.psd"))
    written.append(["psd-16-bits.psd", 4000, 3000])
    for source in ("ecran.png", "photo.png", "photo16.ppm", "calques.apng"):
        os.remove(path(source))
    return written


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    print(json.dumps(write(sys.argv[1])))
