"""The report's chart: per measurement, a bar for ours, the floor and each peer on
a scale of its own, and a dashed line where each goal lies. SVG written by hand,
so that it needs nothing beyond the standard library and shows on any Markdown
viewer that shows images."""
from dataclasses import dataclass, field
from html import escape
from pathlib import Path

COLOURS = {"ours": "#2166ac", "floor": "#636363", "peer": "#bdbdbd"}
GOAL_COLOUR = "#d6604d"
WIDTH = 900
LABEL_WIDTH = 290   # the bars' names, right-aligned against the bars
BAR_WIDTH = 480
BAR_HEIGHT = 16
BAR_GAP = 6
FONT = "font-family=\"DejaVu Sans, Verdana, sans-serif\""


@dataclass(frozen=True)
class Bar:
    label: str
    value: float | None   # None: not measured, drawn as such
    kind: str             # "ours", "floor" or "peer"


@dataclass(frozen=True)
class Marker:
    label: str
    value: float
    verdict: str = ""     # PASS, MISS or n/a, shown beside the label


@dataclass
class Group:
    """One measurement: its bars in one unit, and its goals."""
    title: str
    unit: str                 # "s" or "MB"
    bars: list = field(default_factory=list)
    markers: list = field(default_factory=list)
    verdicts: list = field(default_factory=list)  # of every goal of the measurement, drawn or not

    def scale_top(self):
        values = [bar.value for bar in self.bars if bar.value is not None] + [m.value for m in self.markers]
        return max(values) * 1.08 if values and max(values) > 0 else 1.0


def timed_group(title, records, marked, timing, verdicts):
    """The bars of a table timed in rounds, one per measured command; `marked` pairs each
    drawn goal with its label and Verdict."""
    markers = []
    for goal, label, verdict in marked:
        seconds = goal.limit_seconds(timing) if timing is not None else None
        if seconds is not None:
            markers.append(Marker(label, seconds, verdict.verdict))
    return Group(title=title, unit="s", markers=markers, verdicts=[verdict.verdict for verdict in verdicts],
                 bars=[Bar(record.label, record.median, record.kind) for record in records])


def _text(x, y, content, size=12, anchor="start", colour="#000", weight="normal"):
    return (f'<text x="{x:.1f}" y="{y:.1f}" font-size="{size}" text-anchor="{anchor}" fill="{colour}" '
            f'font-weight="{weight}" {FONT}>{escape(content)}</text>')


def _tally(verdicts):
    counts = [(sum(1 for v in verdicts if v == kind), name) for kind, name in
              (("PASS", "met"), ("MISS", "missed"), ("n/a", "not measured"))]
    return ", ".join(f"{count} {name}" for count, name in counts if count)


def _verdict_colour(verdicts):
    return GOAL_COLOUR if "MISS" in verdicts else "#1b7837" if "PASS" in verdicts else "#636363"


def _number(value, unit):
    return f"{value:.2f} {unit}" if unit == "s" else f"{value:.0f} {unit}"


def _group(group, top):
    """The SVG elements of one group starting at `top`, and the height it takes."""
    elements = [_text(10, top + 14, group.title, size=13, weight="bold")]
    if group.verdicts:
        elements.append(_text(WIDTH - 10, top + 14, _tally(group.verdicts), size=12, anchor="end",
                              colour=_verdict_colour(group.verdicts), weight="bold"))
    y = top + 22
    # One row per goal above the bars, so that labels of nearby goals never overlap.
    scale = BAR_WIDTH / group.scale_top()
    for marker in group.markers:
        x = LABEL_WIDTH + marker.value * scale
        anchor = "end" if x > LABEL_WIDTH + BAR_WIDTH * 0.6 else "start"
        verdict = f" {marker.verdict}" if marker.verdict else ""
        elements.append(_text(x + (-3 if anchor == "end" else 3), y + 11,
                              f"goal: {marker.label} = {_number(marker.value, group.unit)}{verdict}", size=10,
                              anchor=anchor, colour=GOAL_COLOUR))
        y += 14
    bars_top = y + 2
    y = bars_top
    for bar in group.bars:
        elements.append(_text(LABEL_WIDTH - 8, y + BAR_HEIGHT - 4, bar.label, size=11, anchor="end"))
        if bar.value is None:
            elements.append(_text(LABEL_WIDTH + 4, y + BAR_HEIGHT - 4, "n/a", size=11, colour="#636363"))
        else:
            length = max(bar.value * scale, 1.0)
            elements.append(f'<rect x="{LABEL_WIDTH}" y="{y}" width="{length:.1f}" height="{BAR_HEIGHT}" '
                            f'fill="{COLOURS.get(bar.kind, COLOURS["peer"])}"/>')
            elements.append(_text(LABEL_WIDTH + length + 4, y + BAR_HEIGHT - 4, _number(bar.value, group.unit),
                                  size=11))
        y += BAR_HEIGHT + BAR_GAP
    bars_bottom = y - BAR_GAP
    elements.append(f'<line x1="{LABEL_WIDTH}" y1="{bars_top - 2}" x2="{LABEL_WIDTH}" y2="{bars_bottom + 2}" '
                    'stroke="#000" stroke-width="1"/>')
    marker_top = top + 22
    for marker in group.markers:
        x = LABEL_WIDTH + marker.value * scale
        elements.append(f'<line x1="{x:.1f}" y1="{marker_top + 13}" x2="{x:.1f}" y2="{bars_bottom + 3}" '
                        f'stroke="{GOAL_COLOUR}" stroke-width="1.5" stroke-dasharray="5,3"/>')
    return elements, bars_bottom + 18 - top


def _legend(top):
    elements, x = [], 10
    for kind, name in (("ours", "ours"), ("floor", "floor"), ("peer", "others")):
        elements.append(f'<rect x="{x}" y="{top}" width="12" height="12" fill="{COLOURS[kind]}"/>')
        elements.append(_text(x + 16, top + 10, name, size=11))
        x += 90
    elements.append(f'<line x1="{x}" y1="{top + 6}" x2="{x + 24}" y2="{top + 6}" stroke="{GOAL_COLOUR}" '
                    'stroke-width="1.5" stroke-dasharray="5,3"/>')
    elements.append(_text(x + 30, top + 10, "goal (from the medians; the verdict is judged on the median of the "
                                            "per-round ratios)", size=11))
    return elements


def render(title, groups):
    """The whole chart as SVG text."""
    elements = [_text(10, 22, title, size=15, weight="bold")] + _legend(34)
    y = 62
    for group in groups:
        body, height = _group(group, y)
        elements += body
        y += height
    height = y + 4
    return "\n".join([f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
                      f'viewBox="0 0 {WIDTH} {height}">',
                      f'<rect width="{WIDTH}" height="{height}" fill="#fff"/>', *elements, "</svg>", ""])


def write_chart(path, title, groups):
    path = Path(path)
    part = path.with_name(path.name + ".part")
    part.write_text(render(title, groups), encoding="utf-8")
    part.replace(path)
