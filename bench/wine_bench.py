#!/usr/bin/env python3
"""The real cleaner's clean-host run under Wine, against a program that does nothing.

Both programs are installed in one clean Wine host (Windows 7, 32-bit) and started the
same way, alternately: HaesolClear.exe with /hide (the whole chain of six routines, no
box) and noop.exe (a GUI program that returns at once, linked as the cleaner is). Each
is timed two ways, in the same pairs:

  plain wine   wall clock of `wine PROGRAM`, with the host's server already up
  watch.exe    the debuggee's life as watch.exe measures it (start to exit), and the
               wall clock of `wine watch.exe ... PROGRAM`

The figures are medians over the pairs and their ratios, measured in this run. Every
cleaner run is checked to be the clean-host run (exit code 0, no box, its marker last).

Where the cleaner's time goes under Wine: beyond loading the libraries the no-op program
does without (advapi32, user32, shell32, shlwapi and what they bring), nearly all of it is
its some 700 probes of names that are absent. Wine matches a name without regard to
case, so each absent name makes it read the whole folder (strace shows one full read of
system32 per probe); on Windows the folder's index answers at once.

  wine_bench.py --exe EXE --noop NOOP --tools DIR --work DIR [--pairs N] [--fresh]
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "wine"))
from winehost import WineHost, WineError  # noqa: E402

CLEANER = r"C:\bench\HaesolClear.exe"
NOOP = r"C:\bench\noop.exe"
MARKER = "quillvex"  # the cleaner's last debugger string on every run
TARGET = 1.3


def plain(host: WineHost, program: str, *args) -> float:
    """Seconds from starting `wine PROGRAM ARGS` to its end."""
    started = time.monotonic()
    proc = host.wine(program, *args, timeout=60, check=False)
    elapsed = time.monotonic() - started
    if proc.returncode != 0:
        raise WineError(f"{program}: exit {proc.returncode}")
    return elapsed


def watched(host: WineHost, tools: Path, program: str, command_line: str, cleaner: bool):
    """(debuggee milliseconds, wall seconds) of one run under watch.exe."""
    started = time.monotonic()
    report = host.watch(tools, program, command_line, timeout=60)
    elapsed = time.monotonic() - started
    faults = []
    if not report.get("started") or report.get("timedOut") or report.get("crashed"):
        faults.append("did not run to its end")
    if report.get("exitCode") != 0:
        faults.append(f"exit code {report.get('exitCode')}")
    if report.get("boxes"):
        faults.append(f"{len(report['boxes'])} boxes")
    strings = report.get("debugStrings", [])
    if cleaner and (not strings or strings[-1] != MARKER):
        faults.append("not the clean-host run: the marker is not the last debugger string")
    if faults:
        raise WineError(f"{program}: " + ", ".join(faults))
    return report["runMs"], elapsed


def line(label: str, cleaner: float, noop: float, unit: str) -> str:
    return (f"  {label:<26} cleaner {cleaner:8.1f} {unit}   no-op {noop:8.1f} {unit}   "
            f"ratio {cleaner / noop:5.2f}x")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", type=Path, required=True)
    ap.add_argument("--noop", type=Path, required=True)
    ap.add_argument("--tools", type=Path, required=True, help="the folder of watch.exe")
    ap.add_argument("--work", type=Path, required=True)
    ap.add_argument("--pairs", type=int, default=15)
    ap.add_argument("--fresh", action="store_true", help="make the template host again")
    args = ap.parse_args()
    args.work = args.work.resolve()  # Wine wants an absolute prefix
    for path in (args.exe, args.noop, args.tools / "watch.exe"):
        if not path.is_file():
            print(f"{path} is missing: build the win32 preset first (make exe)")
            return 1

    # The template is kept under the work folder for the next run (some 0.6 GB).
    template = WineHost.template(args.work / "templates", "win32", "win7", args.fresh)
    host = template.clone(args.work / "host")
    try:
        host.install(args.exe, CLEANER)
        host.install(args.noop, NOOP)
        host.start()
        cleaner_line = f'"{CLEANER}" /hide'
        # One of each first, so that both find Wine's files in the page cache.
        plain(host, CLEANER, "/hide")
        plain(host, NOOP)
        samples = {k: [] for k in ("plainC", "plainN", "runC", "runN", "wallC", "wallN")}
        for i in range(args.pairs):
            # Alternating, and each pair in the other order from the one before.
            order = (True, False) if i % 2 == 0 else (False, True)
            for cleaner in order:
                key = "C" if cleaner else "N"
                program = CLEANER if cleaner else NOOP
                extra = ("/hide",) if cleaner else ()
                samples["plain" + key].append(plain(host, program, *extra) * 1000)
                run_ms, wall = watched(host, args.tools, program,
                                       cleaner_line if cleaner else f'"{NOOP}"', cleaner)
                samples["run" + key].append(run_ms)
                samples["wall" + key].append(wall * 1000)
    finally:
        host.remove()

    med = {k: statistics.median(v) for k, v in samples.items()}
    print(f"under Wine, clean Windows 7 host: HaesolClear.exe /hide against noop.exe, "
          f"medians of {args.pairs} alternating pairs")
    print(line("plain wine, wall clock", med["plainC"], med["plainN"], "ms"))
    print(line("watch.exe, debuggee life", med["runC"], med["runN"], "ms"))
    print(line("watch.exe, wall clock", med["wallC"], med["wallN"], "ms"))
    ratio = med["plainC"] / med["plainN"]
    print(f"  target at most {TARGET}x (plain wine): {'met' if ratio <= TARGET else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
