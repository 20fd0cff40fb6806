#!/usr/bin/env python3
"""Times commands side by side in interleaved rounds and judges their ratios.

Each round is one hyperfine run of every command, so that a load that changes
while they are timed weighs on each alike; the verdict is the median of the
per-round ratios of each command's median to the first command's.

    bench/rounds.py --rounds 5 --runs 3 \\
        --command unconfined 'build/bin/ulvenar-convert-one --unconfined 0 raw.cr2 out' \\
        --command sandboxed  'build/bin/ulvenar-convert-one 0 raw.cr2 out' \\
        [--prepare 'rm -f out/*'] [--goal sandboxed/unconfined=1.02] [--json rounds.json]

Prints a Markdown table: per command its median time over all rounds, each
round's ratio to the first command and the median ratio; then, for every
--goal A/B=LIMIT, the per-round ratios of A to B, their median and whether it
is at most LIMIT. Exit status 0 when every goal holds.
"""
import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--command", nargs=2, action="append", metavar=("NAME", "COMMAND"), required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--prepare", default=None, help="run before every timed run")
    parser.add_argument("--goal", action="append", default=[], metavar="A/B=LIMIT",
                        help="the most the median per-round ratio of A to B may be")
    parser.add_argument("--json", default=None, help="write every round's medians here")
    arguments = parser.parse_args(argv)
    if len(arguments.command) < 2:
        parser.error("give at least two commands: the first is the reference")
    return arguments


def one_round(commands, runs, warmup, prepare):
    """The median wall seconds of each command in one hyperfine run."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        call = ["hyperfine", "--style", "none", "--runs", str(runs), "--warmup", str(warmup),
                "--export-json", export.name]
        if prepare:
            call += ["--prepare", prepare]
        for name, command in commands:
            call += ["--command-name", name, command]
        subprocess.run(call, check=True, stdout=subprocess.DEVNULL)
        with open(export.name, encoding="utf-8") as handle:
            results = json.load(handle)["results"]
    return [result["median"] for result in results]


def main(argv):
    arguments = parse_arguments(argv)
    if shutil.which("hyperfine") is None:
        sys.exit("rounds.py: hyperfine is missing (scripts/install-deps.sh bench)")
    names = [name for name, _ in arguments.command]
    rounds = []
    for number in range(arguments.rounds):
        rounds.append(one_round(arguments.command, arguments.runs, arguments.warmup, arguments.prepare))
        print(f"round {number + 1}: " + ", ".join(f"{n} {s:.3f} s" for n, s in zip(names, rounds[-1])),
              file=sys.stderr)

    round_heads = " | ".join(f"round {i + 1}" for i in range(len(rounds)))
    print(f"| command | median s | {round_heads} (ratio to {names[0]}) | median ratio |")
    print("|---|---|" + "---|" * len(rounds) + "---|")
    for index, name in enumerate(names):
        seconds = statistics.median(r[index] for r in rounds)
        ratios = [r[index] / r[0] for r in rounds]
        cells = " | ".join(f"{value:.3f}" for value in ratios)
        print(f"| {name} | {seconds:.3f} | {cells} | {statistics.median(ratios):.3f} |")

    verdict_ok = True
    if arguments.goal:
        print()
        print(f"| goal | {round_heads} | median | verdict |")
        print("|---|" + "---|" * len(rounds) + "---|---|")
    for goal in arguments.goal:
        pair, limit = goal.split("=")
        top, bottom = (names.index(part) for part in pair.split("/"))
        ratios = [r[top] / r[bottom] for r in rounds]
        ratio = statistics.median(ratios)
        holds = ratio <= float(limit)
        verdict_ok = verdict_ok and holds
        cells = " | ".join(f"{value:.3f}" for value in ratios)
        print(f"| {pair} <= {limit} | {cells} | {ratio:.3f} | {'met' if holds else 'missed'} |")
    if arguments.json:
        with open(arguments.json, "w", encoding="utf-8") as handle:
            json.dump({"names": names, "rounds": rounds}, handle, indent=1)
    return 0 if verdict_ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
