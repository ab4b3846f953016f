#!/usr/bin/env python3
"""The real HaesolScan.exe writing its own report (/out FILE) under Wine, and the README's
fleet batch around it: every way the report cannot reach its file ends in exit 2.

- report_file_forms: on a clean host, in both forms (JSON Lines, readable lines), /out to
  a writable folder (the report is the one standard output gets, whole, and no
  FILE.partial is left), to a missing folder, onto a read-only report of an earlier run
  (kept as it was), and onto a full drive: exit 2, no FILE.partial, FILE as it was, and
  one line on standard error saying why.
- fleet_batch_shares: the README's batch, as it stands, run through `cmd /c` as a logon
  script runs it, onto its share \\\\server\\scans as it is writable (exit 0 and one report
  named after the computer), missing, read-only and full (exit 2 reaches the batch's
  caller, nothing is left on the share).

A read-only and a full folder are a read-only bind mount and a full tmpfs, made in a
mount namespace of the case's own (unshare -m), in which its Wine server runs too: Wine
runs as root here, whom file modes do not stop. Where no such namespace can be had, the
cases that need one are skipped (exit 77), saying why.

  report_file_cases.py --list
  report_file_cases.py --scan SCAN --work DIR --case NAME
"""

import json
import os
import re
import subprocess
import sys
from pathlib import Path, PureWindowsPath

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from case_driver import SCANNER, arguments, finish, unbuilt  # noqa: E402
from winehost import WineHost  # noqa: E402
from scan_cases import fleet_script  # noqa: E402

BATCH = str(PureWindowsPath(SCANNER).parent / "scan.bat")
SKIP = 77  # CTest's SKIP_RETURN_CODE for these cases
PRIVATE = "HC_PRIVATE_MOUNTS"  # set inside the case's own mount namespace
TIME = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")


def in_private_mounts() -> bool:
    """Runs this case again in a mount namespace of its own; false when none can be had."""
    if os.environ.get(PRIVATE):
        return True
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        print(f"skipped: no mount namespace of its own (unshare -m: "
              f"{probe.stderr.decode(errors='replace').strip()})")
        return False
    env = dict(os.environ, **{PRIVATE: "1"})
    code = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                           *sys.argv], env=env).returncode
    sys.exit(code)


MOUNTED = []  # the case's mounts, undone before its host is removed


def mount(*args):
    subprocess.run(["mount", *args], check=True)
    MOUNTED.append(args[-1])


def unmount_all():
    while MOUNTED:
        subprocess.run(["umount", MOUNTED.pop()], check=False)


def read_only_folder(path: Path):
    path.mkdir(parents=True, exist_ok=True)
    mount("--bind", str(path), str(path))
    subprocess.run(["mount", "-o", "remount,bind,ro", str(path)], check=True)


def full_folder(path: Path):
    """A tmpfs of one page, filled: a new file can be made there, but takes no byte."""
    path.mkdir(parents=True, exist_ok=True)
    mount("-t", "tmpfs", "-o", "size=4k", "tmpfs", str(path))
    fd = os.open(path / "filler", os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(fd, b"\0" * 4096):
            pass
    except OSError:
        pass  # full
    finally:
        os.close(fd)


def same_report(got: bytes, piped: bytes) -> bool:
    """Two reports of the same host alike but for the time they were made."""
    return TIME.sub(b"T", got) == TIME.sub(b"T", piped)


def stderr_faults(what: str, err: bytes, starts: str) -> list:
    lines = err.decode("utf-8", errors="replace").splitlines()
    ours = [line for line in lines if line.startswith("HaesolScan: ")]
    if len(ours) != 1 or not ours[0].startswith(starts):
        return [f"{what}: standard error {lines!r}, expected one line starting {starts!r}"]
    return []


def left_over(folder: Path) -> list:
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".partial")) \
        if folder.is_dir() else []


