"""Shared helpers for black-box tests: run the kelbo binary; the stand-in peers on loopback come
from the standins package (tools/standins, on PYTHONPATH when ctest runs the tests)."""

import os
import subprocess

from standins import StandInServer, free_port, wait_for_port  # noqa: F401

KELBO = os.environ.get("KELBO_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "kelbo")


def run_kelbo(*args, cwd=None, env=None, timeout=30, stdin=b""):
    """Runs kelbo to completion; returns (exit status, stdout bytes, stderr bytes)."""
    full_env = dict(os.environ)
    full_env.pop("FORGEJO_TOKEN", None)
    if env:
        full_env.update(env)
    done = subprocess.run([KELBO, *args], cwd=cwd, env=full_env, input=stdin,
                          capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr
