"""Our load and writers against their floors and the tools a user would otherwise
pick, on one picture: per format a table of every command, its goals and checks."""
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

from . import goals as g
from . import inputs
from .checks import check_lines
from .formats import list_formats
from .machine import commit_description, cores, cpu_model, load_average, memory_gib, system_line, tools_line
from .measure import OK, hyperfine, probe, quote_words
from .pictures import picture
from .selection import known_names, parse_only, writer_benches
from .settings import BenchError, note
from .writers import LOAD, heading


@dataclass
class Run:
    """How the comparison is run and where its files go."""
    settings: object
    runs: int
    warmup: int
    results: Path   # logs and hyperfine's JSON
    outputs: Path   # the files the commands write
    notes: list     # of goals.GoalNote


@dataclass
class Row:
    name: str
    line: str
    output: Path | None
    state: str
    peak_kb: int | None = None
    output_bytes: int | None = None
    median: float | None = None
    cpu: float | None = None

    @property
    def ok(self):
        return self.state == OK


def _number(value, digits):
    return "n/a" if value is None else f"{value:.{digits}f}"


def expand(template, run, picture, output_format, output):
    """The words of a command, placeholders filled in."""
    values = {"@BIN@": str(run.settings.bin), "@FORMAT@": output_format.name if output_format else "",
              "@IN@": str(picture.tiff), "@PPM@": str(picture.ppm), "@OUT@": str(output or "-"),
              "@DATA@": str(run.settings.data), "@IM@": run.settings.imagemagick}
    words = []
    for word in template.split():
        for key, value in values.items():
            word = word.replace(key, value)
        words.append(word)
    return words


def _probe_row(run, key, command, picture, output_format):
    extension = output_format.extension if output_format else None
    output = run.outputs / f"{key}-{command.name}{extension}" if extension else None
    words = expand(command.template, run, picture, output_format, output)
    row = Row(name=command.name, line=quote_words(words), output=output, state=OK)
    program = words[0]
    if program.startswith(str(run.settings.bin) + "/") and not Path(program).is_file():
        row.state = "not built"
    elif shutil.which(program) is None:
        row.state = f"{Path(program).name} is not installed"
    else:
        note(f"probing {key}/{command.name}")
        measured = probe(words, output, run.results / f"{key}-{command.name}")
        row.state, row.peak_kb, row.output_bytes = measured.state, measured.peak_kb, measured.output_bytes
    return row


def _time_rows(run, key, rows):
    working = [row for row in rows if row.ok]
    if not working:
        return
    note(f"timing {key}: {' '.join(row.name for row in working)}")
    try:
        timed = hyperfine([(row.name, row.line) for row in working], runs=run.runs, warmup=run.warmup,
                          json_path=run.results / f"{key}.json", log_path=run.results / f"{key}.hyperfine.log",
                          shell=False)
    except BenchError as error:
        note(f"timing {key}: {error}")
        return
    for row in working:
        timing = timed[row.name]
        if timing.failures:
            row.state = f"failed in {timing.failures} of the timed runs"
        else:
            row.median, row.cpu = timing.median, timing.cpu


def _table(rows, reference):
    lines = [f"| command | median wall s | ratio to {reference} | peak MB | output bytes | CPU s |",
             "|---|---:|---:|---:|---:|---:|"]
    reference_median = next((row.median for row in rows if row.name == reference), None)
    for row in rows:
        ratio = row.median / reference_median if row.median is not None and reference_median else None
        peak = _number(row.peak_kb * 1024 / 1e6, 1) if row.ok else "n/a"
        size = (str(row.output_bytes) if row.output_bytes is not None else "-") if row.ok else "n/a"
        lines.append(f"| {row.name} | {_number(row.median, 3)} | {_number(ratio, 2)} | {peak} | {size} | "
                     f"{_number(row.cpu, 3)} |")
    lines.append("")
    lines += [f"- {row.name}: `{row.line}`" for row in rows]
    lines += [f"- {row.name} is n/a: {row.state}" for row in rows if not row.ok]
    lines.append("")
    return lines


def time_goal_lines(goal, ours, theirs, notes, label, key):
    """The verdict line of a time goal (with its notes when missed) and its Verdict."""
    text = goal.text()
    if ours.median is None or theirs.median is None:
        return [f"- n/a time: {text} (a median is missing)"], g.Verdict(label, key, text, "a median is missing",
                                                                         g.NOT_MEASURED)
    ratio = ours.median / theirs.median
    verdict = g.PASS if goal.holds(ratio) else g.MISS
    cpu_ratio = f"{ours.cpu / theirs.cpu:.2f}" if ours.cpu is not None and theirs.cpu else "n/a"
    lines = [f"- {verdict} time: {text}: {ratio:.3f} ({ours.median:.3f} s against {theirs.median:.3f} s; "
             f"CPU time ratio {cpu_ratio})"]
    if verdict == g.MISS:
        if cpu_ratio != "n/a" and goal.holds(float(cpu_ratio)):
            lines.append(f"  - {g.CPU_MEETS_GOAL}")
        lines += g.note_lines(notes, key, text)
    return lines, g.Verdict(label, key, text, f"{ratio:.3f} (CPU {cpu_ratio})", verdict)


