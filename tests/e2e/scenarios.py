"""The acceptance scenarios: each drives the real program through its window on a private display
and judges only what a user or an outside tool can see. Run one with
    python3 scenarios.py --program PATH --out DIR --shared DIR NAME
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e import (MENU_X, MENU_Y, BESIDE_PAGES, CANVAS_COLOUR, CARET_PIXELS, CLOSE_TAB, FIRST_PAGE, NEW_TAB,  # noqa: E402
                 TAB_PITCH, TAB_Y, Failure, Session, changed_pixels, check, dark_runs, run, shot_pixels,
                 wait_until)
from e2e import CANVAS as CANVAS_BOX, TRANSPORT_Y, Display  # noqa: E402

# File menu rows (separators are skipped by the keyboard).
FILE_NEW, FILE_OPEN, FILE_SAVE = 0, 1, 2
FILE_PDF, FILE_MUSICXML, FILE_MIDI, FILE_SVG, FILE_WAV, FILE_FLAC = 3, 4, 5, 6, 7, 8
FILE_CLOSE_TAB, FILE_EXIT = 9, 10
AUDIO_BOUNCE_WAV, AUDIO_BOUNCE_FLAC = 4, 5
CLOUD_SYNC, PLUGIN_STORE = 2, 3
EDIT_UNDO, EDIT_REDO = 0, 1

STEPS = "CDEFGAB"
PAPER = (252, 252, 250)
PANEL = (26, 30, 39)


def report(session, **figures):
    """Benchmark figures go beside the scenario's screenshots and into the test log."""
    path = session.out / "figures.json"
    old = json.loads(path.read_text()) if path.exists() else {}
    old.update(figures)
    path.write_text(json.dumps(old, indent=2))
    for key, value in figures.items():
        print(f"figure {key}: {value}")


# Reading what the program wrote.
def score_json(path):
    out = run(["unzip", "-p", str(path), "score.json"], text=False).stdout
    return json.loads(out)


def staff_elements(score, part, kind):
    """(measure index, element) of every element of a kind on a part's first staff, in order."""
    for m, measure in enumerate(score["parts"][part]["staves"][0]["measures"]):
        for voice in measure["voices"]:
            for element in voice["elements"]:
                if element["type"] == kind:
                    yield m, element


def chords(score, part):
    """(measure index, onset, duration, pitches) of every chord of a part's first staff, in order."""
    found = []
    for m, element in staff_elements(score, part, "Chord"):
        data = element["data"]
        onset = element["onset"]
        found.append((m, (onset["num"], onset["den"]), (data["duration"]["num"], data["duration"]["den"]),
                      [(n["pitch"]["step"], n["pitch"]["alter"], n["pitch"]["octave"]) for n in data["notes"]]))
    return found


def rests(score, part):
    return [(m, (e["onset"]["num"], e["onset"]["den"])) for m, e in staff_elements(score, part, "Rest")]


def musicxml_pitches(path):
    """Per part, the (step, octave) of every pitched note of a MusicXML file, read with ElementTree."""
    root = ET.parse(path).getroot()
    parts = []
    for part in root.findall("part"):
        pitches = []
        for note in part.iter("note"):
            pitch = note.find("pitch")
            if pitch is not None:
                pitches.append((pitch.findtext("step"), int(pitch.findtext("octave"))))
        parts.append(pitches)
    return parts


def score_pitches(score):
    parts = []
    for p in range(len(score["parts"])):
        parts.append([(step, octave) for _, _, _, notes in chords(score, p) for step, _, octave in notes])
    return parts


# Driving the window.
def new_score(s, title, ensemble_downs, time_downs, key_downs, measures):
    """Fills the wizard by keyboard: the combo boxes move one item per Down."""
    tabs = tab_count(s, s.settled_shot("before-wizard"))
    wizard = s.click_for_window(*NEW_TAB, "^New Score Wizard$")
    s.settled_shot("wizard-shown", wizard, tolerance=CARET_PIXELS)
    s.click_in(wizard, 267, 30)
    s.wait_focus(wizard)
    s.key("ctrl+a")
    s.type_text(title)
    s.key("Tab", "Tab")
    s.key(*["Down"] * ensemble_downs)
    s.key("Tab")
    s.key(*["Down"] * time_downs)
    s.key("Tab")
    s.key(*["Down"] * key_downs)
    s.click_in(wizard, 133, 210)
    s.key("ctrl+a")
    s.type_text(str(measures))
    s.key("Return")
    shot = s.settled_shot("wizard", wizard, tolerance=CARET_PIXELS)
    s.click_in(wizard, 367, 253)
    s.wait_gone("^New Score Wizard$")
    wait_tabs(s, tabs + 1, "new-tab")
    s.settled_shot("new-score")
    return shot


def save_as(s, path):
    s.menu("File", FILE_SAVE)
    s.choose_file("Save Score (.vlsc)", path)
    return s.wait_file(path)


def open_file(s, path):
    """Opens a file through File > Open; the caller waits for what must follow (a tab or a box)."""
    s.menu("File", FILE_OPEN)
    s.choose_file("Open Velmora / MusicXML / MIDI Score", path)


def wait_tabs(s, count, label, timeout=20.0):
    """Waits until the tab row shows count tabs; returns that screenshot."""
    def shown():
        shot = s.window_shot(label)
        return shot if tab_count(s, shot) == count else None
    return wait_until(shown, timeout, f"the tab row did not come to {count} tabs ({label})", interval=0.3)


def tab_colours(s, shot, count):
    return [s.pixel(shot, 6 + i * TAB_PITCH + 10, TAB_Y + 8) for i in range(count)]


def active_tab_index(s, shot, count):
    """The active tab's index from the tab row's colours (its button is blue)."""
    colours = tab_colours(s, shot, count)
    blues = [i for i, (r, g, b) in enumerate(colours) if b - r > 60]
    return blues[0] if len(blues) == 1 else None


def tab_count(s, shot):
    """Tabs are buttons on the dark tab row: count the slots that are not the row's background."""
    background = s.pixel(shot, 1100, TAB_Y)
    count = 0
    while count < 7:
        colour = s.pixel(shot, 6 + count * TAB_PITCH + 10, TAB_Y + 8)
        if all(abs(a - b) <= 3 for a, b in zip(colour, background)):
            break
        count += 1
    return count


def staff_lines(shot, x, top, bottom):
    """The y of every staff line crossing column x of the main window (window coordinates)."""
    rows = dark_runs(shot, (x, top, x + 1, bottom), threshold=160)
    ys = [top + i for i, r in enumerate(rows) if r]
    lines = []
    for y in ys:
        if lines and y - lines[-1][-1] <= 1:
            lines[-1].append(y)
        else:
            lines.append([y])
    return [sum(group) / len(group) for group in lines]


def staves(shot, x, top, bottom):
    """Staff lines grouped in fives."""
    lines = staff_lines(shot, x, top, bottom)
    groups, current = [], []
    for y in lines:
        if current and y - current[-1] > 10:
            groups.append(current)
            current = []
        current.append(y)
    if current:
        groups.append(current)
    return [g for g in groups if len(g) == 5]


def start_ready(s, start=None):
    """Starts the program (or lets start do it) and waits until its window has painted the canvas,
    shows nothing more coming, and has the keyboard."""
    (start or s.start)()
    wait_shot(s, "started", lambda shot: s.pixel(shot, *BESIDE_PAGES) == CANVAS_COLOUR,
              "the canvas was never painted", timeout=30)
    s.settled_shot("started")
    s.wait_ready_for_input()


# Scenarios.
def scenario_start(s, args):
    """The program starts with its demonstration score, draws it, and File > Exit ends it with 0."""
    command = [args.run_script] if args.run_script else None
    started = time.time()
    if command:
        s.start(command, cwd=str(Path(args.run_script).resolve().parent.parent), timeout=3000)
    else:
        s.start()
    # Start to first painted frame: photographs every 20 ms until the canvas shows its colour.
    first_frame = None
    deadline = time.time() + 30
    while time.time() < deadline:
        # Where the window is now: JUCE may still be centring it after it took its size.
        x, y, _, _ = s.main_geometry()
        s.origin = (x, y)
        shot = s.out / "first-frame.png"
        run(["import", "-display", s.display.name, "-window", "root", "-crop",
             f"1x1+{x + BESIDE_PAGES[0]}+{y + BESIDE_PAGES[1]}", str(shot)], env=s.env())
        if s.pixel(shot, 0, 0) == CANVAS_COLOUR:
            first_frame = time.time() - (s.started_at if not command else started)
            break
        time.sleep(0.02)  # poll interval: the probe times the first frame
    check(first_frame is not None, "the canvas was never painted")
    if not command:
        report(s, start_to_first_frame_ms=round(first_frame * 1000))
    _, _, w, h = s.wait_settled(s.main)
    check((w, h) == (1360, 880), f"the main window is {w} x {h}")
    shot = s.settled_shot("demonstration")
    s.expect_pixel(shot, *BESIDE_PAGES, CANVAS_COLOUR)
    s.expect_pixel(shot, 240, 700, PAPER)
    s.expect_pixel(shot, 100, 500, PANEL)
    r, g, b = s.pixel(shot, 20, TAB_Y + 8)
    check(b > 130 and b - r > 60, f"the active tab is not blue: {(r, g, b)}")
    widths = notehead_widths(shot)
    report(s, bar1_notehead_px=widths)
    check(len(widths) == 4 and all(6 <= w <= 10 for w in widths), f"bar 1's noteheads are {widths} px wide")
    idle_cpu(s, "demonstration")
    s.menu("File", FILE_EXIT)
    status = s.wait_exit()
    check(status == 0, f"File > Exit ended with status {status}")


