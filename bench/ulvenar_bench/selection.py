"""Which formats a run measures, from --only and the formats our programs list."""
from .settings import BenchError
from .writers import LOAD, WRITER_BENCHES


def parse_only(text, known):
    """The names of a comma-separated --only, each checked against `known`."""
    names = [name for name in text.split(",") if name]
    unknown = [name for name in names if name not in known]
    if unknown:
        raise BenchError(f"unknown format {', '.join(unknown)} (known: {' '.join(known)})")
    return set(names)


def writer_benches(formats, chosen):
    """(bench, format) pairs of the comparison, in the order of the report; the load has no format."""
    by_name = {output_format.name: output_format for output_format in formats}
    return [(bench, by_name.get(bench.key)) for bench in WRITER_BENCHES
            if bench.key in chosen and (bench.key == LOAD or bench.key in by_name)]


def conversion_formats(formats, chosen):
    """The formats of the whole conversions: those the writers are compared on first, in
    the same order, then the others in the table's order."""
    order = [bench.key for bench in WRITER_BENCHES]
    ranked = sorted(formats, key=lambda f: (order.index(f.name) if f.name in order else len(order), f.index))
    return [output_format for output_format in ranked if output_format.name in chosen]


def known_names(formats, with_load=True):
    return ([LOAD] if with_load else []) + [output_format.name for output_format in formats]
