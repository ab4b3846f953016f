"""What a watched run asked for, read from Wine's relay trace of its own process.

A run is not debugged (where Wine's 32-bit side runs under an emulator a debugger cannot
read the program's memory), so its debugger strings and the arguments of each MessageBoxW
come from the trace Wine writes inside the program's process: with
HKCU\\Software\\Wine\\Debug "RelayInclude" naming the three calls and WINEDEBUG=+relay,+pid,
standard error carries lines such as

  0020:0024:Call KERNEL32.OutputDebugStringW(00404086 L"quillvex") ret=00401667
  0020:0024:Call user32.MessageBoxW(00000000,00404074 L"\\d574\\c194",0040406e L"x",00040040) ret=0040165b

The process id comes first, in hex. A wide string is L"...", a narrow one "..."; '\\', '"',
tabs, line feeds and carriage returns are escaped, any other character outside printable
ASCII is \\xxxx (wide, one UTF-16 unit) or \\xNN (narrow, one byte of the ANSI code page).
Wine cuts a string whose escaped form passes about 290 characters: then `...` follows
the closing quote.

watch.exe, which started the program, finds its boxes by window and writes
"watch.exe: box N" through its own OutputDebugStringW as it finds box N: in the trace that
line follows the call that made the box. record() puts the two together into the record
WineHost.watch() returns.
"""

from __future__ import annotations

import codecs
import re

# The calls the prefix's RelayInclude names (WineHost.create writes it).
RELAY_INCLUDE = "user32.MessageBoxW;kernel32.OutputDebugStringW;kernel32.OutputDebugStringA"
_LINE = re.compile(r"^([0-9a-f]{4,8}):([0-9a-f]{4,8}):(.*)$")
_CALL = re.compile(r"Call (?:KERNEL32|kernel32|user32|USER32)\.(OutputDebugStringW|"
                   r"OutputDebugStringA|MessageBoxW)\(")
_RET = re.compile(r"Ret  (?:user32|USER32)\.MessageBoxW\(")
_MARK = re.compile(r"watch\.exe: box (\d+)$")
_SIMPLE = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}


class TraceError(ValueError):
    pass


def parse_string(line: str, at: int, code_page: int = 1252):
    """The string literal of the trace at `line[at:]` (L"..." or "..."): (text, cut,
    where it ends)."""
    wide = line.startswith('L"', at)
    if not wide and not line.startswith('"', at):
        raise TraceError(f"no string at {line[at:at + 20]!r}")
    i = at + (2 if wide else 1)
    units, raw = [], bytearray()
    while True:
        if i >= len(line):
            raise TraceError(f"unterminated string in {line!r}")
        c = line[i]
        if c == '"':
            i += 1
            break
        if c != "\\":
            if wide:
                units.append(ord(c))
            else:
                raw.append(ord(c))
            i += 1
            continue
        e = line[i + 1:i + 2]
        if e in _SIMPLE:
            if wide:
                units.append(ord(_SIMPLE[e]))
            else:
                raw.append(ord(_SIMPLE[e]))
            i += 2
        elif not wide and e == "x":
            raw.append(int(line[i + 2:i + 4], 16))
            i += 4
        elif wide and re.fullmatch(r"[0-9a-f]{4}", line[i + 1:i + 5]):
            units.append(int(line[i + 1:i + 5], 16))
            i += 5
        else:
            raise TraceError(f"unknown escape {line[i:i + 6]!r} in {line!r}")
    cut = line.startswith("...", i)
    if cut:
        i += 3
    if wide:
        # Pairs of surrogates join into one character; a lone one stays as it is.
        text = b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le",
                                                                        "surrogatepass")
    else:
        try:
            codec = codecs.lookup(f"cp{code_page}").name
        except LookupError:
            codec = "latin-1"
        text = bytes(raw).decode(codec, "replace")
    return text, cut, i


def parse_arguments(line: str, at: int, code_page: int = 1252) -> list:
    """The arguments of a Call line from `line[at:]` (just after the opening
    parenthesis): each (number, string or None, cut) up to the closing parenthesis."""
    args = []
    i = at
    while i < len(line) and line[i] != ")":
        m = re.compile(r"[0-9a-fA-F]+").match(line, i)
        if not m:
            raise TraceError(f"no argument at {line[i:i + 20]!r}")
        number, i = int(m.group(0), 16), m.end()
        text, cut = None, False
        if line.startswith(' L"', i) or line.startswith(' "', i):
            text, cut, i = parse_string(line, i + 1, code_page)
        args.append((number, text, cut))
        if line.startswith(",", i):
            i += 1
    if i >= len(line):
        raise TraceError(f"unterminated call in {line!r}")
    return args


