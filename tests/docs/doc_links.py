#!/usr/bin/env python3
"""Every relative link of the README and of doc/ leads somewhere: to a file or folder of the
repository, and where it names a heading (page.md#heading, or #heading on the same page), to a
heading of that page, by the anchor GitHub makes of it. A reader who follows a link from the
README's front into the reference must land on the text it promises, also after the pages move.

Usage: doc_links.py REPOSITORY-ROOT"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1]).resolve()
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


failures = []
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
