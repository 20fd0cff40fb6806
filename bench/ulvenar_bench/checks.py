"""Correctness lines under a writer's table, from the outputs already written."""
import filecmp
import subprocess

PNG_CHUNK = 65535  # the IDAT size our writer and the zlib-stream check agree on


def png_size_around(stream_bytes):
    """A PNG of 8-bit RGB holding a zlib stream: signature, IHDR, the IDATs, IEND."""
    chunks = -(-stream_bytes // PNG_CHUNK)
    return stream_bytes + 8 + 25 + 12 + 12 * chunks


def check_lines(check, rows, picture, settings):
    """One Markdown line for `check`; `rows` maps command names to their results."""
    usable = [name == "input" or (name in rows and rows[name].ok) for name in (check.name, check.other)]
    if not all(usable):
        return f"- check n/a: {check.name} against {check.other} ({check.kind}): an output is missing"
    mine = rows[check.name].output
    theirs = picture.tiff if check.other == "input" else rows[check.other].output
    if check.kind == "bytes":
        same = filecmp.cmp(mine, theirs, shallow=False)
        return f"- check: {check.name} and {check.other} write {'identical' if same else 'different'} files"
    if check.kind == "pixels":
        # ImageMagick's absolute-error count: pixels that differ in any channel.
        try:
            said = subprocess.run([settings.imagemagick_compare, "-metric", "AE", str(mine), str(theirs), "null:"],
                                  capture_output=True, text=True).stderr.strip()
        except FileNotFoundError:
            said = f"{settings.imagemagick_compare} is not installed"
        if said.isdigit():
            return f"- check: {check.name} against {check.other}: {said} of {picture.pixels} pixels differ"
        return f"- check n/a: {check.name} against {check.other}: compare said '{' '.join(said.split())}'"
    if check.kind == "nearest":
        if not settings.built("ulvenar-nearest-check"):
            return f"- check n/a: nearest colours of {check.name}: ulvenar-nearest-check is not built"
        found = subprocess.run([str(settings.program("ulvenar-nearest-check")), str(theirs), str(mine)],
                               capture_output=True, text=True)
        wrong = (found.stdout + found.stderr).strip()
        if wrong.isdigit():
            return (f"- check: nearest colours of {check.name}: {wrong} of {picture.pixels} pixels are not the "
                    "nearest entry of the table (lowest index among equals)")
        return f"- check n/a: nearest colours of {check.name}: {' '.join(wrong.split())}"
    if check.kind == "zstream":
        off = rows[check.name].output_bytes - png_size_around(rows[check.other].output_bytes)
        if off == 0:
            return (f"- check: the file of {check.name} has exactly the size of {check.other}'s zlib stream "
                    "in 65535-byte IDAT chunks")
        return (f"- check: the file of {check.name} is {off} bytes off the size of {check.other}'s zlib stream "
                "in 65535-byte IDAT chunks")
    raise ValueError(f"unknown check {check.kind}")
