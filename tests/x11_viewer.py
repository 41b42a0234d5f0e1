#!/usr/bin/python3
"""Drives the real image-viewer on a private Xvfb server, as a user and a
window manager would, and checks what it shows, its exit status and its
silence.

It also chooses the test picture as a WebP, a TIFF and an SVG, pictures
tagged with colour profiles and an orientation, on an sRGB screen and on a
wide-gamut one, and print files in CMYK with their press's profile. Given the
tests' misbehaving reader (the folder holding its imageformats folder), it
then checks that the decoding helper contains it.

Usage: x11_viewer.py [--installed] PATH-TO-IMAGE-VIEWER [PLUGINS]
With --installed, only the first run: an installed viewer, its helper
found where it is installed, shows a chosen picture. Exits 0 on success, 1
on failure, 77 (skipped) when Xvfb, python3-xlib or python3-pil is missing.
"""

import array
import collections
import importlib.util
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIPPED = 77

# The test picture: four quadrants of colours nothing else on screen has,
# larger than the 640 x 480 the picture dialog shows of it.
QUADRANTS = [(200, 30, 40), (20, 180, 60), (40, 50, 220), (230, 210, 20)]
PICTURE_W, PICTURE_H = 700, 500
LABEL_W, LABEL_H = 640, 480

# Scales every wait and pause: the machine's (IMAGE_VIEWER_PATIENCE, a whole
# number that ctest sets), which slower hosts (Wine, an emulated machine)
# raise again.
PATIENCE = float(max(1, int(os.environ.get("IMAGE_VIEWER_PATIENCE", "1") or 1)))

# The private X server's process, once started: what the viewer's answers
# pass through.
XVFB_PID = None


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what, flush=True)


def pause(seconds):
    time.sleep(seconds * PATIENCE)


def chunk(kind, data):
    """A PNG (or MNG) chunk."""
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_picture(path):
    left, right = PICTURE_W // 2, PICTURE_W - PICTURE_W // 2
    top, bottom = [b"\0" + bytes(QUADRANTS[q]) * left + bytes(QUADRANTS[q + 1]) * right for q in (0, 2)]
    rows = top * (PICTURE_H // 2) + bottom * (PICTURE_H - PICTURE_H // 2)
    header = struct.pack(">IIBBBBB", PICTURE_W, PICTURE_H, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_pictures_in_formats(folder):
    """The test picture as a lossless WebP, a TIFF and an SVG, written with
    Pillow (Debian package python3-pil) and by hand; returns their paths."""
    from PIL import Image
    image = Image.new("RGB", (PICTURE_W, PICTURE_H))
    left, top = PICTURE_W // 2, PICTURE_H // 2
    boxes = [(0, 0, left, top), (left, 0, PICTURE_W, top), (0, top, left, PICTURE_H), (left, top, PICTURE_W, PICTURE_H)]
    for box, colour in zip(boxes, QUADRANTS):
        image.paste(colour, box)
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, "picture." + suffix) for suffix in ("webp", "tif", "svg")]
    image.save(paths[0], "WEBP", lossless=True)
    image.save(paths[1], "TIFF", compression="tiff_deflate")
    rects = "".join('<rect x="%d" y="%d" width="%d" height="%d" fill="rgb%s"/>'
                    % (x0, y0, x1 - x0, y1 - y0, colour) for (x0, y0, x1, y1), colour in zip(boxes, QUADRANTS))
    with open(paths[2], "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">%s</svg>' % (PICTURE_W, PICTURE_H, rects))
    return paths


def write_partly_damaged_pictures(folder):
    """Quadrants of unequal sizes, 700 x 900, taller than the label, as a
    TIFF in tiles of 64 (written by hand, uncompressed) and as a lossy WebP
    (Pillow), each damaged where the label does not show it: a tile of the
    last row said to lie past the file's end; the rows below those shown cut
    off, the file's sizes made to say so. Qt's readers decode neither whole;
    the helper's own readers decode only the part shown. Returns [(path,
    Counter of the colours the dialog shows)], as the sound files show."""
    import io
    from PIL import Image
    width, height, tile = 700, 900, 64
    image = Image.new("RGB", (width, height))
    left, top = width * 26 // 70, height * 40 // 90
    for (x0, y0, x1, y1), colour in zip([(0, 0, left, top), (left, 0, width, top), (0, top, left, height),
                                         (left, top, width, height)], QUADRANTS):
        image.paste(colour, (x0, y0, x1, y1))
    os.makedirs(folder, exist_ok=True)
    # The TIFF: its directory, where the tiles lie and their sizes, the
    # tiles row after row, the last one's place past the end.
    across, down = -(-width // tile), -(-height // tile)
    tiles = b""
    for ty in range(down):
        for tx in range(across):
            block = Image.new("RGB", (tile, tile))
            block.paste(image.crop((tx * tile, ty * tile, min(width, tx * tile + tile), min(height, ty * tile + tile))))
            tiles += block.tobytes()
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [8, 8, 8]), (259, 3, [1]), (262, 3, [2]),
               (277, 3, [3]), (284, 3, [1]), (322, 4, [tile]), (323, 4, [tile]), (324, 4, None), (325, 4, None)]
    count = across * down
    values_at = 8 + 2 + 12 * len(entries) + 4
    places = [values_at + 8, values_at + 8 + 4 * count]  # after the bits per sample (6 bytes, padded)
    pixels_at = places[1] + 4 * count
    offsets = [pixels_at + n * tile * tile * 3 for n in range(count)]
    offsets[-1] = 0x7FFF0000
    directory = struct.pack("<HH", 0x4949, 42) + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, kind, values in entries:
        if tag == 258:
            directory += struct.pack("<HHII", tag, kind, 3, values_at)
        elif values is None:
            directory += struct.pack("<HHII", tag, kind, count, places[0] if tag == 324 else places[1])
        else:
            directory += struct.pack("<HHI", tag, kind, 1) + struct.pack("<HH" if kind == 3 else "<I", values[0],
                                                                         *([0] if kind == 3 else []))
    directory += struct.pack("<I", 0) + struct.pack("<HHHH", 8, 8, 8, 0)
    directory += struct.pack("<%dI" % count, *offsets) + struct.pack("<%dI" % count, *[tile * tile * 3] * count)
    paths = [os.path.join(folder, name) for name in ("tiles.tif", "lossy.webp")]
    with open(paths[0], "wb") as f:
        f.write(directory + tiles)
    # The WebP: grain in its last rows, which the label does not show, so
    # that most of its data is theirs; that last part cut off, its RIFF and
    # VP8 chunks' sizes (even) made to say so.
    image.paste(Image.effect_noise((width, 180), 64).convert("RGB"), (0, height - 180))
    sound = io.BytesIO()
    image.save(sound, "WEBP", quality=90)
    webp = sound.getvalue()
    assert webp[12:16] == b"VP8 "
    kept = (len(webp) - 20) * 3 // 4 & ~1
    with open(paths[1], "wb") as f:
        f.write(webp[:4] + struct.pack("<I", 12 + kept) + webp[8:16] + struct.pack("<I", kept) + webp[20:20 + kept])
    return [(paths[0], shown_colours(image)), (paths[1], shown_colours(Image.open(sound).convert("RGB")))]