def notehead_widths(shot):
    """Widths of the noteheads of the demonstration's bar 1: the widest dark run of each blob between
    the time signature and the first barline, skipping staff lines and stems."""
    blobs = {}
    for runs in dark_runs(shot, (360, 232, 500, 262)):
        for start, length in runs:
            if 4 <= length <= 14:
                centre = start + length / 2
                key = next((k for k in blobs if abs(k - centre) < 8), centre)
                blobs[key] = max(blobs.get(key, 0), length)
    return [blobs[k] for k in sorted(blobs)]


def idle_cpu(s, label, seconds=5.0):
    """CPU time the program uses while nobody touches it, from /proc/PID/stat (utime + stime)."""
    def ticks():
        fields = Path(f"/proc/{s.app.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    before, t0 = ticks(), time.time()
    time.sleep(seconds)  # the span measured, not a wait
    used = (ticks() - before) / os.sysconf("SC_CLK_TCK")
    report(s, **{f"idle_cpu_percent_{label}": round(100 * used / (time.time() - t0), 1)})


def scenario_no_display(s, args):
    """With DISPLAY naming no X server the program says so in one line on stderr and ends with
    status 1 (it used to crash placing its window)."""
    number = next(n for n in range(900, 1000)
                  if not Path(f"/tmp/.X11-unix/X{n}").exists() and not Path(f"/tmp/.X{n}-lock").exists())
    env = s.env()
    env["DISPLAY"] = f":{number}"
    result = subprocess.run([str(s.program)], env=env, cwd=str(s.home), capture_output=True, text=True, timeout=60)
    (s.out / "stderr.txt").write_text(result.stderr)
    # A Debug build prints JUCE's version before main; nothing else may come.
    lines = [line for line in result.stderr.splitlines() if not line.startswith("JUCE v")]
    check(result.returncode == 1, f"the program ended with status {result.returncode}: {result.stderr.strip()}")
    check(lines == [f"Velmora Studio needs a graphical display: cannot open display ':{number}'."],
          f"stderr: {lines}")
    check(result.stdout == "", f"stdout: {result.stdout}")


def scenario_two_copies(s, args):
    """A second copy started while the first runs opens its own window; each ends through its own
    File > Exit with status 0 and leaves the other running."""
    s.start()
    first_app, first_window = s.app, s.main
    log = open(s.out / "second-program.log", "w")
    second = subprocess.Popen([str(s.program)], env=s.env(), cwd=str(s.home), stdout=log, stderr=subprocess.STDOUT)
    s.helpers.append(second)

    def second_window():
        check(second.poll() is None, f"the second copy ended with status {second.returncode}")
        for window in s.find_windows("^Velmora Studio$"):
            if window != first_window and s.is_viewable(window) and s.geometry(window)[2:] == (1360, 880):
                return window
        return None
    window = wait_until(second_window, 60, "the second copy showed no main window")
    check(first_app.poll() is None, "the first copy ended when the second started")

    # The second window was mapped last and lies over the first: its File > Exit reaches the second.
    s.main, s.app = window, second
    s.wait_settled(window)
    wait_until(lambda: s.pixel(s.window_shot("second-copy"), *BESIDE_PAGES) == CANVAS_COLOUR, 20,
               "the second copy never painted its canvas")
    s.menu("File", FILE_EXIT)
    check(s.wait_exit() == 0, "File > Exit of the second copy did not end it with status 0")
    log.close()
    check(first_app.poll() is None, "File > Exit of the second copy ended the first as well")

    s.main, s.app = first_window, first_app
    shot = s.window_shot("first-copy")
    s.expect_pixel(shot, *BESIDE_PAGES, CANVAS_COLOUR)
    s.menu("File", FILE_EXIT)
    check(s.wait_exit() == 0, "File > Exit of the first copy did not end it with status 0")


def scenario_corrupt_font(s, args):
    """With a Bravura.otf that is no font beside the executable the program starts and draws ellipses."""
    folder = s.out / "bin"
    fonts = folder / "assets" / "fonts"
    fonts.mkdir(parents=True)
    program = folder / "Velmora"
    try:
        os.link(args.program, program)
    except OSError:
        shutil.copy2(args.program, program)
    (fonts / "Bravura.otf").write_bytes(b"this is not a font\n" * 64)
    metadata = Path(args.program).parent / "assets" / "fonts" / "Bravura.json"
    if metadata.exists():
        shutil.copy(metadata, fonts / "Bravura.json")
    s.start([str(program)])

    def painted():
        shot = s.window_shot("corrupt-font")
        on_paper = all(abs(a - b) <= 4 for a, b in zip(s.pixel(shot, 240, 700), PAPER))
        return shot if on_paper and notehead_widths(shot) else None
    shot = wait_until(painted, 20, "the first page and the noteheads of bar 1 were never drawn", interval=0.3)
    widths = notehead_widths(shot)
    report(s, corrupt_font_notehead_px=widths)
    check(widths and all(5 <= w <= 11 for w in widths), f"no ellipses in bar 1: {widths}")
    check(s.alive(), "the program ended")
    s.menu("File", FILE_EXIT)
    check(s.wait_exit() == 0, "File > Exit did not end with status 0")


def scenario_entry(s, args):
    """The wizard makes a quartet in G major; typed notes (F as F sharp), undo, redo and a click on the
    cello land in the file."""
    start_ready(s)
    new_score(s, "E2E Quartet", ensemble_downs=1, time_downs=1, key_downs=1, measures=12)
    shot = s.window_shot("quartet")
    check(tab_count(s, shot) == 2, "the wizard did not add a second tab")
    check(active_tab_index(s, shot, 2) == 1, "the new tab is not the active one")
    s.focus_click(*BESIDE_PAGES)
    empty = s.settled_shot("empty-quartet")
    for k in ["4", "space", "c", "space", "d", "space", "e", "space", "0", "space", "f", "space", "g"]:
        s.key(k)
    s.key("ctrl+z", "ctrl+z", "ctrl+y")
    shot = s.changed_and_settled("entered", empty)
    # The first system's staves from a column inside bar 2, the fourth is the cello's.
    found = staves(shot, 470, FIRST_PAGE[1] + 60, 600)
    check(len(found) >= 4, f"found {len(found)} staves in the first system")
    cello = found[3]
    # The cello reads bass clef: its middle line is D3.
    s.click(380, round(cello[2]))
    s.changed_and_settled("cello-click", shot)
    path = save_as(s, s.out / "a.vlsc")
    score = score_json(path)
    check(len(score["parts"]) == 4, f"{len(score['parts'])} parts")
    names = [p["instrument"]["name"] for p in score["parts"]]
    check(names == ["Violin I", "Violin II", "Viola", "Violoncello"], f"parts {names}")
    first = score["parts"][0]["staves"][0]["measures"]
    check(len(first) == 12, f"{len(first)} measures")
    check(first[0]["timeSignature"] == {"numerator": 3, "denominator": 4}, f"meter {first[0].get('timeSignature')}")
    check(first[0]["keySignature"]["fifths"] == 1, f"key {first[0].get('keySignature')}")
    check(score["metadata"]["title"] == "E2E Quartet", "title")
    violin = chords(score, 0)
    expected = [(0, (0, 1), (1, 4), [("C", 0, 4)]), (0, (1, 4), (1, 4), [("D", 0, 4)]),
                (0, (1, 2), (1, 4), [("E", 0, 4)]), (1, (1, 4), (1, 4), [("F", 1, 4)])]
    check(violin == expected, f"violin I holds {violin}")
    check(rests(score, 0)[:1] == [(1, (0, 1))], f"violin I's rests {rests(score, 0)}")
    cello_notes = chords(score, 3)
    check(len(cello_notes) == 1 and cello_notes[0][0] == 0 and cello_notes[0][3] == [("D", 0, 3)],
          f"the cello holds {cello_notes}")
    for p in (1, 2):
        check(chords(score, p) == [], f"part {p + 1} holds notes")
    check(s.alive(), "the program ended")


def barline_xs(shot, lines):
    """x of the columns dark in every space of a staff (barlines), adjacent columns merged."""
    spaces = [round((a + b) / 2) for a, b in zip(lines, lines[1:])]
    left, right = FIRST_PAGE[0], FIRST_PAGE[0] + 670  # the page is 682 px wide at zoom 1
    dark = None
    for y in spaces:
        row = set()
        for start, length in dark_runs(shot, (left, y, right, y + 1), threshold=160)[0]:
            row.update(range(start, start + length))
        dark = row if dark is None else dark & row
    xs = []
    for x in sorted(dark or ()):
        if xs and x - xs[-1][-1] <= 4:
            xs[-1].append(x)
        else:
            xs.append([x])
    return [sum(group) / len(group) for group in xs]


def scenario_key_entry(s, args):
    """A lead sheet in F major: a typed B is B flat and the arrows keep flats, a note typed over a
    whole-measure rest pushes the rest aside, and a click on the B line of an empty bar is B flat."""
    start_ready(s)
    new_score(s, "E2E Flats", ensemble_downs=2, time_downs=0, key_downs=3, measures=4)
    s.focus_click(*BESIDE_PAGES)
    empty = s.window_shot("empty-lead-sheet")
    # Bar 1: B (flat), down to A and up again, then E F G; bar 2: a whole rest, then back to its
    # start and a quarter C over it.
    for k in ["4", "b", "Down", "Up", "e", "f", "g", "6", "0", "Left", "4", "c"]:
        s.key(k)
    shot = s.changed_and_settled("typed-in-f-major", empty)
    found = staves(shot, 680, FIRST_PAGE[1] + 60, 400)
    check(len(found) >= 1, "no staff found")
    bars = barline_xs(shot, found[0])
    report(s, staff_lines=found[0], barlines=bars)
    check(len(bars) >= 4, f"barlines at {bars}")
    # The last four are the ends of bars 1 to 4 (the final one thick); bar 3 is empty.
    bar3 = (bars[-3] + bars[-2]) / 2
    s.click(round(bar3), round(found[0][2]))
    s.changed_and_settled("clicked-bar-3", shot)
    score = score_json(save_as(s, s.out / "flats.vlsc"))
    check(score["parts"][0]["staves"][0]["measures"][0]["keySignature"]["fifths"] == -1, "not in F major")
    notes = chords(score, 0)
    expected = [(0, (0, 1), (1, 4), [("B", -1, 4)]), (0, (1, 4), (1, 4), [("E", 0, 4)]),
                (0, (1, 2), (1, 4), [("F", 0, 4)]), (0, (3, 4), (1, 4), [("G", 0, 4)]),
                (1, (0, 1), (1, 4), [("C", 0, 4)])]
    check(notes[:5] == expected, f"the lead sheet holds {notes}")
    check(len(notes) == 6 and notes[5][0] == 2 and notes[5][3] == [("B", -1, 4)], f"the click gave {notes[5:]}")
    bar2 = [(m, onset) for m, onset in rests(score, 0) if m == 1]
    check(bar2 == [(1, (1, 4)), (1, (1, 2))], f"bar 2's rests {bar2}")
    check(s.alive(), "the program ended")


def scenario_round_trip(s, args):
    """A several-part MusicXML file, saved, closed, opened again and saved: the same score."""
    source = Path(args.shared) / "corpus" / "musicxml-suite" / "41i-PartNameDisplay-Override.xml"
    start_ready(s)
    open_file(s, source)
    wait_tabs(s, 2, "opened")
    b = save_as(s, s.out / "b.vlsc")
    s.menu("File", FILE_CLOSE_TAB)
    wait_tabs(s, 1, "closed")
    open_file(s, b)
    wait_tabs(s, 2, "reopened")
    c = save_as(s, s.out / "c.vlsc")
    first, second = score_json(b), score_json(c)
    check(first == second, "b.vlsc and c.vlsc differ")
    expected = [p for p in musicxml_pitches(source)]
    check(score_pitches(first) == expected, f"saved pitches {score_pitches(first)} against {expected}")


def scenario_exports(s, args):
    """Every export of the File and Audio menus, each judged by an outside tool."""
    start_ready(s)
    out = s.out
    s.menu("File", FILE_PDF)
    s.choose_file("Export PDF", out / "score.pdf")
    pdf = s.wait_file(out / "score.pdf")
    run(["qpdf", "--check", str(pdf)])
    info = run(["pdfinfo", str(pdf)]).stdout
    check("Pages:          1" in info or "Pages: 1" in " ".join(info.split()), f"pdfinfo: {info}")
    check("525 x 742.5 pts" in info, f"pdfinfo page size: {info}")
    raster = run(["pdftoppm", "-r", "40", "-png", str(pdf), str(out / "pdf-page")])
    check(raster.stderr.strip() == "", f"pdftoppm said {raster.stderr}")

    s.menu("File", FILE_SVG)
    s.choose_file("Export SVG", out / "page.svg")
    svg = s.wait_file(out / "page.svg")
    run(["xmllint", "--noout", str(svg)])
    run(["rsvg-convert", "-o", str(out / "svg-page.png"), str(svg)])
    size = run(["identify", "-format", "%w %h", str(out / "svg-page.png")]).stdout.strip()
    check(size == "840 1188", f"the SVG renders {size}")

    validator = Path(args.shared) / "tools" / "validate-musicxml"
    s.menu("File", FILE_MUSICXML)
    s.choose_file("Export MusicXML", out / "score.musicxml")
    run([str(validator), str(s.wait_file(out / "score.musicxml"))])
    s.menu("File", FILE_MUSICXML)
    s.choose_file("Export MusicXML", out / "score.mxl")
    mxl = s.wait_file(out / "score.mxl")
    run(["unzip", "-t", str(mxl)])
    container = ET.fromstring(run(["unzip", "-p", str(mxl), "META-INF/container.xml"]).stdout)
    rootfile = next(e.get("full-path") for e in container.iter() if e.tag.endswith("rootfile"))
    (out / "mxl-root.musicxml").write_text(run(["unzip", "-p", str(mxl), rootfile]).stdout)
    run([str(validator), str(out / "mxl-root.musicxml")])

    s.menu("File", FILE_MIDI)
    s.choose_file("Export MIDI", out / "score.mid")
    midi = s.wait_file(out / "score.mid")
    probe = run(["/usr/bin/python3", "-c",
                 "import mido,sys,json; f=mido.MidiFile(sys.argv[1]);"
                 "print(json.dumps([f.type,f.ticks_per_beat,[m.note for t in f.tracks for m in t "
                 "if m.type=='note_on' and m.velocity>0]]))", str(midi)]).stdout
    kind, ticks, notes = json.loads(probe)
    check(kind == 1 and ticks == 480, f"MIDI type {kind}, {ticks} ticks")
    # The demonstration score's first bar: G4 A4 B4 D5 in G major.
    check(notes[:4] == [67, 69, 71, 74], f"MIDI notes {notes}")
    report(s, midi_notes=notes)

    audio = [("File", FILE_WAV, "Export Audio WAV", "file.wav"), ("File", FILE_FLAC, "Export Audio FLAC", "file.flac"),
             ("Audio", AUDIO_BOUNCE_WAV, "Export Audio WAV", "audio.wav"),
             ("Audio", AUDIO_BOUNCE_FLAC, "Export Audio FLAC", "audio.flac")]
    for menu, row, title, name in audio:
        s.menu(menu, row)
        s.choose_file(title, out / name)
        path = s.wait_file(out / name, timeout=60)
        info = run(["soxi", str(path)]).stdout
        check("44100" in info and "Channels       : 2" in info and "16-bit" in info, f"soxi {name}: {info}")
        if name.endswith(".flac"):
            run(["flac", "-t", "-s", str(path)])
        stats = run(["sox", str(path), "-n", "stats"]).stderr
        peak = float(next(line.split()[-1] for line in stats.splitlines() if line.startswith("Pk lev dB")))
        check(peak > -40, f"{name} is silent: peak {peak} dB")
    check(s.alive(), "the program ended")


def scenario_unsaved(s, args):
    """Nothing unsaved closes unasked: Cancel keeps, Discard closes, Save... writes, Exit asks again."""
    start_ready(s)
    s.focus_click(*BESIDE_PAGES)
    s.key("c")
    alert = s.click_for_window(*CLOSE_TAB, "^Unsaved Changes$")
    s.window_shot("unsaved-question", alert)
    s.press_alert_button(alert, 2, 3)  # Cancel
    s.wait_gone("^Unsaved Changes$")
    s.wait_handled()
    shot = s.window_shot("cancelled")
    check(tab_count(s, shot) == 1, "Cancel closed the tab")
    s.press_alert_button(s.click_for_window(*CLOSE_TAB, "^Unsaved Changes$"), 1, 3)  # Discard
    s.wait_gone("^Unsaved Changes$")
    shot = wait_tabs(s, 0, "discarded")
    check(tab_count(s, shot) == 0, "Discard kept the tab")

    # Two dirty tabs, then Exit.
    for title in ("First", "Second"):
        new_score(s, title, 0, 0, 0, 4)
        s.focus_click(*BESIDE_PAGES)
        s.key("e")
    s.menu("File", FILE_EXIT)
    s.press_alert_button(s.alert("Unsaved Changes"), 0, 3)  # Save...
    s.choose_file("Save Score (.vlsc)", s.out / "first.vlsc")
    saved = score_json(s.wait_file(s.out / "first.vlsc"))
    check(saved["metadata"]["title"] == "First", f"saved {saved['metadata']['title']}")
    check([n for _, _, _, n in chords(saved, 0)] == [[("E", 0, 4)]], f"saved notes {chords(saved, 0)}")
    alert = s.alert("Unsaved Changes")
    s.press_alert_button(alert, 2, 3)  # Cancel on the second
    s.wait_gone("^Unsaved Changes$")
    s.wait_handled()
    check(s.alive(), "Cancel on the second tab did not keep the program running")
    s.menu("File", FILE_EXIT)
    s.press_alert_button(s.alert("Unsaved Changes"), 1, 3)  # Discard
    status = s.wait_exit()
    check(status == 0, f"Exit ended with status {status}")


def write_vlsc(path, score, oversized_entry=False):
    """A score archive as the program writes them, from a score JSON made here."""
    import zipfile
    manifest = {"appVersion": "0.1.0", "format": "VelmoraScoreArchive", "formatVersion": "1.0",
                "measureCount": len(score["parts"][0]["staves"][0]["measures"]) if score["parts"] else 0,
                "partCount": len(score["parts"])}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("manifest.json", json.dumps(manifest, indent=2))
        archive.writestr("score.json", json.dumps(score, indent=2))
        if oversized_entry:
            # Layout overrides of half a gigabyte and more of JSON whitespace: a few hundred kilobytes
            # packed, refused by their size (score.json itself is read however large it is).
            with archive.open("layout_overrides.json", "w", force_zip64=True) as entry:
                entry.write(b"{}")
                block = b" " * (1 << 20)
                for _ in range(520):
                    entry.write(block)
        else:
            archive.writestr("layout_overrides.json", "{}")
    return path


def chord_element(element_id, onset, duration, step, octave):
    return {"id": element_id, "onset": {"num": onset[0], "den": onset[1]}, "type": "Chord",
            "data": {"articulations": [], "dots": 0, "duration": {"num": duration[0], "den": duration[1]},
                     "lyrics": [], "notes": [{"id": element_id + 1, "pitch": {"alter": 0, "octave": octave, "step": step},
                                              "tiedStart": False, "tiedStop": False, "velocity": 80}],
                     "slurStart": False, "slurStop": False}}


def prime_meter_score(base):
    """Bars of 1/251, 1/241 ... 1/193, a note in each: every bar reads, their common time base overflows."""
    score = json.loads(json.dumps(base))
    primes = [251, 241, 239, 233, 229, 227, 223, 211, 199, 197, 193]
    next_id = 1000
    for part in score["parts"]:
        for staff in part["staves"]:
            template = staff["measures"][0]
            staff["measures"] = []
            for m, prime in enumerate(primes):
                measure = {"endBarline": "Normal", "measureNumber": m + 1,
                           "timeSignature": {"numerator": 1, "denominator": prime},
                           "voices": [{"voiceIndex": 0, "elements": [chord_element(next_id, (0, 1), (1, prime), "C", 4)]}]}
                if m == 0 and "keySignature" in template:
                    measure["keySignature"] = template["keySignature"]
                next_id += 2
                staff["measures"].append(measure)
    return score


def close_all_tabs(s):
    for _ in range(10):
        shot = s.window_shot("closing")
        count = tab_count(s, shot)
        if count == 0:
            return shot
        s.menu("File", FILE_CLOSE_TAB)

        def answered():
            if [w for w, name in s.visible_windows() if name == "Unsaved Changes"]:
                return "asked"
            return "closed" if tab_count(s, s.window_shot("closing")) < count else None
        if wait_until(answered, 10, "Close Tab neither closed the tab nor asked", interval=0.25) == "asked":
            s.press_alert_button(s.alert("Unsaved Changes"), 1, 3)  # Discard
            s.wait_gone("^Unsaved Changes$")
            wait_until(lambda: tab_count(s, s.window_shot("closing")) < count, 10, "Discard kept the tab",
                       interval=0.25)
    raise Failure("the tabs did not all close")


def moved_or_box(s, before, title, label, timeout=10.0):
    """After a key that either changes the window or fails with a box: (the box, None) once the box
    shows, or (None, the changed and settled window shot)."""
    last = []

    def answered():
        box = next((w for w, name in s.visible_windows() if name == title), None)
        if box:
            return box, None
        shot = s.window_shot(label)
        done = bool(last) and changed_pixels(before, shot) > 0 and changed_pixels(last[-1], shot) == 0
        last.append(shot)
        return (None, shot) if done else None
    return wait_until(answered, timeout, f"{label}: neither a change in the window nor a box \"{title}\"",
                      interval=0.25)


def popup_brightness(s, menu):
    """The brightest text of an open menu's popup: disabled items are drawn dim."""
    import numpy
    s.click(MENU_X[menu], MENU_Y)
    s.settled_shot(f"{menu.lower()}-popup", s.wait_shown("^menu$", timeout=10))
    shot = s.window_shot(f"{menu.lower()}-menu")
    s.key("Escape")
    s.wait_gone("^menu$")
    x = MENU_X[menu] - 20
    raw = run(["convert", str(shot), "-crop", f"200x150+{x}+30", "+repage", "-colorspace", "Gray", "-depth", "8",
               "gray:-"], text=False).stdout
    return int(numpy.frombuffer(raw, dtype=numpy.uint8).max())


def scenario_robustness(s, args):
    """Bad input through the window ends nothing: a box or no effect, and no tab for a bad file."""
    start_ready(s)
    s.focus_click(*BESIDE_PAGES)
    unchanged = s.settled_shot("demonstration")
    s.key("c")  # C4 in bar 2 of the demonstration, selected
    shot = s.changed_and_settled("c-entered", unchanged)
    presses = 0
    box = None
    while presses < 8 and box is None:
        s.key("shift+Up")
        presses += 1
        box, shot = moved_or_box(s, shot, "Edit Failed", f"shift-up-{presses}")
    check(box is not None, "Shift+Up past the top of the range showed no box")
    s.wait_settled(box)
    s.window_shot("edit-failed", box)
    s.press_alert_button(box, 0, 1)
    s.wait_gone("^Edit Failed$")
    check(s.alive(), "the program ended after the failed transposition")
    saved = score_json(save_as(s, s.out / "transposed.vlsc"))
    octaves = [n for _, _, _, notes in chords(saved, 0) for n in notes if n[0] == "C"]
    report(s, shift_up_presses_until_box=presses, transposed=octaves)
    check(("C", 0, 4 + presses - 1) in octaves, f"the score changed with the failed step: {octaves}")

    base = saved
    partless = json.loads(json.dumps(base))
    partless["parts"] = []
    zero = json.loads(json.dumps(base))
    for part in zero["parts"]:
        for staff in part["staves"]:
            staff["measures"][0]["timeSignature"] = {"numerator": 0, "denominator": 4}
    files = {"partless": write_vlsc(s.out / "partless.vlsc", partless),
             "zero-meter": write_vlsc(s.out / "zero-meter.vlsc", zero),
             "oversized": write_vlsc(s.out / "oversized.vlsc", base, oversized_entry=True),
             "prime-meters": write_vlsc(s.out / "prime-meters.vlsc", prime_meter_score(base))}

    open_file(s, files["partless"])
    tabs = 2
    wait_tabs(s, tabs, "partless")
    s.ensure_focus()
    s.click(142, 354)  # + Add Bar
    s.wait_handled()
    s.window_shot("partless-add-bar")
    check(s.alive(), "+ Add Bar in a part-less score ended the program")
    check([name for _, name in s.visible_windows()] == ["Velmora Studio"], "+ Add Bar in a part-less score showed a box")

    for name in ("zero-meter", "oversized", "prime-meters"):
        open_file(s, files[name])
        box = s.alert("Open Failed", timeout=30)
        s.window_shot(f"open-failed-{name}", box)
        s.press_alert_button(box, 0, 1)
        s.wait_gone("^Open Failed$")
        shot = s.window_shot(f"after-{name}")
        check(tab_count(s, shot) == tabs, f"the failed open of {name} added a tab")
        check(s.alive() and os.kill(s.app.pid, 0) is None, f"the program ended after {name}")

    shot = close_all_tabs(s)
    s.expect_pixel(shot, 240, 700, CANVAS_COLOUR)
    s.expect_pixel(shot, *FIRST_PAGE, CANVAS_COLOUR)
    # The File menu's items are always enabled: the measure of bright text.
    enabled = popup_brightness(s, "File")
    disabled = popup_brightness(s, "Edit")
    report(s, edit_menu_brightness_enabled=enabled, edit_menu_brightness_disabled=disabled)
    check(disabled < enabled - 40, f"the Edit items look enabled with no tab ({disabled} against {enabled})")
    check(s.alive(), "the program ended")


SYNC_TITLE = "Velmora Cloud Score Sync"
STORE_TITLE = "Velmora First-Party Plugin Store"
PUSH = (436, 28)
PULL = (436, 66)
INSTALL = (418, 28)


def sha256(path):
    return run(["sha256sum", str(path)]).stdout.split()[0]


def revisions(s):
    return sorted((s.settings / "cloud_bucket").rglob("rev_*.vlsc"))


def json_strings(value):
    if isinstance(value, dict):
        for v in value.values():
            yield from json_strings(v)
    elif isinstance(value, list):
        for v in value:
            yield from json_strings(v)
    elif isinstance(value, str):
        yield value


def catalogue_strings(s):
    path = s.settings / "cloud_catalog.json"
    return set(json_strings(json.loads(path.read_text()))) if path.exists() else set()


def wait_pushed(s, count):
    """Waits until the bucket holds count revisions and the catalogue names each one's digest (both
    files are written whole, through a temporary file)."""
    def stored():
        revs = revisions(s)
        return len(revs) >= count and {sha256(r) for r in revs} <= catalogue_strings(s)
    wait_until(stored, 20, f"push {count} stored no revision in the bucket and the catalogue")


def log_crop(s, sync):
    """The pixels of the sync dialog's log, below its two rows of controls."""
    shot = s.screenshot("sync-log")
    x, y, w, h = s.geometry(sync)
    return run(["convert", str(shot), "-crop", f"{w - 28}x{h - 104}+{x + 14}+{y + 90}", "+repage", "-depth", "8",
                "rgb:-"], text=False).stdout


def scenario_stores(s, args):
    """Two pushes, a pull into a new tab, a verified install; a push after the dialog's tab closed is harmless."""
    start_ready(s)
    new_score(s, "Etude", 0, 0, 0, 4)
    s.focus_click(*BESIDE_PAGES)
    s.key("g", "a")
    s.menu("Cloud & Store", CLOUD_SYNC)
    sync = s.wait_shown(f"^{SYNC_TITLE}$")
    s.settled_shot("sync", sync, tolerance=CARET_PIXELS)
    s.click_in(sync, *PUSH)
    wait_pushed(s, 1)
    s.click_in(sync, *PUSH)
    wait_pushed(s, 2)
    s.window_shot("pushed-twice", sync)
    revs = revisions(s)
    check([r.name for r in revs] == ["rev_1.vlsc", "rev_2.vlsc"], f"the bucket holds {[str(r) for r in revs]}")
    check(all("cloud_bucket/velmora/" in str(r) for r in revs), f"revisions outside cloud_bucket/velmora: {revs}")
    digests = catalogue_strings(s)
    for r in revs:
        check(sha256(r) in digests, f"{r.name}'s SHA-256 is not in cloud_catalog.json")
    pushed = score_json(revs[-1])
    check([n for _, _, _, n in chords(pushed, 0)] == [[("G", 0, 4)], [("A", 0, 4)]], f"pushed {chords(pushed, 0)}")

    empty_log = log_crop(s, sync)
    s.click_in(sync, *PULL)
    wait_until(lambda: log_crop(s, sync) != empty_log, 20, "Pull Selected wrote nothing in the log")
    s.window_shot("pulled", sync)
    s.key("Escape")
    s.wait_gone(f"^{SYNC_TITLE}$")
    wait_tabs(s, 3, "pulled-tab")
    pulled = score_json(save_as(s, s.out / "pulled.vlsc"))
    check(pulled == pushed, "the pulled score differs from the pushed one")

    s.menu("Cloud & Store", PLUGIN_STORE)
    store = s.wait_shown(f"^{STORE_TITLE}$")
    s.settled_shot("store", store, tolerance=CARET_PIXELS)
    s.click_in(store, *INSTALL)
    installed = wait_until(lambda: [p for p in (s.settings / "installed_store_plugins").rglob("*") if p.is_file()],
                           30, "Install wrote nothing into installed_store_plugins")
    s.window_shot("installed", store)
    s.key("Escape")
    s.wait_gone(f"^{STORE_TITLE}$")
    check(len(installed) == 1, f"installed: {installed}")
    packages = {sha256(p) for p in (s.settings / "cloud_bucket").rglob("*.vst3pkg")}
    check(sha256(installed[0]) in packages, "the installed package is not the catalogue's")
    report(s, installed=str(installed[0].relative_to(s.settings)))

    # The dialog keeps the tab it was opened for; closing that tab must leave Push Current harmless.
    s.focus_click(*BESIDE_PAGES)
    s.key("c")
    s.menu("Cloud & Store", CLOUD_SYNC)
    sync = s.wait_shown(f"^{SYNC_TITLE}$")
    s.settled_shot("sync-again", sync, tolerance=CARET_PIXELS)
    s.press_alert_button(s.click_for_window(*CLOSE_TAB, "^Unsaved Changes$"), 1, 3)  # Discard
    s.wait_gone("^Unsaved Changes$")
    # Push Current changes nothing now; Pull Selected right after it writes the log, and the program
    # handles the clicks in order: once the log shows, the push has had its turn.
    empty_log = log_crop(s, sync)
    s.click_in(sync, *PUSH)
    s.click_in(sync, *PULL)
    wait_until(lambda: log_crop(s, sync) != empty_log, 20, "Pull Selected after the push wrote nothing in the log")
    s.window_shot("push-after-close", sync)
    check(len(revisions(s)) == 2, f"a push after the tab closed stored {[r.name for r in revisions(s)]}")
    check(s.alive(), "the program ended")


PLAY = (34, 45)
STOP = (89, 45)
METRO = (326, 45)
TEMPO_BOX = (399, 45)
JACK_PORTS = ["JUCEJack:out_1", "JUCEJack:out_2"]


def read_wav(path):
    """Samples of a WAV file as floats in [-1, 1], channels mixed, and its rate."""
    import numpy
    import wave
    with wave.open(str(path)) as w:
        rate, width, channels, frames = w.getframerate(), w.getsampwidth(), w.getnchannels(), w.getnframes()
        raw = w.readframes(frames)
    if width == 2:
        data = numpy.frombuffer(raw, dtype="<i2").astype(float) / 32768.0
    elif width == 3:
        b = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(-1, 3).astype(numpy.int32)
        data = ((b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)) ^ 0x800000) - 0x800000
        data = data.astype(float) / 8388608.0
    else:
        data = numpy.frombuffer(raw, dtype="<i4").astype(float) / 2147483648.0
    return data.reshape(-1, channels).mean(axis=1), rate


