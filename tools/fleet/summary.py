#!/usr/bin/env python3
"""The fleet's HaesolScan.exe reports at a glance: one line per computer.

  summary.py [--csv FILE] [--expect PCS] DIR...

Reads every report (*.jsonl) in the folders: JSON Lines, one object per change, then one
summary object. Prints one line per computer, the ones that need a person first, then
those where something was found, those scanned without administrator rights
(incomplete), those whose report was cut short (no summary line: the scan did not
finish, or its output was lost; an empty file too, and a PC.jsonl.partial that
HaesolScan.exe /out never finished), those that sent no report, and the clean ones;
totals at the end, over every computer shown.

A computer with several reports (folders of several days) is shown by its newest: by
the time its summary names, or, for a report without one (cut short, or of the first
format), by the file's own time of change, which the time column then shows. Of two
reports of one time, the one that asks more of a person is shown: a cut-short report is
never hidden behind a clean one.

--expect PCS names the computers that should have sent a report, one a line (blank
lines and lines starting with # left out, letter case ignored): each that sent none is a
line "no report".

--csv FILE writes the same table as CSV (UTF-8 with a byte-order mark, so that a
spreadsheet opens it with its Korean text intact).

Reports of the first format (without "schema") are read too: their computer is the
file's name (the fleet script names each file %COMPUTERNAME%.jsonl), and a person must
act where the next run shows a box of its own (a damaged library). A report saved as
UTF-16 (PowerShell's redirection writes it so) is read as well.

Python 3, standard library only.
"""

import argparse
import csv
import datetime
import json
import sys
import unicodedata
from pathlib import Path

COLUMNS = ("status", "computer", "time", "exit", "found", "next run stops at", "reboot",
           "manual action", "complete")
# The order the groups are shown in, most urgent first.
STATUSES = ("needs a person", "found", "incomplete", "cut short", "no report", "clean")
TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"  # the summary's, in UTC
PARTIAL = ".jsonl.partial"


def decode(data: bytes) -> str:
    if data.startswith((b"\xff\xfe", b"\xfe\xff")):
        return data.decode("utf-16")
    return data.decode("utf-8-sig", errors="replace")


def file_time(path: Path) -> str:
    """The file's own time of change, in the summary's form."""
    stamp = datetime.datetime.fromtimestamp(path.stat().st_mtime, datetime.timezone.utc)
    return stamp.strftime(TIME_FORMAT)


def read_report(path: Path) -> dict:
    """One report as a row of the table (a dict over COLUMNS), with the time it is
    chosen by."""
    try:
        text = decode(path.read_bytes())
    except (OSError, UnicodeError):
        text = ""
    objects = []
    # Lines end at a line feed only: a name may hold other line separators.
    for line in text.split("\n"):
        line = line.strip("\r")
        if not line.strip():
            continue
        try:
            value = json.loads(line)
        except ValueError:
            continue  # a line cut short, or no JSON at all (the usage)
        if isinstance(value, dict):
            objects.append(value)
    summary = next((o for o in reversed(objects) if o.get("summary") is True), None)
    # PC.jsonl.partial: a report HaesolScan.exe /out never finished (the PC went off or
    # the scan was ended), whatever it holds.
    partial = path.name.endswith(PARTIAL)
    computer = path.name[:-len(PARTIAL)] if partial else path.stem
    row = {"computer": computer, "time": file_time(path), "exit": "-", "found": "-",
           "next run stops at": "-", "reboot": "-", "manual action": "-", "complete": "-"}
    if summary is None or partial:
        row["status"] = "cut short"
        return {"row": row, "path": str(path)}

    def yes(value) -> str:
        return "-" if value is None else ("yes" if value else "no")

    manual = summary.get("manualAction")
    if manual is None:  # the first format: a box of its own in the next run
        manual = any(o.get("change") == "show box" and o.get("nextRun") for o in objects)
    found = [r.get("name", "?") for r in summary.get("routines", []) if r.get("found")]
    row.update({
        "computer": summary.get("computer") or path.stem,
        "time": summary.get("time") or row["time"],
        "exit": str(summary.get("exitCode", "-")),
        "found": ", ".join(found) or "-",
        "next run stops at": summary.get("nextRunStopsAt") or "-",
        "reboot": yes(summary.get("rebootNeeded")),
        "manual action": yes(manual),
        "complete": yes(summary.get("complete")),
    })
    if manual:
        row["status"] = "needs a person"
    elif summary.get("exitCode") == 1:
        row["status"] = "found"
    elif not summary.get("complete", True):
        row["status"] = "incomplete"
    else:
        row["status"] = "clean"
    return {"row": row, "path": str(path)}


