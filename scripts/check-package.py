#!/usr/bin/env python3
"""Checks of the Debian package, for scripts/test-package.sh.

Usage:
  check-package.py contents DEB ROOT
      ROOT holds the package unpacked (dpkg-deb -x). Every file is one the
      package should have, with its mode; every library an ELF file in it
      needs comes from a package in Depends; the decoder copy and its licence
      are Debian's, byte for byte, when this machine has that same dcraw.
  check-package.py convert BIN_DIR DECODER_DIR WORK
      Makes a raw file with BIN_DIR/ulvenar-make-raw and converts it with
      BIN_DIR/ulvenar-run to every format, the decoder taken from DECODER_DIR;
      each output must be read back at the raw picture's size. A copy of the
      decoder with one byte changed must be refused.
  check-package.py leftovers DEB
      After the package is removed: none of its files is left, and none of
      its folders unless another package owns it or something else is in it.
  check-package.py mapped LIST PACKAGES
      LIST holds paths of files the running program had mapped (its
      libraries, plugins, fonts; see convert-through-window.py --mapped),
      PACKAGES "name version" lines of what was installed before anything
      but the package and what it pulled in. Every mapped system file must
      come from one of those packages: the program must not run only thanks
      to a package installed later for the test's own tools. A font must be
      among them, or the window showed no text.

Exit status 0 when every check holds, 1 otherwise (each failure on stderr).
"""

import gzip
import os
import shutil
import stat
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

ICON_SIZES = (16, 24, 32, 48, 64, 72, 96, 128, 256)
PROGRAM_DIR = "usr/lib/ulvenar"
# A small picture: the check is of the installed files, not of speed.
RAW_WIDTH, RAW_HEIGHT = 96, 64


class Checks:
    """Collects failures so that one run names all of them."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def finish(self, what):
        for failure in self.failures:
            print(f"check-package: {failure}", file=sys.stderr)
        if self.failures:
            print(f"check-package: {what}: {len(self.failures)} failure(s)", file=sys.stderr)
            return 1
        print(f"check-package: {what}: all checks hold")
        return 0


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def control_field(deb, field):
    return run(["dpkg-deb", "--field", deb, field]).strip()


def relation_names(field):
    """Package names of a Depends-like field; alternatives each count."""
    names = set()
    for relation in field.split(","):
        for alternative in relation.split("|"):
            name = alternative.strip().split(" ")[0].split("(")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def package_files(deb):
    """Paths in the package (without the leading "./"), each with its type letter."""
    entries = []
    for line in run(["dpkg-deb", "--contents", deb]).splitlines():
        fields = line.split(None, 5)
        path = fields[5].split(" -> ")[0]
        path = path[2:] if path.startswith("./") else path
        entries.append((path.rstrip("/"), fields[0][0]))
    return [entry for entry in entries if entry[0]]


def is_elf(path):
    with open(path, "rb") as file:
        return file.read(4) == b"\x7fELF"


def needed_libraries(path):
    libraries = []
    for line in run(["readelf", "--dynamic", "--wide", path]).splitlines():
        if "(NEEDED)" in line and "[" in line:
            libraries.append(line[line.index("[") + 1 : line.rindex("]")])
    return libraries


def library_paths():
    """Soname to path for this machine's 64-bit x86 libraries, from the loader's cache."""
    paths = {}
    for line in run(["ldconfig", "-p"]).splitlines():
        if " => " not in line or "x86-64" not in line:
            continue
        name, path = line.strip().split(" => ")
        paths.setdefault(name.split(" ")[0], path)
    return paths


def owning_packages(path):
    """The packages dpkg knows as owners of a path (several for a folder), trying its aliases across
    the /usr merge; names without architecture."""
    candidates = [path, os.path.realpath(path)]
    for candidate in list(candidates):
        if candidate.startswith("/usr/"):
            candidates.append(candidate[4:])
        else:
            candidates.append("/usr" + candidate)
    for candidate in candidates:
        result = subprocess.run(["dpkg-query", "--search", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            for line in result.stdout.splitlines():
                owners, owned = line.split(": ", 1)
                if owned == candidate:
                    return [owner.strip().split(":")[0] for owner in owners.split(",")]
    return []


def owning_package(path):
    owners = owning_packages(path)
    return owners[0] if owners else None


def png_size(path):
    """Width, height and colour type from a PNG's header chunk."""
    with open(path, "rb") as file:
        head = file.read(26)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big"), head[25]


