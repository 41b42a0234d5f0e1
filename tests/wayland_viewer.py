#!/usr/bin/python3
"""Drives the real image-viewer on a real Wayland compositor, as a desktop
session runs it: sway, headless, its output scaled as a desktop scales it,
drawn by its pixman renderer and run as an unprivileged user (sway refuses
root), the platform left to Qt; grim takes what the output shows. Input
goes through the accessibility bus, as a screen reader's does (the buttons'
press actions, the file dialog's name field), and Escape through the
compositor's virtual keyboard (wtype): neither drops or reorders what it
is given on a busy machine. Where the toolkit's accessibility bridge never
reaches the bus (Qt 5.15.15, Debian 13's), the keyboard alone drives it,
as a user without a pointer does, and what a screen reader hears is left
unchecked: it hears nothing there.

At each scale given: the two buttons; one picture pixel per screen pixel
(x11_viewer.scaled_cases: checks larger and smaller than the label, and the
part shown), and what a screen reader hears of each; a slow decoding (the
tests' misbehaving reader, spinning) stopped by Escape, leaving the dialog
empty; a cancelled choice; and closing the window, during a slow decoding,
ends the program at once with status 0, printing nothing.

Usage: wayland_viewer.py PATH-TO-IMAGE-VIEWER PLUGINS SCALE...
Exits 0 on success, 1 on failure, 77 (skipped) when sway, grim, wtype,
Qt's Wayland plugin for the viewer's Qt, dbus, at-spi2-core, python3-pil or
python3-pyatspi is missing.
"""

import glob
import importlib.util
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

import x11_viewer
from x11_viewer import Failure, check, wait_for


class Sway:
    """A headless sway of its own, one output scaled by scale, as the user
    nobody, in a runtime folder of its own."""

    def __init__(self, scale):
        nobody = pwd.getpwnam("nobody")
        self.runtime = tempfile.mkdtemp(prefix="viewer-wayland-")
        os.chown(self.runtime, nobody.pw_uid, nobody.pw_gid)
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 mode --custom 2560x1600 scale %s\n"
                    "default_border none\ndefault_floating_border none\n"
                    "xwayland disable\nfocus_follows_mouse no\n" % scale)
        self.log = open(os.path.join(self.runtime, "sway.log"), "wb")
        env = {"PATH": os.environ["PATH"], "HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        self.process = subprocess.Popen(
            ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups",
             "sway", "-c", config], env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        try:
            wait_for("sway's sockets", lambda: self.socket("wayland-[0-9]") and self.socket("sway-ipc.*.sock"))
        except Failure:
            self.stop()
            raise
        self.env = {"WAYLAND_DISPLAY": os.path.basename(self.socket("wayland-[0-9]")), "XDG_RUNTIME_DIR": self.runtime,
                    "SWAYSOCK": self.socket("sway-ipc.*.sock")}
        self.scale = float(scale)
        # A keyboard from the start, as a desktop has one: a client that
        # finds none takes none, and would miss the keys typed later.
        self.keyboard = subprocess.Popen(["wtype", "-s", str(24 * 3600 * 1000)], env=dict(os.environ, **self.env),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)

    def socket(self, pattern):
        found = glob.glob(os.path.join(self.runtime, pattern))
        return found[0] if found else None

    def stop(self):
        if hasattr(self, "keyboard"):
            self.keyboard.kill()
            self.keyboard.wait()
        self.process.terminate()
        self.process.wait(10 * x11_viewer.PATIENCE)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def message(self, *arguments):
        return json.loads(subprocess.run(["swaymsg", "-r", *arguments], env=dict(os.environ, **self.env),
                                         stdout=subprocess.PIPE, check=True).stdout)

    def windows(self, pid):
        """The windows process pid shows: (title, rect in screen pixels,
        floating, sway's id, whether it has the keyboard)."""
        found = []

        def walk(node, floating):
            if node.get("pid") == pid and node.get("visible"):
                r = node["rect"]
                found.append((node.get("name") or "", tuple(round(v * self.scale) for v in
                                                              (r["x"], r["y"], r["width"], r["height"])),
                              floating, node["id"], node.get("focused")))
            for child in node.get("nodes", []):
                walk(child, floating)
            for child in node.get("floating_nodes", []):
                walk(child, True)
        walk(self.message("-t", "get_tree"), False)
        return found

    def screenshot(self, rect):
        """What the output shows inside rect (screen pixels), as a Pillow image."""
        import io
        from PIL import Image
        png = subprocess.run(["grim", "-o", "HEADLESS-1", "-"], env=dict(os.environ, **self.env),
                             stdout=subprocess.PIPE, check=True).stdout
        x, y, w, h = rect
        return Image.open(io.BytesIO(png)).convert("RGB").crop((x, y, x + w, y + h))


