#!/usr/bin/env python3
"""Helpers of scripts/test-kernels.sh, which boots other Debian releases'
kernels in qemu and runs the sandbox trial and a conversion in each.

Usage:
  test-kernels.py image-package
      Reads `apt-cache show --no-all-versions linux-image-amd64` on stdin and
      prints the concrete kernel package the metapackage depends on.
  test-kernels.py image-size ROOT
      The size in bytes of an ext4 image that holds ROOT (its own file system
      only) with room to spare, a whole number of MiB.
  test-kernels.py report-text DISK
      The guest's report from its results disk: the text up to the first zero byte.
  test-kernels.py wants-lsm REPORT CONFIG
      Exit status 0 when the kernel's CONFIG (/boot/config-VERSION) builds
      Landlock in but the boot in REPORT did not list it among its security
      modules, so that a boot with lsm= is worth a row of its own; 1 otherwise.
  test-kernels.py show LABEL REPORT QEMU_SECONDS
      Prints what the boot in REPORT saw: kernel, security modules, user
      namespaces, both trial runs, the conversion and the times. Exit status
      1 when the boot did not get through, the conversion failed or differed
      from the decoder's own output, or the full sandbox let an attempt
      through (anything changed outside, an attempt the decoder must not make
      done, or one it needs in its own slot refused).
  test-kernels.py table LABEL=REPORT...
      A table of attempts by boot, each boot with the full sandbox and
      without the file namespace.
"""

import os
import re
import sys

# What a decoder needs in its own slot; the probe's other attempts are what
# it must not do. A sandbox that refused these would pass for one that
# refuses everything.
NEEDED = ("read_raw", "create_in_own_slot", "empty_in_own_slot")
TRIALS = (("trial", "ulvenar-sandbox-trial PROBE"),
          ("trial-no-namespace", "ulvenar-sandbox-trial PROBE --no-namespace"))
STEP_NAMES = {"trial": "trial", "trial-no-namespace": "trial --no-namespace", "convert": "conversion",
              "reference": "dcraw -T -c"}


def image_package(text):
    for line in text.splitlines():
        if line.startswith("Depends:"):
            for alternative in line.split(":", 1)[1].split(","):
                name = alternative.split("|")[0].split()[0]
                if name.startswith("linux-image-"):
                    print(name)
                    return 0
    print("test-kernels: linux-image-amd64 depends on no linux-image-* package", file=sys.stderr)
    return 1