# ---- The cases ----
def report_file_forms(host: WineHost) -> list:
    faults = []
    drive_c = host.prefix / "drive_c"
    reports = drive_c / "reports"
    reports.mkdir()
    full_folder(drive_c / "full")
    (drive_c / "My Reports").mkdir()
    host.start()
    for form in ("/json", ""):
        label = "JSON" if form else "readable"
        piped = host.wine(SCANNER, *([form] if form else []), check=False)
        if piped.returncode != 0 or not piped.stdout:
            return [f"{label}: the scan to standard output: exit {piped.returncode}"]
        old = b"an earlier report\r\n"
        readonly = reports / f"readonly{label}.txt"
        readonly.write_bytes(old)
        host.wine("cmd", "/c", "attrib", "+r", rf"C:\reports\{readonly.name}")
        # FILE as the tail names it, where it lies, exit code, standard error's line.
        cases = [
            (rf"C:\reports\{label}.txt", reports / f"{label}.txt", 0, None),
            # One argument with a blank: Wine puts it in quotes on the command line.
            (rf"C:\My Reports\{label}.txt", drive_c / "My Reports" / f"{label}.txt", 0, None),
            (rf"C:\missing\{label}.txt", drive_c / "missing" / f"{label}.txt", 2,
             "HaesolScan: the report file cannot be made: "),
            (rf"C:\reports\{readonly.name}", readonly, 2,
             "HaesolScan: the report file cannot be renamed to "),
            (rf"C:\full\{label}.txt", drive_c / "full" / f"{label}.txt", 2,
             "HaesolScan: the report file cannot be written: "),
        ]
        for name, path, code, error in cases:
            what = f"{label} /out {name}"
            before = path.read_bytes() if path.exists() else None
            proc = host.wine(SCANNER, *([form] if form else []), "/OUT", name, check=False)
            if proc.returncode != code:
                faults.append(f"{what}: exit {proc.returncode}, expected {code}")
            if proc.stdout:
                faults.append(f"{what}: standard output {proc.stdout[:80]!r}, expected none")
            if left_over(path.parent):
                faults.append(f"{what}: left {left_over(path.parent)}")
            if code == 0:
                got = path.read_bytes() if path.exists() else b""
                if not same_report(got, piped.stdout):
                    faults.append(f"{what}: the file is not the report standard output gets: "
                                  f"{got[:120]!r}")
                if proc.stderr.strip():
                    faults.append(f"{what}: standard error {proc.stderr[:120]!r}")
            else:
                faults += stderr_faults(what, proc.stderr, error)
                after = path.read_bytes() if path.exists() else None
                if after != before:
                    faults.append(f"{what}: the file was {before!r}, is {after!r}")
    return faults


def fleet_batch_shares(host: WineHost) -> list:
    """The README's batch onto \\\\server\\scans in each state a share can be in."""
    faults = []
    script = fleet_script()
    server = host.prefix / "dosdevices" / "unc" / "server"
    server.mkdir(parents=True)
    shares = host.prefix / "shares"
    (shares / "writable").mkdir(parents=True)
    read_only_folder(shares / "readonly")
    full_folder(shares / "full")
    host.start()
    computer = host.wine("cmd", "/c", "echo %COMPUTERNAME%").stdout.decode().strip()
    # The share's state, what it leads to (none: missing), the batch's exit code.
    states = [("writable", shares / "writable", 0), ("missing", None, 2),
              ("read-only", shares / "readonly", 2), ("full", shares / "full", 2)]
    for state, folder, code in states:
        link = server / "scans"
        if link.is_symlink():
            link.unlink()
        if folder:
            link.symlink_to(folder)
        host.write_file(BATCH, script.replace("\n", "\r\n").encode("ascii"))
        before = sorted(p.name for p in folder.iterdir()) if folder else []
        proc = host.wine("cmd", "/c", BATCH, check=False)
        what = f"the README's batch onto a {state} share"
        if proc.returncode != code:
            faults.append(f"{what}: exit {proc.returncode}, expected {code}")
        after = sorted(p.name for p in folder.iterdir()) if folder else []
        if code == 0:
            report = folder / f"{computer}.jsonl"
            if after != sorted(before + [report.name]):
                faults.append(f"{what}: the share holds {after}, expected {report.name} added")
            else:
                summary = json.loads(report.read_bytes().decode("utf-8").splitlines()[-1])
                if summary.get("summary") is not True or summary.get("computer") != computer:
                    faults.append(f"{what}: the report's last line is no summary of "
                                  f"{computer}: {summary}")
        else:
            if after != before:
                faults.append(f"{what}: the share held {before}, holds {after}")
            faults += stderr_faults(what, proc.stderr, "HaesolScan: the report file cannot be ")
    return faults


CASES = {"report_file_forms": report_file_forms, "fleet_batch_shares": fleet_batch_shares}


def main() -> int:
    args = arguments(__doc__, CASES, "scan", "work", choices=sorted(CASES))
    if args is None:
        return 0
    if unbuilt(args.scan):
        return 1
    if not in_private_mounts():
        return SKIP
    template = WineHost.template(args.work / "templates", "win32", "win7")
    host = template.clone(args.work / "cases" / args.case)
    host.install(args.scan, SCANNER)
    try:
        faults = CASES[args.case](host)
    finally:
        host.stop()
        unmount_all()
    return finish(host, faults, f"{args.case}: as required")


if __name__ == "__main__":
    sys.exit(main())
