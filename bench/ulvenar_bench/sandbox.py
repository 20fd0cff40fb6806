"""What the decoder's sandbox costs a whole conversion: the same conversion with the
decoder outside it and in it, in rounds, shown and judged against no goal."""
from .formats import heading
from .measure import quote
from .rounds import ratio_table, time_in_rounds
from .settings import BenchError, note


def sandbox_section(run, output_format, places):
    """The same conversion with the decoder in its sandbox and outside it, in rounds:
    measured and shown, judged against no goal."""
    settings = run.settings
    folder = places.scratch / "sandbox"
    folder.mkdir(parents=True, exist_ok=True)
    program = quote(settings.program("ulvenar-run"))
    tail = f"--format {output_format.name} {quote(folder)} {quote(places.raw)}"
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
