#!/usr/bin/python3
"""Drives the Windows build of image-viewer under Wine on a private Xvfb
server, with the checks x11_viewer.py makes of the Linux build. The picture
is chosen through the native Windows file dialog, where the Unix path
/x/y.png is Z:\\x\\y.png.

Given a folder of the test picture in other formats, of a Display P3 PNG
and a turned P3 JPEG, and of the test picture in KDE's readers' formats
and MNG, sound and damaged, of print files in CMYK with their press's profile, and of a tiled TIFF and
a lossy WebP that only the helper's own readers show, with the colours
each must show, and of the
kinds whose pixels cost the most (tests/lourdes.py), which show within a
quarter of their allowance where the processor is not emulated (written
beforehand with --write-pictures FOLDER, where Pillow and Debian's HEIF,
AVIF and JPEG XL tools are), it chooses each of them.
Given the tests' misbehaving reader (the folder holding its imageformats
folder), it then checks that the Windows decoding helper contains it. Given
the installer too, it then installs it silently, checks what it put where,
runs the installed program through the same checks, uninstalls it silently
and checks that nothing of it is left.

Usage: wine_viewer.py PATH-TO-IMAGE-VIEWER.EXE [PATH-TO-SETUP.EXE [PLUGINS [PICTURES]]]
       wine_viewer.py --write-pictures PICTURES
Exits 0 on success, 1 on failure, 77 (skipped) when Wine, Xvfb or
python3-xlib is missing.
"""

import collections
import json
import os
import shutil
import struct
import subprocess
import sys

import x11_viewer
from x11_viewer import check

# Wine starts its own services with the first program, and may itself run on
# an emulated machine.
x11_viewer.PATIENCE *= 15

