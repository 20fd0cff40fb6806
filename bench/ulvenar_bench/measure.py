"""Running a command once under /usr/bin/time, and timing commands with hyperfine."""
import json
import os
import shlex
import subprocess
from dataclasses import dataclass
from pathlib import Path

from .settings import BenchError

OK = "ok"


@dataclass
class Probe:
    """One run under /usr/bin/time: whether it worked and what it cost."""
    state: str                    # OK, or why the command is n/a
    peak_kb: int | None = None    # maximum resident set size
    cpu_s: float | None = None    # user + system
    output_bytes: int | None = None
    stdout: str = ""

    @property
    def ok(self):
        return self.state == OK


def quote_words(words):
    """One command line for hyperfine and the reader; only words that need it are quoted."""
    return " ".join(shlex.quote(str(word)) for word in words)


def probe(words, output, log):
    """Runs `words` once under /usr/bin/time, its output file (if any) removed first.

    `log` is a path prefix for the command's standard output, error and time's report.
    """
    words = [str(word) for word in words]
    if output is not None:
        Path(output).unlink(missing_ok=True)
    peak_file = f"{log}.peak"
    with open(f"{log}.stdout", "w") as stdout, open(f"{log}.stderr", "w") as stderr:
        status = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", peak_file, *words],
                                stdout=stdout, stderr=stderr).returncode
    captured = Path(f"{log}.stdout").read_text(errors="replace")
    if status != 0:
        lines = [line for line in Path(f"{log}.stderr").read_text(errors="replace").splitlines()
                 if line and not line.startswith("Command exited with non-zero status")]
        why = f": {lines[-1]}" if lines else ""
        return Probe(state=f"exit status {status}{why}", stdout=captured)
    peak, user, system = Path(peak_file).read_text().split()[-3:]
    size = os.stat(output).st_size if output is not None and Path(output).exists() else None
    return Probe(state=OK, peak_kb=int(peak), cpu_s=float(user) + float(system), output_bytes=size,
                 stdout=captured)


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
