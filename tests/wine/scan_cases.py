#!/usr/bin/env python3
"""The real HaesolScan.exe under Wine: it changes nothing, and says what the cleaner then does.

Each case sets a host up in a copy of the template prefix (a scenario's files, registry
and running programs, or a clean host of one Windows version), then
1. takes the prefix as it is: every file under drive_c (content, mode), the whole live
   registry (regedit /e) and the running programs;
2. runs HaesolScan.exe /json, parses its JSON Lines and takes the prefix again: it must
   be the same, and the exit code must follow the summary;
3. runs HaesolClear.exe under watch.exe and takes the prefix a third time: the
   difference between the first and the third must be exactly what the scan's changes
   of the next run say (files, attributes, registry, the boot-time list, the ended
   programs), and the boxes the user saw those it announced and the report it implies.
Each case also times the scan and the cleaner, both under watch.exe (which would also
see any box the scan showed), and prints the ratio of that one run.

What Wine makes us do here:
- The registry is read live with regedit /e: the prefix's .reg files are written back
  only when the server stops, which would end the programs under test.
- Wine's own programs come and go while the host runs (a new desktop for a program with a
  box, the launcher of each command): only the programs the case started are compared.
  Each new desktop registers its display device under Control\Video with a key of its
  own: that part of the registry is Wine's, and left out.

  scan_cases.py --list
  scan_cases.py --exe EXE --scan SCAN --tools DIR --work DIR --simrun SIMRUN --case NAME
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import time
from pathlib import Path, PureWindowsPath

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "scenarios"))
import run_wine  # noqa: E402
from cleaner_cases import finish  # noqa: E402
from winehost import VERSIONS, WineError, WineHost, _split_name, pending_renames  # noqa: E402

SCENARIOS = HERE.parent / "scenarios"
PROGRAM = r"C:\Program Files\Haesol Clear\HaesolClear.exe"
SCANNER = r"C:\Program Files\Haesol Clear\HaesolScan.exe"
TITLE = "해솔 클리어 시스템"
REPORT = {
    "cleared-reboot": "발견된 바이러스를 클리어 했습니다.\n\n재부팅 후, 정밀 검사를 수행해주십시오.",
    "cleared": "발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.",
    "nothing": "치료할 바이러스가 발견되지 않았습니다.",
}
# Files as large as Wine's own libraries are known by size and time of change.
HASH_LIMIT = 4 << 20
SESSION_MANAGER = r"hklm\system\currentcontrolset\control\session manager"
WINE_OWN_KEYS = (r"hklm\system\currentcontrolset\control\video" + "\\",)

# name: (architecture, Windows version, scenario file or None for a clean host, exit code)
CASES = {
    # A running image where a user can write is not deleted but moved, through its handle,
    # into the system folder, and that name deleted at boot. Its name is in no kill list.
    "scan_running_image_in_temp": ("win32", "winxp", None, 1),
    "scan_sample_infection": ("win32", None, "sample_infection.json", 1),
    "scan_imm32_cache_copy_locked": ("win32", None, "imm32_cache_copy_locked.json", 1),
    "scan_clean_winxp": ("win32", "winxp", None, 0),
    "scan_clean_vista": ("win32", "vista", None, 0),
    "scan_clean_win7_64bit": ("win64", "win7", None, 0),
}
# Family files that run as programs in a case: hold.exe copied there and started.
RUNNING = {"scan_running_image_in_temp": ("%temp%ah1.rar",)}


# ---- The prefix as it is ----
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
                if st.st_size < HASH_LIMIT:
                    with open(path, "rb") as f:
                        digest = hashlib.sha1(f.read()).hexdigest()
                else:
                    digest = f"{st.st_size}@{st.st_mtime_ns}"
                out[rel] = ("file", st.st_size, digest, bool(st.st_mode & 0o200))
    return out


def parse_export(text: str) -> dict:
    """regedit /e's document: {key path: {value name: data as written}}, HKCU's and
    HKLM's keys named by those roots, all lower-cased but the data."""
    user = r"hkey_users\s-1-5-21-0-0-0-1000"
    keys, current = {}, None
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("["):
            key = line[1:line.rindex("]")].lower()
            if key.startswith(user):
                key = "hkcu" + key[len(user):]
            elif key.startswith("hkey_local_machine"):
                key = "hklm" + key[len("hkey_local_machine"):]
            current = None if key.startswith(WINE_OWN_KEYS) else keys.setdefault(key, {})
            continue
        if current is None or not (line.startswith('"') or line.startswith("@=")):
            continue
        while line.endswith("\\") and i < len(lines):
            line = line[:-1] + lines[i].strip()
            i += 1
        name, data = _split_name(line)
        current[name.lower()] = data
    return keys


