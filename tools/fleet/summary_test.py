#!/usr/bin/env python3
"""summary.py over a table of report files: each kind of report a fleet leaves on its
share, and what a sound summary of them must say, line by line and in its CSV."""

import contextlib
import csv
import datetime
import io
import json
import os
import re
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import summary  # noqa: E402


def routines(*found):
    names = ("smx4pnp", "ahnabc", "imm32", "cress", "midimap", "lpk")
    return [{"name": n, "found": n in found, "nextRun": True} for n in names]


def report(computer, time, exit_code, found=(), stops=None, reboot=False, manual=False,
           complete=True, changes=()):
    """A report of the second format: its change lines, then its summary."""
    summary_line = {"summary": True, "schema": 4, "scanner": "1.0.0.0", "computer": computer,
                    "account": "user", "time": time, "administrator": complete,
                    "complete": complete, "routines": routines(*found),
                    "nextRunStopsAt": stops, "found": stops is not None,
                    "rebootNeeded": reboot, "bootTimeEntries": 1 if reboot else 0,
                    "manualAction": manual, "exitCode": exit_code}
    return "".join(json.dumps(c, ensure_ascii=False) + "\r\n" for c in changes) + \
        json.dumps(summary_line, ensure_ascii=False) + "\r\n"


DELETE = {"routine": "smx4pnp", "nextRun": True, "change": "delete file",
          "path": "C:\\WINDOWS\\system32\\anszxc08.dll"}
BOX = {"routine": "lpk", "nextRun": True, "change": "show box", "text": "lpk.dll ...",
       "title": "해솔 클리어 시스템", "style": 262144}

# file name -> (folder, bytes): what a fleet leaves on its share.
FILES = {
    "PC-CLEAN.jsonl": ("day1", report("PC-CLEAN", "2024-05-17T08:30:00Z", 0).encode()),
    "PC-FOUND.jsonl": ("day1", report("PC-FOUND", "2024-05-17T08:31:10Z", 1, ("smx4pnp", "ahnabc"),
                                      "smx4pnp", reboot=True, changes=[DELETE]).encode()),
    "PC-LPK.jsonl": ("day1", report("PC-LPK", "2024-05-17T08:32:00Z", 1, ("lpk",), "lpk",
                                    manual=True, changes=[BOX]).encode()),
    "PC-USER.jsonl": ("day1", report("PC-USER", "2024-05-17T08:33:00Z", 0, complete=False).encode()),
    # The scan never finished: changes, no summary, the last line cut.
    "PC-CUT.jsonl": ("day1", (json.dumps(DELETE) + "\r\n" + '{"routine":"ahn').encode()),
    # The usage text: an argument the scanner does not know.
    "PC-USAGE.jsonl": ("day1", b"Usage: HaesolScan.exe [/json]\r\nTells what ...\r\n"),
    # The first format: no schema, no computer, no manual action; a box of its own.
    "PC-OLD.jsonl": ("day1", (json.dumps(BOX) + "\r\n" + json.dumps(
        {"summary": True, "host": "Microsoft Windows XP", "administrator": True, "complete": True,
         "routines": routines("lpk"), "nextRunStopsAt": "lpk", "found": True,
         "rebootNeeded": False, "exitCode": 1}) + "\r\n").encode()),
    # Korean, as PowerShell's redirection saves it: UTF-16 with a byte-order mark.
    "서울-07.jsonl": ("day1", report("서울-07", "2024-05-17T08:34:00Z", 0).encode("utf-16")),
    # The same computer on two days: the later report counts, whatever its file's age.
    "pc-found.jsonl": ("day2", report("PC-FOUND", "2024-05-18T09:00:00Z", 1, ("ahnabc",), "ahnabc",
                                      changes=[DELETE]).encode()),
    "PC-USER2.jsonl": ("day0", report("PC-USER", "2024-05-16T07:00:00Z", 1, ("cress",), "cress").encode()),
    # Not a report.
    "notes.txt": ("day1", b"not a report"),
}

EXPECTED_LINES = [
    "status          computer  time                  exit  found   next run stops at  reboot  manual action  complete",
    "needs a person  PC-LPK    2024-05-17T08:32:00Z  1     lpk     lpk                no      yes            yes",
    # No time of its own: the file's (set below: 2_000_000_000 s less its place in FILES).
    "needs a person  PC-OLD    2033-05-18T03:33:14Z  1     lpk     lpk                no      yes            yes",
    "found           PC-FOUND  2024-05-18T09:00:00Z  1     ahnabc  ahnabc             no      no             yes",
    "incomplete      PC-USER   2024-05-17T08:33:00Z  0     -       -                  no      no             no",
    "cut short       PC-CUT    2033-05-18T03:33:16Z  -     -       -                  -       -              -",
    "cut short       PC-USAGE  2033-05-18T03:33:15Z  -     -       -                  -       -              -",
    "clean           PC-CLEAN  2024-05-17T08:30:00Z  0     -       -                  no      no             yes",
    "clean           서울-07   2024-05-17T08:34:00Z  0     -       -                  no      no             yes",
    "8 computers: 2 need a person, 1 found, 1 incomplete, 2 cut short, 2 clean",
]


