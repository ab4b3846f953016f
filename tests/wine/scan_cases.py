#!/usr/bin/env python3
"""The real HaesolScan.exe under Wine: it changes nothing, and says what the cleaner then does.

Each case sets a host up in a copy of the template prefix (a scenario's files, registry
and running programs, or a clean host of one Windows version), then
1. takes the prefix as it is: every file under drive_c (content, mode), the whole live
   registry and the running programs;
2. runs the README's fleet script through the command interpreter, as a logon script
   would, writing its report to \\server\scans (the host's UNC device leads there),
   parses the report it wrote and takes the prefix again: it must be the same, the exit
   code must follow the summary, and the summary must name the computer, the account,
   the time, the scanner's version and the host's view as the host does;
3. runs HaesolClear.exe under watch.exe and takes the prefix a third time: the
   difference between the first and the third must be exactly what the scan's changes
   of the next run say (files, attributes, registry, the boot-time list, the ended
   programs), the boxes the user saw those it announced and the final box it foresaw,
   and the summary's boot-time entries and manual action what the run really did.
Each case also times the scan and the cleaner, both under watch.exe (which would also
see any box the scan showed), and prints the ratio of that one run. The clean hosts
also check the usage, and a standard output that is closed or full (exit 2).

What Wine makes us do here:
- The registry is read live, as the server holds it (regsave.exe, a request to save
  HKLM and HKEY_USERS each): the prefix's .reg files are written back only when the
  server stops, which would end the programs under test. Its volatile keys (Wine's
  hardware tree, the user's volatile environment) are left out, as those files leave them
  out. Walking the registry instead (regedit /e) took seconds a take, most of a case on
  a 64-bit host.
- Wine's own programs come and go while the host runs (a new desktop for a program with a
  box, the launcher of each command): only the programs the case started are compared.
  Each new desktop registers its display device under Control\Video with a key of its
  own: that part of the registry is Wine's, and left out.

  scan_cases.py --list
  scan_cases.py --exe EXE --scan SCAN --tools DIR --work DIR --simrun SIMRUN --case NAME
"""

import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
from pathlib import Path, PureWindowsPath

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "scenarios"))
sys.path.insert(0, str(HERE.parent / "exe"))
import run_wine  # noqa: E402
from check_exe import RT_VERSION, Pe, version_strings  # noqa: E402
from case_driver import PROGRAM, SCANNER, arguments, finish, unbuilt  # noqa: E402
import winehost  # noqa: E402
from winehost import VERSIONS, WineError, WineHost, pending_renames  # noqa: E402

SCENARIOS = HERE.parent / "scenarios"
TITLE = "해솔 클리어 시스템"
# The box that ends a run, by the name the summary gives it (finalBox).
FINAL_BOXES = {
    "cleared and reboot": "발견된 바이러스를 클리어 했습니다.\n\n재부팅 후, 정밀 검사를 수행해주십시오.",
    "cleared": "발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.",
    "nothing found": "치료할 바이러스가 발견되지 않았습니다.",
    "not cured": "발견된 바이러스를 모두 치료하지 못했습니다.\n\n재부팅 후 다시 실행해 주십시오.",
}
README = HERE.parent.parent / "README.md"
TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"
# Files as large as Wine's own libraries are known by size and time of change.
HASH_LIMIT = 4 << 20
SESSION_MANAGER = r"hklm\system\currentcontrolset\control\session manager"
WINE_OWN_KEYS = (r"hklm\system\currentcontrolset\control\video" + "\\",)