class Viewer:
    """The viewer, as a screen reader sees it on the accessibility bus."""

    def __init__(self, program, env, sway, scratch):
        import pyatspi
        self.pyatspi = pyatspi
        self.start(program, env, sway, scratch)
        name = os.path.basename(program)
        try:
            self.app = self.waiting("the viewer on the accessibility bus", lambda: next(
                (a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == name), None))
        except Failure as failure:
            self.process.kill()
            self.process.wait()
            self.err.seek(0)
            raise Failure("%s; it printed %r" % (failure, self.err.read()[-2000:]))

    def waiting(self, what, condition, timeout=20.0):
        """wait_for, reading the tree again where it changed as it was read
        (a dialog that closes takes its children's objects with it)."""
        from gi.repository import GLib

        def steady():
            try:
                return condition()
            except GLib.GError:
                return None
        return wait_for(what, steady, timeout)

    def start(self, program, env, sway, scratch):
        self.sway = sway
        self.out, self.err = (open(os.path.join(scratch, name), "w+b") for name in ("stdout", "stderr"))
        self.process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=self.out,
                                        stderr=self.err)
        self.main = wait_for("the window 'Image viewer'", lambda: next(
            (w for w in self.sway.windows(self.process.pid) if w[0] == "Image viewer"), None))

    def find(self, node, role, name=None):
        """The first node under node of role (and name), depth first."""
        for child in node:
            if child is None:
                continue
            if child.getRole() == role and (name is None or child.name == name):
                return child
            found = self.find(child, role, name)
            if found is not None:
                return found
        return None

    def press(self, node):
        node.queryAction().doAction(0)

    def button(self, text):
        window = self.waiting("the main window on the bus", lambda: next(
            (c for c in self.app if c.name == "Image viewer"), None))
        return self.find(window, self.pyatspi.ROLE_PUSH_BUTTON, text)

    def choose(self, path):
        """Presses "Choose an image", puts path in the file dialog's name
        field and presses Open; path None presses Cancel."""
        pyatspi = self.pyatspi
        chooser = self.pressing("Choose an image", "the file dialog", lambda: next(
            (c for c in self.app if c is not None and c.getRole() == pyatspi.ROLE_DIALOG
             and c.name == "Choose an image"), None))
        if path is not None:
            field = self.waiting("its name field", lambda: next(
                (f for f in self.all(chooser, pyatspi.ROLE_TEXT) if "name" in f.name.lower()), None))
            field.queryEditableText().setTextContents(path)
        answer = self.find(chooser, pyatspi.ROLE_PUSH_BUTTON, "Cancel" if path is None else "Open")
        self.press(answer)
        self.waiting("the file dialog to close", lambda: not any(
            c.getRole() == pyatspi.ROLE_DIALOG and c.name == "Choose an image" for c in self.app if c is not None))

    def all(self, node, role):
        found = []
        for child in node:
            if child is not None:
                if child.getRole() == role:
                    found.append(child)
                found += self.all(child, role)
        return found

    def pressing(self, button, what, opened):
        """Presses button until opened() tells what it opened: the window
        takes nothing while it decodes or a dialog of its is closing."""
        deadline = time.monotonic() + 20 * x11_viewer.PATIENCE
        while True:
            self.press(self.button(button))
            try:
                return self.waiting(what, opened, 1)
            except Failure:
                if time.monotonic() > deadline:
                    raise

    def picture_dialog(self):
        """Opens the picture dialog; sway's id for it."""
        return self.pressing("Open the image", "the picture dialog", lambda: next(
            (w[3] for w in self.sway.windows(self.process.pid) if w[2]), None))

    def close(self, sway_id):
        self.sway.message("[con_id=%d] kill" % sway_id)

    def close_picture_dialog(self, sway_id):
        self.close(sway_id)
        wait_for("the picture dialog to close", lambda: not any(w[2] for w in self.sway.windows(self.process.pid)))

    def finish(self):
        """Closes the main window as the compositor's close does: status 0, nothing printed."""
        self.close(self.main[3])
        try:
            status = self.process.wait(20 * x11_viewer.PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the viewer did not exit after its window was closed")
        self.out.seek(0)
        self.err.seek(0)
        out, err = self.out.read(), self.err.read()
        check(status == 0 and out == b"" and err == b"",
              "closing the window ends the viewer with status 0, printing nothing (%d, %r, %r)"
              % (status, out[:300], err[:300]))


class ViewerByKeys(Viewer):
    """The viewer driven by the compositor's virtual keyboard alone, as a
    user without a pointer drives it, where the toolkit's accessibility
    bridge never reaches the bus: Qt 5.15.15 (Debian 13) on Wayland asks
    for the bus's address, then uses its connection before it is made,
    and does not try again."""

    def __init__(self, program, env, sway, scratch):
        self.app = None
        self.start(program, env, sway, scratch)
        # The first button has the keyboard when the window opens, and
        # the one pressed last has it once a dialog it opened is closed.
        self.focus = "Open the image"
        self.decoding = set()

    def keys(self, *arguments):
        subprocess.run(["wtype", *arguments], env=dict(os.environ, **self.sway.env), check=True)

    def button(self, text):
        return text

    def helpers(self):
        """The viewer's helpers of now: its children."""
        found = set()
        for task in glob.glob("/proc/%d/task/*/children" % self.process.pid):
            try:
                with open(task) as f:
                    found.update(int(pid) for pid in f.read().split())
            except OSError:
                pass
        return found

    def press(self, text):
        # The window takes no key while it decodes: the helper that was
        # ready when the path was given decodes it, and ends then.
        wait_for("the decoding to end", lambda: not (self.decoding & self.helpers()), 30)
        if self.focus != text:
            self.keys("-k", "Tab")
            self.focus = text
        self.keys("-k", "space")

    def choose(self, path):
        """Presses "Choose an image", types path in the file dialog's name
        field over what it holds, and Return; path None presses Escape. The
        field is given the keyboard by its label's mnemonic, Alt+N, should
        a key have moved it elsewhere. A message box that says no such file
        (keys typed before the dialog took them) is closed, and the path
        typed again."""
        def choosers():
            return [w for w in self.sway.windows(self.process.pid) if w[0] == "Choose an image"]
        self.pressing("Choose an image", "the file dialog", lambda: any(w[4] for w in choosers()))
        deadline = time.monotonic() + 20 * x11_viewer.PATIENCE
        while True:
            if path is None:
                self.keys("-k", "Escape")
            else:
                self.decoding = self.helpers()
                self.keys("-M", "alt", "n", "-m", "alt", "-M", "ctrl", "a", "-m", "ctrl", path, "-k", "Return")
            try:
                return wait_for("the file dialog to close", lambda: not choosers(), 2)
            except Failure as failure:
                if time.monotonic() > deadline:
                    raise Failure("%s; the viewer's windows: %s" % (failure, self.sway.windows(self.process.pid)))
                if len(choosers()) > 1:
                    self.keys("-k", "Escape")


def unblurred(image, colours):
    """image as the viewer drew it, where a compositor blends each pixel
    with its neighbours by a fraction: at a fractional scale sway's pixman
    renderer takes a surface whose buffer is one pixel per screen pixel
    through a transform rounded to 1/65536, and blends each pixel by up to
    a quarter. With colours None, each pixel that stands out from two of its
    four neighbours by more than 100 levels made black or white again (one-
    pixel checks); else every pixel made the nearest of colours, and the
    background's. A picture the toolkit resampled keeps runs of neighbours
    that do not stand out, and colours between."""
    from PIL import Image, ImageChops
    if colours is not None:
        background = max(image.getcolors(1 << 24))[1]
        palette = Image.new("P", (1, 1))
        palette.putpalette([v for c in list(colours) + [background] for v in c])
        return image.convert("RGB").quantize(palette=palette, dither=Image.Dither.NONE).convert("RGB")
    grey = image.convert("L")
    apart = Image.new("L", grey.size, 0)
    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        differs = ImageChops.difference(grey, ImageChops.offset(grey, dx, dy))
        apart = ImageChops.add(apart, differs.point(lambda d: 64 if d > 100 else 0))
    return Image.composite(grey.point(lambda v: 255 if v >= 128 else 0), grey,
                           apart.point(lambda n: 255 if n >= 128 else 0)).convert("RGB")


def session(program, plugins, scale, scratch, picture, base_env, by_keys):
    sway = Sway(scale)
    try:
        # The viewer's runtime folder is its own user's, as a session's is;
        # it reaches sway's socket by its path.
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, 0o700, exist_ok=True)
        env = dict(base_env, QT_PLUGIN_PATH=plugins, XDG_SESSION_TYPE="wayland", XDG_RUNTIME_DIR=runtime,
                   WAYLAND_DISPLAY=os.path.join(sway.runtime, sway.env["WAYLAND_DISPLAY"]))
        viewer = None
        if by_keys[0]:
            viewer = ViewerByKeys(program, env, sway, scratch)
        else:
            try:
                viewer = Viewer(program, env, sway, scratch)
            except Failure:
                if toolkit(program) != "qt5":
                    raise
                print("note: Qt 5's accessibility bridge does not reach the bus here: driven by keyboard alone")
                by_keys[0] = True
                viewer = ViewerByKeys(program, env, sway, scratch)
        check(viewer.button("Open the image") and viewer.button("Choose an image"),
              "at scale %s, on Wayland, the main window 'Image viewer' holds its two buttons" % scale)

        def shown(dialog, colours=x11_viewer.QUADRANTS):
            # A little around the dialog, where it lies now (the compositor
            # may place it again once it has its scale): where its surface
            # lies at a fractional scale is rounded, and its pixels blended.
            x, y, w, h = next((w[1] for w in sway.windows(viewer.process.pid) if w[3] == dialog), (0, 0, 0, 0))
            image = sway.screenshot((x - 2, y - 2, w + 4, h + 4))
            # What lies around it is not the viewer's: the dialog's own colour.
            from PIL import ImageDraw
            ImageDraw.Draw(image).rectangle((0, 0, w + 3, h + 3), outline=image.getpixel((4, 4)), width=2)
            return image if float(scale).is_integer() else unblurred(image, colours)
        from PIL import Image
        for path, judge in x11_viewer.scaled_cases(scratch, float(scale)):
            viewer.choose(path)
            dialog = viewer.picture_dialog()
            checks = os.path.basename(path).startswith(("checks", "small"))
            x11_viewer.judged(os.path.basename(path), judge,
                              lambda: shown(dialog, None if checks else x11_viewer.QUADRANTS))
            # What a screen reader hears: the picture's size, and which
            # part shows, in picture pixels.
            width, height = Image.open(path).size
            columns, rows = int(x11_viewer.LABEL_W * float(scale)), int(x11_viewer.LABEL_H * float(scale))
            part = (["the left %d columns" % columns] * (width > columns)
                    + ["the middle %d rows" % rows] * (height > rows))
            said = "%d x %d pixels" % (width, height) + (", of which %s are shown" % " and ".join(part) if part else "")
            if viewer.app is not None:
                heard = viewer.waiting("the dialog on the accessibility bus", lambda: next(
                    (c.description for c in viewer.app if c is not None and c.getRole() == viewer.pyatspi.ROLE_DIALOG),
                    None))
                check(heard == said, "at scale %s a screen reader hears %r (%r)" % (scale, said, heard))
            viewer.close_picture_dialog(dialog)

        def empty(what):
            start = time.monotonic()
            dialog = viewer.picture_dialog()
            elapsed = time.monotonic() - start
            seen = x11_viewer.colours_in(shown(dialog), x11_viewer.QUADRANTS)
            check(seen == [0] * 4 and elapsed < 2 * x11_viewer.PATIENCE,
                  "at scale %s %s leaves the picture dialog empty (%s), which opens %.1f s later"
                  % (scale, what, seen, elapsed))
            viewer.close_picture_dialog(dialog)
        # A slow decoding: the misbehaving reader spins for seconds, which
        # four MiB of file buy it (8.4 s); Escape stops it at once.
        spin = os.path.join(scratch, "long.hostile")
        with open(spin, "wb") as f:
            f.write(b"image-viewer-hostile spin\n" + b" " * (4 << 20))
        viewer.choose(picture)
        viewer.choose(spin)
        time.sleep(0.3)
        subprocess.run(["wtype", "-k", "Escape"], env=dict(os.environ, **sway.env), check=True)
        empty("Escape during a slow decoding")
        viewer.choose(picture)
        viewer.choose(None)
        empty("a cancelled choice")
        # Closing the window stops a slow decoding too.
        viewer.choose(spin)
        time.sleep(0.3)
        start = time.monotonic()
        viewer.finish()
        elapsed = time.monotonic() - start
        check(elapsed < 2 * x11_viewer.PATIENCE, "closed while the reader spins, it ends in %.1f s" % elapsed)
    finally:
        sway.stop()


