"""`cmake --install` into a throw-away DESTDIR puts the program, its files,
the unit, the manual pages and the example home where a sysop (and the
Debian package) expects them, and the installed program starts on the
example home: disabled until its address is set, telnet on loopback."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import installed  # noqa: E402

BINARY = None


def configured_prefix(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_INSTALL_PREFIX:"):
                return line.split("=", 1)[1].strip()
    return "/usr/local"


class Install(unittest.TestCase):
    def test_install_tree_starts_disabled_on_the_example_home(self):
        build = os.path.dirname(BINARY)
        root = tempfile.mkdtemp(prefix="tarn-destdir-")
        try:
            subprocess.run(["cmake", "--install", build], check=True,
                           env=dict(os.environ, DESTDIR=root), stdout=subprocess.DEVNULL)
            self.assertEqual(installed.check(root, configured_prefix(build)), [])
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
