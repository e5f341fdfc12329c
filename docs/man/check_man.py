#!/usr/bin/env python3
"""Checks a tool's man page against the tool: every option its --help lists is
in the page, the page names the tool's version, and man renders it without
a warning.

usage: check_man.py TOOL MANPAGE SOURCE

MANPAGE is the page as the build configured it from SOURCE, which failures
name, since that is the file to edit.
"""
import os
import re
import subprocess
import sys


def main():
    tool, page, source_name = sys.argv[1:4]
    help_text = subprocess.run([tool, "--help"], check=True, capture_output=True,
                               text=True).stdout
    version = subprocess.run([tool, "--version"], check=True, capture_output=True,
                             text=True).stdout.split()[-1]
    # Option lines of the help: two spaces, then "-x, --long" or "--long".
    options = set()
    for line in help_text.splitlines():
        found = re.match(r"^  +((?:-\w, )?--?[\w-]+)", line)
        if found:
            options.update(o.strip() for o in found.group(1).split(","))
    with open(page, encoding="utf-8") as f:
        source = f.read()
    # In the page's source a hyphen in an option is written \-.
    text = source.replace("\\-", "-")
    failures = [f"does not describe {o}" for o in sorted(options)
                if not re.search(r"(?<![\w-])" + re.escape(o) + r"(?![\w-])", text)]
    if f'"zavostrel {version}"' not in source:
        failures.append(f"does not name version {version}")
    rendered = subprocess.run(["man", "--warnings", "-l", "-Tutf8", page],
                              capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH="80"))
    if rendered.returncode != 0 or rendered.stderr.strip():
        failures.append("man reports: " + rendered.stderr.strip())
    for failure in failures:
        print(f"{source_name}: {failure}")
    if failures:
        sys.exit(1)
    print(f"{page}: all {len(options)} options of {os.path.basename(tool)} --help, "
          f"version {version}")


if __name__ == "__main__":
    main()