# Where the installer registers the program for the list of installed programs.
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\image-viewer"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def installed_session(wine, setup, env, scratch, picture):
    """Installs, runs and uninstalls the program as the setup lays it out."""
    def run(*command):
        # A silent installer or uninstaller hands over to a copy of itself:
        # wineserver --wait waits until every Windows process has ended.
        subprocess.run([wine, *command], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=40 * x11_viewer.PATIENCE)
        subprocess.run(["wineserver", "--wait"], env=env, timeout=40 * x11_viewer.PATIENCE)

    def registered():
        # The 32-bit installer writes the registry's 32-bit view.
        return subprocess.run([wine, "reg", "query", UNINSTALL_KEY, "/reg:32"], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    drive_c = os.path.join(env["WINEPREFIX"], "drive_c")
    run(setup, "/S")
    # 32-bit Program Files: "Program Files (x86)" on a 64-bit Windows.
    folders = [os.path.join(drive_c, p, "Image viewer") for p in ("Program Files (x86)", "Program Files")]
    folder = next((f for f in folders if os.path.isfile(os.path.join(f, "image-viewer.exe"))), None)
    check(folder is not None, "the setup installs image-viewer.exe under Program Files")
    for notice in ("LICENSE.txt", "notices/README.txt", "notices/Qt/LGPL-3.0.txt", "notices/Qt/SOURCE.txt",
                   "notices/Qt/3rdparty/libpng/LICENSE", "notices/Qt/qtimageformats/SOURCE.txt",
                   "notices/Qt/qtsvg/SOURCE.txt", "notices/MinGW/gcc-runtime.txt",
                   "imageformats/kimg_heif.dll", "libheif.dll", "libde265.dll", "notices/libheif/SOURCE.txt",
                   "notices/libde265/COPYING", "notices/kimageformats/SOURCE.txt"):
        check(os.path.isfile(os.path.join(folder, notice)), "the setup installs %s" % notice)
    menu = os.path.join(drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Image viewer")
    shortcut = os.path.join(menu, "Image viewer.lnk")
    check(os.path.isfile(shortcut), "the setup adds an \"Image viewer\" shortcut to every user's Start menu")
    check(registered(), "the setup lists the program among the installed ones, with its uninstaller")

    x11_viewer.full_session([wine, os.path.join(folder, "image-viewer.exe")], env, scratch, windows_path(picture))

    run(os.path.join(folder, "Uninstall.exe"), "/S")
    check(not os.path.exists(folder), "the uninstaller removes the install folder")
    check(not os.path.exists(menu), "the uninstaller removes the Start menu folder and its shortcuts")
    check(not registered(), "the uninstaller removes the program from the list of installed ones")


def windows_variable(wine, env, name, value):
    """Sets the Windows user's environment variable name to value, or takes
    it away (None): Wine keeps the host's QT_ variables from Windows programs."""
    if value is None:
        command = [wine, "reg", "delete", r"HKCU\Environment", "/v", name, "/f"]
    else:
        command = [wine, "reg", "add", r"HKCU\Environment", "/v", name, "/t", "REG_SZ", "/d", value, "/f"]
    for step in (command, ["wineserver", "--wait"]):
        subprocess.run(step, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)


def write_kde_pictures(folder):
    """The test picture, small, in the formats of KDE's readers and Qt's MNG reader:
    HEIC, AVIF and JPEG XL, lossless, by Debian's heif-enc, avifenc and cjxl
    (packages libheif-examples, libavif-bin, libjxl-tools), a PSD and an MNG
    written byte by byte; a HEIC grid, kept in tests/donnees; and a copy of
    each HEIC, AVIF and JPEG XL cut short. Returns [(file name, what the
    dialog shows of it, as Debian's own decoder gives it, or None for the
    damaged ones)]."""
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    # Small, as the colour pictures are, for the emulated processor.
    width, height = 160, 120
    image = Image.new("RGB", (width, height))
    for q, colour in enumerate(x11_viewer.QUADRANTS):
        x, y = q % 2 * width // 2, q // 2 * height // 2
        image.paste(colour, (x, y, x + width // 2, y + height // 2))
    png = os.path.join(folder, "picture.png")
    image.save(png)
    with open(os.path.join(folder, "picture.psd"), "wb") as f:
        f.write(b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, height, width, 8, 3) + struct.pack(">IIIH", 0, 0, 0, 0)
                + b"".join(image.getchannel(c).tobytes() for c in "RGB"))
    with open(png, "rb") as f:
        stream = f.read()[8:]
    with open(os.path.join(folder, "picture.mng"), "wb") as f:
        f.write(b"\x8aMNG\r\n\x1a\n" + x11_viewer.chunk(b"MHDR", struct.pack(">7I", width, height, 1, 0, 0, 0, 1))
                + stream + x11_viewer.chunk(b"MEND", b""))
    cases = [("picture.psd", x11_viewer.shown_colours(image)), ("picture.mng", x11_viewer.shown_colours(image))]
    # Each format's encoder and decoder, from a PNG and to a PNG; and a HEIC
    # grid, as phones store photos, larger than the label, of which the
    # helper decodes only the tiles under the label's part: the test
    # picture at 704 x 512 in tiles of 128, kept in tests/donnees (made by
    # heif-enc -L --cut-tiles 128, of libheif 1.23: Debian 12's cuts none).
    grid = os.path.join(os.path.dirname(os.path.abspath(__file__)), "donnees", "grille-quadrants.heic")
    encodings = [("picture.heic", png, lambda i, o: ["heif-enc", "-L", "-o", o, i], "heif-convert"),
                 ("picture.avif", png, lambda i, o: ["avifenc", "-l", i, o], "avifdec"),
                 ("picture.jxl", png, lambda i, o: ["cjxl", "-d", "0", i, o], "djxl"),
                 ("grid.heic", grid, lambda i, o: ["cp", i, o], "heif-convert")]
    for name, source, encode, decode in encodings:
        path = os.path.join(folder, name)
        decoded = os.path.join(folder, name + ".decoded.png")
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run(encode(source, path), **quiet)
        subprocess.run([decode, path, decoded], **quiet)
        cases.append((name, x11_viewer.shown_colours(Image.open(decoded).convert("RGB"))))
        os.remove(decoded)
        with open(path, "rb") as f:
            data = f.read()
        with open(os.path.join(folder, "damaged-" + name), "wb") as f:
            f.write(data[:len(data) * 2 // 3])
        cases.append(("damaged-" + name, None))
    os.remove(png)
    return cases


def heavy_session(wine, program, env, scratch, folder, pictures):
    """With every allowance divided by 4, as a machine four times slower
    would leave it, each of pictures (tests/lourdes.py's: [file name,
    width, height]) shows: at least a tenth of the part the label shows of
    it is not the dialog's ground."""
    windows_variable(wine, env, "IMAGE_VIEWER_ALLOWANCE_DIVISOR", "4")
    viewer = x11_viewer.Viewer(wine, [program], env, scratch)
    screen = x11_viewer.Screen(env["DISPLAY"])
    main = x11_viewer.main_window(screen)
    for name, width, height in pictures:
        x11_viewer.choose(screen, main, windows_path(os.path.join(folder, name)))
        dialog = x11_viewer.open_dialog(screen, main)
        area = min(width, x11_viewer.LABEL_W) * min(height, x11_viewer.LABEL_H)

        def shown():
            image = screen.picture(dialog)
            ground = image.getpixel((1, 1))
            return sum(n for n, colour in image.getcolors(1 << 24) if colour != ground)
        try:
            x11_viewer.wait_for(name, lambda: shown() >= area // 10, 5)
        except x11_viewer.Failure:
            pass
        check(shown() >= area // 10, "%s of %d x %d shows within a quarter of its allowance (%d pixels of %d)"
              % (name, width, height, shown(), area))
        x11_viewer.close_dialog(screen, main, dialog)
    x11_viewer.finish_quietly(viewer, screen, main)
    windows_variable(wine, env, "IMAGE_VIEWER_ALLOWANCE_DIVISOR", None)


def counts_to_json(counts):
    return None if counts is None else [[*c, n] for c, n in counts.items()]


def counts_from_json(counts):
    return None if counts is None else collections.Counter({tuple(c[:3]): c[3] for c in counts})


# The helper's job: the decoding bound, the working room, a stack for each
# processor, and Qt and the readers themselves (decodeur/protocole.h). Wine
# keeps a job's limits without holding a process to its memory limit: there
# the helper ends where its 32-bit address space does.
MEMORY_BOUND_MIB = 1024 + 64 + 64 + 8 * (os.cpu_count() or 1)
ADDRESS_SPACE_MIB = 2048


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--write-pictures":
        folder = sys.argv[2]
        x11_viewer.write_pictures_in_formats(os.path.join(folder, "formats"))
        # Small ones: the helper's time for a small file is made for a real
        # processor, and Little CMS's set-up alone takes much of it on the
        # emulated one.
        cases = x11_viewer.write_colour_pictures(os.path.join(folder, "colours"), size=(160, 120),
                                                 names=("p3.png", "p3-orientation-6.jpg"))
        with open(os.path.join(folder, "colours.json"), "w") as f:
            json.dump([[os.path.basename(path), counts_to_json(counts)] for path, counts in cases], f)
        with open(os.path.join(folder, "kde.json"), "w") as f:
            json.dump([[name, counts_to_json(counts)]
                       for name, counts in write_kde_pictures(os.path.join(folder, "kde"))], f)
        # Print files, CMYK with their press's profile.
        cases = x11_viewer.write_cmyk_pictures(os.path.join(folder, "cmjn"), size=(160, 120))
        with open(os.path.join(folder, "cmjn.json"), "w") as f:
            json.dump([[os.path.basename(path), counts_to_json(counts)] for path, counts in cases], f)
        # A tiled TIFF and a lossy WebP damaged where the label does not
        # show them, which only the helper's own readers show.
        cases = x11_viewer.write_partly_damaged_pictures(os.path.join(folder, "partly"))
        with open(os.path.join(folder, "partly.json"), "w") as f:
            json.dump([[os.path.basename(path), counts_to_json(counts)] for path, counts in cases], f)
        # The kinds whose pixels cost the most, but OpenEXR, which the
        # Windows build does not read. (Made where Debian's encoders are.)
        import lourdes
        with open(os.path.join(folder, "lourdes.json"), "w") as f:
            json.dump([p for p in lourdes.write(os.path.join(folder, "lourdes")) if not p[0].endswith(".exr")], f)
        return 0
    if len(sys.argv) not in (2, 3, 4, 5):
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    setup = os.path.abspath(sys.argv[2]) if len(sys.argv) >= 3 else None
    plugins = os.path.abspath(sys.argv[3]) if len(sys.argv) >= 4 else None
    pictures = os.path.abspath(sys.argv[4]) if len(sys.argv) == 5 else None
    wine = shutil.which("wine")
    if wine is None:
        print("skipped: Wine is not installed (Debian packages wine and wine32:i386)")
        return x11_viewer.SKIPPED

    def session(env, scratch, picture):
        # No Mono or Gecko: nothing to offer to download; no menu entries on
        # the host for the installer's shortcuts. A GUI program with no
        # console writes its messages to the debugger output, which
        # +debugstr prints, so they count against its silence too.
        env.update(WINEPREFIX=os.path.join(scratch, "wine"), WINEDEBUG="-all,+debugstr",
                   WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
        # A new Wine prefix is made before the viewer's first start, not timed with it.
        subprocess.run([wine, "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "--wait"], env=env, check=True)
        try:
            x11_viewer.full_session([wine, program], env, scratch, windows_path(picture))
            if pictures:
                formats = os.path.join(pictures, "formats")
                x11_viewer.pictures_session([wine, program], env, scratch,
                                            sorted(os.path.join(formats, p) for p in os.listdir(formats)),
                                            windows_path)
                for kind in ("colours", "kde", "cmjn", "partly"):
                    with open(os.path.join(pictures, kind + ".json")) as f:
                        cases = [(os.path.join(pictures, kind, name), counts_from_json(counts))
                                 for name, counts in json.load(f)]
                    x11_viewer.colours_session([wine, program], env, scratch, cases, windows_path)
            if pictures and os.environ.get("IMAGE_VIEWER_WINE_EMULATED") == "1":
                print("note: on an emulated processor, pictures are not shown within a quarter of their allowance")
            elif pictures:
                with open(os.path.join(pictures, "lourdes.json")) as f:
                    heavy_session(wine, program, env, scratch, os.path.join(pictures, "lourdes"), json.load(f))
            # A screen scaled by 2, asked of Qt by the variable a desktop
            # sets; BMPs, which an emulated processor decodes in time.
            windows_variable(wine, env, "QT_SCALE_FACTOR", "2")
            x11_viewer.scaled_session([wine, program], env, scratch, 2, windows_path, "bmp")
            windows_variable(wine, env, "QT_SCALE_FACTOR", None)
            if plugins:
                windows_variable(wine, env, "QT_PLUGIN_PATH", windows_path(plugins))
                x11_viewer.misbehaving_session([wine, program], env, scratch, picture, windows_path,
                                               MEMORY_BOUND_MIB, ADDRESS_SPACE_MIB)
                x11_viewer.waiting_session([wine, program], env, scratch, picture, windows_path, 512, wine=True)
                windows_variable(wine, env, "QT_PLUGIN_PATH", None)
            if setup:
                installed_session(wine, setup, env, scratch, picture)
        finally:
            # Wine's own services outlive the viewer, writing to the prefix.
            subprocess.run(["wineserver", "--kill"], env=env)
            subprocess.run(["wineserver", "--wait"], env=env)

    return x11_viewer.on_private_display("viewer-wine-", session)


if __name__ == "__main__":
    sys.exit(main())
