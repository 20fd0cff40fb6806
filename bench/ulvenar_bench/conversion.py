"""The whole conversion of the raw file, per format, against the decoder alone and
against the decoder followed by our transcoding alone; and what the decoder's
sandbox costs a conversion."""
import filecmp
import shlex
import shutil
from dataclasses import dataclass
from pathlib import Path

from . import goals as g
from .chart import Bar, Group, Marker
from .measure import OK, probe
from .rounds import megabytes_cell as _megabytes
from .rounds import ratio_table, time_in_rounds, time_measured
from .rounds import seconds_cell as _seconds
from .settings import BenchError, note
from .writers import HEADINGS, heading

TIME_GOAL = g.TimeGoal("ours", "<=", 1.05, "pair")
TIME_GOAL_TEXT = f"ours / (dcraw -T + our transcoding) <= {TIME_GOAL.factor:g}"
MEMORY_GOAL_TEXT = f"our peak memory <= {g.BITMAP_AND_OUTPUT.text()}"
LABELS = {"ours": "ours, whole conversion", "dcraw": "dcraw -T alone", "pair": "dcraw -T + our transcoding alone",
          "serial": "our PNG transcoding alone on one core"}
# A PNG conversion deflates on every core: it is also held to the decoder plus part of a serial write.
SERIAL_PNG_FACTOR = 0.6
SERIAL_PNG_GOAL = g.RoundGoal("ours", (("dcraw", 1), ("serial", SERIAL_PNG_FACTOR)), 1,
                              f"ours / (dcraw -T + {SERIAL_PNG_FACTOR:g} x our serial PNG transcoding) <= 1")
# The whole conversions the chart shows, with the single raw file's goals.
CHARTED = ("jpeg", "png")
STEM = "photo-20mp"


@dataclass(frozen=True)
class Places:
    """The raw file, and where the three commands work: the decoder alone works on a
    copy, as a conversion does, and writes its TIFF beside it."""
    raw: Path
    scratch: Path

    @property
    def copy(self):
        return self.scratch / f"{STEM}.cr2"

    @property
    def decoded(self):
        return self.scratch / f"{STEM}.tiff"

    @property
    def ours(self):
        return self.scratch / "ours"

    def pair_output(self, output_format):
        return self.scratch / f"pair-{STEM}{output_format.extension}"

    @property
    def serial_png(self):
        return self.scratch / f"serial-{STEM}.png"

    def prepare(self):
        self.ours.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.raw, self.copy)


@dataclass
class Part:
    name: str
    line: str
    state: str = "not run"
    own_kb: int | None = None
    decoder_kb: int | None = None
    own_cpu: float | None = None
    output_bytes: int | None = None
    median: float | None = None
    cpu: float | None = None

    @property
    def ok(self):
        return self.state == OK


def _q(path):
    return shlex.quote(str(path))


def run_reported(stdout, key):
    """The two numbers of ulvenar-run's line "KEY self N decoder M"."""
    for line in stdout.splitlines():
        words = line.split()
        if len(words) == 5 and words[0] == key and words[1] == "self" and words[3] == "decoder":
            return float(words[2]), float(words[4])
    return None, None


def slots_reported(stdout):
    """K and the runner's line on how it was chosen ("slots 2 by machine: 2 slot(s): ...")."""
    for line in stdout.splitlines():
        words = line.split()
        if len(words) >= 4 and words[0] == "slots" and words[1].isdigit() and words[2] == "by":
            return int(words[1]), line.strip()
    return None, None