# name: (architecture, Windows version, scenario file or None for a clean host, exit code)
CASES = {
    # A running image where a user can write is not deleted but moved, through its handle,
    # into the system folder, and that name deleted at boot. Its name is in no kill list.
    "scan_running_image_in_temp": ("win32", "winxp", None, 1),
    # The same for files mapped as images, at the drive's root too; an earlier run's
    # parked file is cleared first, and each takes the next free name.
    "scan_ahnabc_running_in_user_folders": ("win32", None, "ahnabc_running_in_user_folders.json", 1),
    "scan_sample_infection": ("win32", None, "sample_infection.json", 1),
    "scan_imm32_cache_copy_locked": ("win32", None, "imm32_cache_copy_locked.json", 1),
    "scan_clean_winxp": ("win32", "winxp", None, 0),
    "scan_clean_vista": ("win32", "vista", None, 0),
    "scan_clean_win7_64bit": ("win64", "win7", None, 0),
    # A damaged library without a clean copy: a person must act.
    "scan_lpk_no_source": ("win32", None, "lpk_no_source.json", 1),
    # A registry link below the family's class: deleted as itself, its target stays.
    "scan_ahnabc_class_with_registry_link": ("win32", None, "ahnabc_class_with_registry_link.json", 1),
    # A family file held where a user can write: found, neither removed nor scheduled, and
    # named with its reason.
    "scan_profile_file_held": ("win32", None, "profile_file_held.json", 1),
    "scan_dropper_held": ("win32", None, "temp_dropper_held.json", 1),
    # 64-bit programs of family names beside 32-bit ones: none is the family's, so the
    # scan lists no end for them and the cleaner ends only the 32-bit ones.
    "scan_processes_native64": ("win64", None, "processes_native64.json", 1),
    # A server: its libraries are not judged; a 64-bit host: the 32-bit view.
    "scan_clean_win2008r2_64bit": ("win64", "win2008r2", None, 0),
}
# The finds that stay a case's report must name, in both forms: (end of the path, reason).
STAYS = {
    "scan_profile_file_held": [("\\microsoft\\v3smx4pnp.dll", "in use")],
    "scan_dropper_held": [("\\temp\\ah.exe", "in use")],
}
# Family files that run as programs in a case: hold.exe copied there and started.
RUNNING = {"scan_running_image_in_temp": ("%temp%ah1.rar",)}


# ---- The prefix as it is ----
# Content digests by what the file system says of each file: a write gives it another
# time of change, so only a file nothing touched since is not read again.
_digests = {}


def digest(path: str, st: os.stat_result) -> str:
    key = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
    if key not in _digests:
        with open(path, "rb") as f:
            _digests[key] = hashlib.sha1(f.read()).hexdigest()
    return _digests[key]


def files_of(host: WineHost) -> dict:
    """Every file and folder under drive_c: lower-cased relative path -> what it holds."""
    out = {}
    base = host.prefix / "drive_c"
    for root, dirs, names in os.walk(base):
        for name in dirs + names:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, base).lower()
            st = os.lstat(path)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[rel] = ("folder",)
            else:
                held = digest(path, st) if st.st_size < HASH_LIMIT else f"{st.st_size}@{st.st_mtime_ns}"
                out[rel] = ("file", st.st_size, held, bool(st.st_mode & 0o200))
    return out


def registry_of(host: WineHost, tools: Path) -> dict:
    """The live registry, {key path: {value name: (type, data)}}, paths and names
    lower-cased, Wine's own keys left out."""
    return {key.lower(): {name.lower(): value for name, value in values.items()}
            for key, values in host.live_registry(tools).items()
            if not key.lower().startswith(WINE_OWN_KEYS)}


def take(host: WineHost, tools: Path) -> dict:
    return {"files": files_of(host), "registry": registry_of(host, tools),
            "processes": sorted(host.processes())}


def pending(registry: dict) -> list:
    """The boot-time list as (source, target) pairs, as Windows keeps it."""
    value = registry.get(SESSION_MANAGER, {}).get("pendingfilerenameoperations")
    if value is None:
        return []
    return pending_renames({winehost.SESSION_MANAGER: {"PendingFileRenameOperations": value}})


def differences(before: dict, after: dict, what: str, limit: int = 6) -> list:
    out = []
    for key in sorted(set(before) | set(after)):
        if before.get(key) != after.get(key):
            out.append(f"{what} {key}: {before.get(key)!r} -> {after.get(key)!r}")
    return out[:limit]


