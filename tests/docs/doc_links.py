#!/usr/bin/env python3
"""Every relative link of the README and of doc/ leads somewhere: to a file or folder of the
repository, and where it names a heading (page.md#heading, or #heading on the same page), to a
heading of that page, by the anchor GitHub makes of it. A reader who follows a link from the
README's front into the reference must land on the text it promises, also after the pages move.
With --paths, every file the pages name in code instead (`src/cli/batch.h`, `quill_bytes.h`) is
one of the repository, so that the map of the code stays true when files move.

Usage: doc_links.py [--paths] REPOSITORY-ROOT"""
import os
import pathlib
import re
import sys

paths = sys.argv[1] == "--paths"
root = pathlib.Path(sys.argv[-1]).resolve()
pages = [root / "README.md"] + sorted((root / "doc").glob("*.md"))

FENCE = re.compile(r"^```.*?^```", re.M | re.S)
CODE = re.compile(r"`[^`\n]*`")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$", re.M)


def prose(text):
    """The page without its code, where brackets are no links."""
    return CODE.sub("", FENCE.sub("", text))


def anchor(heading):
    """The anchor GitHub gives a heading: lower case, its punctuation dropped, blanks as hyphens."""
    text = re.sub(r"`", "", heading).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    return {anchor(h) for h in HEADING.findall(FENCE.sub("", page.read_text(encoding="utf-8")))}


# A path in code: from one of the repository's top folders, or a file name of the kinds the code
# is written in. Build outputs, patterns and placeholders are no files of the repository.
TOP = ("src/", "tests/", "tools/", "bench/", "fuzz/", "resources/", "script/", "cmake/", "doc/")
SOURCE = re.compile(r"^[\w./-]+\.(h|cpp|sh|py|zsh|cmake|map|in)$")


def repository_files():
    names = set()
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [s for s in subfolders if not s.startswith((".", "build"))]
        names.update(files)
    return names


def named_paths(page):
    for span in set(re.findall(r"`([^`\s*<>]+)`", FENCE.sub("", page.read_text(encoding="utf-8")))):
        if span.startswith(TOP) or ("/" not in span and SOURCE.match(span)):
            yield span


failures = []
if paths:
    names = repository_files()
    for page in pages:
        for span in sorted(named_paths(page)):
            found = (root / span).exists() if span.startswith(TOP) else span in names
            if not found:
                failures.append(f"{page.relative_to(root)}: `{span}` is no file of the repository")
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"PASS: every file that {len(pages)} pages name in code is in the repository")
    sys.exit(0)

for page in pages:
    for target in LINK.findall(prose(page.read_text(encoding="utf-8"))):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue  # a web address or mailto: nothing of the repository
        path, _, fragment = target.partition("#")
        where = (page.parent / path).resolve() if path else page
        shown = f"{page.relative_to(root)}: ({target})"
        if not where.exists():
            failures.append(f"{shown} leads to no file")
        elif fragment and where.suffix == ".md" and fragment not in anchors(where):
            failures.append(f"{shown}: {where.relative_to(root)} has no heading #{fragment}")

for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print(f"PASS: every relative link of {len(pages)} pages leads to its file and heading")
