"""Running a command once under /usr/bin/time, and timing commands with hyperfine."""
import json
import os
import shlex
import subprocess
from dataclasses import dataclass
from pathlib import Path

from .record import OK
from .settings import BenchError, note


def quote(word):
    return shlex.quote(str(word))


def quote_words(words):
    """One command line for hyperfine and the reader; only words that need it are quoted."""
    return " ".join(quote(word) for word in words)


def probe(record, words, log):
    """Runs `words` once under /usr/bin/time, the record's output (if any) removed first,
    and keeps in the record what it cost, or why it failed.

    `log` is a path prefix for the command's standard output, error and time's report.
    """
    words = [str(word) for word in words]
    if record.output is not None:
        Path(record.output).unlink(missing_ok=True)
    peak_file = f"{log}.peak"
    with open(f"{log}.stdout", "w") as stdout, open(f"{log}.stderr", "w") as stderr:
        status = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", peak_file, *words],
                                stdout=stdout, stderr=stderr).returncode
    record.log = Path(f"{log}.stdout").read_text(errors="replace")
    if status != 0:
        lines = [line for line in Path(f"{log}.stderr").read_text(errors="replace").splitlines()
                 if line and not line.startswith("Command exited with non-zero status")]
        record.state = f"exit status {status}{f': {lines[-1]}' if lines else ''}"
        return record
    peak, user, system = Path(peak_file).read_text().split()[-3:]
    record.state, record.peak_kb, record.own_cpu = OK, int(peak), float(user) + float(system)
    if record.output is not None and Path(record.output).exists():
        record.output_bytes = os.stat(record.output).st_size
    return record


@dataclass
class Timing:
    """One command of one hyperfine run."""
    median: float
    mean: float
    cpu: float       # mean user + system seconds
    failures: int    # timed runs that exited with another status than 0


def hyperfine(commands, runs, warmup, json_path, log_path, shell, prepare=None):
    """Times (name, command line) pairs side by side in one hyperfine run.

    Without a shell the command lines are split into words by hyperfine; with
    one, hyperfine measures the shell's own start and takes it off.
    """
    call = ["hyperfine", "-i", "--style", "basic", "--runs", str(runs), "--warmup", str(warmup),
            "--export-json", str(json_path)]
    if not shell:
        call.append("-N")
    if prepare:
        call += ["--prepare", prepare]
    for name, line in commands:
        call += ["-n", name, line]
    with open(log_path, "w") as log:
        if subprocess.run(call, stdout=log, stderr=subprocess.STDOUT).returncode != 0:
            raise BenchError(f"hyperfine failed (see {log_path})")
    with open(json_path, encoding="utf-8") as handle:
        results = json.load(handle)["results"]
    return {result["command"]: Timing(median=result["median"], mean=result["mean"],
                                       cpu=result["user"] + result["system"],
                                       failures=sum(1 for code in result["exit_codes"] if code != 0))
            for result in results}


def time_side_by_side(run, label, records):
    """Times the working records in one hyperfine run of `run.runs` runs each, no shell
    between, and keeps each one's median and CPU seconds, or its failure."""
    working = [record for record in records if record.ok]
    if not working:
        return
    note(f"timing {label}: {' '.join(record.name for record in working)}")
    try:
        timed = hyperfine([(record.name, record.line) for record in working], runs=run.runs, warmup=run.warmup,
                          json_path=run.results / f"{label}.json", log_path=run.results / f"{label}.hyperfine.log",
                          shell=False)
    except BenchError as error:
        note(f"timing {label}: {error}")
        return
    for record in working:
        timing = timed[record.name]
        if timing.failures:
            record.state = f"failed in {timing.failures} of the timed runs"
        else:
            record.median, record.cpu = timing.median, timing.cpu