def pitch_track(samples, rate, frame=0.05):
    """(time, dominant frequency) every 50 ms where the signal is not silent."""
    import numpy
    n = int(rate * frame)
    window = numpy.hanning(n * 4)
    track = []
    for start in range(0, len(samples) - n * 4, n):
        chunk = samples[start:start + n * 4]
        if numpy.sqrt(numpy.mean(chunk ** 2)) < 1e-3:
            continue
        spectrum = numpy.abs(numpy.fft.rfft(chunk * window))
        freqs = numpy.fft.rfftfreq(len(chunk), 1.0 / rate)
        band = (freqs > 60) & (freqs < 2000)
        track.append(((start + 2 * n) / rate, float(freqs[band][numpy.argmax(spectrum[band])])))
    return track


def note_changes(track, tolerance=0.03):
    """Times and frequencies where the dominant frequency moves to another note."""
    changes = []
    for t, f in track:
        if not changes or abs(f - changes[-1][1]) / changes[-1][1] > tolerance:
            changes.append((t, f))
    return changes


def high_band_energy(samples, rate):
    import numpy
    spectrum = numpy.abs(numpy.fft.rfft(samples)) ** 2
    freqs = numpy.fft.rfftfreq(len(samples), 1.0 / rate)
    return float(spectrum[freqs > 2500].sum() / max(spectrum.sum(), 1e-12))


