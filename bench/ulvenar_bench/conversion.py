"""The whole conversion of the raw file, per format, against the decoder alone and
against the decoder followed by our transcoding alone."""
import filecmp
import shutil
from dataclasses import dataclass
from pathlib import Path

from . import goals as g
from . import verdicts as v
from .cells import command_lines, megabytes_cell, ratio_cell, seconds_cell
from .chart import Bar, Group, Marker
from .formats import heading, title
from .measure import probe, quote
from .record import Measured
from .rounds import per_round_lines, time_measured
from .runner import failure, run_reported
from .settings import note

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


def _probe_parts(settings, output_format, places, parts, results):
    """Each command once under /usr/bin/time, for its peak memory and its output."""
    stem = results / f"convert-{output_format.name}"
    ours, dcraw, pair = parts["ours"], parts["dcraw"], parts["pair"]
    if not settings.built("ulvenar-run"):
        ours.state = "not built"
    else:
        probe(ours, [settings.program("ulvenar-run"), "--format", output_format.name, places.ours, places.raw],
              f"{stem}.ours")
        own, decoder = run_reported(ours.log, "peak_rss_kb")
        if not ours.ok:
            ours.state = failure(ours.log, ours.state)
        elif own is None:
            ours.state, ours.own_cpu = "ulvenar-run printed no peak_rss_kb line", None
        else:
            ours.peak_kb, ours.decoder_kb = int(own), int(decoder)
            ours.own_cpu = run_reported(ours.log, "cpu_s")[0]
    probe(dcraw, [settings.program("dcraw"), "-T", places.copy], f"{stem}.dcraw")
    # The decoder is no process of ours: its peak goes in the decoder's column.
    dcraw.decoder_kb, dcraw.peak_kb = dcraw.peak_kb, None
    if not dcraw.ok:
        dcraw.state = f"failed: {dcraw.state}"
    transcodes = [(pair, [output_format.name, places.decoded, pair.output])]
    if "serial" in parts:
        transcodes.append((parts["serial"], ["--png-workers", "1", "png", places.decoded, places.serial_png]))
    for part, words in transcodes:
        if not dcraw.ok:
            part.state = "needs the decoder's TIFF"
        elif not settings.built("ulvenar-writer"):
            part.state = "not built"
        elif not probe(part, [settings.program("ulvenar-writer"), *words], f"{stem}.{part.name}").ok:
            part.state = f"failed: {part.state}"
    pair.decoder_kb = dcraw.decoder_kb