# Colour profiles the tests tag pictures with, written here by hand: the
# primaries of each, as the profile's XYZ columns (D50), and its gamma.
SRGB_PRIMARIES = [(0.4361, 0.2225, 0.0139), (0.3851, 0.7169, 0.0971), (0.1431, 0.0606, 0.7142)]
P3_PRIMARIES = [(0.5151, 0.2412, -0.0011), (0.2920, 0.6922, 0.0419), (0.1571, 0.0666, 0.7841)]
REC2020_PRIMARIES = [(0.6734, 0.2790, -0.0019), (0.1656, 0.6753, 0.0299), (0.1251, 0.0456, 0.7973)]
D50 = (0.9642, 1.0, 0.8249)


def icc_profile(description, tags, device_class=b"mntr"):
    """An ICC version 2 RGB profile (PCS XYZ) holding tags, a list of
    (signature, data) pairs, besides its description and white point."""
    def s15(v):
        return struct.pack(">i", round(v * 65536))

    def text(t):
        t = t.encode() + b"\0"
        return b"desc" + bytes(4) + struct.pack(">I", len(t)) + t + bytes(8) + bytes(3) + bytes(67)
    tags = [(b"desc", text(description)), (b"wtpt", b"XYZ " + bytes(4) + b"".join(s15(v) for v in D50))] + tags
    offset = 128 + 4 + 12 * len(tags)
    table, data = b"", b""
    for signature, body in tags:
        table += signature + struct.pack(">II", offset + len(data), len(body))
        data += body + bytes(-len(body) % 4)
    size = offset + len(data)
    header = (struct.pack(">I", size) + bytes(4) + b"\x02\x10\0\0" + device_class + b"RGB XYZ " + bytes(12)
              + b"acsp" + bytes(24) + struct.pack(">I", 0) + b"".join(s15(v) for v in D50) + bytes(48))
    return header + struct.pack(">I", len(tags)) + table + data


def matrix_profile(description, primaries, gamma=2.2):
    """A matrix-and-curve profile, as cameras, phones and screens have."""
    def xyz(column):
        return b"XYZ " + bytes(4) + b"".join(struct.pack(">i", round(v * 65536)) for v in column)
    curve = b"curv" + bytes(4) + struct.pack(">IH", 1, round(gamma * 256))
    return icc_profile(description, [(b"rXYZ", xyz(primaries[0])), (b"gXYZ", xyz(primaries[1])),
                                     (b"bXYZ", xyz(primaries[2])), (b"rTRC", curve), (b"gTRC", curve),
                                     (b"bTRC", curve)])


def table_profile(description):
    """A table profile (lut16, as scanners and the colour consortium's test
    profiles have), linear, whose table swaps red and blue: its colours are
    right only when it is applied. Qt's own colour spaces cannot read it."""
    def corner(r, g, b):
        # The sRGB primaries, linear: red where blue is asked and blue where red.
        return [sum(c * p[i] for c, p in zip((b, g, r), SRGB_PRIMARIES)) for i in range(3)]
    body = b"mft2" + bytes(4) + bytes([3, 3, 2, 0])
    body += b"".join(struct.pack(">i", 65536 if i == j else 0) for i in range(3) for j in range(3))
    body += struct.pack(">HH", 2, 2) + struct.pack(">HH", 0, 65535) * 3
    for r in (0, 1):
        for g in (0, 1):
            for b in (0, 1):
                body += b"".join(struct.pack(">H", min(65535, round(v * 32768))) for v in corner(r, g, b))
    body += struct.pack(">HH", 0, 65535) * 3
    return icc_profile(description, [(b"A2B0", body)], b"scnr")


def write_colour_pictures(folder, screen=None, size=(PICTURE_W, PICTURE_H), names=None):
    """Tagged pictures of size, written with Pillow (those of names, or all),
    and what the dialog must show of each, converted by Pillow's own ImageCms
    from the picture's profile (or sRGB) to screen's (or sRGB), turned by
    Pillow's ImageOps and cut as the label cuts: a list of (path, Counter of
    the colours shown)."""
    import io
    from PIL import Image, ImageCms, ImageOps
    # Quadrants of unequal sizes, so that a picture shown turned the wrong
    # way shows other counts.
    width, height = size
    left, top = width * 26 // 70, height * 18 // 50
    image = Image.new("RGB", size)
    for (x0, y0, x1, y1), colour in zip([(0, 0, left, top), (left, 0, width, top), (0, top, left, height),
                                         (left, top, width, height)], QUADRANTS):
        image.paste(colour, (x0, y0, x1, y1))
    p3 = matrix_profile("Display P3 (gamma 2.2)", P3_PRIMARIES)
    table = table_profile("red and blue swapped (table)")
    srgb = ImageCms.createProfile("sRGB")
    target = ImageCms.ImageCmsProfile(io.BytesIO(screen)) if screen else srgb
    os.makedirs(folder, exist_ok=True)
    cases = []
    for name, profile, orientation in [("untagged.png", None, 1), ("p3.png", p3, 1), ("p3.jpg", p3, 1),
                                       ("table.png", table, 1), ("table.jpg", table, 1),
                                       ("p3-orientation-6.jpg", p3, 6)]:
        if names is not None and name not in names:
            continue
        path = os.path.join(folder, name)
        options = {"icc_profile": profile} if profile else {}
        if name.endswith(".jpg"):
            exif = Image.Exif()
            exif[0x0112] = orientation
            image.save(path, "JPEG", quality=100, subsampling=0, exif=exif.tobytes(), **options)
        else:
            image.save(path, "PNG", **options)
        stored = Image.open(path)
        source = ImageCms.ImageCmsProfile(io.BytesIO(profile)) if profile else srgb
        shown = ImageCms.profileToProfile(ImageOps.exif_transpose(stored), source, target, outputMode="RGB")
        cases.append((path, shown_colours(shown)))
    return cases


# The press profile print files are separated for here: Ghostscript's
# default CMYK one, a SWOP-like press (Debian package libgs-common).
PRESS_PROFILE = "/usr/share/color/icc/ghostscript/default_cmyk.icc"


