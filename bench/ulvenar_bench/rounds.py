"""Commands timed side by side in interleaved rounds, judged on per-round ratios.

Each round is one hyperfine run of every command, so that a load that changes
while they are timed weighs on each alike; a goal is judged on the median of
the per-round ratios, not on the ratio of two medians taken minutes apart.
"""
import json
import statistics
from dataclasses import dataclass, field

from .measure import hyperfine
from .settings import BenchError, note


@dataclass
class Rounds:
    names: list
    timed: list = field(default_factory=list)  # per timed round: {name: Timing}

    def failures(self, name):
        return sum(round_[name].failures for round_ in self.timed if name in round_)

    def median(self, name):
        """The median over the rounds of each round's median; None if it ever failed."""
        values = [round_[name].median for round_ in self.timed if name in round_]
        return statistics.median(values) if values and self.failures(name) == 0 else None

    def cpu(self, name):
        values = [round_[name].cpu for round_ in self.timed if name in round_]
        return statistics.fmean(values) if values and self.failures(name) == 0 else None

    def ratios(self, top, bottom):
        """Per round, top's median over bottom's, in the rounds where both ran without failing."""
        return self.ratios_to(top, {bottom: 1})

    def median_ratio(self, top, bottom):
        ratios = self.ratios(top, bottom)
        return statistics.median(ratios) if ratios else None

    def ratios_to(self, top, weights):
        """Per round, top's median over the weighted sum of the others' medians in the same
        round ({"dcraw": 1, "serial": 0.6}: a limit made of two commands), in the rounds
        where every one of them ran without failing."""
        names = [top, *weights]
        ratios = []
        for round_ in self.timed:
            if any(name not in round_ or round_[name].failures for name in names):
                continue
            limit = sum(factor * round_[name].median for name, factor in weights.items())
            if limit > 0:
                ratios.append(round_[top].median / limit)
        return ratios

    def median_ratio_to(self, top, weights):
        ratios = self.ratios_to(top, weights)
        return statistics.median(ratios) if ratios else None


def time_in_rounds(commands, rounds, warmup_rounds, runs, warmup_runs, results, label, prepare=None):
    """Times (name, shell command) pairs in `warmup_rounds` untimed and `rounds` timed rounds."""
    timing = Rounds(names=[name for name, _ in commands])
    for number in range(1, warmup_rounds + rounds + 1):
        stem = results / f"{label}-round{number}"
        measured = hyperfine(commands, runs=runs, warmup=warmup_runs, json_path=f"{stem}.json",
                             log_path=f"{stem}.log", shell=True, prepare=prepare)
        untimed = number <= warmup_rounds
        note(f"{label} round {number}{' (untimed)' if untimed else ''}: "
             + ", ".join(f"{name} {measured[name].median:.3f} s" for name in timing.names))
        if not untimed:
            timing.timed.append(measured)
    return timing


def time_measured(run, label, measured, least=1):
    """Times the working records of `measured` in rounds as `run` says, and keeps each
    one's median and CPU seconds, or its failure. None when fewer than `least` work
    or the timing itself failed."""
    working = [item for item in measured if item.ok]
    if len(working) < least:
        return None
    note(f"timing {label}: {' '.join(item.name for item in working)} ({run.warmup} + {run.runs} rounds)")
    try:
        timing = time_in_rounds([(item.name, item.line) for item in working], rounds=run.runs,
                                warmup_rounds=run.warmup, runs=1, warmup_runs=0, results=run.results, label=label)
    except BenchError as error:
        note(f"timing {label}: {error}")
        return None
    for item in working:
        if timing.failures(item.name):
            item.state = f"failed in {timing.failures(item.name)} of the timed rounds"
        else:
            item.median, item.cpu = timing.median(item.name), timing.cpu(item.name)
    return timing


def _cells(values):
    return " | ".join(f"{value:.3f}" for value in values)


