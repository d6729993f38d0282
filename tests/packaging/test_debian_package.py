"""The Debian package: built by cpack, lintian-clean, installed and purged with dpkg leaving
nothing behind. Needs root and dpkg; installs into this system for the test's duration."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

BUILD_DIR = os.environ["KELBO_BUILD_DIR"]
SOURCE_DIR = os.environ["KELBO_SOURCE_DIR"]


def run(argv, **options):
    done = subprocess.run(argv, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise AssertionError(f"{argv} exited with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


def installed(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return done.returncode == 0 and "not-installed" not in done.stdout


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "installing a package needs root")
@unittest.skipUnless(shutil.which("dpkg") and shutil.which("lintian"), "needs dpkg and lintian")
class DebianPackageTest(unittest.TestCase):
    def setUp(self):
        if installed("kelbo"):
            self.skipTest("a kelbo package is installed already; not replacing it")
        self.work = tempfile.mkdtemp(prefix="kelbo-deb-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def build_package(self):
        run(["cpack", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", self.work])
        with open(os.path.join(SOURCE_DIR, "packaging", "changelog")) as handle:
            version = re.match(r"kelbo \(([^)]+)\)", handle.readline()).group(1)
        arch = run(["dpkg", "--print-architecture"]).strip()
        packages = glob.glob(os.path.join(self.work, "*.deb"))
        self.assertEqual([os.path.basename(p) for p in packages], [f"kelbo_{version}_{arch}.deb"])
        return packages[0]

    def test_build_lint_install_use_and_purge(self):
        package = self.build_package()
        depends = run(["dpkg-deb", "-f", package, "Depends"])
        for library in ("libcurl4", "libsqlite3-0", "libyaml-0-2"):  # opened at run time
            self.assertRegex(depends, rf"(^|, ){library}(,|$| )")
        self.assertIn("libssl3 | libssl3t64", depends)  # libcrypto, opened at run time
        self.assertRegex(depends, r"(^|, )libc6 ")

        lint = subprocess.run(["lintian", "--no-tag-display-limit", package], capture_output=True, text=True)
        complaints = [line for line in lint.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(complaints, [], lint.stdout + lint.stderr)

        payload = self.payload_paths(package)
        existed_before = {path for path in payload if os.path.lexists(path)}
        self.addCleanup(subprocess.run, ["dpkg", "--purge", "kelbo"], capture_output=True)
        run(["dpkg", "-i", package])

        self.assertIn("Usage:", run(["/usr/bin/kelbo", "--help"]))
        completed = run(["bash", "--norc", "--noprofile", "-c", textwrap.dedent("""
            source /usr/share/bash-completion/completions/kelbo
            COMP_WORDS=(kelbo ci workflow r); COMP_CWORD=3; COMP_TYPE=9
            __kelbo_complete
            printf '%s\\n' "${COMPREPLY[@]}"
        """)], env={"PATH": "/usr/bin:/bin", "HOME": self.work})
        self.assertEqual(completed, "run\n")
        for path in ["/usr/share/man/man1/kelbo-agent-wakeup.1.gz", "/usr/share/doc/kelbo/copyright",
                     "/usr/share/doc/kelbo/changelog.gz", "/usr/share/zsh/site-functions/_kelbo",
                     "/usr/share/fish/vendor_completions.d/kelbo.fish"]:
            self.assertTrue(os.path.isfile(path), path)

        run(["dpkg", "-r", "kelbo"])
        run(["dpkg", "--purge", "kelbo"])
        self.assertFalse(installed("kelbo"))
        left_behind = sorted(path for path in payload if os.path.lexists(path) and path not in existed_before)
        self.assertEqual(left_behind, [])

    @staticmethod
    def payload_paths(package):
        """Every file and directory the package holds, as absolute paths."""
        listing = run(["dpkg-deb", "--contents", package])
        paths = [line.split(None, 5)[5].split(" -> ")[0] for line in listing.splitlines()]
        return [path[1:].rstrip("/") for path in paths if path not in ("./", ".")]


if __name__ == "__main__":
    unittest.main()
