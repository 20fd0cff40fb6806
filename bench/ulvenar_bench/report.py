"""The benchmark report, docs/benchmarks.md: the machine, every goal with its
verdict, the writers on two pictures, the whole conversion of a raw file, the
throughput of batches and of the PNG writer on every core; and its chart,
docs/benchmarks-chart.svg beside it."""
import time
from pathlib import Path

from . import goals as g
from . import inputs
from . import verdicts as v
from .chart import write_chart
from .compare import compare_picture
from .conversion import Places, conversion_format
from .machine import commit_description, cores, cpu_model, load_average, memory_gib, system_line, tools_line
from .pictures import picture
from .run import set_up
from .sandbox import sandbox_section
from .selection import conversion_formats, writer_benches
from .settings import note
from .throughput import throughput_sections

THROUGHPUT = "throughput"  # the name --only gives the throughput sections

PICTURES = (
    ("plasma", "the plasma picture", inputs.PLASMA,
     "`{path}`: `convert -seed 7 -size 5472x3648 plasma:fractal` at 8 bits, laid out as the decoder lays out its "
     "TIFFs (see bench/README.md)."),
    ("raw-tiff", "the raw file's TIFF", inputs.RAW_TIFF,
     "`{path}`: what `dcraw -T` makes of the raw file of the whole conversions below. It carries the decoder's "
     "ICC profile, which ImageMagick copies into its JPEG (so its file is longer than cjpeg's by the profile) and "
     "the others leave out."),
)


def _factor(key, reference):
    """The factor of a writer's time goal against `reference`, as the prose gives it."""
    return next(f"{goal.factor:g}" for goal in g.WRITERS[key].times if goal.reference == reference)


GOALS_INTRODUCTION = (
    "Time goals are ratios of median wall times in one table; memory goals are the peak resident memory of our own "
    f"process. The goals: JPEG at most {_factor('jpeg', 'imagemagick')}x ImageMagick and no slower than vips; PNG "
    f"within {_factor('png', 'pngfloor')}x of the Sub filter + zlib level 7 floor (and faster than vips, no slower "
    f"than ImageMagick's unfiltered file); GIF at most {_factor('gif', 'imagemagick')}x ImageMagick; BMP 32 and 24 "
    f"at most {_factor('bmp32', 'gm')}x GraphicsMagick; BMP 8 and 4 at most {_factor('bmp8', 'gm-map')}x "
    f"GraphicsMagick's `+dither -map`; our load within {_factor('load', 'loadfloor')}x of a bare libtiff load; a "
    f"whole conversion within {g.CONVERSION_TIME.factor:g}x of `dcraw -T` plus our transcoding alone; the peak "
    "memory of a conversion at most 4 bytes per pixel plus the output plus 40 MB beyond the decoder's own (for GIF "
    "and BMP, whose output is no more than a byte per pixel in memory, 4 + 1 bytes per pixel + 40 MB). A conversion "
    f"to PNG, which deflates on every core, is also held to `dcraw -T` plus {g.SERIAL_PNG_FACTOR:g}x our PNG "
    f"transcoding on one core. Throughput: a batch of raw files in one run within {g.FLOOR_FACTOR:g}x of the all-core "
    "floor (the same files through `dcraw -T` and our transcoding, `xargs -P $(nproc)`), four 20-megapixel files to "
    f"JPEG also at most {g.SERIAL_FACTOR:g}x the same run on one slot; our PNG writer on every core at most "
    f"{g.SERIAL_FACTOR:g}x the serial Sub + zlib 7 floor, its file within {g.PNG_SIZE_SLACK * 100:g}% of the serial "
    "stream's; a run's peak memory at most K x (4 bytes per pixel + output) + 40 MB for K rows at once, and flat from "
    "5 to 50 small files (the peak over 50 no more than one row, its picture and output, above the largest peak of "
    "three runs over 5).")


