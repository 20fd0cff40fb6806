"""What ulvenar-run prints beside its progress: its own and its children's (the
decoders' and writers') peak and CPU, how many rows it works on at once, its memory at each row, its
errors; what it wrote; and a command that may be it, run once under /usr/bin/time."""
from pathlib import Path

from .measure import probe


def run_reported(stdout, key):
    """The two numbers of the line "KEY self N children M"."""
    for line in stdout.splitlines():
        words = line.split()
        if len(words) == 5 and words[0] == key and words[1] == "self" and words[3] == "children":
            return float(words[2]), float(words[4])
    return None, None


def slots_reported(stdout):
    """K and the line on how it was chosen ("slots 2 by machine: 2 slot(s): ...")."""
    for line in stdout.splitlines():
        words = line.split()
        if len(words) >= 4 and words[0] == "slots" and words[1].isdigit() and words[2] == "by":
            return int(words[1]), line.strip()
    return None, None


def row_memory(stdout, row):
    """Our resident memory and peak so far at the start of `row`, in kB."""
    for line in stdout.splitlines():
        words = line.split()
        if words and words[0] == str(row) and "resident_kb" in words:
            return int(words[words.index("resident_kb") + 1]), int(words[words.index("peak_kb") + 1])
    return None, None


def failure(stdout, state):
    """Why a run failed: its last error message says more than its exit status."""
    errors = [line for line in stdout.splitlines() if line.startswith("[error]")]
    return f"failed: {errors[-1] if errors else state}"


def outputs_in(folder):
    """What a run wrote into its output folder; its hidden files are the run's own."""
    return [path for path in Path(folder).iterdir() if path.is_file() and not path.name.startswith(".")]


def probe_shell(command, log, folder=None, count=None):
    """Runs a shell command line once under /usr/bin/time; when it is our runner, its own
    lines say its peak and its K; with `folder`, it must write `count` files there."""
    if folder is not None:
        for old in outputs_in(folder):
            old.unlink()
    if not probe(command, ["sh", "-c", command.line], log).ok:
        command.state = failure(command.log, command.state)
        return
    own, decoder = run_reported(command.log, "peak_rss_kb")
    command.slots, command.slots_line = slots_reported(command.log)
    if own is not None:
        command.peak_kb, command.decoder_kb = int(own), int(decoder)
    if folder is not None:
        written = outputs_in(folder)
        if count is not None and len(written) != count:
            command.state = f"wrote {len(written)} outputs for {count} files"
            return
        command.output_bytes = max((path.stat().st_size for path in written), default=None)