def _table(parts):
    reference = parts["pair"].median
    lines = ["| command | median wall s | ratio to dcraw + ours | CPU s | our peak MB | decoder peak MB | output bytes |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for part in parts.values():
        own, decoder, size = ((megabytes_cell(part.peak_kb), megabytes_cell(part.decoder_kb),
                               "-" if part.output_bytes is None else str(part.output_bytes))
                              if part.ok else ("-", "-", "-"))
        lines.append(f"| {part.label} | {seconds_cell(part.median)} | {ratio_cell(part.median, reference)} | "
                     f"{seconds_cell(part.cpu)} | {own} | {decoder} | {size} |")
    lines.append("")
    lines += command_lines(parts.values())
    lines.append("")
    return lines


def _time_goal(parts, timing, notes, key):
    ours, pair = parts["ours"], parts["pair"]
    ratios = timing.ratios("ours", "pair") if timing and ours.median is not None and pair.median is not None else []
    if not ratios:
        return ([f"- n/a time: {g.CONVERSION_TIME_TEXT} (a median is missing)"],
                v.Verdict("raw", key, g.CONVERSION_TIME_TEXT, "a median is missing", v.NOT_MEASURED))
    ratio = timing.median_ratio("ours", "pair")
    verdict = v.PASS if g.CONVERSION_TIME.holds(ratio) else v.MISS
    cpu_ratio = ratio_cell(ours.cpu, pair.cpu)
    lines = [f"- {verdict} time: {g.CONVERSION_TIME_TEXT}: {ratio:.3f}, the median of the per-round ratios "
             f"{' '.join(f'{value:.3f}' for value in ratios)} (medians {ours.median:.3f} s against "
             f"{pair.median:.3f} s; CPU time ratio {cpu_ratio})"]
    if verdict == v.MISS:
        if cpu_ratio != "n/a" and g.CONVERSION_TIME.holds(float(cpu_ratio)):
            lines.append(f"  - {v.CPU_MEETS_GOAL}")
        lines += v.note_lines(notes, key, g.CONVERSION_TIME_TEXT)
    return lines, v.Verdict("raw", key, g.CONVERSION_TIME_TEXT, f"{ratio:.3f} (CPU {cpu_ratio})", verdict)


def _memory_goal(ours, pixels, notes, key):
    if not ours.ok:
        return (["- n/a memory: the whole conversion has no measurement"],
                v.Verdict("raw", key, g.CONVERSION_MEMORY_TEXT, "no measurement", v.NOT_MEASURED))
    peak = ours.peak_kb * 1024
    allowed = g.CONVERSION_MEMORY.bytes(pixels, ours.output_bytes)
    verdict = v.PASS if peak <= allowed else v.MISS
    lines = [f"- {verdict} memory: our process peaks at {peak / 1e6:.1f} MB against a budget of "
             f"{allowed / 1e6:.1f} MB, {g.CONVERSION_MEMORY.text()}; the decoder, a process of its own, at "
             f"{megabytes_cell(ours.decoder_kb)} MB"]
    if verdict == v.MISS:
        lines += v.note_lines(notes, key, g.CONVERSION_MEMORY_TEXT)
    return lines, v.Verdict("raw", key, g.CONVERSION_MEMORY_TEXT, f"{peak / 1e6:.1f} MB of {allowed / 1e6:.1f} MB",
                            verdict)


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
    group = Group(title=f"One 20-megapixel raw file to {title(output_format)} "
                        "(wall s)", unit="s",
                  bars=[Bar(part.label, part.median, part.kind) for part in parts.values()],
                  verdicts=[verdict.verdict for verdict in verdicts])
    if timing is not None and parts["pair"].median is not None:
        group.markers.append(Marker(f"{g.CONVERSION_TIME.factor:g} x (dcraw -T + ours)",
                                    g.CONVERSION_TIME.factor * parts["pair"].median, verdicts[0].verdict))
    if "serial" in parts and timing is not None:
        seconds = g.SERIAL_PNG.limit_seconds(timing)
        if seconds is not None:
            group.markers.append(Marker(f"dcraw -T + {g.SERIAL_PNG_FACTOR:g} x serial", seconds, verdicts[1].verdict))
    return group


def conversion_format(run, output_format, places, pixels):
    """The section of one format: its table, per-round ratios, goals and checks; its verdicts;
    and its chart group (None for a format the chart leaves out)."""
    settings = run.settings
    key = f"convert-{output_format.name}"
    dcraw_line = f"{quote(settings.program('dcraw'))} -T {quote(places.copy)}"
    transcode = quote(settings.program("ulvenar-writer"))
    pair_output = places.pair_output(output_format)
    parts = {
        "ours": Measured("ours", f"{quote(settings.program('ulvenar-run'))} --format {output_format.name} "
                                 f"{quote(places.ours)} {quote(places.raw)}", "ours, whole conversion", "ours",
                         places.ours / f"{STEM}{output_format.extension}"),
        "dcraw": Measured("dcraw", dcraw_line, "dcraw -T alone", output=places.decoded),
        "pair": Measured("pair", f"{dcraw_line} && {transcode} {output_format.name} {quote(places.decoded)} "
                                 f"{quote(pair_output)}", "dcraw -T + our transcoding alone", "floor", pair_output),
    }
    if output_format.name == "png":
        parts["serial"] = Measured("serial", f"{transcode} --png-workers 1 png {quote(places.decoded)} "
                                             f"{quote(places.serial_png)}", "our PNG transcoding alone on one core",
                                   output=places.serial_png)
    note(f"probing the conversion to {output_format.name}")
    _probe_parts(settings, output_format, places, parts, run.results)
    timing = time_measured(run, key, parts.values())
    lines = [f"### {heading(output_format)}", ""] + _table(parts)
    lines += per_round_lines(timing, parts["pair"], parts.values())
    time_lines, time_verdict = _time_goal(parts, timing, run.notes, key)
    time_verdicts = [time_verdict]
    if "serial" in parts:
        serial_lines, serial_verdict = v.round_goal_lines(g.SERIAL_PNG, timing, run.notes, "raw", key)
        time_lines += serial_lines
        time_verdicts.append(serial_verdict)
    memory_lines, memory_verdict = _memory_goal(parts["ours"], pixels, run.notes, key)
    lines += time_lines + memory_lines + _observations(parts, places, output_format) + [""]
    group = _chart_group(output_format, parts, timing, time_verdicts) if output_format.name in CHARTED else None
    return lines, time_verdicts + [memory_verdict], group
