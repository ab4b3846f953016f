#!/usr/bin/env python3
"""The differential run: randomised hosts, each run on the simulated host and with the
real HaesolClear.exe under Wine, compared fact by fact.

  differential.py --randhost RANDHOST --simrun SIMRUN --exe EXE --tools DIR --work DIR
                  [--count N] [--first SEED] [--jobs J] [--remove-templates]

Each host is written as a scenario with no expectations (randhost), so the Wine runner
checks one thing: that Wine and the simulated host saw the same run. A disagreement
prints the scenario file that reproduces it. --remove-templates removes the template
hosts afterwards (they may be in memory); without it they stay for other runs that use
the same work folder.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
RUN_WINE = HERE.parent / "scenarios" / "run_wine.py"
sys.path.insert(0, str(HERE.parent / "wine"))
from winehost import remove_templates  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("randhost", "simrun", "exe", "tools", "work"):
        ap.add_argument(f"--{name}", type=Path, required=True)
    ap.add_argument("--count", type=int, default=20)
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=max(2, min(8, os.cpu_count() or 2)))
    ap.add_argument("--remove-templates", action="store_true")
    args = ap.parse_args()

    folder = args.work / "differential"
    folder.mkdir(parents=True, exist_ok=True)
    files = subprocess.run([str(args.randhost), "--out", str(folder), "--count", str(args.count),
                            "--first", str(args.first)], check=True, capture_output=True,
                           text=True).stdout.split()

    def run(file):
        proc = subprocess.run([sys.executable, str(RUN_WINE), "--simrun", str(args.simrun),
                               "--exe", str(args.exe), "--tools", str(args.tools),
                               "--work", str(args.work), file],
                              capture_output=True, text=True)
        return file, proc.returncode, proc.stdout + proc.stderr

    started = time.monotonic()
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(run, files))
    finally:
        if args.remove_templates:
            remove_templates(args.work / "templates")
    failed = [(f, rc, out) for f, rc, out in results if rc not in (0, 77)]
    for file, rc, out in failed:
        print(f"== {Path(file).name} (exit {rc})\n{out.strip()}\n-- the host:\n{Path(file).read_text()}")
    passed = len(results) - len(failed)
    print(f"differential run of {len(results)} randomised hosts in {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
