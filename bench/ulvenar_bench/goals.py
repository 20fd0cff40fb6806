"""Goals, their verdicts, and what is known about a missed one (bench/goal-notes.txt)."""
import operator
import statistics
from dataclasses import dataclass
from pathlib import Path

PASS, MISS, NOT_MEASURED = "PASS", "MISS", "n/a"
CPU_MEETS_GOAL = ("The CPU-time ratio meets the goal: the miss is in wall time only, "
                  "which the other work on the machine skews.")
_COMPARISONS = {"<=": operator.le, "<": operator.lt}


@dataclass(frozen=True)
class TimeGoal:
    """Ours at most `factor` times `reference`, as medians of wall time."""
    name: str
    comparison: str  # "<=" or "<"
    factor: float
    reference: str

    def text(self):
        return f"{self.name} / {self.reference} {self.comparison} {self.factor:g}"

    def holds(self, ratio):
        return _COMPARISONS[self.comparison](ratio, self.factor)


@dataclass(frozen=True)
class MemoryBudget:
    """The peak resident memory allowed to our process, beyond 40 MB of its own."""
    bytes_per_pixel: int
    with_output: bool  # the whole output may be held as it is written

    def text(self):
        parts = ["4 B/px"]
        if self.bytes_per_pixel > 4:
            parts.append(f"{self.bytes_per_pixel - 4} B/px")
        if self.with_output:
            parts.append("output")
        return " + ".join(parts + ["40 MB"])

    def bytes(self, pixels, output_bytes):
        return self.bytes_per_pixel * pixels + ((output_bytes or 0) if self.with_output else 0) + 40_000_000


@dataclass(frozen=True)
class SlotsBudget:
    """A run that works on `slots` rows at once may hold each row's picture and output."""
    slots: int

    def text(self):
        return f"{self.slots} x (4 B/px + output) + 40 MB"

    def bytes(self, pixels, output_bytes):
        return self.slots * (4 * pixels + (output_bytes or 0)) + 40_000_000


@dataclass(frozen=True)
class RoundGoal:
    """`top` at most `limit` times a weighted sum of other commands, judged on the median
    of the per-round ratios: ("floor", 1) for "ours <= 1.15 x floor", ("dcraw", 1) and
    ("serial", 0.6) with limit 1 for "ours <= dcraw + 0.6 x serial"."""
    top: str
    weights: tuple  # of (name, factor)
    limit: float
    text: str

    def ratios(self, timing):
        return timing.ratios_to(self.top, dict(self.weights))

    def limit_seconds(self, timing):
        """Where the goal lies in seconds, from the medians over the rounds: for a chart,
        which cannot show a median of ratios."""
        medians = [timing.median(name) for name, _ in self.weights]
        if any(median is None for median in medians):
            return None
        return self.limit * sum(factor * median for (_, factor), median in zip(self.weights, medians))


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


BITMAP = MemoryBudget(4, False)
BITMAP_AND_OUTPUT = MemoryBudget(4, True)
BITMAP_AND_INDEX = MemoryBudget(5, False)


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
