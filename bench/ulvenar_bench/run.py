"""How a run of the benchmarks is set up, the same for the report, the comparison
and the batch: the formats our transcoding program lists and those the run
measures, its inputs, where its logs and outputs go, and what is known about
missed goals."""
import tempfile
from dataclasses import dataclass
from pathlib import Path

from . import inputs
from .formats import list_formats
from .selection import known_names, parse_only
from .settings import Settings
from .verdicts import read_goal_notes


@dataclass
class Run:
    """What every section of a run reads: how it is measured and where things are."""
    settings: Settings
    formats: list   # of formats.OutputFormat, in the table's order
    known: list     # every name the run could measure, in the report's order
    chosen: set     # those it measures
    runs: int       # timed runs (or rounds) per command
    warmup: int     # untimed ones before them
    results: Path   # logs and hyperfine's JSON
    outputs: Path   # the files the writers' commands write
    notes: list     # of verdicts.GoalNote


def set_up(settings, label, only=None, runs=1, warmup=0, load=True, also=(), results=None, **wanted):
    """The run of one subcommand: `only` picks among the formats (with the load unless
    `load` is false, and the names in `also`); `wanted` says which inputs to make, as
    inputs.make_inputs takes them; the logs go to `results`, else a new folder."""
    formats = list_formats(settings)
    known = known_names(formats, with_load=load) + list(also)
    chosen = parse_only(only, known) if only else set(known)
    results = Path(results or tempfile.mkdtemp(prefix=f"ulvenar-{label}."))
    results.mkdir(parents=True, exist_ok=True)
    outputs = settings.data / "out"
    outputs.mkdir(parents=True, exist_ok=True)
    inputs.make_inputs(settings, **wanted)
    return Run(settings=settings, formats=formats, known=known, chosen=chosen, runs=runs, warmup=warmup,
               results=results, outputs=outputs, notes=read_goal_notes(settings.repo / "bench" / "goal-notes.txt"))