def jack_port_names(s):
    return set(run(["jack_lsp"], env=s.env(), check_status=False).stdout.split())


def start_with_jack(s):
    """Starts the program and finds its JACK output ports: JUCEJack:out_1/_2, or the name JACK gave
    the client when another JUCEJack was already there."""
    before = jack_port_names(s)
    s.start()
    deadline = time.time() + 20.0
    while time.time() < deadline:
        new = sorted(p for p in jack_port_names(s) - before if p.endswith((":out_1", ":out_2")))
        if len(new) == 2:
            s.jack_ports = new
            report(s, jack_ports=new)
            return
        time.sleep(0.2)  # poll interval
    raise Failure(f"the program's JACK ports {JACK_PORTS} did not appear")


def record(s, name, seconds):
    path = s.out / name
    process = subprocess.Popen(["jack_rec", "-f", str(path), "-d", str(seconds), "-b", "16", *s.jack_ports],
                               env=s.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s.helpers.append(process)

    def connected():
        check(process.poll() is None, f"jack_rec ended with status {process.returncode} before recording")
        links, port = {}, None
        for line in run(["jack_lsp", "-c"], env=s.env(), check_status=False).stdout.splitlines():
            if line.startswith(" "):
                links.setdefault(port, []).append(line.strip())
            else:
                port = line.strip()
        return all(any(p.startswith("jackrec") for p in links.get(out, [])) for out in s.jack_ports)
    # jack_rec captures from the moment it has connected to the program's ports.
    wait_until(connected, 10, f"jack_rec did not connect to {s.jack_ports}", interval=0.05)
    return process, path


def play_button(s, shot):
    """The Play button's face, which reads Pause while the transport plays."""
    return shot_pixels(shot, (PLAY[0] - 22, PLAY[1] - 9, 44, 18)).tobytes()


def wait_stopped(s, idle, label):
    """Waits until the Play button looks as it did before playing (idle): the transport stopped."""
    wait_shot(s, label, lambda shot: play_button(s, shot) == idle,
              "Stop did not stop the playback: the Play button still reads Pause")


def playhead_xs(s, shot):
    """x of the playhead line's pixels across the first system of the demonstration."""
    import numpy
    raw = run(["convert", str(shot), "-crop", "700x100+219+220", "+repage", "-depth", "8", "rgb:-"], text=False).stdout
    pixels = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(100, 700, 3).astype(int)
    # Blue on the white paper: the playhead and the caret (both translucent blues).
    close = pixels[:, :, 2] - pixels[:, :, 0] > 40
    # The playhead crosses the whole system; the caret only its staff.
    columns = numpy.nonzero(close.sum(axis=0) > 60)[0]
    return sorted({219 + int(c) for c in columns})


def set_tempo(s, bpm):
    s.focus_click(*TEMPO_BOX)
    s.key("ctrl+a")
    s.type_text(str(bpm))
    s.key("Return")
    # The box may show this tempo already: nothing need change on screen.
    s.wait_handled()
    s.settled_shot(f"tempo-{bpm}")


def recorded_play(s, name, seconds):
    samples, rate = recorded_samples(s, name, seconds)
    return [(round(t, 2), round(f)) for t, f in note_changes(pitch_track(samples, rate))]


def bounce_wav(s, name):
    s.menu("File", FILE_WAV)
    s.choose_file("Export Audio WAV", s.out / name)
    samples, rate = read_wav(s.wait_file(s.out / name, timeout=60))
    return [(round(t, 2), round(f)) for t, f in note_changes(pitch_track(samples, rate))]


def check_quarters(changes, seconds, what):
    """The demonstration's quarters, after the first (blurred by the silence before it)."""
    check(len(changes) >= 4, f"too few notes {what}: {changes}")
    for a, b in zip(changes[1:3], changes[2:4]):
        check(abs((b[0] - a[0]) - seconds) < 0.06, f"notes {a} and {b} {what} are not {seconds} s apart")


def scenario_play(s, args):
    """Playback heard on JACK: the first notes' pitch and timing, a moving playhead, the metronome,
    and a bounce at the tempo typed into the transport."""
    start_ready(s, lambda: start_with_jack(s))
    idle = play_button(s, s.window_shot("before-play"))
    recorder, first = record(s, "play.wav", 4)
    s.click(*PLAY)
    # The playhead stands at the start of the bar that plays: until it has gone on to another bar.
    positions = []

    def moved_on():
        positions.append(playhead_xs(s, s.window_shot(f"playing-{len(positions)}")))
        seen = {p[0] for p in positions if p}
        return len(seen) >= 2
    wait_until(moved_on, 15, "the playhead did not move on to another bar", interval=0.25)
    recorder.wait(15)
    s.click(*STOP)
    wait_stopped(s, idle, "stopped")
    samples, rate = read_wav(first)
    changes = note_changes(pitch_track(samples, rate))
    report(s, playhead_x=[p[:2] for p in positions], notes_heard=[(round(t, 2), round(f)) for t, f in changes[:5]])
    check(len(changes) >= 2, f"too few notes heard: {changes}")
    # The demonstration opens with G4 and A4 as quarters at 120 BPM.
    check(abs(changes[0][1] - 392.0) < 12, f"the first note sounds at {changes[0][1]} Hz")
    check(abs(changes[1][1] - 440.0) < 12, f"the second note sounds at {changes[1][1]} Hz")
    # Quarters at 120 BPM; the first onset is blurred by the silence before it, so the later ones count.
    check(len(changes) >= 4, f"too few notes heard: {changes}")
    for a, b in zip(changes[1:3], changes[2:4]):
        check(abs((b[0] - a[0]) - 0.5) < 0.06, f"notes {a} and {b} are not a quarter apart at 120 BPM")
    onset = next(i for i, v in enumerate(abs(samples)) if v > 0.01) / rate
    report(s, first_onset_in_recording_s=round(onset, 3))
    check(abs(onset - changes[0][0]) < 0.15, f"sound began at {onset} s, the first pitch at {changes[0][0]} s")
    firsts = [p[0] for p in positions if p]
    check(len(set(firsts)) >= 2, f"the playhead did not move: {positions}")
    check(firsts == sorted(firsts), f"the playhead went backwards: {firsts}")

    s.ensure_focus()
    s.click(*METRO)
    s.ensure_focus()
    recorder, second = record(s, "play-metronome.wav", 3)
    s.click(*PLAY)
    recorder.wait(15)
    s.click(*STOP)
    wait_stopped(s, idle, "metronome-stopped")
    with_clicks, rate2 = read_wav(second)
    plain = high_band_energy(samples[:len(with_clicks)], rate)
    clicks = high_band_energy(with_clicks, rate2)
    report(s, high_band_plain=plain, high_band_metronome=clicks)
    check(clicks > 2 * plain, f"no metronome clicks heard ({clicks} against {plain})")
    s.ensure_focus()
    s.click(*METRO)

    # Tempo 60, then an edit: the chosen tempo stays in the box, and what is heard and what is
    # bounced follow it.
    set_tempo(s, 60)
    s.focus_click(*BESIDE_PAGES)
    unedited = s.settled_shot("before-edit")
    s.key("g")
    s.changed_and_settled("after-edit", unedited)
    heard = recorded_play(s, "after-edit.wav", 6)
    bounced = bounce_wav(s, "after-edit-bounce.wav")
    report(s, after_edit_heard=heard[:4], after_edit_bounced=bounced[:4])
    check_quarters(heard, 1.0, "heard after the edit")
    check_quarters(bounced, 1.0, "bounced after the edit")

    # Tempo 60 typed last: the bounce's onsets follow 60 BPM.
    set_tempo(s, 60)
    bounced = bounce_wav(s, "tempo60.wav")
    heard = recorded_play(s, "tempo60-heard.wav", 6)
    report(s, tempo60_bounced=bounced[:4], tempo60_heard=heard[:4])
    check_quarters(bounced, 1.0, "bounced at 60 BPM")
    check_quarters(heard, 1.0, "heard at 60 BPM")
    check(s.alive(), "the program ended")


ASSISTANT_TAB = (1294, 120)
GENERATE = (1237, 276)
ACCEPT = (1180, 310)
ANALYZE = (1237, 344)
GHOST_ON_PAPER = (125, 217, 235)  # RGB (0, 180, 216) at alpha 130 over the paper
MARKER_ON_PAPER = (255, 189, 35)  # RGB (255, 179, 0) at alpha 220 over the paper


def count_colour(shot, rgb, box=(219, 116, 902, 752), tolerance=30):
    import numpy
    left, top, right, bottom = box
    raw = run(["convert", str(shot), "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage", "-depth", "8",
               "rgb:-"], text=False).stdout
    pixels = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(bottom - top, right - left, 3).astype(int)
    near = (numpy.abs(pixels - numpy.array(rgb)) <= tolerance).all(axis=2)
    return int(near.sum()), (numpy.nonzero(near.any(axis=1))[0] + top).tolist()


def all_chords(score):
    """Every chord of every staff: the assistant writes chords under a melody on the lower staff."""
    return [(p, k, m, element["onset"], element["data"])
            for p, part in enumerate(score["parts"])
            for k, staff in enumerate(part["staves"])
            for m, measure in enumerate(staff["measures"])
            for voice in measure["voices"]
            for element in voice["elements"] if element["type"] == "Chord"]


def scenario_assistant(s, args):
    """A proposal shows as ghost notes, Accept adds it as one step, Undo takes it back; the analysis
    draws its markers above the systems."""
    start_ready(s)
    before = score_json(save_as(s, s.out / "before.vlsc"))
    s.ensure_focus()
    other_page = s.settled_shot("before-assistant-page")
    s.click(*ASSISTANT_TAB)
    plain = s.changed_and_settled("assistant-page", other_page, tolerance=CARET_PIXELS)
    s.click(*GENERATE)
    ghosts = 0
    deadline = time.time() + 20
    while time.time() < deadline:
        shot = s.window_shot("proposal")
        ghosts, _ = count_colour(shot, GHOST_ON_PAPER, tolerance=25)
        if ghosts > 200:
            break
        time.sleep(0.3)  # poll interval
    report(s, ghost_pixels=ghosts, ghost_pixels_before=count_colour(plain, GHOST_ON_PAPER, tolerance=25)[0])
    check(ghosts > count_colour(plain, GHOST_ON_PAPER, tolerance=25)[0] + 100, "no ghost notes appeared")
    s.click(*ACCEPT)
    s.changed_and_settled("accepted", shot, tolerance=CARET_PIXELS)
    accepted = score_json(save_as(s, s.out / "accepted.vlsc"))
    check(len(all_chords(accepted)) > len(all_chords(before)), "Accept added no notes to the file")
    s.focus_click(*BESIDE_PAGES)
    accepted_shot = s.settled_shot("before-undo", tolerance=CARET_PIXELS)
    s.key("ctrl+z")
    s.changed_and_settled("undone", accepted_shot, tolerance=CARET_PIXELS)
    undone = score_json(save_as(s, s.out / "undone.vlsc"))
    check(undone == before, "Undo after Accept did not bring the score back")

    # One click on Analyze Score once the save dialog has gone and the window has the keyboard again;
    # a click the program did not take fails here.
    s.wait_ready_for_input()
    s.click(*ANALYZE)

    def drawn():
        shot = s.window_shot("analysed")
        markers, rows = count_colour(shot, MARKER_ON_PAPER)
        return (shot, markers, rows) if markers > 50 else None
    shot, markers, rows = wait_until(drawn, 20, "Analyze Score drew no markers: the click was lost", interval=0.3)
    # The first system's top staff line, read in a column of bar 2.
    top_line = [group[0] for group in staves(shot, 560, FIRST_PAGE[1] + 60, 400)]
    report(s, marker_pixels=markers, marker_rows=(rows[:1], rows[-1:]), first_staff_line=top_line[:1])
    check(markers > 50, "the analysis drew no markers")
    check(top_line and min(rows) < top_line[0], f"no marker above the first system (rows {rows[:3]}, staff {top_line[:1]})")
    check(s.alive(), "the program ended")


AUDIO_SCAN = 1
STRIP_PITCH = 228  # mixer strips, from x 14
INSTRUMENT_Y = 812
SYNTH_NAME = "Velmora Test Synth"


def instrument_box(part):
    return (140 + part * STRIP_PITCH, INSTRUMENT_Y)


def ui_button(part):
    return (213 + part * STRIP_PITCH, INSTRUMENT_Y)


def choose_instrument(s, part, index):
    """Opens a strip's instrument chooser and clicks its index-th item (Built-in Synth is item 0).
    The keyboard in this popup moves the highlight but Return does not choose."""
    s.ensure_focus()
    x, y = instrument_box(part)
    s.click(x, y)
    s.wait_shown("^menu$", timeout=10)
    time.sleep(0.3)  # input timing: the popup ignores a release in its first 250 ms
    s.click(x + 25, y + 25 + 22 * index)
    s.wait_gone("^menu$")


def box_crop(s, shot, part):
    x, y = instrument_box(part)
    path = shot.with_name(f"{shot.stem}-strip{part + 1}.png")
    run(["convert", str(shot), "-crop", f"90x18+{x - 50}+{y - 9}", "+repage", str(path)])
    return run(["convert", str(path), "-depth", "8", "rgb:-"], text=False).stdout


def harmonic_share(samples, rate):
    """Energy outside a narrow band around the strongest partial: a sine has next to none."""
    import numpy
    # 100 ms from the middle of the first sounding quarter.
    start = next(i for i, v in enumerate(abs(samples)) if v > 0.01) + int(0.15 * rate)
    samples = samples[start:start + int(0.1 * rate)]
    spectrum = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(len(samples)))) ** 2
    freqs = numpy.fft.rfftfreq(len(samples), 1.0 / rate)
    peak = freqs[numpy.argmax(spectrum)]
    near = numpy.abs(freqs - peak) < 15
    return float(spectrum[~near].sum() / max(spectrum.sum(), 1e-12))


