"""The TIFFs the writers are measured on, with what a table needs to know of them."""
import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

from .settings import BenchError

PLASMA = "plasma-20mp.tiff"
PLASMA_PPM = "plasma-20mp.ppm"  # its twin, made beside it for cjpeg


@dataclass(frozen=True)
class Picture:
    tiff: Path
    ppm: Path      # the same pixels for cjpeg
    width: int
    height: int

    @property
    def pixels(self):
        return self.width * self.height


def tiff_info(path):
    found = subprocess.run(["tiffinfo", str(path)], capture_output=True, text=True)
    return found.stdout if found.returncode == 0 else ""


def tiff_size(path):
    match = re.search(r"Image Width: (\d+) Image Length: (\d+)", tiff_info(path))
    if match is None:
        raise BenchError(f"cannot read the size of {path}")
    return int(match.group(1)), int(match.group(2))


def picture(settings, tiff, scratch):
    """The picture at `tiff`; a TIFF other than the plasma picture gets its PPM twin in `scratch`."""
    tiff = Path(tiff).resolve()
    if not tiff.is_file() or tiff.stat().st_size == 0:
        raise BenchError(f"no input picture {tiff}")
    ppm = settings.data / PLASMA_PPM
    if tiff != settings.data / PLASMA:
        ppm = scratch / "input.ppm"
        subprocess.run([settings.imagemagick, str(tiff), "-depth", "8", f"PPM:{ppm}"])
    width, height = tiff_size(tiff)
    return Picture(tiff=tiff, ppm=ppm, width=width, height=height)
