#!/usr/bin/env python3
"""Converts a raw file to every output format through the program's window,
with the keyboard and mouse of the X screen (xdotool), as a user would.

Usage (on an X screen of 96 dots per inch, with everything it starts reaped):
  scripts/reap-children.py scripts/with-xvfb.sh --dpi 96 \\
      python3 scripts/convert-through-window.py --formats TABLE [--mapped LIST] PROGRAM MAKE_RAW FINDINGS
  ... python3 scripts/convert-through-window.py --formats TABLE [--mapped LIST] --raw RAW PROGRAM FINDINGS

  TABLE     the program's table of formats, as `ulvenar-writer --list-formats`
            prints it: index, short name, extension, label, BMP bits per pixel
  PROGRAM   the program to drive, e.g. /usr/bin/ulvenar
  MAKE_RAW  ulvenar-make-raw, which writes a small raw file
  RAW       a raw file to convert instead, e.g. a camera's
  FINDINGS  a folder for a screenshot and the program's output when a step fails
  LIST      a file to which the paths of the files the program has mapped
            (/proc/PID/maps: its libraries, plugins and fonts) are appended
            once each conversion is done, to learn what it needed

For each format the program is started anew: a private HOME, XDG folders and
TMPDIR, and a stand-in xdg-open first on PATH that writes down what it is asked
to open. The window's Add button opens the file dialog, where the raw file's
full path is typed; the output folder is typed into the folder box; the format
is chosen among the radio items with the keyboard; Convert; the summary message
is answered with Enter; Close. Then the folder must hold exactly the one output,
read back by ImageMagick as the right type (for BMP, the bits per pixel of its
header), and the stand-in must have been asked to open it. Its picture is held
to the one the decoder beside PROGRAM makes of the raw file (dcraw -T): the
same size; the same pixels for the lossless formats; for the others a bounded
mean difference and the same layout of light and colour.

Buttons and the folder box are clicked at their places in the window's design,
scaled by the window's real width: the layout scales every edge alike with the
screen's density. The radio items are reached with Shift+Tab from the folder box
and the arrow keys, which moves by the items' places in their grid whatever the
density.

Exit status: 0 when every format passed, 1 when one failed, 2 bad arguments.
"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import typing
import urllib.parse

RAW_WIDTH, RAW_HEIGHT = 97, 61
RAW_NAME = "IMG_0001.CR2"

# How an output's picture is held to the decoder's: the same pixels; or within
# a mean difference, its blocks following the decoder's; or, for a fixed
# palette that each pixel takes its nearest colour from, within a mean
# difference and mostly the pixels that mapping gives.
LOSSLESS, LOSSY, NEAREST_COLOUR = "lossless", "lossy", "nearest colour"


class Check(typing.NamedTuple):
    kinds: set  # ImageMagick's names for the file's type
    picture: str
    # Per sample (0 to 255), about twice what the program shows on a made and a camera raw.
    mean_bound: float = 0.0


# What each format's output is held to, by the format's short name. The label,
# extension and bits come from the program's own table (--formats); a format
# the table has and this does not is a failure until it is taught here.
BMP = {"BMP", "BMP3"}
CHECKS = {
    "jpeg": Check({"JPEG"}, LOSSY, 5.0),
    "gif": Check({"GIF"}, LOSSY, 12.0),
    "bmp32": Check(BMP, LOSSLESS),
    "png": Check({"PNG"}, LOSSLESS),
    "tiff": Check({"TIFF"}, LOSSLESS),
    "bmp24": Check(BMP, LOSSLESS),
    "bmp8": Check(BMP, NEAREST_COLOUR, 25.0),
    "bmp4": Check(BMP, NEAREST_COLOUR, 50.0),
}


class Format(typing.NamedTuple):
    name: str  # the short name
    label: str  # the radio item's
    extension: str
    bits: typing.Optional[int]  # per pixel, in a BMP's header
    check: typing.Optional[Check]


def read_formats(path):
    """The table's formats in the order of the window's radio items (two rows,
    filled column by column); None when the file is not such a table."""
    formats = []
    with open(path, encoding="utf-8") as file:
        for line in file.read().splitlines():
            fields = line.split("\t")
            if len(fields) != 5 or not fields[0].isdigit() or not fields[4].isdigit() \
                    or int(fields[0]) != len(formats):
                return None
            bits = int(fields[4])
            formats.append(Format(fields[1], fields[3], fields[2], bits or None, CHECKS.get(fields[1])))
    return formats or None


FORMATS = []  # read from --formats before anything is driven
# A coarse palette within its bound could still hide a flipped picture or
# swapped channels. A dithered or lossy picture's block means must follow the
# decoder's...
BLOCKS = (8, 6)
SMALLEST_CORRELATION = 0.85
# ...and a nearest-colour one must mostly equal ImageMagick's own mapping of
# the decoder's picture onto the output's colours, which is approximate: it
# parts from an exact nearest colour in 1 to 3 pixels of a hundred, where a
# flipped picture differs in half of them and swapped channels in a quarter.
SMALLEST_NEAREST_SHARE = 0.95
FORMAT_ROWS = 2
FORMAT_COLUMNS = 4

# The window's design size and the centres of the controls clicked, in design
# pixels (app/ConvertForms.cpp: a group box's offset plus the control's place).
DESIGN_WIDTH = 494
ADD_BUTTON = (12 + 277 + 40, 12 + 303 + 12)
FOLDER_BOX = (12 + 16 + 170, 426 + 32 + 12)
CONVERT_BUTTON = (305 + 40, 509 + 12)
CLOSE_BUTTON = (398 + 40, 509 + 12)

TITLE = "Ulvenar"
DIALOG_TITLE = "Open"
# Bounds for things that happen in well under a second; they only matter when
# something is wrong, and a slow machine must not fail.
WINDOW_SECONDS = 30
STEP_SECONDS = 15
CONVERT_SECONDS = 60
# Long enough for the file dialog's completion list, which is filled in the
# background, to show up when it will.
COMPLETION_SECONDS = 2

STAND_IN_OPENER = """#!/bin/sh
# Stands in for the desktop's opener: writes down what it was asked to open.
printf '%s\\n' "$*" >> "$ULVENAR_OPEN_LOG"
"""


class Failure(Exception):
    pass


def xdotool(*arguments, check=True):
    result = subprocess.run(["xdotool", *arguments], capture_output=True, text=True, timeout=30)
    if check and result.returncode != 0:
        raise Failure(f"xdotool {' '.join(arguments)}: {result.stderr.strip() or 'failed'}")
    return result


def visible_windows(pid, title=None):
    """The program's mapped windows (ids), those with the exact title if one is given."""
    arguments = ["search", "--all", "--onlyvisible", "--pid", str(pid)]
    if title is not None:
        arguments += ["--name", f"^{title}$"]
    result = xdotool(*arguments, check=False)
    return [int(line) for line in result.stdout.split() if line.strip()]


