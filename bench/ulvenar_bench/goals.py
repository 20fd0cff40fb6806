"""Goals, their verdicts, and what is known about a missed one (bench/goal-notes.txt)."""
import operator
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