def _probe_parts(settings, output_format, places, parts, results):
    """Each command once under /usr/bin/time, for its peak memory and its output."""
    stem = results / f"convert-{output_format.name}"
    ours, dcraw, pair = parts["ours"], parts["dcraw"], parts["pair"]
    output = places.ours / f"{STEM}{output_format.extension}"
    if not settings.built("ulvenar-run"):
        ours.state = "not built"
    else:
        measured = probe([settings.program("ulvenar-run"), "--format", output_format.name, places.ours, places.raw],
                         output, f"{stem}.ours")
        errors = [line for line in measured.stdout.splitlines() if line.startswith("[error]")]
        own, decoder = run_reported(measured.stdout, "peak_rss_kb")
        if measured.ok and own is not None:
            ours.own_kb, ours.decoder_kb = int(own), int(decoder)
            ours.own_cpu = run_reported(measured.stdout, "cpu_s")[0]
            ours.output_bytes, ours.state = measured.output_bytes, OK
        elif measured.ok:
            ours.state = "ulvenar-run printed no peak_rss_kb line"
        else:
            ours.state = f"failed: {errors[-1] if errors else measured.state}"
    measured = probe([settings.program("dcraw"), "-T", places.copy], places.decoded, f"{stem}.dcraw")
    if measured.ok:
        dcraw.decoder_kb = pair.decoder_kb = measured.peak_kb
        dcraw.output_bytes, dcraw.state = measured.output_bytes, OK
    else:
        dcraw.state = f"failed: {measured.state}"
    if not dcraw.ok:
        pair.state = "needs the decoder's TIFF"
    elif not settings.built("ulvenar-transcode"):
        pair.state = "not built"
    else:
        output = places.pair_output(output_format)
        measured = probe([settings.program("ulvenar-transcode"), output_format.name, places.decoded, output],
                         output, f"{stem}.pair")
        if measured.ok:
            pair.own_kb, pair.own_cpu, pair.output_bytes, pair.state = (measured.peak_kb, measured.cpu_s,
                                                                        measured.output_bytes, OK)
        else:
            pair.state = f"failed: {measured.state}"
    serial = parts.get("serial")
    if serial is None:
        return
    if not dcraw.ok:
        serial.state = "needs the decoder's TIFF"
    elif not settings.built("ulvenar-transcode"):
        serial.state = "not built"
    else:
        measured = probe([settings.program("ulvenar-transcode"), "--png-workers", "1", "png", places.decoded,
                          places.serial_png], places.serial_png, f"{stem}.serial")
        if measured.ok:
            serial.own_kb, serial.own_cpu, serial.output_bytes, serial.state = (measured.peak_kb, measured.cpu_s,
                                                                                measured.output_bytes, OK)
        else:
            serial.state = f"failed: {measured.state}"








