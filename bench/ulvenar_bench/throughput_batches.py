"""A batch of raw files in one run of ours, against the all-core floor and against
the same run on one slot; for the fifty small files, whether our memory stays flat.

The all-core floor of a batch is what the decoder and our transcoding cost when
nothing of ours schedules them: `xargs -P $(nproc)` over the same files, each
file copied into a scratch folder as the run copies it, decoded there with
`dcraw -T`, transcoded with `ulvenar-writer`, and its copy and TIFF removed
as the run removes them."""
import filecmp
import shutil
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from . import goals as g
from . import inputs
from . import verdicts as v
from .cells import command_lines, megabytes_cell, ratio_cell, seconds_cell
from .chart import timed_group
from .machine import cores
from .measure import quote, quote_words
from .record import Measured
from .rounds import per_round_lines, time_measured
from .runner import outputs_in, probe_shell, row_memory
from .settings import note

FEW_RUNS = 3  # runs over the first few files, the largest peak taken


@dataclass(frozen=True)
class Batch:
    key: str            # as the goal table and the notes name it
    title: str
    count: int
    width: int
    height: int
    format_name: str
    judge_serial: bool  # the goal against ours on one slot
    few: int = 0        # when not 0: the memory of a run over the first `few` files, for flatness

    @property
    def size(self):
        return f"{self.width}x{self.height}"

    @property
    def pixels(self):
        return self.width * self.height


BATCHES = (
    Batch("batch-jpeg", "Four 20-megapixel raw files to JPEG", 4, inputs.WIDTH, inputs.HEIGHT, "jpeg", True),
    Batch("batch-png", "Four 20-megapixel raw files to PNG", 4, inputs.WIDTH, inputs.HEIGHT, "png", False),
    Batch("batch50-jpeg", "Fifty small raw files to JPEG", 50, 1392, 928, "jpeg", False, few=5),
)


@dataclass
class Found:
    """What a batch's section hands the report."""
    lines: list = field(default_factory=list)
    verdicts: list = field(default_factory=list)
    groups: list = field(default_factory=list)         # the chart's time groups
    memory: list = field(default_factory=list)         # (batch, Measured, budget bytes, verdict)
    flat: list = field(default_factory=list)           # (batch, Measured over its first few, verdict)


def floor_line(settings, pattern, scratch, out, format_name, extension, png_workers=None):
    """The all-core floor over the files `pattern` names, as one shell command line."""
    transcode = quote(settings.program("ulvenar-writer"))
    if png_workers:
        transcode += f" --png-workers {png_workers}"
    # $1 is the raw file; $c its copy, ${c%.cr2}.tiff the decoder's TIFF beside it.
    script = (f'b=${{1##*/}}; b=${{b%.*}}; c={quote(scratch)}/"$b".cr2; '
              f'cp "$1" "$c" && {quote(settings.program("dcraw"))} -T "$c" && '
              f'{transcode} {format_name} "${{c%.cr2}}.tiff" {quote(out)}/"$b"{extension}; '
              's=$?; rm -f "$c" "${c%.cr2}.tiff"; exit $s')
    return f"printf '%s\\0' {pattern} | xargs -0 -P \"$(nproc)\" -n 1 sh -c {quote(script)} sh"


def _memory_goal(batch, command, key, notes):
    """Our peak against K rows' pictures and outputs, the decoder's beside it."""
    if not command.ok or command.slots is None or command.peak_kb is None:
        why = "no measurement" if not command.ok else "the runner printed no slots or peak line"
        return (f"- n/a memory ({command.label}): {g.SLOTS_MEMORY_TEXT} ({why})",
                v.Verdict("throughput", key, g.SLOTS_MEMORY_TEXT, why, v.NOT_MEASURED), None)
    budget = g.SlotsBudget(command.slots)
    allowed = budget.bytes(batch.pixels, command.output_bytes)
    peak = command.peak_kb * 1024
    verdict = v.PASS if peak <= allowed else v.MISS
    line = (f"- {verdict} memory ({command.label}): our process peaks at {peak / 1e6:.1f} MB against "
            f"{allowed / 1e6:.1f} MB, {budget.text()} with the largest output; the largest decoder, a process of "
            f"its own, at {megabytes_cell(command.decoder_kb)} MB, " +
            ("one at a time" if command.slots == 1 else f"up to {command.slots} at once"))
    lines = [line] + (v.note_lines(notes, key, g.SLOTS_MEMORY_TEXT) if verdict == v.MISS else [])
    return ("\n".join(lines),
            v.Verdict("throughput", key, g.SLOTS_MEMORY_TEXT,
                      f"{peak / 1e6:.1f} MB of {allowed / 1e6:.1f} MB (K={command.slots})", verdict),
            allowed)


