"""The output formats, as our transcoding program lists them from the one table,
and the names the report gives them."""
import re
import subprocess
from dataclasses import dataclass

from .settings import BenchError


@dataclass(frozen=True)
class OutputFormat:
    index: int
    name: str       # the short name every bench program accepts: "bmp24"
    extension: str  # with its dot
    label: str      # the window's radio item
    bits: int = 0   # the bits per pixel a BMP declares; 0 for the other formats


def parse_format_table(text):
    """The lines of `ulvenar-writer --list-formats`: index, name, extension, label, bits."""
    formats = []
    for line in text.splitlines():
        if not line.strip():
            continue
        fields = line.split("\t")
        if len(fields) != 5 or not fields[0].isdigit() or not fields[4].isdigit():
            raise BenchError(f"unreadable line in the list of formats: {line!r}")
        formats.append(OutputFormat(int(fields[0]), fields[1], fields[2], fields[3], int(fields[4])))
    if not formats:
        raise BenchError("the list of formats is empty")
    return formats


# The report's own names for the formats whose label says too little for a heading
# (the window's "BMP" is the 32-bit one); every other format is named from its label.
REPORT_NAMES = {"bmp32": "BMP 32 bits", "tiff": "TIFF, the decoder's file copied"}


def title(output_format):
    """The format's name in the report's headings and chart: the first of the label's
    names, its "(24-bit)" said as "24 bits"."""
    if output_format.name in REPORT_NAMES:
        return REPORT_NAMES[output_format.name]
    return re.sub(r"\s*\((\d+)-bit\)$", r" \1 bits", output_format.label.split("/")[0].strip())


def heading(output_format):
    return f"{title(output_format)} (format {output_format.index})"


def list_formats(settings):
    program = settings.program("ulvenar-writer")
    if not program.is_file():
        raise BenchError(f"{program} is not built; it names the formats")
    listed = subprocess.run([str(program), "--list-formats"], capture_output=True, text=True)
    if listed.returncode != 0:
        raise BenchError(f"{program} --list-formats failed: {listed.stderr.strip()}")
    return parse_format_table(listed.stdout)
