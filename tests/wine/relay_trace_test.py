#!/usr/bin/env python3
"""The reading of Wine's relay trace into the record of a watched run (relay_trace.py),
on trace lines written by hand in the form Wine 8 writes them."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from relay_trace import RELAY_INCLUDE, TraceError, parse_string, record  # noqa: E402

PROGRAM, WATCHER, OTHER = 0x104, 0x20, 0x3C


def line(pid: int, text: str) -> str:
    return f"{pid:04x}:{pid + 4:04x}:{text}"


def debug(pid: int, literal: str) -> str:
    return line(pid, f"Call KERNEL32.OutputDebugStringW(0040a044 {literal}) ret=00401756")


def box_call(text: str, title: str, style: int = 0x40040) -> str:
    return line(PROGRAM, f"Call user32.MessageBoxW(00000000,{text},{title},{style:08x}) "
                         "ret=004017e8")


def mark(n: int) -> str:
    return debug(WATCHER, f'L"watch.exe: box {n}"')


RELAY_ON = line(PROGRAM, f'trace:relay:load_list L"RelayInclude" = L"{RELAY_INCLUDE}"')


def report(windows=(), exit_code=0, **fields) -> dict:
    out = {"started": True, "processId": PROGRAM, "watcherId": WATCHER, "ansiCodePage": 1252,
           "exited": True, "exitCode": exit_code, "timedOut": False, "runMs": 5,
           "windows": [dict(w) for w in windows]}
    out.update(fields)
    return out


def window(title: str, text: str) -> dict:
    return {"title": title, "text": text, "icon": True, "buttons": ["OK"]}


class StringLiterals(unittest.TestCase):
    def test_literals(self):
        # (literal as the trace writes it, ANSI code page, text, cut)
        cases = [
            (r'L"quillvex"', 1252, "quillvex", False),
            (r'L"C:\\windows\\system32\\imm32.dll"', 1252, "C:\\windows\\system32\\imm32.dll", False),
            (r'L"say \"hi\" now"', 1252, 'say "hi" now', False),
            (r'L"a\tb\nc\rd"', 1252, "a\tb\nc\rd", False),
            (r'L"\d574\c194 \d074\b9ac\c5b4"', 1252, "해솔 클리어", False),
            (r'L"pair \d83d\de00 end"', 1252, "pair \U0001F600 end", False),
            (r'L"lone \d83d x"', 1252, "lone \ud83d x", False),
            (r'L"wait..."', 1252, "wait...", False),
            (r'L"C:\\long\\pa"...', 1252, "C:\\long\\pa", True),
            (r'L""', 1252, "", False),
            (r'"narrow \xe9 x"', 1252, "narrow é x", False),
            (r'"\xc7\xd8\xbc\xd6"', 949, "해솔", False),
            (r'"cut \\ short"...', 1252, "cut \\ short", True),
        ]
        for literal, code_page, text, cut in cases:
            with self.subTest(literal=literal):
                got, got_cut, end = parse_string(literal + ") ret=1", 0, code_page)
                self.assertEqual((got, got_cut), (text, cut))
                self.assertEqual((literal + ") ret=1")[end:], ") ret=1")

    def test_malformed_literals_are_refused(self):
        for literal in (r'L"no end', r'L"bad \q escape"', "00401000", r'L"short \d57"'):
            with self.subTest(literal=literal), self.assertRaises(TraceError):
                parse_string(literal, 0)


class Records(unittest.TestCase):
    def test_strings_and_boxes_in_the_order_of_the_trace(self):
        trace = "\n".join([
            RELAY_ON,
            debug(PROGRAM, r'L"C:\\windows\\system32\\imm32.dll"'),
            line(PROGRAM, "Ret  KERNEL32.OutputDebugStringW() retval=00000001 ret=00401756"),
            box_call(r'0040a0b8 L"\d574\c194 done"', r'0040a0c8 L"\d574\c194"'),
            line(PROGRAM, "Call window proc 688A1870 (hwnd=00010038,msg=WM_PAINT,wp=0,lp=0)"),
            mark(0),
            line(PROGRAM, "Ret  user32.MessageBoxW() retval=00000001 ret=004017e8"),
            debug(PROGRAM, r'L"quillvex"'),
        ])
        got = record(report([window("해솔", "해솔 done")]), trace)
        self.assertTrue(got["styleWatched"])
        self.assertEqual(got["debugStrings"], ["C:\\windows\\system32\\imm32.dll", "quillvex"])
        self.assertEqual(got["cutDebugStrings"], [])
        self.assertEqual(got["events"], [{"debugString": 0}, {"box": 0}, {"debugString": 1}])
        self.assertEqual(got["boxes"], [{
            "title": "해솔", "text": "해솔 done", "shown": True, "icon": True,
            "buttons": ["OK"], "called": True, "style": 0x40040, "callTitle": "해솔",
            "callText": "해솔 done"}])

    def test_boxes_with_and_without_text(self):
        # (the call's text and caption arguments, the window found, what is recorded:
        # callText, callTitle, text, title, shown)
        cases = [
            (r'0040a0b8 L""', r'0040a0c8 L"t"', window("t", ""), ("", "t", "", "t", True)),
            ("00000000", "00000000", window("Error", ""), ("", "", "", "Error", True)),
            (r'0040a0b8 L"asked"', r'0040a0c8 L"t"', None, ("asked", "t", "asked", "t", False)),
            # Cut by the trace: the box completes the text where it agrees with the cut...
            (r'0040a0b8 L"\d574\c194 first"...', r'0040a0c8 L"t"',
             window("t", "해솔 first part, then the rest"),
             ("해솔 first part, then the rest", "t", "해솔 first part, then the rest", "t", True)),
            # ...and never where it does not.
            (r'0040a0b8 L"asked for"...', r'0040a0c8 L"t"', window("t", "something else"),
             ("asked for", "t", "something else", "t", True)),
        ]
        for text_arg, title_arg, win, (call_text, call_title, text, title, shown) in cases:
            with self.subTest(text=text_arg, title=title_arg):
                trace = [RELAY_ON, box_call(text_arg, title_arg, 0x40)]
                if win:
                    trace.append(mark(0))
                got = record(report([win] if win else []), "\n".join(trace))
                self.assertEqual(len(got["boxes"]), 1)
                b = got["boxes"][0]
                self.assertEqual((b["callText"], b["callTitle"], b["text"], b["title"],
                                  b["shown"], b["style"], b["called"]),
                                 (call_text, call_title, text, title, shown, 0x40, True))
                self.assertEqual(b.get("callCut", False), text_arg.endswith("..."))

    def test_a_box_pairs_with_the_newest_call_without_one(self):
        trace = "\n".join([
            RELAY_ON,
            box_call(r'0040a0b8 L"returned at once"', r'0040a0c8 L"t"'),
            line(PROGRAM, "Ret  user32.MessageBoxW() retval=00000000 ret=004017e8"),
            box_call(r'0040a0b8 L"shown"', r'0040a0c8 L"t"'),
            mark(0),
            mark(1),  # a box no call of the program made (MessageBoxA, say)
        ])
        got = record(report([window("t", "shown"), window("other", "by itself")],
                            unseen=None), trace)
        self.assertEqual([(b["text"], b["shown"], b["called"]) for b in got["boxes"]],
                         [("returned at once", False, True), ("shown", True, True),
                          ("by itself", True, False)])
        self.assertEqual(got["events"], [{"box": 0}, {"box": 1}, {"box": 2}])

    def test_lines_of_other_processes_are_ignored(self):
        trace = "\n".join([
            line(OTHER, f'trace:relay:load_list L"RelayInclude" = L"{RELAY_INCLUDE}"'),
            debug(OTHER, r'L"from a service"'),
            line(OTHER, r'Call user32.MessageBoxW(00000000,0040a0b8 L"x",00000000,00000000) '
                        "ret=0"),
            debug(WATCHER, r'L"watch.exe: not a mark"'),
            debug(PROGRAM, r'L"mine"'),
            "wine: a line without a process id",
            debug(OTHER, r'L"watch.exe: box 0"'),  # a mark only from the watcher
        ])
        got = record(report([window("t", "x")]), trace)
        self.assertFalse(got["styleWatched"])  # the program's own process traced nothing
        self.assertEqual(got["debugStrings"], ["mine"])
        # The window still has a record, after everything the trace placed.
        self.assertEqual(got["events"], [{"debugString": 0}, {"box": 0}])
        self.assertEqual((got["boxes"][0]["called"], got["boxes"][0]["shown"]), (False, True))

    def test_a_cut_string_is_named(self):
        trace = "\n".join([RELAY_ON, debug(PROGRAM, r'L"whole"'), debug(PROGRAM, r'L"C:\\pa"...')])
        got = record(report(), trace)
        self.assertEqual(got["debugStrings"], ["whole", "C:\\pa"])
        self.assertEqual(got["cutDebugStrings"], [1])

    def test_the_exit(self):
        # (watch.exe's report fields, exitCode, crashed, crashCode)
        cases = [
            ({"exitCode": 0}, 0, False, 0),
            ({"exitCode": 1}, 1, False, 0),
            ({"exitCode": 0xC0000005}, 0xC0000005, True, 0xC0000005),
            ({"exitCode": 0xDEAD, "timedOut": True}, 0xDEAD, False, 0),
            ({"started": False, "startError": 2, "exited": False, "exitCode": 0}, 0, False, 0),
        ]
        for fields, code, crashed, crash_code in cases:
            with self.subTest(fields=fields):
                got = record(report(**fields), RELAY_ON)
                self.assertEqual((got["exitCode"], got["crashed"], got["crashCode"]),
                                 (code, crashed, crash_code))
                self.assertEqual(got.get("startError"), fields.get("startError"))
                self.assertEqual(got["timedOut"], fields.get("timedOut", False))


if __name__ == "__main__":
    unittest.main()
