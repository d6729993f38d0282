#!/usr/bin/env python3
"""Runs clang-tidy over every translation unit of src/ and remembers the clean ones.

A unit is checked again only when something that can change its findings has changed: its own
text, its compile command, a header of the project that it includes (as the build's dependency
record lists them), the .clang-tidy file or the clang-tidy version. The record of clean units lives under $XDG_CACHE_HOME/kelbo/clang-tidy (default
~/.cache), so a fresh clone on a machine that checked the same code before is quick.

    tools/run_clang_tidy.py BUILD_DIR      exit status 1 on any finding
"""

import concurrent.futures
import functools
import hashlib
import json
import os
import pathlib
import shlex
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def tracked(pattern):
    listing = subprocess.run(["git", "ls-files", pattern], cwd=ROOT, check=True,
                             capture_output=True, text=True).stdout
    return [ROOT / name for name in listing.split()]


def tool_digest():
    """What every unit's findings depend on besides the unit and its headers."""
    digest = hashlib.sha256()
    version = subprocess.run(["clang-tidy", "--version"], check=True, capture_output=True,
                             text=True).stdout
    digest.update(version.encode())
    digest.update((ROOT / ".clang-tidy").read_bytes())
    return digest.hexdigest()


def compile_commands(build_dir):
    """Each unit's compile arguments, by its source path."""
    entries = json.loads((build_dir / "compile_commands.json").read_text())
    commands = {}
    for entry in entries:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        commands[pathlib.Path(entry["directory"], entry["file"]).resolve()] = arguments
    return commands


def header_dependencies(build_dir):
    """The files each object was built from, as ninja recorded them, by object path."""
    listing = subprocess.run(["ninja", "-C", str(build_dir), "-t", "deps"], check=True,
                             capture_output=True, text=True).stdout
    dependencies = {}
    current = None
    for line in listing.splitlines():
        if line and not line.startswith(" "):
            current = dependencies.setdefault(line.split(":")[0], [])
        elif line.strip() and current is not None:
            current.append(pathlib.Path(build_dir, line.strip()).resolve())
    return dependencies


@functools.cache
def every_header(build_dir):
    return sorted([*tracked("src/*.hpp"), *(build_dir / "generated").rglob("*.hpp")])


def own_headers(build_dir, arguments, dependencies):
    """The project's files (generated headers included) that the unit was built from; every
    header of src/ when the build has no record of it yet."""
    output = arguments[arguments.index("-o") + 1] if "-o" in arguments else None
    recorded = dependencies.get(output)
    if recorded is None:
        return every_header(build_dir)
    return sorted(path for path in recorded if path.is_relative_to(ROOT))


def unit_key(tool, build_dir, unit, arguments, headers):
    digest = hashlib.sha256(tool.encode())
    for path in [unit, *headers]:
        digest.update(str(path).replace(str(build_dir), "<build>").replace(str(ROOT), "<root>")
                      .encode())
        digest.update(path.read_bytes())
    # The checkout's own path says nothing about the findings.
    digest.update(" ".join(arguments).replace(str(ROOT), "<root>").encode())
    return digest.hexdigest()


def tidy(build_dir, unit):
    run = subprocess.run(["clang-tidy", "-quiet", "-p", str(build_dir), str(unit)],
                         capture_output=True, text=True)
    report = run.stdout + run.stderr
    findings = [line for line in report.splitlines() if ": warning: " in line or ": error: " in line]
    return run.returncode == 0 and not findings, report


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build_dir = pathlib.Path(sys.argv[1]).resolve()
    cache = pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache"),
                         "kelbo", "clang-tidy")
    cache.mkdir(parents=True, exist_ok=True)

    tool = tool_digest()
    commands = compile_commands(build_dir)
    dependencies = header_dependencies(build_dir)
    pending = {}
    for unit in tracked("src/*.cpp"):
        arguments = commands.get(unit.resolve())
        if arguments is None:
            continue  # not built in this configuration (the other platform variant)
        headers = own_headers(build_dir, arguments, dependencies)
        marker = cache / unit_key(tool, build_dir, unit, arguments, headers)
        if not marker.exists():
            pending[unit] = marker
    print(f"style: clang-tidy on {len(pending)} of {len(tracked('src/*.cpp'))} files "
          "(the others are unchanged since a clean check)", flush=True)

    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        outcomes = pool.map(lambda unit: (unit, *tidy(build_dir, unit)), pending)
        for unit, clean, report in outcomes:
            if clean:
                pending[unit].touch()
            else:
                failed = True
                print(report, end="")
    if failed:
        print("style: clang-tidy reported findings", file=sys.stderr)
        return 1
    print("style: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