def scenario_vst3(s, args):
    """The test instrument is scanned, chosen for part 1, heard on JACK, shows its editor and is
    saved with the score; once its bundle is gone, choosing it for part 2 fails safely."""
    bundle = Path(args.vst3_bundle).resolve()
    target = s.home / ".vst3" / bundle.name
    shutil.copytree(bundle, target)
    start_ready(s, lambda: start_with_jack(s))
    new_score(s, "Plugin Quartet", 1, 0, 0, 4)
    s.focus_click(*BESIDE_PAGES)
    s.key("g", "a", "b", "c")
    s.menu("Audio", AUDIO_SCAN)
    box = s.alert("VST3 Plugin Scan Complete", timeout=60)
    s.window_shot("scan-complete", box)
    s.press_alert_button(box, 0, 1)
    s.wait_gone("^VST3 Plugin Scan Complete$")
    check((s.settings / "vst3_plugins.xml").exists(), "the scan wrote no plugin list")
    check(SYNTH_NAME in (s.settings / "vst3_plugins.xml").read_text(), "the plugin list lacks the test instrument")

    built_in = recorded_samples(s, "built-in.wav", 3)
    choose_instrument(s, 0, 1)
    wait_shot(s, "plugin-chosen", lambda shot: box_crop(s, shot, 0) != box_crop(s, shot, 1),
              "part 1's strip still shows Built-in Synth", timeout=20)
    shot = s.settled_shot("plugin-chosen")
    check(box_crop(s, shot, 0) != box_crop(s, shot, 1), "part 1's strip still shows Built-in Synth")
    plugin = recorded_samples(s, "plugin.wav", 3)
    plain_share, plugin_share = harmonic_share(*built_in), harmonic_share(*plugin)
    report(s, harmonic_share_built_in=plain_share, harmonic_share_plugin=plugin_share)
    import numpy
    check(numpy.abs(plugin[0]).max() > 0.01, "the plugin made no sound on JACK")
    check(plugin_share < plain_share, "the sound on JACK is not the test instrument's sine")

    editor = s.click_for_window(*ui_button(0), f"^{SYNTH_NAME}$", timeout=20)
    s.window_shot("editor", editor)
    saved = save_as(s, s.out / "with-plugin.vlsc")
    entries = run(["unzip", "-Z1", str(saved)]).stdout.split()
    report(s, archive_entries=entries)
    part1 = score_json(saved)["parts"][0]["partId"]
    check(any(e.lower().startswith("presets/") and part1.lower() in e.lower() for e in entries),
          f"no preset entry for part 1 in {entries}")

    shutil.rmtree(target)
    choose_instrument(s, 1, 1)
    box = s.alert("VST3 Load Failed", timeout=30)
    s.window_shot("load-failed", box)
    s.press_alert_button(box, 0, 1)
    s.wait_gone("^VST3 Load Failed$")
    shot = s.settled_shot("after-failed-load")
    check(box_crop(s, shot, 1) == box_crop(s, shot, 2), "part 2's strip does not show Built-in Synth again")
    check(s.alive(), "the program ended")


