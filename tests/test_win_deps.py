#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""scripts/win-deps finds the machine's Debian archive in apt's sources: the
one-line and the deb822 formats, comments, disabled stanzas, keys given as a
file or inline, and only the suites whose Release file names Debian."""
import os
import sys
import tempfile
import unittest
from importlib.machinery import SourceFileLoader

sys.dont_write_bytecode = True  # nothing written beside the script
win_deps = SourceFileLoader(
    "win_deps", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                             "win-deps")).load_module()

ONE_LINE = """# the main archive
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main contrib
deb-src http://deb.debian.org/debian bookworm main
deb https://packages.example.com/apt stable main   # not Debian's
"""

DEB822 = """Types: deb
# a comment inside the stanza
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGQ
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Enabled: no
"""


class DebianSources(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.etc = os.path.join(self.dir.name, "etc")
        self.lists = os.path.join(self.dir.name, "lists")
        os.makedirs(os.path.join(self.etc, "sources.list.d"))
        os.makedirs(self.lists)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, path, text):
        with open(os.path.join(self.etc, path), "w") as f:
            f.write(text)

    def release(self, name, origin):
        with open(os.path.join(self.lists, name), "w") as f:
            f.write("-----BEGIN PGP SIGNED MESSAGE-----\nOrigin: %s\nLabel: x\n" % origin)

    def test_every_format_to_deb_src_of_the_debian_suites_alone(self):
        self.write("sources.list", ONE_LINE)
        self.write("sources.list.d/security.sources", DEB822)
        self.release("deb.debian.org_debian_dists_bookworm_InRelease", "Debian")
        self.release("deb.debian.org_debian-security_dists_bookworm-security_InRelease", "Debian")
        self.release("deb.debian.org_debian_dists_bookworm-backports_InRelease", "Debian")
        self.release("packages.example.com_apt_dists_stable_InRelease", "Example")
        self.assertEqual(win_deps.debian_source_entries(self.etc, self.lists),
                         "Types: deb-src\n"
                         "URIs: http://deb.debian.org/debian\n"
                         "Suites: bookworm\n"
                         "Components: main contrib\n"
                         "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
                         "\n"
                         "Types: deb-src\n"
                         "URIs: http://deb.debian.org/debian-security\n"
                         "Suites: bookworm-security\n"
                         "Components: main\n"
                         "Signed-By:\n"
                         " -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
                         " .\n"
                         " mQINBGQ\n"
                         " -----END PGP PUBLIC KEY BLOCK-----\n")

    def test_no_debian_archive_is_an_error(self):
        self.write("sources.list", "deb https://packages.example.com/apt stable main\n")
        self.release("packages.example.com_apt_dists_stable_InRelease", "Example")
        with self.assertRaises(SystemExit) as raised:
            win_deps.debian_source_entries(self.etc, self.lists)
        self.assertIn("no Debian archive", str(raised.exception))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