def toolkit(program):
    """The Qt the viewer links: qt5 or qt6."""
    linked = subprocess.run(["ldd", program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return "qt6" if b"libQt6Core" in linked else "qt5"


def wayland_plugin(program):
    """Whether the Qt the viewer links has its Wayland plugin installed."""
    return bool(glob.glob("/usr/lib/*/%s/plugins/platforms/libqwayland-generic.so" % toolkit(program)))


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    program, plugins = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    scales = sys.argv[3:]
    for tool in ("sway", "grim", "wtype", "swaymsg", "setpriv", "dbus-daemon"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed (Debian packages sway, grim, wtype, util-linux, dbus)" % tool)
            return x11_viewer.SKIPPED
    if not wayland_plugin(program):
        print("skipped: no Wayland plugin for the viewer's Qt (Debian package qtwayland5, or qt6-wayland)")
        return x11_viewer.SKIPPED
    # Found, not imported: pyatspi connects to the buses it sees when
    # imported, and the test's own is not there yet.
    if importlib.util.find_spec("PIL") is None or importlib.util.find_spec("pyatspi") is None:
        print("skipped: python3-pil or python3-pyatspi is not installed")
        return x11_viewer.SKIPPED
    with tempfile.TemporaryDirectory(prefix="viewer-wayland-test-") as scratch:
        picture = os.path.join(scratch, "picture.png")
        x11_viewer.write_picture(picture)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "XDG_CURRENT_DESKTOP",
                            "QT_STYLE_OVERRIDE", "DBUS_SESSION_BUS_ADDRESS")}
        # A session bus of its own, and on it the accessibility bus, with a
        # screen reader said to be running, as Orca says when it starts.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        try:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
            subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                            "string:ScreenReaderEnabled", "variant:boolean:true"],
                           env=env, check=True, stdout=subprocess.DEVNULL)
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
            by_keys = [False]
            for scale in scales:
                session(program, plugins, scale, scratch, picture, env, by_keys)
        except Failure as failure:
            print("FAIL:", failure, flush=True)
            return 1
        finally:
            os.killpg(bus.pid, 15)
            bus.wait(10)
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