# ---- What the scan says the cleaner does ----
def relative(host: WineHost, win_path: str) -> str:
    return os.path.relpath(host.unix_path(win_path), host.prefix / "drive_c").lower()


def saved_key(host: WineHost, registry: dict, key: str) -> str:
    """The saved key a key of the cleaner's view lies at, the registry's links followed."""
    root, _, path = key.partition("\\")
    links = {k: {"SymbolicLinkValue": v["symboliclinkvalue"]} for k, v in registry.items()
             if "symboliclinkvalue" in v}
    saved = run_wine.saved_keys(root.upper(), path, False, host.is64)[-1]
    return run_wine.follow_links(links, saved).lower()


def expected_after(host: WineHost, before: dict, changes: list) -> tuple:
    """The files and registry the scan's changes leave, applied one by one to the prefix
    as it was, and the boot-time list they make."""
    files = dict(before["files"])
    registry = {k: dict(v) for k, v in before["registry"].items()}
    boot = []
    for c in changes:
        kind = c["change"]
        if kind == "delete file":
            files.pop(relative(host, c["path"]), None)
        elif kind == "move file":
            src, dst = relative(host, c["from"]), relative(host, c["to"])
            for path in [p for p in files if p == src or p.startswith(src + os.sep)]:
                files[dst + path[len(src):]] = files.pop(path)
        elif kind == "replace library" and c["when"] == "now":
            files[relative(host, c["to"])] = files[relative(host, c["from"])]
        elif kind in ("replace library", "delete at boot"):
            source = c.get("path", c.get("from"))
            target = "" if kind == "delete at boot" else "!\\??\\" + str(PureWindowsPath(c["to"]))
            boot.append(("\\??\\" + str(PureWindowsPath(source)), target))
        elif kind == "set attributes":
            path = relative(host, c["path"])
            kind_, size, digest, _ = files[path]
            files[path] = (kind_, size, digest, not c["attributes"] & 1)
        elif kind == "delete value":
            registry.get(saved_key(host, registry, c["key"]), {}).pop(c["name"].lower(), None)
        elif kind == "set value":
            data = bytes.fromhex(c["data"])
            value = (4, int.from_bytes(data, "little")) if c["type"] == 4 and len(data) == 4 \
                else None
            registry.setdefault(saved_key(host, registry, c["key"]), {})[c["name"].lower()] = value
        elif kind == "delete key":
            gone = saved_key(host, registry, c["key"])
            for key in [k for k in registry if k == gone or k.startswith(gone + "\\")]:
                del registry[key]
    return files, registry, boot


def compare(host: WineHost, started: set, before: dict, after: dict, report: dict,
            changes: list, summary: dict, hide: bool) -> list:
    faults = []
    files, registry, boot = expected_after(host, before, changes)
    made = pending(after["registry"])
    faults += differences(files, after["files"], "file (expected, found)")
    # The boot-time list is compared as a list; a value written with data the scan did
    # not spell out only has to be there.
    for reg in (registry, after["registry"]):
        reg.get(SESSION_MANAGER, {}).pop("pendingfilerenameoperations", None)
    for key, values in registry.items():
        for name, data in values.items():
            if data is None and name in after["registry"].get(key, {}):
                values[name] = after["registry"][key][name]
    faults += differences(registry, after["registry"], "registry key (expected, found)")
    wanted = [(s.lower(), t.lower()) for s, t in boot]
    if [(s.lower(), t.lower()) for s, t in made] != wanted:
        faults.append(f"boot-time list: the scan said {boot}, the cleaner made {made}")
    ended = {pid for name, pid in before["processes"] if (name, pid) in started} - \
        {pid for _, pid in after["processes"]}
    announced = {c["id"] for c in changes if c["change"] == "end process"}
    if ended != announced:
        faults.append(f"ended programs: the scan said {sorted(announced)}, the cleaner ended {sorted(ended)}")
    boxes = [c["text"] for c in changes if c["change"] == "show box"]
    final = summary["finalBox"]
    if final == "nothing found" and hide:
        final = None
    if final:
        boxes.append(FINAL_BOXES[final])
    shown = [b.get("text") for b in report.get("boxes", [])]
    if shown != boxes:
        faults.append(f"boxes: the scan said {boxes}, the user saw {shown}")
    # Both run on Wine's visible window station: the last box is on the screen.
    if summary.get("finalBoxShown") != ("screen" if summary["finalBox"] else None):
        faults.append(f"finalBoxShown {summary.get('finalBoxShown')!r} for the last box "
                      f"{summary['finalBox']!r} on a screen the user sees")
    # A person must act after a box of a routine (a damaged library) or "not cured".
    manual = any(t not in FINAL_BOXES.values() or t == FINAL_BOXES["not cured"] for t in shown)
    if summary["manualAction"] != manual:
        faults.append(f"manualAction {summary['manualAction']}, the user saw {shown}")
    added = len(made) - len(pending(before["registry"]))
    if summary["bootTimeEntries"] != added:
        faults.append(f"bootTimeEntries {summary['bootTimeEntries']}, the cleaner added {added}")
    return faults


