"""Throughput, the last part of the report: the batches of raw files in one run,
our PNG writer on every core, and the peak memory of every run that works on K
rows at once. Every comparison runs in interleaved rounds, and its goals are
judged on the median of the per-round ratios."""
from . import goals as g
from .cells import megabytes_cell
from .chart import Bar, Group, Marker
from .settings import BenchError, note
from .throughput_batches import BATCHES, batch_section
from .throughput_png import png_cores_section


def _peak_megabytes(command):
    return command.peak_kb * 1024 / 1e6 if command.ok and command.peak_kb else None


def memory_section(memory, flat):
    """Every run's peak against K rows' worth, the decoders' beside it; and its chart groups."""
    lines = ["### Memory of a run on K rows at once", "",
             "Our process holds at most K rows at once, each with its picture (4 bytes a pixel) and its output; "
             "the decoders are processes of their own, up to K at once, each shown by the largest. K is what the "
             "runner printed (`slots K by ...`, with the limits it was chosen from, under each table above).", "",
             "| run | K | our peak MB | budget MB | verdict | largest decoder MB | K decoders at most MB |",
             "|---|---:|---:|---:|---|---:|---:|"]
    groups = {}
    for batch, command, allowed, verdict in memory:
        decoders = (megabytes_cell(command.decoder_kb * command.slots)
                    if command.decoder_kb is not None and command.slots is not None else "-")
        lines.append(f"| {batch.title}: {command.label} | {command.slots if command.slots is not None else '-'} | "
                     f"{megabytes_cell(command.peak_kb) if command.ok else '-'} | "
                     f"{'-' if allowed is None else f'{allowed / 1e6:.1f}'} | {verdict.verdict} | "
                     f"{megabytes_cell(command.decoder_kb) if command.ok else '-'} | {decoders} |")
        group = groups.setdefault(batch.key, Group(title=f"{batch.title}: peak memory (MB)", unit="MB"))
        k = f"K={command.slots}" if command.slots is not None else "K unknown"
        group.bars.append(Bar(f"{command.label} ({k})", _peak_megabytes(command),
                              "ours" if command.name == "ours" else "peer"))
        if allowed is not None:
            group.markers.append(Marker(f"budget {k}", allowed / 1e6, verdict.verdict))
        group.verdicts.append(verdict.verdict)
    largest_output = {batch.key: command.output_bytes for batch, command, _, _ in memory if command.name == "ours"}
    for batch, command, verdict in flat:
        limit = (g.flat_limit_kb(command.peak_kb, batch.pixels, largest_output.get(batch.key))
                 if command.ok and command.peak_kb else None)
        lines.append(f"| {batch.title}: {command.label} | {command.slots if command.slots is not None else '-'} | "
                     f"{megabytes_cell(command.peak_kb) if command.ok else '-'} | - | - | "
                     f"{megabytes_cell(command.decoder_kb) if command.ok else '-'} | - |")
        group = groups.setdefault(batch.key, Group(title=f"{batch.title}: peak memory (MB)", unit="MB"))
        group.bars.append(Bar(command.label, _peak_megabytes(command), "peer"))
        if limit is not None:
            group.markers.append(Marker(f"flat: first {batch.few} + one row", limit * 1024 / 1e6,
                                        verdict.verdict))
        group.verdicts.append(verdict.verdict)
    # The largest decoder last, beside our runs rather than among them.
    for batch, command, _, _ in memory:
        if command.name == "ours" and command.ok and command.decoder_kb is not None:
            groups[batch.key].bars.append(Bar("largest decoder", command.decoder_kb * 1024 / 1e6, "peer"))
    return lines + [""], list(groups.values())


def throughput_sections(run, formats):
    """Every throughput section: its Markdown lines, verdicts and chart groups."""
    by_name = {output_format.name: output_format for output_format in formats}
    lines = ["## Throughput: batches and every core", "",
             "A batch of raw files in one run of ours (`ulvenar-run`, K rows at once as the machine allows) against "
             "the all-core floor of the same files (`xargs -P $(nproc)`, each file copied into a scratch folder as "
             "the run copies it, `dcraw -T` on the copy, `ulvenar-writer` on its TIFF, both removed after) and "
             "against the same run on one slot (`ulvenar-run --slots 1`); our PNG writer on every core against the "
             "serial floor; the peak memory of each run against K rows' worth. Each table is timed in rounds, one "
             f"hyperfine run of all its commands per round ({run.runs} rounds after {run.warmup} untimed), through "
             "`sh`; the goals are judged on the median of the per-round ratios.", ""]
    verdicts, groups, memory, flat = [], [], [], []
    for batch in BATCHES:
        if batch.format_name not in by_name:
            lines += [f"### {batch.title}", "", f"- n/a: there is no format {batch.format_name}", ""]
            continue
        try:
            found = batch_section(run, batch, by_name[batch.format_name])
        except BenchError as error:
            note(f"throughput: {batch.title}: {error}")
            lines += [f"### {batch.title}", "", f"- n/a: {error}", ""]
            continue
        lines += found.lines
        verdicts += found.verdicts
        groups += found.groups
        memory += found.memory
        flat += found.flat
    if "png" in by_name:
        png_lines, png_verdicts, png_group = png_cores_section(run, by_name["png"])
        lines += png_lines
        verdicts += png_verdicts
        groups.append(png_group)
    memory_lines, memory_groups = memory_section(memory, flat)
    return lines + memory_lines, verdicts, groups, memory_groups
