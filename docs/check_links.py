#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Checks the links between the README and the pages in docs/: every relative
link names a file that exists, and every #anchor a heading of its page (as
GitHub makes anchors: lower case, punctuation dropped, spaces as hyphens).

usage: check_links.py SOURCE
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from checklib import finish  # noqa: E402


def anchors(path):
    with open(path, encoding="utf-8") as f:
        headings = re.findall(r"^#+ (.*)$", f.read(), re.M)
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in headings}


def main():
    source = sys.argv[1]
    docs = os.path.join(source, "docs")
    pages = [os.path.join(source, "README.md")] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    failures = []
    links = 0
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
        for link in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"\w+:", link):
                continue  # a URL
            links += 1
            path, _, anchor = link.partition("#")
            target = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = os.path.relpath(page, source)
            if not os.path.exists(target):
                failures.append(f"{where}: {link} names no file")
            elif anchor and target.endswith(".md") and anchor not in anchors(target):
                failures.append(f"{where}: {link} names no heading of {os.path.basename(target)}")
    finish(failures, f"{links} links in {len(pages)} pages, each to a file and heading that exist")


if __name__ == "__main__":
    main()
