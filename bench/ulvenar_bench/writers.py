"""What the writers are measured against, per format short name: the commands
of each table and the checks; their goals are in goals.py. The formats
themselves (index, extension) come from our transcoding program's list.

Placeholders in a command: @BIN@ our programs, @FORMAT@ the format's short
name, @IN@ the TIFF, @PPM@ its PPM twin, @OUT@ this command's output file,
@DATA@ the data folder, @IM@ ImageMagick's convert. Words are split on blanks
before the placeholders are filled in, so paths with blanks stay whole.
"""
from dataclasses import dataclass

from .goals import WRITERS

LOAD = "load"  # our TIFF load alone: no format of the table, no output

def expand(template, run, picture, output_format, output):
    """The words of a command, placeholders filled in."""
    values = {"@BIN@": str(run.settings.bin), "@FORMAT@": output_format.name if output_format else "",
              "@IN@": str(picture.tiff), "@PPM@": str(picture.ppm), "@OUT@": str(output or "-"),
              "@DATA@": str(run.settings.data), "@IM@": run.settings.imagemagick}
    words = []
    for word in template.split():
        for key, value in values.items():
            word = word.replace(key, value)
        words.append(word)
    return words


@dataclass(frozen=True)
class Command:
    name: str
    template: str


@dataclass(frozen=True)
class Check:
    """Correctness seen for free from the outputs already written.

    bytes:   the two files are byte-identical
    pixels:  the two pictures decode to the same pixels ("input": the TIFF)
    zstream: the PNG carries exactly as many bytes as the floor's zlib stream
             wrapped in 65535-byte IDAT chunks
    nearest: every pixel of the indexed BMP is the nearest entry of its colour
             table to the input pixel, the lowest index among equals
    """
    kind: str
    name: str
    other: str


@dataclass(frozen=True)
class WriterBench:
    key: str               # LOAD or a format's short name
    commands: tuple
    checks: tuple = ()

    @property
    def goals(self):
        return WRITERS[self.key]


def _ours(template="@BIN@/ulvenar-writer @FORMAT@ @IN@ @OUT@"):
    return Command("ours", template)


_GM_BMP = Command("gm", "gm convert @IN@ BMP3:@OUT@")


def _indexed_bmp(key, table):
    return WriterBench(
        key,
        (_ours(), Command("gm-map", f"gm convert @IN@ +dither -map @DATA@/palette-{table}.ppm -compress None BMP3:@OUT@")),
        (Check("nearest", "ours", "input"), Check("pixels", "ours", "gm-map")))


# In the order of the report.
WRITER_BENCHES = (
    WriterBench(LOAD, (Command("ours", "@BIN@/ulvenar-loadonly @IN@"),
                       Command("loadfloor", "@BIN@/ulvenar-loadfloor @IN@"))),
    WriterBench(
        "jpeg",
        (_ours(),
         Command("cjpeg", "cjpeg -quality 100 -dct float -sample 2x2,1x1,1x1 -outfile @OUT@ @PPM@"),
         Command("imagemagick", "@IM@ @IN@ -quality 100 -sampling-factor 2x2,1x1,1x1 -define jpeg:dct-method=float "
                                "-define jpeg:optimize-coding=false JPEG:@OUT@"),
         Command("vips", "vips jpegsave @IN@ @OUT@ --Q 100 --subsample-mode on")),
        (Check("bytes", "ours", "cjpeg"), Check("bytes", "imagemagick", "cjpeg"))),
    WriterBench(
        "png",
        (_ours(),
         Command("pngfloor", "@BIN@/ulvenar-pngfloor @IN@ @OUT@"),
         Command("imagemagick", "@IM@ @IN@ -quality 71 PNG24:@OUT@"),
         Command("vips", "vips pngsave @IN@ @OUT@ --compression 7 --filter sub")),
        (Check("pixels", "ours", "input"), Check("zstream", "ours", "pngfloor"))),
    WriterBench(
        "gif",
        (_ours(),
         Command("imagemagick", "@IM@ @IN@ -dither FloydSteinberg -colors 256 GIF87:@OUT@"),
         Command("vips", "vips gifsave @IN@ @OUT@"))),
    WriterBench(
        "bmp32",
        (_ours(), _GM_BMP, Command("imagemagick", "@IM@ @IN@ -alpha set -define bmp3:alpha=true BMP3:@OUT@")),
        (Check("pixels", "ours", "input"),)),
    WriterBench(
        "bmp24",
        (_ours(), _GM_BMP, Command("imagemagick", "@IM@ @IN@ -type TrueColor BMP3:@OUT@")),
        (Check("pixels", "ours", "input"),)),
    _indexed_bmp("bmp8", "halftone"),
    _indexed_bmp("bmp4", "sixteen"),
)