def ratio_table(timing, reference, labels=None):
    """Markdown: per command its median, each round's ratio to `reference`, their median."""
    labels = labels or {}
    count = len(timing.timed)
    heads = " | ".join(f"round {number}" for number in range(1, count + 1))
    lines = [f"| command | median s | {heads} | median ratio |",
             "|---|---:|" + "---:|" * count + "---:|"]
    for name in timing.names:
        ratios = timing.ratios(name, reference)
        median = timing.median(name)
        if len(ratios) != count or median is None:
            lines.append(f"| {labels.get(name, name)} | n/a |" + " n/a |" * count + " n/a |")
            continue
        lines.append(f"| {labels.get(name, name)} | {median:.3f} | {_cells(ratios)} | "
                     f"{statistics.median(ratios):.3f} |")
    return lines


def per_round_lines(timing, reference, records, whose=None):
    """Below a table timed in rounds: each record's ratio to `reference`'s time, round by
    round; nothing when the reference has no median."""
    if timing is None or not timing.timed or reference.median is None:
        return []
    labels = {record.name: record.label for record in records}
    whose = whose or f"{reference.label}'s"
    return [f"Per round, each command's time over {whose} in the same round:", "",
            *ratio_table(timing, reference.name, labels), ""]


@dataclass(frozen=True)
class RatioGoal:
    top: str
    bottom: str
    limit: float

    @staticmethod
    def parse(text):
        pair, limit = text.split("=")
        top, bottom = pair.split("/")
        return RatioGoal(top, bottom, float(limit))

    def text(self):
        return f"{self.top}/{self.bottom} <= {self.limit:g}"


def goal_rows(goals, count, ratios_of):
    """Markdown: per goal (its text() and limit) the `count` per-round ratios `ratios_of(goal)` gives,
    their median and whether it holds (n/a where a round has none); and whether every goal holds."""
    heads = " | ".join(f"round {number}" for number in range(1, count + 1))
    lines = [f"| goal | {heads} | median | verdict |", "|---|" + "---:|" * count + "---:|---|"]
    every = True
    for goal in goals:
        ratios = ratios_of(goal)
        if not ratios or len(ratios) != count:
            lines.append(f"| {goal.text()} |" + " n/a |" * count + " n/a | n/a |")
            every = False
            continue
        ratio = statistics.median(ratios)
        holds = ratio <= goal.limit
        every = every and holds
        lines.append(f"| {goal.text()} | {_cells(ratios)} | {ratio:.3f} | {'met' if holds else 'missed'} |")
    return lines, every


def check_goal_names(goals, names):
    """Stops the subcommand when a goal names a command it was not given."""
    for goal in goals:
        for name in (goal.top, goal.bottom):
            if name not in names:
                raise SystemExit(f"bench: the goal {goal.text()} names no command {name!r}")


def goal_table(timing, goals):
    """The goal rows of commands timed in rounds; and whether every goal holds."""
    return goal_rows(goals, len(timing.timed), lambda goal: timing.ratios(goal.top, goal.bottom))


def run_rounds_command(arguments, results):
    """The `rounds` subcommand: exit status 0 when every goal holds."""
    names = [name for name, _ in arguments.command]
    goals = [RatioGoal.parse(text) for text in arguments.goal]
    check_goal_names(goals, names)
    timing = time_in_rounds(arguments.command, rounds=arguments.rounds, warmup_rounds=0, runs=arguments.runs,
                            warmup_runs=arguments.warmup, results=results, label="rounds",
                            prepare=arguments.prepare)
    print(f"Ratios to {names[0]}, round by round:")
    print()
    print("\n".join(ratio_table(timing, names[0])))
    every = True
    if goals:
        lines, every = goal_table(timing, goals)
        print()
        print("\n".join(lines))
    if arguments.json:
        with open(arguments.json, "w", encoding="utf-8") as handle:
            json.dump({"names": names,
                       "rounds": [[round_[name].median for name in names] for round_ in timing.timed]},
                      handle, indent=1)
    return 0 if every else 1
