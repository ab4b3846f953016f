#!/usr/bin/env python3
"""The real HaesolClear.exe and HaesolScan.exe on a Wine host with a second user profile.

Each case adds a user to the machine's profile list (its ProfileList entry and its
folder) and, for a "loaded" hive, the user's hive as the key HKEY_USERS\\<SID>, then
1. runs HaesolScan.exe /json: its changes of the next run must be exactly the family's
   files and values of the other profile that the case says go, and nothing else;
2. runs HaesolClear.exe under watch.exe: the box must be the one the case says and the
   one the scan foresaw, the files and values the case says go are gone and everything
   else it planted is as it was, and no hive of the profile list was loaded.

What Wine makes us do here:
- Wine saves only its own user's hive: another user's keys under HKEY_USERS live as long
  as the server runs, so they are planted after its boot and read back live
  (regsave.exe), before it stops.
- Wine 8 makes no junction: a profile behind a link is a Unix link to the folder, which
  Wine shows as DIRECTORY | REPARSE_POINT.

  profile_cases.py --list
  profile_cases.py --exe EXE --scan SCAN --tools DIR --work DIR --case NAME
"""

import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from case_driver import PROGRAM, SCANNER, arguments, finish  # noqa: E402
from scan_cases import FINAL_BOXES, read_scan  # noqa: E402
from winehost import WineError, WineHost  # noqa: E402

PROFILE_LIST = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\ProfileList"
RUN = r"Software\Microsoft\Windows\CurrentVersion\Run"
SID = "S-1-5-21-7-7-7-1001"


def expand_sz(text: str) -> str:
    """A REG_EXPAND_SZ value in .reg notation."""
    return "hex(2):" + ",".join(f"{b:02x}" for b in (text + "\0").encode("utf-16-le"))


def profile_entry(image: str) -> str:
    return f'[{PROFILE_LIST}\\{SID}]\n"ProfileImagePath"={expand_sz(image)}\n\n'


def loaded_hive(values: dict, temp: str | None = None) -> str:
    """The user's hive as Windows loads it at his logon: his Run key and environment."""
    text = f"[HKEY_USERS\\{SID}\\{RUN}]\n"
    text += "".join(f'"{name}"="{data}"\n' for name, data in values.items()) + "\n"
    if temp:
        text += f'[HKEY_USERS\\{SID}\\Environment]\n"TEMP"={expand_sz(temp)}\n\n'
    return text


# name: the registry document's body, the files planted ({path: stays}), the Run values
# of the user's hive ({name: stays}), whether the hive is loaded, the box, and a folder
# that is a link (Windows path -> the Windows path of the folder it leads to).
CASES = {
    # The smx4pnp library and its Run value, a neighbour of each, and the same profile's
    # temporary ah.exe in the folder the hive names.
    "profile_loaded_hive": {
        "registry": profile_entry(r"%SystemDrive%\users\hana")
        + loaded_hive({"smx4pnp": "rundll32 smx4pnp.dll,Start", "Tool": "tool.exe"},
                      r"%USERPROFILE%\AppData\Local\Temp"),
        "files": {r"C:\users\hana\Microsoft\smx4pnp.dll": False,
                  r"C:\users\hana\Microsoft\notes.txt": True,
                  r"C:\users\hana\AppData\Local\Temp\ah.exe": False},
        "values": {"smx4pnp": False, "Tool": True},
        "box": "cleared",
    },
    # No hive: the folders below the profile are the ones the runner's own are below its
    # profile (Wine's temporary folder is the profile's Temp).
    "profile_unloaded_hive": {
        "registry": profile_entry(r"%SystemDrive%\users\hana"),
        "files": {r"C:\users\hana\Microsoft\smx4pnp.dll": False,
                  r"C:\users\hana\Temp\ah.exe": False},
        "values": {},
        "box": "cleared",
    },
    # The profile's folder is a link to another folder: nothing below it is touched.
    "profile_behind_a_link": {
        "registry": profile_entry(r"%SystemDrive%\users\hana"),
        "files": {r"C:\elsewhere\hana\Microsoft\smx4pnp.dll": True,
                  r"C:\elsewhere\hana\Temp\ah.exe": True},
        "values": {},
        "links": {r"C:\users\hana": r"C:\elsewhere\hana"},
        "box": None,  # the scan's; the link itself is what matters
    },
}


def fold(path: str) -> str:
    return path.lower().replace("/", "\\")


