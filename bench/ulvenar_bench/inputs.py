"""The benchmark inputs in the data folder. The big pictures are made only when
missing, so every run and every developer measures the same pixels:

plasma-20mp.tiff       5472x3648 photo-like 8-bit RGB, laid out as the decoder
                       lays out its TIFFs (uncompressed, contiguous samples, one
                       strip), fixed seed; remade when its layout is another
plasma-20mp.ppm        the same pixels, for cjpeg
photo-20mp.cr2         the report's raw file: ulvenar-make-raw's default, the
                       tests' raw fixture (5472x3648, seed 20)
photo-20mp-dcraw.tiff  what the bundled `dcraw -T` makes of it, remade when
                       the raw file is newer
palette-halftone.ppm, palette-sixteen.ppm
                       the 8- and 4-bit BMP colour tables, one pixel per entry,
                       for GraphicsMagick's -map; rewritten every time, so that
                       they follow the code
batch-raws-WxH/, throughput-raws-WxH/
                       raw files of one size for the batches, IMG_0001.CR2 on
"""
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from .pictures import PLASMA, PLASMA_PPM, tiff_info
from .settings import BenchError, note

WIDTH, HEIGHT = 5472, 3648
RAW = "photo-20mp.cr2"
RAW_TIFF = "photo-20mp-dcraw.tiff"


def has_decoder_layout(path):
    """8-bit RGB, uncompressed, contiguous samples, the whole picture in one strip."""
    info = tiff_info(path)
    wanted = (f"Image Width: {WIDTH} Image Length: {HEIGHT}", r"Bits/Sample: 8$", r"Samples/Pixel: 3$",
              "Compression Scheme: None", "Planar Configuration: single image plane", rf"Rows/Strip: {HEIGHT}$")
    return all(re.search(pattern, info, re.MULTILINE) for pattern in wanted)


def _missing_or_older(path, source):
    return not path.is_file() or path.stat().st_size == 0 or path.stat().st_mtime < source.stat().st_mtime


def _run(words):
    if subprocess.run([str(word) for word in words]).returncode != 0:
        raise BenchError(f"{' '.join(str(word) for word in words)} failed")


def _made_in_place(target, make):
    """Calls make(part) for a file beside `target` and renames it only when it was made,
    so that a failed or interrupted step leaves no half-made input behind."""
    part = target.with_name(target.name + ".part")
    try:
        make(part)
        part.replace(target)
    finally:
        part.unlink(missing_ok=True)


def make_plasma(settings):
    tiff = settings.data / PLASMA
    if tiff.is_file() and has_decoder_layout(tiff):
        return
    if tiff.is_file():
        note(f"{tiff} is not laid out as the decoder writes it; remaking it")
    note(f"making {tiff} (takes a while)")
    with tempfile.TemporaryDirectory(dir=settings.data) as scratch:
        plain = Path(scratch) / "plasma.tiff"
        _run([settings.imagemagick, "-seed", "7", "-size", f"{WIDTH}x{HEIGHT}", "plasma:fractal", "-alpha", "off",
              "-type", "TrueColor", "-depth", "8", "-compress", "none", f"TIFF:{plain}"])
        _made_in_place(tiff, lambda part: _run(["tiffcp", "-c", "none", "-p", "contig", "-r", str(HEIGHT), plain,
                                                part]))
    (settings.data / PLASMA_PPM).unlink(missing_ok=True)


def make_plasma_ppm(settings):
    tiff, ppm = settings.data / PLASMA, settings.data / PLASMA_PPM
    if _missing_or_older(ppm, tiff):
        note(f"making {ppm}")
        _made_in_place(ppm, lambda part: _run([settings.imagemagick, tiff, "-depth", "8", f"PPM:{part}"]))


def make_raw(settings):
    raw = settings.data / RAW
    if raw.is_file() and raw.stat().st_size > 0:
        return
    if not settings.built("ulvenar-make-raw"):
        raise BenchError(f"{settings.program('ulvenar-make-raw')} is not built; the raw file is missing")
    note(f"making {raw}")
    _made_in_place(raw, lambda part: _run([settings.program("ulvenar-make-raw"), part]))


def decoder(settings):
    """The bundled copy when there is one: the very decoder a conversion runs."""
    bundled = settings.program("dcraw")
    return str(bundled) if bundled.is_file() else shutil.which("dcraw")


def make_raw_tiff(settings):
    raw, tiff = settings.data / RAW, settings.data / RAW_TIFF
    if not _missing_or_older(tiff, raw):
        return
    program = decoder(settings)
    if program is None:
        raise BenchError(f"dcraw is not installed; {tiff} is missing")
    note(f"making {tiff} with {program} -T")
    # The decoder writes its TIFF beside the raw file, under the raw file's name.
    with tempfile.TemporaryDirectory(dir=settings.data) as scratch:
        copy = Path(scratch) / "photo.cr2"
        shutil.copyfile(raw, copy)
        _run([program, "-T", copy])
        shutil.move(Path(scratch) / "photo.tiff", tiff)


def make_palettes(settings):
    if not settings.built("ulvenar-dump-palettes"):
        note(f"{settings.program('ulvenar-dump-palettes')} is not built; the BMP palettes are pending")
        return
    for table in ("halftone", "sixteen"):
        def dump(part, table=table):
            with open(part, "wb") as out:
                if subprocess.run([str(settings.program("ulvenar-dump-palettes")), table], stdout=out).returncode:
                    raise BenchError(f"ulvenar-dump-palettes {table} failed")
        _made_in_place(settings.data / f"palette-{table}.ppm", dump)


def make_raw_files(settings, folder, count, size, only_these=False):
    """The first `count` raw files of `size` pixels in `folder` (IMG_0001.CR2 on), made
    when fewer are there; with `only_these`, any others are removed."""
    folder.mkdir(parents=True, exist_ok=True)
    files = sorted(folder.glob("IMG_*.CR2"))
    if len(files) < count:
        if not settings.built("ulvenar-make-raw"):
            raise BenchError(f"{settings.program('ulvenar-make-raw')} is not built; the batch's raw files are missing")
        note(f"making {count} raw files of {size} in {folder}")
        if subprocess.run([str(settings.program("ulvenar-make-raw")), "--size", size, "--count", str(count),
                           str(folder)]).returncode != 0:
            raise BenchError("ulvenar-make-raw failed")
        files = sorted(folder.glob("IMG_*.CR2"))
    if only_these:
        for extra in files[count:]:
            extra.unlink()
    return files[:count]


def make_inputs(settings, plasma=True, raw=True, palettes=True):
    """The inputs a run asks for: the plasma picture and its PPM twin, the raw file and
    its TIFF, the BMP palettes."""
    settings.data.mkdir(parents=True, exist_ok=True)
    if plasma:
        make_plasma(settings)
        make_plasma_ppm(settings)
    if raw:
        make_raw(settings)
        make_raw_tiff(settings)
    if palettes:
        make_palettes(settings)
