"""Drives the real Velmora window on a private X display, as a person would: xdotool for input,
ImageMagick for screenshots and pixel probes, the files and JACK ports the program leaves behind
for results. Every process started here is stopped again by its own process id."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

# JUCE asks for these with "only if exists" and logs BadAtom when a bare server lacks them.
JUCE_WM_ATOMS = [
    "KWM_WIN_DECORATION", "WM_CHANGE_STATE", "WM_DELETE_WINDOW", "WM_PROTOCOLS", "WM_STATE", "WM_TAKE_FOCUS",
    "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WORKAREA", "_WIN_HINTS",
]

# Where things are in the 1360 x 880 main window, relative to its origin (no window manager, so the
# origin is the content's; the window itself sits centred on the screen).
MENU_Y = 12
MENU_X = {"File": 24, "Edit": 75, "View": 130, "Audio": 192, "Cloud & Store": 288}
TRANSPORT_Y = 45
NEW_TAB = (1233, 81)
CLOSE_TAB = (1312, 81)
TAB_Y = 81
TAB_PITCH = 169  # 165 wide and a 4 gap, from x 6
BESIDE_PAGES = (1000, 400)  # on the canvas, right of the first page
ACTIVE_TAB = (54, 92, 148)
CANVAS_COLOUR = (30, 34, 43)
CANVAS = (195, 96, 1115, 752)  # left, top, right, bottom
FIRST_PAGE = (219, 116)
PAGE_WIDTH_ZOOM1 = 682.5
# A text caret blinks (2 px wide, a line high): a window with one never shows the same picture twice.
CARET_PIXELS = 80
# JUCE takes two clicks on one spot within 400 ms for a double click.
DOUBLE_CLICK_S = 0.45


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(condition, timeout, message, interval=0.2):
    """Polls condition until it returns something true, and returns that; fails with message at the
    deadline. Every wait of a scenario is one of these, never a fixed time."""
    deadline = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.time() > deadline:
            raise Failure(message)
        time.sleep(interval)  # poll interval


def run(args, env=None, timeout=60, check_status=True, text=True, **kwargs):
    result = subprocess.run(args, env=env, timeout=timeout, capture_output=True, text=text, **kwargs)
    if check_status and result.returncode != 0:
        stderr = result.stderr if text else result.stderr.decode(errors="replace")
        raise Failure(f"{args[0]} failed ({result.returncode}): {stderr.strip()}")
    return result


class Display:
    """A private Xvfb with JUCE's window-manager atoms interned."""

    def __init__(self, log_dir, size=(1920, 1080)):
        self.size = size
        self.log = open(Path(log_dir) / "xvfb.log", "w")
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp", "-screen", "0",
             f"{size[0]}x{size[1]}x24"],
            pass_fds=(write_fd,), stdout=self.log, stderr=subprocess.STDOUT)
        os.close(write_fd)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        check(number.strip().isdigit(), "Xvfb gave no display number")
        self.name = ":" + number.decode().strip()
        for atom in JUCE_WM_ATOMS:
            run(["xprop", "-display", self.name, "-root", "-f", atom, "8s", "-set", atom, "x"])
            run(["xprop", "-display", self.name, "-root", "-remove", atom])

    def stop(self):
        stop_process(self.process)
        self.log.close()