def installed_dcraw():
    """The local dcraw package's version and source version, or None."""
    result = subprocess.run(
        ["dpkg-query", "--show", "--showformat=${Status}\n${Version}\n${source:Version}", "dcraw"],
        capture_output=True,
        text=True,
    )
    lines = result.stdout.splitlines()
    if result.returncode != 0 or len(lines) != 3 or not lines[0].endswith(" installed"):
        return None
    return lines[1], lines[2]


def check_modes(checks, root, entries, expected):
    """Every path is expected, with its mode; every expected path is there."""
    present = {path for path, _ in entries}
    for path, kind in entries:
        full = os.path.join(root, path)
        mode = stat.S_IMODE(os.lstat(full).st_mode)
        if kind == "d":
            checks.expect(mode == 0o755, f"folder /{path} has mode {mode:o}, not 755")
        elif path not in expected:
            checks.expect(False, f"/{path} is in the package but not one of its files")
        elif kind == "l":
            checks.expect(expected[path] == "link", f"/{path} is a link, not a file")
        else:
            checks.expect(mode == expected[path], f"/{path} has mode {mode:o}, not {expected[path]:o}")
    for path in expected:
        checks.expect(path in present, f"/{path} is missing from the package")


def check_libraries(checks, root, entries, depends):
    paths = library_paths()
    for path, kind in entries:
        full = os.path.join(root, path)
        if kind != "-" or not is_elf(full):
            continue
        for library in needed_libraries(full):
            where = paths.get(library)
            owner = owning_package(where) if where else None
            if not checks.expect(owner is not None, f"/{path} needs {library}, which no package here provides"):
                continue
            checks.expect(owner in depends, f"/{path} needs {library} from {owner}, which Depends does not name")


def check_desktop_entry(checks, root, app_id):
    entry = os.path.join(root, "usr/share/applications", app_id + ".desktop")
    with open(entry, encoding="utf-8") as file:
        keys = dict(line.rstrip("\n").split("=", 1) for line in file if "=" in line)
    checks.expect(keys.get("Exec") == "ulvenar", f"the desktop entry starts {keys.get('Exec')!r}, not ulvenar")
    checks.expect(keys.get("Icon") == "ulvenar", f"the desktop entry's icon is {keys.get('Icon')!r}, not ulvenar")


def check_metainfo(checks, root, app_id, version):
    tree = ElementTree.parse(os.path.join(root, "usr/share/metainfo", app_id + ".metainfo.xml"))
    component = tree.getroot()
    checks.expect(component.findtext("id") == app_id, f"the metainfo's id is {component.findtext('id')!r}")
    checks.expect(
        component.findtext("launchable") == app_id + ".desktop",
        f"the metainfo launches {component.findtext('launchable')!r}, not {app_id}.desktop",
    )
    releases = component.findall("releases/release")
    newest = releases[0].get("version") if releases else None
    checks.expect(newest == version, f"the metainfo's newest release is {newest}, the package's version {version}")


def check_manual(checks, root):
    with gzip.open(os.path.join(root, "usr/share/man/man1/ulvenar.1.gz"), "rt", encoding="utf-8") as file:
        text = file.read()
    for needle in (".TH ULVENAR 1", "ULVENAR_REPORT_SANDBOX", "/usr/lib/ulvenar/dcraw", "TMPDIR", "ulvenar\\-<pid>"):
        checks.expect(needle in text, f"the manual page does not mention {needle}")


