"""The output formats, as our transcoding program lists them from the one table."""
import subprocess
from dataclasses import dataclass

from .settings import BenchError


@dataclass(frozen=True)
class OutputFormat:
    index: int
    name: str       # the short name every bench program accepts: "bmp24"
    extension: str  # with its dot
    label: str      # the window's radio item


def parse_format_table(text):
    """The lines of `ulvenar-transcode --list-formats`: index, name, extension, label."""
    formats = []
    for line in text.splitlines():
        if not line.strip():
            continue
        fields = line.split("\t")
        if len(fields) != 4 or not fields[0].isdigit():
            raise BenchError(f"unreadable line in the list of formats: {line!r}")
        formats.append(OutputFormat(int(fields[0]), fields[1], fields[2], fields[3]))
    if not formats:
        raise BenchError("the list of formats is empty")
    return formats


def list_formats(settings):
    program = settings.program("ulvenar-transcode")
    if not program.is_file():
        raise BenchError(f"{program} is not built; it names the formats")
    listed = subprocess.run([str(program), "--list-formats"], capture_output=True, text=True)
    if listed.returncode != 0:
        raise BenchError(f"{program} --list-formats failed: {listed.stderr.strip()}")
    return parse_format_table(listed.stdout)