def read_trace(text: str, program: int, watcher: int, code_page: int = 1252) -> dict:
    """The program's calls and the watcher's marks, in the order the trace shows them:
    {"relay": whether the program's process traced the three calls, "events": [("debug",
    text, cut) | ("box", text, title, style, text cut, title cut, thread) | ("return",
    thread) | ("mark", N)]}. Lines of every other process are left out."""
    relay, events = False, []
    for line in text.splitlines():
        m = _LINE.match(line)
        if not m:
            continue
        pid, thread, rest = int(m.group(1), 16), int(m.group(2), 16), m.group(3)
        if pid not in (program, watcher):
            continue
        if rest.startswith("trace:relay:load_list L\"RelayInclude\""):
            if pid == program:
                relay = relay or all(name.lower() in rest.lower()
                                     for name in RELAY_INCLUDE.split(";"))
            continue
        if pid == program and _RET.match(rest):
            events.append(("return", thread))
            continue
        call = _CALL.match(rest)
        if not call:
            continue
        args = parse_arguments(rest, call.end(), code_page)
        name = call.group(1)
        if name.startswith("OutputDebugString"):
            _, string, cut = args[0] if args else (0, None, False)
            string = string or ""
            if pid == watcher:
                mark = _MARK.match(string)
                if mark:
                    events.append(("mark", int(mark.group(1))))
            else:
                events.append(("debug", string, cut))
        elif pid == program and len(args) == 4:
            (_, text_arg, text_cut), (_, title, title_cut), (style, _, _) = args[1:4]
            events.append(("box", text_arg or "", title or "", style, text_cut, title_cut,
                           thread))
    return {"relay": relay, "events": events}


def _completed(asked: str, cut: bool, shown: str | None) -> str:
    """What was asked for, where the trace cut it and the box shows text that agrees with
    it as far as the trace goes: the rest is the box's."""
    if cut and shown is not None and shown.startswith(asked):
        return shown
    return asked


def record(report: dict, trace_text: str) -> dict:
    """The record of a watched run: watch.exe's report (the boxes found, the exit code)
    and the program's own calls from the trace, in the form WineHost.watch() returns."""
    out = {key: report.get(key) for key in ("started", "exited", "exitCode", "timedOut",
                                             "runMs", "processId")}
    if not report.get("started"):
        out["startError"] = report.get("startError")
    code = report.get("exitCode") or 0
    # An exception nobody handled ends a process with its code (an NTSTATUS error).
    out["crashed"] = bool(report.get("exited")) and code >= 0xC0000000 and code != 0xDEAD
    out["crashCode"] = code if out["crashed"] else 0
    trace = read_trace(trace_text, report.get("processId", -1), report.get("watcherId", -1),
                       report.get("ansiCodePage", 1252))
    out["styleWatched"] = trace["relay"]
    windows = list(report.get("windows", []))
    strings, cut_strings, boxes, events = [], [], [], []
    marked, open_calls = set(), []

    def shown_box(window: dict, box: dict):
        box.update(title=window.get("title", ""), text=window.get("text", ""), shown=True,
                   icon=window.get("icon", False), buttons=window.get("buttons", []))

    for event in trace["events"]:
        if event[0] == "debug":
            if event[2]:
                cut_strings.append(len(strings))
            strings.append(event[1])
            events.append({"debugString": len(strings) - 1})
        elif event[0] == "box":
            _, text, title, style, text_cut, title_cut, thread = event
            boxes.append({"title": title, "text": text, "shown": False, "icon": False,
                          "buttons": [], "called": True, "style": style, "callTitle": title,
                          "callText": text, "cut": (text_cut, title_cut)})
            events.append({"box": len(boxes) - 1})
            open_calls.append((thread, boxes[-1]))
        elif event[0] == "return":
            # The thread's newest call is over: a box found later is not its.
            for i in range(len(open_calls) - 1, -1, -1):
                if open_calls[i][0] == event[1]:
                    del open_calls[i]
                    break
        elif event[0] == "mark" and event[1] < len(windows) and event[1] not in marked:
            marked.add(event[1])
            window = windows[event[1]]
            # The newest call still running that has no box yet made it; a box without
            # such a call gets a record of its own.
            waiting = [b for _, b in open_calls if not b["shown"]]
            if waiting:
                shown_box(window, waiting[-1])
            else:
                boxes.append({"called": False})
                shown_box(window, boxes[-1])
                events.append({"box": len(boxes) - 1})
    for i, window in enumerate(windows):  # boxes the trace has no mark of
        if i not in marked:
            boxes.append({"called": False})
            shown_box(window, boxes[-1])
            events.append({"box": len(boxes) - 1})
    for box in boxes:
        if box["called"]:
            text_cut, title_cut = box.pop("cut")
            box["callText"] = _completed(box["callText"], text_cut,
                                         box["text"] if box["shown"] else None)
            box["callTitle"] = _completed(box["callTitle"], title_cut,
                                          box["title"] if box["shown"] else None)
            if text_cut or title_cut:
                box["callCut"] = True  # the call is known up to the trace's cut
            if not box["shown"]:
                box["title"], box["text"] = box["callTitle"], box["callText"]
    out.update(debugStrings=strings, cutDebugStrings=cut_strings, boxes=boxes, events=events)
    return out