def cells(line):
    """A table line's cells: columns are two or more blanks apart."""
    return re.split(r"\s{2,}", line.strip())


def file_stamp(text):
    """A file time of change given as the summary writes times."""
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()


CUT = (json.dumps(DELETE) + "\r\n" + '{"routine":"ahn').encode()
CLEAN_0830 = report("PC-7", "2024-05-17T08:30:00Z", 0).encode()
FOUND_0900 = report("PC-7", "2024-05-17T09:00:00Z", 1, ("smx4pnp",), "smx4pnp", changes=[DELETE]).encode()

# Which of one computer's reports is its line: (about, [(file, bytes, file time)], the
# status and time its line must show). The reports' own times and the files' times
# disagree on purpose where a summary names a time.
NEWEST = [
    ("the newest is complete, an older one cut short",
     [("a.jsonl", CUT, "2024-05-17T08:00:00Z"), ("b.jsonl", FOUND_0900, "2024-05-17T07:00:00Z")],
     "found", "2024-05-17T09:00:00Z"),
    ("the newest is cut short, an older one complete",
     [("a.jsonl", FOUND_0900, "2024-05-17T09:00:05Z"), ("b.jsonl", CUT, "2024-05-17T10:00:00Z")],
     "cut short", "2024-05-17T10:00:00Z"),
    ("the newest is an empty file",
     [("a.jsonl", CLEAN_0830, "2024-05-17T08:30:01Z"), ("b.jsonl", b"", "2024-05-17T08:45:00Z")],
     "cut short", "2024-05-17T08:45:00Z"),
    ("an empty file older than a complete report",
     [("a.jsonl", b"", "2024-05-17T08:00:00Z"), ("b.jsonl", CLEAN_0830, "2024-05-17T07:00:00Z")],
     "clean", "2024-05-17T08:30:00Z"),
    ("a report /out never finished, newer than the last whole one",
     [("a.jsonl", FOUND_0900, "2024-05-17T09:00:00Z"),
      ("b.jsonl.partial", FOUND_0900.replace(b"09:00:00", b"10:00:00"), "2024-05-17T10:00:01Z")],
     "cut short", "2024-05-17T10:00:01Z"),
    ("the newest is UTF-16, as PowerShell saves it",
     [("a.jsonl", CLEAN_0830, "2024-05-17T08:30:00Z"),
      ("b.jsonl", report("PC-7", "2024-05-17T09:00:00Z", 1, ("cress",), "cress").encode("utf-16"),
       "2024-05-17T09:00:00Z")],
     "found", "2024-05-17T09:00:00Z"),
    ("a cut-short report of the clean one's time is not hidden",
     [("a.jsonl", CUT, "2024-05-17T08:30:00Z"), ("b.jsonl", CLEAN_0830, "2024-05-17T08:30:00Z")],
     "cut short", "2024-05-17T08:30:00Z"),
    ("two complete reports of one time: the one that found something",
     [("a.jsonl", FOUND_0900, "2024-05-17T09:00:00Z"),
      ("b.jsonl", report("PC-7", "2024-05-17T09:00:00Z", 0).encode(), "2024-05-17T09:00:00Z")],
     "found", "2024-05-17T09:00:00Z"),
]


class Newest(unittest.TestCase):
    def test_each_computer_is_shown_by_its_newest_report(self):
        for about, files, status, time in NEWEST:
            with self.subTest(about), tempfile.TemporaryDirectory() as tmp:
                for name, data, stamp in files:
                    # Each file in a folder of its own, as a share keeps one folder a day.
                    folder, _, kind = name.partition(".")
                    path = Path(tmp) / folder / f"PC-7.{kind}"
                    path.parent.mkdir()
                    path.write_bytes(data)
                    os.utime(path, (file_stamp(stamp), file_stamp(stamp)))
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    summary.main([str(p) for p in sorted(Path(tmp).iterdir())])
                lines = out.getvalue().splitlines()
                self.assertEqual(len(lines), 3, lines)
                self.assertEqual(cells(lines[1])[:3], [status, "PC-7", time])
                self.assertIn(f"1 {status}", lines[2])


