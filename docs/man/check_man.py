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

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from checklib import finish, output_of  # noqa: E402


def main():
    tool, page, source_name = sys.argv[1:4]
    help_text = output_of(tool, "--help")
    version = output_of(tool, "--version").split()[-1]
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
    finish(failures, f"{page}: all {len(options)} options of {os.path.basename(tool)} --help, "
           f"version {version}", f"{source_name}: ")


if __name__ == "__main__":
    main()