def newest_per_computer(reports: list, expected=()) -> list:
    """The rows in the order shown: by group, then by computer; each computer once, by
    its newest report (NetBIOS names ignore letter case), of two of one time the more
    urgent; an expected computer without a report as "no report"."""
    def rank(r):
        # Newest first, then the more urgent, then the file's path (so a run is repeatable).
        return (r["row"]["time"], -STATUSES.index(r["row"]["status"]), r["path"])

    newest = {}
    for r in reports:
        key = r["row"]["computer"].upper()
        if key not in newest or rank(r) > rank(newest[key]):
            newest[key] = r
    rows = [r["row"] for r in newest.values()]
    for name in expected:
        if name.upper() not in newest:
            newest[name.upper()] = None
            rows.append(dict(dict.fromkeys(COLUMNS, "-"), status="no report", computer=name))
    return sorted(rows, key=lambda row: (STATUSES.index(row["status"]), row["computer"].upper()))


def expected_computers(path: Path) -> list:
    """The names of a --expect file, in its order, each once."""
    names = []
    for line in decode(path.read_bytes()).splitlines():
        name = line.strip()
        if name and not name.startswith("#") and name.upper() not in {n.upper() for n in names}:
            names.append(name)
    return names


def width(text: str) -> int:
    """Columns the text takes in a terminal: Korean letters take two."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def table(rows: list) -> list:
    lines = [dict(zip(COLUMNS, COLUMNS))] + rows
    widths = {c: max(width(line[c]) for line in lines) for c in COLUMNS}
    return ["  ".join(line[c] + " " * (widths[c] - width(line[c])) for c in COLUMNS).rstrip()
            for line in lines]


def totals(rows: list, expected: bool = False) -> str:
    """Every computer shown, by group; "no report" only where there was a list to miss."""
    counts = []
    for status in STATUSES:
        if status == "no report" and not expected:
            continue
        k = sum(r["status"] == status for r in rows)
        counts.append(f"{k} {status if k == 1 else status.replace('needs', 'need')}")
    n = len(rows)
    return f"{n} computer{'' if n == 1 else 's'}: " + ", ".join(counts)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folders", nargs="+", type=Path, metavar="DIR")
    ap.add_argument("--csv", type=Path, metavar="FILE")
    ap.add_argument("--expect", type=Path, metavar="PCS")
    args = ap.parse_args(argv)
    expected = []
    if args.expect:
        try:
            expected = expected_computers(args.expect)
        except OSError as e:
            print(f"summary.py: {args.expect}: {e.strerror}", file=sys.stderr)
            return 2
    reports = []
    for folder in args.folders:
        if not folder.is_dir():
            print(f"summary.py: {folder} is not a folder", file=sys.stderr)
            return 2
        names = sorted(folder.glob("*.jsonl")) + sorted(folder.glob("*" + PARTIAL))
        reports += [read_report(p) for p in names if p.is_file()]
    rows = newest_per_computer(reports, expected)
    for line in table(rows):
        print(line)
    print(totals(rows, args.expect is not None))
    if args.csv:
        with open(args.csv, "w", encoding="utf-8-sig", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(COLUMNS)
            writer.writerows([row[c] for c in COLUMNS] for row in rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