def write_cmyk_pictures(folder, size=(PICTURE_W, PICTURE_H)):
    """The test picture of size separated into CMYK inks through
    PRESS_PROFILE, as a JPEG (Adobe's, its inks inverted) and a TIFF, the
    profile embedded, written with Pillow, and what the dialog must show of
    each: its inks through that profile, by Pillow's own ImageCms, cut as
    the label cuts. A list of (path, Counter of the colours shown)."""
    import io
    from PIL import Image, ImageCms
    width, height = size
    image = Image.new("RGB", size)
    for q, colour in enumerate(QUADRANTS):
        x, y = q % 2 * width // 2, q // 2 * height // 2
        image.paste(colour, (x, y, x + width // 2, y + height // 2))
    with open(PRESS_PROFILE, "rb") as f:
        icc = f.read()
    press, srgb = ImageCms.ImageCmsProfile(io.BytesIO(icc)), ImageCms.createProfile("sRGB")
    inks = ImageCms.profileToProfile(image, srgb, press, outputMode="CMYK")
    os.makedirs(folder, exist_ok=True)
    cases = []
    for name, options in (("cmyk.jpg", {"quality": 100, "subsampling": 0}), ("cmyk.tif", {"compression": "tiff_lzw"})):
        path = os.path.join(folder, name)
        inks.save(path, icc_profile=icc, **options)
        shown = ImageCms.profileToProfile(Image.open(path), press, srgb, outputMode="RGB")
        cases.append((path, shown_colours(shown)))
    return cases


def shown_colours(image):
    """What the dialog shows of a Pillow image, as the label cuts it: a
    Counter of its colours."""
    w, h = image.size
    y0 = h // 2 - min(h, LABEL_H) // 2
    return collections.Counter(image.crop((0, y0, min(w, LABEL_W), y0 + min(h, LABEL_H))).getdata())


def colours_session(command, env, scratch, cases, to_path, what=""):
    """Chooses each picture of cases in one run of the viewer: the dialog
    shows each colour of it, within 2 levels a channel, on as many pixels as
    it should, within a tenth (JPEG's edges blur). A picture expected to
    show None, a damaged one, gives the empty picture, the window back
    promptly."""
    viewer = Viewer(command[0], command[1:], env, scratch)
    screen = Screen(env["DISPLAY"])
    main = main_window(screen)
    def near(counts, colours):
        """How many pixels of counts lie within 2 levels a channel of each of colours."""
        return [sum(m for p, m in counts.items() if all(abs(a - b) <= 2 for a, b in zip(p, c))) for c in colours]

    for path, expected in cases:
        choose(screen, main, to_path(path))
        clock = viewer_clock(viewer, helpers=True)
        start = clock.now()
        dialog = open_dialog(screen, main, clock)
        if expected is None:
            elapsed = clock.now() - start
            # The test picture's colours, or the picture before it, would show.
            shown = sum(near(screen.pixel_counts(dialog), QUADRANTS))
            check(shown == 0 and elapsed < 2 * PATIENCE, "%s%s gives the empty picture (%d pixels of the test "
                  "picture's colours), the window back in %.1f s" % (os.path.basename(path), what, shown, elapsed))
        else:
            main_colours = [(c, n) for c, n in expected.items() if n >= 1000]
            colours = [c for c, _ in main_colours]

            def right():
                got = near(screen.pixel_counts(dialog), colours)
                return all(0.9 * n <= m <= 1.1 * n for m, (_, n) in zip(got, main_colours)) and got
            try:
                wait_for("the colours of " + os.path.basename(path), right, 5)
            except Failure:
                raise Failure("%s%s shows %s of the colours %s" % (os.path.basename(path), what,
                              near(screen.pixel_counts(dialog), colours), main_colours))
            check(True, "%s%s shows its colours as meant: %s" % (os.path.basename(path), what, main_colours))
        close_dialog(screen, main, dialog)
    finish_quietly(viewer, screen, main)

def pictures_session(command, env, scratch, pictures, to_path):
    """Chooses each of pictures (the test picture in other formats) in one
    run of the viewer: each shows as the PNG does."""
    viewer = Viewer(command[0], command[1:], env, scratch)
    screen = Screen(env["DISPLAY"])
    main = main_window(screen)
    for picture in pictures:
        choose(screen, main, to_path(picture))
        see_picture(screen, main, "a picture in %s shows" % os.path.splitext(picture)[1], shown_of_picture())
    finish_quietly(viewer, screen, main)


def one_pixel_checks(width, height):
    """A picture of one-pixel checks, black and white in turn."""
    from PIL import Image
    row = bytes([0, 255]) * (width // 2 + 1)
    return Image.frombytes("L", (width, height), b"".join(row[y % 2:y % 2 + width] for y in range(height)))


def checks_shown(image):
    """The size of the part of image that shows black and white pixels, and
    whether they alternate at every pixel across it and down it."""
    from PIL import ImageChops
    grey = image.convert("L")
    box = grey.point(lambda v: 255 if v in (0, 255) else 0).getbbox()
    if box is None:
        return (0, 0), False
    part = grey.crop(box)
    w, h = part.size
    across = ImageChops.difference(part.crop((1, 0, w, h)), part.crop((0, 0, w - 1, h)))
    down = ImageChops.difference(part.crop((0, 1, w, h)), part.crop((0, 0, w, h - 1)))
    alternate = ({v for _, v in part.getcolors()} == {0, 255} and w > 1 and h > 1
                 and across.getextrema() == (255, 255) and down.getextrema() == (255, 255))
    return (w, h), alternate


def colours_in(image, colours):
    """How many pixels of each of colours a Pillow image holds."""
    counts = {c: n for n, c in image.convert("RGB").getcolors(1 << 24)}
    return [counts.get(tuple(c), 0) for c in colours]


def scaled_cases(scratch, scale, suffix="png"):
    """On a screen scaled by scale, one picture pixel per screen pixel: one-
    pixel checks larger than the label fill its 640 x 480 units, that is
    floor(640 scale) x floor(480 scale) screen pixels, alternating at every
    one across and down; smaller ones show at their own size; and what is
    shown is the left columns and the middle rows, as marks drawn around
    that part and just outside it tell. Writes the pictures as suffix says
    (a BMP costs an emulated processor least); returns [(path, judge)],
    judge(what the dialog shows, as a Pillow image) giving whether it is
    right and what it saw."""
    from PIL import Image, ImageDraw
    width, height = int(LABEL_W * scale), int(LABEL_H * scale)
    folder = os.path.join(scratch, "scale-%s" % scale)
    os.makedirs(folder, exist_ok=True)
    large, small, marks = (os.path.join(folder, name + "." + suffix) for name in ("checks", "small", "marks"))
    one_pixel_checks(width + 61, height + 41).save(large)
    one_pixel_checks(301, 201).save(small)
    # The part shown framed in the first quadrant's colour, its neighbours
    # outside in the third's, on the second's: the excess height of 101 rows
    # is cut 50 at the top and 51 at the bottom.
    picture = Image.new("RGB", (width + 100, height + 101), QUADRANTS[1])
    top = (height + 101) // 2 - height // 2
    draw = ImageDraw.Draw(picture)
    draw.rectangle((0, top, width - 1, top + height - 1), outline=QUADRANTS[0])
    for line in ((width, top, width, top + height - 1), (0, top - 1, width - 1, top - 1),
                 (0, top + height, width - 1, top + height)):
        draw.line(line, fill=QUADRANTS[2])
    picture.save(marks)

    def checks(path, size):
        def judge(image):
            seen = checks_shown(image)
            return seen == (size, True), ("at scale %s, one-pixel checks of %d x %d show at one picture pixel per "
                                          "screen pixel: black and white alternate at every screen pixel across "
                                          "%d x %d (%d x %d%s)" % (scale, *Image.open(path).size, *size, *seen[0],
                                                                    "" if seen[1] else ", not alternating"))
        return path, judge
    expected = [2 * (width + height) - 4, (width - 2) * (height - 2), 0]

    def framed(image):
        seen = colours_in(image, QUADRANTS[:3])
        return seen == expected, ("at scale %s the dialog shows the picture's left %d columns and middle %d rows, "
                                  "no more, no less: its frame, inside and outside on %s pixels (%s)"
                                  % (scale, width, height, expected, seen))
    return [checks(large, (width, height)), checks(small, (301, 201)), (marks, framed)]


def judged(what, judge, shown):
    """Checks judge(shown()), waiting a while for the picture to settle."""
    try:
        wait_for(what, lambda: judge(shown())[0], 5)
    except Failure:
        pass
    check(*judge(shown()))


def scaled_session(command, env, scratch, scale, to_path, suffix="png"):
    """scaled_cases() on a screen the desktop scales by scale
    (QT_SCALE_FACTOR, in env or in Windows' own environment)."""
    viewer = Viewer(command[0], command[1:], env, scratch)
    screen = Screen(env["DISPLAY"])
    main = main_window(screen)
    for path, judge in scaled_cases(scratch, scale, suffix):
        choose(screen, main, to_path(path))
        dialog = open_dialog(screen, main)
        judged(os.path.basename(path), judge, lambda: screen.picture(dialog))
        close_dialog(screen, main, dialog)
    finish_quietly(viewer, screen, main)


def start_xvfb(xvfb):
    reader, writer = os.pipe()
    # Room for the picture dialog on a screen scaled by 2 (1324 x 1004).
    server = subprocess.Popen(
        [xvfb, "-displayfd", str(writer), "-screen", "0", "2560x1600x24", "-nolisten", "tcp"],
        pass_fds=(writer,), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writer)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n"):
        if not select.select([reader], [], [], max(0.0, deadline - time.monotonic()))[0]:
            server.kill()
            raise Failure("Xvfb did not report its display")
        part = os.read(reader, 16)
        if not part:
            raise Failure("Xvfb exited before reporting its display")
        number += part
    os.close(reader)
    return server, ":" + number.decode().strip()


class Screen:
    """The X side: finding windows, clicking, typing, closing like a window manager."""

    def __init__(self, name):
        from Xlib import X, XK, Xatom, display
        from Xlib.ext import xtest
        from Xlib.protocol import event
        self.X, self.XK, self.Xatom, self.xtest, self.event = X, XK, Xatom, xtest, event
        self.d = display.Display(name)
        self.root = self.d.screen().root
        self.wm_protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.wm_delete = self.d.intern_atom("WM_DELETE_WINDOW")
        self.net_wm_name = self.d.intern_atom("_NET_WM_NAME")
        self.utf8 = self.d.intern_atom("UTF8_STRING")
        # XFixes answers only a client that has asked its version first.
        self.d.xfixes_query_version()

    def windows(self):
        """Viewable top-level windows: with no window manager, the root's
        children, but for popups (a file dialog's completions, a tooltip),
        which no window manager manages either."""
        shown = []
        for w in self.root.query_tree().children:
            try:
                attributes = w.get_attributes()
                if attributes.map_state == self.X.IsViewable and not attributes.override_redirect:
                    shown.append(w)
            except Exception:  # gone meanwhile
                pass
        return shown

    def title(self, w):
        try:
            prop = w.get_full_property(self.net_wm_name, self.utf8)
            if prop is not None:
                return prop.value.decode("utf-8")
            return w.get_wm_name() or ""
        except Exception:
            return ""

    def rect(self, w):
        g = w.get_geometry()
        origin = w.translate_coords(self.root, 0, 0)
        return -origin.x, -origin.y, g.width, g.height

    def click(self, x, y):
        self.xtest.fake_input(self.d, self.X.MotionNotify, x=x, y=y)
        self.xtest.fake_input(self.d, self.X.ButtonPress, 1)
        self.xtest.fake_input(self.d, self.X.ButtonRelease, 1)
        self.d.sync()

    def key(self, keysym, shift=False):
        self.chord(*([self.XK.XK_Shift_L] if shift else []), keysym)

    def chord(self, *keysyms):
        """Presses keysyms in turn, a modifier first, and lets them go."""
        codes = [self.d.keysym_to_keycode(k) for k in keysyms]
        for code in codes:
            self.xtest.fake_input(self.d, self.X.KeyPress, code)
        for code in reversed(codes):
            self.xtest.fake_input(self.d, self.X.KeyRelease, code)
        self.d.sync()
        time.sleep(0.01)

    def type(self, text):
        for ch in text:
            keysym = ord(ch)  # printable ASCII keysyms are their code points
            code = self.d.keysym_to_keycode(keysym)
            self.key(keysym, shift=self.d.keycode_to_keysym(code, 0) != keysym)

    def focus(self, w):
        w.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
        self.d.sync()

    def point_at(self, x, y):
        self.xtest.fake_input(self.d, self.X.MotionNotify, x=x, y=y)
        self.d.sync()

    def cursor(self):
        """The pointer's image as the X server shows it now (XFixes): its
        size and pixels."""
        image = self.d.xfixes_get_cursor_image(self.root)
        return image.width, image.height, tuple(image.cursor_image)

    def close(self, w):
        """What a window manager sends when the user closes a window."""
        message = self.event.ClientMessage(
            window=w, client_type=self.wm_protocols,
            data=(32, [self.wm_delete, self.X.CurrentTime, 0, 0, 0]))
        w.send_event(message, event_mask=self.X.NoEventMask)
        self.d.sync()

    def pixel_counts(self, w):
        """How many pixels of each colour the window shows, by (r, g, b)."""
        _, _, width, height = self.rect(w)
        data = bytearray(w.get_image(0, 0, width, height, self.X.ZPixmap, 0xFFFFFFFF).data)
        data[3::4] = bytes(len(data) // 4)  # 32-bit pixels of a 24-bit screen: drop the padding
        return collections.Counter({(p >> 16, (p >> 8) & 0xff, p & 0xff): n
                                    for p, n in collections.Counter(array.array("I", data)).items()})

    def picture(self, w):
        """What the window shows, as a Pillow image."""
        from PIL import Image
        _, _, width, height = self.rect(w)
        data = w.get_image(0, 0, width, height, self.X.ZPixmap, 0xFFFFFFFF).data
        return Image.frombytes("RGB", (width, height), data, "raw", "BGRX")

    def colour_counts(self, w, colours=QUADRANTS):
        """How many pixels of each colour (each quadrant's by default) the window shows."""
        pixels = self.pixel_counts(w)
        return [pixels[tuple(c)] for c in colours]

    def keep_screenshot(self, what):
        """Saves the whole screen, for a failure, where the test runs;
        says where."""
        from PIL import Image
        root = self.root.get_geometry()
        data = self.root.get_image(0, 0, root.width, root.height, self.X.ZPixmap, 0xFFFFFFFF).data
        path = os.path.abspath("failure-%s-%d.png" % (what, os.getpid()))
        try:
            Image.frombytes("RGB", (root.width, root.height), data, "raw", "BGRX").save(path)
        except OSError as error:
            return "no screenshot: %s" % error
        return "screenshot: " + path

    def set_root_string(self, name, value):
        self.root.change_property(self.d.intern_atom(name), self.Xatom.STRING, 8, value.encode())
        self.d.sync()

    def set_root_profile(self, profile):
        """Publishes profile as the screen's, as a desktop's colour settings
        do; None takes it away."""
        atom = self.d.intern_atom("_ICC_PROFILE")
        if profile is None:
            self.root.delete_property(atom)
        else:
            self.root.change_property(atom, self.Xatom.CARDINAL, 8, profile)
        self.d.sync()


class OwnClock:
    """Time as some processes' threads see it for themselves: what passes,
    less what they have waited for a processor meanwhile, as the kernel
    counts it (/proc/PID/task/TID/schedstat). A busy machine makes a thread
    wait for its turn; it does not make it block. A thread that ends counts
    until last seen, so read it often."""

    def __init__(self, pids):
        self.pids = [p for p in pids if p]
        self.first, self.last = {}, {}
        self.now()

    def waited(self):
        for pid in self.pids:
            try:
                threads = os.listdir("/proc/%d/task" % pid)
            except OSError:
                continue
            for tid in threads:
                try:
                    with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                        delay = int(f.read().split()[1])
                except (OSError, ValueError, IndexError):
                    continue
                self.first.setdefault(tid, delay)
                self.last[tid] = delay
        return sum(self.last[t] - self.first[t] for t in self.last) / 1e9

    def now(self):
        return time.monotonic() - self.waited()


def viewer_clock(viewer, helpers=False, wine=False):
    """The own clock of what answers for the viewer: the viewer, with its
    helpers of now if asked (found by name under Wine), the X server, and
    this test."""
    return OwnClock([viewer.proc.pid, XVFB_PID, os.getpid()] + (viewer.helpers(wine) if helpers else []))


class Pinger:
    """Pings a window as a desktop does to tell whether it is "not
    responding" (_NET_WM_PING), and times each answer, which the window
    sends to the root window."""

    def __init__(self, name, window, clock):
        from Xlib import X, display
        from Xlib.protocol import event
        self.clock = clock
        self.d = display.Display(name)
        self.X, self.event = X, event
        self.window = self.d.create_resource_object("window", window.id)
        self.protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.ping = self.d.intern_atom("_NET_WM_PING")
        self.root = self.d.screen().root
        # Qt answers to those that listen to the root window's structure,
        # other toolkits to its substructure's: this hears both.
        self.root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
        self.d.sync()
        self.sent, self.answered = {}, {}

    def send(self):
        serial = len(self.sent) + 1
        self.sent[serial] = self.clock.now()
        self.window.send_event(self.event.ClientMessage(
            window=self.window, client_type=self.protocols,
            data=(32, [self.ping, serial, self.window.id, 0, 0])), event_mask=self.X.NoEventMask)
        self.d.sync()

    def collect(self):
        while self.d.pending_events():
            e = self.d.next_event()
            if (e.type == self.X.ClientMessage and e.client_type == self.protocols
                    and e.data[1][0] == self.ping and e.data[1][1] in self.sent):
                self.answered.setdefault(e.data[1][1], self.clock.now())

    def run(self, seconds, every=0.02, meanwhile=lambda elapsed: None):
        """Pings every so often for seconds, calling meanwhile(elapsed) between
        pings; returns the longest a ping waited for its answer (one not
        answered yet waits still), by the clock given."""
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            self.send()
            meanwhile(time.monotonic() - start)
            until = time.monotonic() + every
            while time.monotonic() < until:
                self.collect()
                select.select([self.d.fileno()], [], [], max(0.0, until - time.monotonic()))
        self.collect()
        now = self.clock.now()
        return max(self.answered.get(n, now) - t for n, t in self.sent.items())


def wait_for(what, condition, timeout=20.0):
    deadline = time.monotonic() + timeout * PATIENCE
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


class Viewer:
    def __init__(self, program, args, env, scratch):
        self.out_path = os.path.join(scratch, "stdout")
        self.err_path = os.path.join(scratch, "stderr")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([program] + args, env=env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err)

    def exit_time(self, clock, start):
        """How long, by clock, from start, the viewer takes to exit, told to
        the millisecond; None if it has not within 20 s (the status stays to
        be read by finish)."""
        ended = os.pidfd_open(self.proc.pid)
        deadline = time.monotonic() + 20 * PATIENCE
        try:
            while not select.select([ended], [], [], 0.001)[0]:
                if time.monotonic() > deadline:
                    return None
                clock.waited()
            return clock.now() - start
        finally:
            os.close(ended)

    def helpers(self, by_name=False):
        """The viewer's decoding helpers: the processes it has started, as
        their parent tells, or (by_name, where the viewer is not their
        parent, as under Wine) every process of the Windows helper's name:
        a Linux helper beside, another test's, is none of them."""
        found = []
        for entry in os.listdir("/proc"):
            try:
                if by_name:
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        if b"image-viewer-decodeur.exe" in f.read():
                            found.append(int(entry))
                else:
                    with open("/proc/%s/stat" % entry) as f:
                        if int(f.read().rsplit(")", 1)[1].split()[1]) == self.proc.pid:
                            found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
        return found

    def finish(self, timeout=20):
        try:
            status = self.proc.wait(timeout * PATIENCE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the viewer did not exit after its window was closed")
        with open(self.out_path, "rb") as f:
            out = f.read()
        with open(self.err_path, "rb") as f:
            err = f.read()
        return status, out, err


def main_window(screen):
    return wait_for("the window titled 'Image viewer'",
                    lambda: next((w for w in screen.windows()
                                  if screen.title(w) == "Image viewer"), None))


def other_window(screen, known, title=None):
    ids = {w.id for w in known}
    return next((w for w in screen.windows() if w.id not in ids
                 and (title is None or screen.title(w) == title)), None)


def choose(screen, main, picture):
    """Clicks "Choose an image"; types picture's path and Return, or Escape
    to cancel, as a user does: the cursor put in the file name field by its
    mnemonic (Alt+N, in Qt's dialog and Windows' alike), what the field
    holds selected (End, Shift+Home), so that what is typed replaces it,
    whatever had the keyboard before. Where the dialog stays (a completion
    popup took the Return; a message box says no such file, as when keys
    were typed before the dialog took them), the message box is closed and
    the path typed again, for 20 s. A screenshot of a failure is kept."""
    chooser = click_until(screen, main, 3, lambda: other_window(screen, [main], "Choose an image"), "the file dialog")
    deadline = time.monotonic() + 20 * PATIENCE
    XK = screen.XK
    while True:
        screen.focus(chooser)
        if picture is None:
            screen.key(XK.XK_Escape)
        else:
            screen.chord(XK.XK_Alt_L, XK.XK_n)
            screen.key(XK.XK_End)
            screen.chord(XK.XK_Shift_L, XK.XK_Home)
            screen.type(picture)
            screen.key(XK.XK_Return)
        try:
            wait_for("the file dialog to close", lambda: not other_window(screen, [main], "Choose an image"), 2)
            return
        except Failure:
            pass
        # A message box of the dialog's, over it, titled as it is.
        boxes = [w for w in screen.windows() if w.id not in (main.id, chooser.id)]
        if time.monotonic() > deadline:
            kept = screen.keep_screenshot("file-dialog")
            raise Failure("the file dialog did not close (%s over it; %s)"
                          % (", ".join(repr(screen.title(w)) for w in boxes) or "nothing", kept))
        for box in boxes:
            screen.focus(box)
            screen.key(XK.XK_Escape)


def click_until(screen, main, quarter, opened, what):
    """Clicks the main window's button at quarter quarters of its width until
    opened() tells what it opened: the window drops clicks while it decodes
    a picture."""
    x, y, w, h = screen.rect(main)
    deadline = time.monotonic() + 20 * PATIENCE
    while True:
        screen.click(x + quarter * w // 4, y + h // 2)
        try:
            return wait_for(what, opened, 0.2)
        except Failure:
            if time.monotonic() > deadline:
                raise


def open_dialog(screen, main, clock=None):
    """Opens the picture dialog; reads clock, if any, meanwhile."""
    def opened():
        if clock:
            clock.waited()
        return other_window(screen, [main])
    return click_until(screen, main, 1, opened, "the picture dialog")


def close_dialog(screen, main, dialog):
    screen.close(dialog)
    wait_for("the picture dialog to close", lambda: not other_window(screen, [main]))


def finish_quietly(viewer, screen, main):
    """Closes the main window: the viewer exits with status 0, having printed nothing."""
    screen.close(main)
    status, out, err = viewer.finish()
    check(status == 0 and out == b"" and err == b"",
          "the viewer exits with status 0 and prints nothing (%d, %r, %r)" % (status, out[:300], err[:300]))


def shown_of_picture():
    """How many pixels of each quadrant the label shows: the picture's left
    LABEL_W columns and its middle LABEL_H rows."""
    top = PICTURE_H // 2 - LABEL_H // 2
    columns = [PICTURE_W // 2, LABEL_W - PICTURE_W // 2]
    rows = [PICTURE_H // 2 - top, top + LABEL_H - PICTURE_H // 2]
    return [rows[q // 2] * columns[q % 2] for q in range(4)]


def see_picture(screen, main, what, counts):
    """Opens the picture dialog, waits until it shows counts pixels of each quadrant's colour, closes it."""
    dialog = open_dialog(screen, main)
    wait_for(what, lambda: screen.colour_counts(dialog) == counts, 5)
    check(True, what)
    close_dialog(screen, main, dialog)


def full_session(command, env, scratch, picture):
    """A whole run of the viewer that command starts; picture is typed into its file dialog."""
    viewer = Viewer(command[0], command[1:], env, scratch)
    screen = Screen(env["DISPLAY"])
    main = main_window(screen)
    _, _, w, h = screen.rect(main)
    check(w < 640 and h < 480 and w > h, "main window opened at its layout's size (%dx%d)" % (w, h))

    dialog = open_dialog(screen, main)
    check(screen.colour_counts(dialog) == [0] * 4, "before any choice the picture dialog is empty")
    # Out of the way of the main window's buttons, to show they are blocked.
    dialog.configure(x=700, y=600)
    screen.d.sync()
    pause(0.3)
    screen.close(main)
    mx, my, mw, mh = screen.rect(main)
    screen.click(mx + 3 * mw // 4, my + mh // 2)
    pause(0.5)
    check(viewer.proc.poll() is None and any(x.id == main.id for x in screen.windows()),
          "while the dialog runs, the main window cannot be closed")
    extra = other_window(screen, [main, dialog])
    check(extra is None, "while the dialog runs, the main window's buttons take no clicks%s"
          % ("" if extra is None else " (but a window %r opened)" % screen.title(extra)))
    close_dialog(screen, main, dialog)
    check(viewer.proc.poll() is None, "closing the picture dialog leaves the program running")

    choose(screen, main, picture)
    see_picture(screen, main, "the picture dialog shows the chosen picture, every pixel the label "
                "can: its left %d columns and middle %d rows" % (LABEL_W, LABEL_H), shown_of_picture())
    choose(screen, main, None)
    see_picture(screen, main, "a cancelled choice empties the picture dialog", [0] * 4)

    screen.close(main)
    status, out, err = viewer.finish()
    check(status == 0, "closing the main window exits with status 0 (got %d)" % status)
    check(out == b"" and err == b"", "nothing printed (stdout %r, stderr %r)" % (out[:300], err[:300]))


# The tests' misbehaving reader (tests/lecteur_hostile) draws these in its
# plain picture, and a pixel of BLOCK for each 16 MiB block it could take.
HOSTILE_PLAIN = [(40 * x, 80 * y, 200) for y in range(3) for x in range(5)]
BLOCK = (20, 40, 60)


def misbehaving_session(command, env, scratch, picture, to_path, memory_bound_mib, unbound_mib=None):
    """The misbehaving reader, which env's QT_PLUGIN_PATH finds, crashes,
    spins, sleeps and takes memory: each time the window is back promptly
    with the empty picture, and the next picture opens; the memory it got
    is within memory_bound_mib, or, where the system may not hold the helper
    to that, within unbound_mib (all a 32-bit process can address). to_path
    turns a path into the program's."""
    files = {}
    for mode in ("plain", "crash", "spin", "sleep", "allocate"):
        files[mode] = os.path.join(scratch, mode + ".hostile")
        with open(files[mode], "wb") as f:
            f.write(b"image-viewer-hostile " + mode.encode() + b"\n")
    viewer = Viewer(command[0], command[1:], env, scratch)
    screen = Screen(env["DISPLAY"])
    main = main_window(screen)

    def choose_and_see(path, colours, shown=lambda counts: True):
        """Chooses path; once the window takes clicks again, returns the
        seconds that took and what the picture dialog shows of colours, as
        soon as that satisfies shown."""
        choose(screen, main, to_path(path))
        clock = viewer_clock(viewer, helpers=True)
        start = clock.now()
        dialog = open_dialog(screen, main, clock)
        elapsed = clock.now() - start
        try:
            counts = wait_for("the picture", lambda: (lambda c: shown(c) and c)(screen.colour_counts(dialog, colours)), 5)
        except Failure:
            counts = screen.colour_counts(dialog, colours)
        close_dialog(screen, main, dialog)
        return elapsed, counts

    plain = [1] * len(HOSTILE_PLAIN)
    check(choose_and_see(files["plain"], HOSTILE_PLAIN, lambda c: c == plain)[1] == plain,
          "the decoding helper uses the misbehaving reader: its plain picture shows")
    for mode in ("crash", "spin", "sleep"):
        elapsed, counts = choose_and_see(files[mode], QUADRANTS + [BLOCK])
        # A sleeper is stopped by the clock of time that passes: 2.2 s for
        # a small file.
        check(counts == [0] * 5 and elapsed < 3.5 * PATIENCE,
              "a reader that does %s gives the empty picture (%s), the window back in %.1f s" % (mode, counts, elapsed))
        expected = shown_of_picture()
        check(choose_and_see(picture, QUADRANTS, lambda c: c == expected)[1] == expected, "the next picture opens")
    blocks = choose_and_see(files["allocate"], [BLOCK], lambda c: c[0] > 0)[1][0]
    if unbound_mib is None or 0 < blocks * 16 <= memory_bound_mib:
        check(0 < blocks and blocks * 16 <= memory_bound_mib,
              "a reader that takes memory without end gets %d MiB, no more than %d" % (blocks * 16, memory_bound_mib))
    else:
        check(blocks * 16 <= unbound_mib, "a reader that takes memory without end gets %d MiB: this system does not "
              "hold the helper to its %d MiB, but it ends there, with all a 32-bit process can address"
              % (blocks * 16, memory_bound_mib))
    expected = shown_of_picture()
    check(choose_and_see(picture, QUADRANTS, lambda c: c == expected)[1] == expected, "the next picture opens")

    finish_quietly(viewer, screen, main)


def resident_mib(pid):
    """The memory process pid holds, in MiB; 0 once it is gone."""
    try:
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // (1 << 20)
    except (OSError, ValueError, IndexError):
        return 0


def waiting_session(command, env, scratch, picture, to_path, hoard_mib, wine=False):
    """The misbehaving reader, which env's QT_PLUGIN_PATH finds, keeps the
    helper busy for seconds. Meanwhile the window answers the desktop's
    pings promptly, the pointer over it is the busy one, a click on "Open
    the image" opens nothing, and Escape stops the decoding at once: the
    arrow is back and the dialog empty. Closing the window while the helper
    spins, sleeps or hoards memory (hoard_mib of it) ends the program at
    once, status 0, printing nothing, no helper left. Under Wine only the
    closing is checked (pings and pointers are Wine's there), and the
    helper is found by its name."""
    files = {}
    for mode in ("spin", "sleep", "hoard"):
        # Four MiB of file buy the helper seconds, whatever the machine.
        files[mode] = os.path.join(scratch, "long-%s.hostile" % mode)
        with open(files[mode], "wb") as f:
            f.write(b"image-viewer-hostile " + mode.encode() + b"\n" + b" " * (4 << 20))
    if not wine:
        viewer = Viewer(command[0], command[1:], env, scratch)
        screen = Screen(env["DISPLAY"])
        main = main_window(screen)
        choose(screen, main, to_path(picture))
        x, y, w, h = screen.rect(main)
        screen.point_at(x + w // 2, y + h // 2)
        arrow = screen.cursor()
        choose(screen, main, to_path(files["spin"]))
        pointers = []
        longest = Pinger(env["DISPLAY"], main, viewer_clock(viewer)).run(
            1.0, meanwhile=lambda elapsed: elapsed > 0.3 and not pointers and pointers.append(screen.cursor()))
        check(longest < 0.5 * PATIENCE, "while a picture decodes the window answers the desktop's pings, the "
              "longest in %.0f ms of its own time" % (longest * 1000))
        check(pointers and pointers[0] != arrow, "meanwhile the pointer over it is the busy one")
        screen.click(x + w // 4, y + h // 2)
        pause(0.3)
        check(other_window(screen, [main]) is None, "meanwhile a click on 'Open the image' opens nothing")
        screen.focus(main)
        clock = viewer_clock(viewer)
        start, deadline = clock.now(), time.monotonic() + 2 * PATIENCE
        screen.key(screen.XK.XK_Escape)
        while screen.cursor() != arrow and time.monotonic() < deadline:
            time.sleep(0.002)
        elapsed = clock.now() - start
        check(elapsed < 0.1 * PATIENCE, "Escape stops the decoding: the arrow is back in %.0f ms of the viewer's "
              "own time" % (elapsed * 1000))
        see_picture(screen, main, "and the picture dialog is empty", [0] * 4)
        finish_quietly(viewer, screen, main)

    # Measured against closing the window with nothing to decode: Wine
    # takes its own time to end a program.
    idle = None
    for mode in (None, "spin", "sleep", "hoard"):
        viewer = Viewer(command[0], command[1:], env, scratch)
        screen = Screen(env["DISPLAY"])
        main = main_window(screen)
        if mode:
            choose(screen, main, to_path(files[mode]))
            time.sleep(0.3)
        if mode == "hoard":
            wait_for("the helper to hold %d MiB" % hoard_mib,
                     lambda: any(resident_mib(p) >= hoard_mib for p in viewer.helpers(wine)))
        helpers = viewer.helpers(wine)
        clock = viewer_clock(viewer, helpers=True, wine=wine)
        start = clock.now()
        screen.close(main)
        elapsed = viewer.exit_time(clock, start)
        status, out, err = viewer.finish()
        if mode is None:
            idle = elapsed or 0
            continue
        check(elapsed is not None and elapsed < idle + 0.2 * PATIENCE and status == 0 and out == b"" and err == b"",
              "closing the window while the helper does %s ends the program in %.0f ms of its own time (%.0f ms "
              "with nothing to decode), status %d, printing nothing (%r, %r)"
              % (mode, (elapsed or -1) * 1000, idle * 1000, status, out[:300], err[:300]))
        left = viewer.helpers(wine) if wine else [p for p in helpers if os.path.exists("/proc/%d" % p)]
        check(helpers and not left, "no helper process is left (%s of %s)" % (left, helpers))


def session_with_arguments(program, env, scratch):
    viewer = Viewer(program, ["-style", "fusion", "foo", "--bar"], env, scratch)
    screen = Screen(env["DISPLAY"])
    main = main_window(screen)
    screen.close(main)
    status, out, err = viewer.finish()
    check(status == 0, "with toolkit options and stray arguments it starts and exits 0 (got %d)" % status)
    check(out == b"" and err == b"", "nothing printed with arguments (stdout %r, stderr %r)" % (out[:300], err[:300]))


def accessible_tree(node, depth=0):
    """The AT-SPI tree under node, as lines of role, name and description."""
    lines = ["%s%s %r %r" % ("  " * depth, node.getRoleName(), node.name, node.description)]
    for child in node:
        lines += accessible_tree(child, depth + 1)
    return lines


def accessibility_session(program, env, scratch, picture):
    """What a screen reader reads of the viewer (the AT-SPI tree Orca reads)
    after a picture, a cancelled choice and a text file, and the viewer
    driven by keyboard alone. Runs last: the accessibility library stays
    connected to this session's buses."""
    # A session bus of its own, and on it the accessibility bus, published
    # on the root window as a desktop's launcher does, with a screen reader
    # said to be running, as Orca says when it starts (Qt 6 looks only there).
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    try:
        env = dict(env, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().decode().strip())
        a11y_bus = ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus"]
        address = subprocess.run(a11y_bus + ["org.a11y.Bus.GetAddress"], env=env, check=True,
                                 stdout=subprocess.PIPE).stdout.decode().strip()
        subprocess.run(a11y_bus + ["org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                                   "string:ScreenReaderEnabled", "variant:boolean:true"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        screen = Screen(env["DISPLAY"])
        screen.set_root_string("AT_SPI_BUS", address)
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=env["DBUS_SESSION_BUS_ADDRESS"], DISPLAY=env["DISPLAY"])
        import pyatspi

        viewer = Viewer(program, [], env, scratch)
        main = main_window(screen)
        app = wait_for("the viewer on the accessibility bus", lambda: next(
            (a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == os.path.basename(program)), None))

        # Roles by their number: their names change between releases of
        # AT-SPI ("push button" on Debian 12, "button" on 13).
        def role(node, number):
            return next((c for c in node if c.getRole() == number), None)

        def button(text):
            window = next(c for c in app if c.name == "Image viewer")
            return next(c for c in window if c.getRole() == pyatspi.ROLE_PUSH_BUTTON and c.name == text)

        def focused(node):
            return node.getState().contains(pyatspi.STATE_FOCUSED)

        buttons = [button("Open the image"), button("Choose an image")]
        check(all(b.getState().contains(pyatspi.STATE_FOCUSABLE) for b in buttons),
              "the main window 'Image viewer' holds two focusable push buttons, 'Open the image' and "
              "'Choose an image'")

        notes = os.path.join(scratch, "notes.txt")
        with open(notes, "w") as f:
            f.write("not a picture\n")
        # The picture's accessible role is Qt's: an image, or a label when it holds none.
        cases = [(picture, os.path.basename(picture), os.path.basename(picture),
                  "%d x %d pixels, of which the left %d columns and the middle %d rows are shown"
                  % (PICTURE_W, PICTURE_H, LABEL_W, LABEL_H), "a picture"),
                 (None, "No picture", "No picture", "", "a cancelled choice"),
                 (notes, "notes.txt", "No picture", "", "a text file")]
        for chosen, dialog_name, image_name, description, what in cases:
            choose(screen, main, chosen)
            window = open_dialog(screen, main)
            dialog = wait_for("the picture dialog on the accessibility bus", lambda: role(app, pyatspi.ROLE_DIALOG))
            # The picture, or the label that holds none.
            image = dialog[0] if dialog.childCount == 1 else None
            seen = (dialog.name, dialog.description, image and image.name, image and image.description)
            check(seen == (dialog_name, description, image_name, description),
                  "after %s the screen reader hears dialog %r and image %r: %r (got %r)"
                  % (what, dialog_name, image_name, description, seen))
            print("\n".join(accessible_tree(app)), flush=True)
            close_dialog(screen, main, window)

        # By keyboard alone: Tab to a button, Space presses it, Escape closes
        # what it opened, and the focus is back on the button.
        screen.focus(main)
        for target, title in ((buttons[0], None), (buttons[1], "Choose an image")):
            for _ in range(4):
                if focused(target):
                    break
                screen.key(screen.XK.XK_Tab)
                pause(0.3)
            check(focused(target), "Tab brings the focus to '%s'" % target.name)
            screen.key(screen.XK.XK_space)
            opened = wait_for("what '%s' opens" % target.name, lambda: other_window(screen, [main], title))
            pause(0.3)
            screen.key(screen.XK.XK_Escape)
            wait_for("Escape to close it", lambda: not other_window(screen, [main]))
            # The main window has the keyboard again, as a window manager gives it back.
            screen.focus(main)
            wait_for("the focus back on '%s'" % target.name, lambda: focused(target) or None)
            check(opened is not None, "Space on '%s' opens it, Escape closes it, the focus is back on it"
                  % target.name)

        screen.close(main)
        status, out, err = viewer.finish()
        check(status == 0 and out == b"" and err == b"",
              "with a screen reader's bus it exits 0 and prints nothing (status %d, %r, %r)" % (status, out, err))
    finally:
        os.killpg(bus.pid, 15)
        bus.wait(10)


def on_private_display(prefix, session):
    """Runs session(env, scratch, picture) against a private Xvfb server, in a
    scratch folder holding the test picture; returns the exit status."""
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        print("skipped: Xvfb is not installed (Debian package xvfb)")
        return SKIPPED
    try:
        import Xlib.ext.xtest  # noqa: F401
    except ImportError:
        print("skipped: python3-xlib is not installed")
        return SKIPPED

    with tempfile.TemporaryDirectory(prefix=prefix) as scratch:
        picture = os.path.join(scratch, "picture.png")
        write_picture(picture)
        runtime = os.path.join(scratch, "runtime")
        os.mkdir(runtime, 0o700)
        server, name = start_xvfb(xvfb)
        global XVFB_PID
        XVFB_PID = server.pid
        env = {k: v for k, v in os.environ.items()
               if k not in ("QT_QPA_PLATFORM", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY", "QT_STYLE_OVERRIDE")}
        env.update(DISPLAY=name, XDG_RUNTIME_DIR=runtime)
        try:
            session(env, scratch, picture)
        except Failure as failure:
            print("FAIL:", failure, flush=True)
            return 1
        finally:
            server.terminate()
            server.wait(10)
    print("all checks passed")
    return 0


def main():
    arguments = sys.argv[1:]
    installed = arguments[:1] == ["--installed"]
    arguments = arguments[installed:]
    if len(arguments) not in (1, 2):
        print(__doc__)
        return 2
    program = os.path.abspath(arguments[0])
    plugins = os.path.abspath(arguments[1]) if len(arguments) == 2 else None
    if installed:
        # An installed viewer: that it finds its helper, and shows a picture.
        return on_private_display("viewer-installed-", lambda env, scratch, picture:
                                  full_session([program], env, scratch, picture))
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("skipped: python3-pil is not installed")
        return SKIPPED
    if shutil.which("dbus-daemon") is None or not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        print("skipped: no accessibility bus (Debian packages dbus and at-spi2-core)")
        return SKIPPED
    # Found, not imported: it connects to the buses it sees when imported.
    if importlib.util.find_spec("pyatspi") is None:
        print("skipped: python3-pyatspi is not installed")
        return SKIPPED

    def session(env, scratch, picture):
        full_session([program], env, scratch, picture)
        pictures_session([program], env, scratch, write_pictures_in_formats(os.path.join(scratch, "pictures")),
                         lambda p: p)
        colours_session([program], env, scratch, write_colour_pictures(os.path.join(scratch, "colours"))
                        + write_cmyk_pictures(os.path.join(scratch, "cmyk"))
                        + write_partly_damaged_pictures(os.path.join(scratch, "partly")), lambda p: p)
        # A wide-gamut screen, its profile published on the root window.
        wide = matrix_profile("Rec. 2020 (gamma 2.2)", REC2020_PRIMARIES)
        Screen(env["DISPLAY"]).set_root_profile(wide)
        colours_session([program], env, scratch, write_colour_pictures(os.path.join(scratch, "wide"), wide),
                        lambda p: p, " on a Rec. 2020 screen")
        Screen(env["DISPLAY"]).set_root_profile(None)
        for scale in (2, 1.5):
            scaled_session([program], dict(env, QT_SCALE_FACTOR=str(scale)), scratch, scale, lambda p: p)
        session_with_arguments(program, env, scratch)
        if plugins:
            # The helper's memory: the decoding bound, the working room and
            # a stack for each processor (decodeur/protocole.h).
            misbehaving_session([program], dict(env, QT_PLUGIN_PATH=plugins), scratch, picture, lambda p: p,
                                1024 + 64 + 8 * os.cpu_count())
            waiting_session([program], dict(env, QT_PLUGIN_PATH=plugins), scratch, picture, lambda p: p, 1024)
        accessibility_session(program, env, scratch, picture)
    return on_private_display("viewer-x11-", session)


if __name__ == "__main__":
    sys.exit(main())
