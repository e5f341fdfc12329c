# SPDX-License-Identifier: Zlib
"""The shape the tree's checkers share (tests/check_*.py and those beside the
files they check, in library/, packaging/, lv2/, vst3/, docs/ and tests/*/;
packaging/check_win64_zip.py, which can end as skipped after its checks,
keeps its own ending): each gathers its
failures as sentences, then reports them, or what held where none did, and
ends with the status ctest reads. A checker elsewhere in the tree imports it
with

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), RELATIVE,
                                    "tests"))
    from checklib import finish  # noqa: E402
"""
import subprocess
import sys

# The exit status of a check that could not run here (ctest's SKIP_RETURN_CODE).
SKIPPED = 77


def output_of(*command):
    """The standard output of command, which must succeed."""
    return subprocess.run(list(command), check=True, capture_output=True, text=True).stdout


def finish(failures, held, prefix=""):
    """Prints each failure after prefix, or held when there is none, and exits:
    1 when something failed, else 0."""
    for failure in failures:
        print(prefix + failure)
    if not failures:
        print(held)
    sys.exit(1 if failures else 0)