class Expected(unittest.TestCase):
    def test_an_expected_computer_without_a_report_is_a_line_and_counts(self):
        with tempfile.TemporaryDirectory() as tmp:
            share = Path(tmp) / "scans"
            share.mkdir()
            (share / "PC-1.jsonl").write_bytes(report("PC-1", "2024-05-17T08:30:00Z", 0).encode())
            (share / "PC-2.jsonl").write_bytes(CUT)
            (share / "PC-3.jsonl").write_bytes(FOUND_0900.replace(b"PC-7", b"PC-3"))
            expect = Path(tmp) / "pcs.txt"
            # Another letter case, a comment, blank lines, a name twice, a PC that sent nothing.
            expect.write_bytes("\ufeffpc-1\r\n# the second floor\r\n\r\nPC-2\r\nPC-9\r\n  PC-9  \r\n"
                               "서울-07\r\n".encode("utf-8"))
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                code = summary.main(["--expect", str(expect), str(share)])
            lines = out.getvalue().splitlines()
        self.assertEqual(code, 0)
        self.assertEqual([cells(line)[:2] for line in lines[1:-1]],
                         [["found", "PC-3"], ["cut short", "PC-2"], ["no report", "PC-9"],
                          ["no report", "서울-07"], ["clean", "PC-1"]])
        no_report = [cells(line) for line in lines if line.startswith("no report")]
        self.assertTrue(all(set(row[2:]) == {"-"} for row in no_report), no_report)
        # PC-3 was not expected, and counts all the same.
        self.assertEqual(lines[-1], "5 computers: 0 need a person, 1 found, 0 incomplete, "
                                    "1 cut short, 2 no report, 1 clean")

    def test_without_a_list_nothing_is_missed(self):
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "PC-1.jsonl").write_bytes(report("PC-1", "2024-05-17T08:30:00Z", 0).encode())
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                summary.main([tmp])
        self.assertEqual(out.getvalue().splitlines()[-1],
                         "1 computer: 0 need a person, 0 found, 0 incomplete, 0 cut short, 1 clean")

    def test_a_list_that_is_not_there(self):
        err = io.StringIO()
        with tempfile.TemporaryDirectory() as tmp, contextlib.redirect_stderr(err):
            code = summary.main(["--expect", str(Path(tmp) / "nosuch.txt"), tmp])
        self.assertEqual(code, 2)
        self.assertIn("nosuch.txt", err.getvalue())


class Summary(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = Path(self.tmp.name)
        for i, (name, (folder, data)) in enumerate(FILES.items()):
            path = self.root / folder / name
            path.parent.mkdir(exist_ok=True)
            path.write_bytes(data)
            # File ages that disagree with the reports' own times.
            os.utime(path, (1_000_000 + i, 2_000_000_000 - i))

    def tearDown(self):
        self.tmp.cleanup()

    def run_summary(self, *args):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = summary.main([str(a) for a in args])
        return code, out.getvalue().splitlines()

    def test_one_line_per_computer_most_urgent_first(self):
        code, lines = self.run_summary(self.root / "day0", self.root / "day1", self.root / "day2")
        self.assertEqual(code, 0)
        self.assertEqual(lines, EXPECTED_LINES)

    def test_the_csv_holds_the_same_table_with_its_korean_text(self):
        path = self.root / "fleet.csv"
        self.run_summary("--csv", path, self.root / "day0", self.root / "day1", self.root / "day2")
        data = path.read_bytes()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "a byte-order mark for spreadsheets")
        rows = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline="")))
        self.assertEqual(rows[0], list(summary.COLUMNS))
        self.assertEqual([r[:2] for r in rows[1:]],
                         [["needs a person", "PC-LPK"], ["needs a person", "PC-OLD"],
                          ["found", "PC-FOUND"], ["incomplete", "PC-USER"], ["cut short", "PC-CUT"],
                          ["cut short", "PC-USAGE"], ["clean", "PC-CLEAN"], ["clean", "서울-07"]])
        self.assertEqual(rows[3], ["found", "PC-FOUND", "2024-05-18T09:00:00Z", "1", "ahnabc",
                                   "ahnabc", "no", "no", "yes"])
        self.assertIn(b"\r\n", data, "CR LF line ends, as spreadsheets on Windows expect")

    def test_a_report_with_a_line_separator_in_a_name_is_one_report(self):
        folder = self.root / "odd"
        folder.mkdir()
        name = "C:\\Temp\u2028x\u0085y"
        (folder / "PC-ODD.jsonl").write_text(
            json.dumps(dict(DELETE, path=name), ensure_ascii=False) + "\r\n" +
            report("PC-ODD", "2024-05-17T10:00:00Z", 1, ("smx4pnp",), "smx4pnp"), encoding="utf-8")
        _, lines = self.run_summary(folder)
        self.assertEqual(lines[1].split()[:2], ["found", "PC-ODD"])
        self.assertEqual(lines[-1], "1 computer: 0 need a person, 1 found, 0 incomplete, 0 cut short, 0 clean")

    def test_a_folder_that_is_not_there(self):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            code, lines = self.run_summary(self.root / "nosuch")
        self.assertEqual(code, 2)
        self.assertIn("is not a folder", err.getvalue())
        self.assertEqual(lines, [])


if __name__ == "__main__":
    unittest.main()