def stop_process(process, grace=5.0):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Session:
    """One scenario: a display, an empty HOME, the program, and helpers to use it."""

    def __init__(self, program, out_dir, name, jack=False, screen=(1920, 1080), window_manager=False):
        self.program = Path(program)
        self.jack = jack
        self.out = Path(out_dir) / name
        shutil.rmtree(self.out, ignore_errors=True)
        self.out.mkdir(parents=True)
        self.home = Path(tempfile.mkdtemp(prefix="velmora-e2e-home-"))
        self.display = Display(self.out, screen)
        self.app = None
        self.app_log = None
        self.shots = 0
        self.origin = (0, 0)
        self.helpers = []  # other processes started for the scenario, stopped with it
        self.window_manager = window_manager
        if window_manager:
            self.start_window_manager()

    def start_window_manager(self, timeout=20.0):
        """Openbox on the private display, stopped with the scenario by its own process id; it is
        ready once it has announced itself on the root window."""
        log = open(self.out / "openbox.log", "w")
        self.helpers.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env(), stdout=log,
                                             stderr=subprocess.STDOUT))

        def announced():
            check(self.helpers[-1].poll() is None, "openbox ended")
            out = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(), check_status=False).stdout
            return "window id" in out
        wait_until(announced, timeout, "openbox did not take the display")

    @property
    def settings(self):
        return self.home / ".config" / "Quillfen" / "Velmora"

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display.name
        env["HOME"] = str(self.home)
        env["JACK_NO_START_SERVER"] = "1"
        # A build started from here (scripts/run) keeps the caller's compiler cache.
        if "CCACHE_DIR" not in env:
            env["CCACHE_DIR"] = str(Path(os.environ.get("HOME", "/root")) / ".cache" / "ccache")
        if not self.jack:
            # No server by this name: the program runs without an audio device, as it must be able to.
            env["JACK_DEFAULT_SERVER"] = f"velmora-e2e-none-{os.getpid()}"
        return env

    def start(self, args=None, cwd=None, timeout=60.0):
        self.app_log = open(self.out / "program.log", "w")
        self.started_at = time.time()
        self.app = subprocess.Popen(args or [str(self.program)], env=self.env(), cwd=cwd or str(self.home),
                                    stdout=self.app_log, stderr=subprocess.STDOUT)
        # The window is mapped small first and then takes its content's size.
        deadline = time.time() + timeout
        while True:
            self.main = self.wait_window("^Velmora Studio$", timeout=max(1.0, deadline - time.time()))
            try:
                x, y, w, h = self.geometry(self.main)
            except Failure:  # the first, small window can go again before it is read
                time.sleep(0.05)  # poll interval
                continue
            if self.sized(w, h) or time.time() > deadline:
                break
            time.sleep(0.05)  # poll interval
        self.origin = (x, y)
        return self.main

    def window_size(self):
        """The main window's content size on this screen: 1360 x 880, or the screen where that is smaller."""
        return (min(1360, self.display.size[0]), min(880, self.display.size[1]))

    def sized(self, w, h):
        """Whether the main window has taken its size; a window manager's frame takes some height
        of a small screen."""
        if (w, h) == self.window_size():
            return True
        return self.window_manager and w == self.window_size()[0] and self.window_size()[1] - 40 <= h < self.window_size()[1]

    def frame_geometry(self):
        """The main window with a window manager's frame: place and size on the screen."""
        x, y, w, h = self.main_geometry()
        out = run(["xprop", "-id", self.main, "_NET_FRAME_EXTENTS"], env=self.env(), check_status=False).stdout
        found = re.findall(r"-?\d+", out.split("=")[-1]) if "=" in out else []
        left, right, top, bottom = (int(v) for v in found) if len(found) == 4 else (0, 0, 0, 0)
        return (x - left, y - top, w + left + right, h + top + bottom)

    def wait_exit(self, timeout=20.0):
        try:
            return self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")

    def close(self):
        for helper in self.helpers:
            stop_process(helper)
        if self.app is not None:
            stop_process(self.app)
        if self.app_log is not None:
            self.app_log.close()
        self.display.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def alive(self):
        return self.app is not None and self.app.poll() is None

    # X helpers.
    def xdotool(self, *args, check_status=True):
        return run(["xdotool", *args], env=self.env(), check_status=check_status).stdout.strip()

    def find_windows(self, name):
        out = self.xdotool("search", "--name", name, check_status=False)
        return [w for w in out.split() if w]

    def wait_window(self, name, timeout=30.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            check(self.app is None or self.alive(), f"the program ended while waiting for \"{name}\"")
            found = [w for w in self.find_windows(name) if self.is_viewable(w)]
            if found:
                return found[-1]
            time.sleep(0.1)  # poll interval
        raise Failure(f"no window named \"{name}\" appeared")

    def wait_settled(self, window, timeout=10.0):
        """Waits until a new window has its final place and size: JUCE maps some windows small
        and moves and sizes them a moment later."""
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                now = self.geometry(window)
            except Failure:
                now = None
            if now is not None and now == last and now[2] > 1 and now[3] > 1:
                return now
            last = now
            time.sleep(0.15)  # poll interval
        raise Failure(f"window {window} did not settle (last seen at {last})")

    def wait_shown(self, name, timeout=30.0):
        """A window by its name once it has its final place and size; JUCE may map a window anew
        as another X window (a plugin's editor does), and then it is that one."""
        deadline = time.time() + timeout
        while True:
            window = self.wait_window(name, timeout=max(1.0, deadline - time.time()))
            try:
                self.wait_settled(window, timeout=max(1.0, min(10.0, deadline - time.time())))
                return window
            except Failure:
                if self.is_viewable(window) or time.time() > deadline:
                    raise

    def wait_gone(self, name, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not any(self.is_viewable(w) for w in self.find_windows(name)):
                return
            time.sleep(0.1)  # poll interval
        raise Failure(f"window \"{name}\" did not go away")

    def is_viewable(self, window):
        info = run(["xwininfo", "-id", window], env=self.env(), check_status=False).stdout
        return "IsViewable" in info

    def geometry(self, window):
        info = run(["xwininfo", "-id", window], env=self.env()).stdout
        values = {key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
                  for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])

    def main_geometry(self):
        """The main window's place and size now: JUCE may still be moving it to the centre of the
        screen after it took its size, or have mapped it again as a new window."""
        try:
            return self.geometry(self.main)
        except Failure:
            self.main = self.wait_window("^Velmora Studio$")
            return self.geometry(self.main)

    def click(self, x, y, button=1, hold=0.12, modifiers=()):
        """A click at a point of the main window, wherever it is now."""
        wx, wy, _, _ = self.main_geometry()
        self.origin = (wx, wy)
        self.click_at(wx + x, wy + y, button, hold, modifiers)

    def click_in(self, window, x, y):
        """A click at a point of another window (a dialog)."""
        wx, wy, _, _ = self.geometry(window)
        self.click_at(wx + x, wy + y)

    def has_focus(self):
        focus = self.focused()
        return focus != self.root_window() and self.is_viewable(focus)

    def ensure_focus(self, timeout=10.0):
        """After a popup or a dialog X leaves the focus on the root window; one click beside the pages
        (which changes nothing) gives it back to the main window."""
        if self.has_focus():
            return
        self.click(*BESIDE_PAGES)
        wait_until(self.has_focus, timeout, f"no window of the program took the keyboard focus ({self.focused()})")

    def wait_focus(self, window, timeout=10.0):
        """Waits until X gives the keyboard to window, so that typed keys reach it."""
        wait_until(lambda: self.focused() == window, timeout,
                   f"window {window} did not take the keyboard focus (it is on {self.focused()})")

    def wait_ready_for_input(self, timeout=10.0):
        """Waits until the main window alone is shown (every dialog gone) and then gives it the
        keyboard, so that the next click reaches the component under the pointer."""
        wait_until(lambda: [name for _, name in self.visible_windows()] == ["Velmora Studio"], timeout,
                   "a window other than the main window is still shown")
        self.ensure_focus()

    def focus_click(self, x, y):
        """A click whose target also gets the keyboard: when X had to give the focus back first,
        that first click does not reach the component, so it is repeated. Not for buttons that
        open windows: see click_for_window."""
        before_ok = self.has_focus()
        self.click(x, y)
        if not before_ok:
            wait_until(self.has_focus, 10.0, f"no window of the program took the keyboard focus ({self.focused()})")
            self.click(x, y)
        check(self.has_focus(), f"no window of the program took the keyboard focus ({self.focused()})")

    def click_for_window(self, x, y, name, timeout=10.0):
        """Clicks a button of the main window that opens a window, once, and waits for that window."""
        self.ensure_focus()
        self.click(x, y)
        return self.wait_shown(name, timeout)

    def root_window(self):
        if not hasattr(self, "_root"):
            info = run(["xwininfo", "-root"], env=self.env()).stdout
            self._root = str(int(re.search(r"Window id: (0x[0-9a-f]+)", info).group(1), 16))
        return self._root

    def click_at(self, x, y, button=1, hold=0.12, modifiers=()):
        """A press and a release; the caller waits for what the click must change."""
        point = (int(x), int(y))
        last = getattr(self, "_last_click", None)
        if last and last[0] == point and time.time() - last[1] < DOUBLE_CLICK_S:
            # Input timing, not a wait: a second click here now would make a double click.
            time.sleep(DOUBLE_CLICK_S - (time.time() - last[1]))
        self.pointer_to(*point)
        for m in modifiers:
            self.xdotool("keydown", m)
        self.xdotool("mousedown", str(button))
        time.sleep(hold)  # input timing: how long the button is held down
        self.xdotool("mouseup", str(button))
        for m in reversed(modifiers):
            self.xdotool("keyup", m)
        self._last_click = (point, time.time())

    def pointer_to(self, x, y):
        """Moves the pointer to a point of the screen. Not --sync: that waits for the pointer to leave
        where it was, 15 s when it is there already."""
        self.xdotool("mousemove", str(x), str(y))
        wait_until(lambda: self.pointer() == (x, y), 10, f"the pointer did not come to {(x, y)}", interval=0.02)

    def move_pointer(self, x, y):
        """Moves the pointer to a point of the main window."""
        wx, wy, _, _ = self.main_geometry()
        self.pointer_to(wx + x, wy + y)

    def pointer(self):
        out = self.xdotool("getmouselocation", "--shell", check_status=False)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return (int(values.get("X", -1)), int(values.get("Y", -1)))

    def key(self, *keys):
        """Keystrokes in order; X hands them to the program in that order."""
        for k in keys:
            self.xdotool("key", "--clearmodifiers", k)

    def type_text(self, text):
        self.xdotool("type", "--delay", "40", text)

    def focused(self):
        return self.xdotool("getwindowfocus", check_status=False)

    def menu(self, name, row):
        """Opens a menu by its name and picks its row-th item (separators skipped)."""
        self.ensure_focus()
        self.click(MENU_X[name], MENU_Y)
        # The keys go to the popup only once it is there; before, they would reach the score.
        self.wait_window("^menu$", timeout=10)
        self.key(*["Down"] * (row + 1), "Return")
        self.wait_gone("^menu$")

    def wait_handled(self, timeout=30.0):
        """For input with nothing to see: X hands the program its events in order, so once the
        "+ New" button lights up under the pointer moved there after the input, the input before
        it has had its turn; the pointer then goes back beside the pages. Returns the names of the
        windows shown besides the main window: a box the input showed blocks the main window and
        ends the wait. Not a menu: X can leave a closed menu's picture on the window."""
        def face():
            x, y = NEW_TAB
            return shot_pixels(self.window_shot("probe"), (x - 20, y - 6, 40, 12)).tobytes()

        def others():
            check(self.alive(), "the program ended")
            return [n for _, n in self.visible_windows() if n != "Velmora Studio"]
        unlit = face()
        self.move_pointer(*NEW_TAB)
        shown = wait_until(lambda: others() or (face() != unlit and "lit"), timeout,
                           "the + New button did not light up under the pointer: the program is not handling input",
                           interval=0.1)
        if shown != "lit":
            return shown
        self.move_pointer(*BESIDE_PAGES)
        wait_until(lambda: face() == unlit, timeout, "the + New button stayed lit after the pointer left",
                   interval=0.1)
        return []

    def screenshot(self, label):
        self.shots += 1
        path = self.out / f"{self.shots:02d}-{label}.png"
        run(["import", "-display", self.display.name, "-window", "root", str(path)], env=self.env())
        return path

    def window_shot(self, label, window=None):
        """A screenshot of the screen with a crop of one window beside it."""
        shot = self.screenshot(label)
        x, y, w, h = self.geometry(window) if window else self.main_geometry()
        crop = shot.with_name(shot.stem + "-window.png")
        run(["convert", str(shot), "-crop", f"{w}x{h}+{x}+{y}", "+repage", str(crop)])
        return crop

    def settled_shot(self, label, window=None, timeout=10.0, tolerance=0):
        """Window shots until two in a row agree (but for tolerance pixels) and the window is not
        one flat colour: it has painted and nothing more is coming. Returns the last."""
        last = []

        def settled():
            shot = self.window_shot(label, window)
            done = bool(last) and changed_pixels(last[-1], shot) <= tolerance and not flat(shot)
            last.append(shot)
            return shot if done else None
        return wait_until(settled, timeout, f"{label}: the window did not paint, or did not settle", interval=0.25)

    def changed_and_settled(self, label, before, window=None, timeout=10.0, tolerance=0):
        """Window shots until one differs from `before` and the next agrees with it (but for tolerance
        pixels): what the input changed is drawn. Input the program lost, or a window that keeps
        changing, fails here."""
        last = []

        def settled():
            shot = self.window_shot(label, window)
            done = bool(last) and changed_pixels(before, shot) > tolerance \
                and changed_pixels(last[-1], shot) <= tolerance
            last.append(shot)
            return shot if done else None
        return wait_until(settled, timeout, f"{label}: the window did not change, or did not settle", interval=0.25)

    def pixel(self, shot, x, y):
        out = run(["convert", str(shot), "-format", f"%[pixel:p{{{x},{y}}}]", "info:"]).stdout.strip()
        numbers = [int(float(v)) for v in re.findall(r"[\d.]+", out)[:3]]
        if "%" in out:
            numbers = [round(v * 255 / 100) for v in numbers]
        return tuple(numbers)

    def expect_pixel(self, shot, x, y, rgb, tolerance=4):
        actual = self.pixel(shot, x, y)
        check(all(abs(a - b) <= tolerance for a, b in zip(actual, rgb)),
              f"pixel ({x}, {y}) of {shot.name} is {actual}, expected {rgb}")

    def wait_file(self, path, timeout=20.0):
        path = Path(path)
        deadline = time.time() + timeout
        last = -1
        while time.time() < deadline:
            if path.exists():
                size = path.stat().st_size
                if size > 0 and size == last:
                    return path
                last = size
            time.sleep(0.2)  # poll interval
        raise Failure(f"{path} was not written")

    # Dialogs.
    def choose_file(self, title, path, timeout=20.0):
        """Picks a file in JUCE's own chooser: the whole path into the file box, Return to go to its
        folder, Return again to accept."""
        window = self.wait_shown(f"^{re.escape(title)}$", timeout)
        _, _, w, h = self.geometry(window)
        self.click_in(window, w // 2 + 10, h - 64)
        self.wait_focus(window)
        self.key("ctrl+a")
        self.xdotool("type", "--delay", "15", str(path))
        # The chooser handles the first Return at once (folder and file box change) and X delivers
        # keys in order, so the second one follows it; a lost key leaves the chooser open here.
        self.key("Return", "Return")
        self.wait_gone(f"^{re.escape(title)}$")

    def alert(self, title, timeout=10.0):
        return self.wait_shown(f"^{re.escape(title)}$", timeout)

    def press_alert_button(self, window, index, count):
        """Clicks button index of an alert's count centred buttons (about 106 px apart)."""
        _, _, w, h = self.geometry(window)
        centre = w / 2 + (index - (count - 1) / 2) * 106
        self.click_in(window, int(centre), h - 38)
        wait_until(lambda: not self.is_viewable(window), 10, f"the alert's button {index} did not close it")

    def dismiss_alert(self, title):
        window = self.alert(title)
        self.press_alert_button(window, 0, 1)
        self.wait_gone(f"^{re.escape(title)}$")

    def visible_windows(self):
        return [(w, self.xdotool("getwindowname", w, check_status=False)) for w in self.find_windows(".")
                if self.is_viewable(w)]


def shot_pixels(shot, box=None):
    """A screenshot's RGB pixels, or those inside box (left, top, width, height), read with numpy."""
    import numpy
    crop = ["-crop", "{2}x{3}+{0}+{1}".format(*box), "+repage"] if box else []
    raw = run(["convert", str(shot), *crop, "-depth", "8", "rgb:-"], text=False).stdout
    return numpy.frombuffer(raw, dtype=numpy.uint8).reshape(-1, 3)


def changed_pixels(shot_a, shot_b):
    """How many pixels two screenshots of one size differ in; a size changed counts as all."""
    a, b = shot_pixels(shot_a), shot_pixels(shot_b)
    if a.shape != b.shape:
        return max(len(a), len(b))
    return int((a != b).any(axis=1).sum())


def flat(shot):
    """Whether a screenshot is one colour: a window mapped and not yet painted."""
    pixels = shot_pixels(shot)
    return bool((pixels == pixels[0]).all())


def dark_runs(shot, box, threshold=110):
    """Horizontal runs of dark pixels inside box (left, top, right, bottom): per row a list of
    (start x, length), read with numpy from the screenshot."""
    import numpy
    left, top, right, bottom = box
    raw = run(["convert", str(shot), "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
               "-colorspace", "Gray", "-depth", "8", "gray:-"], text=False).stdout
    pixels = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(bottom - top, right - left)
    rows = []
    for row in pixels < threshold:
        runs, length = [], 0
        for x, dark in enumerate(row):
            if dark:
                length += 1
            elif length:
                runs.append((left + x - length, length))
                length = 0
        if length:
            runs.append((right - length, length))
        rows.append(runs)
    return rows