def recorded_samples(s, name, seconds):
    s.ensure_focus()  # before the recording starts, so that Play is pressed right after it
    idle = play_button(s, s.window_shot(f"{Path(name).stem}-before"))
    recorder, path = record(s, name, seconds)
    s.click(*PLAY)
    recorder.wait(seconds + 10)
    s.click(*STOP)
    wait_stopped(s, idle, f"{Path(name).stem}-stopped")
    samples, rate = read_wav(path)
    return samples, rate


def big_score(base, parts=20, measures=500):
    """The demonstration's first part copied into parts parts of measures bars each."""
    score = json.loads(json.dumps(base))
    template = score["parts"][0]
    score["parts"] = []
    next_id = 100000
    for p in range(parts):
        part = json.loads(json.dumps(template))
        part["partId"] = f"P{p + 1}"
        for staff in part["staves"]:
            first = staff["measures"][0]
            staff["measures"] = []
            for m in range(measures):
                measure = json.loads(json.dumps(first)) if m == 0 else {"endBarline": "Normal", "voices": [
                    {"voiceIndex": 0, "elements": []}]}
                measure["measureNumber"] = m + 1
                for voice in measure["voices"]:
                    for element in voice["elements"]:
                        element["id"] = next_id
                        next_id += 1
                        for note in element["data"].get("notes", []):
                            note["id"] = next_id
                            next_id += 1
                staff["measures"].append(measure)
        score["parts"].append(part)
    return score