def read_scan(out: bytes) -> tuple:
    """The changes, the finds that stay and the summary of a /json run; raises on anything
    that is not JSON Lines ending in one summary."""
    lines = out.decode("utf-8").splitlines()
    objects = [json.loads(line) for line in lines if line.strip()]
    if not objects or not objects[-1].get("summary"):
        raise ValueError(f"no summary object last: {lines[-3:]}")
    if any(o.get("summary") for o in objects[:-1]):
        raise ValueError("a summary object before the last line")
    return ([o for o in objects[:-1] if "change" in o], [o for o in objects[:-1] if "stays" in o],
            objects[-1])


def stays_faults(wanted: list, stays: list, summary: dict, readable: str) -> list:
    """Each find that stays named once with its reason in both forms, and no other."""
    faults = []
    listed = [(s["stays"].lower(), s["reason"]) for s in stays if s["nextRun"]]
    for end, reason in wanted:
        if not any(p.endswith(end) and r == reason for p, r in listed):
            faults.append(f"JSON: no find that stays at ...{end} ({reason}); listed {listed}")
        if not any(line.startswith("    stays") and line.lower().split(" (")[0].endswith(end) and
                   f"({reason}): " in line for line in readable.splitlines()):
            faults.append(f"readable: no line for ...{end} ({reason})")
    if len(listed) != len(wanted) or summary.get("findsThatStay") != len(wanted):
        faults.append(f"findsThatStay {summary.get('findsThatStay')}, listed {listed}, expected {wanted}")
    return faults


# ---- The fleet script and what the summary names ----
def fleet_script() -> str:
    """The script of the README's section on HaesolScan.exe, as it stands."""
    text = README.read_text(encoding="utf-8")
    section = text[text.index("## Finding out first"):]
    section = section[:section.index("\n## ", 1)]
    return next(b for b in re.findall(r"```\n(.*?)```", section, re.S) if "/json /out" in b)


FLEET_SCRIPT = str(PureWindowsPath(SCANNER).parent / "scan.bat")


def install_fleet_script(host: WineHost):
    """The fleet script beside the scanner, and its share \\server\scans: a folder of
    the prefix outside drive_c, reached through the host's UNC device."""
    share = host.prefix / "scans"
    share.mkdir(exist_ok=True)
    server = host.prefix / "dosdevices" / "unc" / "server"
    server.mkdir(parents=True, exist_ok=True)
    if not (server / "scans").is_symlink():
        (server / "scans").symlink_to(share)
    host.write_file(FLEET_SCRIPT, fleet_script().replace("\n", "\r\n").encode("ascii"))


def fleet_scan(host: WineHost) -> tuple:
    """Runs the fleet script through the command interpreter, as a logon script runs:
    its exit code, the names of the reports on the share and the first one's bytes."""
    share = host.prefix / "scans"
    proc = host.wine("cmd", "/c", FLEET_SCRIPT, check=False)
    names = sorted(p.name for p in share.iterdir())
    return proc.returncode, names, (share / names[0]).read_bytes() if names else b""


