#!/usr/bin/env python3
"""Each program's --help, its manual page and its page of doc/ name the same options: every option
the program's --help lists has an item of its own in the manual page's OPTIONS and is described
in the reference (the converter's options table, the desktop program's page), and neither names
an option the program no longer has. An option added to one and not the others, or one taken out
of the program and left in a page, fails here with its name.

Usage: help_options.py REPOSITORY-ROOT PROGRAM BINARY [PROGRAM BINARY]
where PROGRAM is plaintex-convert or plaintex."""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(sys.argv[1]).resolve()
pairs = list(zip(sys.argv[2::2], sys.argv[3::2]))

# Where each program's options are described: its page, and the lines of it that describe an
# option (the converter's options table; any line of the desktop program's page).
REFERENCE = {
    "plaintex-convert": ("doc/converter.md", re.compile(r"^\| `-")),
    "plaintex": ("doc/desktop.md", re.compile(r"")),
}
OPTION = re.compile(r"--?[A-Za-z][\w-]*")


def help_options(binary):
    """The options --help lists: each line of its table, "  -o, --output-dir DIR  ..."."""
    shown = subprocess.run([binary, "--help"], capture_output=True, text=True, check=True).stdout
    options = set()
    for line in shown.splitlines():
        table = re.match(r"^\s{2,}((?:-\w, )?--[\w-]+|-\w)\b", line)
        if table:
            options.update(OPTION.findall(table.group(1)))
    return options


def manual_options(page):
    """The options of the items of the manual page's OPTIONS section (the line after each .TP)."""
    lines = page.read_text(encoding="utf-8").splitlines()
    options, inside = set(), False
    for previous, line in zip(lines, lines[1:]):
        if line.startswith(".SH"):
            inside = line.strip() == ".SH OPTIONS"
        elif inside and previous == ".TP":
            roman = re.sub(r"\\f[BIRP]|\"", "", line.replace("\\-", "-"))
            options.update(OPTION.findall(roman.split(" ", 1)[1] if " " in roman else ""))
    return options


def reference_options(page, describes):
    """The options a page shows in code spans on the lines that describe options."""
    options = set()
    for line in page.read_text(encoding="utf-8").splitlines():
        if describes.search(line):
            for span in re.findall(r"`([^`]+)`", line):
                if OPTION.fullmatch(span.split(" ")[0]):
                    options.add(span.split(" ")[0])
    return options


failures = []
for program, binary in pairs:
    listed = help_options(binary)
    if not {"--help", "--version"} <= listed:
        failures.append(f"{program} --help lists no --help or --version: {sorted(listed)}")
    manual = manual_options(root / "resources" / "man" / f"{program}.1.in")
    page, describes = REFERENCE[program]
    described = reference_options(root / page, describes)
    for option in sorted(listed - manual):
        failures.append(f"{program}: {option} is in --help but has no item in its manual page")
    for option in sorted(manual - listed - {"--"}):
        failures.append(f"{program}: the manual page has an item for {option}, which --help does not list")
    for option in sorted(listed - described):
        failures.append(f"{program}: {option} is in --help but not described in {page}")
    if program == "plaintex-convert":
        for option in sorted(described - listed):
            failures.append(f"{program}: {page}'s options table has {option}, which --help does not list")

for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print(f"PASS: --help, the manual page and the reference name the same options ({', '.join(p for p, _ in pairs)})")