def registry_of(host: WineHost) -> dict:
    name = f"export-{os.getpid()}-{time.monotonic_ns()}.reg"
    host.wine("regedit", "/e", "C:\\" + name)
    path = host.prefix / "drive_c" / name
    try:
        return parse_export(path.read_bytes().decode("utf-16"))
    finally:
        path.unlink()


def take(host: WineHost) -> dict:
    return {"files": files_of(host), "registry": registry_of(host),
            "processes": sorted(host.processes())}


def pending(registry: dict) -> list:
    """The boot-time list as (source, target) pairs, as Windows keeps it."""
    values = registry.get(SESSION_MANAGER, {})
    data = values.get("pendingfilerenameoperations")
    if data is None:
        return []
    raw = bytes(int(b, 16) for b in data.split(":", 1)[1].split(",") if b.strip())
    return pending_renames({r"HKLM\System\CurrentControlSet\Control\Session Manager":
                            {"PendingFileRenameOperations": (7, raw)}})


def differences(before: dict, after: dict, what: str, limit: int = 6) -> list:
    out = []
    for key in sorted(set(before) | set(after)):
        if before.get(key) != after.get(key):
            out.append(f"{what} {key}: {before.get(key)!r} -> {after.get(key)!r}")
    return out[:limit]


# ---- What the scan says the cleaner does ----
def relative(host: WineHost, win_path: str) -> str:
    return os.path.relpath(host.unix_path(win_path), host.prefix / "drive_c").lower()


def saved_key(host: WineHost, key: str) -> str:
    """The exported key a key of the cleaner's view lies at."""
    root, _, path = key.partition("\\")
    return run_wine.saved_keys(root.upper(), path, False, host.is64)[-1].lower()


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
            registry.get(saved_key(host, c["key"]), {}).pop(c["name"].lower(), None)
        elif kind == "set value":
            data = bytes.fromhex(c["data"])
            text = f"dword:{int.from_bytes(data, 'little'):08x}" if c["type"] == 4 and len(data) == 4 \
                else None
            registry.setdefault(saved_key(host, c["key"]), {})[c["name"].lower()] = text
        elif kind == "delete key":
            gone = saved_key(host, c["key"])
            for key in [k for k in registry if k == gone or k.startswith(gone + "\\")]:
                del registry[key]
    return files, registry, boot


def compare(host: WineHost, started: set, before: dict, after: dict, report: dict,
            changes: list, summary: dict) -> list:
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
    if summary["found"]:
        boxes.append(REPORT["cleared-reboot" if summary["rebootNeeded"] else "cleared"])
    else:
        boxes.append(REPORT["nothing"])
    shown = [b.get("text") for b in report.get("boxes", [])]
    if shown != boxes:
        faults.append(f"boxes: the scan said {boxes}, the user saw {shown}")
    return faults