def host_names(host: WineHost) -> tuple:
    """%COMPUTERNAME% and %USERNAME% as the host's command interpreter has them."""
    out = host.wine("cmd", "/c", "echo %COMPUTERNAME%^|%USERNAME%").stdout.decode()
    computer, _, account = out.strip().partition("|")
    return computer, account


def scanner_version(exe: Path) -> str:
    res = Pe(exe.read_bytes()).resources()
    return version_strings(next(v for k, v in res.items() if k[0] == RT_VERSION))["FileVersion"]


def summary_faults(summary: dict, names: tuple, started: datetime.datetime,
                   ended: datetime.datetime, version: str, is64: bool, generation) -> list:
    faults = []
    expected = {"schema": 4, "scanner": version, "computer": names[0], "account": names[1],
                "wow64": is64, "generation": generation, "librariesJudged": generation is not None}
    for key, want in expected.items():
        if summary.get(key) != want:
            faults.append(f"summary {key}: expected {want!r}, got {summary.get(key)!r}")
    try:
        at = datetime.datetime.strptime(summary["time"], TIME_FORMAT)
        if not started.replace(microsecond=0) <= at <= ended:
            faults.append(f"summary time {summary['time']} is not within the scan "
                          f"({started:{TIME_FORMAT}} to {ended:{TIME_FORMAT}})")
    except (KeyError, TypeError, ValueError):
        faults.append(f"summary time {summary.get('time')!r}: expected YYYY-MM-DDThh:mm:ssZ")
    return faults


def output_faults(host: WineHost) -> list:
    """A standard output whose reader is gone, and one that is full: exit 2."""
    faults = []
    read, write = os.pipe()
    os.close(read)
    try:
        closed = subprocess.run(["wine", SCANNER, "/json"], env=host.env(), stdin=subprocess.DEVNULL,
                                stdout=write, stderr=subprocess.DEVNULL, timeout=60)
    finally:
        os.close(write)
    with open("/dev/full", "wb") as full:
        filled = subprocess.run(["wine", SCANNER, "/json"], env=host.env(), stdin=subprocess.DEVNULL,
                                stdout=full, stderr=subprocess.DEVNULL, timeout=60)
    for what, proc in (("a closed standard output", closed), ("a full standard output", filled)):
        if proc.returncode != 2:
            faults.append(f"{what}: exit {proc.returncode}, expected 2")
    return faults


