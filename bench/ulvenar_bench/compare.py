"""Our load and writers against their floors and the tools a user would otherwise
pick, on one picture: per format a table of every command, its goals and checks."""
import shutil
from pathlib import Path

from . import inputs
from . import verdicts as v
from .cells import command_lines, megabytes_cell, ratio_cell, seconds_cell
from .checks import check_lines
from .formats import heading
from .machine import commit_description, cores, cpu_model, load_average, memory_gib, system_line, tools_line
from .measure import probe, quote_words, time_side_by_side
from .pictures import picture
from .record import Measured
from .run import set_up
from .selection import writer_benches
from .settings import note
from .writers import LOAD, expand


def _probe_row(run, key, command, picture, output_format):
    extension = output_format.extension if output_format else None
    output = run.outputs / f"{key}-{command.name}{extension}" if extension else None
    words = expand(command.template, run, picture, output_format, output)
    row = Measured(command.name, quote_words(words), output=output)
    program = words[0]
    if program.startswith(str(run.settings.bin) + "/") and not Path(program).is_file():
        row.state = "not built"
    elif shutil.which(program) is None:
        row.state = f"{Path(program).name} is not installed"
    else:
        note(f"probing {key}/{command.name}")
        probe(row, words, run.results / f"{key}-{command.name}")
    return row


def _table(rows, reference):
    lines = [f"| command | median wall s | ratio to {reference} | peak MB | output bytes | CPU s |",
             "|---|---:|---:|---:|---:|---:|"]
    reference_median = next((row.median for row in rows if row.name == reference), None)
    for row in rows:
        peak = megabytes_cell(row.peak_kb) if row.ok else "n/a"
        size = (str(row.output_bytes) if row.output_bytes is not None else "-") if row.ok else "n/a"
        lines.append(f"| {row.name} | {seconds_cell(row.median)} | {ratio_cell(row.median, reference_median, 2)} | "
                     f"{peak} | {size} | {seconds_cell(row.cpu)} |")
    lines.append("")
    lines += command_lines(rows)
    lines.append("")
    return lines


def compare_format(run, bench, output_format, picture, label, level):
    """The section of one format: its table, goals and checks; and its verdicts."""
    key = bench.key
    rows = [_probe_row(run, key, command, picture, output_format) for command in bench.commands]
    time_side_by_side(run, key, rows)
    by_name = {row.name: row for row in rows}
    title = "Load: TIFF to bitmap" if key == LOAD else heading(output_format)
    lines = ["#" * level + f" {title}", ""] + _table(rows, bench.goals.reference)
    verdicts = []
    for goal in bench.goals.times:
        goal_lines, verdict = v.time_goal_lines(goal, by_name[goal.name], by_name[goal.reference], run.notes,
                                                label, key)
        lines += goal_lines
        verdicts.append(verdict)
    memory_lines, verdict = v.memory_goal_lines(bench.goals.memory, by_name["ours"], picture.pixels, run.notes,
                                                label, key)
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
    run = set_up(settings, "compare", arguments.only, arguments.runs, arguments.warmup,
                 plasma=arguments.input is None, raw=False)
    tiff = Path(arguments.input) if arguments.input else settings.data / inputs.PLASMA
    lines = ["# Ulvenar benchmark comparison", "",
             f"- Machine: {cores()} cores, {cpu_model()}, {memory_gib()} memory, {system_line()}",
             f"- Tools: {tools_line()}",
             f"- Our build: `{settings.build}` (Release), commit {commit_description(settings.repo)}",
             f"- Method: per format one hyperfine run of all its commands ({run.warmup} warm-up, {run.runs} timed "
             "runs each, medians of wall time); peak memory from one separate run of each command under "
             "/usr/bin/time (maximum resident set size); MB = 10^6 bytes"]
    body, verdicts = compare_picture(run, writer_benches(run.formats, run.chosen), picture(settings, tiff, run.results),
                                     "input", level=2)
    print("\n".join(lines + body))
    if arguments.goals:
        with open(arguments.goals, "a", encoding="utf-8") as handle:
            handle.writelines(verdict.tsv() + "\n" for verdict in verdicts)
    return 0
