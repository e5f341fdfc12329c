# SPDX-License-Identifier: Zlib
"""What the zip tests share: a test program run under Wine against a file of
the unpacked zip, which an environment variable names to it."""
import os
import subprocess


def run_against_unpacked(wine, test, variable, path, what, failures):
    """Runs the GoogleTest program test with variable=path, prints its
    summary and adds a failure when it fails."""
    result = subprocess.run(wine + [test], capture_output=True, text=True,
                            env=dict(os.environ, **{variable: path}))
    summary = [line for line in result.stdout.splitlines() if "PASSED" in line or
               "FAILED" in line]
    print(f"{os.path.basename(test)} against the unpacked {what}: {' / '.join(summary)}")
    if result.returncode != 0:
        failures.append(f"{os.path.basename(test)} fails against the unpacked {what}:\n"
                        f"{result.stdout[-3000:]}{result.stderr[-2000:]}")
