"""Our PNG writer on every core against the serial floor, against itself on one
core and against the other tools of the PNG table, on the plasma picture."""
import filecmp
import shlex
import shutil
from pathlib import Path

from . import goals as g
from . import inputs
from . import verdicts as v
from .cells import command_lines, megabytes_cell, ratio_cell, seconds_cell
from .chart import timed_group
from .checks import png_size_around
from .machine import cores
from .measure import quote_words
from .pictures import picture
from .record import Measured
from .rounds import per_round_lines, time_measured
from .runner import probe_shell
from .settings import note
from .writers import WRITER_BENCHES, expand


def png_cores_section(run, png_format):
    """Our PNG writer on every core against the serial floor, on the plasma picture: the
    section's lines, its verdicts and its chart group."""
    settings = run.settings
    note("throughput: the PNG writer on every core")
    plasma = picture(settings, settings.data / inputs.PLASMA, run.results)
    out = settings.data / "throughput" / "png-cores"
    out.mkdir(parents=True, exist_ok=True)
    transcode = settings.program("ulvenar-writer")
    png = next(bench for bench in WRITER_BENCHES if bench.key == "png")
    others = {command.name: command.template for command in png.commands}

    def writing(name, words, label, kind="peer"):
        return Measured(name, quote_words(words), label, kind, out / f"{name}.png")

    def from_table(name, label, kind="peer"):
        return writing(name, expand(others[name], run, plasma, png_format, out / f"{name}.png"), label, kind)

    commands = {
        "ours": writing("ours", [transcode, "png", plasma.tiff, out / "ours.png"], "ours, every core", "ours"),
        "pngfloor": from_table("pngfloor", "pngfloor (Sub + zlib 7, serial)", "floor"),
        "serial": writing("serial", [transcode, "--png-workers", "1", "png", plasma.tiff, out / "serial.png"],
                          "ours, one core (--png-workers 1)"),
        "vips": from_table("vips", "vips"),
        "imagemagick": from_table("imagemagick", "ImageMagick"),
    }
    for name, measured in commands.items():
        program = shlex.split(measured.line)[0]
        if shutil.which(program) is None:
            measured.state = f"{Path(program).name} is not installed or not built"
            continue
        note(f"probing png-cores/{name}")
        probe_shell(measured, run.results / f"png-cores-{name}")
    timing = time_measured(run, "png-cores", commands.values(), least=2)
    ours, floor, serial = commands["ours"], commands["pngfloor"], commands["serial"]

    lines = ["### The PNG writer on every core", "",
             f"Our transcoding to PNG of the plasma picture (`{plasma.tiff}`, {plasma.pixels} pixels), its deflate "
             f"on every core ({cores()} here), against the serial floor (`ulvenar-pngfloor`: the Sub filter and one "
             "zlib stream at level 7), against itself on one core, and against the other tools of the PNG table.",
             "", "| command | median wall s | ratio to pngfloor | CPU s | peak MB | output bytes |",
             "|---|---:|---:|---:|---:|---:|"]
    for command in commands.values():
        size = str(command.output_bytes) if command.output_bytes is not None else "-"
        lines.append(f"| {command.label} | {seconds_cell(command.median)} | "
                     f"{ratio_cell(command.median, floor.median)} | {seconds_cell(command.cpu)} | "
                     f"{megabytes_cell(command.peak_kb) if command.ok else '-'} | {size} |")
    lines += ["", *command_lines(commands.values()), ""]
    lines += per_round_lines(timing, floor, commands.values(), "pngfloor's")
    goal = g.PNG_CORES
    goal_lines, time_verdict = v.round_goal_lines(goal, timing, run.notes, "throughput", "png-cores")
    size_lines, size_verdict = _size_goal(ours, floor, run.notes)
    lines += goal_lines + size_lines
    if ours.ok and serial.ok:
        same = filecmp.cmp(out / "ours.png", out / "serial.png", shallow=False)
        lines.append(f"- check: ours on every core and on one core write {'identical' if same else 'different'} files")
    verdicts = [time_verdict, size_verdict]
    group = timed_group("The PNG writer on the plasma picture (wall s)", list(commands.values()),
                        [(goal, f"{g.SERIAL_FACTOR:g} x pngfloor", time_verdict)], timing, verdicts)
    return lines + [""], verdicts, group


def _size_goal(ours, floor, notes):
    text = g.PNG_SIZE_TEXT
    if not (ours.ok and floor.ok and ours.output_bytes and floor.output_bytes):
        return [f"- n/a size: {text} (an output is missing)"], v.Verdict("throughput", "png-cores", text,
                                                                        "an output is missing", v.NOT_MEASURED)
    serial = png_size_around(floor.output_bytes)
    off = ours.output_bytes / serial - 1
    verdict = v.PASS if abs(off) <= g.PNG_SIZE_SLACK else v.MISS
    lines = [f"- {verdict} size: {text}: {100 * off:+.3f}% ({ours.output_bytes} bytes against {serial}, the "
             f"floor's {floor.output_bytes}-byte zlib stream in 65535-byte IDAT chunks)"]
    if verdict == v.MISS:
        lines += v.note_lines(notes, "png-cores", text)
    return lines, v.Verdict("throughput", "png-cores", text, f"{100 * off:+.3f}%", verdict)