def focused_window():
    result = xdotool("getwindowfocus", "-f", check=False)
    try:
        return int(result.stdout.strip())
    except ValueError:
        return None


class Session:
    """One start of the program, driven until it ends."""

    def __init__(self, program, folder, format_index):
        self.folder = folder
        self.index = format_index
        self.label = FORMATS[format_index].label
        for name in ("home", "config", "data", "cache", "state", "tmp", "bin", "out"):
            os.mkdir(os.path.join(folder, name))
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        opener = os.path.join(folder, "bin", "xdg-open")
        with open(opener, "w", encoding="utf-8") as file:
            file.write(STAND_IN_OPENER)
        os.chmod(opener, 0o755)
        self.open_log = os.path.join(folder, "opened.log")
        self.out = os.path.join(folder, "out")
        # Nothing of the caller's desktop reaches the program: the opener is the
        # stand-in, the settings and temporary files are its own.
        environment = {
            "PATH": os.path.join(folder, "bin") + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": os.environ["DISPLAY"],
            "QT_QPA_PLATFORM": "xcb",
            "QT_FONT_DPI": "96",
            "HOME": os.path.join(folder, "home"),
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_CACHE_HOME": os.path.join(folder, "cache"),
            "XDG_STATE_HOME": os.path.join(folder, "state"),
            "XDG_RUNTIME_DIR": runtime,
            "TMPDIR": os.path.join(folder, "tmp"),
            "LANG": "C.UTF-8",
            "ULVENAR_OPEN_LOG": self.open_log,
        }
        if "XAUTHORITY" in os.environ:
            environment["XAUTHORITY"] = os.environ["XAUTHORITY"]
        self.stdout = open(os.path.join(folder, "program.out"), "wb")
        self.stderr = open(os.path.join(folder, "program.err"), "wb")
        # Started away from the raw file's folder, so that only its full path finds it.
        self.process = subprocess.Popen(
            [program], cwd=os.path.join(folder, "home"), env=environment,
            stdin=subprocess.DEVNULL, stdout=self.stdout, stderr=self.stderr,
        )
        self.window = None
        self.scale = 1.0

    def alive(self):
        return self.process.poll() is None

    def wait_for(self, what, predicate, seconds, program_must_run=True):
        deadline = time.monotonic() + seconds
        while True:
            value = predicate()
            if value:
                return value
            if program_must_run and not self.alive():
                raise Failure(f"the program ended (status {self.process.returncode}) while waiting for {what}")
            if time.monotonic() > deadline:
                raise Failure(f"no {what} within {seconds} s")
            time.sleep(0.05)

    def wait_for_window(self, title, what, exclude=()):
        def found():
            windows = [w for w in visible_windows(self.process.pid, title) if w not in exclude]
            return windows[0] if len(windows) == 1 else None

        return self.wait_for(what, found, WINDOW_SECONDS)

    def wait_for_focus(self, window, what):
        # Qt hands the keyboard to a window it shows or is clicked in; keys typed
        # before the server moved the focus would land elsewhere.
        self.wait_for(f"keyboard focus on {what}", lambda: focused_window() == window, STEP_SECONDS)

    def click(self, design_point):
        x = round(design_point[0] * self.scale)
        y = round(design_point[1] * self.scale)
        xdotool("mousemove", "--window", str(self.window), "--sync", str(x), str(y), "click", "1")

    def popups(self, known):
        """Mapped windows of the program besides `known`: a list of suggestions."""
        return [w for w in visible_windows(self.process.pid) if w not in known]

    def close_popups(self, known):
        # A list of suggestions holds the keyboard, and Escape on it only closes it.
        if self.popups(known):
            xdotool("key", "Escape")
            self.wait_for("the list of suggestions to close", lambda: not self.popups(known), STEP_SECONDS)

    def add_raw(self, raw):
        self.click(ADD_BUTTON)
        dialog = self.wait_for_window(DIALOG_TITLE, "file dialog")
        self.wait_for_focus(dialog, "the file dialog")
        # The dialog opens with its file name box holding the keyboard.
        xdotool("type", "--delay", "15", raw)
        known = {self.window, dialog}
        # Left open, the list of suggestions would outlive the dialog and cover
        # the window; Escape closes only the list, but must not reach the dialog.
        deadline = time.monotonic() + COMPLETION_SECONDS
        while not self.popups(known) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.close_popups(known)
        xdotool("key", "Return")
        self.wait_for(
            "end of the file dialog after Enter",
            lambda: dialog not in visible_windows(self.process.pid),
            STEP_SECONDS,
        )
        self.close_popups({self.window})

    def choose_format_and_folder(self):
        self.click(FOLDER_BOX)
        self.wait_for_focus(self.window, "the window after a click in the folder box")
        # The box proposes the raw file's folder: typed over.
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", "15", self.out)
        # Shift+Tab leaves the box for the radio items. The arrow keys then move
        # by the items' places: left and up as far as they go is the first item
        # wherever Qt entered the group, and from there to the wanted one.
        column, row = divmod(self.index, FORMAT_ROWS)
        keys = ["shift+Tab"] + ["Left"] * (FORMAT_COLUMNS - 1) + ["Up"] * (FORMAT_ROWS - 1)
        keys += ["Right"] * column + ["Down"] * row + ["space"]
        xdotool("key", "--delay", "30", *keys)

    def convert(self):
        # The window as it is converted, for a failure found only in the output.
        subprocess.run(["import", "-window", "root", os.path.join(self.folder, "before-convert.png")],
                       capture_output=True)
        self.click(CONVERT_BUTTON)
        message = self.wait_for(
            'summary message (a second window titled "Ulvenar")',
            lambda: next(iter(w for w in visible_windows(self.process.pid, TITLE) if w != self.window), None),
            CONVERT_SECONDS,
        )
        self.wait_for_focus(message, "the summary message")
        xdotool("key", "Return")
        self.wait_for(
            "end of the summary message after Enter",
            lambda: message not in visible_windows(self.process.pid),
            STEP_SECONDS,
        )
        # The program asks the desktop to open the output once the message is answered.
        self.wait_for("request to open the output", lambda: os.path.exists(self.open_log), STEP_SECONDS)

    def close(self):
        self.click(CLOSE_BUTTON)
        try:
            status = self.process.wait(STEP_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {STEP_SECONDS} s of a click on Close") from None
        if status != 0:
            raise Failure(f"the program ended with status {status} after Close")

    def mapped_files(self):
        """The files the program has mapped now: its libraries, plugins, fonts."""
        paths = set()
        with open(f"/proc/{self.process.pid}/maps", encoding="utf-8", errors="surrogateescape") as file:
            for line in file:
                fields = line.rstrip("\n").split(None, 5)
                if len(fields) == 6 and fields[5].startswith("/") and not fields[5].endswith(" (deleted)"):
                    paths.add(fields[5])
        return paths

    def run(self, raw, mapped_log=None):
        self.window = self.wait_for_window(TITLE, "window titled Ulvenar")
        geometry = xdotool("getwindowgeometry", "--shell", str(self.window)).stdout
        fields = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        self.scale = int(fields["WIDTH"]) / DESIGN_WIDTH
        self.add_raw(raw)
        self.choose_format_and_folder()
        self.convert()
        if mapped_log is not None:
            # After a whole conversion: the file dialog, the writers and the
            # opener have all been used.
            with open(mapped_log, "a", encoding="utf-8", errors="surrogateescape") as file:
                file.writelines(path + "\n" for path in sorted(self.mapped_files()))
        self.close()

    def stop(self):
        """Ends the program if it still runs, and reaps it."""
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.process.wait()
        self.stdout.close()
        self.stderr.close()


def identify(path):
    result = subprocess.run(["identify", "-format", "%m %w %h\n", path], capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        return None
    kind, width, height = result.stdout.splitlines()[0].split()
    return kind, int(width), int(height)


def decode_reference(program, raw, folder):
    """The picture the decoder beside the program makes of the raw file, as a TIFF; None and why if it cannot."""
    decoder = os.path.join(os.path.dirname(os.path.realpath(program)), "dcraw")
    reference = os.path.join(folder, "reference.tiff")
    with open(reference, "wb") as file:
        result = subprocess.run([decoder, "-T", "-c", raw], stdout=file, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        return None, f"{decoder} -T -c {raw} failed ({result.returncode}): {result.stderr.strip()}"
    read = identify(reference)
    if read is None:
        return None, f"identify cannot read what {decoder} made of {raw}"
    return (reference, read[1], read[2]), None


def compare(output, reference, metric):
    """ImageMagick's measure of two pictures' difference: (absolute, normalised), or None."""
    result = subprocess.run(["compare", "-metric", metric, output, reference, "null:"],
                            capture_output=True, text=True)
    # Status 1 only says that the pictures differ; the measure is on stderr.
    if result.returncode not in (0, 1):
        return None
    words = result.stderr.replace("(", " ").replace(")", " ").split()
    try:
        return float(words[0]), float(words[1]) if len(words) > 1 else None
    except (IndexError, ValueError):
        return None


def block_means(path):
    """The mean of each sample over BLOCKS blocks of the picture, row by row."""
    result = subprocess.run(
        ["convert", path, "-alpha", "off", "-scale", f"{BLOCKS[0]}x{BLOCKS[1]}!", "-depth", "8", "rgb:-"],
        capture_output=True,
    )
    expected = BLOCKS[0] * BLOCKS[1] * 3
    return list(result.stdout) if result.returncode == 0 and len(result.stdout) == expected else None


def correlation(a, b):
    mean_a, mean_b = sum(a) / len(a), sum(b) / len(b)
    covariance = sum((x - mean_a) * (y - mean_b) for x, y in zip(a, b))
    spread = (sum((x - mean_a) ** 2 for x in a) * sum((y - mean_b) ** 2 for y in b)) ** 0.5
    return covariance / spread if spread else 0.0


def nearest_colour_share(output, reference, pixels, folder):
    """The share of pixels in which the output equals the decoder's picture mapped onto the output's
    own colours by ImageMagick, each pixel to its nearest colour, without dithering; None if it fails."""
    mapped = os.path.join(folder, "nearest-colour.png")
    result = subprocess.run(["convert", reference, "+dither", "-remap", output, mapped], capture_output=True)
    differing = compare(output, mapped, "AE") if result.returncode == 0 else None
    return None if differing is None else 1 - differing[0] / pixels


def picture_problems(output, reference, check, pixels, folder):
    """How the output's picture strays from the decoder's; also a short account of the match."""
    if check.picture == LOSSLESS:
        differing = compare(output, reference, "AE")
        if differing is None:
            return [f"compare cannot measure {output} against the decoder's picture"], ""
        if differing[0] != 0:
            return [f"{output} differs from the decoder's picture in {differing[0]:.0f} pixels"], ""
        return [], "the decoder's pixels"
    problems = []
    mean = compare(output, reference, "MAE")
    if mean is None or mean[1] is None:
        return [f"compare cannot measure {output} against the decoder's picture"], ""
    difference = mean[1] * 255
    if difference >= check.mean_bound:
        problems.append(f"{output} is on average {difference:.2f} per sample off the decoder's picture, "
                        f"not below {check.mean_bound}")
    account = f"mean difference {difference:.2f} per sample"
    if check.picture == NEAREST_COLOUR:
        share = nearest_colour_share(output, reference, pixels, folder)
        if share is None:
            return problems + [f"ImageMagick cannot map the decoder's picture onto the colours of {output}"], ""
        if share < SMALLEST_NEAREST_SHARE:
            problems.append(f"{output} equals the decoder's picture in its nearest colours in {share:.1%} "
                            f"of its pixels, not {SMALLEST_NEAREST_SHARE:.0%} or more")
        return problems, f"{account}, {share:.1%} of pixels the nearest colour's"
    ours, theirs = block_means(output), block_means(reference)
    if ours is None or theirs is None:
        return problems + [f"the block means of {output} or of the decoder's picture cannot be had"], ""
    similar = correlation(ours, theirs)
    if similar <= SMALLEST_CORRELATION:
        problems.append(f"{output}'s blocks follow the decoder's picture with a correlation of {similar:.3f}, "
                        f"not above {SMALLEST_CORRELATION}")
    return problems, f"{account}, block correlation {similar:.3f}"


def bmp_bits(path):
    with open(path, "rb") as file:
        header = file.read(30)
    if len(header) < 30 or header[:2] != b"BM":
        return None
    return struct.unpack_from("<H", header, 28)[0]


def opened_paths(log):
    paths = []
    with open(log, encoding="utf-8") as file:
        for line in file.read().splitlines():
            address = urllib.parse.urlsplit(line)
            paths.append(urllib.parse.unquote(address.path) if address.scheme == "file" else line)
    return paths


def check_output(session, stem, reference):
    """What the run left: failures as text."""
    form = FORMATS[session.index]
    if form.check is None:
        return [f"no check is known for the format {form.name!r}: teach CHECKS in this script"]
    label, extension, kinds, bits = form.label, form.extension, form.check.kinds, form.bits
    reference_path, width, height = reference
    problems = []
    listed = sorted(os.listdir(session.out))
    expected = stem + extension
    if listed != [expected]:
        return [f"the output folder holds {listed}, not [{expected!r}]"]
    output = os.path.join(session.out, expected)
    read = identify(output)
    match = ""
    if read is None:
        problems.append(f"identify cannot read {output}")
    else:
        if read[0] not in kinds:
            problems.append(f"{output} reads as {read[0]}, not {'/'.join(sorted(kinds))}")
        if read[1:] != (width, height):
            problems.append(f"{output} is {read[1]}x{read[2]}, not the decoder's {width}x{height}")
        else:
            differences, match = picture_problems(output, reference_path, form.check, width * height, session.folder)
            problems += differences
    if bits is not None and bmp_bits(output) != bits:
        problems.append(f"{output} has {bmp_bits(output)} bits per pixel, not {bits}")
    opened = opened_paths(session.open_log) if os.path.exists(session.open_log) else []
    if opened != [os.path.abspath(output)]:
        problems.append(f"the desktop was asked to open {opened}, not [{os.path.abspath(output)!r}]")
    if not problems:
        print(f"convert-through-window: {label}: {expected}, {os.path.getsize(output)} bytes, "
              f"{read[0]} {read[1]}x{read[2]}" + (f", {bits} bits per pixel" if bits else "") +
              f", {match}, opened")
    return problems


def keep_findings(session, findings, problems):
    """Keeps a screenshot and the program's output; names them."""
    os.makedirs(findings, exist_ok=True)
    slug = "".join(c if c.isalnum() else "-" for c in session.label).strip("-").lower()
    picture = os.path.join(findings, f"{session.index}-{slug}.png")
    shot = subprocess.run(["import", "-window", "root", picture], capture_output=True, text=True)
    for name in ("program.out", "program.err", "before-convert.png"):
        if os.path.exists(os.path.join(session.folder, name)):
            shutil.copy(os.path.join(session.folder, name), os.path.join(findings, f"{session.index}-{slug}-{name}"))
    for problem in problems:
        print(f"convert-through-window: {session.label}: {problem}", file=sys.stderr)
    if shot.returncode == 0:
        print(f"convert-through-window: {session.label}: the screen then: {picture}", file=sys.stderr)
        if os.path.exists(os.path.join(findings, f"{session.index}-{slug}-before-convert.png")):
            print(f"convert-through-window: {session.label}: the window as it was converted: "
                  f"{session.index}-{slug}-before-convert.png beside it", file=sys.stderr)
    else:
        print(f"convert-through-window: {session.label}: no screenshot: {shot.stderr.strip()}", file=sys.stderr)
    with open(os.path.join(session.folder, "program.err"), encoding="utf-8", errors="replace") as file:
        errors = file.read().strip()
    if errors:
        print(f"convert-through-window: {session.label}: the program's standard error:\n{errors}", file=sys.stderr)


def parse_arguments(argv):
    """(formats, program, make_raw, raw, findings, mapped_log) as absolute paths, or None when they do not fit."""
    options = {"--formats": None, "--raw": None, "--mapped": None}
    paths = []
    arguments = list(argv[1:])
    while arguments:
        argument = arguments.pop(0)
        if argument in options:
            if not arguments or options[argument] is not None:
                return None
            options[argument] = arguments.pop(0)
        elif argument.startswith("-"):
            return None
        else:
            paths.append(argument)
    if len(paths) != (2 if options["--raw"] else 3) or options["--formats"] is None:
        return None
    # The program starts in a folder of its own: a relative path would not find it.
    absolute = [os.path.abspath(path) for path in paths]
    program, findings = absolute[0], absolute[-1]
    make_raw = absolute[1] if len(absolute) == 3 else None
    raw = os.path.abspath(options["--raw"]) if options["--raw"] else None
    mapped_log = os.path.abspath(options["--mapped"]) if options["--mapped"] else None
    return os.path.abspath(options["--formats"]), program, make_raw, raw, findings, mapped_log


def main(argv):
    # In step with the failures on stderr when both go to one file.
    sys.stdout.reconfigure(line_buffering=True)
    parsed = parse_arguments(argv)
    if parsed is None:
        print(__doc__, file=sys.stderr)
        return 2
    formats, program, make_raw, given_raw, findings, mapped_log = parsed
    FORMATS[:] = read_formats(formats) or []
    if not FORMATS:
        print(f"convert-through-window: {formats} is not a table of formats (ulvenar-writer --list-formats)",
              file=sys.stderr)
        return 2
    if given_raw is not None and not os.path.isfile(given_raw):
        print(f"convert-through-window: {given_raw} is not a file", file=sys.stderr)
        return 2
    for tool in ("xdotool", "identify", "import", "compare", "convert"):
        if shutil.which(tool) is None:
            print(f"convert-through-window: {tool} is missing (scripts/install-deps.sh package-test installs it)",
                  file=sys.stderr)
            return 2
    if "DISPLAY" not in os.environ:
        print("convert-through-window: no DISPLAY: run it through scripts/with-xvfb.sh", file=sys.stderr)
        return 2

    # A signal still ends the program being driven (the finally clauses below).
    def leave(number, _frame):
        raise SystemExit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, leave)

    scratch = tempfile.mkdtemp(prefix="ulvenar-window.")
    failed = []
    try:
        raw_folder = os.path.join(scratch, "raw")
        os.mkdir(raw_folder)
        if given_raw is None:
            raw = os.path.join(raw_folder, RAW_NAME)
            subprocess.run([make_raw, "--size", f"{RAW_WIDTH}x{RAW_HEIGHT}", raw], check=True, capture_output=True)
        else:
            raw = os.path.join(raw_folder, os.path.basename(given_raw))
            shutil.copyfile(given_raw, raw)
        reference, why = decode_reference(program, raw, scratch)
        if reference is None:
            print(f"convert-through-window: {why}", file=sys.stderr)
            return 1
        if given_raw is None and reference[1:] != (RAW_WIDTH, RAW_HEIGHT):
            print(f"convert-through-window: the decoder makes {reference[1]}x{reference[2]} of the raw file "
                  f"made at {RAW_WIDTH}x{RAW_HEIGHT}", file=sys.stderr)
            return 1
        print(f"convert-through-window: {os.path.basename(raw)}: the decoder's picture is "
              f"{reference[1]}x{reference[2]}")
        stem = os.path.splitext(os.path.basename(raw))[0]
        for index, form in enumerate(FORMATS):
            folder = os.path.join(scratch, f"format-{index}")
            os.mkdir(folder)
            session = Session(program, folder, index)
            try:
                try:
                    session.run(raw, mapped_log)
                    problems = check_output(session, stem, reference)
                except Failure as failure:
                    problems = [str(failure)]
                if problems:
                    keep_findings(session, findings, problems)
                    failed.append(form.label)
            finally:
                session.stop()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failed:
        print(f"convert-through-window: failed: {', '.join(failed)}; findings in {findings}", file=sys.stderr)
        return 1
    print(f"convert-through-window: all {len(FORMATS)} formats converted through the window")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