def check_changelog(checks, root, version, maintainer):
    """The newest entry is this version's, signed by the package's maintainer."""
    with gzip.open(os.path.join(root, "usr/share/doc/ulvenar/changelog.gz"), "rt", encoding="utf-8") as file:
        lines = file.read().splitlines()
    heading = lines[0].split() if lines else []
    newest = heading[1].strip("()") if len(heading) > 1 and heading[0] == "ulvenar" else None
    checks.expect(newest == version, f"the change log's newest entry is {newest}, the package's version {version}")
    trailers = [line for line in lines if line.startswith(" -- ")]
    signed = trailers[0][4:].split("  ")[0] if trailers else None
    checks.expect(signed == maintainer, f"the change log's newest entry is signed by {signed!r}, not {maintainer!r}")


def deb822_paragraphs(text):
    """The paragraphs of a deb822 file, each a dict of field name to its lines (the first without the name)."""
    paragraphs = []
    current = None
    field = None
    for line in text.splitlines():
        if not line.strip():
            current = None
            field = None
            continue
        if line[0] in " \t":
            if field is None:
                raise ValueError(f"a continuation line with no field before it: {line!r}")
            field.append(line)
            continue
        if ":" not in line:
            raise ValueError(f"neither a field nor a continuation line: {line!r}")
        if current is None:
            current = {}
            paragraphs.append(current)
        name, value = line.split(":", 1)
        field = current.setdefault(name, [])
        if field:
            raise ValueError(f"the field {name} twice in one paragraph")
        field.append(value.strip())
    return paragraphs


def continuation_text(lines):
    """A field's continuation lines as plain lines: indentation dropped, " ." an empty line."""
    return [("" if line.strip() == "." else line.strip()) for line in lines]


def license_terms(paragraphs):
    """Licence name to text, from the stand-alone License paragraphs and Files paragraphs with text."""
    terms = {}
    for paragraph in paragraphs:
        if "License" in paragraph and len(paragraph["License"]) > 1:
            terms[paragraph["License"][0]] = continuation_text(paragraph["License"][1:])
    return terms


def files_paragraph(paragraphs, pattern):
    """The last Files paragraph naming the pattern: the one that applies."""
    found = None
    for paragraph in paragraphs:
        if pattern in " ".join(paragraph.get("Files", [])).split():
            found = paragraph
    return found


def project_licence():
    """Holders and permission notice of the project's LICENSE (the MIT licence)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "LICENSE"), encoding="utf-8") as file:
        lines = file.read().strip().splitlines()
    holders = next(line for line in lines if line.startswith("Copyright (c) "))[len("Copyright (c) ") :]
    notice = lines[next(i for i, line in enumerate(lines) if line.startswith("Permission is hereby granted")) :]
    return holders, [line.strip() for line in notice]


def check_copyright_format(checks, copyright_text):
    """Debian's machine-readable copyright format: Ulvenar under the Expat (MIT) licence, the
    decoder copy under dcraw's own terms as Debian states them, every licence named with its text."""
    try:
        paragraphs = deb822_paragraphs(copyright_text)
    except ValueError as error:
        checks.expect(False, f"the copyright file is not in deb822 form: {error}")
        return
    header = paragraphs[0] if paragraphs else {}
    checks.expect(
        header.get("Format") == ["https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"],
        f"the copyright file's Format is {header.get('Format')}, not the copyright format 1.0",
    )
    checks.expect(header.get("Upstream-Name") == ["Ulvenar"], f"Upstream-Name is {header.get('Upstream-Name')}")
    terms = license_terms(paragraphs)
    for paragraph in paragraphs[1:]:
        if "Files" in paragraph:
            name = paragraph.get("License", [""])[0]
            checks.expect(name in terms, f"Files: {paragraph['Files'][0]} is under {name!r}, whose text is not given")
            checks.expect("Copyright" in paragraph, f"Files: {paragraph['Files'][0]} names no copyright")

    holders, notice = project_licence()
    ours = files_paragraph(paragraphs, "*")
    if checks.expect(ours is not None, "the copyright file has no Files: * paragraph"):
        checks.expect(ours.get("License") == ["Expat"], f"Files: * is under {ours.get('License')}, not Expat")
        checks.expect(ours.get("Copyright") == [holders], f"Files: * names {ours.get('Copyright')}, not {holders!r}")
    checks.expect(terms.get("Expat") == notice, "the Expat licence's text is not LICENSE's permission notice")

    decoder = files_paragraph(paragraphs, f"{PROGRAM_DIR}/dcraw")
    if not checks.expect(decoder is not None, f"no Files paragraph covers {PROGRAM_DIR}/dcraw"):
        return
    local = installed_dcraw()
    if local is None:
        return
    with open("/usr/share/doc/dcraw/copyright", encoding="utf-8") as file:
        debian = deb822_paragraphs(file.read())
    debian_source = files_paragraph(debian, "*")
    checks.expect(
        decoder.get("Copyright") == debian_source.get("Copyright"),
        f"the copy's copyright is {decoder.get('Copyright')}, Debian's {debian_source.get('Copyright')}",
    )
    name = debian_source["License"][0]
    checks.expect(decoder.get("License") == [name], f"the copy is under {decoder.get('License')}, not {name}")
    checks.expect(
        terms.get(name) == continuation_text(debian_source["License"][1:]),
        f"the text of the licence {name} is not Debian's for dcraw.c",
    )