# ---- A case ----
def run_case(name: str, args) -> int:
    arch, version, scenario, exit_code = CASES[name]
    template = WineHost.template(args.work / "templates", arch, "win7")
    clone = template.clone(args.work / "cases" / name)
    host = run_wine.ScenarioHost(clone.prefix, arch)
    faults, kept, changes = [], [], []
    timing = ""
    try:
        plan = None
        if scenario:
            plan = json.loads(subprocess.run([args.simrun, "--plan", SCENARIOS / scenario],
                                             capture_output=True, text=True, check=True).stdout)
        program = plan["program"] if plan else PROGRAM
        folders = run_wine.folders_of(host)
        host.install(args.exe, program)
        host.install(args.scan, SCANNER)
        install_fleet_script(host)
        host.start()
        if plan:
            run_wine.plant(host, plan, folders, args.tools)
            keepers, family = run_wine.start_programs(host, plan, folders, args.tools)
            kept = keepers + [p for _, p in family]
        else:
            host.wine("winecfg", "-v", version, native=host.is64)
            host.set_clean_libraries(VERSIONS[version])
        kept += [host.hold(args.tools, run_wine.expand(path, folders, program))
                 for path in RUNNING.get(name, ())]
        before = take(host, args.tools)
        ours = {PureWindowsPath(image).name.lower() for image, _ in run_wine.KEEPERS.values()}
        ours |= {p["image"].lower() for p in (plan["processes"] if plan else [])}
        started = {row for row in before["processes"] if row[0].lower() in ours}

        names = host_names(host)
        started_at = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        returncode, reports, out = fleet_scan(host)
        ended_at = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        if reports != [names[0] + ".jsonl"]:
            faults.append(f"the fleet script wrote {reports}, expected {names[0]}.jsonl")
        try:
            changes, stays, summary = read_scan(out)
        except ValueError as e:
            raise ValueError(f"the fleet script (exit {returncode}) wrote no report: "
                             f"{out[:120]!r}") from e
        if returncode != exit_code or summary["exitCode"] != returncode:
            faults.append(f"scan exit code {returncode} (summary {summary['exitCode']}), "
                          f"expected {exit_code}")
        if not summary["administrator"]:
            faults.append("Wine's token is an administrator's, the scan says it is not")
        generation = VERSIONS[version or plan["windows"]]
        faults += summary_faults(summary, names, started_at, ended_at, scanner_version(args.scan),
                                 host.is64, None if generation == "Unset" else generation)
        middle = take(host, args.tools)
        for what in ("files", "registry"):
            faults += [f"the scan changed the prefix: {d}"
                       for d in differences(before[what], middle[what], what)]
        if before["processes"] != middle["processes"]:
            wine_own = {"start.exe", "wmic.exe", "explorer.exe", "conhost.exe"}
            if [r for r in before["processes"] if r[0].lower() not in wine_own] != \
                    [r for r in middle["processes"] if r[0].lower() not in wine_own]:
                faults.append(f"the scan changed the programs: {before['processes']} -> "
                              f"{middle['processes']}")
        readable = host.wine(SCANNER, check=False).stdout.decode("utf-8", "replace")
        faults += stays_faults(STAYS.get(name, []), stays, summary, readable)
        if not scenario:
            usage = host.wine(SCANNER, "/bogus", check=False)
            if usage.returncode != 2 or b"Usage: HaesolScan.exe [/json] [/out FILE]" not in usage.stdout:
                faults.append(f"an unknown argument: exit {usage.returncode}, "
                              f"output {usage.stdout[:80]!r}")
            faults += output_faults(host)
        # Timed as the cleaner is, watched by watch.exe, on the same host.
        timed = host.watch(args.tools, SCANNER, f'"{SCANNER}" /json')
        tail = run_wine.expand(plan["commandLine"], folders, program) if plan else f'"{program}"'
        report = host.watch(args.tools, program, tail)
        if timed.get("exitCode") != exit_code:
            faults.append(f"the timed scan's exit code {timed.get('exitCode')}, expected {exit_code}")
        if timed.get("boxes"):
            faults.append(f"the scan showed a box: {timed['boxes']}")
        timing = (f"scan {timed.get('runMs')} ms, cleaner {report.get('runMs')} ms under "
                  f"watch.exe, one run each: ratio {timed.get('runMs', 0) / max(1, report.get('runMs', 1)):.2f}")
        after = take(host, args.tools)
        next_run = [c for c in changes if c["nextRun"]]
        hide = plan is not None and plan["commandLine"].lower() == '"%program%" /hide'
        faults += compare(host, started, before, after, report, next_run, summary, hide)
    except (WineError, subprocess.SubprocessError, OSError, ValueError, KeyError) as e:
        faults.append(f"the harness failed: {e!r}")
    finally:
        for proc in kept:
            if proc.poll() is None:
                proc.kill()
        host.stop()
    print(f"{name}: {arch} host, {scenario or 'clean ' + version}; "
          f"{len([c for c in changes if c['nextRun']])} changes of the next run compared")
    if timing:
        print(f"  {timing}")
    return finish(host, faults)


def main() -> int:
    args = arguments(__doc__, CASES, "exe", "scan", "tools", "work", "simrun")
    if args is None:
        return 0
    if unbuilt(args.exe, args.scan, args.tools / "watch.exe"):
        return 1
    return run_case(args.case, args)


if __name__ == "__main__":
    sys.exit(main())