def conversion_introduction(raw, width, height, run):
    return [
        f"`{raw}`: {raw.stat().st_size} bytes, a {width}x{height} photo-like scene mosaicked through an RGGB filter "
        "and stored as an uncompressed 16-bit DNG under a .cr2 name (`ulvenar-make-raw`, the tests' raw fixture, "
        "fixed seed).",
        "The whole conversion is `ulvenar-run`: the program's own conversion run (the checks, the copy of the raw "
        "file into the private temporary folder, the bundled decoder, the load, the writer, the output test and the "
        "clean-up), with a console for the window that answers Yes (the output exists from the run before) and "
        "opens nothing. It is timed against the decoder alone and against the decoder followed by "
        f"`ulvenar-writer`, our load and writer alone: per format, {run.runs} rounds (after {run.warmup} "
        "untimed) of one hyperfine run of the three commands (for PNG a fourth, our transcoding on one core) back "
        "to back, through `sh` (whose own start hyperfine measures and subtracts), so that a changing load weighs "
        "on them alike. Wall times are "
        "medians over the rounds, and every round's ratios are shown below the table; the time goal is judged on "
        "the median of the per-round ratios. CPU seconds are means and include the decoder's. Our peak is the "
        "maximum resident set of our process alone (the conversion prints its own and the decoder's; for the pair, "
        "`ulvenar-writer` under `/usr/bin/time`); the decoder's is its own process's.",
        ""]


def summary(verdicts, notes, chart=None):
    lines = ["## Goals", "", GOALS_INTRODUCTION, ""]
    if chart is not None:
        lines += [f"The chart ({chart}): per measurement, ours against the floor and the others, the goals marked.",
                  "", f"![ours against the floors and the other tools, the goals marked]({chart})", ""]
    if not verdicts:
        return lines + ["No goal was measured.", ""]
    writers = [verdict for verdict in verdicts if verdict.picture not in ("raw", THROUGHPUT)]
    if writers:
        cells, order = {}, []
        for verdict in writers:
            key = (verdict.format, verdict.goal)
            if key not in cells:
                order.append(key)
            cells.setdefault(key, {})[verdict.picture] = f"{verdict.measured} {verdict.verdict}"
        lines += ["The writers (bench/compare.sh), measured / verdict on each picture:", "",
                  "| format | goal | plasma picture | raw file's TIFF |", "|---|---|---|---|"]
        lines += [f"| {format_} | {goal} | {cells[(format_, goal)].get('plasma', '-')} | "
                  f"{cells[(format_, goal)].get('raw-tiff', '-')} |" for format_, goal in order]
        lines.append("")
    conversions = [verdict for verdict in verdicts if verdict.picture == "raw"]
    if conversions:
        lines += ["The whole conversion of the raw file:", "", "| format | goal | measured | verdict |",
                  "|---|---|---|---|"]
        lines += [f"| {v.format.removeprefix('convert-')} | {v.goal} | {v.measured} | {v.verdict} |"
                  for v in conversions]
        lines.append("")
    throughput = [verdict for verdict in verdicts if verdict.picture == THROUGHPUT]
    if throughput:
        lines += ["Throughput:", "", "| measurement | goal | measured | verdict |", "|---|---|---|---|"]
        lines += [f"| {v.format} | {v.goal} | {v.measured} | {v.verdict} |" for v in throughput]
        lines.append("")
    counts = {kind: sum(1 for v in verdicts if v.verdict == kind) for kind in (v.PASS, v.MISS, v.NOT_MEASURED)}
    lines.append(f"{counts[v.PASS]} met, {counts[v.MISS]} missed, {counts[v.NOT_MEASURED]} not measured.")
    if counts[v.MISS]:
        lines += ["", "Misses (their tables below say more):", ""]
        for verdict in verdicts:
            if verdict.verdict == v.MISS:
                lines.append(f"- {verdict.picture}, {verdict.format}: {verdict.goal}: {verdict.measured}")
                lines += v.note_lines(notes, verdict.format, verdict.goal)
    return lines + [""]


