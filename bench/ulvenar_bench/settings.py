"""Where our programs, the inputs and the other tools are, from the environment.

ULVENAR_BUILD_DIR   our build (default build-bench in the repository)
ULVENAR_BENCH_DATA  inputs, and the outputs of the last run in out/
                    (default bench-data in the build folder)
ULVENAR_IMAGEMAGICK ImageMagick's convert (default /usr/bin/convert), named
                    in full so that nothing earlier in PATH stands in for it
"""
import os
import shutil
import sys
from dataclasses import dataclass
from pathlib import Path


class BenchError(Exception):
    """A failure that ends the whole run, with the reason for the reader."""


def note(text):
    """Progress and trouble go to standard error; the Markdown to standard output."""
    print(f"bench: {text}", file=sys.stderr, flush=True)


@dataclass(frozen=True)
class Settings:
    repo: Path
    build: Path
    data: Path
    imagemagick: str

    @property
    def bin(self):
        return self.build / "bin"

    def program(self, name):
        return self.bin / name

    def built(self, name):
        return self.program(name).is_file()

    @property
    def imagemagick_compare(self):
        return str(Path(self.imagemagick).parent / "compare")


def load_settings():
    repo = Path(__file__).resolve().parents[2]
    build = Path(os.environ.get("ULVENAR_BUILD_DIR") or repo / "build-bench").resolve()
    data = Path(os.environ.get("ULVENAR_BENCH_DATA") or build / "bench-data").resolve()
    imagemagick = os.environ.get("ULVENAR_IMAGEMAGICK")
    if not imagemagick:
        imagemagick = "/usr/bin/convert" if os.access("/usr/bin/convert", os.X_OK) else shutil.which("convert") or "convert"
    return Settings(repo=repo, build=build, data=data, imagemagick=imagemagick)
