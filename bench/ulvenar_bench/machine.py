"""What the reader needs to know about the machine, the tools and our build."""
import os
import platform
import subprocess
from pathlib import Path

# Debian packages whose versions a report names, in its order.
TOOL_PACKAGES = (("dcraw", "dcraw"), ("hyperfine", "hyperfine"), ("ImageMagick", "imagemagick"),
                 ("GraphicsMagick", "graphicsmagick"), ("vips", "libvips-tools"),
                 ("libjpeg-turbo", "libjpeg-turbo-progs"), ("libtiff", "libtiff6"), ("zlib", "zlib1g"),
                 ("g++", "g++"), ("cmake", "cmake"))


def package_version(package):
    found = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return found.stdout.strip() if found.returncode == 0 and found.stdout.strip() else "not installed"


def tools_line():
    return ", ".join(f"{name} {package_version(package)}" for name, package in TOOL_PACKAGES)


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


def memory_gib():
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal"):
            return f"{int(line.split()[1]) / 1048576:.1f} GiB"
    return "unknown"


def system_line():
    debian = Path("/etc/debian_version")
    version = debian.read_text().strip() if debian.is_file() else "unknown"
    return f"Debian {version}, Linux {platform.release()}"


def cores():
    return len(os.sched_getaffinity(0))


def commit_description(repo):
    """The commit, and which files of the measured code differ from it."""
    head = subprocess.run(["git", "-C", str(repo), "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    changed = subprocess.run(["git", "-C", str(repo), "diff", "--name-only", "HEAD", "--", "imaging", "convert",
                              "bench", "cmake", "CMakeLists.txt", "tests/support"], capture_output=True, text=True)
    description = head.stdout.strip() or "unknown"
    files = " ".join(changed.stdout.split())
    return f"{description} with uncommitted changes to {files}" if files else description
