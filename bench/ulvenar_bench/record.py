"""One measured command, as every table of the report keeps it: its line, what one
run of it under /usr/bin/time saw, and its medians once timed."""
from dataclasses import dataclass
from pathlib import Path

OK = "ok"


@dataclass
class Measured:
    name: str                        # hyperfine's name for it, and the goals'
    line: str                        # what hyperfine runs and the reader sees
    label: str = ""                  # its name in a table and the chart; the name when empty
    kind: str = "peer"               # the chart's colour: ours, floor or peer
    output: Path | None = None       # the file it writes, when it writes one
    state: str = "not run"           # OK, or why it is n/a
    peak_kb: int | None = None       # our process (the runner's own line), else the whole command's largest
    decoder_kb: int | None = None    # the largest decoder or writer it waited for
    own_cpu: float | None = None     # user + system seconds of our process in the run under time
    output_bytes: int | None = None  # the largest output when it writes many
    slots: int | None = None         # rows at once, as the runner printed
    slots_line: str | None = None    # and how it chose them
    log: str = ""                    # its standard output in the run under time
    median: float | None = None      # wall seconds
    cpu: float | None = None         # mean user + system seconds of the timed runs

    def __post_init__(self):
        self.label = self.label or self.name

    @property
    def ok(self):
        return self.state == OK
