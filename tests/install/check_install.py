#!/usr/bin/env python3
"""Installs the build folder into temporary prefixes and checks what the desktop will see.

usage: check_install.py <cmake> <build folder>

For each case: `cmake --install` lays out the program, the desktop entry and both icons under
the prefix; desktop-file-validate accepts the entry; the program its Exec names (read the way a
launcher reads it) and the icon its Icon names are the installed ones.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

ENTRY_NAME = "com.kestrum.OstrelAgent"
PROGRAM_NAME = "ostrel-agent"

# (name, prefix below the temporary folder, staging folder below it or None)
CASES = [
    ("plain prefix", "prefix", None),
    # The characters that Exec quoting and field codes treat specially. (CMake itself cannot
    # install below a path with a backslash or a semicolon, so neither is tried.)
    ("prefix with characters a launcher reads specially", "my apps/$HOME 100% \"q\" `x`", None),
    # A package build stages the files, while the entry names where they will finally be.
    ("staged install", "opt/ostrel", "stage"),
]


def unescape_string(value):
    """The desktop entry's string escapes: \\s \\n \\t \\r \\\\."""
    out = []
    i = 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1]))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def exec_arguments(value):
    """Splits an Exec value into arguments the way a launcher does."""
    text = unescape_string(value)
    args = []
    current = []
    quoted = False
    in_argument = False
    i = 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\" and i + 1 < len(text) and text[i + 1] in "\"`$\\":
                current.append(text[i + 1])
                i += 2
                continue
            if c == '"':
                quoted = False
            else:
                current.append(c)
        elif c == '"':
            quoted = True
            in_argument = True
        elif c == " ":
            if in_argument:
                args.append("".join(current))
                current = []
                in_argument = False
        else:
            current.append(c)
            in_argument = True
        i += 1
    if quoted:
        raise ValueError("unterminated quote in Exec: " + value)
    if in_argument:
        args.append("".join(current))
    # A field code is a lone %X; %% is a literal percent sign.
    return [arg.replace("%%", "%") for arg in args]


def read_entry(path):
    group = None
    keys = {}
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
                continue
            if group == "[Desktop Entry]":
                key, _, value = line.partition("=")
                keys[key] = value
    return keys


def png_size(path):
    with open(path, "rb") as image:
        head = image.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_case(cmake, build, root, name, prefix_below, stage_below):
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(f"{name}: {message}")

    prefix = os.path.join(root, prefix_below)
    environment = dict(os.environ)
    installed_root = prefix
    if stage_below is not None:
        prefix = "/" + prefix_below
        stage = os.path.join(root, stage_below)
        environment["DESTDIR"] = stage
        installed_root = stage + prefix
    else:
        environment.pop("DESTDIR", None)

    run = subprocess.run([cmake, "--install", build, "--prefix", prefix], env=environment,
                         capture_output=True, text=True)
    if run.returncode != 0:
        return [f"{name}: cmake --install failed ({run.returncode}):\n{run.stdout}{run.stderr}"]

    def installed(relative):
        return os.path.join(installed_root, relative)

    program = installed("bin/" + PROGRAM_NAME)
    entry = installed(f"share/applications/{ENTRY_NAME}.desktop")
    svg = installed(f"share/icons/hicolor/scalable/apps/{ENTRY_NAME}.svg")
    png = installed(f"share/icons/hicolor/256x256/apps/{ENTRY_NAME}.png")
    expect(os.access(program, os.X_OK), f"no executable program at {program}")
    for path in (entry, svg, png):
        expect(os.path.isfile(path), f"nothing installed at {path}")
    if failures:
        return failures
    expect(png_size(png) == (256, 256), f"the PNG icon is {png_size(png)}, not 256 x 256")
    with open(svg, encoding="utf-8") as image:
        expect("<svg" in image.read(), "the scalable icon is not an SVG image")

    validate = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    report = validate.stdout + validate.stderr
    # A hint names a real fault too: two main categories list the Agent twice in a menu.
    expect(validate.returncode == 0 and not report.strip(),
           f"desktop-file-validate refused the entry ({validate.returncode}):\n{report}")

    keys = read_entry(entry)
    try:
        arguments = exec_arguments(keys.get("Exec", ""))
    except ValueError as error:
        arguments = []
        expect(False, str(error))
    # The entry names the program where it finally lives, which is the staged copy's place.
    expect(arguments == [os.path.join(prefix, "bin", PROGRAM_NAME)],
           f"Exec {keys.get('Exec')!r} names {arguments}, not the installed program")
    if arguments and arguments[0].startswith(prefix):
        named = installed_root + arguments[0][len(prefix):]
        expect(os.access(named, os.X_OK), f"the program Exec names is not there: {named}")
    expect(keys.get("Icon") == ENTRY_NAME, f"Icon is {keys.get('Icon')!r}, not the installed icon's name")
    return failures


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cmake, build = sys.argv[1], sys.argv[2]
    if shutil.which("desktop-file-validate") is None:
        print("desktop-file-validate is missing (Debian package desktop-file-utils; scripts/setup installs it)",
              file=sys.stderr)
        return 1
    failures = []
    with tempfile.TemporaryDirectory(prefix="ostrel-install-") as root:
        for name, prefix_below, stage_below in CASES:
            failures += check_case(cmake, build, root, name, prefix_below, stage_below)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
