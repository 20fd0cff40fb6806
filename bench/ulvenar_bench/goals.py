"""Every goal the benchmarks hold our programs to, and the kinds of goal: what the
writers, the whole conversions and the throughput are measured against."""
import operator
from dataclasses import dataclass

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


BITMAP = MemoryBudget(4, False)
BITMAP_AND_OUTPUT = MemoryBudget(4, True)
BITMAP_AND_INDEX = MemoryBudget(5, False)


@dataclass(frozen=True)
class WriterGoals:
    """What one writer (or the load) is held to on a picture: the first time goal's
    reference is its table's ratio column."""
    times: tuple
    memory: MemoryBudget

    @property
    def reference(self):
        return self.times[0].reference


def _ours(factor, reference, comparison="<="):
    return TimeGoal("ours", comparison, factor, reference)


# The writers by short name, and our TIFF load alone.
WRITERS = {
    "load": WriterGoals((_ours(1.1, "loadfloor"),), BITMAP),
    "jpeg": WriterGoals((_ours(0.6, "imagemagick"), _ours(1, "vips")), BITMAP_AND_OUTPUT),
    "png": WriterGoals((_ours(1.15, "pngfloor"), _ours(1, "vips", "<"), _ours(1, "imagemagick")), BITMAP_AND_OUTPUT),
    "gif": WriterGoals((_ours(0.35, "imagemagick"),), BITMAP_AND_INDEX),
    "bmp32": WriterGoals((_ours(0.5, "gm"),), BITMAP_AND_INDEX),
    "bmp24": WriterGoals((_ours(0.5, "gm"),), BITMAP_AND_INDEX),
    "bmp8": WriterGoals((_ours(0.1, "gm-map"),), BITMAP_AND_INDEX),
    "bmp4": WriterGoals((_ours(0.1, "gm-map"),), BITMAP_AND_INDEX),
}

# The whole conversion of one raw file, against the decoder followed by our transcoding.
CONVERSION_TIME = TimeGoal("ours", "<=", 1.05, "pair")
CONVERSION_TIME_TEXT = f"ours / (dcraw -T + our transcoding) <= {CONVERSION_TIME.factor:g}"
CONVERSION_MEMORY = BITMAP_AND_OUTPUT
CONVERSION_MEMORY_TEXT = f"our peak memory <= {CONVERSION_MEMORY.text()}"
# A PNG conversion deflates on every core: it is also held to the decoder plus part of a serial write.
SERIAL_PNG_FACTOR = 0.6
SERIAL_PNG = RoundGoal("ours", (("dcraw", 1), ("serial", SERIAL_PNG_FACTOR)), 1,
                       f"ours / (dcraw -T + {SERIAL_PNG_FACTOR:g} x our serial PNG transcoding) <= 1")

# Throughput: batches in one run, and our PNG writer on every core.
FLOOR_FACTOR = 1.15      # ours at most this times the all-core floor
SERIAL_FACTOR = 0.6      # ours at most this times ours on one slot, or one core
PNG_SIZE_SLACK = 0.005   # our PNG's size off the serial stream's, at most
BATCH_FLOOR = RoundGoal("ours", (("floor", 1),), FLOOR_FACTOR, f"ours / all-core floor <= {FLOOR_FACTOR:g}")
BATCH_ONE_SLOT = RoundGoal("ours", (("serial", 1),), SERIAL_FACTOR,
                           f"ours / ours on one slot <= {SERIAL_FACTOR:g}")
PNG_CORES = RoundGoal("ours", (("pngfloor", 1),), SERIAL_FACTOR, f"ours / pngfloor <= {SERIAL_FACTOR:g}")
PNG_SIZE_TEXT = f"size off the serial stream's PNG <= {PNG_SIZE_SLACK * 100:g}%"
SLOTS_MEMORY_TEXT = "our peak memory <= K x (4 B/px + output) + 40 MB"
FLAT_TEXT = "our peak over all - our peak over the first few <= one row (4 B/px + output)"


def flat_limit_kb(few_peak_kb, pixels, output_bytes):
    """The most our peak over a whole batch may reach: its peak over the first few and one
    row more. A run over a few files may end before K rows were ever held at once, which a
    run over many surely meets; growth with the number of rows, a little kept from every
    row, goes beyond it."""
    return few_peak_kb + (4 * pixels + (output_bytes or 0)) / 1024
