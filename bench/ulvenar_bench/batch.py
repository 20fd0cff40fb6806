"""A batch of raw files converted in one run, as the Convert button does it, to show
that memory stays flat: the run over the first few files and the run over all of
them must reach about the same peak. Each run is timed by /usr/bin/time -v, whose
peak is the largest of our process and the decoders it waited for, so the runner's
own peak and the largest decoder's or writer's are shown apart."""
import re
import shutil
import subprocess

from .inputs import make_raw_files
from .machine import cores, cpu_model, load_average, memory_gib
from .run import set_up
from .runner import outputs_in, row_memory, run_reported, slots_reported
from .settings import BenchError, note


def time_v_field(report, name):
    match = re.search(rf"^\s*{re.escape(name)}: (.*)$", report, re.MULTILINE)
    return match.group(1).strip() if match else None


def clock_seconds(text):
    """"h:mm:ss" or "m:ss.ss" in seconds."""
    seconds = 0.0
    for part in text.split(":"):
        seconds = seconds * 60 + float(part)
    return seconds


def mb(kb):
    return "n/a" if kb is None else f"{kb / 1024:.1f}"


def convert(settings, files, format_name, results):
    """One run over `files` into a fresh folder; its log and time's report."""
    count = len(files)
    out = settings.data / f"batch-out-{count}"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    note(f"converting {count} files to {format_name}")
    time_report, log = results / f"time-{count}.txt", results / f"log-{count}.txt"
    with open(log, "w") as handle:
        status = subprocess.run(["/usr/bin/time", "-v", "-o", str(time_report), str(settings.program("ulvenar-run")),
                                 "--format", format_name, str(out), *map(str, files)], stdout=handle).returncode
    if status != 0:
        raise BenchError(f"the run over {count} files did not convert every file; see {log}")
    written = outputs_in(out)
    if len(written) != count:
        raise BenchError(f"{len(written)} outputs for {count} files in {out}")
    return log.read_text(), time_report.read_text()


def run_batch(settings, arguments):
    width, _, height = arguments.size.partition("x")
    if not (width.isdigit() and height.isdigit()) or not 1 <= arguments.few <= arguments.count:
        raise BenchError("bad arguments: --size WxH, and 1 <= --few <= --count")
    results = settings.data / "batch-results"
    if arguments.format not in set_up(settings, "batch", load=False, results=results, plasma=False, raw=False,
                                      palettes=False).known:
        raise BenchError(f"unknown format {arguments.format}")
    for program in ("ulvenar-run", "ulvenar-make-raw"):
        if not settings.built(program):
            raise BenchError(f"{settings.program(program)} is not built")
    files = make_raw_files(settings, settings.data / f"batch-raws-{arguments.size}", arguments.count, arguments.size)
    runs = {count: convert(settings, files[:count], arguments.format, results)
            for count in (arguments.few, arguments.count)}

    print(f"## Batch run: {arguments.count} raw files of {arguments.size} in one run, format {arguments.format}")
    print()
    print(f"Machine: {cpu_model()}, {cores()} cores, {memory_gib()}; load average at the end: {load_average()}.")
    print(f"Command: `/usr/bin/time -v {settings.program('ulvenar-run')} --format {arguments.format} OUT FILES...`")
    for count, (log, _) in runs.items():
        print(f"Rows at once over {count} files: `{slots_reported(log)[1] or 'not printed'}`")
    print()
    print("| files | wall time | per file | peak of the run (time -v) | ours | largest decoder or writer |")
    print("|---|---|---|---|---|---|")
    for count, (log, report) in runs.items():
        wall = time_v_field(report, "Elapsed (wall clock) time (h:mm:ss or m:ss)")
        whole = time_v_field(report, "Maximum resident set size (kbytes)")
        ours, decoder = run_reported(log, "peak_rss_kb")
        print(f"| {count} | {wall} | {clock_seconds(wall) / count:.2f} s | {mb(int(whole))} MB | {mb(ours)} MB | "
              f"{mb(decoder)} MB |")
    print()
    print(f"Our resident memory at the start of a row in the run over {arguments.count} files "
          "(MB, current / peak so far):")
    print()
    rows = sorted({1, 2, arguments.few, arguments.count // 2, arguments.count} & set(range(1, arguments.count + 1)))
    log = runs[arguments.count][0]
    print("| " + " | ".join(f"row {row}" for row in rows) + " |")
    print("|" + "---|" * len(rows))
    print("| " + " | ".join(" / ".join(mb(kb) for kb in row_memory(log, row)) for row in rows) + " |")
    print()
    few_peak = run_reported(runs[arguments.few][0], "peak_rss_kb")[0]
    all_peak = run_reported(log, "peak_rss_kb")[0]
    print(f"Our peak over {arguments.count} files is {all_peak / few_peak:.2f}x our peak over {arguments.few} files "
          "(flat means about 1).")
    return 0