def image_size(root):
    device = os.lstat(root).st_dev
    total = 0
    for folder, folders, files in os.walk(root):
        folders[:] = [name for name in folders if os.lstat(os.path.join(folder, name)).st_dev == device]
        for name in files + folders:
            # ext4 spends a block at least on each file and folder.
            total += max(os.lstat(os.path.join(folder, name)).st_size, 4096)
    mib = 1 << 20
    # A fifth more for the file system's own tables, and a GiB for the guest to write in.
    print((total * 6 // 5 // mib + 1024) * mib)
    return 0


def report_text(disk):
    with open(disk, "rb") as file:
        data = file.read()
    sys.stdout.write(data.split(b"\0", 1)[0].decode("utf-8", "replace"))
    return 0


class Boot:
    """What the guest wrote: its facts ("== NAME VALUE...", then lines) and its steps."""

    def __init__(self, path):
        self.facts = {}
        self.steps = {}
        self.compare = None
        self.init = None  # the guest's uptime when its init began
        self.done = None  # and when it had run every step
        with open(path, encoding="utf-8", errors="replace") as file:
            lines = file.read().splitlines()
        section = None
        for line in lines:
            if not line.startswith("== "):
                if section is not None:
                    section.append(line)
                continue
            fields = line[3:].split()
            section = None
            if not fields:
                continue
            if fields[0] == "step" and len(fields) >= 4:
                step = self.steps.setdefault(fields[1], {"lines": [], "start": None, "end": None, "status": None})
                if fields[2] == "start":
                    step["start"] = float(fields[3])
                    section = step["lines"]
                elif fields[2] == "end" and len(fields) >= 6:
                    step["end"], step["status"] = float(fields[3]), int(fields[5])
            elif fields[0] == "compare":
                self.compare = fields[1:]
            elif fields[0] in ("init", "done") and len(fields) >= 2:
                setattr(self, fields[0], float(fields[1]))
            else:
                section = self.facts.setdefault(fields[0], [])

    def fact(self, name):
        return " ".join(self.facts.get(name, [])).strip()

    def step(self, name):
        return self.steps.get(name)

    def seconds(self, name):
        step = self.step(name)
        if step is None or step["start"] is None or step["end"] is None:
            return None
        return step["end"] - step["start"]

    def attempts(self, name):
        """{attempt: "done" or the errno name}, in the probe's order, and what changed outside."""
        verdicts, changed = {}, None
        step = self.step(name)
        for line in step["lines"] if step else []:
            fields = line.split()
            if line.startswith("changed outside:"):
                changed = [] if fields[2:] == ["none"] else fields[2:]
            elif len(fields) == 2 and fields[1] == "done":
                verdicts[fields[0]] = "done"
            elif len(fields) == 3 and fields[1] == "refused":
                verdicts[fields[0]] = fields[2]
        return verdicts, changed

    def sandbox_line(self, name):
        step = self.step(name)
        for line in step["lines"] if step else []:
            if line.startswith("decoder sandbox:"):
                return line
        return None


def failures(boot):
    found = []
    if boot.done is None:
        found.append("the guest did not get to its end")
    for name, _ in TRIALS:
        step = boot.step(name)
        if step is None or step["status"] != 0:
            found.append(f"the {STEP_NAMES[name]} did not run through")
        elif boot.sandbox_line(name) is None:
            found.append(f"the {STEP_NAMES[name]} said nothing of its sandbox")
    verdicts, changed = boot.attempts("trial")
    if verdicts:
        if changed != []:
            found.append("the full sandbox let something change outside: " + " ".join(changed or ["(not said)"]))
        for attempt, verdict in verdicts.items():
            if attempt in NEEDED and verdict != "done":
                found.append(f"the full sandbox refused {attempt}, which the decoder needs ({verdict})")
            if attempt not in NEEDED and verdict == "done":
                found.append(f"the full sandbox let {attempt} through")
    elif boot.step("trial") is not None:
        found.append("the trial reported no attempt")
    convert = boot.step("convert")
    if convert is None or convert["status"] is None:
        found.append("the conversion did not " + ("start" if convert is None else "end"))
    elif convert["status"] != 0:
        found.append(f"the conversion failed (status {convert['status']})")
    elif boot.sandbox_line("convert") is None:
        found.append("the conversion said nothing of its sandbox")
    reference = boot.step("reference")
    if reference is None or reference["status"] != 0:
        found.append("dcraw -T -c did not run through")
    if not boot.compare or boot.compare[0] != "identical":
        found.append("the converted TIFF is not dcraw's: " + " ".join(boot.compare or ["not compared"]))
    return found


def wants_lsm(report, config):
    with open(config, encoding="utf-8", errors="replace") as file:
        built_in = any(line.strip() == "CONFIG_SECURITY_LANDLOCK=y" for line in file)
    listed = Boot(report).fact("lsm").split(",")
    return 0 if built_in and "landlock" not in listed else 1


def seconds_text(value):
    return "-" if value is None else f"{value:.1f} s"


def show(label, report, qemu_seconds):
    boot = Boot(report)
    print(f"== {label}: Linux {boot.fact('uname') or '(no report)'}")
    print(f"kernel command line: {boot.fact('cmdline') or '-'}")
    lsm = boot.fact("lsm")
    landlock = "Landlock listed" if "landlock" in lsm.split(",") else "Landlock not listed"
    print(f"security modules: {lsm or '-'} ({landlock})")
    print("user namespaces: " + ("; ".join(boot.facts.get("userns", [])) or "-"))
    times = [f"{seconds_text(boot.init)} to init (guest clock)"]
    times += [f"{STEP_NAMES[name]} {seconds_text(boot.seconds(name))}" for name in STEP_NAMES]
    times.append(f"qemu {float(qemu_seconds):.0f} s in all")
    print("times: " + ", ".join(times))
    for name, command in TRIALS:
        step = boot.step(name)
        print(f"-- {command} (status {step['status'] if step else '-'})")
        for line in step["lines"] if step else []:
            print(line)
    convert = boot.step("convert")
    convert_status = convert["status"] if convert else "-"
    print(f"-- ulvenar-run --format tiff --decoder-dir /usr/lib/ulvenar/ (status {convert_status})")
    for line in convert["lines"] if convert else []:
        print(line)
    reference = boot.step("reference")
    for line in reference["lines"] if reference else []:
        print(f"dcraw: {line}")
    compare = boot.compare or ["not compared"]
    if compare[0] == "identical":
        print(f"conversion: identical to dcraw -T -c, {compare[1]} bytes")
    else:
        print("conversion: NOT identical to dcraw -T -c: " + " ".join(compare))
    found = failures(boot)
    for failure in found:
        print(f"FAILS: {failure}")
    print(f"verdict: {'fails' if found else 'holds'}")
    return 1 if found else 0


def sandbox_facts(line):
    if line is None:
        return "-", "-", "-"
    landlock = re.search(r"Landlock ABI (\d+) in force", line)
    return ("yes" if "file namespace in force" in line else "no",
            f"ABI {landlock.group(1)}" if landlock else "none",
            "yes" if "seccomp filter in force" in line else "no")


def conversion_cell(boot):
    convert = boot.step("convert")
    if convert is None:
        return "-"
    if convert["status"] is None:
        return "unfinished"
    if convert["status"] != 0:
        return f"failed {convert['status']}"
    return (boot.compare or ["-"])[0]


def table(entries):
    boots = []
    for entry in entries:
        label, _, path = entry.partition("=")
        boots.append((label, Boot(path)))
    columns = []  # (header over the pair, header, {row: cell}) per run
    rows = ["file namespace", "Landlock", "seccomp filter"]
    for label, boot in boots:
        header = f"{label} {boot.fact('uname')}".strip()
        for name, short in (("trial", "sandbox"), ("trial-no-namespace", "no namespace")):
            cells = dict(zip(rows[:3], sandbox_facts(boot.sandbox_line(name))))
            verdicts, changed = boot.attempts(name)
            for attempt, verdict in verdicts.items():
                if attempt not in rows:
                    rows.append(attempt)
                cells[attempt] = verdict
            # Which ones the boot's own section says; a count keeps the table narrow.
            cells["changed outside"] = "-" if changed is None else (f"{len(changed)} files" if changed else "none")
            if name == "trial":
                cells["conversion"] = conversion_cell(boot)
            columns.append((header if name == "trial" else "", short, cells))
    rows += ["changed outside", "conversion"]
    first = max(len(row) for row in rows + ["attempt"])
    widths = [max([len(short)] + [len(cells.get(row, "")) for row in rows]) for _, short, cells in columns]
    # A boot's header spans its two runs; widen the first where it is longer.
    for index in range(0, len(columns), 2):
        over = len(columns[index][0]) - (widths[index] + 2 + widths[index + 1])
        if over > 0:
            widths[index] += over
    lines = ["".ljust(first) + "".join("  " + (columns[i][0].ljust(widths[i] + 2 + widths[i + 1]))
                                     for i in range(0, len(columns), 2)).rstrip(),
             "attempt".ljust(first) + "".join("  " + short.ljust(width)
                                             for (_, short, _), width in zip(columns, widths)).rstrip()]
    for row in rows:
        lines.append(row.ljust(first) + "".join("  " + cells.get(row, "").ljust(width)
                                               for (_, _, cells), width in zip(columns, widths)).rstrip())
    print("\n".join(lines))
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "image-package":
        return image_package(sys.stdin.read())
    if len(argv) == 3 and argv[1] == "image-size":
        return image_size(argv[2])
    if len(argv) == 3 and argv[1] == "report-text":
        return report_text(argv[2])
    if len(argv) == 4 and argv[1] == "wants-lsm":
        return wants_lsm(argv[2], argv[3])
    if len(argv) == 5 and argv[1] == "show":
        return show(argv[2], argv[3], argv[4])
    if len(argv) >= 3 and argv[1] == "table":
        return table(argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