def _table(parts):
    reference = parts["pair"].median
    lines = ["| command | median wall s | ratio to dcraw + ours | CPU s | our peak MB | decoder peak MB | output bytes |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for part in parts.values():
        ratio = f"{part.median / reference:.3f}" if part.median is not None and reference else "n/a"
        own, decoder, size = ((_megabytes(part.own_kb), _megabytes(part.decoder_kb),
                               "-" if part.output_bytes is None else str(part.output_bytes))
                              if part.ok else ("-", "-", "-"))
        lines.append(f"| {LABELS[part.name]} | {_seconds(part.median)} | {ratio} | {_seconds(part.cpu)} | {own} | "
                     f"{decoder} | {size} |")
    lines.append("")
    lines += [f"- {LABELS[part.name]}: `{part.line}`" for part in parts.values()]
    lines += [f"- {LABELS[part.name]} is n/a: {part.state}" for part in parts.values() if not part.ok]
    lines.append("")
    return lines


def _time_goal(parts, timing, notes, key):
    ours, pair = parts["ours"], parts["pair"]
    ratios = timing.ratios("ours", "pair") if timing and ours.median is not None and pair.median is not None else []
    if not ratios:
        return ([f"- n/a time: {TIME_GOAL_TEXT} (a median is missing)"],
                g.Verdict("raw", key, TIME_GOAL_TEXT, "a median is missing", g.NOT_MEASURED))
    ratio = timing.median_ratio("ours", "pair")
    verdict = g.PASS if TIME_GOAL.holds(ratio) else g.MISS
    cpu_ratio = f"{ours.cpu / pair.cpu:.3f}" if ours.cpu is not None and pair.cpu else "n/a"
    lines = [f"- {verdict} time: {TIME_GOAL_TEXT}: {ratio:.3f}, the median of the per-round ratios "
             f"{' '.join(f'{value:.3f}' for value in ratios)} (medians {ours.median:.3f} s against "
             f"{pair.median:.3f} s; CPU time ratio {cpu_ratio})"]
    if verdict == g.MISS:
        if cpu_ratio != "n/a" and TIME_GOAL.holds(float(cpu_ratio)):
            lines.append(f"  - {g.CPU_MEETS_GOAL}")
        lines += g.note_lines(notes, key, TIME_GOAL_TEXT)
    return lines, g.Verdict("raw", key, TIME_GOAL_TEXT, f"{ratio:.3f} (CPU {cpu_ratio})", verdict)


def _memory_goal(ours, pixels, notes, key):
    if not ours.ok:
        return (["- n/a memory: the whole conversion has no measurement"],
                g.Verdict("raw", key, MEMORY_GOAL_TEXT, "no measurement", g.NOT_MEASURED))
    peak = ours.own_kb * 1024
    allowed = g.BITMAP_AND_OUTPUT.bytes(pixels, ours.output_bytes)
    verdict = g.PASS if peak <= allowed else g.MISS
    lines = [f"- {verdict} memory: our process peaks at {peak / 1e6:.1f} MB against a budget of "
             f"{allowed / 1e6:.1f} MB, {g.BITMAP_AND_OUTPUT.text()}; the decoder, a process of its own, at "
             f"{_megabytes(ours.decoder_kb)} MB"]
    if verdict == g.MISS:
        lines += g.note_lines(notes, key, MEMORY_GOAL_TEXT)
    return lines, g.Verdict("raw", key, MEMORY_GOAL_TEXT, f"{peak / 1e6:.1f} MB of {allowed / 1e6:.1f} MB", verdict)


def _observations(parts, places, output_format):
    ours, dcraw, pair = parts["ours"], parts["dcraw"], parts["pair"]
    lines = []
    if ours.own_cpu is not None and pair.own_cpu is not None:
        lines.append("- CPU seconds of our process alone, the decoder apart (the runs under /usr/bin/time): "
                     f"{ours.own_cpu:.3f} in the whole conversion, {pair.own_cpu:.3f} in the transcoding alone")
    if ours.median is not None and dcraw.median is not None:
        lines.append("- Our share of the whole conversion's wall time, (ours - dcraw) / ours: "
                     f"{100 * (ours.median - dcraw.median) / ours.median:.1f}%")
    if ours.ok and pair.ok:
        same = filecmp.cmp(places.ours / f"{STEM}{output_format.extension}", places.pair_output(output_format),
                           shallow=False)
        lines.append("- check: the whole conversion writes the same file as our transcoding of the decoder's TIFF"
                     if same else
                     "- check: the whole conversion and our transcoding of the decoder's TIFF write different files")
    serial = parts.get("serial")
    if serial is not None and serial.ok and pair.ok:
        same = filecmp.cmp(places.serial_png, places.pair_output(output_format), shallow=False)
        lines.append("- check: our transcoding on one core and on every core write "
                     f"{'the same' if same else 'different'} files")
    return lines


def _chart_group(output_format, parts, timing, verdicts):
    """The single raw file's bars: ours, the pair as the floor, the rest as peers; the time goals."""
    kinds = {"ours": "ours", "pair": "floor"}
    group = Group(title=f"One 20-megapixel raw file to {HEADINGS.get(output_format.name, output_format.label)} "
                        "(wall s)", unit="s",
                  bars=[Bar(LABELS[part.name], part.median, kinds.get(part.name, "peer")) for part in parts.values()],
                  verdicts=[verdict.verdict for verdict in verdicts])
    if timing is not None and parts["pair"].median is not None:
        group.markers.append(Marker(f"{TIME_GOAL.factor:g} x (dcraw -T + ours)",
                                    TIME_GOAL.factor * parts["pair"].median, verdicts[0].verdict))
    if "serial" in parts and timing is not None:
        seconds = SERIAL_PNG_GOAL.limit_seconds(timing)
        if seconds is not None:
            group.markers.append(Marker(f"dcraw -T + {SERIAL_PNG_FACTOR:g} x serial", seconds, verdicts[1].verdict))
    return group


def conversion_format(run, output_format, places, pixels):
    """The section of one format: its table, per-round ratios, goals and checks; its verdicts;
    and its chart group (None for a format the chart leaves out)."""
    settings = run.settings
    key = f"convert-{output_format.name}"
    dcraw_line = f"{_q(settings.program('dcraw'))} -T {_q(places.copy)}"
    parts = {
        "ours": Part("ours", f"{_q(settings.program('ulvenar-run'))} --format {output_format.name} "
                             f"{_q(places.ours)} {_q(places.raw)}"),
        "dcraw": Part("dcraw", dcraw_line),
        "pair": Part("pair", f"{dcraw_line} && {_q(settings.program('ulvenar-transcode'))} {output_format.name} "
                             f"{_q(places.decoded)} {_q(places.pair_output(output_format))}"),
    }
    if output_format.name == "png":
        parts["serial"] = Part("serial", f"{_q(settings.program('ulvenar-transcode'))} --png-workers 1 png "
                                         f"{_q(places.decoded)} {_q(places.serial_png)}")
    note(f"probing the conversion to {output_format.name}")
    _probe_parts(settings, output_format, places, parts, run.results)
    timing = time_measured(run, key, parts.values())
    lines = [f"### {heading(output_format)}", ""] + _table(parts)
    if timing is not None and timing.timed and parts["pair"].median is not None:
        lines += [f"Per round, each command's time over {LABELS['pair']}'s in the same round:", "",
                  *ratio_table(timing, "pair", LABELS), ""]
    time_lines, time_verdict = _time_goal(parts, timing, run.notes, key)
    time_verdicts = [time_verdict]
    if "serial" in parts:
        serial_lines, serial_verdict = g.round_goal_lines(SERIAL_PNG_GOAL, timing, run.notes, "raw", key)
        time_lines += serial_lines
        time_verdicts.append(serial_verdict)
    memory_lines, memory_verdict = _memory_goal(parts["ours"], pixels, run.notes, key)
    lines += time_lines + memory_lines + _observations(parts, places, output_format) + [""]
    group = _chart_group(output_format, parts, timing, time_verdicts) if output_format.name in CHARTED else None
    return lines, time_verdicts + [memory_verdict], group


def sandbox_section(run, output_format, places):
    """The same conversion with the decoder in its sandbox and outside it, in rounds:
    measured and shown, judged against no goal."""
    settings = run.settings
    folder = places.scratch / "sandbox"
    folder.mkdir(parents=True, exist_ok=True)
    program = _q(settings.program("ulvenar-run"))
    tail = f"--format {output_format.name} {_q(folder)} {_q(places.raw)}"
    commands = [("unconfined", f"{program} --unconfined {tail}"), ("sandboxed", f"{program} {tail}")]
    lines = [f"### The decoder's sandbox: {heading(output_format)}", "",
             "The whole conversion with the decoder outside its sandbox (`--unconfined`, which the program itself "
             "never does) and in it, in rounds as above; the cost of the sandbox is the median of the "
             "per-round ratios of the second to the first. It is shown, not judged against a goal.", ""]
    timing = None
    if settings.built("ulvenar-run"):
        try:
            timing = time_in_rounds(commands, rounds=run.runs, warmup_rounds=run.warmup, runs=1, warmup_runs=0,
                                    results=run.results, label="sandbox")
        except BenchError as error:
            note(f"timing the sandbox: {error}")
    if timing is not None:
        lines += ratio_table(timing, "unconfined") + [""]
    lines += [f"- {name}: `{line}`" for name, line in commands]
    ratio = timing.median_ratio("sandboxed", "unconfined") if timing is not None else None
    if ratio is None or any(timing.failures(name) for name, _ in commands):
        why = "ulvenar-run is not built" if not settings.built("ulvenar-run") else "a run failed or was not timed"
        lines.append(f"- n/a: the sandbox's cost ({why})")
    else:
        ratios = " ".join(f"{value:.3f}" for value in timing.ratios("sandboxed", "unconfined"))
        lines.append(f"- The sandbox's cost, sandboxed / unconfined: {ratio:.3f}, the median of the per-round "
                     f"ratios {ratios}")
    return lines + [""]
