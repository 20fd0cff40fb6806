"""Verdicts on the goals, their lines in the report, and what is known about a
missed one (bench/goal-notes.txt)."""
import statistics
from dataclasses import dataclass
from pathlib import Path

from .cells import ratio_cell

PASS, MISS, NOT_MEASURED = "PASS", "MISS", "n/a"
CPU_MEETS_GOAL = ("The CPU-time ratio meets the goal: the miss is in wall time only, "
                  "which the other work on the machine skews.")


@dataclass(frozen=True)
class Verdict:
    """One row of the report's goal tables."""
    picture: str   # which input: "plasma", "raw-tiff", "raw"
    format: str    # as the notes name it: "png", "convert-png"
    goal: str
    measured: str
    verdict: str   # PASS, MISS or n/a

    def tsv(self):
        return "\t".join((self.format, self.goal, self.measured, self.verdict))


@dataclass(frozen=True)
class GoalNote:
    pattern: str  # a format, or a prefix ending in * for every format it begins
    goal: str
    text: str

    def applies(self, format_, goal):
        names = format_.startswith(self.pattern[:-1]) if self.pattern.endswith("*") else format_ == self.pattern
        return names and goal == self.goal


def read_goal_notes(path):
    """The lines "FORMAT | GOAL | note" of the notes file; # starts a comment."""
    notes = []
    if not Path(path).is_file():
        return notes
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line.startswith("#") or not line.strip():
            continue
        fields = [field.strip() for field in line.split("|", 2)]
        if len(fields) == 3:
            notes.append(GoalNote(*fields))
    return notes


def note_lines(notes, format_, goal):
    """The notes of one missed goal, as Markdown sub-items."""
    return [f"  - {note.text}" for note in notes if note.applies(format_, goal)]


def round_goal_lines(goal, timing, notes, picture, key):
    """The verdict line of a RoundGoal (with its notes when missed) and its Verdict."""
    ratios = goal.ratios(timing) if timing is not None else []
    if not ratios or timing.median(goal.top) is None:
        return ([f"- n/a time: {goal.text} (a median is missing)"],
                Verdict(picture, key, goal.text, "a median is missing", NOT_MEASURED))
    ratio = statistics.median(ratios)
    verdict = PASS if ratio <= goal.limit else MISS
    cpus = [timing.cpu(name) for name, _ in goal.weights]
    cpu_ratio = ("n/a" if timing.cpu(goal.top) is None or None in cpus else
                 f"{timing.cpu(goal.top) / sum(f * c for (_, f), c in zip(goal.weights, cpus)):.3f}")
    limit = goal.limit_seconds(timing)
    lines = [f"- {verdict} time: {goal.text}: {ratio:.3f}, the median of the per-round "
             f"ratios {' '.join(f'{value:.3f}' for value in ratios)} (medians {timing.median(goal.top):.3f} s "
             f"against a limit of {limit:.3f} s; CPU time ratio {cpu_ratio})"]
    if verdict == MISS:
        lines += note_lines(notes, key, goal.text)
    return lines, Verdict(picture, key, goal.text, f"{ratio:.3f} (CPU {cpu_ratio})", verdict)


def time_goal_lines(goal, ours, theirs, notes, label, key):
    """The verdict line of a time goal (with its notes when missed) and its Verdict."""
    text = goal.text()
    if ours.median is None or theirs.median is None:
        return [f"- n/a time: {text} (a median is missing)"], Verdict(label, key, text, "a median is missing",
                                                                       NOT_MEASURED)
    ratio = ours.median / theirs.median
    verdict = PASS if goal.holds(ratio) else MISS
    cpu_ratio = ratio_cell(ours.cpu, theirs.cpu, 2)
    lines = [f"- {verdict} time: {text}: {ratio:.3f} ({ours.median:.3f} s against {theirs.median:.3f} s; "
             f"CPU time ratio {cpu_ratio})"]
    if verdict == MISS:
        if cpu_ratio != "n/a" and goal.holds(float(cpu_ratio)):
            lines.append(f"  - {CPU_MEETS_GOAL}")
        lines += note_lines(notes, key, text)
    return lines, Verdict(label, key, text, f"{ratio:.3f} (CPU {cpu_ratio})", verdict)


def memory_goal_lines(budget, ours, pixels, notes, label, key):
    text = f"peak memory <= {budget.text()}"
    if not ours.ok:
        return ["- n/a memory: ours has no measurement"], Verdict(label, key, text, "no measurement",
                                                                  NOT_MEASURED)
    peak = ours.peak_kb * 1024
    allowed = budget.bytes(pixels, ours.output_bytes)
    verdict = PASS if peak <= allowed else MISS
    lines = [f"- {verdict} memory: ours peaks at {peak / 1e6:.1f} MB against a budget of {allowed / 1e6:.1f} MB, "
             f"{budget.text()}"]
    if verdict == MISS:
        lines += note_lines(notes, key, text)
    return lines, Verdict(label, key, text, f"{peak / 1e6:.1f} MB of {allowed / 1e6:.1f} MB", verdict)