def read_scan(out: bytes) -> tuple:
    """The changes and the summary of a /json run; raises on anything that is not JSON
    Lines ending in one summary."""
    lines = out.decode("utf-8").splitlines()
    objects = [json.loads(line) for line in lines if line.strip()]
    if not objects or not objects[-1].get("summary"):
        raise ValueError(f"no summary object last: {lines[-3:]}")
    if any(o.get("summary") for o in objects[:-1]):
        raise ValueError("a summary object before the last line")
    return objects[:-1], objects[-1]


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
        host.start()
        if plan:
            run_wine.plant(host, plan, folders)
            keepers, family = run_wine.start_programs(host, plan, folders, args.tools)
            kept = keepers + [p for _, p in family]
        else:
            host.wine("winecfg", "-v", version, native=host.is64)
            host.set_clean_libraries(VERSIONS[version])
        kept += [host.hold(args.tools, run_wine.expand(path, folders, program))
                 for path in RUNNING.get(name, ())]
        before = take(host)
        ours = {PureWindowsPath(image).name.lower() for image in run_wine.KEEPERS.values()}
        ours |= {p["image"].lower() for p in (plan["processes"] if plan else [])}
        started = {row for row in before["processes"] if row[0].lower() in ours}

        scan = host.wine(SCANNER, "/json", check=False)
        changes, summary = read_scan(scan.stdout)
        if scan.returncode != exit_code or summary["exitCode"] != scan.returncode:
            faults.append(f"scan exit code {scan.returncode} (summary {summary['exitCode']}), "
                          f"expected {exit_code}")
        if not summary["administrator"]:
            faults.append("Wine's token is an administrator's, the scan says it is not")
        middle = take(host)
        for what in ("files", "registry"):
            faults += [f"the scan changed the prefix: {d}"
                       for d in differences(before[what], middle[what], what)]
        if before["processes"] != middle["processes"]:
            wine_own = {"start.exe", "wmic.exe", "explorer.exe", "conhost.exe"}
            if [r for r in before["processes"] if r[0].lower() not in wine_own] != \
                    [r for r in middle["processes"] if r[0].lower() not in wine_own]:
                faults.append(f"the scan changed the programs: {before['processes']} -> "
                              f"{middle['processes']}")
        if not scenario:
            usage = host.wine(SCANNER, "/bogus", check=False)
            if usage.returncode != 2 or b"Usage: HaesolScan.exe [/json]" not in usage.stdout:
                faults.append(f"an unknown argument: exit {usage.returncode}, "
                              f"output {usage.stdout[:80]!r}")
        # Timed as the cleaner is, as a debuggee of watch.exe, on the same host.
        timed = host.watch(args.tools, SCANNER, f'"{SCANNER}" /json')
        tail = run_wine.expand(plan["commandLine"], folders, program) if plan else f'"{program}"'
        report = host.watch(args.tools, program, tail)
        if timed.get("exitCode") != exit_code:
            faults.append(f"the timed scan's exit code {timed.get('exitCode')}, expected {exit_code}")
        if timed.get("boxes"):
            faults.append(f"the scan showed a box: {timed['boxes']}")
        timing = (f"scan {timed.get('runMs')} ms, cleaner {report.get('runMs')} ms under "
                  f"watch.exe, one run each: ratio {timed.get('runMs', 0) / max(1, report.get('runMs', 1)):.2f}")
        after = take(host)
        next_run = [c for c in changes if c["nextRun"]]
        faults += compare(host, started, before, after, report, next_run, summary)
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
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--case")
    for name in ("exe", "scan", "tools", "work", "simrun"):
        ap.add_argument(f"--{name}", type=Path)
    args = ap.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    for needed in ("exe", "scan", "tools", "work", "simrun"):
        if getattr(args, needed) is None:
            ap.error(f"--{needed} is needed")
    for path in (args.exe, args.scan, args.tools / "watch.exe"):
        if not path.is_file():
            print(f"{path} is missing: build the win32 preset first (make exe)")
            return 1
    return run_case(args.case, args)


if __name__ == "__main__":
    sys.exit(main())
