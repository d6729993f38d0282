"""`kelbo agent slot-info` in real directories: names, ports, symbolic links and PWD."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import KELBO, run_kelbo

USAGE = "Usage:\n  kelbo agent slot-info [flags]\n\nFlags:\n  -h, --help   help for slot-info\n"


def failure(message):
    return 1, b"", ("Error: " + message + "\n" + USAGE + "\n" + message + "\n").encode()


class SlotInfoTest(unittest.TestCase):
    def setUp(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="slot-info-"))
        self.addCleanup(shutil.rmtree, self.base, ignore_errors=True)

    def make(self, *parts):
        path = os.path.join(self.base, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def slot_info(self, cwd, pwd=None, *args):
        return run_kelbo("agent", "slot-info", *args, cwd=cwd, env={"PWD": pwd or cwd})

    def test_slot_directories(self):
        cases = [
            (("wt", "kelbo-slot-3"), b"slot=kelbo-slot-3\nport=20001\n"),
            (("wt", "kelbo-slot-2", "src", "pkg"), b"slot=kelbo-slot-2\nport=20000\n"),
            (("kelbo-slot-1", "b", "kelbo-slot-3", "c"), b"slot=kelbo-slot-3\nport=20001\n"),
            (("kelbo-slot-1", "kelbo-slot-0"), b"slot=kelbo-slot-1\nport=19999\n"),
            (("kelbo-slot-3-review",), b"slot=kelbo-slot-3-review\nport=20001\n"),
            (("kelbo-slot- 12",), b"slot=kelbo-slot- 12\nport=20010\n"),
        ]
        for parts, expected in cases:
            with self.subTest(parts=parts):
                self.assertEqual(self.slot_info(self.make(*parts), None, "ignored", "words"),
                                 (0, expected, b""))

    def test_outside_any_slot(self):
        for parts in [("home", "u", "src"), ("Kelbo-slot-1",), ("kelbo-slot-x",), ("kelbo-slot-99999999999999999999",)]:
            with self.subTest(parts=parts):
                directory = self.make(*parts)
                self.assertEqual(self.slot_info(directory),
                                 failure("not inside a kelbo-slot-N worktree (current path: %s)" % directory))

    def test_symbolic_link_named_like_a_slot(self):
        target = self.make("real-worktree")
        link = os.path.join(self.base, "kelbo-slot-7")
        os.symlink(target, link)
        self.assertEqual(self.slot_info(target, link), (0, b"slot=kelbo-slot-7\nport=20005\n", b""))
        # The same link entered without a PWD that names it: the real path has no slot.
        message = "not inside a kelbo-slot-N worktree (current path: %s)" % target
        for pwd in [target, "kelbo-slot-7", self.make("kelbo-slot-4"), os.path.join(link, "missing")]:
            with self.subTest(pwd=pwd):
                self.assertEqual(self.slot_info(target, pwd), failure(message))

    def test_pwd_that_is_not_valid_text(self):
        target = self.make("plain")
        link = os.path.join(self.base.encode(), b"kelbo-slot-5\xff")
        os.symlink(target.encode(), link)
        env = {k.encode(): v.encode() for k, v in os.environ.items() if k != "PWD"}
        env[b"PWD"] = link
        done = subprocess.run([KELBO, "agent", "slot-info"], cwd=target, env=env,
                              capture_output=True, timeout=30)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, b"slot=kelbo-slot-5\xff\nport=20003\n", b""))

    def test_removed_working_directory(self):
        script = 'mkdir gone && cd gone && rmdir ../gone && exec "$0" agent slot-info'
        done = subprocess.run(["sh", "-c", script, KELBO], cwd=self.make("kelbo-slot-2"),
                              capture_output=True, timeout=30)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertTrue(done.stderr.startswith(b"Error: getting working directory: "), done.stderr)

    def test_output_sets_shell_variables(self):
        directory = self.make("kelbo-slot-4")
        done = subprocess.run(["sh", "-c", 'eval "$("$0" agent slot-info)" && echo "$slot:$port"', KELBO],
                              cwd=directory, env=dict(os.environ, PWD=directory),
                              capture_output=True, timeout=30)
        self.assertEqual(done.stdout, b"kelbo-slot-4:20002\n")


if __name__ == "__main__":
    unittest.main()
