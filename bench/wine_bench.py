#!/usr/bin/env python3
"""The real cleaner's clean-host run under Wine, against the floor of what it must do.

Four programs are installed in one clean Wine host (Windows 7, 32-bit) and started the
same way, `wine PROGRAM`, in rounds that take them in turn (each round starting one
further on), with the host's server already up:

  cleaner     HaesolClear.exe /hide: the whole chain of six routines, no box
  no-op       noop.exe: a GUI program that returns at once (kernel32 alone)
  libraries   floor.exe: loads the cleaner's six libraries and returns
  probes      floor.exe LIST: the same, then learns the cleaner's folders as it does and
              makes the cleaner's existence probes of a clean host, in its order

LIST is taken at each run from the operation log of the cleaner on the simulated host
(simrun --facts on hide_clean.json): every PathFileExistsW path, written against the
folder it lies in, which floor.exe asks the Wine host for. So the probe floor follows
the cleaner when its probes change.

Each run is timed from its start to its end, waiting in waitpid (a polling wait would
put every figure on a grid of up to 50 ms). The figures are medians over the rounds,
their ratios, and the split of the cleaner's time: starting a program (the no-op), the
libraries beyond kernel32, the probes, and the rest of what the cleaner does. Before
the rounds each program runs once under watch.exe, which must see the clean-host run:
exit code 0, no box, the cleaner's marker last, and the probe floor's count of probes.

Where the time goes: Wine matches a name without regard to case, so each probe of an
absent name reads the whole folder (some 790 entries in system32), where Windows' index
answers at once; the some 700 probes are most of the cleaner's time.

  wine_bench.py --exe EXE --noop NOOP --floor FLOOR --simrun SIMRUN --scenario JSON
                --tools DIR --work DIR [--rounds N]
"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "wine"))
from winehost import WineError, WineHost, remove_templates, run_blocking  # noqa: E402

CLEANER = r"C:\bench\HaesolClear.exe"
NOOP = r"C:\bench\noop.exe"
FLOOR = r"C:\bench\floor.exe"
LIST = r"C:\bench\probes.txt"
MARKER = "quillvex"  # the cleaner's last debugger string on every run
# The folders floor.exe resolves, by the names simrun --facts gives them.
FOLDERS = ("system", "temp", "cache", "profile", "windows", "drive")


def probe_list(simrun: Path, scenario: Path) -> list:
    """The cleaner's existence probes on the simulated clean host, in order, as simrun
    gives them: each written against its folder (%system%\\anhzxc.exe)."""
    facts = json.loads(subprocess.run([str(simrun), "--facts", str(scenario)], check=True,
                                      capture_output=True, text=True).stdout)
    probes = facts["probes"]
    for path in probes:
        if not any(path.startswith(f"%{name}%") for name in FOLDERS):
            raise WineError(f"the probe {path!r} lies in none of the folders {FOLDERS}: "
                            "floor.exe must learn that folder too")
    if not probes:
        raise WineError(f"simrun logged no probe for {scenario}")
    return probes


def timed(host: WineHost, program: str, *args) -> tuple:
    """(milliseconds, exit status) of `wine PROGRAM ARGS`."""
    started = time.perf_counter()
    proc = run_blocking(["wine", program, *args], 60, env=host.env(), stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - started) * 1000, proc.returncode


def verify(host: WineHost, tools: Path, program: str, command_line: str, exit_code: int,
           cleaner: bool = False):
    """One run under watch.exe, which must show the run the rounds are meant to time."""
    report = host.watch(tools, program, command_line, timeout=60)
    faults = []
    if not report.get("started") or report.get("timedOut") or report.get("crashed"):
        faults.append("did not run to its end")
    if report.get("exitCode") != exit_code:
        faults.append(f"exit code {report.get('exitCode'):#x}, expected {exit_code:#x}")
    if report.get("boxes"):
        faults.append(f"{len(report['boxes'])} boxes")
    strings = report.get("debugStrings", [])
    if cleaner and (not strings or strings[-1] != MARKER):
        faults.append("not the clean-host run: the marker is not the last debugger string")
    if faults:
        raise WineError(f"{command_line}: " + ", ".join(faults))


def traced_probes(host: WineHost, program: str, *args) -> list:
    """The PathFileExistsW arguments of one run, in order, as Wine's trace shows them."""
    env = dict(host.env(), WINEDEBUG="-all,+path")
    proc = subprocess.run(["wine", program, *args], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return [line.split("PathFileExistsW ", 1)[1]
            for line in proc.stderr.decode(errors="replace").splitlines()
            if ":PathFileExistsW " in line]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("exe", "noop", "floor", "simrun", "scenario", "tools", "work"):
        ap.add_argument(f"--{name}", type=Path, required=True)
    ap.add_argument("--rounds", type=int, default=15)
    args = ap.parse_args()
    args.work = args.work.resolve()  # Wine wants an absolute prefix
    for path in (args.exe, args.noop, args.floor, args.tools / "watch.exe"):
        if not path.is_file():
            print(f"{path} is missing: build the win32 preset first (make exe)")
            return 1
    probes = probe_list(args.simrun, args.scenario)

    # name: (program, arguments, exit status of `wine PROGRAM`)
    programs = {
        "cleaner": (CLEANER, ("/hide",), 0),
        "no-op": (NOOP, (), 0),
        "libraries": (FLOOR, (), 0),
        "probes": (FLOOR, (LIST,), len(probes) % 256),  # the exit code's low byte
    }
    samples = {name: [] for name in programs}
    # The template is made for this run (in memory when there is room) and removed after.
    template = WineHost.template(args.work / "templates", "win32", "win7")
    host = template.clone(args.work / "host")
    try:
        host.install(args.exe, CLEANER)
        host.install(args.noop, NOOP)
        host.install(args.floor, FLOOR)
        host.write_file(LIST, "\n".join(probes).encode("utf-16"))
        host.start()
        verify(host, args.tools, CLEANER, f'"{CLEANER}" /hide', 0, cleaner=True)
        verify(host, args.tools, NOOP, f'"{NOOP}"', 0)
        verify(host, args.tools, FLOOR, f'"{FLOOR}"', 0)
        verify(host, args.tools, FLOOR, f'"{FLOOR}" {LIST}', len(probes))
        # The probe floor must make the cleaner's very probes under Wine, the shell's
        # own probes of the folders it resolves included.
        cleaner_probes = traced_probes(host, CLEANER, "/hide")
        floor_probes = traced_probes(host, FLOOR, LIST)
        if floor_probes != cleaner_probes:
            first = next((i for i, (a, b) in enumerate(zip(cleaner_probes, floor_probes))
                          if a != b), min(len(cleaner_probes), len(floor_probes)))
            raise WineError(f"the probe floor's {len(floor_probes)} probes are not the "
                            f"cleaner's {len(cleaner_probes)}: they part at probe {first}")
        names = list(programs)
        for name in names:  # once each first, so that all find Wine's files in the cache
            timed(host, programs[name][0], *programs[name][1])
        for i in range(args.rounds):
            for name in names[i % len(names):] + names[:i % len(names)]:
                program, extra, status = programs[name]
                ms, got = timed(host, program, *extra)
                if got != status:
                    raise WineError(f"{name}: wine exited with {got}, expected {status}")
                samples[name].append(ms)
    finally:
        host.remove()
        remove_templates(args.work / "templates")

    med = {name: statistics.median(v) for name, v in samples.items()}
    c = med["cleaner"]
    print(f"under Wine, clean Windows 7 host: medians of {args.rounds} rounds; the probe floor "
          f"makes the cleaner's {len(cleaner_probes)} probes")
    for name, about in (("cleaner", "HaesolClear.exe /hide"), ("no-op", "noop.exe"),
                        ("libraries", "floor.exe: the six libraries"),
                        ("probes", "floor.exe: libraries, folders, probes")):
        ratio = "" if name == "cleaner" else f"   cleaner / {name:<10} {c / med[name]:5.2f}x"
        print(f"  {about:<38} {med[name]:7.1f} ms{ratio}")
    print(f"  where the cleaner's {c:.1f} ms go:")
    for label, ms in (("starting a program (the no-op)", med["no-op"]),
                      ("loading the libraries beyond kernel32", med["libraries"] - med["no-op"]),
                      ("the folders and the existence probes", med["probes"] - med["libraries"]),
                      ("the rest of the cleaner", c - med["probes"])):
        print(f"    {label:<38} {ms:7.1f} ms {100 * ms / c:4.0f}%")
    return 0


if __name__ == "__main__":
    sys.exit(main())