def memory_goal_lines(budget, ours, pixels, notes, label, key):
    text = f"peak memory <= {budget.text()}"
    if not ours.ok:
        return ["- n/a memory: ours has no measurement"], g.Verdict(label, key, text, "no measurement",
                                                                    g.NOT_MEASURED)
    peak = ours.peak_kb * 1024
    allowed = budget.bytes(pixels, ours.output_bytes)
    verdict = g.PASS if peak <= allowed else g.MISS
    lines = [f"- {verdict} memory: ours peaks at {peak / 1e6:.1f} MB against a budget of {allowed / 1e6:.1f} MB, "
             f"{budget.text()}"]
    if verdict == g.MISS:
        lines += g.note_lines(notes, key, text)
    return lines, g.Verdict(label, key, text, f"{peak / 1e6:.1f} MB of {allowed / 1e6:.1f} MB", verdict)


def compare_format(run, bench, output_format, picture, label, level):
    """The section of one format: its table, goals and checks; and its verdicts."""
    key = bench.key
    rows = [_probe_row(run, key, command, picture, output_format) for command in bench.commands]
    _time_rows(run, key, rows)
    by_name = {row.name: row for row in rows}
    title = "Load: TIFF to bitmap" if key == LOAD else heading(output_format)
    lines = ["#" * level + f" {title}", ""] + _table(rows, bench.reference)
    verdicts = []
    for goal in bench.goals:
        goal_lines, verdict = time_goal_lines(goal, by_name[goal.name], by_name[goal.reference], run.notes, label,
                                              key)
        lines += goal_lines
        verdicts.append(verdict)
    memory_lines, verdict = memory_goal_lines(bench.budget, by_name["ours"], picture.pixels, run.notes, label, key)
    lines += memory_lines
    verdicts.append(verdict)
    lines += [check_lines(check, by_name, picture, run.settings) for check in bench.checks]
    lines.append("")
    return lines, verdicts


def compare_picture(run, benches, picture, label, level):
    """Every (bench, format) pair on one picture, between the load averages."""
    lines = [f"- Load average at the start: {load_average()}",
             f"- Input: `{picture.tiff}`, {picture.width}x{picture.height} ({picture.pixels} pixels), "
             f"{picture.tiff.stat().st_size} bytes", ""]
    verdicts = []
    for bench, output_format in benches:
        section, found = compare_format(run, bench, output_format, picture, label, level)
        lines += section
        verdicts += found
    lines.append(f"Load average at the end: {load_average()}. Logs and hyperfine's JSON: `{run.results}`.")
    return lines, verdicts


def write_comparison(settings, arguments):
    """The comparison alone, on one picture, as Markdown on standard output."""
    formats = list_formats(settings)
    known = known_names(formats)
    chosen = parse_only(arguments.only, known) if arguments.only else set(known)
    results = Path(tempfile.mkdtemp(prefix="ulvenar-compare."))
    outputs = settings.data / "out"
    outputs.mkdir(parents=True, exist_ok=True)
    run = Run(settings=settings, runs=arguments.runs, warmup=arguments.warmup, results=results, outputs=outputs,
              notes=g.read_goal_notes(settings.repo / "bench" / "goal-notes.txt"))
    settings.data.mkdir(parents=True, exist_ok=True)
    if arguments.input is None:
        inputs.make_plasma(settings)
        inputs.make_plasma_ppm(settings)
    inputs.make_palettes(settings)
    tiff = Path(arguments.input) if arguments.input else settings.data / inputs.PLASMA
    lines = ["# Ulvenar benchmark comparison", "",
             f"- Machine: {cores()} cores, {cpu_model()}, {memory_gib()} memory, {system_line()}",
             f"- Tools: {tools_line()}",
             f"- Our build: `{settings.build}` (Release), commit {commit_description(settings.repo)}",
             f"- Method: per format one hyperfine run of all its commands ({run.warmup} warm-up, {run.runs} timed "
             "runs each, medians of wall time); peak memory from one separate run of each command under "
             "/usr/bin/time (maximum resident set size); MB = 10^6 bytes"]
    body, verdicts = compare_picture(run, writer_benches(formats, chosen), picture(settings, tiff, results),
                                     "input", level=2)
    print("\n".join(lines + body))
    if arguments.goals:
        with open(arguments.goals, "a", encoding="utf-8") as handle:
            handle.writelines(verdict.tsv() + "\n" for verdict in verdicts)
    return 0
