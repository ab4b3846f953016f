#!/usr/bin/env python3
"""The real cleaner's clean-host run under Wine, against the floor of what it must do.

Five programs are installed in one clean Wine host (Windows 7, 32-bit) and started the
same way, `wine PROGRAM`, in rounds that take them in turn (each round starting one
further on), with the host's server already up:

  cleaner     HaesolClear.exe /hide: the whole chain of six routines, no box
  no-op       noop.exe: a GUI program that returns at once (kernel32 alone)
  libraries   floor.exe: loads the cleaner's six libraries and returns
  probes      floor.exe LIST: the same, then learns the cleaner's folders as it does and
              makes the cleaner's existence probes of a clean host, in its order
  snapshots   floor.exe LIST+: the same, with the cleaner's process snapshots where it
              takes them, each walked to its end: every call the cleaner must make

LIST is taken at each run from the operation log of the cleaner on the simulated host
(simrun --facts on hide_clean.json): every PathFileExistsW path, written against the
folder it lies in, which floor.exe asks the Wine host for. LIST+ adds the snapshots
where Wine's trace of the cleaner's own run shows them between its probes. So both
floors follow the cleaner when its probes or its snapshots change.

Each run is timed from its start to its end, waiting in waitpid (a polling wait would
put every figure on a grid of up to 50 ms). The figures are the medians over the rounds
with their quartiles; the ratio of the cleaner to each other program in every round,
their median and quartiles; and the split of the cleaner's time (medians of the
per-round differences): starting a program (the no-op), the libraries beyond kernel32,
the probes, the snapshots, and the rest of what the cleaner does. Before the rounds each
program runs once under watch.exe, which must see the clean-host run: exit code 0, no
box, the cleaner's marker last, and each floor's count of calls; and Wine's trace must
show each floor making the cleaner's very probes (and snapshots), in its order.

Where the time goes: Wine matches a name without regard to case, so each probe of an
absent name reads the whole folder (some 790 entries in system32), where Windows' index
answers at once; the some 700 probes are most of the cleaner's time.

Under Wine a process snapshot costs about as much as ten probes (some 28 requests to the
server): with one per family name, the snapshots are most of what the cleaner does above
its probes.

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
LIST_WITH_SNAPSHOTS = r"C:\bench\calls.txt"
SNAPSHOT = "%snapshot%"  # a line of floor.exe's list, and a snapshot in a traced run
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


def traced_calls(host: WineHost, program: str, *args) -> list:
    """The existence probes and process snapshots of one run, in order, as Wine's trace
    shows them: each probe as the path asked for, each snapshot as SNAPSHOT."""
    env = dict(host.env(), WINEDEBUG="-all,+path,+toolhelp")
    proc = subprocess.run(["wine", program, *args], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    calls = []
    for line in proc.stderr.decode(errors="replace").splitlines():
        if ":PathFileExistsW " in line:
            calls.append(line.split("PathFileExistsW ", 1)[1])
        elif ":CreateToolhelp32Snapshot " in line:
            calls.append(SNAPSHOT)
    return calls


def with_snapshots(probes: list, traced: list) -> list:
    """The probe list with a SNAPSHOT line wherever the traced run took one: after as
    many of the list's probes as it had made by then. The trace also shows the shell's own
    probes of the folders, which come first (the probe floor's trace, the same as the
    cleaner's, shows them before the list's)."""
    shell = sum(call != SNAPSHOT for call in traced) - len(probes)
    out, made, taken = [], 0, 0
    for call in traced:
        if call != SNAPSHOT:
            made += 1
            continue
        before = max(0, made - shell)
        out += probes[taken:before] + [SNAPSHOT]
        taken = before
    return out + probes[taken:]


def compare_calls(floor: str, made: list, wanted: list):
    """A floor's traced calls must be the cleaner's."""
    if made != wanted:
        first = next((i for i, (a, b) in enumerate(zip(wanted, made)) if a != b),
                     min(len(wanted), len(made)))
        raise WineError(f"the {floor} floor's {len(made)} calls are not the cleaner's "
                        f"{len(wanted)}: they part at call {first}")


def spread(values: list) -> tuple:
    """(first quartile, median, third quartile)."""
    if len(values) < 2:
        return values[0], values[0], values[0]
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q2, q3


def report(samples: dict, rounds: int, probes: int, snapshots: int):
    """The figures of the rounds: each program's median and quartiles, the cleaner's ratio
    to each of the others round by round, and where the cleaner's time goes."""
    print(f"under Wine, clean Windows 7 host, {rounds} rounds: the cleaner makes {probes} "
          f"existence probes and takes {snapshots} process snapshots, and so do the floors")
    print(f"  {'':<44} {'median':>8} {'quartiles':>17}   cleaner / it, per round: median (quartiles)")
    cleaner = samples["cleaner"]
    for name, about in (("cleaner", "HaesolClear.exe /hide"), ("no-op", "noop.exe"),
                        ("libraries", "floor.exe: the six libraries"),
                        ("probes", "floor.exe: libraries, folders, probes"),
                        ("snapshots", "floor.exe: the same and the snapshots")):
        q1, q2, q3 = spread(samples[name])
        line = f"  {about:<44} {q2:5.1f} ms ({q1:5.1f} to {q3:5.1f})"
        if name != "cleaner":
            r1, r2, r3 = spread([c / x for c, x in zip(cleaner, samples[name])])
            line += f"   {r2:5.2f}x ({r1:5.2f} to {r3:5.2f})"
        print(line)
    c = statistics.median(cleaner)
    print(f"  where the cleaner's {c:.1f} ms go (medians of the differences in each round):")

    def between(low, high):
        """The median over the rounds of what `high` took beyond `low` (None: nothing)."""
        lows = samples[low] if low else [0.0] * rounds
        return statistics.median([b - a for a, b in zip(lows, samples[high])])

    for label, ms in (("starting a program (the no-op)", between(None, "no-op")),
                      ("loading the libraries beyond kernel32", between("no-op", "libraries")),
                      ("the folders and the existence probes", between("libraries", "probes")),
                      (f"the {snapshots} process snapshots", between("probes", "snapshots")),
                      ("the rest of the cleaner", between("snapshots", "cleaner"))):
        print(f"    {label:<44} {ms:7.1f} ms {100 * ms / c:4.0f}%")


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

    # The template is made for this run (in memory when there is room) and removed after.
    template = WineHost.template(args.work / "templates", "win32", "win7")
    host = template.clone(args.work / "host")
    try:
        host.install(args.exe, CLEANER)
        host.install(args.noop, NOOP)
        host.install(args.floor, FLOOR)
        host.write_file(LIST, "\n".join(probes).encode("utf-16"))
        host.start()
        # The cleaner's own calls under Wine, the shell's probes of the folders it
        # resolves included: the floors must make these very calls.
        cleaner_calls = traced_calls(host, CLEANER, "/hide")
        cleaner_probes = [c for c in cleaner_calls if c != SNAPSHOT]
        compare_calls("probe", traced_calls(host, FLOOR, LIST), cleaner_probes)
        calls = with_snapshots(probes, cleaner_calls)
        host.write_file(LIST_WITH_SNAPSHOTS, "\n".join(calls).encode("utf-16"))
        compare_calls("snapshot", traced_calls(host, FLOOR, LIST_WITH_SNAPSHOTS), cleaner_calls)
        snapshots = calls.count(SNAPSHOT)
        # name: (program, arguments, exit status of `wine PROGRAM`: the low byte of the
        # number of lines a floor carried out)
        programs = {
            "cleaner": (CLEANER, ("/hide",), 0),
            "no-op": (NOOP, (), 0),
            "libraries": (FLOOR, (), 0),
            "probes": (FLOOR, (LIST,), len(probes) % 256),
            "snapshots": (FLOOR, (LIST_WITH_SNAPSHOTS,), len(calls) % 256),
        }
        verify(host, args.tools, CLEANER, f'"{CLEANER}" /hide', 0, cleaner=True)
        verify(host, args.tools, NOOP, f'"{NOOP}"', 0)
        verify(host, args.tools, FLOOR, f'"{FLOOR}"', 0)
        verify(host, args.tools, FLOOR, f'"{FLOOR}" {LIST}', len(probes))
        verify(host, args.tools, FLOOR, f'"{FLOOR}" {LIST_WITH_SNAPSHOTS}', len(calls))
        samples = {name: [] for name in programs}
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
    report(samples, args.rounds, len(cleaner_probes), snapshots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
