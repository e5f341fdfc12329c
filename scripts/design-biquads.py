#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Designs the encoder's two biquads and checks them against encoder/coefs.h.

Second-order Butterworth low-pass and high-pass by the bilinear transform, the
corner prewarped to 80 Hz at 44 100 Hz:

    K = tan(pi * 80 / 44100), n = 1 / (1 + sqrt(2) K + K^2)
    low-pass  b0 = K^2 n, b1 = 2 b0, b2 = b0
    high-pass b0 = n,     b1 = -2 b0, b2 = b0
    -a1 = 2 (1 - K^2) n, -a2 = -(1 - sqrt(2) K + K^2) n

Each value is computed in double precision and rounded to nearest single
precision. Prints the coefficients in storage order (b0, -a1, b1, -a2, b2) with
their bit patterns, and exits with status 1 if any pattern differs from the
table in the header (or 2 if the header cannot be read).
"""

import argparse
import math
import pathlib
import re
import struct
import sys

ROLES = ["b0", "-a1", "b1", "-a2", "b2"]


def single_bits(value):
    """Bit pattern of value rounded to nearest single precision."""
    return struct.unpack("<I", struct.pack("<f", value))[0]


def single_value(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def design():
    k = math.tan(math.pi * 80.0 / 44100.0)
    n = 1.0 / (1.0 + math.sqrt(2.0) * k + k * k)
    minus_a1 = 2.0 * (1.0 - k * k) * n
    minus_a2 = -(1.0 - math.sqrt(2.0) * k + k * k) * n
    low_b0 = k * k * n
    high_b0 = n
    return {
        "LOWPASS_COEFS": [low_b0, minus_a1, 2.0 * low_b0, minus_a2, low_b0],
        "HIGHPASS_COEFS": [high_b0, minus_a1, -2.0 * high_b0, minus_a2, high_b0],
    }


def header_tables(text):
    """The five bit patterns of each biquad table in the header's text."""
    tables = {}
    for name in ("LOWPASS_COEFS", "HIGHPASS_COEFS"):
        match = re.search(name + r"\s*\[5\]\s*=\s*\{(.*?)\};", text, re.S)
        if match is None:
            return None, name
        patterns = re.findall(r"float_from_bits\((0x[0-9A-Fa-f]+)\)", match.group(1))
        bits = [int(b, 16) for b in patterns]
        if len(bits) != 5:
            return None, name
        tables[name] = bits
    return tables, None


def main():
    default_header = pathlib.Path(__file__).resolve().parent.parent / "encoder" / "coefs.h"
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--header", type=pathlib.Path, default=default_header,
                        help="header holding the tables (default: %(default)s)")
    args = parser.parse_args()

    try:
        text = args.header.read_text()
    except OSError as error:
        print(f"design-biquads: cannot read {args.header}: {error.strerror}", file=sys.stderr)
        return 2
    tables, missing = header_tables(text)
    if tables is None:
        print(f"design-biquads: {args.header}: no five-entry table {missing}", file=sys.stderr)
        return 2

    differences = 0
    for name, values in design().items():
        print(name)
        for role, value, stored in zip(ROLES, values, tables[name]):
            bits = single_bits(value)
            note = "" if bits == stored else f"  DIFFERS: header has 0x{stored:08X}"
            differences += bits != stored
            print(f"  {role:>3}  0x{bits:08X}  {single_value(bits):.17g}"
                  f"  (double {value:.17g}){note}")
    if differences:
        print(f"design-biquads: {differences} coefficient(s) differ from {args.header}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
