"""The HTTP library is loaded on first use, never linked into the executable."""

import os
import shutil
import subprocess
import unittest

from harness import KELBO


class HttpLibraryLoading(unittest.TestCase):
    @unittest.skipUnless(shutil.which("ldd"), "needs ldd")
    def test_executable_does_not_link_libcurl(self):
        self.assertTrue(os.path.exists(KELBO), KELBO)
        linked = subprocess.run(["ldd", KELBO], capture_output=True, text=True, timeout=60).stdout
        self.assertNotIn("libcurl", linked)


if __name__ == "__main__":
    unittest.main()
