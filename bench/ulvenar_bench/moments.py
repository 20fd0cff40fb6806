"""Commands run side by side in interleaved rounds, each timed to two moments:
when its first output appears in its output folder ("first"), and when it is
done ("total"). A program that prints "convert_to_summary_ms X" (the window's
batch, `ulvenar-window-batch`) is done when its own clock says: from the press
of Convert to the summary, without its start-up. Goals are judged on the
median of the per-round ratios.

Each command names its output folder as {out}: a folder of its own, emptied
before every run. The order of the commands turns by one each round, so that
none always runs first on a machine that has just cooled down.
"""
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

from .rounds import check_goal_names, goal_rows
from .settings import BenchError, note

OWN_CLOCK = re.compile(r"^convert_to_summary_ms ([0-9.]+)$", re.MULTILINE)
POLL_SECONDS = 0.001  # how often the output folder is looked at: the first moment's grain


@dataclass
class Timing:
    first: float | None  # seconds to the first output; None when none came
    total: float


@dataclass
class Moments:
    names: list
    timed: list = field(default_factory=list)  # per timed round: {name: Timing}

    def values(self, name, moment):
        return [getattr(round_[name], moment) for round_ in self.timed]

    def median(self, name, moment):
        values = self.values(name, moment)
        return statistics.median(values) if values and None not in values else None

    def ratios(self, moment, top, bottom):
        ratios = []
        for round_ in self.timed:
            a, b = getattr(round_[top], moment), getattr(round_[bottom], moment)
            if a is None or b is None or b <= 0:
                return None
            ratios.append(a / b)
        return ratios


def _clear(folder):
    for entry in os.scandir(folder):
        if entry.is_dir(follow_symlinks=False):
            shutil.rmtree(entry.path)
        else:
            os.unlink(entry.path)


def _first_output(folder):
    with os.scandir(folder) as entries:
        return any(not entry.name.startswith(".") for entry in entries)


def run_once(command, out, log):
    """Runs one shell command line, its output folder emptied first; its Timing."""
    _clear(out)
    with open(log, "w", encoding="utf-8") as said:
        start = time.monotonic()
        process = subprocess.Popen(["sh", "-c", command], stdout=said, stderr=subprocess.STDOUT)
        first = None
        while process.poll() is None:
            if first is None and _first_output(out):
                first = time.monotonic() - start
            time.sleep(POLL_SECONDS)
        total = time.monotonic() - start
    if first is None and _first_output(out):
        first = total  # it came between the last look and the end
    text = Path(log).read_text(encoding="utf-8", errors="replace")
    if process.returncode != 0:
        raise BenchError(f"{command!r} ended with status {process.returncode}:\n{text[-2000:]}")
    own = OWN_CLOCK.search(text)
    return Timing(first, float(own.group(1)) / 1000 if own else total)


def time_moments(commands, rounds, warmup, scratch):
    """(name, command with {out}) pairs, `warmup` untimed rounds then `rounds` timed ones."""
    names = [name for name, _ in commands]
    lines = dict(commands)
    timing = Moments(names)
    folders = {name: Path(tempfile.mkdtemp(prefix=f"moments-{name}-", dir=scratch)) for name in names}
    try:
        for number in range(warmup + rounds):
            turn = number % len(names)
            measured = {}
            for name in names[turn:] + names[:turn]:
                out = folders[name] / "out"
                out.mkdir(exist_ok=True)
                measured[name] = run_once(lines[name].replace("{out}", str(out)), out, folders[name] / "said.log")
            untimed = number < warmup
            note(f"round {number + 1}{' (untimed)' if untimed else ''}: " +
                 ", ".join(f"{name} first {_seconds(measured[name].first)} total {measured[name].total:.3f}"
                           for name in names))
            if not untimed:
                timing.timed.append(measured)
    finally:
        for folder in folders.values():
            shutil.rmtree(folder, ignore_errors=True)
    return timing


def _seconds(value):
    return "n/a" if value is None else f"{value:.3f}"


@dataclass(frozen=True)
class MomentGoal:
    moment: str
    top: str
    bottom: str
    limit: float

    @staticmethod
    def parse(text):
        moment, rest = text.split(":", 1)
        if moment not in ("first", "total"):
            raise ValueError(f"a goal's moment is first or total, not {moment!r}")
        pair, limit = rest.split("=")
        top, bottom = pair.split("/")
        return MomentGoal(moment, top, bottom, float(limit))

    def text(self):
        return f"{self.moment}: {self.top}/{self.bottom} <= {self.limit:g}"


def tables(timing, goals):
    """Markdown: each command's medians, then per goal its per-round ratios; and whether every goal holds."""
    count = len(timing.timed)
    lines = ["| command | first output, median s | total, median s |", "|---|---:|---:|"]
    for name in timing.names:
        lines.append(f"| {name} | {_seconds(timing.median(name, 'first'))} | {_seconds(timing.median(name, 'total'))} |")
    every = True
    if goals:
        rows, every = goal_rows(goals, count, lambda goal: timing.ratios(goal.moment, goal.top, goal.bottom))
        lines += ["", *rows]
    return lines, every


def run_moments_command(arguments, scratch):
    """The `moments` subcommand: exit status 0 when every goal holds."""
    names = [name for name, _ in arguments.command]
    goals = [MomentGoal.parse(text) for text in arguments.goal]
    check_goal_names(goals, names)
    for name, line in arguments.command:
        if "{out}" not in line:
            raise SystemExit(f"bench: the command {name!r} names no output folder {{out}}")
    timing = time_moments(arguments.command, arguments.rounds, arguments.warmup, scratch)
    lines, every = tables(timing, goals)
    print("\n".join(lines))
    return 0 if every else 1
