"""The benchmarks of our load, writers and whole conversions: one program, run as
`python3 bench/ulvenar_bench SUBCOMMAND ...` once our programs are built (the
scripts bench/report.sh, bench/compare.sh and bench/batch.sh install the
packages, build, and then call it). bench/README.md explains every subcommand.
"""
import argparse
import sys
import tempfile
from pathlib import Path

# Run as a folder, this file is no part of a package: make the package importable,
# and leave no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from ulvenar_bench import inputs  # noqa: E402
from ulvenar_bench.batch import run_batch  # noqa: E402
from ulvenar_bench.compare import write_comparison  # noqa: E402
from ulvenar_bench.report import write_report  # noqa: E402
from ulvenar_bench.moments import run_moments_command  # noqa: E402
from ulvenar_bench.rounds import run_rounds_command  # noqa: E402
from ulvenar_bench.settings import BenchError, load_settings  # noqa: E402


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("needs a positive number")
    return value


def not_negative(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("needs a number, 0 or more")
    return value


def parser():
    top = argparse.ArgumentParser(prog="ulvenar_bench", description=__doc__,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = top.add_subparsers(dest="subcommand", required=True)

    report = commands.add_parser("report", help="write the benchmark report (docs/benchmarks.md)")
    report.add_argument("--quick", action="store_true",
                        help="2 timed runs and no warm-up per command: rough figures in a fraction of the time")
    report.add_argument("--runs", type=positive, help="timed runs per command (default 5)")
    report.add_argument("--warmup", type=not_negative, help="untimed runs per command before them (default 1)")
    report.add_argument("--only", metavar="FORMATS",
                        help="comma-separated short names, load and throughput (default: all; tiff has only the whole "
                             "conversion)")
    report.add_argument("--output", metavar="FILE", help="where the report goes (default docs/benchmarks.md)")

    compare = commands.add_parser("compare", help="the writers against the other tools, Markdown on standard output")
    compare.add_argument("--runs", type=positive, default=5, help="timed runs per command (default 5)")
    compare.add_argument("--warmup", type=not_negative, default=1, help="untimed runs per command (default 1)")
    compare.add_argument("--only", metavar="FORMATS", help="comma-separated short names, and load (default: all)")
    compare.add_argument("--input", metavar="TIFF", help="another 8-bit RGB TIFF instead of the plasma picture")
    compare.add_argument("--goals", metavar="FILE",
                         help="also append every verdict to FILE: format, goal, measured, verdict, tab-separated")

    batch = commands.add_parser("batch", help="one run over many raw files: does memory stay flat?")
    batch.add_argument("--count", type=positive, default=50, help="files in the whole batch (default 50)")
    batch.add_argument("--few", type=positive, default=5, help="files in the short run it is compared with (5)")
    batch.add_argument("--size", default="1392x928", help="pixels of each raw file (default 1392x928)")
    batch.add_argument("--format", default="jpeg", help="output format, short name (default jpeg)")

    rounds = commands.add_parser("rounds", help="commands timed side by side in rounds, judged on per-round ratios")
    rounds.add_argument("--command", nargs=2, action="append", metavar=("NAME", "COMMAND"), required=True,
                        help="a shell command and its name; the first is the reference of the ratio table")
    rounds.add_argument("--rounds", type=positive, default=5)
    rounds.add_argument("--runs", type=positive, default=3, help="timed runs of each command per round")
    rounds.add_argument("--warmup", type=not_negative, default=1, help="untimed runs of each command per round")
    rounds.add_argument("--prepare", help="a shell command run before every timed run")
    rounds.add_argument("--goal", action="append", default=[], metavar="A/B=LIMIT",
                        help="the most the median per-round ratio of A to B may be")
    rounds.add_argument("--json", help="write every round's medians here")

    moments = commands.add_parser("moments", help="commands timed to their first output and to their end, in rounds")
    moments.add_argument("--command", nargs=2, action="append", metavar=("NAME", "COMMAND"), required=True,
                         help="a shell command naming its output folder {out}, and its name")
    moments.add_argument("--rounds", type=positive, default=7)
    moments.add_argument("--warmup", type=not_negative, default=1, help="untimed rounds before them (default 1)")
    moments.add_argument("--goal", action="append", default=[], metavar="MOMENT:A/B=LIMIT",
                         help="the most the median per-round ratio of A to B may be, at the first output or in total")

    commands.add_parser("inputs", help="make the inputs in the data folder")
    return top


def main(argv):
    top = parser()
    arguments = top.parse_args(argv)
    if arguments.subcommand == "rounds" and len(arguments.command) < 2:
        top.error("rounds needs at least two commands: the first is the reference")
    settings = load_settings()
    try:
        if arguments.subcommand == "report":
            runs, warmup = (2, 0) if arguments.quick else (5, 1)
            arguments.runs = arguments.runs or runs
            arguments.warmup = warmup if arguments.warmup is None else arguments.warmup
            return write_report(settings, arguments, argv[1:])
        if arguments.subcommand == "compare":
            return write_comparison(settings, arguments)
        if arguments.subcommand == "batch":
            return run_batch(settings, arguments)
        if arguments.subcommand == "rounds":
            with tempfile.TemporaryDirectory(prefix="ulvenar-rounds.") as results:
                return run_rounds_command(arguments, Path(results))
        if arguments.subcommand == "moments":
            with tempfile.TemporaryDirectory(prefix="ulvenar-moments.") as scratch:
                return run_moments_command(arguments, Path(scratch))
        inputs.make_inputs(settings)
        return 0
    except BenchError as error:
        print(f"bench: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
