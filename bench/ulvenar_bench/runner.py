"""What ulvenar-run prints beside its progress: its own and the largest decoder's
peak and CPU, how many rows it works on at once, its memory at each row, its errors;
and what it wrote."""
from pathlib import Path


def run_reported(stdout, key):
    """The two numbers of the line "KEY self N decoder M"."""
    for line in stdout.splitlines():
        words = line.split()
        if len(words) == 5 and words[0] == key and words[1] == "self" and words[3] == "decoder":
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