def scenario_latency(s, args):
    """Benchmark only: keystroke and tab switch to changed screen, and idle CPU, with a 20-part score
    of --measures bars open."""
    tool = s.out / "screen_latency"
    run(["gcc", "-O2", "-o", str(tool), str(Path(__file__).resolve().parent / "screen_latency.c"), "-lX11"])
    start_ready(s)
    base = score_json(save_as(s, s.out / "base.vlsc"))
    big = write_vlsc(s.out / "big.vlsc", big_score(base, measures=args.measures))
    opened = time.time()
    s.menu("File", FILE_OPEN)
    s.choose_file("Open Velmora / MusicXML / MIDI Score", big, timeout=60)
    wait_tabs(s, 2, "opening", timeout=240)
    report(s, open_big_score_s=round(time.time() - opened, 1))
    s.focus_click(*BESIDE_PAGES)
    x, y = s.origin
    timings = []
    for key in ["c", "d", "e", "f", "g"]:
        # From a still screen, or the tool would time the last keystroke's paint.
        s.settled_shot("before-keystroke", timeout=60)
        out = run([str(tool), str(x + 195), str(y + 96), "920", "656", key, "20000"], env=s.env(),
                  check_status=False).stdout.strip()
        timings.append(float(out or -1))
    s.window_shot("big-score-entered")
    idle_cpu(s, "big_score")
    report(s, keystroke_to_changed_screen_ms=timings,
           keystroke_to_changed_screen_median_ms=sorted(timings)[len(timings) // 2])
    check(all(t >= 0 for t in timings), f"a keystroke changed nothing on screen: {timings}")

    # From the small first tab back to the large one, by a click on its tab button.
    def wait_active(index):
        wait_until(lambda: active_tab_index(s, s.window_shot(f"tab-{index + 1}"), 2) == index, 20,
                   f"tab {index + 1} did not become the active one", interval=0.3)

    switches = []
    for _ in range(5):
        run(["xdotool", "mousemove", str(x + 90), str(y + 81), "click", "1"], env=s.env())
        wait_active(0)
        run(["xdotool", "mousemove", str(x + 255), str(y + 81)], env=s.env())
        out = run([str(tool), str(x + 195), str(y + 96), "920", "656", "click", "20000"], env=s.env(),
                  check_status=False).stdout.strip()
        switches.append(float(out or -1))
        wait_active(1)
    s.window_shot("big-score-again")
    report(s, tab_switch_to_changed_screen_ms=switches,
           tab_switch_to_changed_screen_median_ms=sorted(switches)[len(switches) // 2])
    check(all(t >= 0 for t in switches), f"a tab switch changed nothing on screen: {switches}")


SCREENS = [(1024, 768), (1280, 800), (1366, 768), (1920, 1080)]
MENU_ROW_PITCH = 22  # a popup menu's rows, the first centred 13 px below its top
SAVE_ROW = 2


def click_menu_item(s, menu, row):
    """Opens a menu by a click on its name and picks its row-th item (separators skipped) by a click."""
    s.ensure_focus()
    s.click(MENU_X[menu], MENU_Y)
    x, y, w, h = s.geometry(s.wait_shown("^menu$", timeout=10))
    time.sleep(0.3)  # input timing: the popup ignores a release in its first 250 ms
    s.click_at(x + 40, y + 13 + row * MENU_ROW_PITCH)
    s.wait_gone("^menu$")


def scenario_screens(s, args):
    """On screens of 1024 x 768 up to 1920 x 1080 the whole window lies on the screen, its zoom
    buttons on the transport bar, and File > Save works by mouse."""
    sessions = [s] + [Session(args.program, args.out, f"screens_{w}x{h}", screen=(w, h)) for w, h in SCREENS[1:]]
    s.display.stop()
    s.display = Display(s.out, SCREENS[0])
    screens = list(SCREENS)
    if shutil.which("openbox"):
        # With a window manager the frame is known only once the window is shown.
        sessions.append(Session(args.program, args.out, "screens_1366x768_openbox", screen=(1366, 768),
                                window_manager=True))
        screens.append((1366, 768))
    try:
        for session, (width, height) in zip(sessions, screens):
            session.start()
            if session.window_manager:
                x, y, w, h = wait_until(lambda: (lambda g: g if g[1] + g[3] <= height else None)(session.frame_geometry()),
                                        10, f"under openbox the framed window does not fit {width} x {height}: "
                                        f"{session.frame_geometry()}")
                report(s, framed_window_on_1366x768_openbox=[x, y, w, h])
                check(x >= 0 and y >= 0 and x + w <= width, f"the framed window lies at {x}, {y}, {w} x {h}")
                continue
            x, y, w, h = session.main_geometry()
            bar_fill = (22, 26, 34)
            shot = wait_shot(session, f"{width}x{height}",
                             lambda shot: all(abs(a - b) <= 4 for a, b in zip(session.pixel(shot, w - 3, TRANSPORT_Y - 8), bar_fill)),
                             f"the window on {width} x {height} did not paint its transport bar")
            report(s, **{f"window_on_{width}x{height}": [x, y, w, h]})
            check(x >= 0 and y >= 0 and x + w <= width and y + h <= height,
                  f"on {width} x {height} the window lies at {x}, {y}, {w} x {h}")
            check((w, h) == session.window_size(), f"on {width} x {height} the window is {w} x {h}")
            # The zoom "+" button ends 6 px before the bar's right end or at its own place, whichever is
            # first; its face is lighter than the bar.
            plus_right = min(1086, w - 6)
            face, fill = session.pixel(shot, plus_right - 4, TRANSPORT_Y - 8), session.pixel(shot, plus_right + 3, TRANSPORT_Y - 8)
            check(sum(face) - sum(fill) > 30, f"no zoom button at the right end of the transport bar on "
                  f"{width} x {height}: {face} against {fill}")
            path = session.out / "saved.vlsc"
            click_menu_item(session, "File", SAVE_ROW)
            session.choose_file("Save Score (.vlsc)", path)
            session.wait_file(path)
            check(score_json(path)["metadata"]["title"] == "Velmora Studio", "the saved score is not the first one")
            check(session.alive(), "the program ended")
    finally:
        for session in sessions[1:]:
            session.close()


def paper_span(shot, row):
    """Left and right end of the paper along a row of the canvas, read with numpy."""
    import numpy
    left, top, right, bottom = CANVAS_BOX
    raw = run(["convert", str(shot), "-crop", f"{right - left}x1+{left}+{row}", "+repage", "-depth", "8", "rgb:-"],
              text=False).stdout
    pixels = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(-1, 3)
    paper = numpy.where((numpy.abs(pixels.astype(int) - PAPER) <= 2).all(axis=1))[0]
    return (left + int(paper[0]), left + int(paper[-1])) if len(paper) else None


def paper_top(shot, column):
    import numpy
    left, top, right, bottom = CANVAS_BOX
    raw = run(["convert", str(shot), "-crop", f"1x{bottom - top}+{column}+{top}", "+repage", "-depth", "8", "rgb:-"],
              text=False).stdout
    pixels = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(-1, 3)
    paper = numpy.where((numpy.abs(pixels.astype(int) - PAPER) <= 2).all(axis=1))[0]
    return top + int(paper[0]) if len(paper) else None


def wheel(s, button, at, notches=1, modifiers=()):
    """Wheel notches as X sends them: button 4 up, 5 down."""
    wx, wy, _, _ = s.main_geometry()
    # Without --sync: that waits for the pointer to move, and it may be there already.
    s.xdotool("mousemove", str(wx + at[0]), str(wy + at[1]))
    for m in modifiers:
        s.xdotool("keydown", m)
    s.xdotool("click", "--repeat", str(notches), "--delay", "10", str(button))
    for m in reversed(modifiers):
        s.xdotool("keyup", m)


def wait_shot(s, label, condition, message, timeout=10.0):
    """Screenshots until condition holds for one; returns that screenshot."""
    def shown():
        shot = s.window_shot(label)
        return shot if condition(shot) else None
    return wait_until(shown, timeout, message, interval=0.25)


def scenario_wheel(s, args):
    """One notch of the wheel scrolls the pages 42 px, Ctrl+wheel zooms one step a notch, Shift+wheel
    runs along a galley, and after a change of view the page is on screen again."""
    s.start()
    s.ensure_focus()
    column = FIRST_PAGE[0] + 300
    start = wait_shot(s, "start", lambda shot: paper_top(shot, column) == FIRST_PAGE[1], "the first page is not at home")
    at = (BESIDE_PAGES[0] - 200, 500)
    wheel(s, 4, at)  # up: the pages move down
    shot = wait_shot(s, "one-notch-up", lambda shot: paper_top(shot, column) != FIRST_PAGE[1],
                     "one notch of the wheel did not move the page")
    moved = paper_top(shot, column) - FIRST_PAGE[1]
    report(s, pixels_per_wheel_notch=moved)
    check(moved == 42, f"one notch moved the page {moved} px")

    width_before = paper_span(start, 600)
    wheel(s, 4, at, modifiers=("ctrl",))
    shot = wait_shot(s, "ctrl-notch", lambda shot: paper_span(shot, 600) != width_before,
                     "Ctrl+wheel did not zoom")
    before = width_before[1] - width_before[0] + 1
    after = paper_span(shot, 600)
    zoom = (after[1] - after[0] + 1) / before
    report(s, zoom_per_ctrl_notch=round(zoom, 3))
    check(abs(zoom - 1.1) < 0.01, f"one Ctrl notch zoomed by {zoom:.3f}")
    wheel(s, 5, at, modifiers=("ctrl",))

    # Far down the page view, then galley view: the page comes back on screen.
    wheel(s, 5, at, notches=40)
    wait_shot(s, "far-down", lambda shot: paper_top(shot, column) is None and paper_span(shot, 400) is None,
              "forty notches down still show the page")
    s.click(795, TRANSPORT_Y)  # the view box
    s.wait_settled(s.wait_window("^menu$"))
    s.key("Down", "Return")
    galley = wait_shot(s, "galley", lambda shot: paper_span(shot, 300) is not None,
                       "the galley is not on screen after the change of view")
    left = paper_span(galley, 300)[0]
    wheel(s, 5, at, notches=2, modifiers=("shift",))
    # Until both notches are on screen: a shot between the two paints shows only the first.
    def both_notches(shot):
        span = paper_span(shot, 300)
        return span is not None and span[0] != left and galley_right(galley) - span[1] >= 84
    shot = wait_shot(s, "shift-notches", both_notches, "two Shift notches did not move the galley 84 px")
    # The galley's left end goes under the canvas edge; its right end moves as far.
    moved = galley_right(galley) - galley_right(shot)
    report(s, galley_pixels_per_shift_notch=moved / 2)
    check(moved == 84, f"two Shift notches moved the galley {moved} px")


def galley_right(shot):
    return paper_span(shot, 300)[1]


def crop_difference(shot_a, shot_b, box):
    """Mean absolute difference of two screenshots inside box (left, top, width, height)."""
    import numpy
    crops = []
    for shot in (shot_a, shot_b):
        left, top, width, height = box
        raw = run(["convert", str(shot), "-crop", f"{width}x{height}+{left}+{top}", "+repage", "-depth", "8", "rgb:-"],
                  text=False).stdout
        crops.append(numpy.frombuffer(raw, dtype=numpy.uint8).astype(int))
    return float(numpy.abs(crops[0] - crops[1]).mean())


def scenario_window_manager(s, args):
    """Under a window manager (openbox) a menu opens by a click even from a window that was idle,
    and a closed menu and a closed alert leave no image behind: the area they covered shows the
    window again."""
    s.start()
    s.ensure_focus()
    # Not a wait for a result: the menu must open from a window that has not painted for three
    # seconds, after which JUCE drops its paint buffer.
    time.sleep(3.5)
    before = s.screenshot("before-menu")
    s.click(MENU_X["File"], MENU_Y)
    popup = s.wait_window("^menu$", timeout=5)
    box = s.wait_settled(popup)
    s.screenshot("menu-open")
    check(s.is_viewable(popup), "the menu closed by itself")
    s.key("Escape")
    s.wait_gone("^menu$")
    wait_until(lambda: crop_difference(before, s.screenshot("menu-closed"), box) < 2.0, 10,
               f"the closed menu's area {box} still differs from the window under it")

    s.focus_click(*BESIDE_PAGES)
    unchanged = s.window_shot("before-edit")
    s.key("c")  # an unsaved change, so that Close Tab asks
    s.changed_and_settled("edited", unchanged)
    before = s.screenshot("before-alert")
    s.click(*CLOSE_TAB)
    alert = s.alert("Unsaved Changes")
    area = s.geometry(alert)
    s.window_shot("alert", alert)
    s.press_alert_button(alert, 2, 3)  # Cancel
    s.wait_gone("^Unsaved Changes$")
    s.xdotool("mousemove", str(s.origin[0] + BESIDE_PAGES[0]), str(s.origin[1] + BESIDE_PAGES[1]))
    wait_until(lambda: crop_difference(before, s.screenshot("alert-closed"), area) < 2.0, 10,
               f"the closed alert's area {area} still differs from the window under it")
    check(s.alive(), "the program ended")


def scenario_closed_menu(s, args):
    """A menu item chosen with the mouse closes its menu, and the window shows itself again where
    the menu was with no further input: the pointer stays on the item it released."""
    s.start()
    s.ensure_focus()
    s.settled_shot("start")
    before = s.screenshot("before-menu")
    s.click(MENU_X["Cloud & Store"], MENU_Y)
    popup = s.wait_window("^menu$", timeout=10)
    box = s.wait_settled(popup)
    s.screenshot("menu-open")
    # The second row, "Clear AI & Analytics Overlays": with no overlays it changes nothing on screen.
    s.click_at(box[0] + 60, box[1] + 34)
    s.wait_gone("^menu$")
    wait_until(lambda: crop_difference(before, s.screenshot("menu-closed"), box) < 2.0, 10,
               f"the closed menu's area {box} still shows the menu")
    check(s.alive(), "the program ended")


SCENARIOS = {
    "start": (scenario_start, False),
    "no_display": (scenario_no_display, False),
    "two_copies": (scenario_two_copies, False),
    "corrupt_font": (scenario_corrupt_font, False),
    "entry": (scenario_entry, False),
    "key_entry": (scenario_key_entry, False),
    "round_trip": (scenario_round_trip, False),
    "exports": (scenario_exports, False),
    "unsaved": (scenario_unsaved, False),
    "robustness": (scenario_robustness, False),
    "stores": (scenario_stores, False),
    "play": (scenario_play, True),
    "assistant": (scenario_assistant, False),
    "vst3": (scenario_vst3, True),
    "latency": (scenario_latency, False),
    "screens": (scenario_screens, False),
    "wheel": (scenario_wheel, False),
    "window_manager": (scenario_window_manager, False),
    "closed_menu": (scenario_closed_menu, False),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    # The shared corpora sit beside the checkout, as the build assumes when VL_SHARED_DIR is unset.
    parser.add_argument("--shared", default=os.environ.get("VL_SHARED_DIR")
                        or str(Path(__file__).resolve().parents[3] / "shared"))
    parser.add_argument("--vst3-bundle", help="the test instrument's .vst3 bundle")
    parser.add_argument("--run-script", help="start the program through this script instead")
    parser.add_argument("--measures", type=int, default=500, help="bars of the latency scenario's large score")
    parser.add_argument("--window-manager", action="store_true",
                        help="run under openbox, as on a desktop (the window_manager scenario always does)")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    args.program = str(Path(args.program).resolve())
    function, jack = SCENARIOS[args.scenario]
    name = args.scenario + ("_run_script" if args.run_script else "")
    session = Session(args.program, args.out, name, jack=jack,
                      window_manager=args.window_manager or args.scenario == "window_manager")
    started = time.time()
    try:
        function(session, args)
    except (Failure, subprocess.TimeoutExpired) as failure:
        try:
            session.screenshot("failure")
        except Exception:
            pass
        print(f"FAILED {args.scenario}: {failure}")
        print(f"screenshots and files: {session.out}")
        return 1
    finally:
        session.close()
        print(f"figure seconds_{args.scenario}: {time.time() - started:.1f}")
    print(f"passed {args.scenario}; screenshots and files: {session.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