def _stamp(seconds):
    return time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(seconds))


def machine_section(run, started, finished, load_at_start, load_at_end, commit, invocation, quick):
    minutes = round((finished - started) / 60)
    lines = ["## The machine and the run", "",
             f"- CPU: {cpu_model()}, {cores()} cores available",
             f"- Memory: {memory_gib()}; {system_line()}",
             f"- Load average (1, 5, 15 minutes): {load_at_start} at the start, {load_at_end} at the end. Every "
             "timed command shares the cores with whatever else runs, so only ratios within one table are meant to "
             "be compared.",
             f"- Started {_stamp(started)}, finished {_stamp(finished)} ({minutes} minutes)",
             f"- Tools: {tools_line()}",
             f"- Our build: `{run.settings.build}` (Release), commit {commit}",
             f"- Made by: `{invocation}`, {run.warmup} warm-up and {run.runs} timed runs per command"
             + (" (the quick mode: rough figures)" if quick else "")]
    if run.chosen != set(run.known):
        lines.append(f"- Only these formats: {' '.join(name for name in run.known if name in run.chosen)}")
    return lines + [""]


def write_report(settings, arguments, argv):
    started, load_at_start, commit = time.time(), load_average(), commit_description(settings.repo)
    run = set_up(settings, "report", arguments.only, arguments.runs, arguments.warmup, also=[THROUGHPUT])
    results, chosen = run.results, run.chosen
    sections, verdicts, groups, memory_groups = [], [], [], []
    benches = writer_benches(run.formats, chosen)
    for label, title, name, introduction in PICTURES:
        if not benches:
            break
        tiff = settings.data / name
        note(f"comparing on {tiff}")
        body, found = compare_picture(run, benches, picture(settings, tiff, results), label, level=3)
        sections += [f"## The writers on {title}", "", introduction.format(path=tiff), ""] + body + [""]
        verdicts += found

    converted = conversion_formats(run.formats, chosen)
    if converted:
        places = Places(raw=settings.data / inputs.RAW, scratch=settings.data / "conversion")
        places.prepare()
        raw_picture = picture(settings, settings.data / inputs.RAW_TIFF, results)
        sections += ["## The whole conversion of a raw file", ""]
        sections += conversion_introduction(places.raw, raw_picture.width, raw_picture.height, run)
        for output_format in converted:
            body, found, group = conversion_format(run, output_format, places, raw_picture.pixels)
            sections += body
            verdicts += found
            groups += [group] if group is not None else []
        sections += sandbox_section(run, converted[0], places)

    if THROUGHPUT in chosen:
        body, found, throughput_groups, memory_groups = throughput_sections(run, run.formats)
        sections += body
        verdicts += found
        groups += throughput_groups

    finished, load_at_end = time.time(), load_average()
    invocation = " ".join(["bench/report.sh", *argv])
    lines = ["# Benchmark report", "",
             "Made by `bench/report.sh`; do not edit by hand. bench/README.md explains the columns and the commands.",
             ""]
    output = Path(arguments.output).resolve() if arguments.output else settings.repo / "docs" / "benchmarks.md"
    output.parent.mkdir(parents=True, exist_ok=True)
    chart = None
    if groups or memory_groups:
        chart = output.with_name(f"{output.stem}-chart.svg")
        write_chart(chart, f"Ulvenar benchmarks, {_stamp(finished)}" + (" (quick mode: rough)" if arguments.quick
                                                                         else ""), groups + memory_groups)
    lines += machine_section(run, started, finished, load_at_start, load_at_end, commit, invocation,
                             arguments.quick)
    lines += summary(verdicts, run.notes, chart.name if chart else None) + sections
    part = output.with_name(output.name + ".part")
    part.write_text("\n".join(lines).rstrip("\n") + "\n", encoding="utf-8")
    part.replace(output)
    note(f"wrote {output}{f' and {chart}' if chart else ''} (logs and hyperfine's JSON: {results})")
    return 0
