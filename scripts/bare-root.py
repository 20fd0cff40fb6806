#!/usr/bin/env python3
"""Helpers of scripts/test-package.sh --bare, which installs the package into a
bare Debian root of its own.

Usage:
  bare-root.py sources CODENAME
      The entries for CODENAME and its -updates and -security suites on the
      Debian archives this machine's apt uses, one "deb URI SUITE
      COMPONENT..." line each, as mmdebstrap takes them. The archives and
      their components are read from apt itself (apt-cache policy), so both
      kinds of sources files count, and only what apt knows to come from
      Debian (its Release files' Origin); the release need not be this
      machine's own (a Debian 12 machine makes Debian 13 roots from the same
      mirrors). Exit status 1 if apt uses no Debian archive for a release.
  bare-root.py new-packages BEFORE AFTER
      BEFORE and AFTER hold "name version" lines (dpkg-query -W); prints the
      packages of AFTER that BEFORE lacks, one "name version" line each, and
      their count last.
  bare-root.py processes ROOT
      The ids of the processes whose root folder is ROOT (those running in a
      chroot there), one a line.
  bare-root.py mounts ROOT
      The mount points at or under ROOT, deepest first, one a line: the order
      to unmount them in.
"""

import os
import subprocess
import sys


SUFFIXES = ("", "-updates", "-security")


def debian_archives():
    """(uri, suffix, [components]) of the Debian package files apt uses, by the kind of suite each serves:
    a release itself (suffix ""), its updates or its security fixes; backports and the like are left out."""
    policy = subprocess.run(["apt-cache", "policy"], check=True, capture_output=True, text=True).stdout
    architecture = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                                  text=True).stdout.strip()
    entries = {}
    lines = policy.splitlines()
    for number, line in enumerate(lines):
        # " 500 http://deb.debian.org/debian bookworm/main amd64 Packages"
        fields = line.split()
        if len(fields) != 5 or fields[4] != "Packages" or "://" not in fields[1] or "/" not in fields[2]:
            continue
        uri, (suite, component), arch = fields[1], fields[2].rsplit("/", 1), fields[3]
        release = lines[number + 1].split(None, 1) if number + 1 < len(lines) else []
        if len(release) != 2 or release[0] != "release":
            continue
        facts = dict(item.split("=", 1) for item in release[1].split(",") if "=" in item)
        if arch != architecture or facts.get("o") != "Debian" or facts.get("n") != suite:
            continue
        suffix = "-" + suite.split("-", 1)[1] if "-" in suite else ""
        if suffix not in SUFFIXES:
            continue
        components = entries.setdefault((uri, suffix), [])
        if component not in components:
            components.append(component)
    # The release itself first, then its updates and security suites.
    listed = sorted(entries.items(), key=lambda entry: SUFFIXES.index(entry[0][1]))
    return [(uri, suffix, components) for (uri, suffix), components in listed]


def sources(codename):
    found = debian_archives()
    if not any(suffix == "" for _, suffix, _ in found):
        print("bare-root: this machine's apt uses no Debian archive for a release", file=sys.stderr)
        return 1
    for uri, suffix, components in found:
        print(f"deb {uri} {codename}{suffix} {' '.join(components)}")
    return 0


def read_packages(path):
    packages = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            if line.strip():
                name, _, version = line.strip().partition(" ")
                packages[name] = version
    return packages


def new_packages(before_path, after_path):
    before, after = read_packages(before_path), read_packages(after_path)
    added = sorted(name for name in after if name not in before)
    for name in added:
        print(f"{name} {after[name]}")
    print(f"{len(added)} packages")
    return 0


def processes(root):
    root = os.path.realpath(root)
    for entry in sorted(os.listdir("/proc"), key=lambda name: (len(name), name)):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/root") == root:
                print(entry)
        except OSError:
            continue
    return 0


def unescape_mount_path(path):
    """The kernel writes space, tab, newline and backslash in mountinfo as octal escapes."""
    for escaped, plain in (("\\040", " "), ("\\011", "\t"), ("\\012", "\n"), ("\\134", "\\")):
        path = path.replace(escaped, plain)
    return path


def mounts(root):
    root = os.path.realpath(root)
    found = []
    with open("/proc/self/mountinfo", encoding="utf-8") as file:
        for line in file:
            point = unescape_mount_path(line.split()[4])
            if point == root or point.startswith(root + "/"):
                found.append(point)
    # Deepest first; of two mounts on one point, the later one (on top) first.
    order = sorted(range(len(found)), key=lambda i: (-found[i].count("/"), -i))
    for index in order:
        print(found[index])
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "sources":
        return sources(argv[2])
    if len(argv) == 4 and argv[1] == "new-packages":
        return new_packages(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "processes":
        return processes(argv[2])
    if len(argv) == 3 and argv[1] == "mounts":
        return mounts(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