def check_decoder_papers(checks, root):
    with open(os.path.join(root, "usr/share/doc/ulvenar/copyright"), encoding="utf-8") as file:
        copyright_text = file.read()
    check_copyright_format(checks, copyright_text)
    local = installed_dcraw()
    if local is None:
        print("check-package: this machine has no dcraw package; the copy is not compared with it")
        checks.expect("apt-get source dcraw=" in copyright_text, "the copyright file does not say where the source is")
        return
    version, source_version = local
    for needle in (
        f"version {version}",
        f"apt-get source dcraw={source_version}",
        f"https://snapshot.debian.org/package/dcraw/{source_version}/",
    ):
        checks.expect(needle in copyright_text, f"the copyright file does not say {needle!r}")
    # Only for the same version is the local file the one that was copied.
    if f"version {version}" not in copyright_text:
        return
    for ours, debian in (("dcraw", "/usr/bin/dcraw"), ("dcraw.copyright", "/usr/share/doc/dcraw/copyright")):
        with open(os.path.join(root, PROGRAM_DIR, ours), "rb") as a, open(debian, "rb") as b:
            checks.expect(a.read() == b.read(), f"/{PROGRAM_DIR}/{ours} differs from Debian's {debian}")


def contents(deb, root):
    checks = Checks()
    depends = relation_names(control_field(deb, "Depends"))
    version = control_field(deb, "Version")
    checks.expect("dcraw" not in depends, "Depends names dcraw, whose copy the package carries")
    checks.expect("qt6-qpa-plugins" in depends, "Depends lacks qt6-qpa-plugins, Qt's X11 platform plugin")

    desktop_dir = os.path.join(root, "usr/share/applications")
    entries_there = sorted(os.listdir(desktop_dir)) if os.path.isdir(desktop_dir) else []
    if not checks.expect(len(entries_there) == 1 and entries_there[0].endswith(".desktop"), "not one desktop entry"):
        return checks.finish("contents")
    app_id = entries_there[0][: -len(".desktop")]
    checks.expect(app_id.count(".") >= 2, f"the desktop entry's id {app_id} is not reverse-DNS")

    expected = {
        "usr/bin/ulvenar": "link",
        f"{PROGRAM_DIR}/ulvenar": 0o755,
        f"{PROGRAM_DIR}/dcraw": 0o755,
        f"{PROGRAM_DIR}/ulvenar-writer": 0o755,
        f"{PROGRAM_DIR}/dcraw.copyright": 0o644,
        f"usr/share/applications/{app_id}.desktop": 0o644,
        f"usr/share/metainfo/{app_id}.metainfo.xml": 0o644,
        "usr/share/icons/hicolor/scalable/apps/ulvenar.svg": 0o644,
        "usr/share/man/man1/ulvenar.1.gz": 0o644,
        "usr/share/doc/ulvenar/copyright": 0o644,
        "usr/share/doc/ulvenar/changelog.gz": 0o644,
        "usr/share/lintian/overrides/ulvenar": 0o644,
        "usr/share/ulvenar/apparmor/ulvenar": 0o644,
    }
    for size in ICON_SIZES:
        expected[f"usr/share/icons/hicolor/{size}x{size}/apps/ulvenar.png"] = 0o644
    entries = package_files(deb)
    check_modes(checks, root, entries, expected)
    # The checks below read these files.
    if any(not os.path.lexists(os.path.join(root, path)) for path in expected):
        return checks.finish("contents")

    link = os.readlink(os.path.join(root, "usr/bin/ulvenar"))
    checks.expect(link == "../lib/ulvenar/ulvenar", f"/usr/bin/ulvenar points to {link}, not ../lib/ulvenar/ulvenar")
    for name in ("ulvenar", "dcraw", "ulvenar-writer"):
        checks.expect(is_elf(os.path.join(root, PROGRAM_DIR, name)), f"/{PROGRAM_DIR}/{name} is not an ELF program")
    for size in ICON_SIZES:
        header = png_size(os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/ulvenar.png"))
        checks.expect(header == (size, size, 6), f"the {size}x{size} icon is {header}, not an RGBA PNG of that size")
    check_libraries(checks, root, entries, depends)
    check_desktop_entry(checks, root, app_id)
    check_metainfo(checks, root, app_id, version)
    check_manual(checks, root)
    check_changelog(checks, root, version, control_field(deb, "Maintainer"))
    check_decoder_papers(checks, root)
    return checks.finish("contents")


def formats(bin_dir):
    """(short name, extension) of every output format, from the programs' own table."""
    table = run([os.path.join(bin_dir, "ulvenar-writer"), "--list-formats"])
    return [tuple(line.split("\t")[1:3]) for line in table.splitlines() if line.strip()]


def picture_size(path):
    result = subprocess.run(["identify", "-format", "%w %h\n", path], capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        return None
    width, height = result.stdout.splitlines()[0].split()
    return int(width), int(height)


def convert(bin_dir, decoder_dir, work):
    checks = Checks()
    raw = os.path.join(work, "IMG_0001.CR2")
    run([os.path.join(bin_dir, "ulvenar-make-raw"), "--size", f"{RAW_WIDTH}x{RAW_HEIGHT}", raw])
    runner = os.path.join(bin_dir, "ulvenar-run")
    table = formats(bin_dir)
    checks.expect(len(table) == 8, f"the programs list {len(table)} formats, not 8")
    for short_name, extension in table:
        out = os.path.join(work, "out-" + short_name)
        os.mkdir(out)
        result = subprocess.run(
            [runner, "--format", short_name, "--decoder-dir", decoder_dir, out, raw], capture_output=True, text=True
        )
        if not checks.expect(result.returncode == 0, f"{short_name}: the run failed:\n{result.stdout}{result.stderr}"):
            continue
        output = os.path.join(out, "IMG_0001" + extension)
        if not checks.expect(os.path.isfile(output) and os.path.getsize(output) > 0, f"{short_name}: no {output}"):
            continue
        size = picture_size(output)
        checks.expect(size == (RAW_WIDTH, RAW_HEIGHT), f"{short_name}: {output} reads as {size}")
        print(f"check-package: {short_name}: {os.path.getsize(output)} bytes, {size[0]}x{size[1]}")

    # The runs above succeeded only if the copies passed the programs' check;
    # a copy of either with one byte changed (away from the decoder's four
    # bytes, where only the whole file's digest tells) shows the check was made.
    for changed in ("dcraw", "ulvenar-writer"):
        altered_dir = os.path.join(work, "altered-" + changed)
        os.mkdir(altered_dir)
        for name in ("dcraw", "ulvenar-writer"):
            shutil.copy2(os.path.join(decoder_dir, name), os.path.join(altered_dir, name))
        altered = os.path.join(altered_dir, changed)
        middle = os.path.getsize(altered) // 2
        with open(altered, "r+b") as file:
            file.seek(middle)
            byte = file.read(1)
            file.seek(middle)
            file.write(bytes([byte[0] ^ 0xFF]))
        out = os.path.join(work, "out-altered-" + changed)
        os.mkdir(out)
        result = subprocess.run([runner, "--decoder-dir", altered_dir, out, raw], capture_output=True, text=True)
        checks.expect(result.returncode == 1, f"a {changed} with a changed byte was not refused (exit {result.returncode})")
        checks.expect(os.listdir(out) == [], f"a {changed} with a changed byte still made an output")
    return checks.finish("conversion with the installed decoder")


def leftovers(deb):
    checks = Checks()
    entries = package_files(deb)
    for path, kind in entries:
        full = "/" + path
        if kind != "d":
            checks.expect(not os.path.lexists(full), f"{full} is left after the package was removed")
        elif os.path.isdir(full) and not os.listdir(full):
            owned = subprocess.run(["dpkg-query", "--search", full], capture_output=True).returncode == 0
            checks.expect(owned, f"the empty folder {full} is left after the package was removed")
    checks.expect(not os.path.lexists("/usr/lib/ulvenar"), "/usr/lib/ulvenar is left after the package was removed")
    return checks.finish("removal")


# A file mapped from here belongs to a package, or is data a package's
# trigger made in a folder of its own (shared-mime-info's mime.cache);
# elsewhere (fontconfig's caches, temporary files) it may be made at run time.
SYSTEM_FOLDERS = ("/usr/", "/lib", "/bin/", "/sbin/", "/etc/", "/opt/")


def mapped(list_path, packages_path):
    checks = Checks()
    with open(packages_path, encoding="utf-8") as file:
        allowed = {line.split()[0].split(":")[0] for line in file if line.strip()}
    with open(list_path, encoding="utf-8", errors="surrogateescape") as file:
        paths = sorted({line.rstrip("\n") for line in file if line.strip()})
    checks.expect(paths, f"{list_path} names no mapped file")
    # Qt draws text only with a font that fontconfig found; without one the
    # window shows its controls bare of labels, and nothing fails.
    fonts = [path for path in paths if path.startswith("/usr/share/fonts/")]
    checks.expect(fonts, "the program mapped no font from /usr/share/fonts: its window had no text to show")
    owners = set()
    for path in paths:
        owner = owning_package(path)
        if owner is None:
            if not path.startswith(SYSTEM_FOLDERS):
                continue
            folder_owners = owning_packages(os.path.dirname(path))
            checks.expect(
                not is_elf(path) and allowed.intersection(folder_owners),
                f"the program maps {path}, which no package owns, in a folder of {folder_owners or 'none'}",
            )
            continue
        owners.add(owner)
        checks.expect(
            owner in allowed, f"the program maps {path} of {owner}, which came only with the tools installed after it"
        )
    print(f"check-package: the program mapped {len(paths)} files of {len(owners)} packages, fonts among them: "
          f"{', '.join(os.path.basename(font) for font in fonts) or 'none'}")
    return checks.finish("files the program mapped")


def main(argv):
    if len(argv) == 4 and argv[1] == "contents":
        return contents(argv[2], argv[3])
    if len(argv) == 5 and argv[1] == "convert":
        return convert(argv[2], argv[3], argv[4])
    if len(argv) == 3 and argv[1] == "leftovers":
        return leftovers(argv[2])
    if len(argv) == 4 and argv[1] == "mapped":
        return mapped(argv[2], argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