def run_case(name: str, args) -> int:
    case = CASES[name]
    template = WineHost.template(args.work / "templates", "win32", "win7")
    host = template.clone(args.work / "cases" / name)
    faults = []
    try:
        host.install(args.exe, PROGRAM)
        host.install(args.scan, SCANNER)
        for path in case["files"]:
            host.write_file(path, b"MZ family " + path.encode())
        for link, target in case.get("links", {}).items():
            unix_link = host.unix_path(link)
            unix_link.parent.mkdir(parents=True, exist_ok=True)
            os.symlink(host.unix_path(target), unix_link)
        host.start()
        host.reg_import("Windows Registry Editor Version 5.00\n\n" + case["registry"])
        before = host.live_registry(args.tools)
        if case["values"] and not any(k.lower() == f"hku\\{SID}\\{RUN}".lower() for k in before):
            raise WineError("the user's hive was not planted")

        scan = host.wine(SCANNER, "/json", check=False)
        changes, _, summary = read_scan(scan.stdout)
        report = host.watch(args.tools, PROGRAM)
        after = host.live_registry(args.tools)

        # The scan names exactly what goes, and nothing else.
        gone_files = {fold(p) for p, stays in case["files"].items() if not stays}
        gone_values = {n.lower() for n, stays in case["values"].items() if not stays}
        said_files = {fold(c["path"]) for c in changes if c["nextRun"] and c["change"] == "delete file"}
        said_values = {c["name"].lower() for c in changes if c["nextRun"] and c["change"] == "delete value"
                       and c["key"].lower() == f"hku\\{SID}\\{RUN}".lower()}
        if said_files != gone_files:
            faults.append(f"the scan deletes files {sorted(said_files)}, expected {sorted(gone_files)}")
        if said_values != gone_values:
            faults.append(f"the scan deletes values {sorted(said_values)}, expected {sorted(gone_values)}")

        # ... and names the profile it walked, as the cleaner saw it.
        loaded = "HKEY_USERS" in case["registry"]
        walked = summary.get("profilesWalked") or [{}]
        if (summary.get("profiles"), summary.get("profilesWithoutRegistry")) != (1, 0 if loaded else 1):
            faults.append(f"the scan walked {summary.get('profiles')} profiles, "
                          f"{summary.get('profilesWithoutRegistry')} without registry")
        if (walked[0].get("sid"), walked[0].get("hiveLoaded"), walked[0].get("behindLink")) != \
                (SID, loaded, "links" in case):
            faults.append(f"the scan's profile: {walked[0]}")
        for c in changes:
            if c.get("path", "").lower().startswith("c:\\users\\hana\\") and c.get("profile") != SID:
                faults.append(f"the scan's change {c} does not name the profile it lies in")

        boxes = [b.get("text") for b in report.get("boxes", [])]
        want = case["box"] or summary.get("finalBox")
        if boxes != [FINAL_BOXES[want]]:
            faults.append(f"boxes {boxes}, expected the {want!r} box")
        if summary.get("finalBox") != want:
            faults.append(f"the scan foresaw {summary.get('finalBox')!r}, the run showed {want!r}")
        if report.get("exitCode") != 0 or report.get("timedOut"):
            faults.append(f"the run: exit {report.get('exitCode')}, timed out {report.get('timedOut')}")
        for path, stays in case["files"].items():
            if host.exists(path) != stays:
                faults.append(f"{path}: {'gone' if stays else 'still there'}")
            elif stays and host.read_file(path) != b"MZ family " + path.encode():
                faults.append(f"{path}: changed")
        run_key = next((v for k, v in after.items() if k.lower() == f"hku\\{SID}\\{RUN}".lower()), {})
        for value, stays in case["values"].items():
            if (value in run_key) != stays:
                faults.append(f"HKU\\{SID}\\{RUN} [{value}]: {'gone' if stays else 'still there'}")
        if not case["values"] and any(k.lower().startswith(f"hku\\{SID}".lower()) for k in after):
            faults.append(f"HKU\\{SID} is there after the run: a hive was loaded")
        print(f"{name}: scan changes {[(c['change'], c.get('path') or c.get('name')) for c in changes]}, "
              f"boxes {boxes}")
    except (WineError, OSError, ValueError, KeyError) as e:
        faults.append(f"the harness failed: {e!r}")
    finally:
        host.stop()
    return finish(host, faults)


def main() -> int:
    args = arguments(__doc__, CASES, "exe", "scan", "tools", "work")
    if args is None:
        return 0
    return run_case(args.case, args)


if __name__ == "__main__":
    sys.exit(main())