def batch_section(run, batch, output_format):
    settings = run.settings
    note(f"throughput: {batch.title}")
    folder = settings.data / f"throughput-raws-{batch.size}"
    # Exactly the batch's files, so that one glob names them.
    files = inputs.make_raw_files(settings, folder, batch.count, batch.size, only_these=True)
    pattern = f"{quote(folder)}/IMG_*.CR2"
    work = settings.data / "throughput" / batch.key
    places = {name: work / name for name in ("ours", "serial", "floor", "few")}
    for place in places.values():
        place.mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix="ulvenar-floor."))
    runner = quote(settings.program("ulvenar-run"))
    png_workers = 1 if output_format.name == "png" else None
    floor_label = "all-core floor" + (" (serial PNG writer)" if png_workers else "")
    commands = {
        "ours": Measured("ours", f"{runner} --format {output_format.name} {quote(places['ours'])} {pattern}",
                         "ours, one run", "ours"),
        "floor": Measured("floor", floor_line(settings, pattern, scratch, places["floor"], output_format.name,
                                              output_format.extension, png_workers), floor_label, "floor"),
        "serial": Measured("serial",
                           f"{runner} --slots 1 --format {output_format.name} {quote(places['serial'])} {pattern}",
                           "ours, one run on one slot"),
    }
    try:
        for name, command in commands.items():
            if name != "floor" and not settings.built("ulvenar-run"):
                command.state = "not built"
                continue
            note(f"probing {batch.key}/{name}")
            probe_shell(command, run.results / f"{batch.key}-{name}", places[name], batch.count)
        timing = time_measured(run, batch.key, commands.values(), least=2)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    ours, floor, serial = commands["ours"], commands["floor"], commands["serial"]

    found = Found()
    lines = [f"### {batch.title}", "",
             f"{batch.count} raw files of {batch.size} (`ulvenar-make-raw --size {batch.size} --count {batch.count}`, "
             f"in `{folder}`), to {output_format.label}. The floor runs {cores()} at once (`nproc`).", "",
             "| command | median wall s | ratio to the floor | CPU s | rows at once | our peak MB | "
             "largest decoder MB | largest output bytes |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for command in commands.values():
        at_once = str(command.slots) if command.slots is not None else (str(cores()) if command is floor else "-")
        own = megabytes_cell(command.peak_kb) if command.ok and command is not floor else "-"
        decoder = megabytes_cell(command.decoder_kb if command is not floor else command.peak_kb) if command.ok else "-"
        size = str(command.output_bytes) if command.ok and command.output_bytes is not None else "-"
        lines.append(f"| {command.label} | {seconds_cell(command.median)} | "
                     f"{ratio_cell(command.median, floor.median)} | {seconds_cell(command.cpu)} | {at_once} | {own} | "
                     f"{decoder} | {size} |")
    lines += ["", "The floor's largest decoder is the largest process of its chains (`/usr/bin/time`).", ""]
    lines += command_lines(commands.values())
    lines += [f"- how K was chosen ({command.label}): `{command.slots_line}`"
              for command in (ours, serial) if command.slots_line]
    lines.append("")
    lines += per_round_lines(timing, floor, commands.values(), "the floor's")

    goals = [(g.BATCH_FLOOR, f"{g.FLOOR_FACTOR:g} x floor")]
    if batch.judge_serial:
        goals.append((g.BATCH_ONE_SLOT, f"{g.SERIAL_FACTOR:g} x one slot"))
    time_verdicts = []
    for goal, _ in goals:
        goal_lines, verdict = v.round_goal_lines(goal, timing, run.notes, "throughput", batch.key)
        lines += goal_lines
        time_verdicts.append(verdict)
    marked = [(goal, label, verdict) for (goal, label), verdict in zip(goals, time_verdicts)]
    if not batch.judge_serial and ours.median is not None and serial.median is not None:
        lines.append(f"- ours over ours on one slot (shown, not judged): "
                     f"{timing.median_ratio('ours', 'serial'):.3f}, the median of the per-round ratios")
    memory_verdicts = []
    for command, key in ((ours, batch.key), (serial, f"{batch.key}-one-slot")):
        line, verdict, allowed = _memory_goal(batch, command, key, run.notes)
        lines.append(line)
        memory_verdicts.append(verdict)
        found.memory.append((batch, command, allowed, verdict))
    if batch.few:
        few, flat_lines, flat_verdict = _flatness(run, batch, files, places["few"], ours)
        lines += flat_lines
        memory_verdicts.append(flat_verdict)
        found.flat.append((batch, few, flat_verdict))
    lines += _same_outputs(places, ours, floor, serial)
    found.lines = lines + [""]
    found.verdicts = time_verdicts + memory_verdicts
    found.groups.append(timed_group(f"{batch.title}: one run (wall s)", list(commands.values()), marked, timing,
                                    time_verdicts))
    return found


def _flatness(run, batch, files, folder, ours):
    """Our peak over the whole batch against our peak over its first few files (the largest
    of a few runs): the run over the few, the lines and the Verdict."""
    settings = run.settings
    few = Measured("few", quote_words([settings.program("ulvenar-run"), "--format", batch.format_name, folder,
                                       *files[:batch.few]]), f"ours over the first {batch.few}")
    peaks = []
    if ours.ok and settings.built("ulvenar-run"):
        note(f"probing {batch.key}/few, {FEW_RUNS} times")
        for number in range(1, FEW_RUNS + 1):
            probe_shell(few, run.results / f"{batch.key}-few{number}", folder, batch.few)
            if not few.ok or few.peak_kb is None:
                break
            peaks.append(few.peak_kb)
    if not (ours.ok and few.ok and ours.peak_kb and len(peaks) == FEW_RUNS):
        return (few, [f"- n/a memory flat: {g.FLAT_TEXT} ({few.state if not few.ok else ours.state})"],
                v.Verdict("throughput", batch.key, g.FLAT_TEXT, "no measurement", v.NOT_MEASURED))
    few.peak_kb = max(peaks)
    allowance_mb = (4 * batch.pixels + (ours.output_bytes or 0)) / 1e6
    limit = g.flat_limit_kb(few.peak_kb, batch.pixels, ours.output_bytes)
    verdict = v.PASS if ours.peak_kb <= limit else v.MISS
    growth = f"{(ours.peak_kb - few.peak_kb) * 1024 / 1e6:+.1f} MB"
    lines = [f"- {verdict} memory flat: {g.FLAT_TEXT}: {growth} against {allowance_mb:.1f} MB "
             f"({megabytes_cell(ours.peak_kb)} MB over {batch.count} files; over the first {batch.few}, the largest of "
             f"{FEW_RUNS} runs, {megabytes_cell(few.peak_kb)} MB, the runs "
             f"{' '.join(megabytes_cell(peak) for peak in peaks)} MB; "
             f"K={few.slots}; ratio {ours.peak_kb / few.peak_kb:.3f})",
             f"- {few.label}: `{few.line}`"]
    lines += v.note_lines(run.notes, batch.key, g.FLAT_TEXT) if verdict == v.MISS else []
    rows = sorted({1, 2, batch.few, batch.count // 2, batch.count})
    lines += ["", f"Our resident memory at the start of a row of the run over {batch.count} files (MB, current / "
              "peak so far):", "",
              "| " + " | ".join(f"row {row}" for row in rows) + " |", "|" + "---:|" * len(rows),
              "| " + " | ".join(" / ".join(megabytes_cell(kb) for kb in row_memory(ours.log, row)) for row in rows)
              + " |", ""]
    return few, lines, v.Verdict("throughput", batch.key, g.FLAT_TEXT, growth, verdict)


def _same_outputs(places, ours, floor, serial):
    """Our run, its one-slot twin and the floor write the same bytes: the writers' output never
    depends on how many rows or threads work at once."""
    lines = []
    for other in (floor, serial):
        if not (ours.ok and other.ok):
            continue
        names = sorted(path.name for path in outputs_in(places["ours"]))
        same = [name for name in names if (places[other.name] / name).is_file()
                and filecmp.cmp(places["ours"] / name, places[other.name] / name, shallow=False)]
        lines.append(f"- check: {len(same)} of {len(names)} of our outputs are byte-identical to those of "
                     f"{other.label}")
    return lines
